// Helpers shared by the test programs.
#pragma once

#include <string>

// A fresh empty folder under the test working directory, private to this
// process (tests run in parallel).
std::string test_temp_dir(const char *name);
std::string test_read_file(const std::string &path);
void test_write_file(const std::string &path, const std::string &bytes);

// The program's log written to a file of the test's own while the object
// lives (QWIL_LOGFILE); text() is what was logged so far.
struct TestLog {
    std::string path;
    explicit TestLog(const char *name);
    ~TestLog();
    TestLog(const TestLog &) = delete;
    TestLog &operator=(const TestLog &) = delete;
    std::string text() const;
};

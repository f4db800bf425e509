// Helpers shared by the test programs.
#pragma once

#include <string>

// A fresh empty folder under the test working directory, private to this
// process (tests run in parallel).
std::string test_temp_dir(const char *name);
std::string test_read_file(const std::string &path);
void test_write_file(const std::string &path, const std::string &bytes);

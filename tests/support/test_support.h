// Helpers shared by the test programs.
#pragma once

#include <sched.h>

#include <cstdint>
#include <string>

// 1 in a build with AddressSanitizer (g++ says so with __SANITIZE_ADDRESS__,
// clang through __has_feature), else 0.
#if defined(__SANITIZE_ADDRESS__)
#define KW_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KW_TEST_ASAN 1
#endif
#endif
#ifndef KW_TEST_ASAN
#define KW_TEST_ASAN 0
#endif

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

// A raw deflate stream of count zero bytes, made without compressing them
// all (copies of one block of a MiB).
std::string test_deflate_zeros(uint64_t count);
// A PNG of w x h zeros (every row filter 0, every sample 0) of the given
// colour type, bit depth and channels: small, whatever size it declares.
std::string test_zero_png(uint32_t w, uint32_t h, int colour, int depth, int channels);
// One PNG chunk: its length, the 4-character type, the data and the CRC.
std::string test_png_chunk(const char *type, const std::string &data);
// 41 bytes: the PNG signature, the header chunk of a 1 x 1 grey image, then
// a chunk header declaring that many bytes of that type, and nothing more.
std::string test_png_declaring(const char *type, uint32_t declared);

// The first n of the processors in the set (all of them when it has fewer).
cpu_set_t test_first_cpus(const cpu_set_t &cpus, int n);

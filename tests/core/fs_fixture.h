// Search folders for the file-layer tests: a home folder and a data folder
// of their own, empty, under the test's temp folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/stream.h"
#include "support/test_support.h"

struct FsFolders {
    std::string home;  // search folder 0, ends in '/'
    std::string data;  // search folder 1, ends in '/'

    explicit FsFolders(const char *name)
    {
        std::string root = test_temp_dir(name);
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("KW_HOME", (root + "/data").c_str(), 1);
        home = root + "/xdg/Kestrow/";
        data = root + "/data/";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(data);
        fs_reset();
    }
    ~FsFolders() { fs_reset(); }

    // Writes a file below a folder, making its parent folders.
    static void put(const std::string &path, const std::string &bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test_write_file(path, bytes);
    }
};

// Reads everything left in an open stream.
inline std::string fs_test_slurp(Stream *s)
{
    std::string out;
    char buf[700];
    for (size_t n; (n = fs_read(s, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    return out;
}

inline std::string fs_test_read(const char *name)
{
    Stream *s = fs_open(name, "rb");
    if (!s)
        return "<no file>";
    std::string out = fs_test_slurp(s);
    fs_close(s);
    return out;
}

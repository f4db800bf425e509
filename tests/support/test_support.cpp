#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/qwil_base.h"

std::string test_temp_dir(const char *name)
{
    std::filesystem::path p = std::filesystem::current_path() / "tmp" /
                                (std::string(name) + "-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p);
    return p.string();
}

std::string test_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void test_write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TestLog::TestLog(const char *name) : path(test_temp_dir(name) + "/lastlog.txt")
{
    setenv("QWIL_LOGFILE", path.c_str(), 1);
    qwil_log_reset();
}

TestLog::~TestLog()
{
    qwil_log_reset();
    unsetenv("QWIL_LOGFILE");
}

std::string TestLog::text() const
{
    return test_read_file(path);  // every line is flushed as it is written
}

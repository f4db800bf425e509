#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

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

namespace {

void be32(std::string *s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s->push_back((char)(v >> (24 - 8 * i)));
}

}  // namespace

// A raw deflate stream of count zero bytes, made without compressing them
// all: one MiB of zeros compressed to a block that ends on a full flush
// refers to nothing before it, so copies of it follow one another.
std::string test_deflate_zeros(uint64_t count)
{
    const size_t block = 1 << 20;
    std::string zeros(block, '\0');
    auto compress = [&](size_t n, bool last) {
        z_stream z = {};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, n) + 64, '\0');
        z.next_in = (Bytef *)zeros.data();
        z.avail_in = (uInt)n;
        z.next_out = (Bytef *)out.data();
        z.avail_out = (uInt)out.size();
        deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    std::string full = compress(block, false), out;
    for (uint64_t left = count; left >= block; left -= block)
        out += full;
    return out + compress((size_t)(count % block), true);
}

std::string test_png_chunk(const char *type, const std::string &data)
{
    std::string chunk;
    be32(&chunk, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    chunk += body;
    be32(&chunk, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
    return chunk;
}

// A PNG of zeros (every row filter 0, every sample 0): small, whatever
// size it declares.
std::string test_zero_png(uint32_t w, uint32_t h, int colour, int depth, int channels)
{
    std::string png = "\x89PNG\r\n\x1a\n", ihdr;
    be32(&ihdr, w);
    be32(&ihdr, h);
    ihdr += {(char)depth, (char)colour, 0, 0, 0};
    png += test_png_chunk("IHDR", ihdr);
    uint64_t raw = (uint64_t)h * ((uint64_t)w * channels * depth / 8 + 1);
    // zlib wrapper; the Adler-32 of n zeros is (n mod 65521) << 16 | 1.
    std::string idat = "\x78\xda" + test_deflate_zeros(raw);
    be32(&idat, (uint32_t)((raw % 65521) << 16 | 1));
    png += test_png_chunk("IDAT", idat);
    png += test_png_chunk("IEND", "");
    return png;
}

std::string test_png_declaring(const char *type, uint32_t declared)
{
    std::string png = test_zero_png(1, 1, 0, 8, 1);
    png.resize(8 + 25);  // the signature and the header chunk
    be32(&png, declared);
    return png + std::string(type, 4);
}

cpu_set_t test_first_cpus(const cpu_set_t &cpus, int n)
{
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; c++)
        if (CPU_ISSET(c, &cpus)) {
            CPU_SET(c, &first);
            taken++;
        }
    return first;
}

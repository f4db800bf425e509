// The base archive "zzzz.kaf". Start-up checks the digest of its first MiB
// against fs_base_archive_digest (core/files.cpp): whoever changes what is
// written here updates that constant in the same change.

#include <string>
#include <vector>

#include "tools/kwgen/gen.h"

// 65,536 bytes in which every byte value occurs, in an order that does not
// repeat within the deflate window's reach.
static GenBytes byte_pattern(void)
{
    GenBytes b(65536);
    uint32_t x = 0x2545f491u;
    for (size_t i = 0; i < b.size(); i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (unsigned char)(i & 1 ? x >> 24 : i >> 8);
    }
    return b;
}

static const char about_text[] =
    "Kestrow base data\n"
    "\n"
    "This archive is written by the build (tools/kwgen). It holds the\n"
    "game's own sample content; the game checks it at start-up and will\n"
    "not run without it.\n";

static const char contents_text[] =
    "kestrow.txt            what this archive is\n"
    "about/contents.txt.gz  this list (gzip)\n"
    "about/bytes.bin.gz     65536 bytes with every byte value (gzip)\n";

int gen_archive(const std::string &dir)
{
    GenBytes bytes = byte_pattern();
    std::vector<GenArchiveEntry> entries = {
        {"kestrow.txt", gen_text(about_text)},
        {"about/contents.txt.gz", gen_gzip(contents_text, sizeof contents_text - 1)},
        {"about/bytes.bin.gz", gen_gzip(bytes.data(), bytes.size())},
    };
    for (const GenArchiveEntry &e : entries)
        if (e.data.empty())
            return 0;
    return gen_write_archive(dir + "zzzz.kaf", entries);
}

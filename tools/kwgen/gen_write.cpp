// The generator's shared writers: gzip members, whole files and ".kaf"
// archives, all written through the game's own stream layer.

#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "core/stream.h"
#include "tools/kwgen/gen.h"

GenBytes gen_text(const std::string &text)
{
    return GenBytes(text.begin(), text.end());
}

// Writes v least significant byte first whatever the host's byte order: 0x01020304 goes out as 04
// 03 02 01.
static void put_le32(GenBytes *out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back((unsigned char)(v >> (8 * i)));
}

// Returns an empty result on failure; a finished member never is, since its header and trailer
// alone take 18 bytes.
GenBytes gen_gzip(const void *data, size_t size)
{
    // ID1 ID2, deflate, no flags, time 0, extra flags 2 (best compression),
    // system 3 (Unix).
    GenBytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    // Negative window bits ask for raw deflate, without zlib's own header and checksum, because
    // the gzip ones are added here by hand.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return GenBytes();
    size_t header = out.size();
    // deflateBound covers the worst case, so the single Z_FINISH call below has room to end the
    // stream.
    out.resize(header + deflateBound(&zs, (uLong)size));
    zs.next_in = (Bytef *)data;
    zs.avail_in = (uInt)size;
    zs.next_out = out.data() + header;
    zs.avail_out = (uInt)(out.size() - header);
    int r = deflate(&zs, Z_FINISH);
    out.resize(header + zs.total_out);
    deflateEnd(&zs);
    if (r != Z_STREAM_END)
        return GenBytes();
    // The trailer describes the uncompressed input: its CRC first, then its length.
    put_le32(&out, (uint32_t)crc32(0, (const Bytef *)data, (uInt)size));
    put_le32(&out, (uint32_t)size);
    return out;
}

// Writes head and then the parts to a temporary file beside path and renames it only once
// everything succeeded, so a failed write leaves path itself untouched.
static int write_parts(const std::string &path, const std::string &head, const GenBytes *parts,
                       size_t count)
{
    std::string temp = path + ".part";
    Stream s;
    if (!fs_open_path(&s, temp.c_str(), "wb"))
        return 0;
    bool ok = fs_write(&s, head.data(), head.size()) == head.size();
    for (size_t i = 0; ok && i < count; i++)
        ok = fs_write(&s, parts[i].data(), parts[i].size()) == parts[i].size();
    ok = fs_flush(&s) && ok;
    fs_close_stream(&s);
    if (!ok || !fs_rename(temp.c_str(), path.c_str())) {
        remove(temp.c_str());
        return 0;
    }
    return 1;
}

int gen_write_file(const std::string &path, const GenBytes &bytes)
{
    return write_parts(path, std::string(), &bytes, 1);
}

// The index gives sizes but no offsets, so data must follow in entry order: "a" of 3 bytes and "b"
// of 5 give "3 a", "5 b", "-", then 8 bytes.
int gen_write_archive(const std::string &path, const std::vector<GenArchiveEntry> &entries)
{
    std::string index;
    std::vector<GenBytes> data;
    for (const GenArchiveEntry &e : entries) {
        // A newline in a name would split its index line in two.
        if (e.name.empty() || e.name.find('\n') != std::string::npos)
            return 0;
        index += std::to_string(e.data.size()) + " " + e.name + "\n";
        data.push_back(e.data);
    }
    index += "-\n";
    return write_parts(path, index, data.data(), data.size());
}

int gen_copy_file(const std::string &from, const std::string &path)
{
    Stream s;
    if (!fs_open_path(&s, from.c_str(), "rb"))
        return 0;
    GenBytes bytes;
    char buf[65536];
    for (size_t n; (n = fs_read(&s, buf, sizeof buf)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    fs_close_stream(&s);
    return gen_write_file(path, bytes);
}

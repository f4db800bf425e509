// Streams over plain files, gzip members and archive entries; the line and
// block readers, the writers and the formatted reader.

#include "core/stream.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"

// Longest "@" path (search folder and name) and longest rename target.
enum { FS_AT_PATH_CHARS = 511 };

static bool mode_read_only(const char *mode)
{
    return strchr(mode, 'r') && !strchr(mode, '+');
}

static void set_name(Stream *s, const char *name)
{
    snprintf(s->name, sizeof s->name, "%s", name);
}

static void stream_clear(Stream *s)
{
    s->file = nullptr;
    s->base = 0;
    s->size = FS_UNBOUNDED;
    s->pos = 0;
    s->pushback = -1;
    s->gz = 0;
    s->gz_in_size = 0;
    s->gz_in_used = 0;
    s->eof = 0;
    memset(&s->zs, 0, sizeof s->zs);
    s->outptr = s->outbuf;
    s->name[0] = '\0';
}

// fopen that refuses folders (reading a folder gives no data, and a folder
// must not hide a catalogue entry of the same name). Reading takes plain
// files only and never waits in the open (a FIFO or a device).
static FILE *open_file(const char *path, const char *mode)
{
    if (mode_read_only(mode))
        return fs_open_regular(path);
    FILE *f = fopen(path, mode);
    if (!f)
        return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// ---------------------------------------------------------------- gzip

// Starts reading a gzip member at the file's current position; c is the
// number of compressed bytes available.
static int gz_start(Stream *s, int64_t c)
{
    s->gz_in_size = c;
    s->gz_in_used = 0;
    s->size = FS_UNBOUNDED;
    s->eof = 0;
    memset(&s->zs, 0, sizeof s->zs);
    s->outptr = s->outbuf;
    s->zs.next_out = s->outbuf;
    s->zs.avail_out = FS_GZ_OUT_BYTES;

    size_t want = c < FS_GZ_IN_BYTES ? (size_t)c : (size_t)FS_GZ_IN_BYTES;
    size_t n = fread(s->inbuf, 1, want, s->file);
    s->gz_in_used = (int64_t)n;

    const unsigned char *b = s->inbuf;
    if (n < 10 || b[0] != 0x1f || b[1] != 0x8b || b[2] != 8 || b[3] >= 32)
        return 0;
    int flags = b[3];
    size_t at = 10;  // past time, extra flags and system
    if (flags & 4) {  // FEXTRA
        if (at + 2 > n)
            return 0;
        size_t extra = (size_t)b[at] | ((size_t)b[at + 1] << 8);
        at += 2;
        if (at + extra > n)
            return 0;
        at += extra;
    }
    for (int bit : {8, 16}) {  // FNAME, FCOMMENT
        if (flags & bit) {
            while (at < n && b[at] != 0)
                at++;
            if (at < n)
                at++;
        }
    }
    if (flags & 2) {  // FHCRC
        if (at + 2 > n)
            return 0;
        at += 2;
    }
    s->zs.next_in = s->inbuf + at;
    s->zs.avail_in = (uInt)(n - at);
    if (inflateInit2(&s->zs, -15) != Z_OK)
        return 0;
    s->gz = 1;
    return 1;
}

static size_t gz_read(Stream *s, unsigned char *dst, size_t n)
{
    size_t done = 0;
    for (;;) {
        size_t avail = (size_t)(s->zs.next_out - s->outptr);
        size_t take = avail < n - done ? avail : n - done;
        if (take) {
            memcpy(dst + done, s->outptr, take);
            s->outptr += take;
            done += take;
        }
        if (done == n || s->eof)
            return done;
        if (s->outptr == s->outbuf + FS_GZ_OUT_BYTES) {
            s->zs.next_out = s->outbuf;
            s->zs.avail_out = FS_GZ_OUT_BYTES;
            s->outptr = s->outbuf;
        }
        while (s->zs.avail_out > 0) {
            if (s->zs.avail_in == 0) {
                int64_t left = s->gz_in_size - s->gz_in_used;
                size_t want = left < FS_GZ_IN_BYTES ? (size_t)left : (size_t)FS_GZ_IN_BYTES;
                size_t got = want ? fread(s->inbuf, 1, want, s->file) : 0;
                if (got == 0) {
                    // The compressed data ends before the member does.
                    qwil_log("Warning: compressed data ends early in \"%s\"\n", s->name);
                    s->eof = 1;
                    break;
                }
                s->gz_in_used += (int64_t)got;
                s->zs.next_in = s->inbuf;
                s->zs.avail_in = (uInt)got;
            }
            int r = inflate(&s->zs, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                s->eof = 1;
                break;
            }
            if (r != Z_OK) {
                qwil_log("Warning: damaged compressed data in \"%s\" (%s)\n", s->name,
                         s->zs.msg ? s->zs.msg : "inflate failed");
                s->eof = 1;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- opening

// Copies the open file src to the lowest free "<path>.~N~". 1 on success.
static int make_backup(FILE *src, const char *path)
{
    std::string backup;
    FILE *dst = nullptr;
    for (int n = 1; n <= 9999 && !dst; n++) {
        backup = std::string(path) + ".~" + std::to_string(n) + "~";
        dst = fopen(backup.c_str(), "wbx");  // fails when the name exists
        if (!dst && errno != EEXIST)
            return 0;
    }
    if (!dst)
        return 0;
    std::vector<unsigned char> block(65536);
    bool ok = true;
    for (;;) {
        size_t got = fread(block.data(), 1, block.size(), src);
        if (got && fwrite(block.data(), 1, got, dst) != got) {
            ok = false;
            break;
        }
        if (got < block.size()) {
            if (ferror(src))
                ok = false;
            break;
        }
    }
    if (fclose(dst) != 0)
        ok = false;
    if (!ok)
        remove(backup.c_str());  // a short backup would pass for a good one
    return ok ? 1 : 0;
}

int fs_open_path(Stream *stream, const char *path, const char *mode)
{
    stream_clear(stream);
    if (!path || !mode)
        return 0;
    bool backup = mode[0] == '~';
    const char *m = backup ? mode + 1 : mode;
    bool read_only = mode_read_only(m);
    size_t len = strlen(path);

    if (!read_only && len < 1024)
        fs_make_folders(path);

    FILE *f = nullptr;
    if (!backup) {
        f = open_file(path, m);
    } else {
        if (len > 1000)
            return 0;
        FILE *src = open_file(path, "rb");
        if (src) {
            int ok = make_backup(src, path);
            fclose(src);
            if (!ok)
                return 0;
        }
        f = open_file(path, m);
    }

    if (!f && read_only && len < 1020) {
        std::string gz_path = std::string(path) + ".gz";
        f = open_file(gz_path.c_str(), m);
        if (f) {
            stream->file = f;
            set_name(stream, gz_path.c_str());
            if (!gz_start(stream, FS_UNBOUNDED)) {
                fclose(f);
                stream_clear(stream);
                return 0;
            }
            return 1;
        }
    }
    if (!f)
        return 0;
    stream->file = f;
    set_name(stream, path);
    return 1;
}

int fs_open_stream(Stream *stream, const char *name, const char *mode)
{
    stream_clear(stream);
    if (!name || !mode)
        return 0;
    fs_catalogue_build();
    if (name[0] != '@')
        return fs_open_path(stream, name, mode);

    const char *rel = name + 1;
    const char *m = mode[0] == '~' ? mode + 1 : mode;
    bool read_only = mode_read_only(m);
    for (int i = 0; fs_root(i); i++) {
        // Writes land in the home folder only, never among the game data.
        if (!read_only && i > 0)
            break;
        std::string path = std::string(fs_root(i)) + rel;
        if (path.size() > FS_AT_PATH_CHARS)
            continue;  // a cut name would be another file
        if (fs_open_path(stream, path.c_str(), mode))
            return 1;
    }
    if (!read_only)
        return 0;

    int gz = 0;
    const CatalogueEntry *entry = fs_catalogue_find(rel, &gz);
    if (!entry)
        return 0;
    stream_clear(stream);
    FILE *f = open_file(entry->path, "rb");
    if (!f)
        return 0;
    if (fseeko(f, (off_t)entry->offset, SEEK_SET) != 0) {
        fclose(f);
        return 0;
    }
    stream->file = f;
    stream->base = entry->offset;
    stream->size = entry->size;
    set_name(stream, name);
    if (gz && !gz_start(stream, entry->size)) {
        fclose(f);
        stream_clear(stream);
        return 0;
    }
    return 1;
}

Stream *fs_open(const char *name, const char *mode)
{
    Stream *s = (Stream *)malloc(sizeof(Stream));
    if (!s)
        return nullptr;
    if (!fs_open_stream(s, name, mode)) {
        free(s);
        return nullptr;
    }
    return s;
}

void fs_close_stream(Stream *stream)
{
    if (!stream)
        return;
    if (stream->gz)
        inflateEnd(&stream->zs);
    if (stream->file)
        fclose(stream->file);
    stream->file = nullptr;
    stream->gz = 0;
}

void fs_close(Stream *stream)
{
    if (!stream)
        return;
    fs_close_stream(stream);
    free(stream);
}

// ---------------------------------------------------------------- reading

int fs_getc(Stream *stream)
{
    if (stream->pushback >= 0) {
        int c = stream->pushback;
        stream->pushback = -1;
        return c;
    }
    if (stream->gz) {
        unsigned char b;
        if (stream->pos >= stream->size || gz_read(stream, &b, 1) != 1)
            return -1;
        stream->pos++;
        return b;
    }
    if (!stream->file || stream->pos >= stream->size)
        return -1;
    int c = getc(stream->file);
    if (c == EOF)
        return -1;
    stream->pos++;
    return c;
}

char *fs_gets(Stream *stream, char *buffer, int size)
{
    if (size <= 0)
        return nullptr;
    int n = 0;
    int c = 0;
    while (n < size - 1) {
        c = fs_getc(stream);
        if (c < 0)
            break;
        buffer[n++] = (char)c;
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    if (n == 0 && c < 0)
        return nullptr;
    return buffer;
}

size_t fs_read(Stream *stream, void *buffer, size_t count)
{
    unsigned char *dst = (unsigned char *)buffer;
    size_t done = 0;
    if (count == 0)
        return 0;
    if (stream->pushback >= 0) {
        dst[0] = (unsigned char)stream->pushback;
        stream->pushback = -1;
        done = 1;
    }
    if (stream->gz) {
        if (stream->pos >= stream->size)
            return done;
        uint64_t left = (uint64_t)(stream->size - stream->pos);
        size_t want = count - done;
        if ((uint64_t)want > left)
            want = (size_t)left;
        size_t got = gz_read(stream, dst + done, want);
        stream->pos += (int64_t)got;
        return done + got;
    }
    if (!stream->file || stream->pos >= stream->size)
        return done;
    uint64_t left = (uint64_t)(stream->size - stream->pos);
    size_t want = count - done;
    if ((uint64_t)want > left)
        want = (size_t)left;
    size_t got = fread(dst + done, 1, want, stream->file);
    stream->pos += (int64_t)got;
    return done + got;
}

int fs_seek(Stream *stream, int64_t position)
{
    if (stream->gz || !stream->file || position < 0 || position >= stream->size)
        return 0;
    if (fseeko(stream->file, (off_t)(stream->base + position), SEEK_SET) != 0)
        return 0;
    stream->pushback = -1;
    stream->pos = position;
    return 1;
}

void fs_limit(Stream *stream, int64_t bytes)
{
    if (bytes >= 0 && stream->pos <= stream->size - bytes)
        stream->size = stream->pos + bytes;
}

int64_t fs_bytes_left_bound(Stream *stream)
{
    int64_t held = stream->pushback >= 0 ? 1 : 0;
    if (!stream->file)
        return held;
    int64_t limit = stream->size - stream->pos;
    // Bytes of the file after the read position (the archive entry's end
    // is in limit).
    int64_t in_file = INT64_MAX;
    struct stat st;
    off_t at = ftello(stream->file);
    if (fstat(fileno(stream->file), &st) == 0 && at >= 0)
        in_file = st.st_size > at ? (int64_t)(st.st_size - at) : 0;
    int64_t left;
    if (stream->gz) {
        int64_t buffered = (int64_t)(stream->zs.next_out - stream->outptr);
        int64_t in_left = 0;
        if (!stream->eof) {
            in_left = stream->gz_in_size - stream->gz_in_used;
            if (in_file < in_left)
                in_left = in_file;
            in_left += (int64_t)stream->zs.avail_in + 1;
        }
        left = in_left > (INT64_MAX - buffered) / (2 * FS_INFLATE_MAX_RATIO)
                   ? INT64_MAX
                   : buffered + in_left * FS_INFLATE_MAX_RATIO;
    } else {
        left = in_file;
    }
    if (left > limit)
        left = limit;
    return held + (left > 0 ? left : 0);
}

// ---------------------------------------------------------------- writing

int fs_putc(Stream *stream, int byte)
{
    if (stream->gz || !stream->file)
        return 0;
    return fputc(byte, stream->file) != EOF ? 1 : 0;
}

int fs_puts(Stream *stream, const char *text)
{
    if (stream->gz || !stream->file)
        return 0;
    return fputs(text, stream->file) >= 0 ? 1 : 0;
}

size_t fs_write(Stream *stream, const void *data, size_t count)
{
    if (stream->gz || !stream->file)
        return 0;
    return fwrite(data, 1, count, stream->file);
}

int fs_printf(Stream *stream, const char *format, ...)
{
    if (stream->gz || !stream->file)
        return -1;
    va_list args;
    va_start(args, format);
    int n = vfprintf(stream->file, format, args);
    va_end(args);
    return n;
}

int fs_flush(Stream *stream)
{
    if (!stream->file)
        return 0;
    return fflush(stream->file) == 0 ? 1 : 0;
}

// '@' names go to the home folder; no catalogue, no other folder.
static bool rename_path(const char *name, std::string *out)
{
    if (name[0] == '@') {
        const char *home = fs_root(0);
        if (!home)
            return false;
        *out = std::string(home) + (name + 1);
    } else {
        *out = name;
    }
    return out->size() <= FS_AT_PATH_CHARS;
}

int fs_rename(const char *from, const char *to)
{
    std::string a, b;
    if (!from || !to || !rename_path(from, &a) || !rename_path(to, &b))
        return 0;
    return rename(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

int fs_rename_no_replace(const char *from, const char *to)
{
    std::string a, b;
    if (!from || !to || !rename_path(from, &a) || !rename_path(to, &b)) {
        errno = EINVAL;
        return 0;
    }
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    // A file system without the flag: a hard link fails on an existing
    // name just the same.
    if (link(a.c_str(), b.c_str()) != 0)
        return 0;
    if (unlink(a.c_str()) != 0) {
        int e = errno;
        unlink(b.c_str());
        errno = e;
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- fs_scanf

namespace {

struct Scanner {
    Stream *s;
    long long consumed;  // bytes taken since the call began

    int get()
    {
        int c = fs_getc(s);
        if (c >= 0)
            consumed++;
        return c;
    }
    void unget(int c)
    {
        s->pushback = c;
        consumed--;
    }
};

enum Length { LEN_INT, LEN_SHORT, LEN_LONG, LEN_LLONG };

}  // namespace

static bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

static void skip_space(Scanner *sc)
{
    for (;;) {
        int c = sc->get();
        if (c < 0)
            return;
        if (!is_space(c)) {
            sc->unget(c);
            return;
        }
    }
}

static void store_integer(va_list *args, Length len, unsigned long long v)
{
    switch (len) {
    case LEN_SHORT:
        *va_arg(*args, short *) = (short)(unsigned short)v;
        break;
    case LEN_LONG:
        *va_arg(*args, long *) = (long)v;
        break;
    case LEN_LLONG:
        *va_arg(*args, long long *) = (long long)v;
        break;
    default:
        *va_arg(*args, int *) = (int)(unsigned int)v;
        break;
    }
}

// Mantissa digits and the written exponent stop growing here; neither limit
// changes a number that fits a long double.
constexpr long long SCAN_EXPONENT_LIMIT = 100000;

// m x 10^e: 10^|e| is built from the factors 10, 100, 10^4, ... 10^2048
// (squaring as it goes) over the low bits of |e|, and one factor 10^4096 for
// each further 4096; the mantissa is divided by it for a negative e.
static long double scale_by_ten(long double m, long long e)
{
    if (m == 0)
        return 0;  // 0 x 10^e, also when 10^|e| overflows
    unsigned long long n = e < 0 ? (unsigned long long)(-e) : (unsigned long long)e;
    long double p = 1;
    long double f = 10;
    for (int bit = 0; bit < 12; bit++) {
        if (n & (1ull << bit))
            p *= f;
        f *= f;
    }
    for (n >>= 12; n > 0 && std::isfinite(p); n--)
        p *= f;
    return e < 0 ? m / p : m * p;
}

namespace {

// One conversion of the format: "%" [*] [width] [length] conversion.
struct Directive {
    bool suppress;
    bool has_width;
    long long width;
    long long limit;  // bytes the field may read
    Length len;
    bool long_double;
    int conv;  // 0 when the format ends inside the directive
};

// What a conversion did: the scan goes on (with the count raised when it
// stored a value), stops with the count so far, stops as an input failure
// (-1 before the first stored value) or stops with -1.
enum ScanResult { SCAN_NEXT, SCAN_STORED, SCAN_STOP, SCAN_INPUT_FAILURE, SCAN_MISMATCH };

// The bytes of one field: the next byte while the width allows, -2 when it
// does not.
struct Field {
    Scanner *sc;
    long long limit;
    long long used;
    int next()
    {
        return used < limit ? sc->get() : -2;
    }
    // Takes a '+' or '-' in *c (then *c is the byte after it); true for '-'.
    bool take_sign(int *c)
    {
        if (*c != '+' && *c != '-')
            return false;
        bool negative = *c == '-';
        used++;
        *c = next();
        return negative;
    }
};

}  // namespace

// Reads the flag, width and length of a directive; *f is just past the '%'
// and is left just past the conversion character.
static void parse_directive(const unsigned char **f, Directive *d)
{
    const unsigned char *p = *f;
    d->suppress = false;
    if (*p == '*') {
        d->suppress = true;
        p++;
    }
    d->has_width = false;
    d->width = 0;
    while (*p >= '0' && *p <= '9') {
        if (d->width < 100000000)
            d->width = d->width * 10 + (*p - '0');
        d->has_width = true;
        p++;
    }
    if (d->has_width && d->width == 0)
        d->has_width = false;
    d->limit = d->has_width ? d->width : 1000000;
    d->len = LEN_INT;
    d->long_double = false;
    for (;; p++) {
        if (*p == 'h') {
            d->len = LEN_SHORT;
        } else if (*p == 'l') {
            if (d->len == LEN_LONG) {
                d->len = LEN_LLONG;
                d->long_double = true;
            } else {
                d->len = LEN_LONG;
            }
        } else if (*p == 'L' || *p == 'q') {
            d->len = LEN_LLONG;
            d->long_double = true;
        } else {
            break;
        }
    }
    d->conv = *p;
    if (*p)
        p++;
    *f = p;
}

// "%%": a literal '%' in the input.
static ScanResult scan_percent(Scanner *sc)
{
    int c = sc->get();
    if (c != '%') {
        if (c >= 0)
            sc->unget(c);
        return SCAN_MISMATCH;
    }
    return SCAN_NEXT;
}

// The start of a number's field: white space skipped, then the first byte
// in *c with a sign taken. false at the end of the data.
static bool number_start(Field *in, int *c, bool *negative)
{
    skip_space(in->sc);
    *c = in->next();
    if (*c < 0)
        return false;
    *negative = in->take_sign(c);
    return true;
}

// %d %i %o %x %X.
static ScanResult scan_integer(Scanner *sc, const Directive *d, va_list *args)
{
    int conv = d->conv;
    int base = conv == 'd' ? 10 : conv == 'o' ? 8 : conv == 'i' ? 0 : 16;
    Field in{sc, d->limit, 0};
    int c;
    bool negative;
    if (!number_start(&in, &c, &negative))
        return SCAN_INPUT_FAILURE;
    int digits = 0;
    if (base == 0) {
        if (c == '0') {
            digits = 1;
            in.used++;
            c = in.next();
            if (c == 'x' || c == 'X') {
                base = 16;
                digits = 0;  // a hexadecimal digit must follow
                in.used++;
                c = in.next();
            } else {
                base = 8;
            }
        } else {
            base = 10;
        }
    }
    unsigned long long value = 0;
    while (c >= 0 && digit_value(c) < base) {
        value = value * (unsigned)base + (unsigned)digit_value(c);
        digits++;
        in.used++;
        c = in.next();
    }
    if (c >= 0)
        sc->unget(c);
    if (digits == 0)
        return SCAN_STOP;
    if (d->suppress)
        return SCAN_NEXT;
    store_integer(args, d->len, negative ? 0 - value : value);
    return SCAN_STORED;
}

// The written exponent after an 'e' (the 'e' already taken), added to *e.
static int scan_exponent(Field *in, long long *e)
{
    in->used++;
    int c = in->next();
    bool exp_negative = in->take_sign(&c);
    long long x = 0;
    while (c >= '0' && c <= '9') {
        x = x * 10 + (c - '0');
        if (x > SCAN_EXPONENT_LIMIT)
            x = SCAN_EXPONENT_LIMIT;
        in->used++;
        c = in->next();
    }
    *e += exp_negative ? -x : x;
    return c;
}

// %f (also %lf and %Lf).
static ScanResult scan_float(Scanner *sc, const Directive *d, va_list *args)
{
    Field in{sc, d->limit, 0};
    int c;
    bool negative;
    if (!number_start(&in, &c, &negative))
        return SCAN_INPUT_FAILURE;
    long double m = 0;
    long long e = 0;
    int digits = 0;
    bool point = false;
    while (c >= 0) {
        if (c >= '0' && c <= '9') {
            digits++;
            long double grown = m * 10 + (c - '0');
            if (std::isfinite(grown)) {
                m = grown;
                if (point)
                    e--;
            } else if (!point) {
                e++;  // too many digits to hold: count their place only
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        in.used++;
        c = in.next();
    }
    if (digits > 0 && (c == 'e' || c == 'E'))
        c = scan_exponent(&in, &e);
    if (c >= 0)
        sc->unget(c);
    if (digits == 0)
        return SCAN_STOP;
    long double v = scale_by_ten(m, e);
    if (negative)
        v = -v;
    if (d->suppress)
        return SCAN_NEXT;
    if (d->long_double)
        *va_arg(*args, long double *) = v;
    else if (d->len == LEN_LONG)
        *va_arg(*args, double *) = (double)v;
    else
        *va_arg(*args, float *) = (float)v;
    return SCAN_STORED;
}

// The byte set of a "%[" directive; *f is just past the '[' and is left
// just past the closing ']'.
static void parse_set(const unsigned char **f, bool member[256])
{
    const unsigned char *p = *f;
    bool invert = false;
    memset(member, 0, 256 * sizeof member[0]);
    if (*p == '^') {
        invert = true;
        p++;
    }
    if (*p == ']') {
        member[(unsigned char)']'] = true;
        p++;
    }
    while (*p && *p != ']') {
        if (p[1] == '-' && p[2] && p[2] != ']') {
            int lo = p[0] < p[2] ? p[0] : p[2];
            int hi = p[0] < p[2] ? p[2] : p[0];
            for (int i = lo; i <= hi; i++)
                member[i] = true;
            p += 3;
        } else {
            member[*p] = true;
            p++;
        }
    }
    if (*p == ']')
        p++;
    if (invert)
        for (int i = 0; i < 256; i++)
            member[i] = !member[i];
    *f = p;
}

// %s and %[...]; both need a width unless suppressed.
static ScanResult scan_string(Scanner *sc, const Directive *d, const unsigned char **f,
                              const char *format, va_list *args)
{
    if (!d->suppress && !d->has_width) {
        qwil_log("Warning: fs_scanf: %%%c without a width in \"%s\"\n", d->conv, format);
        return SCAN_STOP;
    }
    bool member[256];
    if (d->conv == 's') {
        for (int i = 0; i < 256; i++)
            member[i] = !is_space(i);
        skip_space(sc);
    } else {
        parse_set(f, member);
    }
    char *dst = d->suppress ? nullptr : va_arg(*args, char *);
    Field in{sc, d->limit, 0};
    int c = in.next();
    if (c < 0)
        return SCAN_INPUT_FAILURE;
    long long n = 0;
    while (c >= 0 && member[c]) {
        if (dst)
            dst[n] = (char)c;
        n++;
        in.used++;
        c = in.next();
    }
    if (c >= 0)
        sc->unget(c);
    if (n == 0 && d->conv == '[')
        return SCAN_STOP;  // nothing matched
    if (!dst)
        return SCAN_NEXT;
    dst[n] = '\0';
    return SCAN_STORED;
}

// %c: exactly the width's bytes (1 without a width), white space included.
static ScanResult scan_chars(Scanner *sc, const Directive *d, va_list *args)
{
    long long want = d->has_width ? d->width : 1;
    char *dst = d->suppress ? nullptr : va_arg(*args, char *);
    for (long long i = 0; i < want; i++) {
        int c = sc->get();
        if (c < 0)
            return SCAN_INPUT_FAILURE;
        if (dst)
            dst[i] = (char)c;
    }
    return dst ? SCAN_STORED : SCAN_NEXT;
}

// One directive's conversion; *f is just past the conversion character.
static ScanResult scan_conversion(Scanner *sc, const Directive *d, const unsigned char **f,
                                  const char *format, va_list *args)
{
    switch (d->conv) {
    case '%':
        return scan_percent(sc);
    case 'd':
    case 'i':
    case 'o':
    case 'x':
    case 'X':
        return scan_integer(sc, d, args);
    case 'f':
        return scan_float(sc, d, args);
    case 's':
    case '[':
        return scan_string(sc, d, f, format, args);
    case 'c':
        return scan_chars(sc, d, args);
    case 'n':
        if (!d->suppress)
            store_integer(args, d->len, (unsigned long long)sc->consumed);
        return SCAN_NEXT;
    default:
        return SCAN_STOP;
    }
}

static int vscan(Stream *stream, const char *format, va_list *args)
{
    Scanner sc{stream, 0};
    const unsigned char *f = (const unsigned char *)format;
    int count = 0;

    while (*f) {
        if (is_space(*f)) {
            skip_space(&sc);
            f++;
            continue;
        }
        if (*f != '%') {
            int c = sc.get();
            if (c != *f) {
                if (c >= 0)
                    sc.unget(c);  // the byte is still there for the next reader
                return -1;
            }
            f++;
            continue;
        }

        f++;
        Directive d;
        parse_directive(&f, &d);
        if (!d.conv)
            return count;
        switch (scan_conversion(&sc, &d, &f, format, args)) {
        case SCAN_NEXT:
            break;
        case SCAN_STORED:
            count++;
            break;
        case SCAN_STOP:
            return count;
        case SCAN_INPUT_FAILURE:
            // End of data before a conversion could read anything.
            return count ? count : -1;
        case SCAN_MISMATCH:
            return -1;
        }
    }
    return count;
}

int fs_scanf(Stream *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int r = vscan(stream, format, &args);
    va_end(args);
    return r;
}

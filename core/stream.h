// The stream: the program's one file handle. A Stream reads a plain file,
// a gzip-compressed file or an entry of a ".kaf" archive, and writes plain
// files. Names that start with '@' are looked up in the search folders and
// then in the file catalogue (core/files.h).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <zlib.h>

#include "platform/qwil_base.h"

#if defined(__GNUC__)
#define KW_SCANF(fmt, first) __attribute__((format(scanf, fmt, first)))
#else
#define KW_SCANF(fmt, first)
#endif

enum {
    FS_TEXT_MAX_BYTES = 1 << 20,  // what a reader of a small text file takes
    FS_LIST_MAX_BYTES = 16 << 20,  // a text list of objects (billboards, statues, decals)
    FS_MODEL_MAX_BYTES = 64 << 20,  // a model's text
    FS_INFLATE_MAX_RATIO = 1032,  // deflate gives at most this many bytes a byte
    FS_GZ_IN_BYTES = 16384,
    FS_GZ_OUT_BYTES = 1024,
    FS_NAME_CHARS = 256,
};

// The size of a stream that has no limit of its own: a file opened by
// path, and every gzip stream.
constexpr int64_t FS_UNBOUNDED = INT64_MAX;

struct Stream {
    FILE *file;          // the archive for an archive entry
    int64_t base;        // offset of the data in file (entry offset; 0 otherwise)
    int64_t size;        // bytes that may be read
    int64_t pos;         // bytes consumed (of the inflated data for gzip)
    int pushback;        // one byte read ahead and not yet consumed; -1 = none
    int gz;              // 1 = the data is a gzip member read through inflate
    int64_t gz_in_size;  // compressed bytes available
    int64_t gz_in_used;  // compressed bytes read so far
    int eof;             // inflate reached the end of the member (or gave up)
    z_stream zs;
    unsigned char inbuf[FS_GZ_IN_BYTES];
    unsigned char outbuf[FS_GZ_OUT_BYTES];
    unsigned char *outptr;  // first byte of outbuf not yet handed out
    char name[FS_NAME_CHARS];  // for warnings (cut to fit)
};

// Modes are stdio mode strings ("rb", "wb"). A mode is read-only when it
// holds 'r' and no '+'. A leading '~' first copies an existing file to the
// lowest free "%s.~%d~" (1..9999), then opens with the rest of the mode.
Stream *fs_open(const char *name, const char *mode);
int fs_open_stream(Stream *stream, const char *name, const char *mode);
int fs_open_path(Stream *stream, const char *path, const char *mode);
void fs_close(Stream *stream);         // closes and frees
void fs_close_stream(Stream *stream);  // closes a caller-owned Stream

int fs_getc(Stream *stream);  // 0..255, or -1 at the end of the data
char *fs_gets(Stream *stream, char *buffer, int size);
size_t fs_read(Stream *stream, void *buffer, size_t count);
int fs_seek(Stream *stream, int64_t position);
// Reads end after bytes more bytes (gzip streams too): a reader of a small
// text file bounds what a compressed file can inflate to.
void fs_limit(Stream *stream, int64_t bytes);
// At least the number of bytes still to be read (for gzip streams, what the
// compressed bytes left can inflate to at most), so that a reader can
// refuse a header that declares more data than the file can give.
int64_t fs_bytes_left_bound(Stream *stream);

int fs_putc(Stream *stream, int byte);
int fs_puts(Stream *stream, const char *text);
size_t fs_write(Stream *stream, const void *data, size_t count);
int fs_printf(Stream *stream, const char *format, ...) KW_PRINTF(2, 3);
int fs_flush(Stream *stream);

// '@' names are taken to the home folder (search folder 0) only.
int fs_rename(const char *from, const char *to);
// The same, except that an existing file named to is never replaced: then
// nothing changes, the result is 0 and errno is EEXIST.
int fs_rename_no_replace(const char *from, const char *to);

// The program's formatted reader. Conversions: %% d i o x X f s c [set] n,
// with '*', a width and the length flags h l ll L q. Integers are stored as
// short (h), long (l), long long (ll, L, q) or int; floats as float, double
// (l) or long double (L, q, ll). Every %s and %[ that stores must carry a
// width that fits its buffer (room for the terminator besides): without one
// the call stops there and logs a warning. A byte that fails a literal of
// the format, or ends a number, is pushed back and read again next time.
// Returns the number of assignments; -1 on a literal mismatch, and on the
// end of the data before anything was assigned.
int fs_scanf(Stream *stream, const char *format, ...) KW_SCANF(2, 3);

// Netpbm and delta image readers, the mip-chain builder and the RGBA loader.
// PNG lives in image_png.cpp.
#include "core/image.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/msg.h"
#include "core/stream.h"
#include "core/util.h"

// ---------------------------------------------------------------------------
// Mip chains

size_t img_mip_chain_pixels(int width, int height)
{
    size_t total = 0;
    size_t w = width > 0 ? (size_t)width : 1;
    size_t h = height > 0 ? (size_t)height : 1;
    for (;;) {
        total += w * h;
        if (w * h <= 1)
            break;
        w = w / 2 ? w / 2 : 1;
        h = h / 2 ? h / 2 : 1;
    }
    return total;
}

// One destination pixel from n (2 or 4) source pixels.
static void mip_combine(unsigned char *dst, const unsigned char *const *src, int n, int bpp, int flags)
{
    int shift = n == 4 ? 2 : 1;
    if (bpp != 4) {
        for (int c = 0; c < bpp; c++) {
            int sum = 0;
            for (int i = 0; i < n; i++)
                sum += src[i][c];
            dst[c] = (unsigned char)(sum >> shift);
        }
        return;
    }
    int alpha_sum = 0, alpha_max = 0;
    for (int i = 0; i < n; i++) {
        alpha_sum += src[i][3];
        if (src[i][3] > alpha_max)
            alpha_max = src[i][3];
    }
    int plain = alpha_sum == 0 || alpha_sum == 255 * n;
    for (int c = 0; c < 3; c++) {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += plain ? src[i][c] : src[i][c] * src[i][3];
        dst[c] = (unsigned char)(plain ? sum >> shift : sum / alpha_sum);
    }
    dst[3] = (unsigned char)((flags & IMG_MIP_MAX_ALPHA) ? alpha_max : alpha_sum >> shift);
}

void img_mip_down(unsigned char *buffer, int width, int height, int bytes_per_pixel, int flags)
{
    if (width <= 1 && height <= 1)
        return;
    size_t bpp = (size_t)bytes_per_pixel;
    size_t w = (size_t)width, h = (size_t)height;
    unsigned char *dst = buffer + w * h * bpp;
    const unsigned char *src[4];
    if (width == 1 || height == 1) {
        // Pairs along the one dimension that is longer than 1.
        size_t count = (width == 1 ? h : w) / 2;
        for (size_t i = 0; i < count; i++) {
            src[0] = buffer + 2 * i * bpp;
            src[1] = src[0] + bpp;
            mip_combine(dst + i * bpp, src, 2, bytes_per_pixel, flags);
        }
        return;
    }
    size_t nw = w / 2, nh = h / 2;
    for (size_t y = 0; y < nh; y++) {
        for (size_t x = 0; x < nw; x++) {
            src[0] = buffer + ((2 * y) * w + 2 * x) * bpp;
            src[1] = src[0] + bpp;
            src[2] = src[0] + w * bpp;
            src[3] = src[2] + bpp;
            mip_combine(dst + (y * nw + x) * bpp, src, 4, bytes_per_pixel, flags);
        }
    }
}

void img_build_mips(unsigned char *buffer, int width, int height, int bytes_per_pixel, int flags)
{
    while ((size_t)width * (size_t)height > 1) {
        img_mip_down(buffer, width, height, bytes_per_pixel, flags);
        buffer += (size_t)width * (size_t)height * (size_t)bytes_per_pixel;
        width = width / 2 ? width / 2 : 1;
        height = height / 2 ? height / 2 : 1;
    }
}

void img_build_mips_rgb(unsigned char *buffer, int width, int height)
{
    img_build_mips(buffer, width, height, 3, 0);
}

void img_build_mips_rgba(unsigned char *buffer, int width, int height)
{
    img_build_mips(buffer, width, height, 4, 0);
}

// ---------------------------------------------------------------------------
// Byte reader over a Stream with one byte of look-ahead of its own.

struct ImgReader {
    Stream *stream;
    int held;  // byte read ahead, -1 when none
};

static int rd_getc(ImgReader *r)
{
    if (r->held >= 0) {
        int c = r->held;
        r->held = -1;
        return c;
    }
    return fs_getc(r->stream);
}

// Reads up to count bytes; returns how many were stored.
static size_t rd_read(ImgReader *r, unsigned char *dst, size_t count)
{
    size_t got = 0;
    if (count > 0 && r->held >= 0) {
        dst[got++] = (unsigned char)r->held;
        r->held = -1;
    }
    while (got < count) {
        size_t want = count - got;
        if (want > (1u << 30))
            want = 1u << 30;
        long long n = (long long)fs_read(r->stream, dst + got, want);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    return got;
}

static int is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips whitespace and lines starting with '#'.
static void rd_skip_space_and_comments(ImgReader *r)
{
    for (;;) {
        int c = rd_getc(r);
        while (is_space(c))
            c = rd_getc(r);
        if (c != '#') {
            r->held = c;
            return;
        }
        while (c != '\n' && c >= 0)
            c = rd_getc(r);
    }
}

// A decimal number after optional whitespace and comments; the byte that
// ends it stays held. Large values saturate so that they never wrap.
static int rd_number(ImgReader *r, long long *out)
{
    rd_skip_space_and_comments(r);
    int c = rd_getc(r);
    int negative = 0;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = rd_getc(r);
    }
    if (c < '0' || c > '9') {
        r->held = c;
        return 0;
    }
    long long value = 0;
    while (c >= '0' && c <= '9') {
        if (value < 1000000000000LL)
            value = value * 10 + (c - '0');
        c = rd_getc(r);
    }
    r->held = c;
    *out = negative ? -value : value;
    return 1;
}

// Why this thread's last read was refused, and what its caller holds
// beside the images it reads.
static thread_local char refusal_why[256];
static thread_local uint64_t held_beside;

void img_refusal_clear(void)
{
    refusal_why[0] = 0;
}

int img_refuse(const char *name, const char *why_format, ...)
{
    va_list args;
    va_start(args, why_format);
    vsnprintf(refusal_why, sizeof refusal_why, why_format, args);
    va_end(args);
    msg_print("Image '%.900s' refused: %s\n", name ? name : "?", refusal_why);
    return 0;
}

const char *img_refusal(void)
{
    return refusal_why;
}

uint64_t img_hold_beside(uint64_t bytes)
{
    uint64_t before = held_beside;
    held_beside = bytes;
    return before;
}

int img_size_ok(const char *name, int width, int height, uint64_t bytes)
{
    uint64_t total = bytes > UINT64_MAX - held_beside ? UINT64_MAX : bytes + held_beside;
    if (total <= (uint64_t)IMG_MAX_BYTES)
        return 1;
    const uint64_t mib = 1 << 20;
    unsigned long long shown = (unsigned long long)(total / mib + (total % mib != 0));
    return img_refuse(name, "%d x %d takes %llu MiB decoded, more than %d MiB", width, height,
                      shown, IMG_MAX_BYTES >> 20);
}

static const char *rd_name(const ImgReader *r)
{
    return r->stream ? r->stream->name : "?";
}

// A width or height (what says which): a missing number or one below 1
// fails as a broken file, one above IMG_MAX_SIDE is refused.
static int rd_side(ImgReader *r, int *out, const char *what)
{
    long long v;
    if (!rd_number(r, &v) || v <= 0)
        return 0;
    if (v > IMG_MAX_SIDE) {
        img_refuse(rd_name(r), "a %s of %lld pixels, more than %d", what, v, IMG_MAX_SIDE);
        return 0;
    }
    *out = (int)v;
    return 1;
}

// The whitespace-delimited magic token, at most 15 characters.
static int rd_token(ImgReader *r, char *token, int size)
{
    int c = rd_getc(r);
    while (is_space(c))
        c = rd_getc(r);
    int n = 0;
    while (c >= 0 && !is_space(c) && n < size - 1) {
        token[n++] = (char)c;
        c = rd_getc(r);
    }
    r->held = c;
    token[n] = 0;
    return n > 0;
}

// A file may end this many bytes before its declared sample data does (the
// rest of the image reads as 0); a header declaring more than that beyond
// what the file can still give is refused, so that a few bytes cannot make
// the reader allocate and fill a huge image.
enum { IMG_MAX_MISSING_BYTES = 65536 };

// Whether the file can still give the sample bytes a width x height
// header declares; else 0 after a refusal saying so.
static int rd_can_give(ImgReader *r, int width, int height, size_t needed)
{
    int64_t left = fs_bytes_left_bound(r->stream) + (r->held >= 0 ? 1 : 0);
    if (left >= INT64_MAX - IMG_MAX_MISSING_BYTES ||
        (uint64_t)needed <= (uint64_t)(left + IMG_MAX_MISSING_BYTES))
        return 1;
    return img_refuse(rd_name(r),
                      "%d x %d needs %llu bytes of data, the file can give at most %lld", width,
                      height, (unsigned long long)needed, (long long)left);
}

// Bytes the samples take at least: one each in binary, a digit and a
// separator each in text.
static size_t pnm_sample_bytes(int binary, size_t count)
{
    return binary ? count : 2 * count;
}

// Drops the one byte between the header and binary sample data.
static void rd_skip_one(ImgReader *r)
{
    rd_getc(r);
}

// ---------------------------------------------------------------------------
// Netpbm

// Width, height and maximum value of a Netpbm header.
static int pnm_header(ImgReader *r, int *width, int *height, int *maxval)
{
    long long m;
    if (!rd_side(r, width, "width") || !rd_side(r, height, "height"))
        return 0;
    if (!rd_number(r, &m) || m <= 0 || m > 65535)
        return 0;
    *maxval = (int)m;
    return 1;
}

static unsigned char pnm_scale(long long sample, int maxval)
{
    if (sample < 0)
        sample = 0;
    if (sample > maxval)
        sample = maxval;
    if (maxval == 255)
        return (unsigned char)sample;
    return (unsigned char)(sample * 255 / maxval);
}

// Reads count samples into dst, binary or text; what is missing stays 0.
static void pnm_samples(ImgReader *r, int binary, int maxval, unsigned char *dst, size_t count)
{
    memset(dst, 0, count);
    if (binary) {
        rd_skip_one(r);
        size_t got = rd_read(r, dst, count);
        if (maxval != 255)
            for (size_t i = 0; i < got; i++)
                dst[i] = pnm_scale(dst[i], maxval);
        return;
    }
    for (size_t i = 0; i < count; i++) {
        long long v;
        if (!rd_number(r, &v))
            return;
        dst[i] = pnm_scale(v, maxval);
    }
}

static int ppm_read(ImgReader *r, const char *magic, unsigned char **out_pixels, int *out_width,
                    int *out_height)
{
    int binary;
    if (!strcmp(magic, "P6"))
        binary = 1;
    else if (!strcmp(magic, "P3"))
        binary = 0;
    else
        return 0;
    int w, h, maxval;
    if (!pnm_header(r, &w, &h, &maxval) ||
        !img_size_ok(rd_name(r), w, h, (uint64_t)img_mip_chain_pixels(w, h) * 3) ||
        !rd_can_give(r, w, h, pnm_sample_bytes(binary, (size_t)w * (size_t)h * 3)))
        return 0;
    unsigned char *pixels = (unsigned char *)util_xmalloc(img_mip_chain_pixels(w, h) * 3);
    pnm_samples(r, binary, maxval, pixels, (size_t)w * (size_t)h * 3);
    img_build_mips_rgb(pixels, w, h);
    *out_pixels = pixels;
    *out_width = w;
    *out_height = h;
    return 1;
}

int img_read_ppm(const char *magic, Stream *stream, unsigned char **out_pixels, int *out_width,
                 int *out_height)
{
    img_refusal_clear();
    ImgReader r = {stream, -1};
    return ppm_read(&r, magic, out_pixels, out_width, out_height);
}

int img_read_pgm(Stream *stream, unsigned char **out_pixels, int *out_width, int *out_height)
{
    img_refusal_clear();
    ImgReader r = {stream, -1};
    char magic[16];
    if (!rd_token(&r, magic, sizeof magic))
        return 0;
    int binary;
    if (!strcmp(magic, "P5"))
        binary = 1;
    else if (!strcmp(magic, "P2"))
        binary = 0;
    else
        return 0;
    int w, h, maxval;
    if (!pnm_header(&r, &w, &h, &maxval) ||
        !img_size_ok(rd_name(&r), w, h, (uint64_t)w * (uint64_t)h) ||
        !rd_can_give(&r, w, h, pnm_sample_bytes(binary, (size_t)w * (size_t)h)))
        return 0;
    size_t count = (size_t)w * (size_t)h;
    unsigned char *pixels = (unsigned char *)util_xmalloc(count);
    pnm_samples(&r, binary, maxval, pixels, count);
    *out_pixels = pixels;
    *out_width = w;
    *out_height = h;
    return 1;
}

// ---------------------------------------------------------------------------
// Delta images

// Decodes the first `available` bytes of data (w x h pixels of ch channels)
// in place; the bytes after them become 0.
static void delta_decode(unsigned char *data, size_t available, size_t w, size_t h, size_t ch)
{
    size_t total = w * h * ch;
    for (size_t i = available; i < total; i++)
        data[i] = 0;
    size_t row = w * ch;
    for (size_t i = 0; i < available; i++) {
        size_t pixel = i / ch;
        size_t x = pixel % w, y = pixel / w;
        int predict;
        if (x == 0 && y == 0) {
            predict = 0;
        } else if (y == 0) {
            predict = data[i - ch];
        } else if (x == 0) {
            predict = data[i - row];
        } else {
            predict = data[i - ch] + data[i - row] - data[i - row - ch];
            if (predict < 0)
                predict = 0;
            if (predict > 255)
                predict = 255;
        }
        data[i] = (unsigned char)(data[i] + predict);
    }
}

static int delta_read(ImgReader *r, const char *magic, unsigned char **out_pixels, int *out_width,
                      int *out_height, int bytes_per_pixel)
{
    size_t ch;
    if (!strcmp(magic, "Q6"))
        ch = 3;
    else if (!strcmp(magic, "Q7"))
        ch = 4;
    else
        return 0;
    if (bytes_per_pixel != 3 && bytes_per_pixel != 4)
        return 0;
    int w, h;
    if (!rd_side(r, &w, "width") || !rd_side(r, &h, "height"))
        return 0;
    // The chain, and while it is filled the decoded samples when their
    // channels differ from it.
    uint64_t bytes = (uint64_t)img_mip_chain_pixels(w, h) * (uint64_t)bytes_per_pixel;
    if (ch != (size_t)bytes_per_pixel)
        bytes += (uint64_t)w * (uint64_t)h * ch;
    if (!img_size_ok(rd_name(r), w, h, bytes) || !rd_can_give(r, w, h, (size_t)w * (size_t)h * ch))
        return 0;
    rd_skip_one(r);
    size_t count = (size_t)w * (size_t)h;
    size_t bpp = (size_t)bytes_per_pixel;
    unsigned char *pixels = (unsigned char *)util_xmalloc(img_mip_chain_pixels(w, h) * bpp);
    if (ch == bpp) {
        size_t got = rd_read(r, pixels, count * ch);
        delta_decode(pixels, got, (size_t)w, (size_t)h, ch);
    } else {
        std::vector<unsigned char> data(count * ch);
        size_t got = rd_read(r, data.data(), data.size());
        delta_decode(data.data(), got, (size_t)w, (size_t)h, ch);
        for (size_t i = 0; i < count; i++) {
            memcpy(pixels + i * bpp, data.data() + i * ch, 3);
            if (bpp == 4)
                pixels[i * bpp + 3] = 255;
        }
    }
    img_build_mips(pixels, w, h, bytes_per_pixel, 0);
    *out_pixels = pixels;
    *out_width = w;
    *out_height = h;
    return 1;
}

int img_read_delta(const char *magic, Stream *stream, unsigned char **out_pixels, int *out_width,
                   int *out_height, int bytes_per_pixel)
{
    img_refusal_clear();
    ImgReader r = {stream, -1};
    return delta_read(&r, magic, out_pixels, out_width, out_height, bytes_per_pixel);
}

int img_read_rgb_stream(Stream *stream, unsigned char **out_pixels, int *out_width, int *out_height)
{
    img_refusal_clear();
    ImgReader r = {stream, -1};
    char magic[16];
    if (!rd_token(&r, magic, sizeof magic))
        return 0;
    if (!strcmp(magic, "P3") || !strcmp(magic, "P6"))
        return ppm_read(&r, magic, out_pixels, out_width, out_height);
    if (!strcmp(magic, "Q6") || !strcmp(magic, "Q7"))
        return delta_read(&r, magic, out_pixels, out_width, out_height, 3);
    return 0;
}

// ---------------------------------------------------------------------------
// RGBA images for the fonts

int img_load_rgba(const char *name, unsigned char **out_pixels, int *out_width, int *out_height)
{
    unsigned char *pixels;
    int w, h, bpp;
    char *info = NULL;
    if (img_read_png(name, &pixels, &w, &h, &bpp, &info)) {
        free(info);
        if (bpp == 4) {
            *out_pixels = pixels;
        } else {
            size_t count = (size_t)w * (size_t)h;
            size_t chain = img_mip_chain_pixels(w, h) * 4;
            // The RGBA copy is made while the RGB chain is still held.
            if (!img_size_ok(name, w, h, (uint64_t)img_mip_chain_pixels(w, h) * 3 + chain)) {
                free(pixels);
                return 0;
            }
            unsigned char *rgba = (unsigned char *)util_xmalloc(chain);
            for (size_t i = 0; i < count; i++) {
                memcpy(rgba + i * 4, pixels + i * 3, 3);
                rgba[i * 4 + 3] = 255;
            }
            memset(rgba + count * 4, 0, chain - count * 4);
            free(pixels);
            *out_pixels = rgba;
        }
        *out_width = w;
        *out_height = h;
        return 1;
    }
    Stream *stream = fs_open(name, "rb");
    if (!stream)
        return 0;
    ImgReader r = {stream, -1};
    char magic[16];
    int ok = 0;
    if (rd_token(&r, magic, sizeof magic) && (!strcmp(magic, "Q6") || !strcmp(magic, "Q7")))
        ok = delta_read(&r, magic, out_pixels, out_width, out_height, 4);
    fs_close(stream);
    return ok;
}

// PNG reading and writing through libpng over a Stream.
//
// libpng reports errors by long jump. Each function that calls setjmp keeps
// everything it owns in a plain record passed in by its caller, holds no
// C++ object with a destructor, and returns at once after the jump; the
// caller then releases what the record holds.
#include "core/image.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "core/msg.h"
#include "core/stream.h"
#include "core/util.h"

static int host_little_endian(void)
{
    uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    return first == 1;
}

// ---------------------------------------------------------------------------
// libpng callbacks

static void img_png_write_cb(png_structp png, png_bytep data, size_t length)
{
    Stream *stream = (Stream *)png_get_io_ptr(png);
    long long n = (long long)fs_write(stream, data, length);
    if (n < 0 || (size_t)n != length)
        png_error(png, "write failed");
}

static void img_png_flush_cb(png_structp png)
{
    fs_flush((Stream *)png_get_io_ptr(png));
}

static void png_error_to_log(png_structp png, png_const_charp text)
{
    const char *name = (const char *)png_get_error_ptr(png);
    qwil_log("libpng error: %s (%.900s)\n", text, name ? name : "?");
    png_longjmp(png, 1);
}

static void png_warning_to_log(png_structp png, png_const_charp text)
{
    const char *name = (const char *)png_get_error_ptr(png);
    qwil_log("libpng warning: %s (%.900s)\n", text, name ? name : "?");
}

// ---------------------------------------------------------------------------
// Reading

struct PngRead {
    const char *name;
    Stream *stream;
    png_structp png;
    png_infop info;
    png_infop end_info;
    int sixteen;  // 1: one 16-bit grey sample a pixel
    unsigned char *pixels;
    png_bytep *rows;
    int width;
    int height;
    int bytes_per_pixel;
    char *text;  // the text chunks, before then after the image data
    size_t text_length;
    size_t text_capacity;  // bytes allocated at text
    // The chunk layout as the read callback hands the file to libpng, which
    // reads it once from start to end: bytes handed over since the
    // signature, where the next chunk's header starts, and its 4-byte
    // length and 4-byte type as far as they came.
    uint64_t offset;
    uint64_t next_header;
    unsigned char header[8];
};

// How much libpng may inflate one compressed chunk (text, colour profile)
// to: no more text than the info text keeps.
enum { PNG_INFLATE_MAX_BYTES = FS_TEXT_MAX_BYTES };
// The text chunks (and palette suggestions) libpng keeps, each up to
// IMG_PNG_CHUNK_MAX_BYTES, or PNG_INFLATE_MAX_BYTES inflated; later ones
// are dropped. libpng counts its cache down to 1 and keeps two fewer.
enum { PNG_KEPT_CHUNKS = 32 };

// Refuses a chunk other than the image data whose header declares more
// than IMG_PNG_CHUNK_MAX_BYTES, before libpng sees the header (and
// allocates what it declares).
static void png_watch_chunks(png_structp png, PngRead *job, const unsigned char *data,
                             size_t length)
{
    uint64_t start = job->offset, end = start + length;
    job->offset = end;
    while (job->next_header < end) {
        uint64_t at = job->next_header;
        uint64_t from = start > at ? start : at, to = end < at + 8 ? end : at + 8;
        memcpy(job->header + (from - at), data + (from - start), (size_t)(to - from));
        if (to < at + 8)
            return;  // the rest of the header comes with the next read
        const unsigned char *h = job->header;
        uint32_t declared = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 |
                            h[3];
        if (declared > IMG_PNG_CHUNK_MAX_BYTES && memcmp(h + 4, "IDAT", 4) != 0) {
            char type[5];
            for (int i = 0; i < 4; i++) {
                unsigned char c = h[4 + i];
                type[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? (char)c : '?';
            }
            type[4] = 0;
            img_refuse(job->name, "its %s chunk declares %lu bytes, more than %d MiB", type,
                       (unsigned long)declared, IMG_PNG_CHUNK_MAX_BYTES >> 20);
            png_longjmp(png, 1);
        }
        job->next_header = at + 12 + declared;
    }
}

static void img_png_read_cb(png_structp png, png_bytep data, size_t length)
{
    PngRead *job = (PngRead *)png_get_io_ptr(png);
    size_t got = 0;
    while (got < length) {
        long long n = (long long)fs_read(job->stream, data + got, length - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    if (got < length)
        png_error(png, "unexpected end of file");
    png_watch_chunks(png, job, data, length);
}

// Appends to the info text, which grows by doubling (appending stays
// linear) and keeps at most FS_TEXT_MAX_BYTES; the rest is dropped.
static void text_append(PngRead *job, const char *more, size_t count)
{
    if (count > FS_TEXT_MAX_BYTES - job->text_length)
        count = FS_TEXT_MAX_BYTES - job->text_length;
    if (!count)
        return;
    size_t need = job->text_length + count + 1;
    if (need > job->text_capacity) {
        size_t capacity = job->text_capacity ? job->text_capacity : 256;
        while (capacity < need)
            capacity *= 2;
        char *grown = (char *)util_xmalloc(capacity);
        if (job->text_length)
            memcpy(grown, job->text, job->text_length);
        free(job->text);
        job->text = grown;
        job->text_capacity = capacity;
    }
    memcpy(job->text + job->text_length, more, count);
    job->text_length += count;
    job->text[job->text_length] = 0;
}

static void png_take_text(PngRead *job, png_infop info)
{
    png_textp chunks = NULL;
    int count = 0;
    png_get_text(job->png, info, &chunks, &count);
    for (int i = 0; i < count; i++)
        if (chunks[i].text)
            text_append(job, chunks[i].text, strlen(chunks[i].text));
}

// The transformations for 8-bit RGB or RGBA.
static int png_setup_colour(png_structp png, png_infop info, int colour, int depth)
{
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    int trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (trns)
        png_set_tRNS_to_alpha(png);
    return (colour & PNG_COLOR_MASK_ALPHA) || trns ? 4 : 3;
}

// The transformations for one grey sample a pixel.
static void png_setup_grey(png_structp png, png_infop info, int colour, int depth)
{
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16 && host_little_endian())
        png_set_swap(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA ||
        colour == PNG_COLOR_TYPE_PALETTE)
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
}

static int png_read_run(PngRead *job)
{
    if (setjmp(png_jmpbuf(job->png)))
        return 0;
    png_structp png = job->png;
    png_infop info = job->info;
    png_set_read_fn(png, job, img_png_read_cb);
    png_set_sig_bytes(png, 8);
    // The sides are judged below, by name; libpng keeps only its own
    // limits on what it can represent.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, PNG_INFLATE_MAX_BYTES);
    png_set_chunk_cache_max(png, PNG_KEPT_CHUNKS + 2);
    png_read_info(png, info);
    png_take_text(job, info);

    png_uint_32 width, height;
    int depth, colour, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, NULL, NULL);
    if (width == 0 || height == 0)
        png_error(png, "image size out of range");
    if (width > IMG_MAX_SIDE || height > IMG_MAX_SIDE) {
        img_refuse(job->name, "a %s of %lu pixels, more than %d",
                   width > IMG_MAX_SIDE ? "width" : "height",
                   (unsigned long)(width > IMG_MAX_SIDE ? width : height), IMG_MAX_SIDE);
        png_longjmp(png, 1);
    }
    size_t w = width, h = height;
    // The image data inflates to a filter byte and the packed samples of
    // every row; compressed data left in the file cannot give more than
    // the deflate ratio allows (the rest would be zero-filled).
    int64_t left = fs_bytes_left_bound(job->stream);
    uint64_t raw = (uint64_t)h * ((uint64_t)png_get_rowbytes(png, info) + 1);
    if (left < INT64_MAX / FS_INFLATE_MAX_RATIO &&
        raw > (uint64_t)(left + 1) * FS_INFLATE_MAX_RATIO + 65536) {
        img_refuse(job->name, "%d x %d needs %llu bytes of data, the file can give at most %llu",
                   (int)w, (int)h, (unsigned long long)raw,
                   (unsigned long long)(left + 1) * FS_INFLATE_MAX_RATIO);
        png_longjmp(png, 1);
    }

    size_t row_bytes;
    if (job->sixteen) {
        png_setup_grey(png, info, colour, depth);
    } else {
        job->bytes_per_pixel = png_setup_colour(png, info, colour, depth);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // What is allocated below, known now and not yet allocated: the row
    // pointers and the samples (2 bytes each, 8-bit grey widened in place
    // later) or the whole chain.
    uint64_t bytes = (uint64_t)h * sizeof(png_bytep);
    if (job->sixteen)
        bytes += (uint64_t)w * h * 2;
    else
        bytes += (uint64_t)img_mip_chain_pixels((int)w, (int)h) * (uint64_t)job->bytes_per_pixel;
    if (!img_size_ok(job->name, (int)w, (int)h, bytes))
        png_longjmp(png, 1);

    job->rows = (png_bytep *)util_xmalloc(h * sizeof(png_bytep));
    if (job->sixteen) {
        int out_depth = png_get_bit_depth(png, info);
        if (png_get_channels(png, info) != 1 || (out_depth != 8 && out_depth != 16))
            png_error(png, "unexpected grey format");
        row_bytes = w * (size_t)(out_depth / 8);
        job->pixels = (unsigned char *)util_xmalloc(w * h * 2);
        job->bytes_per_pixel = out_depth / 8;
    } else {
        row_bytes = w * (size_t)job->bytes_per_pixel;
        job->pixels = (unsigned char *)util_xmalloc(
            img_mip_chain_pixels((int)w, (int)h) * (size_t)job->bytes_per_pixel);
    }
    if (png_get_rowbytes(png, info) != row_bytes)
        png_error(png, "unexpected row size");
    for (size_t y = 0; y < h; y++)
        job->rows[y] = job->pixels + y * row_bytes;
    // Rows that a damaged file leaves unwritten stay 0.
    memset(job->pixels, 0, row_bytes * h);
    png_read_image(png, job->rows);
    png_read_end(png, job->end_info);
    png_take_text(job, job->end_info);
    job->width = (int)w;
    job->height = (int)h;
    return 1;
}

// Opens the file, checks the signature and reads the image into the job.
// On failure everything the job held is released.
static int png_read_file(PngRead *job)
{
    img_refusal_clear();
    job->stream = fs_open(job->name, "rb");
    if (!job->stream)
        return 0;
    unsigned char signature[8];
    long long got = (long long)fs_read(job->stream, signature, 8);
    int ok = 0;
    if (got == 8 && png_sig_cmp(signature, 0, 8) == 0) {
        job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, (png_voidp)job->name,
                                          png_error_to_log, png_warning_to_log);
        if (job->png) {
            job->info = png_create_info_struct(job->png);
            job->end_info = png_create_info_struct(job->png);
            if (job->info && job->end_info)
                ok = png_read_run(job);
            png_destroy_read_struct(&job->png, job->info ? &job->info : NULL,
                                    job->end_info ? &job->end_info : NULL);
        }
    }
    fs_close(job->stream);
    job->stream = NULL;
    free(job->rows);
    job->rows = NULL;
    if (!ok) {
        free(job->pixels);
        job->pixels = NULL;
        free(job->text);
        job->text = NULL;
        job->text_length = 0;
        job->text_capacity = 0;
    }
    return ok;
}

// Appends the side file "<name>.info" to the text.
static void png_take_side_file(PngRead *job)
{
    size_t n = strlen(job->name);
    char *side = (char *)util_xmalloc(n + 6);
    memcpy(side, job->name, n);
    memcpy(side + n, ".info", 6);
    Stream *stream = fs_open(side, "rb");
    free(side);
    if (!stream)
        return;
    fs_limit(stream, FS_TEXT_MAX_BYTES);
    char block[4096];
    for (;;) {
        long long got = (long long)fs_read(stream, block, sizeof block);
        if (got <= 0)
            break;
        text_append(job, block, (size_t)got);
    }
    fs_close(stream);
}

// An image whose smaller levels are stored in it: the base level is the top
// two thirds, the rest of the levels are laid out below it.
static unsigned char *png_custom_mips(const unsigned char *src, int width, int height, int bpp)
{
    size_t w = (size_t)width, h = (size_t)height, px = (size_t)bpp;
    size_t lw = w, lh = 2 * h / 3;
    unsigned char *out = (unsigned char *)util_xmalloc(img_mip_chain_pixels((int)lw, (int)lh) * px);
    unsigned char *dst = out;
    size_t row = 0, col = 0;
    for (;;) {
        for (size_t y = 0; y < lh; y++) {
            for (size_t x = 0; x < lw; x++) {
                unsigned char *d = dst + (y * lw + x) * px;
                if (row + y < h && col + x < w)
                    memcpy(d, src + ((row + y) * w + col + x) * px, px);
                else
                    memset(d, 0, px);  // a level that does not fit the image
            }
        }
        dst += lw * lh * px;
        if (lw == 1 && lh == 1)
            break;
        if (row + lh < h)
            row += lh;
        else
            col += lw;
        lw = lw / 2 ? lw / 2 : 1;
        lh = lh / 2 ? lh / 2 : 1;
    }
    return out;
}

int img_read_png(const char *name, unsigned char **out_pixels, int *out_width, int *out_height,
                 int *out_bytes_per_pixel, char **out_info_text)
{
    PngRead job;
    memset(&job, 0, sizeof job);
    job.name = name;
    if (!png_read_file(&job))
        return 0;
    png_take_side_file(&job);

    int w = job.width, h = job.height, bpp = job.bytes_per_pixel;
    const char *text = job.text ? job.text : "";
    if (strstr(text, "[mip_custom]")) {
        if (h % 3 != 0) {
            msg_print("Warning: Invalid height for custom MIP map in '%.950s'", name);
            size_t base = (size_t)w * (size_t)h * (size_t)bpp;
            memset(job.pixels + base, 0, img_mip_chain_pixels(w, h) * (size_t)bpp - base);
        } else {
            // The levels are rebuilt into a second chain while the first
            // is still held.
            uint64_t both = (uint64_t)(img_mip_chain_pixels(w, h) +
                                       img_mip_chain_pixels(w, 2 * h / 3)) *
                            (uint64_t)bpp;
            if (!img_size_ok(name, w, h, both)) {
                free(job.pixels);
                free(job.text);
                return 0;
            }
            unsigned char *chain = png_custom_mips(job.pixels, w, h, bpp);
            free(job.pixels);
            job.pixels = chain;
            h = 2 * h / 3;
        }
    } else {
        int flags = strstr(text, "[mip_max_alpha]") ? IMG_MIP_MAX_ALPHA : 0;
        img_build_mips(job.pixels, w, h, bpp, flags);
    }
    *out_pixels = job.pixels;
    *out_width = w;
    *out_height = h;
    *out_bytes_per_pixel = bpp;
    if (out_info_text)
        *out_info_text = job.text;
    else
        free(job.text);
    return 1;
}

int img_read_png16(const char *name, uint16_t **out_samples, int *out_width, int *out_height)
{
    PngRead job;
    memset(&job, 0, sizeof job);
    job.name = name;
    job.sixteen = 1;
    if (!png_read_file(&job))
        return 0;
    free(job.text);
    size_t count = (size_t)job.width * (size_t)job.height;
    uint16_t *samples = (uint16_t *)(void *)job.pixels;
    if (job.bytes_per_pixel == 1) {
        // 8-bit grey: widen in place from the end, v becoming v x 257.
        for (size_t i = count; i-- > 0;) {
            uint16_t v = job.pixels[i];
            samples[i] = (uint16_t)(v * 257);
        }
    }
    *out_samples = samples;
    *out_width = job.width;
    *out_height = job.height;
    return 1;
}

// ---------------------------------------------------------------------------
// Writing

struct PngWrite {
    const char *name;
    Stream *stream;
    png_structp png;
    png_infop info;
    png_bytep *rows;
    int width;
    int height;
    int depth;
    int colour;
    int transforms;
};

static int png_write_run(PngWrite *job)
{
    if (setjmp(png_jmpbuf(job->png)))
        return 0;
    png_set_write_fn(job->png, job->stream, img_png_write_cb, img_png_flush_cb);
    png_set_IHDR(job->png, job->info, (png_uint_32)job->width, (png_uint_32)job->height, job->depth,
                 job->colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(job->png, job->info, job->rows);
    png_write_png(job->png, job->info, job->transforms, NULL);
    return 1;
}

static int png_write_file(PngWrite *job)
{
    job->stream = fs_open(job->name, "wb");
    if (!job->stream)
        return 0;
    int ok = 0;
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, (png_voidp)job->name,
                                       png_error_to_log, png_warning_to_log);
    if (job->png) {
        job->info = png_create_info_struct(job->png);
        if (job->info)
            ok = png_write_run(job);
        png_destroy_write_struct(&job->png, job->info ? &job->info : NULL);
    }
    fs_close(job->stream);
    job->stream = NULL;
    return ok;
}

int img_write_png16(const char *name, const uint16_t *samples, int width, int height)
{
    if (!samples || width <= 0 || height <= 0)
        return 0;
    PngWrite job;
    memset(&job, 0, sizeof job);
    job.name = name;
    job.width = width;
    job.height = height;
    job.depth = 16;
    job.colour = PNG_COLOR_TYPE_GRAY;
    job.transforms = host_little_endian() ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY;
    job.rows = (png_bytep *)util_xmalloc((size_t)height * sizeof(png_bytep));
    for (size_t y = 0; y < (size_t)height; y++)
        job.rows[y] = (png_bytep)(samples + y * (size_t)width);
    int ok = png_write_file(&job);
    free(job.rows);
    return ok;
}

int img_write_png_rgb(const char *name, const unsigned char *pixels, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0)
        return 0;
    PngWrite job;
    memset(&job, 0, sizeof job);
    job.name = name;
    job.width = width;
    job.height = height;
    job.depth = 8;
    job.colour = PNG_COLOR_TYPE_RGB;
    job.transforms = PNG_TRANSFORM_IDENTITY;
    job.rows = (png_bytep *)util_xmalloc((size_t)height * sizeof(png_bytep));
    size_t row_bytes = (size_t)width * 3;
    for (size_t y = 0; y < (size_t)height; y++)
        job.rows[y] = (png_bytep)(pixels + ((size_t)height - 1 - y) * row_bytes);
    int ok = png_write_file(&job);
    free(job.rows);
    return ok;
}

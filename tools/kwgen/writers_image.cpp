// Delta image and PNG encoders for the sample content and the tests.
#include "tools/kwgen/writers_image.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <vector>

// Builds whole image files in a std::string, along two independent paths. The delta path writes a
// short text header, then one byte per sample: its difference from a guess based on neighbours
// already written. The PNG path checks the colour type, builds row pointers and passes a PngEncode
// to a function that drives libpng under setjmp, while png_append collects the output. Texts are
// handed over twice, once before the pixels and once after.
std::string kwgen_encode_delta(const unsigned char *pixels, int width, int height, int channels)
{
    char header[64];
    snprintf(header, sizeof header, "%s\n%d %d\n", channels == 4 ? "Q7" : "Q6", width, height);
    std::string out = header;
    size_t w = (size_t)width, h = (size_t)height, ch = (size_t)channels, row = w * ch;
    for (size_t y = 0; y < h; y++) {
        for (size_t x = 0; x < w; x++) {
            for (size_t c = 0; c < ch; c++) {
                size_t i = y * row + x * ch + c;
                int predict;
                if (x == 0 && y == 0)
                    predict = 0;
                else if (y == 0)
                    predict = pixels[i - ch];
                else if (x == 0)
                    predict = pixels[i - row];
                else {
                    // The guess continues the local gradient, clamped to a byte. With left 200,
                    // above 100 and above-left 20 it is 280, so 255.
                    predict = pixels[i - ch] + pixels[i - row] - pixels[i - row - ch];
                    predict = predict < 0 ? 0 : predict > 255 ? 255 : predict;
                }
                // The difference wraps modulo 256 and is undone by adding the same guess: pixel
                // 250 against 255 stores 251, and 255 + 251 = 506 wraps to 250.
                out.push_back((char)(unsigned char)(pixels[i] - predict));
            }
        }
    }
    return out;
}

static void png_append(png_structp png, png_bytep data, size_t length)
{
    std::string *out = (std::string *)png_get_io_ptr(png);
    out->append((const char *)data, length);
}

// With NULL in its place libpng would install its stdio flush, which takes the io pointer for a
// FILE.
static void png_no_flush(png_structp)
{
}

struct PngEncode {
    const KwgenPng *image;
    png_structp png;
    png_infop info;
    png_bytep *rows;
    png_textp texts;
    std::string *out;
};

// Both calls fill the same array from its start; png_set_text copies the entries into info, so
// overwriting them later is fine.
static void set_texts(PngEncode *job, int after_image)
{
    int n = 0;
    for (int i = 0; i < job->image->text_count; i++) {
        const KwgenPngText *t = &job->image->texts[i];
        if (t->after_image != after_image)
            continue;
        memset(&job->texts[n], 0, sizeof job->texts[n]);
        job->texts[n].compression = PNG_TEXT_COMPRESSION_NONE;
        job->texts[n].key = (png_charp)t->key;
        job->texts[n].text = (png_charp)t->text;
        job->texts[n].text_length = strlen(t->text);
        n++;
    }
    if (n)
        png_set_text(job->png, job->info, job->texts, n);
}

// No C++ object with a destructor lives in this frame: libpng may jump.
static int png_encode_run(PngEncode *job)
{
    // libpng errors jump back here, so this precedes the other calls that can fail.
    if (setjmp(png_jmpbuf(job->png)))
        return 0;
    const KwgenPng *im = job->image;
    png_set_write_fn(job->png, job->out, png_append, png_no_flush);
    png_set_IHDR(job->png, job->info, (png_uint_32)im->width, (png_uint_32)im->height,
                 im->bit_depth, im->colour_type,
                 im->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (im->palette_count)
        png_set_PLTE(job->png, job->info, (png_const_colorp)im->palette, im->palette_count);
    if (im->trans_count)
        png_set_tRNS(job->png, job->info, im->trans, im->trans_count, NULL);
    set_texts(job, 0);
    png_write_info(job->png, job->info);
    if (im->interlaced)
        png_set_interlace_handling(job->png);
    png_write_image(job->png, job->rows);
    // The earlier texts are already marked as written, so png_write_end adds only these.
    set_texts(job, 1);
    png_write_end(job->png, job->info);
    return 1;
}

std::string kwgen_encode_png(const KwgenPng *image)
{
    std::string out;
    int channels;
    switch (image->colour_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    case PNG_COLOR_TYPE_PALETTE: channels = 1; break;
    default: return out;
    }
    // Rows are padded to whole bytes: 5 palette pixels of 2 bits are 10 bits, (10 + 7) / 8 = 2
    // bytes.
    size_t row_bytes = ((size_t)image->width * (size_t)channels * (size_t)image->bit_depth + 7) / 8;
    std::vector<png_bytep> rows((size_t)image->height);
    for (size_t y = 0; y < rows.size(); y++)
        rows[y] = (png_bytep)(image->rows + y * row_bytes);
    std::vector<png_text> texts((size_t)image->text_count + 1);

    PngEncode job;
    memset(&job, 0, sizeof job);
    job.image = image;
    job.rows = rows.data();
    job.texts = texts.data();
    job.out = &out;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    if (!job.png)
        return std::string();
    job.info = png_create_info_struct(job.png);
    int ok = job.info && png_encode_run(&job);
    png_destroy_write_struct(&job.png, job.info ? &job.info : NULL);
    // A failure midway leaves a partial file in out.
    if (!ok)
        out.clear();
    return out;
}

// Image encoders the game itself has no writer for: the delta images
// "Q6"/"Q7" and PNG files with palettes, transparency and text chunks.
// They build the file's bytes in memory; the caller writes them where it
// wants (the sample content generator, the tests).
#pragma once

#include <string>

// A delta image of channels 3 ("Q6") or 4 ("Q7") from packed pixels, rows
// top to bottom.
std::string kwgen_encode_delta(const unsigned char *pixels, int width, int height, int channels);

struct KwgenPngText {
    const char *key;
    const char *text;
    int after_image;  // 1: written after the image data
};

struct KwgenPng {
    int width;
    int height;
    int colour_type;  // PNG_COLOR_TYPE_GRAY, _RGB, _RGB_ALPHA, _PALETTE, ...
    int bit_depth;
    int interlaced;  // 1: Adam7
    const unsigned char *rows;  // packed rows top to bottom as stored in the file
                                // (16-bit samples big-endian)
    const unsigned char *palette;  // palette_count RGB triples
    int palette_count;
    const unsigned char *trans;  // palette alphas (tRNS)
    int trans_count;
    const KwgenPngText *texts;
    int text_count;
};

// The PNG file's bytes; empty on failure.
std::string kwgen_encode_png(const KwgenPng *image);

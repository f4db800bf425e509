// A stand-in digit font for label tests: every digit is one glyph the size
// of a small image the test paints. The loaded digit fonts come back when
// it goes.
#pragma once

#include <vector>

#include "core/font.h"

struct FakeDigitFont {
    FontRecord saved_digits;
    FontRecord saved_condensed;
    std::vector<unsigned char> pixels;

    // paint fills a width x height RGBA image.
    FakeDigitFont(int width, int height,
                  void (*paint)(unsigned char *pixels, int width, int height))
        : saved_digits(font_digits),
          saved_condensed(font_digits_condensed),
          pixels((size_t)width * height * 4)
    {
        paint(pixels.data(), width, height);
        font_digits = FontRecord{};
        font_digits.pixels = pixels.data();
        font_digits.width = width;
        font_digits.height = height;
        for (int c = '0'; c <= '9'; c++) {
            float *r = font_digits.glyph_rect[c];
            r[0] = r[1] = 0.0f;
            r[2] = r[3] = 1.0f;
        }
        font_digits_condensed = FontRecord{};
    }
    ~FakeDigitFont()
    {
        font_digits = saved_digits;
        font_digits_condensed = saved_condensed;
    }
    FakeDigitFont(const FakeDigitFont &) = delete;
    FakeDigitFont &operator=(const FakeDigitFont &) = delete;
};

// Fonts and text drawing. All text is drawn from one bitmap font image in
// the current GL frame, one unit per text line, with ANSI colour escapes
// (ESC '[' ... 'm') picking colours from a 16-colour palette. Two digit
// fonts are kept as pixels to paint race numbers into number plates.
//
// A font image is cut into cells by marker pixels of the colour of pixel
// (0, 0): row 0 marks the right edge of each cell of the first band,
// column 0 the bottom of each band, and each later band's top row the
// edges of its cells. The characters take the cells left to right, band by
// band.
#pragma once

#include <GL/gl.h>

struct FontRecord {
    GLuint texture;          // main font only; 0 for the digit fonts
    unsigned char *pixels;   // RGBA mip chain; freed after upload for the main font
    int width, height;       // pixels
    float glyph_rect[256][4];   // u0, v0, u1, v1; 0 for characters without a cell
    float glyph_width[256];     // text-height units; 2/3 without a cell
};

extern FontRecord font_main;              // "@font.png", '!' to '~'
extern FontRecord font_digits;            // "@numbers.png", "0123456789"
extern FontRecord font_digits_condensed;  // "@numbers-condensed.png"

extern const float ansi_palette[16][4];

// font_draw_text flags.
enum {
    FONT_PALETTE_MASK = 7,     // palette colour 0-7
    FONT_BRIGHT = 8,
    FONT_GIVEN_COLOUR = 16,    // the given colour instead of the palette
    FONT_BACKGROUND = 32,      // escapes 40-47 apply, 30-37 are ignored (shadows)
    FONT_IGNORE_ESCAPES = 64,  // escapes are skipped without effect
};

// Loads the three fonts, uploads the main font's pixels (then freed) and
// lets the texture manager paint number-plate digits with the digit font.
// Once at start-up with the GL context current.
void font_init(void);
// Fills the record from the image; with an image that cannot be loaded the
// record is left empty (no texture, no pixels, widths 2/3). 1/0.
int font_load(FontRecord *font, const char *image_name, const char *characters);
// Frees the pixels and the texture and empties the record.
void font_free(FontRecord *font);

// Width of the last line of the text with the main font.
float font_text_width(const char *text);
// The same for the first count bytes only.
float font_text_width_n(const char *text, int count);

// Draws the text at the current origin with the main font (leaves blending
// and texturing on).
void font_draw_text(float r, float g, float b, float a, const char *text, int flags);
void font_draw_text_rgba(float r, float g, float b, float a, const char *text);
void font_draw_text_white(const char *text);
void font_draw_text_shadow_rgba(float r, float g, float b, float a, const char *text);
void font_draw_text_shadow_grey(const char *text);
void font_draw_text_centred(float r, float g, float b, float a, float x0, float x1,
                            const char *text);
void font_draw_text_centred_shadow(float r, float g, float b, float a, float x0, float x1,
                                   const char *text);
void font_draw_text_right_shadow(float r, float g, float b, float a, float x, const char *text);

// Paints the text with the digit font (the condensed one when the text is
// wider than 9/8 of the image and that font exists) centred into an RGBA
// image, blending by the glyphs' alpha times a.
void font_render_digits(unsigned char *pixels, int width, int height, float r, float g, float b,
                        float a, const char *text);

// One glyph quad as font_draw_text lays it out: from (x, y) to
// (x + width, y + 1) in the text frame.
struct FontGlyph {
    unsigned char c;
    float x, y, width;
    float colour[4];
};
typedef void (*FontGlyphSink)(void *context, const FontGlyph *glyph);
// The layout of font_draw_text without drawing: every glyph in order.
void font_layout_text(float r, float g, float b, float a, const char *text, int flags,
                      FontGlyphSink sink, void *context);

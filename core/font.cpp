// Fonts: cutting font images into glyph cells, measuring and laying out
// text with its colour escapes, drawing it in batches, and painting digits
// into number-plate images.

#include "core/font.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/image.h"
#include "core/texture.h"

// A font starts as an image whose cells become texture rectangles and widths measured in line
// heights, so text is laid out with one unit per line. The main font ends up as a GL texture,
// while the digit fonts stay in memory as pixels to be copied into other images. Drawing runs
// through font_layout_text, which hands glyphs one by one to a sink; the sink used here collects
// them in the shared font_batch, drawn when it is full and once more at the end of the text.
// Measuring, layout and digit painting skip escapes with the same helper, so colour codes take no
// room in any of them. font_init has to run before text shows, because drawing returns early
// without the main texture.
FontRecord font_main;
FontRecord font_digits;
FontRecord font_digits_condensed;

// The index is a bit set: 1 is red, 2 green and 4 blue, so 3 is yellow. Adding 8 selects the
// full-strength row, though entry 8 is the same black as entry 0. Layout reads the first three
// components and takes alpha from its caller.
const float ansi_palette[16][4] = {
    {0, 0, 0, 1},       {0.75f, 0, 0, 1},     {0, 0.75f, 0, 1},     {0.75f, 0.75f, 0, 1},
    {0, 0, 0.75f, 1},   {0.75f, 0, 0.75f, 1}, {0, 0.75f, 0.75f, 1}, {0.75f, 0.75f, 0.75f, 1},
    {0, 0, 0, 1},       {1, 0, 0, 1},         {0, 1, 0, 1},         {1, 1, 0, 1},
    {0, 0, 1, 1},       {1, 0, 1, 1},         {0, 1, 1, 1},         {1, 1, 1, 1},
};

// In line heights, like the measured widths, so a character without a cell still moves the pen.
static const float FONT_MISSING_WIDTH = 2.0f / 3.0f;
static const char FONT_ESC = 27;
// Parameters past the 64th are parsed but dropped. A batch of 256 quads takes 1024 corners and
// 1536 indices.
enum { FONT_MAX_ESCAPE_PARAMS = 64, FONT_BATCH_QUADS = 256 };

// Releases nothing, so a record that owns a texture or pixels has to go through font_free instead.
static void font_clear(FontRecord *font)
{
    memset(font, 0, sizeof *font);
    for (float &w : font->glyph_width)
        w = FONT_MISSING_WIDTH;
}

// Works on a zeroed record and can be repeated, since font_clear leaves no texture name or pointer
// behind. A GL context must be current when the record holds a texture.
void font_free(FontRecord *font)
{
    if (font->texture)
        glDeleteTextures(1, &font->texture);
    free(font->pixels);
    font_clear(font);
}

// The old contents are released first, so a failed load leaves an empty record and not the
// previous font. Running edges x0, x1 and y0, y1 walk over the image, and each character takes the
// cell between them.
int font_load(FontRecord *font, const char *image_name, const char *characters)
{
    font_free(font);
    unsigned char *px;
    int w, h;
    if (!image_name || !img_load_rgba(image_name, &px, &w, &h))
        return 0;

    // All four bytes are compared, alpha included, so a pixel of the same colour with another
    // alpha is not a marker.
    unsigned char marker[4];
    memcpy(marker, px, 4);
    auto is_marker = [&](int x, int y) {
        return memcmp(px + ((size_t)y * (size_t)w + (size_t)x) * 4, marker, 4) == 0;
    };
    // The search starts one pixel to the right of the given column, so the marker that closed the
    // last cell is not found again. The image width means that the row has no more markers.
    auto next_x = [&](int y0, int after) {
        for (int x = after + 1; x < w; x++)
            if (is_marker(x, y0))
                return x;
        return w;
    };
    auto next_y = [&](int y0) {
        for (int y = y0 + 1; y < h; y++)
            if (is_marker(0, y))
                return y;
        return h;
    };

    int y0 = 0, x0 = 0;
    int x1 = next_x(0, 0), y1 = next_y(0);
    for (const unsigned char *c = (const unsigned char *)(characters ? characters : ""); *c; c++) {
        // The strip to the right of a band's last marker is not a cell. With a width of 100 and
        // markers at 10 and 25, the cells are 0 to 10 and 10 to 25; the next search returns 100
        // and the following character moves to the next band.
        if (x1 >= w) {
            // After the last band the cutting starts again at the top, so surplus characters share
            // the cells of the first ones.
            y0 = y1 >= h ? 0 : y1;
            x0 = 0;
            x1 = next_x(y0, 0);
            y1 = next_y(y0);
        }
        float *r = font->glyph_rect[*c];
        r[0] = (float)x0 / (float)w;
        r[1] = (float)y0 / (float)h;
        r[2] = (float)x1 / (float)w;
        r[3] = (float)y1 / (float)h;
        // A cell 12 pixels wide and 16 high gets the width 0.75. The divisor is at least 1,
        // because next_y searches below y0 and y0 stays inside the image.
        font->glyph_width[*c] = (float)(x1 - x0) / (float)(y1 - y0);
        x0 = x1;
        x1 = next_x(y0, x0);
    }
    // Space has no cell of its own and takes the width of the hyphen. In a font that has no hyphen
    // either, both keep the default width.
    font->glyph_width[(unsigned char)' '] = font->glyph_width[(unsigned char)'-'];

    // The markers and column 0 become transparent white, pixel (0, 0)
    // last so that it stays the marker colour while the others are found.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if ((x || y) && (x == 0 || is_marker(x, y))) {
                // The test covers the whole image, so glyph artwork that uses the marker colour is
                // erased too. White with zero alpha keeps the marker colour from bleeding into
                // glyph edges when texels are averaged.
                unsigned char *p = px + ((size_t)y * (size_t)w + (size_t)x) * 4;
                p[0] = p[1] = p[2] = 255;
                p[3] = 0;
            }
    px[0] = px[1] = px[2] = 255;
    px[3] = 0;
    // The smaller levels are made after the markers are gone; otherwise their colour would be
    // averaged into them.
    img_build_mips_rgba(px, w, h);

    // From here the record owns the pixels, and font_free releases them.
    font->pixels = px;
    font->width = w;
    font->height = h;
    return 1;
}

void font_init(void)
{
    static const char digits[] = "0123456789";
    char main_chars[95];
    // '!' is 33, so the last step, i = 93, gives 126, which is '~'.
    for (int i = 0; i < 94; i++)
        main_chars[i] = (char)('!' + i);
    main_chars[94] = 0;
    font_load(&font_main, "@font.png", main_chars);
    font_load(&font_digits, "@numbers.png", digits);
    font_load(&font_digits_condensed, "@numbers-condensed.png", digits);
    // The pixels are null when the load failed, and then no texture is made. The digit fonts keep
    // theirs because font_render_digits reads them directly.
    if (font_main.pixels) {
        font_main.texture =
            tex_create_mipmapped(font_main.pixels, font_main.width, font_main.height, 4);
        free(font_main.pixels);
        font_main.pixels = NULL;
    }
}

// The index just past the escape sequence that starts at text[i] (ESC):
// an optional '[', then bytes up to and including the first from '@' to
// '~'; the end of the text (or end) ends it early. The parameters of an
// ESC '[' sequence go into params (up to FONT_MAX_ESCAPE_PARAMS; an empty
// one counts as 0) and its final byte into *final (0 when there is none or
// no '[').
static int font_escape_end(const char *text, int i, int end, int *params, int *param_count,
                           char *final)
{
    *param_count = 0;
    *final = 0;
    i++;
    int bracket = 0;
    if (i < end && text[i] == '[') {
        bracket = 1;
        i++;
    }
    if (bracket) {
        int value = 0, have = 0;
        // ESC "[1;31m" gives the parameters 1 and 31 and the final byte 'm'. ESC "[1;m" gives 1
        // and 0, since a parameter after a semicolon counts even when empty, while ESC "[m" gives
        // none.
        while (i < end && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';')) {
            if (text[i] == ';') {
                if (*param_count < FONT_MAX_ESCAPE_PARAMS)
                    params[(*param_count)++] = value;
                value = 0;
                have = 0;
            } else {
                // Further digits are ignored once the value has reached 100000, so it stays below
                // 1000000 and cannot overflow however long the number is.
                if (value < 100000)
                    value = value * 10 + (text[i] - '0');
                have = 1;
            }
            i++;
        }
        if ((have || *param_count > 0) && *param_count < FONT_MAX_ESCAPE_PARAMS)
            params[(*param_count)++] = value;
    }
    // Any other bytes before the final one are passed over. The result always lies beyond the ESC,
    // so the callers' loops move on even when the sequence is cut off.
    while (i < end && text[i] && !(text[i] >= '@' && text[i] <= '~'))
        i++;
    if (i < end && text[i]) {
        if (bracket)
            *final = text[i];
        i++;
    }
    return i;
}

// Gives the next multiple of eight spaces strictly beyond x: with a space of 0.5 the stops are 4
// apart, so 3 goes to 4 and 4 goes to 8. Before a font has been loaded the widths are 0, and x is
// returned to avoid dividing by zero.
static float font_tab_stop(float x, float space)
{
    float step = 8.0f * space;
    if (step <= 0.0f)
        return x;
    return (floorf(x / step) + 1.0f) * step;
}

// A line break sets the sum back to 0, so text that ends in one has width 0. An escape cut off by
// count is swallowed up to that point and adds nothing.
float font_text_width_n(const char *text, int count)
{
    if (!text)
        return 0.0f;
    float space = font_main.glyph_width[(unsigned char)' '];
    float x = 0.0f;
    int params[FONT_MAX_ESCAPE_PARAMS], param_count;
    char final;
    for (int i = 0; i < count && text[i];) {
        unsigned char c = (unsigned char)text[i];
        if (c == FONT_ESC) {
            i = font_escape_end(text, i, count, params, &param_count, &final);
            continue;
        }
        if (c == '\t')
            x = font_tab_stop(x, space);
        else if (c == '\r' || c == '\n')
            x = 0.0f;
        else
            x += font_main.glyph_width[c];
        i++;
    }
    return x;
}

float font_text_width(const char *text)
{
    return text ? font_text_width_n(text, (int)strlen(text)) : 0.0f;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed,
// whatever the locale is.
static int font_is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The pen starts at (0, 0), moves right by glyph widths and down by 1 for each line feed. The sink
// gets the same FontGlyph object on each call, so it must copy what it wants to keep.
void font_layout_text(float r, float g, float b, float a, const char *text, int flags,
                      FontGlyphSink sink, void *context)
{
    if (!text)
        return;
    while (font_is_space((unsigned char)*text))
        text++;
    if (!*text)
        return;

    int given = (flags & FONT_GIVEN_COLOUR) != 0;
    int palette = flags & FONT_PALETTE_MASK;
    int bright = (flags & FONT_BRIGHT) != 0;
    const int background = (flags & FONT_BACKGROUND) != 0;
    const int ignore = (flags & FONT_IGNORE_ESCAPES) != 0;
    const float space = font_main.glyph_width[(unsigned char)' '];
    const int end = (int)strlen(text);

    FontGlyph glyph;
    float x = 0.0f, y = 0.0f;
    int params[FONT_MAX_ESCAPE_PARAMS], param_count;
    char final;
    for (int i = 0; i < end;) {
        unsigned char c = (unsigned char)text[i];
        if (c == FONT_ESC) {
            i = font_escape_end(text, i, end, params, &param_count, &final);
            // The sequence has already been stepped over, so ignored escapes and those that do not
            // end in 'm' simply vanish from the output.
            if (ignore || final != 'm')
                continue;
            // An escape without parameters acts as a reset, the same as a single 0.
            if (param_count == 0)
                params[param_count++] = 0;
            for (int k = 0; k < param_count; k++) {
                int p = params[k];
                // A reset goes back to the caller's colour, even when the flags began with a
                // palette colour.
                if (p == 0) {
                    given = 1;
                    bright = 0;
                } else if (p == 1) {
                    bright = 1;
                } else if (p == 22) {
                    bright = 0;
                } else if (p >= 30 && p <= 37 && !background) {
                    // Colour and brightness are kept apart and joined when a glyph is emitted, so
                    // "1;31" and "31;1" both end at palette entry 9. In the background pass 31
                    // changes nothing and 41 selects colour 1.
                    given = 0;
                    palette = p - 30;
                } else if (p >= 40 && p <= 47 && background) {
                    given = 0;
                    palette = p - 40;
                }
            }
            continue;
        }
        // Advanced before the switch because the white-space cases go straight on to the next byte
        // without emitting a glyph.
        i++;
        switch (c) {
        case ' ':
            x += space;
            continue;
        case '\r':
            x = 0.0f;
            continue;
        case '\n':
            x = 0.0f;
            y -= 1.0f;
            continue;
        case '\t':
            x = font_tab_stop(x, space);
            continue;
        default:
            break;
        }
        glyph.c = c;
        // A character without a cell is still emitted, with a rectangle of zeros that maps the
        // whole quad to the image corner font_load made transparent.
        glyph.x = x;
        glyph.y = y;
        glyph.width = font_main.glyph_width[c];
        if (given) {
            // Brightness lifts a given colour by a quarter, capped at 1, so 0.75 becomes 1 and 0.9
            // also stops at 1.
            float lift = bright ? 0.25f : 0.0f;
            glyph.colour[0] = fminf(r + lift, 1.0f);
            glyph.colour[1] = fminf(g + lift, 1.0f);
            glyph.colour[2] = fminf(b + lift, 1.0f);
        } else {
            const float *p = ansi_palette[palette + (bright ? 8 : 0)];
            glyph.colour[0] = p[0];
            glyph.colour[1] = p[1];
            glyph.colour[2] = p[2];
        }
        glyph.colour[3] = a;
        sink(context, &glyph);
        x += glyph.width;
    }
}

// Quads waiting to be drawn: four corners each (bottom-left, bottom-right,
// top-right, top-left).
struct FontBatch {
    int count;
    GLfloat vertices[FONT_BATCH_QUADS * 4][2];
    GLfloat texcoords[FONT_BATCH_QUADS * 4][2];
    GLfloat colours[FONT_BATCH_QUADS * 4][4];
    GLuint indices[FONT_BATCH_QUADS * 6];
};

// One buffer serves all text drawing, so font_draw_text must not be entered again while a layout
// is still filling it.
static FontBatch font_batch;

// Splits each quad into two triangles: quad 1 starts at corner 4 and gets the indices 4, 6, 7 and
// 4, 5, 6. The arrays live in client memory and are read during the draw call, so the batch can be
// refilled as soon as this returns.
static void font_draw_glyph_batch(FontBatch *batch)
{
    if (!batch->count)
        return;
    for (int q = 0; q < batch->count; q++) {
        GLuint v = (GLuint)q * 4;
        GLuint *ix = batch->indices + q * 6;
        // (bottom-left, top-right, top-left), (bottom-left, bottom-right, top-right)
        ix[0] = v;
        ix[1] = v + 2;
        ix[2] = v + 3;
        ix[3] = v;
        ix[4] = v + 1;
        ix[5] = v + 2;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, batch->vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, batch->texcoords);
    glColorPointer(4, GL_FLOAT, 0, batch->colours);
    glDrawElements(GL_TRIANGLES, batch->count * 6, GL_UNSIGNED_INT, batch->indices);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    batch->count = 0;
}

static void font_batch_glyph(void *context, const FontGlyph *glyph)
{
    FontBatch *batch = (FontBatch *)context;
    // Flushing comes before writing: glyph 257 first draws the 256 waiting quads and then takes
    // slot 0.
    if (batch->count == FONT_BATCH_QUADS)
        font_draw_glyph_batch(batch);
    const float *rect = font_main.glyph_rect[glyph->c];
    int v = batch->count * 4;
    const float x0 = glyph->x, x1 = glyph->x + glyph->width;
    const float y0 = glyph->y, y1 = glyph->y + 1.0f;
    const float corners[4][4] = {
        {x0, y0, rect[0], rect[3]},  // bottom-left: the bottom of the cell
        {x1, y0, rect[2], rect[3]},
        {x1, y1, rect[2], rect[1]},  // top-right: the top of the cell
        {x0, y1, rect[0], rect[1]},
    };
    for (int k = 0; k < 4; k++) {
        batch->vertices[v + k][0] = corners[k][0];
        batch->vertices[v + k][1] = corners[k][1];
        batch->texcoords[v + k][0] = corners[k][2];
        batch->texcoords[v + k][1] = corners[k][3];
        memcpy(batch->colours[v + k], glyph->colour, sizeof glyph->colour);
    }
    batch->count++;
}

// Text that is empty or all white space returns before any GL state is touched. The state is set
// up ahead of the layout because a full batch is drawn while the layout is still running.
void font_draw_text(float r, float g, float b, float a, const char *text, int flags)
{
    if (!font_main.texture || !text)
        return;
    const char *p = text;
    while (font_is_space((unsigned char)*p))
        p++;
    if (!*p)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    // Texture and glyph colour are multiplied, so white artwork takes on the text colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, font_main.texture);
    font_batch.count = 0;
    font_layout_text(r, g, b, a, p, flags, font_batch_glyph, &font_batch);
    // Draws the last, partly filled batch, which the sink itself would leave waiting.
    font_draw_glyph_batch(&font_batch);
}

// The shadow goes first so that the text covers it. It lies a sixteenth of a line to the right and
// below at half the alpha, and the background flag keeps it black under escapes 30 to 37.
static void font_draw_with_shadow(float r, float g, float b, float a, const char *text)
{
    glPushMatrix();
    glTranslatef(1.0f / 16.0f, -1.0f / 16.0f, 0.0f);
    font_draw_text(0.0f, 0.0f, 0.0f, a * 0.5f, text, FONT_GIVEN_COLOUR | FONT_BACKGROUND);
    glPopMatrix();
    font_draw_text(r, g, b, a, text, FONT_GIVEN_COLOUR);
}

void font_draw_text_rgba(float r, float g, float b, float a, const char *text)
{
    glPushMatrix();
    font_draw_text(r, g, b, a, text, FONT_GIVEN_COLOUR);
    glPopMatrix();
}

void font_draw_text_white(const char *text)
{
    glPushMatrix();
    font_draw_text(1.0f, 1.0f, 1.0f, 1.0f, text, FONT_GIVEN_COLOUR);
    glPopMatrix();
}

void font_draw_text_shadow_rgba(float r, float g, float b, float a, const char *text)
{
    glPushMatrix();
    font_draw_with_shadow(r, g, b, a, text);
    glPopMatrix();
}

void font_draw_text_shadow_grey(const char *text)
{
    glPushMatrix();
    // This grey leaves room for the bright escape, which lifts it to exactly 1, plain white.
    font_draw_with_shadow(0.75f, 0.75f, 0.75f, 1.0f, text);
    glPopMatrix();
}

void font_draw_text_centred(float r, float g, float b, float a, float x0, float x1,
                            const char *text)
{
    glPushMatrix();
    // Between 0 and 10 a text of width 4 starts at 3. One of width 14 starts at -2 and sticks out
    // equally at both ends.
    glTranslatef(x0 + ((x1 - x0) - font_text_width(text)) / 2.0f, 0.0f, 0.0f);
    font_draw_text(r, g, b, a, text, FONT_GIVEN_COLOUR);
    glPopMatrix();
}

void font_draw_text_centred_shadow(float r, float g, float b, float a, float x0, float x1,
                                   const char *text)
{
    glPushMatrix();
    glTranslatef(x0 + ((x1 - x0) - font_text_width(text)) / 2.0f, 0.0f, 0.0f);
    font_draw_with_shadow(r, g, b, a, text);
    glPopMatrix();
}

void font_draw_text_right_shadow(float r, float g, float b, float a, float x, const char *text)
{
    glPushMatrix();
    // With x = 10 and a width of 4 the origin moves to 6, so the last line ends at x.
    glTranslatef(x - font_text_width(text), 0.0f, 0.0f);
    font_draw_with_shadow(r, g, b, a, text);
    glPopMatrix();
}

// A glyph's cell in font pixels: x0, y0, x1, y1.
static void font_cell_pixels(const FontRecord *font, unsigned char c, int cell[4])
{
    const float *r = font->glyph_rect[c];
    // Rounding undoes the division made in font_load; plain truncation could lose a pixel when the
    // product falls just short of a whole number. A character without a cell gives an empty cell,
    // so it paints nothing and takes no width here.
    cell[0] = (int)lroundf(r[0] * (float)font->width);
    cell[1] = (int)lroundf(r[1] * (float)font->height);
    cell[2] = (int)lroundf(r[2] * (float)font->width);
    cell[3] = (int)lroundf(r[3] * (float)font->height);
}

// The text's size in the font's pixels (escapes skipped).
static void font_measure_pixels(const FontRecord *font, const char *text, int *width, int *height)
{
    *width = *height = 0;
    int end = (int)strlen(text);
    int params[FONT_MAX_ESCAPE_PARAMS], param_count;
    char final;
    for (int i = 0; i < end;) {
        if (text[i] == FONT_ESC) {
            i = font_escape_end(text, i, end, params, &param_count, &final);
            continue;
        }
        int cell[4];
        font_cell_pixels(font, (unsigned char)text[i++], cell);
        *width += cell[2] - cell[0];
        if (cell[3] - cell[1] > *height)
            *height = cell[3] - cell[1];
    }
}

// Values outside 0 to 1 are clamped, since the cast alone would wrap them: 1.2 gives 306, stored
// as 255.
static unsigned char font_unit_to_byte(float v)
{
    long n = lroundf(v * 255.0f);
    return (unsigned char)(n < 0 ? 0 : n > 255 ? 255 : n);
}

void font_render_digits(unsigned char *pixels, int width, int height, float r, float g, float b,
                        float a, const char *text)
{
    if (!pixels || !text || width <= 0 || height <= 0)
        return;
    const FontRecord *font = &font_digits;
    int tw, th;
    font_measure_pixels(font, text, &tw, &th);
    // For an image 64 pixels wide the limit is 72. The text is measured again after the switch
    // because centring needs the size in the font that is used.
    if ((double)tw > (double)width * 9.0 / 8.0 && font_digits_condensed.pixels) {
        font = &font_digits_condensed;
        font_measure_pixels(font, text, &tw, &th);
    }
    if (!font->pixels)
        return;

    const float tint[3] = {r, g, b};
    // Negative when the text is wider than the image; the bounds checks below then cut it at both
    // sides.
    int left = width / 2 - tw / 2;
    const int top = height / 2 - th / 2;
    const int end = (int)strlen(text);
    int params[FONT_MAX_ESCAPE_PARAMS], param_count;
    char final;
    for (int i = 0; i < end;) {
        if (text[i] == FONT_ESC) {
            i = font_escape_end(text, i, end, params, &param_count, &final);
            continue;
        }
        int cell[4];
        font_cell_pixels(font, (unsigned char)text[i++], cell);
        for (int gy = cell[1]; gy < cell[3]; gy++) {
            int y = top + (gy - cell[1]);
            if (y < 0 || y >= height || gy < 0 || gy >= font->height)
                continue;
            for (int gx = cell[0]; gx < cell[2]; gx++) {
                int x = left + (gx - cell[0]);
                if (x < 0 || x >= width || gx < 0 || gx >= font->width)
                    continue;
                const unsigned char *src =
                    font->pixels + ((size_t)gy * (size_t)font->width + (size_t)gx) * 4;
                unsigned char *dst = pixels + ((size_t)y * (size_t)width + (size_t)x) * 4;
                // The glyph's alpha scaled by a is the weight of the new colour; the old pixel
                // keeps the rest.
                float f = (float)src[3] / 255.0f * a;
                // With f = 0.5 and a tint of 1, an old value of 100 and a glyph value of 200 give
                // 150.
                for (int k = 0; k < 3; k++)
                    dst[k] = font_unit_to_byte((float)dst[k] / 255.0f * (1.0f - f) +
                                               (float)src[k] / 255.0f * tint[k] * f);
                // Alpha is weighted like the colours, as glBlendFunc does with the factors used in
                // font_draw_text: an opaque pixel under f = 0.5 ends at 0.25 + 0.5 = 0.75.
                dst[3] = font_unit_to_byte(f * f + (float)dst[3] / 255.0f * (1.0f - f));
            }
        }
        left += cell[2] - cell[0];
    }
}

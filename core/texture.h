// The texture manager: every texture is loaded by file name through
// tex_load and cached with a generation, so that a track change frees what
// the new track no longer uses. Also CPU-side RGBA images for the ground
// compositor, animated textures ("ANIM1"), links ("LINK") and number-plate
// labels. Main thread only, with the GL context current.
#pragma once

#include <GL/gl.h>

struct Stream;

struct TextureEntry {
    GLuint id;
    int generation;   // tex_generation when loaded or last reused; 0 = permanent
    int bytes;        // texture memory it was counted with
    char *info_text;  // PNG info text, or null
    char *name;       // as loaded: no '!', links followed (inside the entry's block)
};

struct ImageEntry {
    int width;
    int height;
    int bytes_per_pixel;    // always 4
    unsigned char *pixels;  // RGBA mip chain
    int generation;
    int bytes;              // width x height x 4
    char *name;             // inside the entry's block
};

struct AnimImage {
    int width;
    int height;
    int bytes_per_pixel;    // 3 or 4
    unsigned char *pixels;  // mip chain
};

struct AnimTexture {
    GLuint id;
    int sequence_length;
    int shown_image;   // image now in the texture
    int frame_time;    // in the time unit of tex_animate (ticks), > 0
    int loop;          // non-zero: wrap around
    int start_time;
    int paused;
    AnimImage *images;  // inside the block
    int *sequence;      // image indices, inside the block
    int image_count;
};

struct TextureLink {
    const char *name;    // interned
    const char *target;  // interned
};

// tex_create flags.
enum {
    TEX_REPEAT_S = 1,
    TEX_REPEAT_T = 2,
    TEX_COMPRESS = 4,      // honoured when the GL major version is above 1
    TEX_SINGLE_LEVEL = 8,  // no mip chain
};

// Links may lead to links; a chain deeper than this fails.
enum { TEX_MAX_LINK_DEPTH = 16 };

extern int tex_generation;    // raised on a track change
extern int tex_memory_bytes;  // texture memory counted by the loads

// The texture of that file name (a leading '!' keeps every mip level); 0
// on failure.
GLuint tex_load(const char *name);
// The shared RGBA image of that file name; the caller must not free or
// change it. 1/0.
int tex_load_image(const char *name, unsigned char **out_pixels, int *out_width,
                   int *out_height);

// A new texture from a mip chain of 3 or 4 bytes a pixel.
GLuint tex_create(const unsigned char *pixels, int width, int height, int bytes_per_pixel,
                  int flags);
GLuint tex_create_mipmapped(const unsigned char *pixels, int width, int height,
                            int bytes_per_pixel);
GLuint tex_create_single_level(const unsigned char *pixels, int width, int height,
                               int bytes_per_pixel);
// Drops up to drop_count top levels (each only while both sides exceed 128)
// and makes the sides powers of two; the caller keeps its buffer.
GLuint tex_create_reduced(const unsigned char *pixels, int width, int height,
                          int bytes_per_pixel, int drop_count, int flags);
// The same reduction on a CPU image: returns the new chain (the input
// buffer when nothing changed, else the input is freed).
unsigned char *tex_image_reduce(unsigned char *pixels, int *width, int *height,
                                int bytes_per_pixel, int drop_count);
// A number-plate label: digits in the foreground colour on the background
// colour (RGB 0..255), with a transparent border on every level. The
// digits are painted with the digit font (blank before font_init).
GLuint tex_create_text_label(const char *digits, int width, int height,
                             const unsigned char foreground[3],
                             const unsigned char background[3]);

const char *tex_name_of(GLuint id);
const char *tex_info_text_of(GLuint id);
const char *tex_image_name_of(const unsigned char *pixels);

// Shows the right image of every running animation at time (ticks).
void tex_animate(int time);
void tex_anim_start(GLuint id, int time);
void tex_anim_stop(GLuint id);

// Frees the textures, images and animations of older generations.
void tex_collect_garbage(void);

// Pieces of the loader, also used by the tests.
int tex_wrap_flags_from_name(const char *name);
// Reads an "ANIM1" file after its magic; null (with a message) when the
// file is damaged. The result has no texture yet (id 0).
AnimTexture *tex_anim_read(Stream *stream, const char *name);
void tex_anim_free(AnimTexture *anim);
// The image of the sequence shown at time.
int tex_anim_image_at(const AnimTexture *anim, int time);
// The border colour a clamped RGB texture gets: the most frequent colour
// bin of its edge pixels.
void tex_border_colour(const unsigned char *pixels, int width, int height, float out[4]);

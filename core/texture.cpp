// The texture manager: loading by name with caches and generations, links,
// animations, detail reduction and power-of-two resampling, uploads.

#include "core/texture.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/files.h"
#include "core/font.h"
#include "core/gl_probe.h"
#include "core/image.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "core/util.h"

// Turns image files into GL textures or RGBA pixel buffers and keeps both in caches keyed by name.
// A texture load strips a prefix, follows a known link, tries the cache, then lets the first word
// of the file pick a decoder; the pixels are checked against a memory bound, brought to
// power-of-two sides, uploaded and recorded. Animations keep their frames in memory, and a
// per-frame call uploads the one that is due. Cache entries carry the generation in which they
// were last used, and garbage collection frees those left behind by tex_generation, textures
// before the animations that depend on them.
int tex_generation;
// Grows by the size of each level uploaded with glTexImage2D, and by the stored size of an older
// texture when a cache hit brings it into the current generation. The code here only adds to it.
int tex_memory_bytes;

namespace {

// Owns its entries: tex_collect_garbage frees each one together with its info text and its GL
// texture.
DynArray texture_cache;  // TextureEntry *, load order
DynArray image_cache;    // ImageEntry *
DynArray anim_list;      // AnimTexture *
// Holds TextureLink values rather than pointers, so an append may move them. Code that appends in
// between must keep an index and not an address.
DynArray link_table;     // TextureLink
// Lookups by id or by pixels test this, so they can be called before the first load and simply
// find nothing.
bool caches_ready;
// How many load_link calls are active at the moment; tex_load and load_link call each other, and
// this bounds the recursion.
int link_depth;

const char *const LINK_FALLBACK = "@colors/white.png";

// Run at the start of both loaders; later calls return at once, so the caches survive.
void caches_init()
{
    if (caches_ready)
        return;
    util_array_init(&texture_cache, sizeof(TextureEntry *));
    util_array_init(&image_cache, sizeof(ImageEntry *));
    util_array_init(&anim_list, sizeof(AnimTexture *));
    util_array_init(&link_table, sizeof(TextureLink));
    caches_ready = true;
}

// The texture, image and animation arrays store pointers, so the slot address is read as a pointer
// to a pointer. Not for link_table, whose elements are the structs themselves.
template <typename T> T *entry_at(DynArray &array, int index)
{
    return *(T **)util_array_at(&array, index);
}

// Closes the gap and keeps the order of the rest; for the last index it moves zero bytes. The
// element is not freed, so callers free what it points to first.
void array_remove(DynArray &array, int index)
{
    char *at = (char *)util_array_at(&array, index);
    size_t size = (size_t)array.element_size;
    memmove(at, at + size, (size_t)(array.count - index - 1) * size);
    array.count--;
}

// The first entry whose name matches exactly or ignoring case; warns when
// only the case matched.
template <typename T> T *cache_find(DynArray &array, const char *name)
{
    for (int i = 0; i < array.count; i++) {
        T *e = entry_at<T>(array, i);
        bool exact = strcmp(e->name, name) == 0;
        if (exact || names_equal_nocase(e->name, name)) {
            if (!exact)
                msg_print("Warning: case mismatch on '%.900s'", name);
            return e;
        }
    }
    return nullptr;
}

// Subtracting 1 flips the lowest set bit and the zeros below it, so the AND is zero only when a
// single bit was set: 64 & 63 is 0, but 96 & 95 is 64. Zero and negative numbers fail the first
// test.
bool is_pot(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// Gives the smallest power of two that is at least n: 100 gives 128, 128 stays 128, and 1 or less
// gives 1. n must not exceed 1 << 30, the largest power an int holds.
int next_pot(int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The size of a whole tightly packed mip chain, base level first. Allocations and memory checks
// both use it, so they agree on what an image occupies.
size_t chain_bytes(int width, int height, int bytes_per_pixel)
{
    return img_mip_chain_pixels(width, height) * (size_t)bytes_per_pixel;
}

// Skips top levels while both sides exceed 128.
const unsigned char *skip_levels(const unsigned char *pixels, int *width, int *height,
                                 int bytes_per_pixel, int drop_count)
{
    // The levels lie one behind the other, so stepping over w * h pixels lands on the next smaller
    // one. 1024 x 512 with a drop count of 3 becomes 512 x 256, then 256 x 128, and stops there
    // with one drop unused. The result points into the caller's buffer and must not be freed by
    // itself.
    while (drop_count > 0 && *width > 128 && *height > 128) {
        pixels += (size_t)*width * (size_t)*height * (size_t)bytes_per_pixel;
        *width /= 2;
        *height /= 2;
        drop_count--;
    }
    return pixels;
}

// Whether the chains made from a loaded image stay within the image bound,
// counted as the readers count theirs: what is held at once while the
// image becomes a texture (the image and the power-of-two chain
// tex_create_reduced resamples beside it) or a CPU image (the image and the
// chain tex_image_reduce makes beside it, then that chain and the RGBA copy
// widen_to_rgba makes of an RGB one). Else false after a message naming
// the file.
bool load_copies_fit(const char *name, int width, int height, int bytes_per_pixel, int drop_count,
                     bool cpu_image)
{
    uint64_t image = chain_bytes(width, height, bytes_per_pixel);
    uint64_t most = image;
    // The texture path resamples the full image before it drops levels, so drop_count does not
    // lower the peak here. The CPU path drops first and resamples what is left, which is why it
    // needs the loop below.
    if (!cpu_image) {
        if (!is_pot(width) || !is_pot(height))
            most += chain_bytes(next_pot(width), next_pot(height), bytes_per_pixel);
        return img_size_ok(name, width, height, most);
    }
    int w = width, h = height;
    // The same steps as skip_levels, on the sizes alone; the two must change together or the
    // estimate no longer matches what tex_image_reduce allocates.
    while (drop_count > 0 && w > 128 && h > 128) {
        w /= 2;
        h /= 2;
        drop_count--;
    }
    uint64_t kept = image;  // when nothing changes the image itself is kept
    if (!is_pot(w) || !is_pot(h)) {
        w = next_pot(w);
        h = next_pot(h);
        kept = chain_bytes(w, h, bytes_per_pixel);
        most += kept;
    } else if (w != width || h != height) {
        kept = chain_bytes(w, h, bytes_per_pixel);
        most += kept;
    }
    // By the time the RGBA copy is made the loaded image is already gone unless it is the one
    // kept, so this is a second peak, compared and not added. For a power-of-two RGB image with
    // nothing dropped it is 3 + 4 bytes a pixel against 3, or 7/3 of the image.
    if (bytes_per_pixel == 3 && kept + chain_bytes(w, h, 4) > most)
        most = kept + chain_bytes(w, h, 4);
    return img_size_ok(name, width, height, most);
}

// A new chain of the next powers of two, resampled from the base level
// (nearest pixel).
unsigned char *resample_pot(const unsigned char *pixels, int width, int height,
                            int bytes_per_pixel, int *out_width, int *out_height)
{
    int nw = next_pot(width);
    int nh = next_pot(height);
    unsigned char *out = (unsigned char *)util_xmalloc(chain_bytes(nw, nh, bytes_per_pixel));
    size_t bpp = (size_t)bytes_per_pixel;
    for (int y = 0; y < nh; y++) {
        // Rounding down keeps the source index below the source size, so the last row and column
        // never read past the image. Going from 3 columns to 4, x = 0, 1, 2, 3 reads columns 0, 0,
        // 1, 2.
        size_t sy = (size_t)y * (size_t)height / (size_t)nh;
        for (int x = 0; x < nw; x++) {
            size_t sx = (size_t)x * (size_t)width / (size_t)nw;
            memcpy(out + ((size_t)y * nw + x) * bpp, pixels + (sy * width + sx) * bpp, bpp);
        }
    }
    // The loops filled the base level only; the smaller levels are built from it in the same
    // block, which the caller frees.
    img_build_mips(out, nw, nh, bytes_per_pixel, 0);
    *out_width = nw;
    *out_height = nh;
    return out;
}

// Entry and name share one allocation, with the name right behind the struct, so a single free
// releases both. The entry takes over info_text, which is freed separately.
TextureEntry *texture_entry_new(GLuint id, int bytes, char *info_text, const char *name)
{
    size_t len = strlen(name) + 1;
    TextureEntry *e = (TextureEntry *)util_xmalloc(sizeof(TextureEntry) + len);
    e->id = id;
    e->generation = tex_generation;
    e->bytes = bytes;
    e->info_text = info_text;
    e->name = (char *)(e + 1);
    memcpy(e->name, name, len);
    return e;
}

// The entry of the GL texture id (0 and a cache not yet made find none).
template <typename T>
T *cache_find_id(DynArray &array, GLuint id)
{
    // 0 is what the loaders return on failure and what GL uses for its default texture, so it must
    // not match an entry.
    if (!caches_ready || !id)
        return nullptr;
    for (int i = 0; i < array.count; i++) {
        T *e = entry_at<T>(array, i);
        if (e->id == id)
            return e;
    }
    return nullptr;
}

TextureEntry *texture_entry_of(GLuint id)
{
    return cache_find_id<TextureEntry>(texture_cache, id);
}

AnimTexture *anim_of(GLuint id)
{
    return cache_find_id<AnimTexture>(anim_list, id);
}

// Compares names exactly, unlike cache_find, which also accepts another case.
const TextureLink *link_find(const char *name)
{
    for (int i = 0; i < link_table.count; i++) {
        const TextureLink *l = (const TextureLink *)util_array_at(&link_table, i);
        if (l->target && strcmp(l->name, name) == 0)
            return l;
    }
    return nullptr;
}

// Trims both ends in place. The text may overlap its new position, hence memmove; a string of
// nothing but white space becomes empty.
void trim(char *text)
{
    char *start = text;
    while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r' ||
           *start == '\v' || *start == '\f')
        start++;
    size_t len = strlen(start);
    while (len > 0 && (start[len - 1] == ' ' || start[len - 1] == '\t' ||
                       start[len - 1] == '\n' || start[len - 1] == '\r' ||
                       start[len - 1] == '\v' || start[len - 1] == '\f'))
        len--;
    memmove(text, start, len);
    text[len] = 0;
}

// "LINK": the rest of the file names the texture to load instead.
GLuint load_link(Stream *s, const char *name)
{
    char target[1024];
    // One byte is kept back for the terminator, since fs_read does not promise text. Longer
    // targets are cut at 1023 bytes.
    size_t n = fs_read(s, target, sizeof target - 1);
    target[n] = 0;
    fs_close(s);
    trim(target);

    // Until the target is known the link leads to plain white, so a link
    // back to itself ends there.
    TextureLink link = {util_intern(name), util_intern(LINK_FALLBACK)};
    // Added before the checks below, so a refused link stays in the table pointing at the
    // fallback. The next tex_load of this name then goes to white without reading the link file
    // again.
    util_array_append(&link_table, &link);
    int index = link_table.count - 1;

    if (link_depth >= TEX_MAX_LINK_DEPTH) {
        msg_print("Warning: too many links loading texture '%.900s'", name);
        return 0;
    }
    // The target comes from file content, so it must pass the name check before it is opened.
    if (!fs_asset_name_ok(target)) {
        msg_print("Warning: link '%.450s' leads outside the data folders", name);
        return 0;
    }
    link_depth++;
    GLuint id = tex_load(target);
    link_depth--;
    // The entry's name is the end of the chain, not the text of the link. If A links to B and B
    // links to C, A is recorded as leading straight to C and later loads skip B.
    TextureEntry *e = texture_entry_of(id);
    // Looked up again by index because loading the target may have appended more links and moved
    // the array. A failed load has no entry and leaves the fallback in place.
    if (e && index < link_table.count)
        ((TextureLink *)util_array_at(&link_table, index))->target = util_intern(e->name);
    return id;
}

// Needed because AnimImage does not free its pixels when the vector lets it go.
void free_anim_images(std::vector<AnimImage> &images)
{
    for (AnimImage &im : images)
        free(im.pixels);
    images.clear();
}

// Whether frames images of the first one's size and depth stay within the
// image bound together, beside what the caller holds; else false after a
// refusal naming the animation.
bool anim_frames_fit(const char *name, const AnimImage &first, int frames, uint64_t outer)
{
    // Counted in 64 bits, so that a large frame count times a large chain does not wrap and pass
    // the test.
    uint64_t bytes = outer + (uint64_t)frames *
                                 chain_bytes(first.width, first.height, first.bytes_per_pixel);
    if (bytes <= (uint64_t)IMG_MAX_BYTES)
        return true;
    // The size is rounded up: one byte past a whole MiB counts as another MiB, so a slight excess
    // does not print as if it were equal to the limit.
    const uint64_t mib = 1 << 20;
    img_refuse(name, "%d frames of %d x %d take %llu MiB decoded, more than %d MiB", frames,
               first.width, first.height, (unsigned long long)(bytes / mib + (bytes % mib != 0)),
               IMG_MAX_BYTES >> 20);
    return false;
}

// Reads image index (images.size()) of the animation name, the images
// before it held beside what the caller holds (outer); 0 = failed (message
// printed), -1 = no token (the list ends).
int read_anim_image(Stream *s, const char *name, const std::vector<AnimImage> &images,
                    uint64_t outer, AnimImage *out)
{
    int index = (int)images.size();
    char token[16];
    // The width leaves room for the terminator in the 16 bytes. Finding no token is a normal end
    // of the list, and tex_anim_read then decides whether the images so far are enough.
    if (fs_scanf(s, "%15s", token) != 1)
        return -1;
    memset(out, 0, sizeof *out);
    // Once the first image gives the size of all, one more that would not
    // fit beside them refuses the animation before it is read.
    if (index > 0 && !anim_frames_fit(name, images[0], index + 1, outer))
        return 0;
    // Pixels of this kind follow in the animation's own stream, while a PNG frame only names
    // another file on the rest of its line.
    if (strcmp(token, "Q7") == 0) {
        if (!img_read_delta(token, s, &out->pixels, &out->width, &out->height, 4)) {
            msg_print("Error reading .seq frame %d", index);
            return 0;
        }
        out->bytes_per_pixel = 4;
        return 1;
    }
    if (strcmp(token, "PNG") == 0) {
        char line[1024];
        if (!fs_gets(s, line, sizeof line)) {
            msg_print("EOF while reading .seq");
            return 0;
        }
        trim(line);
        char *info = nullptr;
        if (!fs_asset_name_ok(line) || !img_read_png(line, &out->pixels, &out->width, &out->height, &out->bytes_per_pixel,
                          &info)) {
            msg_print("Can't read %.900s", line);
            return 0;
        }
        // Frames have no place for the info text, so it is dropped here.
        free(info);
        return 1;
    }
    msg_print("Error reading .seq frame %d", index);
    return 0;
}

// Sends a packed chain to the texture bound at the time. With sub_image it overwrites existing
// levels, so the sizes must equal those of the first upload; internal_format is then ignored and
// no memory is counted, as no new storage is made.
void upload_levels(const unsigned char *pixels, int width, int height, int bytes_per_pixel,
                   GLint internal_format, bool single_level, bool sub_image)
{
    GLenum format = bytes_per_pixel == 4 ? GL_RGBA : GL_RGB;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // With an alignment of 4, GL would take a 2-pixel RGB row of 6 bytes as 8 and drift off the
    // data. The old value is put back at the end for other uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // chains have no row padding
    int w = width, h = height;
    for (int level = 0;; level++) {
        if (sub_image) {
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, level, internal_format, w, h, 0, format,
                         GL_UNSIGNED_BYTE, pixels);
            GLint compressed = 0;
            // Asked only when compression was requested, which is when internal_format differs
            // from the plain format.
            if (internal_format != (GLint)format)
                glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_ARB,
                                         &compressed);
            if (compressed) {
                // Only a level the driver did compress has a compressed size.
                GLint size = 0;
                glGetTexLevelParameteriv(GL_TEXTURE_2D, level,
                                         GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
                tex_memory_bytes += size;
            } else {
                tex_memory_bytes += w * h * bytes_per_pixel;
            }
        }
        // Runs until both sides are 1, with the shorter side held at 1 meanwhile: 8 x 2, 4 x 1, 2
        // x 1, 1 x 1. Stopping at the first side of 1 would leave the mipmapped texture
        // incomplete.
        if (single_level || (w == 1 && h == 1))
            break;
        pixels += (size_t)w * (size_t)h * (size_t)bytes_per_pixel;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// Widens an RGB chain to RGBA with alpha 255 (every level).
unsigned char *widen_to_rgba(unsigned char *pixels, int width, int height)
{
    size_t n = img_mip_chain_pixels(width, height);
    unsigned char *out = (unsigned char *)util_xmalloc(n * 4);
    for (size_t i = 0; i < n; i++) {
        out[4 * i] = pixels[3 * i];
        out[4 * i + 1] = pixels[3 * i + 1];
        out[4 * i + 2] = pixels[3 * i + 2];
        out[4 * i + 3] = 255;
    }
    // The function consumes its input: the caller must go on with the returned chain only.
    free(pixels);
    return out;
}

// Reads an image of any kind the loaders take (not ANIM1 or LINK) from an
// open stream whose magic was read, closing the stream; a stream of another
// kind (or none) is read again as a PNG. *png tells which it was; the PNG
// info text is returned when info is given.
int read_image(Stream *s, const char *magic, const char *name, unsigned char **pixels,
               int *width, int *height, int *bytes_per_pixel, char **info, bool *png)
{
    // A failed decode leaves this at 0 and falls through to the PNG attempt, just as an unknown
    // magic or a null stream does.
    int ok = 0;
    *png = false;
    if (s) {
        if (strcmp(magic, "Q7") == 0) {
            ok = img_read_delta(magic, s, pixels, width, height, 4);
            *bytes_per_pixel = 4;
        } else if (strcmp(magic, "Q6") == 0) {
            ok = img_read_delta(magic, s, pixels, width, height, 3);
            *bytes_per_pixel = 3;
        } else if (strcmp(magic, "P3") == 0 || strcmp(magic, "P6") == 0) {
            ok = img_read_ppm(magic, s, pixels, width, height);
            *bytes_per_pixel = 3;
        }
        fs_close(s);
    }
    if (ok)
        return 1;
    char *text = nullptr;
    // Reads by name from the start, because the stream is closed and its first word already used
    // up.
    if (!img_read_png(name, pixels, width, height, bytes_per_pixel, &text))
        return 0;
    *png = true;
    if (info)
        *info = text;
    else
        free(text);
    return 1;
}

// Only a warning; tex_create_reduced resamples such an image and the load goes on.
void warn_npot(const char *name, int width, int height)
{
    if (!is_pot(width) || !is_pot(height))
        msg_print("Warning: Non power of 2 texture '%.950s'", name);
}

void set_border(const unsigned char *pixels, int width, int height, int bytes_per_pixel)
{
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // An RGB border takes the commonest edge colour, so clamped sampling blends into something
    // similar. Images with alpha get transparent black.
    if (bytes_per_pixel == 3)
        tex_border_colour(pixels, width, height, colour);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, colour);
}

}  // namespace

// Looks for the marker right before a dot: "fence-hrepeat.png" repeats across only,
// "wall-repeat.png" both ways. The order of the tests does not matter, as "-hrepeat." does not
// contain "-repeat.".
int tex_wrap_flags_from_name(const char *name)
{
    if (strstr(name, "-hrepeat."))
        return TEX_REPEAT_S;
    if (strstr(name, "-vrepeat."))
        return TEX_REPEAT_T;
    if (strstr(name, "-repeat."))
        return TEX_REPEAT_S | TEX_REPEAT_T;
    return 0;
}

// Votes over the outermost pixels of a packed RGB image, which must be at least 1 x 1. Each
// channel is cut to 8 steps so that near colours share a bin, and the winning bin is turned back
// into 0..1. Corners vote twice, and a tie goes to the lowest bin.
void tex_border_colour(const unsigned char *pixels, int width, int height, float out[4])
{
    int bins[8 * 8 * 8] = {0};
    auto add = [&](int x, int y) {
        const unsigned char *p = pixels + ((size_t)y * (size_t)width + (size_t)x) * 3;
        // 200, 100, 0 becomes 5, 2, 0 and so bin 2 * 8 + 5 = 21, which decodes below to 5/7, 2/7
        // and 0. Only 255 reaches step 7.
        int r = p[0] * 7 / 255, g = p[1] * 7 / 255, b = p[2] * 7 / 255;
        bins[(b * 8 + g) * 8 + r]++;
    };
    for (int x = 0; x < width; x++) {
        add(x, 0);
        add(x, height - 1);
    }
    for (int y = 0; y < height; y++) {
        add(0, y);
        add(width - 1, y);
    }
    int best = 0;
    for (int i = 1; i < 8 * 8 * 8; i++)
        if (bins[i] > bins[best])
            best = i;
    out[0] = (float)(best % 8) / 7.0f;
    out[1] = (float)(best / 8 % 8) / 7.0f;
    out[2] = (float)(best / 64) / 7.0f;
    out[3] = 0.0f;
}

GLuint tex_create(const unsigned char *pixels, int width, int height, int bytes_per_pixel,
                  int flags)
{
    GLenum format = bytes_per_pixel == 4 ? GL_RGBA : GL_RGB;
    GLint internal_format = (GLint)format;
    // Compressed formats are requested only from GL 2 upwards; otherwise the flag is ignored and
    // the texture stays uncompressed.
    if ((flags & TEX_COMPRESS) && gl_caps.version_major > 1)
        internal_format = bytes_per_pixel == 4 ? GL_COMPRESSED_RGBA_ARB : GL_COMPRESSED_RGB_ARB;
    bool single = flags & TEX_SINGLE_LEVEL;

    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // GL_CLAMP is set first as a mode every version accepts. GL_CLAMP_TO_EDGE is tried afterwards
    // and, where it is refused, the earlier mode remains in force.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                    (flags & TEX_REPEAT_S) ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                    (flags & TEX_REPEAT_T) ? GL_REPEAT : GL_CLAMP);
    // Clears errors left by earlier calls, so that the check after the edge modes sees only their
    // result. The count is bounded because a GL that keeps reporting errors would otherwise hold
    // the loop forever.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
    if (!(flags & TEX_REPEAT_S))
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!(flags & TEX_REPEAT_T))
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    bool edge_failed = glGetError() != GL_NO_ERROR;
    // Plain GL_CLAMP lets linear filtering mix in the border colour, so without edge clamping the
    // minifying filter falls back to nearest. A single-level texture must not get a mipmap filter,
    // or GL treats it as incomplete.
    GLint min_filter = single ? (edge_failed ? GL_NEAREST : GL_LINEAR)
                              : (edge_failed ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    set_border(pixels, width, height, bytes_per_pixel);
    upload_levels(pixels, width, height, bytes_per_pixel, internal_format, single, false);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

GLuint tex_create_mipmapped(const unsigned char *pixels, int width, int height,
                            int bytes_per_pixel)
{
    return tex_create(pixels, width, height, bytes_per_pixel, 0);
}

GLuint tex_create_single_level(const unsigned char *pixels, int width, int height,
                               int bytes_per_pixel)
{
    return tex_create(pixels, width, height, bytes_per_pixel, TEX_SINGLE_LEVEL);
}

GLuint tex_create_reduced(const unsigned char *pixels, int width, int height,
                          int bytes_per_pixel, int drop_count, int flags)
{
    if (is_pot(width) && is_pot(height)) {
        // The chain is already usable, so no copy is made: top points into the caller's pixels,
        // which stay the caller's to free.
        const unsigned char *top = skip_levels(pixels, &width, &height, bytes_per_pixel,
                                               drop_count);
        return tex_create(top, width, height, bytes_per_pixel, flags);
    }
    int w, h;
    unsigned char *chain = resample_pot(pixels, width, height, bytes_per_pixel, &w, &h);
    // top may lie inside chain, so chain is the pointer to free, and only after the upload has
    // read from it.
    const unsigned char *top = skip_levels(chain, &w, &h, bytes_per_pixel, drop_count);
    GLuint id = tex_create(top, w, h, bytes_per_pixel, flags);
    free(chain);
    return id;
}

// Takes over pixels, which must come from malloc: it either returns that same pointer or frees it
// and returns a new chain. Callers must replace their pointer with the result.
unsigned char *tex_image_reduce(unsigned char *pixels, int *width, int *height,
                                int bytes_per_pixel, int drop_count)
{
    int w = *width, h = *height;
    const unsigned char *top = skip_levels(pixels, &w, &h, bytes_per_pixel, drop_count);
    unsigned char *out;
    if (is_pot(w) && is_pot(h)) {
        if (top == pixels)
            return pixels;
        // The levels kept are copied out so that the result starts its own block and can be freed,
        // and so that the dropped levels do not stay in memory.
        size_t size = chain_bytes(w, h, bytes_per_pixel);
        out = (unsigned char *)util_xmalloc(size);
        memcpy(out, top, size);
    } else {
        out = resample_pot(top, w, h, bytes_per_pixel, &w, &h);
    }
    free(pixels);
    *width = w;
    *height = h;
    return out;
}

GLuint tex_create_text_label(const char *digits, int width, int height,
                             const unsigned char foreground[3],
                             const unsigned char background[3])
{
    if (width <= 0 || height <= 0 || width > IMG_MAX_SIDE || height > IMG_MAX_SIDE)
        return 0;
    size_t pixels = img_mip_chain_pixels(width, height);
    unsigned char *buf = (unsigned char *)util_xmalloc(pixels * 4);
    memset(buf, 0, pixels * 4);
    size_t base = (size_t)width * (size_t)height;
    // White with zero alpha, so that pixels no digit touches stay transparent.
    for (size_t i = 0; i < base; i++) {
        buf[4 * i] = buf[4 * i + 1] = buf[4 * i + 2] = 255;
        buf[4 * i + 3] = 0;
    }
    // Blank until the digit fonts are loaded.
    if (digits)
        font_render_digits(buf, width, height, 1.0f, 1.0f, 1.0f, 1.0f, digits);
    for (size_t i = 0; i < base; i++)
        for (int c = 0; c < 3; c++) {
            int v = buf[4 * i + c];
            // Mixes from background at v = 0 to foreground at v = 255, in signed int so that a
            // darker foreground works too: background 200, foreground 0 and v = 128 give 200 - 100
            // = 100. Alpha is left alone.
            buf[4 * i + c] =
                (unsigned char)(background[c] + (foreground[c] - background[c]) * v / 255);
        }
    img_build_mips_rgba(buf, width, height);

    // A transparent frame on every level keeps clamped edges clear.
    unsigned char *level = buf;
    for (int w = width, h = height; w > 0 && h > 0; w /= 2, h /= 2) {
        auto clear = [&](int x, int y) {
            unsigned char *p = level + ((size_t)y * (size_t)w + (size_t)x) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = 0;
        };
        for (int x = 0; x < w; x++) {
            clear(x, 0);
            clear(x, h - 1);
        }
        for (int y = 0; y < h; y++) {
            clear(0, y);
            clear(w - 1, y);
        }
        level += (size_t)w * (size_t)h * 4;
    }
    GLuint id = tex_create(buf, width, height, 4, 0);
    free(buf);
    return id;
}

// Reads what follows the magic word: four header numbers, the sequence of image indices, then the
// images. Returns a block for tex_anim_free, or null after a message, with everything read so far
// freed. The stream stays open for the caller to close.
AnimTexture *tex_anim_read(Stream *s, const char *name)
{
    int length, count, frame_time, loop;
    // frame_time is a divisor in tex_anim_image_at and length a modulus, so neither may be zero.
    if (fs_scanf(s, "%d %d %d %d", &length, &count, &frame_time, &loop) != 4 || length <= 0 ||
        count <= 0 || frame_time <= 0) {
        msg_print("Bad .seq header in '%.900s'", name);
        return nullptr;
    }
    // Grown entry by entry, so a header that declares a huge length costs no more memory than the
    // file has entries for.
    std::vector<int> sequence;
    for (int i = 0; i < length; i++) {
        int image;
        if (fs_scanf(s, "%d", &image) != 1 || image < 0 || image >= count) {
            msg_print("Bad .seq entry %d in '%.900s'", i, name);
            return nullptr;
        }
        sequence.push_back(image);
    }

    // Every image read is held until the animation is freed: each is read
    // within the image bound beside the ones before it.
    std::vector<AnimImage> images;
    // The call sets a new amount and gives back the old one, so the value is fetched by setting 0
    // and then restored.
    uint64_t outer = img_hold_beside(0);  // what the caller holds
    img_hold_beside(outer);
    uint64_t held = 0;
    for (int i = 0; i < count; i++) {
        AnimImage im;
        // Each image reader sees the frames already held on top of the caller's share. The amount
        // goes back to outer right after the read, so every return below leaves it as it was
        // found.
        img_hold_beside(outer + held);
        int r = read_anim_image(s, name, images, outer, &im);
        img_hold_beside(outer);
        if (r < 0)
            break;  // the list ends here
        if (r == 0) {
            free_anim_images(images);
            return nullptr;
        }
        // tex_animate writes frames over one texture with glTexSubImage2D, so they must all share
        // the size and depth of the first.
        if (!images.empty()) {
            const AnimImage &first = images[0];
            const char *problem = nullptr;
            if (im.width != first.width || im.height != first.height)
                problem = "Width/height mismatch reading .seq";
            else if (im.bytes_per_pixel != first.bytes_per_pixel)
                problem = "Depth mismatch reading .seq";
            if (problem) {
                msg_print("%s", problem);
                // This image is not yet in the vector, so free_anim_images would miss it.
                free(im.pixels);
                free_anim_images(images);
                return nullptr;
            }
        }
        images.push_back(im);
        held += chain_bytes(im.width, im.height, im.bytes_per_pixel);
    }
    // A short list is kept when the sequence only shows images it has.
    int have = (int)images.size();
    // The first check used the declared count, this one the images really read. With 4 declared
    // and 2 present, the sequence 0 1 0 is kept and 0 3 is refused. A list with no images fails at
    // its first entry, so sequence[0] is valid below.
    for (int i = 0; i < length; i++) {
        if (sequence[i] >= have) {
            msg_print("Bad .seq entry %d in '%.900s'", i, name);
            free_anim_images(images);
            return nullptr;
        }
    }

    // Struct, images and sequence share one block, so one free releases them. The head is rounded
    // up to a multiple of 8 to align the AnimImage array: 52 would become 56. The ints come last,
    // as they need the least alignment.
    size_t head = (sizeof(AnimTexture) + 7) & ~(size_t)7;
    char *block = (char *)util_xmalloc(head + (size_t)have * sizeof(AnimImage) +
                                       (size_t)length * sizeof(int));
    AnimTexture *a = (AnimTexture *)block;
    memset(a, 0, sizeof *a);
    a->images = (AnimImage *)(block + head);
    a->sequence = (int *)(a->images + have);
    memcpy(a->images, images.data(), (size_t)have * sizeof(AnimImage));
    memcpy(a->sequence, sequence.data(), (size_t)length * sizeof(int));
    a->image_count = have;
    a->sequence_length = length;
    a->frame_time = frame_time;
    a->loop = loop;
    a->shown_image = sequence[0];
    return a;
}

// Frees the frames first, because the array that lists them lies in the block freed last. Null is
// accepted.
void tex_anim_free(AnimTexture *anim)
{
    if (!anim)
        return;
    for (int i = 0; i < anim->image_count; i++)
        free(anim->images[i].pixels);
    free(anim);
}

int tex_anim_image_at(const AnimTexture *anim, int time)
{
    // Computed in 64 bits because the difference of two ints may not fit in one. A time before the
    // start counts as 0 and shows the first step.
    long long elapsed = (long long)time - anim->start_time;
    long long step = (elapsed > 0 ? elapsed : 0) / anim->frame_time;
    // With a frame time of 100, a sequence of 4 and 950 elapsed, step is 9: a looping animation
    // shows entry 9 % 4 = 1, any other stays on entry 3, the last.
    if (anim->loop)
        step %= anim->sequence_length;
    else if (step > anim->sequence_length - 1)
        step = anim->sequence_length - 1;
    return anim->sequence[step];
}

// Opens a texture file and reads its first word, the kind of image; NULL
// (with "Can't open texture" when verbose) when the file cannot be opened
// or holds no word.
static Stream *open_with_magic(const char *name, char magic[16])
{
    Stream *s = fs_open(name, "rb");
    if (!s) {
        if (runtime_settings.verbose)
            msg_print("Can't open texture \"%.900s\"", name);
        return nullptr;
    }
    if (fs_scanf(s, "%15s", magic) != 1) {
        fs_close(s);
        return nullptr;
    }
    return s;
}

// Returns the GL id, or 0 on failure. A failed load of an image makes no cache entry, so the next
// call tries the file again.
GLuint tex_load(const char *name)
{
    if (!name)
        return 0;
    caches_init();
    int drop = runtime_settings.texture_detail;
    // A leading '!' asks for full detail. It is removed before the lookup, so both spellings share
    // one cache entry and the prefix matters only when the image is really loaded.
    if (name[0] == '!') {
        name++;
        drop = 0;
    }
    const TextureLink *link = link_find(name);
    if (link)
        name = link->target;

    if (TextureEntry *hit = cache_find<TextureEntry>(texture_cache, name)) {
        // Stamping the entry as current saves it from the next collection. Its bytes are counted
        // once per generation: further hits find the stamp equal and add nothing. Generation 0
        // marks an entry that is never collected and is left unchanged.
        if (hit->generation != 0 && hit->generation != tex_generation) {
            hit->generation = tex_generation;
            tex_memory_bytes += hit->bytes;
        }
        return hit->id;
    }

    char magic[16];
    Stream *s = open_with_magic(name, magic);
    if (!s)
        return 0;
    int wrap = tex_wrap_flags_from_name(name);
    // The difference from this value after the upload is the texture's own size, compressed levels
    // included.
    int before = tex_memory_bytes;
    GLuint id = 0;
    bool made = false;
    char *info = nullptr;

    // load_link closes the stream. No entry is made under the link's own name, since the target
    // was cached by its own tex_load.
    if (strcmp(magic, "LINK") == 0)
        return load_link(s, name);

    if (strcmp(magic, "ANIM1") == 0) {
        AnimTexture *anim = tex_anim_read(s, name);
        fs_close(s);
        s = nullptr;  // a damaged animation is tried as a PNG below
        if (anim) {
            // The texture starts with the image that shown_image already names, so tex_animate
            // uploads nothing until the sequence moves on. No levels are dropped, because later
            // frames are uploaded at their full size.
            const AnimImage &im = anim->images[anim->sequence[0]];
            id = tex_create(im.pixels, im.width, im.height, im.bytes_per_pixel, wrap);
            anim->id = id;
            util_array_append(&anim_list, &anim);
            made = true;
        }
    }
    if (!made) {
        unsigned char *pixels;
        int w, h, bpp;
        bool png;
        if (!read_image(s, magic, name, &pixels, &w, &h, &bpp, &info, &png))
            return 0;
        if (!load_copies_fit(name, w, h, bpp, drop, false)) {
            free(pixels);
            free(info);
            return 0;
        }
        int flags = wrap;
        if (png) {
            // The PNG's own tag is read first and the setting then overrides it: 0 never
            // compresses, 2 always does, and other values leave the choice to the file.
            if (info && strstr(info, "[compress]"))
                flags |= TEX_COMPRESS;
            if (runtime_settings.texture_compress == 0)
                flags &= ~TEX_COMPRESS;
            else if (runtime_settings.texture_compress == 2)
                flags |= TEX_COMPRESS;
        }
        warn_npot(name, w, h);
        id = tex_create_reduced(pixels, w, h, bpp, drop, flags);
        free(pixels);
    }

    // The entry takes over info, so it is not freed here; it is null for kinds other than PNG.
    TextureEntry *e = texture_entry_new(id, tex_memory_bytes - before, info, name);
    util_array_append(&texture_cache, &e);
    return id;
}

// Gives RGBA pixels with their mip levels, 1 on success and 0 on failure. The buffer belongs to
// the cache: callers must not free it, and it lasts until tex_collect_garbage drops the entry.
// Link files are not followed here.
int tex_load_image(const char *name, unsigned char **out_pixels, int *out_width,
                   int *out_height)
{
    if (!name)
        return 0;
    caches_init();
    int drop = runtime_settings.texture_detail;
    if (name[0] == '!') {
        name++;
        drop = 0;
    }
    if (ImageEntry *hit = cache_find<ImageEntry>(image_cache, name)) {
        hit->generation = tex_generation;
        *out_pixels = hit->pixels;
        *out_width = hit->width;
        *out_height = hit->height;
        return 1;
    }
    char magic[16];
    Stream *s = open_with_magic(name, magic);
    if (!s)
        return 0;
    unsigned char *pixels;
    int w, h, bpp;
    bool png;
    if (!read_image(s, magic, name, &pixels, &w, &h, &bpp, nullptr, &png))
        return 0;
    if (!load_copies_fit(name, w, h, bpp, drop, true)) {
        free(pixels);
        return 0;
    }
    // The old pointer may be freed inside, and w and h change to the reduced size, which the
    // widening below depends on.
    pixels = tex_image_reduce(pixels, &w, &h, bpp, drop);
    if (bpp == 3)
        pixels = widen_to_rgba(pixels, w, h);

    size_t len = strlen(name) + 1;
    ImageEntry *e = (ImageEntry *)util_xmalloc(sizeof(ImageEntry) + len);
    e->width = w;
    e->height = h;
    e->bytes_per_pixel = 4;
    e->pixels = pixels;
    e->generation = tex_generation;
    // Counts the base level only, not the smaller ones that follow it in the buffer.
    e->bytes = w * h * 4;
    e->name = (char *)(e + 1);
    memcpy(e->name, name, len);
    util_array_append(&image_cache, &e);
    *out_pixels = pixels;
    *out_width = w;
    *out_height = h;
    return 1;
}

// The string belongs to the cache entry and goes away with it; null for an id that is not cached.
const char *tex_name_of(GLuint id)
{
    TextureEntry *e = texture_entry_of(id);
    return e ? e->name : nullptr;
}

const char *tex_info_text_of(GLuint id)
{
    TextureEntry *e = texture_entry_of(id);
    return e ? e->info_text : nullptr;
}

// Matches the address and not the content, so it must be the pointer tex_load_image gave out.
const char *tex_image_name_of(const unsigned char *pixels)
{
    if (!caches_ready || !pixels)
        return nullptr;
    for (int i = 0; i < image_cache.count; i++) {
        ImageEntry *e = entry_at<ImageEntry>(image_cache, i);
        if (e->pixels == pixels)
            return e->name;
    }
    return nullptr;
}

void tex_animate(int time)
{
    if (!caches_ready)
        return;
    bool bound = false;
    for (int i = 0; i < anim_list.count; i++) {
        AnimTexture *a = entry_at<AnimTexture>(anim_list, i);
        // A paused animation keeps the image it last showed.
        if (a->paused)
            continue;
        int image = tex_anim_image_at(a, time);
        if (image == a->shown_image)
            continue;
        const AnimImage &im = a->images[image];
        glBindTexture(GL_TEXTURE_2D, a->id);
        // The texture already has storage of this size, so the levels are overwritten and the
        // internal format of 0 is not used.
        upload_levels(im.pixels, im.width, im.height, im.bytes_per_pixel, 0, false, true);
        a->shown_image = image;
        bound = true;
    }
    // The binding is reset only when it was changed, so a call with nothing due leaves GL alone.
    if (bound)
        glBindTexture(GL_TEXTURE_2D, 0);
}

// Restarts the sequence from its first entry at the given time, also when it was already running.
// The picture itself changes at the next tex_animate; ids without an animation are ignored.
void tex_anim_start(GLuint id, int time)
{
    if (AnimTexture *a = anim_of(id)) {
        a->paused = 0;
        a->start_time = time;
    }
}

void tex_anim_stop(GLuint id)
{
    if (AnimTexture *a = anim_of(id))
        a->paused = 1;
}

// Frees what was not used in the current generation, so everything still wanted must be loaded
// again after tex_generation changes and before this call. Links stay, and a link to a freed
// texture loads it again by name.
void tex_collect_garbage(void)
{
    if (!caches_ready)
        return;
    // Goes from the end to the start, because removing an entry shifts only those behind it, which
    // have been visited.
    for (int i = texture_cache.count - 1; i >= 0; i--) {
        TextureEntry *e = entry_at<TextureEntry>(texture_cache, i);
        if (e->generation == 0 || e->generation == tex_generation)
            continue;
        if (runtime_settings.verbose)
            qwil_log("deleting tid %d (%.900s)\n", (int)e->id, e->name);
        glDeleteTextures(1, &e->id);
        free(e->info_text);
        free(e);
        array_remove(texture_cache, i);
    }
    for (int i = image_cache.count - 1; i >= 0; i--) {
        ImageEntry *e = entry_at<ImageEntry>(image_cache, i);
        if (e->generation == 0 || e->generation == tex_generation)
            continue;
        if (runtime_settings.verbose)
            qwil_log("deleting image %.900s\n", e->name);
        free(e->pixels);
        free(e);
        array_remove(image_cache, i);
    }
    // Must come after the texture loop: an animation has no generation of its own and is dropped
    // when its texture's entry is gone.
    for (int i = anim_list.count - 1; i >= 0; i--) {
        AnimTexture *a = entry_at<AnimTexture>(anim_list, i);
        if (texture_entry_of(a->id))
            continue;
        if (runtime_settings.verbose)
            qwil_log("deleting anim %d for tid %d\n", i, (int)a->id);
        tex_anim_free(a);
        array_remove(anim_list, i);
    }
}

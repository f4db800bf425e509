// Terrain files and life cycle: load, free, save.
#include "world/terrain_files.h"

#include <GL/gl.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/gl_probe.h"
#include "core/image.h"
#include "core/msg.h"
#include "core/rmd160.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "platform/qwil_pool.h"
#include "world/decals.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_lod.h"
#include "world/tiles.h"
#include "world/track_state.h"

// Loads a track's ground from its folder, frees it and writes it back. A load resets the record
// and reads the heights, with optional side work on a worker. The error pass then runs on the pool
// while the loading thread reads the maps and creates the GL textures. The order matters: the
// height header fixes the sizes the later files must match, and the tile kinds must be known
// before the tile map is clamped to them. A failure leaves its reason in one static buffer and
// frees what was loaded. A save stops at the first file that fails.
const int terrain_method_of_choice[5] = {1, 2, 3, 2, 3};

// Zero counts are raised to 1 because calloc may return null for an empty request, which would
// look like running out of memory.
static void *xcalloc(size_t count, size_t size)
{
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (!p)
        util_fatal_exit("Out of virtual memory");
    return p;
}

// Everything a load starts from and a free ends with. The tile textures
// belong to the texture cache and are only forgotten.
static void terrain_reset(Terrain *t)
{
    // The upload buffer is scratch space; the rest starts at zero.
    size_t before = offsetof(Terrain, upload_buffer);
    size_t after = before + sizeof t->upload_buffer;
    // Pointers are wiped here, not freed, so a loaded terrain has to go through terrain_free
    // before it is reset.
    memset(t, 0, before);
    memset((char *)t + after, 0, sizeof *t - after);
    // 0 is a real grid cell, so having no ring yet needs a value far outside the map.
    t->ring_origin_x = -1000000;
    t->ring_origin_z = -1000000;
    t->tile_size = 128;
}

// Frees whatever the load had built so far and returns 0, so a failing step can end the load in
// one statement. The noted reason survives it.
static int fail(Terrain *t)
{
    terrain_free(t);
    return 0;
}

// Why the last load failed: the file and the reason.
static char load_failure[512];

static void note_failure(const char *file, const char *format, ...) KW_PRINTF(2, 3);
static void note_failure(const char *file, const char *format, ...)
{
    int n = snprintf(load_failure, sizeof load_failure, "'%s' ", file);
    // snprintf returns the length it wanted, so a name that fills the buffer by itself leaves no
    // room and the reason is skipped. Otherwise the reason follows the name and is cut to fit.
    if (n < 0 || (size_t)n >= sizeof load_failure)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(load_failure + n, sizeof load_failure - (size_t)n, format, args);
    va_end(args);
}

// Points to the static buffer: the text lasts until the next load, which empties it first.
const char *terrain_load_failure(void)
{
    return load_failure;
}

// The caller closes the stream. Passing 0 for report keeps a missing file quiet, for optional
// files and for callers that print their own message.
Stream *terrain_open_file(const char *folder, const char *name, const char *mode, int report)
{
    std::string full = std::string(folder) + "/" + name;
    Stream *s = fs_open(full.c_str(), mode);
    if (!s && report)
        msg_print("Can't open '%.950s'", full.c_str());
    return s;
}

int terrain_header_valid(int n, float c, float lowest, float highest)
{
    // Has to come first: the shift below is only defined for a sensible exponent.
    if (n < TERRAIN_MIN_SIZE_EXP || n > TERRAIN_MAX_SIZE_EXP)
        return 0;
    // The last test refuses a cell size that is finite itself but makes the map's extent overflow.
    if (!isfinite(c) || !(c > 0.0f) || !isfinite(c * (float)(1 << (n + 1))))
        return 0;
    if (!isfinite(lowest) || !isfinite(highest) || !(lowest <= highest))
        return 0;
    // Two finite bounds can still be too far apart: -3e38 and 3e38 differ by more than a float
    // holds.
    return isfinite(highest - lowest);
}

int terrain_height_quantum(float h, float lowest, float highest)
{
    float range = highest - lowest;
    if (!(range > 0.0f))
        return 0;  // a flat field: every sample at the lowest height
    // The inverse of fill_heights_job, rounded to nearest: 25 in a range of 0 to 100 gives
    // 16383.75 + 0.5, so 16384, and loads again as about 25.0004.
    float q = (h - lowest) / range * 65535.0f + 0.5f;
    // Negated so that NaN becomes 0 and is not cast to int.
    if (!(q > 0.0f))
        return 0;
    if (q >= 65535.0f)
        return 65535;
    return (int)q;
}

// ---------------------------------------------------------------- heights

// The heights' samples as read, w x h row major. A field larger than
// them repeats their last row and column, a smaller one cuts them; a field
// without any is flat (one sample of 0).
struct HeightSamples {
    // Heap memory that load_heights frees once the heights are made.
    uint16_t *data = nullptr;
    int w = 0, h = 0;
};

static uint16_t sample_at(const HeightSamples &s, int k, int r)
{
    // Only the upper side is held, so k and r must not be negative, and there must be at least one
    // sample or the index would be -1.
    int pk = k < s.w ? k : s.w - 1;
    int pr = r < s.h ? r : s.h - 1;
    return s.data[pk + (size_t)s.w * pr];
}

static void read_raw_heights(Stream *s, int size, HeightSamples *out)
{
    size_t count = (size_t)size * size;
    size_t bytes = count * 2;
    unsigned char *raw = (unsigned char *)util_xmalloc(bytes);
    size_t got = fs_read(s, raw, bytes);
    // A stream that ends early reads as 0xFF bytes.
    memset(raw + got, 0xff, bytes - got);
    uint16_t *samples = (uint16_t *)util_xmalloc(count * sizeof(uint16_t));
    // Samples are low byte first whatever the machine's order. Two filled bytes make 65535, so
    // samples missing from a short stream end up at the highest height.
    for (size_t k = 0; k < count; k++)
        samples[k] = (uint16_t)(raw[2 * k] | raw[2 * k + 1] << 8);
    free(raw);
    out->data = samples;
    out->w = out->h = size;
}

// Returns the number of samples the image holds (0 when it cannot be read:
// a flat field).
static size_t read_png_heights(const char *folder, HeightSamples *out)
{
    std::string name = std::string(folder) + "/terrain.png";
    uint16_t *png = nullptr;
    int w = 0, h = 0;
    // One zero sample stands in for an unreadable image, so sample_at still works, and the
    // returned 0 lets the caller tell this from a real 1 x 1 image.
    if (!img_read_png16(name.c_str(), &png, &w, &h) || w <= 0 || h <= 0) {
        free(png);
        out->data = (uint16_t *)xcalloc(1, sizeof(uint16_t));
        out->w = out->h = 1;
        return 0;
    }
    out->data = png;
    out->w = w;
    out->h = h;
    return (size_t)w * (size_t)h;
}

// The heights' data (raw bytes or the image's samples) may fall this many
// bytes short of the field (the rest is filled); a header declaring far more
// than its data gives is refused, so that a few bytes cannot make the load
// build and analyse the largest field.
enum { TERRAIN_MAX_MISSING_BYTES = 65536 };

static bool heights_data_enough(uint64_t have_bytes, size_t count)
{
    // With no data at all, n = 6 (129 x 129, 33282 bytes) still passes as a flat field, while n =
    // 7 (257 x 257, 132098 bytes) is refused. The subtraction is reached only when have_bytes is
    // the smaller, so it cannot wrap.
    uint64_t need = (uint64_t)count * 2;
    return have_bytes >= need || need - have_bytes <= TERRAIN_MAX_MISSING_BYTES;
}

// Work beside the heights' reading (terrain_load_beside).
struct LoadSide {
    void (*work)(void *user);
    void *user;
    // Set once the work has run, so that terrain_load_beside knows whether it still has to run it
    // itself.
    bool done;
};

static void side_job(void *user, int)
{
    LoadSide *side = (LoadSide *)user;
    side->work(side->user);
    side->done = true;
}

// The heights' data after the header: raw samples after a ':', else the
// image's. Runs on the loading thread (it notes why the data fail).
struct HeightsRead {
    Stream *s;
    const char *folder;
    int n, size;
    HeightSamples samples;
    bool enough;
};

static void read_height_samples(void *user)
{
    HeightsRead *r = (HeightsRead *)user;
    size_t count = (size_t)r->size * r->size;
    // The character after the header decides the source. A stream that ends here is not a ':'
    // either, and so leads to the image.
    if (fs_getc(r->s) == ':') {
        // Checked before read_raw_heights allocates or fills anything.
        r->enough = heights_data_enough((uint64_t)fs_bytes_left_bound(r->s), count);
        if (r->enough)
            read_raw_heights(r->s, r->size, &r->samples);
        else
            note_failure("terrain.hf", "ends before the heights of a field of size %d", r->n);
    } else {
        size_t got = read_png_heights(r->folder, &r->samples);
        r->enough = heights_data_enough((uint64_t)got * 2, count);
        // With no samples at all, a refusal by the image reader is told apart from a file that is
        // missing or unreadable.
        if (!r->enough && got == 0 && img_refusal()[0])
            note_failure("terrain.png", "refused: %s", img_refusal());
        else if (!r->enough && got == 0)
            note_failure("terrain.png", "is missing or cannot be read as a 16-bit image");
        else if (!r->enough)
            note_failure("terrain.png", "is too small for a field of size %d", r->n);
    }
}

// The samples made heights, a band of rows a job.
enum { HEIGHT_BAND_ROWS = 64 };

// Shared by all bands and only read by them. Each job writes its own rows of the height field, so
// no lock is needed.
struct HeightsFill {
    Terrain *t;
    const HeightSamples *samples;
    float lowest, range;
};

static void fill_heights_job(void *user, int index)
{
    const HeightsFill *f = (const HeightsFill *)user;
    int size = f->t->grid_size;
    // The last band is cut at the field's end: 129 rows make bands 0 to 63, 64 to 127 and the
    // single row 128.
    int end = (index + 1) * HEIGHT_BAND_ROWS < size ? (index + 1) * HEIGHT_BAND_ROWS : size;
    float lowest = f->lowest, range = f->range;
    for (int r = index * HEIGHT_BAND_ROWS; r < end; r++) {
        float *row = f->t->heights + (size_t)size * r;
        // Sample 0 becomes the lowest height and 65535 the highest; the rest are spaced evenly
        // between them.
        for (int k = 0; k < size; k++)
            row[k] = lowest + range * (float)sample_at(*f->samples, k, r) / 65535.0f;
    }
}

static int load_heights(Terrain *t, const char *folder, LoadSide *side)
{
    Stream *s = terrain_open_file(folder, "terrain.hf", "rb", 1);
    if (!s) {
        note_failure("terrain.hf", "is missing or cannot be opened");
        return 0;
    }
    int n = 0;
    float c = 0.0f, lowest = 0.0f, highest = 0.0f;
    int got = fs_scanf(s, "%d %f %f %f ", &n, &c, &lowest, &highest);
    if (got != 4 || !terrain_header_valid(n, c, lowest, highest)) {
        // The header decides every size below; a third-party folder gets
        // nothing past these limits.
        if (got == 4)
            msg_print("Height field refused: size %d (%d to %d), cell size %g, heights %g to %g",
                      n, TERRAIN_MIN_SIZE_EXP, TERRAIN_MAX_SIZE_EXP, (double)c, (double)lowest,
                      (double)highest);
        msg_print("Bad height field parameters");
        msg_print("Error reading heights");
        if (got == 4)
            note_failure("terrain.hf",
                         "has a header this program cannot hold (size %d, cell size %g, "
                         "heights %g to %g)",
                         n, (double)c, (double)lowest, (double)highest);
        else
            note_failure("terrain.hf", "does not start with a height field header");
        fs_close(s);
        return 0;
    }
    // One sample more than cells: n = 8 gives 512 cells and 513 samples a side.
    int size = (1 << (n + 1)) + 1;
    t->size_exp = n;
    t->grid_size = size;
    t->cell_size = c;
    t->tile_world_size = 2.0f * c;
    t->extent = c * (float)(1 << (n + 1));
    t->lod_tolerance = runtime_settings.terrain_detail;
    t->highest = highest;
    t->lowest = lowest;
    // Starts at 1 while the error pass's snapshot is cleared to 0, so the two differ from the
    // beginning.
    t->change_counter = 1;
    memset(&t->error_pass, 0, sizeof t->error_pass);
    // Nodes of a full quadtree with n + 1 levels: for n = 2 that is (64 - 1) / 3 = 21 = 1 + 4 +
    // 16. The mark bits and both split-distance arrays are sized by it.
    size_t nodes = (((size_t)1 << (2 * (n + 1))) - 1) / 3;
    t->node_marks = (unsigned char *)xcalloc((nodes + 7) / 8, 1);
    size_t count = (size_t)size * size;
    t->heights = (float *)util_xmalloc(count * sizeof(float));

    // The side work on a worker meanwhile.
    HeightsRead read = {s, folder, n, size, {}, false};
    // The job count is 0 when there is no side work or it has already run. The heights are read on
    // this thread, which matters because load_failure has no lock; the side work must not touch
    // it.
    qwil_pool_run_beside(side_job, side, side->work && !side->done ? 1 : 0, read_height_samples,
                         &read);
    if (!read.enough) {
        msg_print("Height field refused: its data cannot fill a field of size %d", n);
        msg_print("Error reading heights");
        // Only the samples and the stream are released here; the arrays already hung on the
        // terrain are freed by the caller through fail.
        free(read.samples.data);
        fs_close(s);
        return 0;
    }
    HeightsFill fill = {t, &read.samples, lowest, highest - lowest};
    // Rounded up so that a partial band gets its own job: (129 + 63) / 64 = 3.
    qwil_pool_run(fill_heights_job, &fill, (size + HEIGHT_BAND_ROWS - 1) / HEIGHT_BAND_ROWS);
    // The samples' digest (low byte first) is only logged: a large field
    // is not digested for nothing, and the bytes go in by the block.
    if (runtime_settings.verbose >= 2) {
        Rmd160State digest;
        rmd160_init(&digest);
        unsigned char block[8192];
        // The inner loop advances k, up to 4096 samples a block. The digest covers the field as
        // loaded, repeated or cut samples included, not the bytes of the file.
        for (size_t k = 0; k < count;) {
            size_t n = 0;
            for (; n + 2 <= sizeof block && k < count; k++, n += 2) {
                uint16_t v = sample_at(read.samples, (int)(k % (size_t)size),
                                       (int)(k / (size_t)size));
                block[n] = (unsigned char)(v & 0xff);
                block[n + 1] = (unsigned char)(v >> 8);
            }
            rmd160_update(&digest, block, n);
        }
        rmd160_final(&digest);
        // 20 bytes make 40 digits plus the terminator; each snprintf ends the string and the next
        // one writes over that end.
        char hex[41];
        for (int k = 0; k < 20; k++)
            snprintf(hex + 2 * k, 3, "%02x", digest.digest[k]);
        qwil_log("%s\n", hex);
    }
    free(read.samples.data);
    // These must exist before load_terrain starts the error pass.
    t->split_distances = (float *)xcalloc(nodes, sizeof(float));
    t->split_distances_next = (float *)xcalloc(nodes, sizeof(float));
    fs_close(s);
    return 1;
}

// ---------------------------------------------------------------- method

static void choose_method(Terrain *t, int requested)
{
    int size = runtime_settings.ground_texture_size;
    int capped = size < 256 ? size : 256;
    // CPU composition is set first and replaced only on success. A request for framebuffer objects
    // that cannot be met therefore ends here, not at CopyTexSubImage.
    t->render_method = TERRAIN_RENDER_TEXSUBIMAGE;
    t->tile_size = capped;
    if (requested == TERRAIN_RENDER_FBO && gl_caps.ext_framebuffer_object &&
        gl_procs.glGenFramebuffersEXT) {
        GLuint fbo = 0;
        gl_procs.glGenFramebuffersEXT(1, &fbo);
        if (fbo) {
            t->framebuffer = fbo;
            t->render_method = TERRAIN_RENDER_FBO;
            // Only framebuffer objects use the full configured size; the other two methods stay at
            // 256 texels or less.
            t->tile_size = size;
        }
    } else if (requested == TERRAIN_RENDER_COPYTEXSUBIMAGE) {
        t->render_method = TERRAIN_RENDER_COPYTEXSUBIMAGE;
    }
    static const char *const names[4] = {"", "TexSubImage", "CopyTexSubImage",
                                         "framebuffer objects"};
    msg_print("Terrain texture rendering with %s", names[t->render_method]);
    // Needs the final method, so it comes last, and it reads the track lighting, which must be
    // loaded before the terrain. build_normal_shadow and terrain_free go by this flag.
    t->terrain_shaders = runtime_settings.terrain_shaders &&
                         track_world.track_lighting.dynamic_lighting &&
                         t->render_method != TERRAIN_RENDER_TEXSUBIMAGE;
}

// ---------------------------------------------------------------- maps

static int load_shading(Terrain *t, const char *folder)
{
    int halve = 0;
    // The x2 file is preferred because it already holds the half scale kept in memory; shading.ppm
    // is full scale and gets halved.
    Stream *s = terrain_open_file(folder, "shadingx2.ppm", "rb", 0);
    if (!s) {
        s = terrain_open_file(folder, "shading.ppm", "rb", 1);
        if (!s) {
            note_failure("shading.ppm", "is missing (and so is shadingx2.ppm)");
            return 0;
        }
        halve = 1;
    }
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    int ok = img_read_rgb_stream(s, &px, &w, &h);
    fs_close(s);
    const char *file = halve ? "shading.ppm" : "shadingx2.ppm";
    if (!ok) {
        free(px);
        msg_print("Error reading shading");
        note_failure(file, "cannot be read as an image");
        return 0;
    }
    int size = t->grid_size;
    if (w != size || h != size) {
        free(px);
        msg_print("Bad shading dimensions (%dx%d)", w, h);
        note_failure(file, "is %dx%d, not %dx%d", w, h, size, size);
        return 0;
    }
    // The image's pixels become the map (halved in place from shading.ppm),
    // without the smaller levels the reader built after them.
    size_t bytes = (size_t)size * size * 3;
    if (halve)
        for (size_t k = 0; k < bytes; k++)
            px[k] = (unsigned char)(px[k] / 2);
    // If shrinking fails, realloc leaves the old block valid, so the map keeps using it at its
    // larger size.
    unsigned char *kept = (unsigned char *)realloc(px, bytes);
    t->shading = kept ? kept : px;
    return 1;
}

static int load_shadows(Terrain *t, const char *folder)
{
    size_t count = (size_t)t->grid_size * t->grid_size;
    // Zeros mean no shadow anywhere, which is the result when the optional file is absent. A file
    // that is present but unreadable or of the wrong size fails the load.
    t->shadows = (unsigned char *)xcalloc(count, 1);
    Stream *s = terrain_open_file(folder, "shadows.pgm", "rb", 0);
    if (!s)
        return 1;
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    int ok = img_read_pgm(s, &px, &w, &h);
    fs_close(s);
    if (!ok) {
        free(px);
        msg_print("Error reading shadows");
        note_failure("shadows.pgm", "cannot be read as an image");
        return 0;
    }
    if (w != t->grid_size || h != t->grid_size) {
        free(px);
        qwil_log("Bad shadow dimensions (%dx%d)\n", w, h);
        note_failure("shadows.pgm", "is %dx%d, not %dx%d", w, h, t->grid_size, t->grid_size);
        return 0;
    }
    // Turned round so that 0 means lit: 255 in the file becomes 0, and 0 becomes 255, full shadow.
    for (size_t k = 0; k < count; k++)
        t->shadows[k] = (unsigned char)(255 - px[k]);
    free(px);
    return 1;
}

static int load_tile_kinds(Terrain *t, const char *folder)
{
    Stream *s = terrain_open_file(folder, "tileinfo", "rb", 0);
    if (s) {
        int ok = terrain_read_tileinfo(t, s);
        fs_close(s);
        if (!ok) {
            msg_print("Error reading tileinfo");
            note_failure("tileinfo", "cannot be read");
            return 0;
        }
    } else {
        // The older-style fallback is tried only when tileinfo cannot be opened; a tileinfo that
        // opens but cannot be read fails the load.
        s = terrain_open_file(folder, "texturelist", "rb", 1);
        if (!s) {
            note_failure("texturelist", "is missing (and so is tileinfo)");
            return 0;
        }
        fs_limit(s, FS_TEXT_MAX_BYTES);
        terrain_read_texturelist(t, s);
        fs_close(s);
    }
    if (t->tile_count <= 0) {
        // The tile map indexes these tables; without a kind nothing can.
        msg_print("No tile kinds in '%.900s' (tileinfo or texturelist)", folder);
        note_failure("tileinfo", "(or texturelist) names no tile kinds");
        return 0;
    }
    return 1;
}

static int load_tilemap(Terrain *t, const char *folder)
{
    Stream *s = terrain_open_file(folder, "tilemap", "rb", 1);
    if (!s) {
        note_failure("tilemap", "is missing or cannot be opened");
        return 0;
    }
    size_t count = (size_t)1 << (2 * t->size_exp);
    // A short file leaves the rest of the map at kind 0.
    t->tilemap = (unsigned char *)xcalloc(count, 1);
    fs_read(s, t->tilemap, count);
    fs_close(s);
    // load_tile_kinds has made sure of at least one kind, and with at most 256 the result fits a
    // byte. Larger map values become the last kind, so a lookup by tile byte meets only loaded
    // kinds.
    unsigned char top = (unsigned char)(t->tile_count - 1);
    for (size_t k = 0; k < count; k++)
        if (t->tilemap[k] > top)
            t->tilemap[k] = top;
    return 1;
}

static void build_normal_shadow(Terrain *t)
{
    int size = t->grid_size;
    t->normal_shadow = (unsigned char *)util_xmalloc((size_t)size * size * 3);
    for (int j = 0; j < size; j++) {
        for (int i = 0; i < size; i++) {
            size_t at = (size_t)i + (size_t)size * j;
            float n[3];
            terrain_vertex_normal(t, i, j, n);
            unsigned char *o = t->normal_shadow + at * 3;
            // Only x and z go in, around 128, with the inverted shadow between them. This is the
            // layout terrain_update_shading writes when part of the ground changes, and the two
            // must stay alike.
            for (int k = 0; k < 3; k += 2) {
                float v = n[k] * 127.0f;
                int b = v > 127.0f ? 127 : v < -127.0f ? -127 : (int)v;
                o[k] = (unsigned char)(b + 128);
            }
            o[1] = (unsigned char)(255 - t->shadows[at]);
        }
    }
}

// The renderers' bookkeeping that needs no GL: low-detail block geometry
// and stale bits, far tile ids and stamps.
static void prepare_ground_tiles(Terrain *t)
{
    int n = t->size_exp;
    if (t->render_method != TERRAIN_RENDER_TEXSUBIMAGE) {
        // The cells divided by the 384-sample step, rounded up: n = 8 gives (4 + 2) / 3 = 2 blocks
        // a side, n = 9 gives (8 + 2) / 3 = 3.
        int v = ((1 << (n + 1)) / 128 + 2) / 3;
        t->lowlod_blocks = v;
        if (runtime_settings.verbose >= 1)
            qwil_log("%dx%d low detail textures needed for %dx%d field\n", v, v, t->grid_size,
                     t->grid_size);
        t->lowlod_textures = (unsigned int *)xcalloc((size_t)v * v, sizeof(unsigned int));
        t->lowlod_dirty = (unsigned char *)xcalloc(((size_t)v * v + 7) / 8, 1);
        t->lowlod_cursor = 0;
        // The last block can be smaller than the others: with n = 8 it is 256 texels, so the scale
        // is 1/256.
        t->lowlod_scale = 1.0f / (float)terrain_lowlod_side(t, v - 1);  // the last block
    }
    // n must be at least 6 here, or the shift count would be negative.
    int f = 1 << (n - 6);
    // One allocation holds three planes of f x f names, so only far_tiles is ever freed and a
    // single run over it reaches all three.
    t->far_tiles = (unsigned int *)xcalloc((size_t)f * f * 3, sizeof(unsigned int));
    t->far_normal_tiles = t->far_tiles + (size_t)f * f;
    t->far_spec_tiles = t->far_tiles + 2 * (size_t)f * f;
    t->far_stamps = (int *)util_xmalloc((size_t)f * f * sizeof(int));
    for (int k = 0; k < f * f; k++)
        t->far_stamps[k] = -1;
}

// ---------------------------------------------------------------- load

enum { LOAD_THREADS = 8 };

int terrain_pool_widen(void)
{
    int before = qwil_pool_threads();
    int threads = qwil_cpu_count() - 1;
    // Leaves one processor for the loading thread and stays within 1 to 8: 4 processors give 3
    // workers, 16 give 8, and 1 still gives 1.
    threads = threads < 1 ? 1 : threads > LOAD_THREADS ? LOAD_THREADS : threads;
    // The pool only grows here. The old count is returned for terrain_pool_restore to put back.
    if (threads > before)
        qwil_pool_set_threads(threads);
    return before;
}

void terrain_pool_restore(int before)
{
    if (qwil_pool_threads() != before)
        qwil_pool_set_threads(before);
}

static int load_terrain(Terrain *t, const char *folder, int requested_method, LoadSide *side);

int terrain_load(Terrain *t, const char *folder, int requested_method)
{
    return terrain_load_beside(t, folder, requested_method, nullptr, nullptr);
}

int terrain_load_beside(Terrain *t, const char *folder, int requested_method,
                        void (*side)(void *user), void *side_user)
{
    int before = terrain_pool_widen();
    LoadSide beside = {side, side_user, false};
    int loaded = load_terrain(t, folder, requested_method, &beside);
    // A load that fails before reaching the pool, say on a missing file, has not run the side
    // work. Running it here means the caller finds it done however the load ended.
    if (side && !beside.done)
        side(side_user);
    terrain_pool_restore(before);
    return loaded;
}

// Everything of the terrain after the heights; 0 when a file fails.
static int load_maps(Terrain *t, const char *folder, int requested_method)
{
    // Comes first because the method decides the tile size, the shader flag and whether low-detail
    // blocks are needed further down.
    choose_method(t, requested_method);
    if (!load_shading(t, folder))
        return 0;
    if (!load_shadows(t, folder))
        return 0;
    if (runtime_settings.verbose >= 1)
        qwil_log("%lu bytes texture memory used before ground tiles loaded\n",
                 (unsigned long)tex_memory_bytes);
    if (!load_tile_kinds(t, folder))
        return 0;
    if (runtime_settings.verbose >= 1)
        qwil_log("%lu bytes texture memory used after ground tiles loaded\n",
                 (unsigned long)tex_memory_bytes);
    if (!load_tilemap(t, folder))
        return 0;
    // Reads both the heights and the shadows, so it cannot move above load_shadows.
    if (t->terrain_shaders)
        build_normal_shadow(t);
    prepare_ground_tiles(t);
    if (!terrain_create_ground_textures(t)) {
        note_failure("tileinfo", "gives ground textures that cannot be made");
        return 0;
    }
    if (runtime_settings.verbose >= 1 && t->render_method != TERRAIN_RENDER_TEXSUBIMAGE)
        qwil_log("%lu bytes texture memory used after low detail ground textures\n",
                 (unsigned long)tex_memory_bytes);
    // Decals are optional, and nothing that happens while reading them fails the load.
    Stream *s = terrain_open_file(folder, "decals", "rb", 0);
    if (s) {
        terrain_read_decals(t, s);
        fs_close(s);
    }
    return 1;
}

struct MapsLoad {
    Terrain *t;
    const char *folder;
    int requested_method;
    // Stays 0 unless load_maps gets through every step.
    int loaded;
};

// Fits load_maps to the callback form. It runs while the error pass is working from the heights,
// so nothing under it may change them.
static void load_maps_beside(void *user)
{
    MapsLoad *m = (MapsLoad *)user;
    m->loaded = load_maps(m->t, m->folder, m->requested_method);
}

static int load_terrain(Terrain *t, const char *folder, int requested_method, LoadSide *side)
{
    load_failure[0] = 0;
    // Any earlier content is forgotten here without being freed, so the terrain must be empty or
    // already freed when a load starts.
    terrain_reset(t);
    if (!load_heights(t, folder, side))
        return fail(t);
    // The whole error pass on the workers while the rest loads here.
    MapsLoad maps = {t, folder, requested_method, 0};
    // The stream of results is read only after this returns, when load_maps has stored its outcome
    // in maps.
    terrain_compute_split_distances_beside(t, load_maps_beside, &maps);
    if (!maps.loaded)
        return fail(t);
    return 1;
}

// ---------------------------------------------------------------- free

static void delete_textures(unsigned int *ids, size_t count)
{
    for (size_t k = 0; k < count; k++) {
        // 0 means no texture. Clearing the name after deletion keeps it from being deleted twice.
        if (ids[k]) {
            glDeleteTextures(1, &ids[k]);
            ids[k] = 0;
        }
    }
}

// Works on a half-finished load as well: names of 0 are skipped and free accepts null. After the
// closing reset a second call finds nothing left to do. It deletes GL objects, so the GL context
// must be current.
void terrain_free(Terrain *t)
{
    if (t->framebuffer && gl_procs.glDeleteFramebuffersEXT) {
        GLuint fbo = t->framebuffer;
        gl_procs.glDeleteFramebuffersEXT(1, &fbo);
    }
    if (t->decals.data)
        terrain_decals_free(t);
    const size_t near = sizeof t->near_tiles / sizeof(unsigned int);
    delete_textures(&t->near_tiles[0][0][0], near);
    if (t->terrain_shaders) {
        delete_textures(&t->near_normal_tiles[0][0][0], near);
        delete_textures(&t->near_spec_tiles[0][0][0], near);
    }
    if (t->far_tiles && t->size_exp >= 6) {
        size_t f = (size_t)1 << (t->size_exp - 6);
        // With terrain shaders the run covers the colour, normal and specular planes, which lie
        // one after another: n = 8 has f = 4, so 48 names, otherwise 16.
        delete_textures(t->far_tiles, t->terrain_shaders ? 3 * f * f : f * f);
    }
    if (t->lowlod_textures)
        delete_textures(t->lowlod_textures, (size_t)t->lowlod_blocks * t->lowlod_blocks);
    free(t->shadows);
    free(t->lowlod_dirty);
    free(t->far_stamps);
    // far_normal_tiles and far_spec_tiles point into this block and must not be freed themselves.
    free(t->far_tiles);
    free(t->lowlod_textures);
    free(t->tilemap);
    free(t->shading);
    free(t->normal_shadow);
    free(t->heights);
    free(t->node_marks);
    free(t->split_distances);
    free(t->split_distances_next);
    terrain_reset(t);
}

// ---------------------------------------------------------------- save

static int write_all(Stream *s, const void *data, size_t count)
{
    return fs_write(s, data, count) == count;
}

// Closes the stream; 0 (with a message) when anything written was lost.
static int finish(Stream *s, int ok, const char *name)
{
    // The flush comes first in the condition so that it is tried even after an earlier failure.
    // Buffered data can still be lost at this point, which a successful write would not show.
    ok = fs_flush(s) && ok;
    fs_close(s);
    if (!ok)
        msg_print("Error writing '%.900s'", name);
    return ok;
}

static int save_shading(Terrain *t, const char *folder, const char *name, int doubled)
{
    Stream *s = terrain_open_file(folder, name, "wb", 0);
    if (!s) {
        msg_print("Can't open '%s'", name);
        return 0;
    }
    int size = t->grid_size;
    int ok = fs_printf(s, "P6\n%d %d\n255\n", size, size) > 0;
    size_t bytes = (size_t)size * size * 3;
    if (doubled) {
        unsigned char *out = (unsigned char *)util_xmalloc(bytes);
        for (size_t k = 0; k < bytes; k++) {
            // Back to full scale with a cut at 255: a stored 100 becomes 200, while anything from
            // 128 up becomes 255. The undoubled shadingx2.ppm keeps those brighter values.
            int v = t->shading[k] * 2;
            out[k] = (unsigned char)(v > 255 ? 255 : v);
        }
        ok = ok && write_all(s, out, bytes);
        free(out);
    } else {
        ok = ok && write_all(s, t->shading, bytes);
    }
    return finish(s, ok, name);
}

int terrain_save(Terrain *t, const char *folder)
{
    if (!t->heights || !t->tilemap)
        return 0;  // nothing loaded
    int size = t->grid_size;
    size_t count = (size_t)size * size;
    // Scanned afresh because terrain_deform only widens the bounds. The tightest range also makes
    // the best use of the 65536 steps of a sample.
    float lowest = t->heights[0], highest = t->heights[0];
    for (size_t k = 1; k < count; k++) {
        if (t->heights[k] < lowest)
            lowest = t->heights[k];
        if (t->heights[k] > highest)
            highest = t->heights[k];
    }
    t->lowest = lowest;
    t->highest = highest;

    Stream *s = terrain_open_file(folder, "terrain.hf", "wb", 0);
    if (!s) {
        msg_print("Can't open 'terrain.hf'");
        return 0;
    }
    // No ':' follows the numbers, which is what sends a later load to terrain.png for the samples.
    int ok = fs_printf(s, "%d %f %f %f\n", t->size_exp, (double)t->cell_size, (double)lowest,
                       (double)highest) > 0;
    if (!finish(s, ok, "terrain.hf"))
        return 0;

    uint16_t *samples = (uint16_t *)util_xmalloc(count * sizeof(uint16_t));
    for (size_t k = 0; k < count; k++)
        samples[k] = (uint16_t)terrain_height_quantum(t->heights[k], lowest, highest);
    std::string png = std::string(folder) + "/terrain.png";
    ok = img_write_png16(png.c_str(), samples, size, size);
    free(samples);
    if (!ok) {
        msg_print("Can't write 'terrain.png'");
        return 0;
    }

    if (t->shading) {
        if (!save_shading(t, folder, "shading.ppm", 1))
            return 0;
        if (!save_shading(t, folder, "shadingx2.ppm", 0))
            return 0;
    }

    s = terrain_open_file(folder, "tilemap", "wb", 0);
    if (!s) {
        msg_print("Can't open 'tilemap'");
        return 0;
    }
    ok = write_all(s, t->tilemap, (size_t)1 << (2 * t->size_exp));
    if (!finish(s, ok, "tilemap"))
        return 0;

    if (t->decals.data) {
        s = terrain_open_file(folder, "decals", "wb", 0);
        if (!s) {
            msg_print("Can't open 'decals'");
            return 0;
        }
        ok = 1;
        for (int i = 0; i < t->decals.count && ok; i++) {
            const TerrainDecal *d = (const TerrainDecal *)util_array_at(&t->decals, i);
            // CPU composition holds a decal as pixels and the other methods as a GL texture, so
            // the name is looked up from whichever one the load filled.
            const char *name = t->render_method == TERRAIN_RENDER_TEXSUBIMAGE
                                   ? tex_image_name_of(d->image)
                                   : tex_name_of(d->texture);
            // A record without its name would swallow the next one.
            if (!name || !name[0] || strpbrk(name, " \t\r\n")) {
                msg_print("Decal %d not saved: its texture has no usable name", i);
                continue;
            }
            ok = terrain_write_decal(s, d->x, d->z, d->angle, d->size, d->aspect, name);
        }
        if (!finish(s, ok, "decals"))
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- placeholder

// The last placeholder image made (with its mip levels), kept for the next
// call with the same size, square size and brightness: a load makes the
// same far placeholder for every far tile.
struct PlaceholderImage {
    std::vector<unsigned char> texels;
    // The key of the kept image: tile size, side of a square and brightness of the light squares.
    int size = 0, a = 0, b = 0;
};
static PlaceholderImage last_placeholder;

unsigned int terrain_create_placeholder_tile(Terrain *t, int a, int b)
{
    int size = t->tile_size;
    // a is a divisor below, so it must be positive.
    if (size <= 0 || a <= 0)
        return 0;
    PlaceholderImage &img = last_placeholder;
    if (img.texels.empty() || img.size != size || img.a != a || img.b != b) {
        size_t pixels = img_mip_chain_pixels(size, size);
        img.texels.assign(pixels * 3, 0);
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                // Squares alternate by the parity of column and row: with a = 16, texel (20, 5)
                // lies in square (1, 0) and gets b, while (20, 20) in square (1, 1) stays black.
                unsigned char v = (((x / a) ^ (y / a)) & 1) ? (unsigned char)(255 * b / 255) : 0;
                unsigned char *p = img.texels.data() + ((size_t)x + (size_t)size * y) * 3;
                p[0] = p[1] = p[2] = v;
            }
        }
        img_build_mips_rgb(img.texels.data(), size, size);
        // The key is stored once the texels and their mip levels are complete. The image is shared
        // without a lock, so calls must not overlap.
        img.size = size;
        img.a = a;
        img.b = b;
    }
    GLuint id = tex_create_mipmapped(img.texels.data(), size, size, 3);
    if (!id)
        return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    // All three methods use the same mipmapped filter and differ in how the smaller levels are
    // kept: built here on request for framebuffer objects, rebuilt by GL whenever the base level
    // changes for CopyTexSubImage, and taken as uploaded for the CPU method.
    GLint min = GL_NEAREST;
    if (runtime_settings.ground_mipmaps) {
        if (t->render_method == TERRAIN_RENDER_FBO) {
            min = GL_LINEAR_MIPMAP_NEAREST;
            if (gl_procs.glGenerateMipmapEXT)
                gl_procs.glGenerateMipmapEXT(GL_TEXTURE_2D);
        } else if (t->render_method == TERRAIN_RENDER_COPYTEXSUBIMAGE) {
            min = GL_LINEAR_MIPMAP_NEAREST;
            if (gl_caps.sgis_generate_mipmap)
                glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        } else {
            min = GL_LINEAR_MIPMAP_NEAREST;
        }
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

// Tile kinds from "tileinfo" and "texturelist", and transition codes.
#include "world/tiles.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "core/msg.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "world/terrain.h"

// Turns text that describes ground tiles into per-kind arrays in the Terrain record. Both readers
// overlay a file's values on defaults in one TileBuild and copy it into the next free slot. Once
// the names of the stored kinds are known, they turn them into packed codes: base kind, second
// kind and a four-bit corner mask. The corner functions at the end only unpack those codes, so
// they need a finished read. The name table and the default sprite handle are static rather than
// part of Terrain, so they reflect the file read last, whichever record it was read into.
const RoostType terrain_roost_defaults = {
    .kind = 0,
    .texture = 0,
    .count = 10.0f,
    .dig = 1.0f,
    .slip_threshold = 4.0f,
    .slow_angle = (float)(M_PI / 2.0),
    .fast_angle = (float)(M_PI / 16.0),
    .slow_speed = 0.0f,
    .fast_speed = 64.0f,
    .size = 0.25f,
    .grow = 4.0f,
    .drag = 0.5f,
    .vscale = 1.0f,
    .randomize = 15.0f,
    .r = 255, .g = 255, .b = 255, .a = 255,
    .fade_r = 0, .fade_g = 0, .fade_b = 0, .fade_a = -2,
};

// Parallel to erode_keys: entry k here is the default for the key at k there, and
// terrain->erode[kind][k] uses the same index. Reorder or extend both together.
const float terrain_erode_defaults[TERRAIN_ERODE_VALUES] = {1.0f,  50.0f, 150.0f, 2.0f,
                                                           4.0f,  0.25f, 10.0f,  15.0f};

static const char *const erode_keys[TERRAIN_ERODE_VALUES] = {
    "erode_depth",  "erode_lower",     "erode_upper",     "erode_displacement",
    "erode_radius", "erode_max_slope", "erode_off_speed", "erode_on_speed"};

// Lower bound for the speed of a point read from a file. It keeps those speeds above zero, the
// value build_reset leaves in the unused slots after the first.
static const float MIN_POINT_SPEED = 1.0f / 1048576.0f;  // 2^-20

// Names the transitions are matched by, one per stored kind.
static const char *tile_names[TERRAIN_MAX_TILE_KINDS];

// The particle sprite every dirt kind starts with, loaded once per file.
static unsigned int roost_default_texture;

// Returns an empty string, not null, both for an index out of range and for a kind stored without
// a texture line, so the result can be printed or compared directly.
const char *terrain_tile_name(int kind)
{
    if (kind < 0 || kind >= TERRAIN_MAX_TILE_KINDS || !tile_names[kind])
        return "";
    return tile_names[kind];
}

// The texture name as transitions see it: no leading '@', no folders.
static const char *match_name(const char *texture_name)
{
    const char *p = texture_name[0] == '@' ? texture_name + 1 : texture_name;
    const char *slash = strrchr(p, '/');
    return util_intern(slash ? slash + 1 : p);
}

// The tile kind being read.
struct TileBuild {
    float mu[TERRAIN_TILE_POINTS];
    float mu_speed[TERRAIN_TILE_POINTS];
    // Number of points read so far and the next free slot; slots from here up still hold the
    // values of build_reset.
    int mu_count;
    float roll[TERRAIN_TILE_POINTS][2];
    float roll_speed[TERRAIN_TILE_POINTS];
    int roll_count;
    RoostType roost[TERRAIN_ROOST_KINDS];
    int roost_count;
    float erode[TERRAIN_ERODE_VALUES];
    unsigned int texture;
    // build_store copies this pointer, not the image. The build_reset that follows only clears the
    // field, so the stored kind keeps the block.
    unsigned char *pixels;
    int width, height;
    const char *name;  // interned match name, or null
};

// Runs before the first line of a kind, so nothing leaks from one kind into the next. Roost slots
// not claimed later keep kind 0 from the defaults, though they already carry the default sprite.
static void build_reset(TileBuild *b)
{
    memset(b, 0, sizeof *b);
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
        b->mu[k] = 1.0f;
        b->roll[k][0] = 5.0f;
        b->roll[k][1] = 15.0f;
    }
    b->mu_speed[0] = 1.0f;
    b->roll_speed[0] = 1.0f;
    for (int k = 0; k < TERRAIN_ROOST_KINDS; k++) {
        b->roost[k] = terrain_roost_defaults;
        b->roost[k].texture = roost_default_texture;
    }
    memcpy(b->erode, terrain_erode_defaults, sizeof b->erode);
}

// 1 for a texture name that stays inside the data folders; else 0 with a
// message.
static int texture_name_ok(const char *name)
{
    if (fs_asset_name_ok(name))
        return 1;
    msg_print("tileinfo warning: texture outside the data folders: '%.900s'", name);
    return 0;
}

// Fills either the pixel fields or the texture handle, depending on the render method; the other
// stays zero from build_reset. With TERRAIN_RENDER_TEXSUBIMAGE the decoded image stays in memory;
// otherwise only the handle from tex_load is kept.
static void build_texture(Terrain *terrain, TileBuild *b, const char *name)
{
    int ok = texture_name_ok(name);
    if (terrain->render_method == TERRAIN_RENDER_TEXSUBIMAGE) {
        if (!ok || !tex_load_image(name, &b->pixels, &b->width, &b->height)) {
            b->pixels = nullptr;
            b->width = b->height = 0;
        }
    } else {
        b->texture = ok ? tex_load(name) : 0;
    }
    // Set even when the texture was refused or failed to load, so that the kind still takes part
    // in transition matching.
    b->name = match_name(name);
}

// Orders points by ascending speed: each position takes, in turn, every
// later point that is strictly slower.
static void sort_points(float (*values)[2], float *single, float *speed, int count)
{
    // Speeds 30, 10, 20 become 10, 30, 20 in the first round and 10, 20, 30 in the second. Equal
    // speeds are not swapped with each other, yet a later slower point can reverse them: 2, 2, 1
    // ends with the two 2s exchanged.
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (speed[j] < speed[i]) {
                float t = speed[i];
                speed[i] = speed[j];
                speed[j] = t;
                if (values) {
                    for (int k = 0; k < 2; k++) {
                        t = values[i][k];
                        values[i][k] = values[j][k];
                        values[j][k] = t;
                    }
                } else {
                    t = single[i];
                    single[i] = single[j];
                    single[j] = t;
                }
            }
        }
    }
}

// The caller must pass an index below TERRAIN_MAX_TILE_KINDS; both readers ensure that by their
// loop condition.
static void build_store(Terrain *terrain, TileBuild *b, int at)
{
    // Only the points actually read are sorted. The defaults after them, mostly with speed 0,
    // would otherwise move to the front.
    sort_points(nullptr, b->mu, b->mu_speed, b->mu_count);
    sort_points(b->roll, nullptr, b->roll_speed, b->roll_count);
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
        terrain->friction_mu[at][k] = b->mu[k];
        terrain->friction_speed[at][k] = b->mu_speed[k];
        terrain->roll_resist[at][k][0] = b->roll[k][0];
        terrain->roll_resist[at][k][1] = b->roll[k][1];
        terrain->roll_speed[at][k] = b->roll_speed[k];
    }
    for (int k = 0; k < TERRAIN_ROOST_KINDS; k++)
        terrain->roost[at][k] = b->roost[k];
    for (int k = 0; k < TERRAIN_ERODE_VALUES; k++)
        terrain->erode[at][k] = b->erode[k];
    terrain->tile_textures[at] = b->texture;
    terrain->tile_pixels[at] = b->pixels;
    terrain->tile_width[at] = b->width;
    terrain->tile_height[at] = b->height;
    tile_names[at] = b->name;
}

// ---------------------------------------------------------------- roost

static int low_byte(double v)
{
    if (!isfinite(v))
        return 0;
    // Wraps like an integer conversion to a byte, but without the undefined behaviour of casting
    // an out-of-range double: 300 gives 44 and -2 gives 254.
    double m = fmod(trunc(v), 256.0);
    if (m < 0)
        m += 256.0;
    return (int)m;
}

// The member pointer lets one loop in roost_token parse every float setting; a new one needs only
// a row in the table below. The key includes its '=', so a short key cannot match the start of a
// longer one.
struct RoostFloat {
    const char *key;
    float RoostType::*field;
};

static const RoostFloat roost_floats[] = {
    {"count=", &RoostType::count},
    {"dig=", &RoostType::dig},
    {"slip_threshold=", &RoostType::slip_threshold},
    {"slow_angle=", &RoostType::slow_angle},
    {"fast_angle=", &RoostType::fast_angle},
    {"slow_speed=", &RoostType::slow_speed},
    {"fast_speed=", &RoostType::fast_speed},
    {"size=", &RoostType::size},
    {"grow=", &RoostType::grow},
    {"drag=", &RoostType::drag},
    {"vscale=", &RoostType::vscale},
    {"randomize=", &RoostType::randomize},
};

struct RoostByte {
    const char *key;
    int fade;  // 1: a per-second change turned into one per tick
    int channel;
};

static const RoostByte roost_bytes[] = {
    {"r=", 0, 0},      {"g=", 0, 1},      {"b=", 0, 2},      {"a=", 0, 3},
    {"fade_r=", 1, 0}, {"fade_g=", 1, 1}, {"fade_b=", 1, 2}, {"fade_a=", 1, 3},
};

// A number after a token key; *ok = 0 (and 0 returned) when none parses.
static double token_number(const char *text, int *ok)
{
    char *end;
    double v = strtod(text, &end);
    *ok = end != text;
    return *ok ? v : 0.0;
}

// key (without its '=') for the warnings.
static void warn_bad(const char *key)
{
    int n = (int)strlen(key) - 1;
    msg_print("tileinfo warning: bad %.*s\n", n, key);
}

static void roost_token(RoostType *r, const char *token)
{
    size_t len;
    if (strncmp(token, "texture=", 8) == 0) {
        r->texture = texture_name_ok(token + 8) ? tex_load(token + 8) : 0;
        return;
    }
    if (strncmp(token, "splash=", 7) == 0) {
        int ok;
        // Zero or an unparsable number leaves the kind as the caller set it, so splash=0 does not
        // undo an earlier splash=1.
        if (token_number(token + 7, &ok) != 0.0)
            r->kind = 2;
        return;
    }
    for (const RoostFloat &f : roost_floats) {
        len = strlen(f.key);
        if (strncmp(token, f.key, len) == 0) {
            int ok;
            // Written before the check, so a value that does not parse replaces the default with 0
            // as well as giving a warning.
            r->*f.field = (float)token_number(token + len, &ok);
            if (!ok)
                warn_bad(f.key);
            return;
        }
    }
    for (const RoostByte &b : roost_bytes) {
        len = strlen(b.key);
        if (strncmp(token, b.key, len) == 0) {
            int ok;
            double v = token_number(token + len, &ok);
            if (!ok)
                warn_bad(b.key);
            if (b.fade) {
                // The division truncates toward zero, so changes smaller than 128 per second
                // become 0. For fade_a=-256 the quotient is -2, low_byte gives 254, and the signed
                // char is -2 again, the same as the default.
                signed char s = (signed char)(unsigned char)low_byte(v * (1.0 / 128.0));
                signed char *fades[4] = {&r->fade_r, &r->fade_g, &r->fade_b, &r->fade_a};
                *fades[b.channel] = s;
            } else {
                unsigned char *bytes[4] = {&r->r, &r->g, &r->b, &r->a};
                *bytes[b.channel] = (unsigned char)low_byte(v);
            }
            return;
        }
    }
    msg_print("tileinfo warning: unknown roost parameter '%.40s'\n", token);
}

static int roost_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\b' || c == '\r' || c == '\n';
}

// Splits the value into key=value tokens and hands them to roost_token in order, so a repeated key
// takes its last value. Quotes are dropped but protect the separators between them: texture="my
// dust.png" count=5 yields texture=my dust.png and count=5.
static void roost_parameters(RoostType *r, const char *value)
{
    char token[1024];
    const char *p = value;
    for (;;) {
        while (*p && roost_separator(*p))
            p++;
        if (!*p)
            return;
        size_t n = 0;
        int quoted = 0;
        // An unclosed quote runs to the end of the value. Characters beyond the token buffer are
        // consumed but not kept, so the rest of a long token is not taken for a new one.
        while (*p && (quoted || !roost_separator(*p))) {
            if (*p == '"')
                quoted = !quoted;
            else if (n < sizeof token - 1)
                token[n++] = *p;
            p++;
        }
        token[n] = 0;
        roost_token(r, token);
    }
}

// ---------------------------------------------------------------- tileinfo

static int line_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits the line in place into key and value, then changes the kind being built. Property lines
// come before the addtile that stores them; whatever follows the last addtile reaches no slot.
static void tileinfo_line(Terrain *terrain, TileBuild *b, char *line, int *stored)
{
    char *p = line;
    while (*p && line_space(*p))
        p++;
    if (!*p)
        return;
    char *key = p;
    while (*p && !line_space(*p))
        p++;
    char *key_end = p;
    while (*p == ' ' || *p == '\t')
        p++;
    char *value = p;
    // For a key without a value, value and key_end are the same position and the value is an empty
    // string. Spaces at the end of a value are kept.
    value[strcspn(value, "\r\n")] = 0;
    *key_end = 0;

    if (strcmp(key, "addtile") == 0) {
        build_store(terrain, b, *stored);
        (*stored)++;
        build_reset(b);
    } else if (strcmp(key, "texture") == 0) {
        build_texture(terrain, b, value);
    } else if (strcmp(key, "friction") == 0) {
        float mu, speed;
        if (b->mu_count >= TERRAIN_TILE_POINTS) {
            msg_print("tileinfo warning: too many friction points\n");
        } else if (sscanf(value, "%f %f", &mu, &speed) < 2) {
            msg_print("tileinfo warning: bad friction parameters\n");
        } else {
            // Written as a >= test so that a NaN, which sscanf accepts, also ends up as 0; the
            // speed on the next line gets its minimum the same way. Lines rejected above use up no
            // slot.
            b->mu[b->mu_count] = mu >= 0.0f ? mu : 0.0f;
            b->mu_speed[b->mu_count] = speed >= MIN_POINT_SPEED ? speed : MIN_POINT_SPEED;
            b->mu_count++;
        }
    } else if (strcmp(key, "roll_resist") == 0) {
        float ra, rb, speed;
        if (b->roll_count >= TERRAIN_TILE_POINTS) {
            msg_print("tileinfo warning: too many roll_resist points\n");
        } else if (sscanf(value, "%f %f %f", &ra, &rb, &speed) < 3) {
            msg_print("tileinfo warning: bad roll_resist parameters\n");
        } else {
            b->roll[b->roll_count][0] = ra >= 0.0f ? ra : 0.0f;
            b->roll[b->roll_count][1] = rb >= 0.0f ? rb : 0.0f;
            b->roll_speed[b->roll_count] = speed >= MIN_POINT_SPEED ? speed : MIN_POINT_SPEED;
            b->roll_count++;
        }
    } else if (strcmp(key, "roost") == 0) {
        if (b->roost_count >= TERRAIN_ROOST_KINDS) {
            msg_print("tileinfo warning: too many roost types\n");
        } else {
            RoostType *r = &b->roost[b->roost_count++];
            // Set before the parameters are parsed, because splash= may raise it to 2.
            r->kind = 1;
            roost_parameters(r, value);
        }
    } else {
        for (int k = 0; k < TERRAIN_ERODE_VALUES; k++) {
            if (strcmp(key, erode_keys[k]) == 0) {
                float v;
                // On a bad number the earlier value stays, unlike the roost floats, which become
                // 0.
                if (sscanf(value, "%f", &v) == 1)
                    b->erode[k] = v;
                else
                    msg_print("tileinfo warning: bad %s\n", erode_keys[k]);
                return;
            }
        }
        msg_print("tileinfo warning: Unknown identifier '%.950s'\n", key);
    }
}

// Runs after all kinds are stored, since a transition name may refer to a kind listed later in the
// file. A kind whose name gives -1 gets itself as both materials: kind 5 becomes 0x050500, so its
// four corners are all 5.
static void set_transition_codes(Terrain *terrain, int count)
{
    for (int i = 0; i < count; i++) {
        const char *name = tile_names[i];
        int code = -1;
        if (name && name[0])
            code = terrain_parse_transition_name(name, tile_names, count);
        if (code == -1)
            code = (i << 16) | (i << 8);
        terrain->transition_codes[i] = code;
    }
}

int terrain_read_tileinfo(Terrain *terrain, Stream *stream)
{
    fs_limit(stream, FS_TEXT_MAX_BYTES);  // small text, even when compressed
    // Must come before build_reset, which copies this handle into the roost slots.
    roost_default_texture = tex_load("@roost.png");
    TileBuild *b = (TileBuild *)util_xmalloc(sizeof *b);
    build_reset(b);
    // Names left from an earlier file would otherwise still be returned by terrain_tile_name for
    // slots this file does not fill.
    memset(tile_names, 0, sizeof tile_names);
    int stored = 0;
    char line[1024];
    // The limit is tested before each line, so an addtile always finds a free slot; once the table
    // is full the rest of the file is not read.
    while (stored < TERRAIN_MAX_TILE_KINDS && fs_gets(stream, line, (int)sizeof line))
        tileinfo_line(terrain, b, line, &stored);
    free(b);
    terrain->tile_count = stored;
    set_transition_codes(terrain, stored);
    return 1;
}

// ---------------------------------------------------------------- texturelist

int terrain_read_texturelist(Terrain *terrain, Stream *stream)
{
    roost_default_texture = tex_load("@roost.png");
    TileBuild *b = (TileBuild *)util_xmalloc(sizeof *b);
    memset(tile_names, 0, sizeof tile_names);
    int stored = 0;
    char line[1024];
    while (stored < TERRAIN_MAX_TILE_KINDS && fs_gets(stream, line, (int)sizeof line)) {
        // Only a real line end goes; a last line without one keeps its
        // final character.
        char *p = util_trim_line(line);
        if (!*p)
            continue;
        float friction = 1.0f, ra = 5.0f, rb = 15.0f;
        int used = 0;
        char *name = p;
        // %n is not counted in the result, so 3 means all three numbers were read, and used is the
        // offset of the name. In "0.8 5 15 grass.png" used is 9.
        if (sscanf(p, "%f %f %f %n", &friction, &ra, &rb, &used) == 3 && used > 0) {
            name = p + used;
        } else {
            // sscanf may have stored some numbers before failing: a texture called "2 lanes.png"
            // would otherwise leave a friction of 2.
            friction = 1.0f;
            ra = 5.0f;
            rb = 15.0f;
        }
        build_reset(b);
        // All slots get the same values, so friction and rolling resistance do not vary between
        // points. The counts stay 0, which leaves build_store nothing to sort.
        for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
            b->mu[k] = friction;
            b->roll[k][0] = ra;
            b->roll[k][1] = rb;
        }
        b->roost[0].kind = 1;
        size_t n = strlen(name);
        char *full = (char *)util_xmalloc(n + 2);
        // Names in this format are written without the '@', which is added for loading; match_name
        // strips it again. The two extra bytes hold it and the terminator.
        full[0] = '@';
        memcpy(full + 1, name, n + 1);
        build_texture(terrain, b, full);
        free(full);
        build_store(terrain, b, stored++);
    }
    free(b);
    terrain->tile_count = stored;
    set_transition_codes(terrain, stored);
    return 1;
}

// ---------------------------------------------------------------- transitions

// The kind whose name is text[0, len) followed by '.'; -1 when none.
static int find_kind(const char *text, size_t len, const char *const *names, int count)
{
    for (int i = 0; i < count; i++) {
        const char *n = names[i];
        // The dot check demands the whole base name: "dirt" finds "dirt.png" but not
        // "dirtroad.png". When several kinds fit, the first one wins.
        if (n && strncmp(n, text, len) == 0 && n[len] == '.')
            return i;
    }
    return -1;
}

// With kinds "dirt.png", "grass.png" and "dirt-grass-0110.png", the last name gives a = 0, b = 1
// and mask 6, packed as 0x000106. The result is -1 when there is no dash or the first part names
// no kind.
int terrain_parse_transition_name(const char *name, const char *const *names, int count)
{
    const char *dash = strchr(name, '-');
    if (!dash)
        return -1;
    int a = find_kind(name, (size_t)(dash - name), names, count);
    if (a < 0)
        return -1;
    const char *rest = dash + 1;
    // A variant such as "grass-alt2.png" counts as plain grass: both materials are the same and
    // the mask is 0.
    if (strncmp(rest, "alt", 3) == 0 && rest[3] >= '0' && rest[3] <= '9')
        return (a << 16) | (a << 8);
    const char *next = strchr(rest, '-');
    size_t len = next ? (size_t)(next - rest) : strlen(rest);
    int b = find_kind(rest, len, names, count);
    if (b < 0)
        return TERRAIN_NO_TRANSITION;
    int mask = 0;
    if (next) {
        int k;
        // The first digit ends up in bit 8 and so belongs to corner 0. Anything but 0 or 1,
        // including the end of the string, stops the loop, and fewer than four digits count as
        // mask 0, which gives all corners to a.
        for (k = 0; k < 4; k++) {
            char c = next[1 + k];
            if (c != '0' && c != '1')
                break;
            mask = (mask << 1) | (c - '0');
        }
        if (k < 4)
            mask = 0;
    }
    return (a << 16) | (b << 8) | mask;
}

// ---------------------------------------------------------------- corners

static const int corner_bits[4] = {8, 4, 2, 1};

// Each row reads as a step to a neighbouring tile and the mask of that tile's corners touching the
// middle one, in corner_bits order. The tile at (1, 0) touches with corners 0 and 2, so 8 + 2 =
// 10. This fixes the corner order: 0 is low in both directions, 1 is high in the first, 2 high in
// the second, 3 high in both.
const TerrainTileNeighbour terrain_tile_neighbours[8] = {
    {-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5}, {1, 0, 10}, {-1, 1, 4}, {0, 1, 12}, {1, 1, 8},
};

// A set mask bit selects the second material: code 0x000106 unpacks to corners 0, 1, 1, 0. kind
// must be a valid index, as it is not checked here.
void terrain_tile_corners(const Terrain *terrain, int kind, int corners[4])
{
    int code = terrain->transition_codes[kind];
    int a = (code >> 16) & 0xff, b = (code >> 8) & 0xff;
    for (int k = 0; k < 4; k++)
        corners[k] = (code & corner_bits[k]) ? b : a;
}

// Corners outside the mask are ignored, so a mask of 0 always gives 1.
int terrain_tile_has_corners(const Terrain *terrain, int kind, int material, int mask)
{
    int have[4];
    terrain_tile_corners(terrain, kind, have);
    for (int k = 0; k < 4; k++)
        if ((mask & corner_bits[k]) && have[k] != material)
            return 0;
    return 1;
}

// Finds a tile that keeps the corners of kind except those in mask, which become material. With
// the dirt, grass and dirt-grass-0110 kinds at 0, 1 and 2, kind 0 with material 1 and mask 6 wants
// 0, 1, 1, 0 and returns 2. The result is -1 when no kind has that combination, so callers must
// check it before using it as an index.
int terrain_fit_tile_corners(const Terrain *terrain, int kind, int material, int mask)
{
    int want[4];
    terrain_tile_corners(terrain, kind, want);
    for (int k = 0; k < 4; k++)
        if (mask & corner_bits[k])
            want[k] = material;
    // The lowest matching index wins, so of a plain tile and its alt variants the one listed first
    // is returned.
    for (int type = 0; type < terrain->tile_count && type < TERRAIN_MAX_TILE_KINDS; type++) {
        int have[4];
        terrain_tile_corners(terrain, type, have);
        if (have[0] == want[0] && have[1] == want[1] && have[2] == want[2] && have[3] == want[3])
            return type;
    }
    return -1;
}

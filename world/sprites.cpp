// Sprites: the shared sprite list with its sort side list, billboards with
// their colour prefixes, and the start flagger, lap board and gate flaggers.
#include "world/sprites.h"

#include <stdlib.h>
#include <string.h>

#include "core/files.h"
#include "core/msg.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

// Turns the text records of flaggers and billboards into entries of one sprite list in
// track_world, and writes the billboards back out. Both readers pass each texture name through
// check_name before it is loaded, then place the sprite with track_add_sprite, which sets it on
// the ground. Flaggers keep indices into the list, so the order of its entries matters.
// track_save_billboards writes everything from track_first_billboard to the end, so the billboards
// have to be the last sprites added.
enum { NAME_CHARS = 1024 };

// An element size of 0 marks a list not yet set up, so this can be called before every use and
// leaves lists in use alone.
static void ensure_lists(void)
{
    if (!track_world.track_sprites.element_size)
        util_array_init(&track_world.track_sprites, (int)sizeof(Sprite));
    if (!track_world.track_sprite_order.element_size)
        util_array_init(&track_world.track_sprite_order, (int)sizeof(int));
    if (!track_world.gate_flaggers.element_size)
        util_array_init(&track_world.gate_flaggers, (int)sizeof(GateFlagger));
}

// The colour is written only after all six digits have parsed, so a bad digit leaves rgb
// untouched. "#ff8000#dust" gives 255, 128, 0 and rest at "dust", eight characters in.
int track_parse_tint(const char *name, unsigned char rgb[3], const char **rest)
{
    *rest = name;
    if (strlen(name) <= 7 || name[0] != '#' || name[7] != '#')
        return 0;
    unsigned int v = 0;
    for (int i = 1; i <= 6; i++) {
        int d = hex_value(name[i]);
        if (d < 0)
            return 0;
        v = v * 16 + (unsigned int)d;
    }
    rgb[0] = (unsigned char)(v >> 16);
    rgb[1] = (unsigned char)(v >> 8);
    rgb[2] = (unsigned char)v;
    *rest = name + 8;
    return 1;
}

int track_add_sprite(float x, float height_above_ground, float z, float size, float aspect,
                     const char *name)
{
    ensure_lists();
    Sprite s;
    memset(&s, 0, sizeof s);
    // White and opaque, so an untinted texture shows its own colours.
    s.r = s.g = s.b = s.a = 255;
    if (name) {
        unsigned char rgb[3];
        const char *rest;
        if (track_parse_tint(name, rgb, &rest)) {
            s.r = rgb[0];
            s.g = rgb[1];
            s.b = rgb[2];
        }
        s.texture = track_load_texture(rest);
        // Stored without the prefix; the tint lives in r, g, b, and the billboard writer rebuilds
        // the prefix from there.
        s.texture_name = util_intern(rest);
    }
    s.x = x;
    s.z = z;
    // The ground is sampled once, here; height_above_ground is kept beside y so that the relative
    // height can be saved again.
    s.y = track_ground_height(x, z) + height_above_ground;
    s.size = size;
    s.height_above_ground = height_above_ground;
    s.aspect = aspect;

    int zero = 0;
    // Two side-list ints go with each sprite: ten sprites add twenty.
    util_array_append(&track_world.track_sprite_order, &zero);
    util_array_append(&track_world.track_sprite_order, &zero);
    util_array_append(&track_world.track_sprites, &s);
    return track_world.track_sprites.count - 1;
}

static void reset_flaggers(void)
{
    memset(&track_world.track_flaggers, 0, sizeof track_world.track_flaggers);
    // Zero would be a valid sprite index after the memset, so absence needs -1.
    track_world.track_flaggers.start_sprite = -1;
    track_world.track_flaggers.board_sprite = -1;
    track_world.track_flaggers.walk_seconds = 1.0f;
    ensure_lists();
    track_world.gate_flaggers.count = 0;
}

// Reads count names; 1 when all of them were there.
// A texture name read from a sprite file, checked in place: a name (after
// any colour prefix) that would leave the data folders becomes "" (no
// texture, nothing loaded), with a message.
static void check_name(char name[NAME_CHARS])
{
    unsigned char rgb[3];
    const char *rest = name;
    track_parse_tint(name, rgb, &rest);
    // Tested without the colour prefix, which is not part of the file name.
    if (!fs_asset_name_ok(rest)) {
        msg_print("Warning: sprite texture outside the data folders: '%.900s'", name);
        name[0] = 0;
    }
}

static unsigned int load_named(const char *name)
{
    return name[0] ? track_load_texture(name) : 0;
}

// NULL makes track_add_sprite create the sprite with texture 0, so a rejected name still takes up
// its place in the list.
static const char *name_or_null(const char *name)
{
    return name[0] ? name : NULL;
}

static int read_names(Stream *s, char names[][NAME_CHARS], int count)
{
    for (int i = 0; i < count; i++) {
        // 1023 characters plus the terminator fill NAME_CHARS exactly.
        if (fs_scanf(s, " %1023s", names[i]) != 1)
            return 0;
        check_name(names[i]);
    }
    return 1;
}

// Uses the checkpoint count, so the timing gates must be read before the flaggers. With 6
// checkpoints, 9 becomes 5 and -4 becomes -1; with none, last is -1 and every index becomes -1.
static int clamp_checkpoint(int index)
{
    int last = track_world.track_timing.checkpoint_count - 1;
    if (index < -1)
        index = -1;
    if (index > last)
        index = last;
    return index;
}

// Reads the start flagger, the lap board and then gate flaggers up to the first record that does
// not match. Each part is stored only once its numbers and names have all been read, so a file
// that ends early keeps the parts before the break and leaves the rest at their reset values.
void track_read_flaggers(Stream *stream)
{
    reset_flaggers();
    if (!stream)
        return;
    fs_limit(stream, FS_TEXT_MAX_BYTES);  // small text, even when compressed
    TrackFlaggers *f = &track_world.track_flaggers;
    float size, aspect, seconds;
    FlaggerPoint from, to;
    if (fs_scanf(stream, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &from.x,
                 &from.height_above_ground, &from.z, &to.x, &to.height_above_ground, &to.z,
                 &size, &aspect, &seconds) != 9)
        return;
    f->walk_from = from;
    f->walk_to = to;
    f->walk_seconds = seconds;

    // Sized for the longest set of names; the board and the gate flaggers reuse it.
    char names[FLAGGER_START_TEXTURES][NAME_CHARS];
    if (!read_names(stream, names, FLAGGER_START_TEXTURES))
        return;
    for (int i = 0; i < FLAGGER_START_TEXTURES; i++)
        f->start_textures[i] = load_named(names[i]);
    f->start_sprite = track_add_sprite(from.x, from.height_above_ground, from.z, size, aspect,
                                       name_or_null(names[0]));

    FlaggerPoint board;
    if (fs_scanf(stream, " [ %f %f %f ] %f %f ", &board.x, &board.height_above_ground,
                 &board.z, &size, &aspect) != 5)
        return;
    if (!read_names(stream, names, FLAGGER_BOARD_TEXTURES))
        return;
    for (int i = 0; i < FLAGGER_BOARD_TEXTURES; i++)
        f->board_textures[i] = load_named(names[i]);
    f->board_sprite = track_add_sprite(board.x, board.height_above_ground, board.z, size, aspect,
                                       name_or_null(names[0]));

    for (;;) {
        FlaggerPoint at;
        int gates[GATE_FLAGGER_GATES];
        if (fs_scanf(stream, " [ %f %f %f ] %f %f %d %d %d %d", &at.x, &at.height_above_ground,
                     &at.z, &size, &aspect, &gates[0], &gates[1], &gates[2], &gates[3]) != 9)
            return;
        if (!read_names(stream, names, 2))
            return;
        GateFlagger g;
        memset(&g, 0, sizeof g);
        for (int i = 0; i < GATE_FLAGGER_GATES; i++)
            g.checkpoints[i] = clamp_checkpoint(gates[i]);
        g.idle_texture = load_named(names[0]);
        g.active_texture = load_named(names[1]);
        g.sprite = track_add_sprite(at.x, at.height_above_ground, at.z, size, aspect,
                                    name_or_null(names[0]));
        util_array_append(&track_world.gate_flaggers, &g);
    }
}

void track_read_billboards(Stream *stream)
{
    if (!stream)
        return;
    fs_limit(stream, FS_LIST_MAX_BYTES);  // a list, even when compressed
    float x, h, z, size, aspect;
    char name[NAME_CHARS];
    // The trailing space in the format skips the line end, so the next record starts at its
    // bracket.
    while (fs_scanf(stream, " [ %f %f %f ] %f %f %1023s ", &x, &h, &z, &size, &aspect, name) ==
           6) {
        check_name(name);
        track_add_sprite(x, h, z, size, aspect, name_or_null(name));
    }
}

int track_save_billboards(void)
{
    Stream *s = track_create_file("billboards");
    if (!s)
        return 0;
    int first = track_world.track_first_billboard < 0 ? 0 : track_world.track_first_billboard;
    for (int i = first; i < track_world.track_sprites.count; i++) {
        const Sprite *sp = (const Sprite *)util_array_at(&track_world.track_sprites, i);
        // The loaded texture's name comes first; the stored name covers a sprite whose texture is
        // 0, so that billboard is still written.
        const char *name = sp->texture ? tex_name_of(sp->texture) : NULL;
        if (!name)
            name = sp->texture_name;
        // A sprite made without a name has nothing to write and is dropped from the file.
        if (!name)
            continue;
        // Writes the height above ground, not y, because reading adds the ground height again.
        fs_printf(s, "[%f %f %f] %f %f ", sp->x, sp->height_above_ground, sp->z, sp->size,
                  sp->aspect);
        // White needs no prefix; 255, 128, 0 is written as "#ff8000#" before the name, the form
        // track_parse_tint reads.
        if (sp->r == 255 && sp->g == 255 && sp->b == 255)
            fs_printf(s, "%s\n", name);
        else
            fs_printf(s, "#%02x%02x%02x#%s\n", sp->r, sp->g, sp->b, name);
    }
    fs_close(s);
    return 1;
}

void track_sprites_free(void)
{
    util_array_free(&track_world.track_sprites);
    util_array_free(&track_world.track_sprite_order);
    util_array_free(&track_world.gate_flaggers);
    // These indices pointed into the list just freed.
    track_world.track_flaggers.start_sprite = -1;
    track_world.track_flaggers.board_sprite = -1;
    track_world.track_first_billboard = 0;
}

// The track loader and unloader and the track digest.
#include "world/track.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/msg.h"
#include "core/rmd160.h"
#include "core/runtime_settings.h"
#include "core/shape.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "platform/qwil_window.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/terrain_files.h"
#include "world/timing.h"
#include "world/track_objects.h"
#include "world/track_state.h"

static TrackHooks hooks;
// Why the last load failed; empty after one that succeeded.
static char load_error[768];

const char *track_load_error(void)
{
    return load_error;
}

void track_install_hooks(const TrackHooks *given)
{
    hooks = given ? *given : TrackHooks{};
}

float track_ground_height(float x, float z)
{
    if (!track_world.active_terrain || !track_world.active_terrain->heights)
        return 0.0f;
    return terrain_height_at(track_world.active_terrain, x, z);
}

char *track_file_name(const char *file)
{
    if (!track_world.track_folder)
        return NULL;
    size_t n = strlen(track_world.track_folder) + strlen(file) + 3;
    char *name = (char *)util_xmalloc(n);
    snprintf(name, n, "@%s/%s", track_world.track_folder, file);
    return name;
}

Stream *track_create_file(const char *file)
{
    char *name = track_file_name(file);
    Stream *s = name ? fs_open(name, "wb") : NULL;
    free(name);
    if (!s)
        msg_print("Can't open '%s'\n", file);
    return s;
}

// Feeds the whole content of the file into the digest; nothing when it
// cannot be opened.
static void digest_file(Rmd160State *digest, const char *name)
{
    Stream *s = fs_open(name, "rb");
    if (!s)
        return;
    unsigned char block[16384];
    for (size_t n; (n = fs_read(s, block, sizeof block)) > 0;)
        rmd160_update(digest, block, n);
    fs_close(s);
}

static void digest_track_file(Rmd160State *digest, const char *file)
{
    char *name = track_file_name(file);
    digest_file(digest, name);
    free(name);
}

static Stream *open_track_file(const char *file)
{
    char *name = track_file_name(file);
    Stream *s = fs_open(name, "rb");
    free(name);
    return s;
}

static void log_texture_memory(const char *when)
{
    if (runtime_settings.verbose >= 1)
        qwil_log("%lu bytes texture memory used after %s\n", (unsigned long)tex_memory_bytes, when);
}

void track_show_loading(const char *message)
{
    if (!main_window || !hooks.loading_screen)
        return;
    QwilFrame *frame = qwil_gl_begin_frame(main_window);
    if (!frame)
        return;
    hooks.loading_screen(frame->width, frame->height, message);
    qwil_gl_end_frame(main_window);
}

// The track's arrays, empty with room for 16 each.
static void create_arrays(void)
{
    util_array_init(&track_world.track_sprite_order, (int)sizeof(int));
    util_array_init(&track_world.track_sprites, (int)sizeof(Sprite));
    util_array_init(&track_world.track_objects, (int)sizeof(TrackObject));
    util_array_init(&track_world.gate_flaggers, (int)sizeof(GateFlagger));
    for (auto &row : track_world.track_object_grid)
        for (DynArray &cell : row)
            util_array_init(&cell, (int)sizeof(int));
    track_world.track_first_statue = 0;
    track_world.track_first_billboard = 0;
}

// Everything the track world holds besides the terrain, freed and
// forgotten.
static void free_track_world(void)
{
    track_timing_free();
    track_world.start_gates.count = 0;
    track_grid_free();
    // No particle may live on with its sprite gone.
    roost_reset();
    track_objects_free();
    track_flares_free();
    track_sprites_free();
}

// The title of the chosen folder from the track list (the folder name
// when the list does not hold it).
static void find_title(void)
{
    track_world.track_title = track_world.track_folder;
    for (int i = 0; track_world.track_folder && i < track_run.track_count; i++) {
        if (track_run.track_dirs[i] &&
            strcmp(track_run.track_dirs[i], track_world.track_folder) == 0) {
            track_world.track_title = track_run.track_names[i];
            break;
        }
    }
}

// The files that decide the ground, into the digest: work for a worker
// beside the terrain's load.
static void digest_ground_files(void *user)
{
    static const char *const ground_files[] = {"terrain.hf", "terrain.png", "texturelist",
                                               "tilemap", "tileinfo"};
    for (const char *file : ground_files)
        digest_track_file((Rmd160State *)user, file);
}

// The lighting and the terrain. 0 (with the track world freed and the
// track forgotten) when the terrain does not load.
static int load_ground(Rmd160State *digest)
{
    char *folder = track_file_name("");
    if (folder)
        folder[strlen(folder) - 1] = 0;  // "@" + track_folder
    if (runtime_settings.verbose >= 1)
        qwil_log("Loading '%s'\n", folder ? folder : "(none)");

    char *lighting = track_file_name("lighting");
    if (lighting)
        track_read_lighting(lighting);
    free(lighting);

    if (!folder || !terrain_load_beside(track_world.active_terrain, folder,
                                        track_run.track_render_method, digest_ground_files,
                                        digest)) {
        const char *why = folder ? terrain_load_failure() : "";
        snprintf(load_error, sizeof load_error, "Track '%.300s' not loaded: %s",
                 track_world.track_folder ? track_world.track_folder : "(none)",
                 why[0] ? why : "no track folder");
        msg_print("%s", load_error);
        free(folder);
        free_track_world();
        track_world.track_folder = NULL;
        track_world.track_title = NULL;
        return 0;
    }
    free(folder);
    log_texture_memory("hf creation");
    return 1;
}

// The timing gates, the roost particles' sprites and the flaggers.
static void load_timing(Rmd160State *digest)
{
    digest_track_file(digest, "timing_gates");
    char *gates = track_file_name("timing_gates");
    track_read_timing_gates(gates);
    free(gates);

    for (RoostParticle &p : roost_pool.particles)
        p.sprite = track_add_sprite(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, NULL);
    roost_reset();

    Stream *s = open_track_file("flaggers");
    track_read_flaggers(s);
    if (s)
        fs_close(s);
    log_texture_memory("flagger creation");
}

// The billboards, the statues and the minimap.
static void load_objects(Rmd160State *digest)
{
    track_world.track_first_statue = track_world.track_objects.count;
    track_world.track_first_billboard = track_world.track_sprites.count;
    Stream *s = open_track_file("billboards");
    if (s) {
        track_read_billboards(s);
        fs_close(s);
    }
    log_texture_memory("billboard creation");

    digest_track_file(digest, "statues");
    s = open_track_file("statues");
    if (s) {
        track_read_statues(s);
        fs_close(s);
    }
    log_texture_memory("statue creation");

    char *map = track_file_name("map.png");
    track_world.minimap_texture = track_load_texture(map);
    free(map);
}

// Each distinct shape file once, in first-use order.
static void digest_shapes(Rmd160State *digest)
{
    for (int i = 0; i < track_world.track_objects.count; i++) {
        const TrackObject *o = (const TrackObject *)util_array_at(&track_world.track_objects, i);
        const char *name = o->shape ? coll_shape_name(o->shape) : NULL;
        if (!name)
            continue;
        int seen = 0;
        for (int j = 0; j < i && !seen; j++) {
            const TrackObject *p = (const TrackObject *)util_array_at(&track_world.track_objects,
                                                                      j);
            const char *earlier = p->shape ? coll_shape_name(p->shape) : NULL;
            seen = earlier && strcmp(earlier, name) == 0;
        }
        if (!seen)
            digest_file(digest, name);
    }
}

static int load_track(void);

int track_load(void)
{
    // The load's work on the worker pool, widened once for all of it.
    int before = terrain_pool_widen();
    int loaded = load_track();
    terrain_pool_restore(before);
    return loaded;
}

static int load_track(void)
{
    load_error[0] = 0;
    find_title();

    Rmd160State digest;
    rmd160_init(&digest);
    create_arrays();

    track_show_loading("Loading track...");

    if (!load_ground(&digest))
        return 0;
    load_timing(&digest);
    load_objects(&digest);

    track_grid_rebuild();
    // Behind the loading screen rather than in the race's first frame.
    terrain_compose_new_far_tiles(track_world.active_terrain);

    if (track_run.editor_enabled && hooks.edit_init)
        hooks.edit_init(main_window, track_world.active_terrain);

    digest_shapes(&digest);

    rmd160_final(&digest);
    memcpy(track_world.track_digest, digest.digest, sizeof track_world.track_digest);
    return 1;
}

void track_unload(void)
{
    qwil_log("Deallocating track\n");
    if (track_run.editor_enabled && hooks.edit_free)
        hooks.edit_free();
    free_track_world();
    track_world.minimap_texture = 0;
    terrain_free(track_world.active_terrain);
    qwil_log("Finished deallocating track\n");
}

// The track loader on a real GL context: the generated tracks load whole,
// the order of sprites and objects, the track digest, a failed load, the
// loading screen and the editor hooks.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/gl_probe.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/rmd160.h"
#include "core/runtime_settings.h"
#include "core/shader.h"
#include "core/shape.h"
#include "core/stream.h"
#include "core/texture.h"
#include "core/util.h"
#include "support/gl_harness.h"
#include "tools/kwgen/track_layout.h"
#include "world/ground_tex.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/sprites.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

namespace fsys = std::filesystem;

namespace {

// Loads tracks into the global track_world, so SetUp and TearDown have to bring the hooks, the
// window, the editor flag and the loaded track back to a neutral state between tests.
class TrackLoad : public testing::Test {
protected:
    std::vector<std::string> copies;  // track folders made in the home folder

    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs without a GL context.
        ASSERT_NE(gl_harness_window(), nullptr);
        // Static, so the GL extensions are looked up once per process and not again for each test.
        static bool probed;
        if (!probed) {
            gfx_init_extensions();
            probed = true;
        }
        fs_reset();
        // Without a main window a load shows no loading screen; the test of that screen sets the
        // window itself.
        util_set_main_window(nullptr);
        msg_clear();
    }
    void TearDown() override
    {
        // A failed load clears track_folder itself, so there is nothing to unload then. Unloading
        // comes before the lines below, while the hooks and the editor flag are still those of the
        // test.
        if (track_world.track_folder)
            track_unload();
        track_world.track_folder = nullptr;
        util_set_main_window(nullptr);
        track_install_hooks(nullptr);
        track_run.editor_enabled = 0;
        for (const std::string &c : copies) {
            // The error code overload reports a failed removal without throwing out of TearDown.
            std::error_code ec;
            fsys::remove_all(fsys::path(fs_root(0)) / c, ec);
        }
        fs_reset();
    }

    // A copy of a generated track in the home folder (searched before the
    // game folder), under a name of this process's own.
    std::string copy_track(const char *from, const char *name)
    {
        std::string to = std::string(name) + "-" + std::to_string(getpid());
        fsys::path dst = fsys::path(fs_root(0)) / to;
        // Removes what an earlier process with the same id may have left, so that the copy holds
        // the files of the source track and no others.
        fsys::remove_all(dst);
        fsys::create_directories(dst);
        // KW_GAME_DIR must be set to the folder with the generated tracks.
        fsys::copy(fsys::path(getenv("KW_GAME_DIR")) / from, dst, fsys::copy_options::recursive);
        copies.push_back(to);
        fs_reset();
        return to;
    }
    std::string home_path(const std::string &track, const char *file)
    {
        return (fsys::path(fs_root(0)) / track / file).string();
    }
    // Adds the text at the very end of the file, so the caller supplies the line ends.
    void append(const std::string &track, const char *file, const std::string &text)
    {
        test_write_file(home_path(track, file), test_read_file(home_path(track, file)) + text);
    }

    // Loads the folder (forgetting whatever was loaded before).
    int load(const std::string &folder)
    {
        if (track_world.track_folder)
            track_unload();
        // track_world keeps the bare pointer, so the name is interned to outlive the argument.
        track_world.track_folder = util_intern(folder.c_str());
        return track_load();
    }
    std::string digest_hex()
    {
        // 20 bytes make 40 digits, plus the final zero. Each snprintf writes two digits and a zero
        // that the next one overwrites.
        char hex[41];
        for (int i = 0; i < 20; i++)
            snprintf(hex + 2 * i, 3, "%02x", track_world.track_digest[i]);
        return hex;
    }
    // Message lines that warn or report an error.
    std::vector<std::string> complaints()
    {
        std::vector<std::string> out;
        // Looks at all slots, whatever msg_ring_next is, so nothing is missed after the ring
        // wraps. The result is in slot order, and msg_clear() has to come before the load being
        // checked.
        for (int i = 0; i < MSG_RING_LINES; i++) {
            std::string line = message_ring.msg_ring[i];
            for (const char *word : {"Warning", "Error", "Can't", "missing", "Bad"})
                if (line.find(word) != std::string::npos) {
                    out.push_back(line);
                    // Stops at the first word found, so a line with two of them is listed once.
                    break;
                }
        }
        return out;
    }
};

const Sprite *sprite(int i)
{
    return (const Sprite *)util_array_at(&track_world.track_sprites, i);
}

const TrackObject *object(int i)
{
    return (const TrackObject *)util_array_at(&track_world.track_objects, i);
}

// Counts the lines that begin with '[', one per record, straight from the file, which gives a
// number independent of the loader's own parsing. A missing file counts as 0.
int count_records(const char *track, const char *file)
{
    Stream *s = fs_open((std::string("@") + track + "/" + file).c_str(), "rb");
    if (!s)
        return 0;
    int lines = 0;
    char buf[2048];
    while (fs_gets(s, buf, sizeof buf))
        lines += buf[0] == '[';
    fs_close(s);
    return lines;
}

}  // namespace

TEST_F(TrackLoad, GeneratedTracksLoadWhole)
{
    for (const TrackLayout *layout : {&rabbithill_layout, &burrow_layout}) {
        SCOPED_TRACE(layout->folder);
        msg_clear();
        ASSERT_EQ(load(layout->folder), 1);
        EXPECT_EQ(complaints(), std::vector<std::string>{});
        EXPECT_STREQ(track_world.track_title, layout->folder);  // no track list here
        EXPECT_GT(track_world.track_timing.checkpoint_count, 0);
        EXPECT_EQ(track_world.start_gates.count, layout->gate_count);
        int statues = count_records(layout->folder, "statues");
        // Guards the checks below: with no statues they would say nothing about them.
        ASSERT_GT(statues, 0);
        EXPECT_EQ(track_world.track_first_statue, track_world.start_gates.count);
        // The object array holds the start gates first and then the statues, so the first statue's
        // index equals the gate count.
        EXPECT_EQ(track_world.track_objects.count, track_world.start_gates.count + statues);
        for (int i = 0; i < track_world.track_objects.count; i++) {
            const TrackObject *o = object(i);
            EXPECT_NE(o->model, nullptr) << i;
            EXPECT_NE(o->texture, 0u) << i;
            EXPECT_NE(o->shape, nullptr) << i;
        }
        EXPECT_GE(track_world.track_flaggers.start_sprite, 0);
        EXPECT_GE(track_world.track_flaggers.board_sprite, 0);
        EXPECT_GT(track_world.gate_flaggers.count, 0);
        for (unsigned int t : track_world.track_flaggers.start_textures)
            EXPECT_NE(t, 0u);
        for (unsigned int t : track_world.track_flaggers.board_textures)
            EXPECT_NE(t, 0u);
        int billboards = count_records(layout->folder, "billboards");
        // Billboards are the last sprites made, so everything from track_first_billboard to the
        // end of the array is one.
        EXPECT_EQ(track_world.track_sprites.count - track_world.track_first_billboard, billboards);
        for (int i = track_world.track_first_billboard; i < track_world.track_sprites.count; i++)
            EXPECT_NE(sprite(i)->texture, 0u) << i;
        EXPECT_NE(track_world.minimap_texture, 0u);
        for (int s = 0; s < SKY_SIDES; s++)
            EXPECT_NE(track_world.sky_textures[s], 0u) << "sky side " << s;
        EXPECT_NE(track_world.sky_env_texture, 0u);
        // The dirt kinds of the ground find their particle texture.
        EXPECT_NE(tex_load("@roost.png"), 0u);
        // The far tiles are composed behind the loading screen, none left
        // to the race's first frame, each holding its ground.
        Terrain *t = track_world.active_terrain;
        ASSERT_EQ(t->render_method, TERRAIN_RENDER_TEXSUBIMAGE);
        // A far tile covers 64 units of the terrain's side of 2^size_exp, which gives f tiles per
        // side: a size_exp of 8 would make f = 4 and 16 tiles in all.
        int f = 1 << (t->size_exp - 6), T = t->tile_size;
        for (int at = 0; at < f * f; at++)
            EXPECT_EQ(t->far_stamps[at], 0) << "far tile " << at;
        // Compares the first, a middle and the last tile; with f = 4 these are 0, 10 and 15.
        for (int at : {0, f * f / 2 + f / 2, f * f - 1}) {
            std::vector<unsigned char> want((size_t)T * T * 3), got((size_t)T * T * 3);
            terrain_tile_compose_cpu(t, want.data(), 64 * (at % f), 64 * (at / f), 64);
            glBindTexture(GL_TEXTURE_2D, t->far_tiles[at]);
            // Reads the texture back to compare it with a fresh CPU composition. The buffer has no
            // room for row padding, so under OpenGL's default pack alignment of 4 the row length
            // of 3 * T bytes must be a multiple of 4.
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
            EXPECT_TRUE(got == want) << "far tile " << at;
        }
    }
}

TEST_F(TrackLoad, ObjectsDrawWithAndWithoutShaders)
{
    ASSERT_EQ(load("rabbithill"), 1);
    int saved = runtime_settings.shaders_on;
    int programs = shader_init();
    // Pass 0 draws without shaders. If shader_init() returns 0, that is the only pass.
    for (int shaders = 0; shaders <= programs; shaders++) {
        SCOPED_TRACE(shaders);
        runtime_settings.shaders_on = shaders;
        ASSERT_NE(gl_harness_begin_frame(), nullptr);
        // Drains errors left by earlier calls, so that the check after drawing speaks for this
        // pass alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Half the width equals the near distance, which gives a 90 degree horizontal view at a
        // 4:3 shape.
        glFrustum(-0.5, 0.5, -0.375, 0.375, 0.5, 2000.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Behind the start gates, looking along the start straight.
        float camera[3] = {track_world.start_gates.x[0] - 30.0f, 30.0f,
                           track_world.start_gates.z[0]};
        // OpenGL looks along -z by default; this quarter turn about y makes the view point along
        // +x instead.
        glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
        glTranslatef(-camera[0], -camera[1], -camera[2]);
        // The counter is global and keeps adding up. Without the reset, the first pass's triangles
        // would let a second pass that draws nothing succeed.
        model_triangles_drawn = 0;
        track_draw_objects(camera);
        EXPECT_GT(model_triangles_drawn, 0);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        gl_harness_end_frame();
    }
    runtime_settings.shaders_on = saved;
}

TEST_F(TrackLoad, SpritesAndObjectsComeInTheirOrder)
{
    // A copy is used because the billboards are saved back into the track's folder further down.
    std::string track = copy_track("rabbithill", "order");
    ASSERT_EQ(load(track), 1);
    // The dirt slots first, hidden, each owned by its particle.
    ASSERT_GT(track_world.track_sprites.count, ROOST_POOL_SIZE);
    for (int i = 0; i < ROOST_POOL_SIZE; i++) {
        EXPECT_EQ(roost_pool.particles[i].sprite, i);
        EXPECT_EQ(sprite(i)->texture, 0u);
    }
    EXPECT_EQ(roost_active_count(), 0);
    // Then the flaggers: start flagger, lap board, the gate flaggers.
    EXPECT_EQ(track_world.track_flaggers.start_sprite, ROOST_POOL_SIZE);
    EXPECT_EQ(track_world.track_flaggers.board_sprite, ROOST_POOL_SIZE + 1);
    for (int k = 0; k < track_world.gate_flaggers.count; k++)
        EXPECT_EQ(((const GateFlagger *)util_array_at(&track_world.gate_flaggers, k))->sprite,
                  ROOST_POOL_SIZE + 2 + k);
    EXPECT_EQ(track_world.track_first_billboard,
              ROOST_POOL_SIZE + 2 + track_world.gate_flaggers.count);
    EXPECT_EQ(track_world.track_sprite_order.count, 2 * track_world.track_sprites.count);
    // Start gates before the statues.
    for (int g = 0; g < track_world.start_gates.count; g++) {
        // Gates create their objects in order, so gate g owns object g.
        EXPECT_EQ(track_world.start_gates.object[g], g);
        EXPECT_STREQ(object(g)->model_name, "@startgate.qx");
    }
    EXPECT_EQ(track_world.track_first_statue, track_world.start_gates.count);
    EXPECT_STRNE(object(track_world.track_first_statue)->model_name, "@startgate.qx");

    // Billboards saved and loaded again keep their place and order.
    std::vector<std::string> names;
    std::vector<float> xs;
    for (int i = track_world.track_first_billboard; i < track_world.track_sprites.count; i++) {
        // Names and positions are copied out, since the second load frees these sprites and
        // pointers to them would dangle.
        names.push_back(sprite(i)->texture_name);
        xs.push_back(sprite(i)->x);
    }
    ASSERT_EQ(track_save_billboards(), 1);
    int first = track_world.track_first_billboard;
    ASSERT_EQ(load(track), 1);
    ASSERT_EQ(track_world.track_first_billboard, first);
    ASSERT_EQ(track_world.track_sprites.count - first, (int)names.size());
    for (size_t k = 0; k < names.size(); k++) {
        EXPECT_EQ(sprite(first + (int)k)->texture_name, names[k]);
        // The position went through decimal text and back, so it is compared with a tolerance.
        EXPECT_NEAR(sprite(first + (int)k)->x, xs[k], 1e-4);
    }
}

TEST_F(TrackLoad, DigestCoversOnlyTheFilesThatDecideARace)
{
    std::string track = copy_track("rabbithill", "digest");
    ASSERT_EQ(load(track), 1);
    std::string base = digest_hex();

    // Lighting, billboards, flaggers, decals and shading: the same digest.
    append(track, "lighting", "fog [0.5 0.6 0.7] 0.0005\n");
    append(track, "billboards", "[500 0 500] 10 1 @sprites/tree.png\n");
    std::string flaggers = test_read_file(home_path(track, "flaggers"));
    // Keeps the first line with its line end. If there were none, npos + 1 would wrap to 0 and the
    // file would become empty.
    test_write_file(home_path(track, "flaggers"), flaggers.substr(0, flaggers.find('\n') + 1));
    if (fsys::exists(home_path(track, "decals")))
        append(track, "decals", "\n");
    for (const char *shading : {"shadingx2.ppm", "shading.ppm", "shadows.pgm"}) {
        std::string path = home_path(track, shading);
        if (!fsys::exists(path))
            continue;
        std::string bytes = test_read_file(path);
        // Flips the lowest bit of the last byte, which changes the image data but neither the
        // header nor the file size, so the image still loads.
        bytes.back() ^= 1;
        test_write_file(path, bytes);
    }
    // The load must succeed for the comparison to mean anything, since a failed load leaves the
    // old digest in place.
    ASSERT_EQ(load(track), 1);
    EXPECT_EQ(digest_hex(), base);

    // A statue more: another digest.
    append(track, "statues", "[500 0 500] 0 @objects/haybale.qx @objects/haybale.png "
                             "@objects/haybale.shp\n");
    ASSERT_EQ(load(track), 1);
    std::string with_statue = digest_hex();
    EXPECT_NE(with_statue, base);

    // A timing gate moved: another digest again.
    std::string gates = test_read_file(home_path(track, "timing_gates"));
    size_t at = gates.find("checkpoints:\n");
    // find() returns npos when the section is absent, which is not below the size, so the test
    // stops before insert() could throw.
    ASSERT_LT(at, gates.size());
    // The heading is 13 characters long with its line end, so the digit lands in front of the
    // first number: a radius of 20 would become 120.
    gates.insert(at + 13, 1, '1');  // the first radius grows by a digit
    test_write_file(home_path(track, "timing_gates"), gates);
    ASSERT_EQ(load(track), 1);
    EXPECT_NE(digest_hex(), with_statue);
    EXPECT_NE(digest_hex(), base);
}

TEST_F(TrackLoad, DigestIsTheDecidingFilesAndEachShapeOnce)
{
    std::string track = copy_track("rabbithill", "shapes");
    // Ten statues share one shape and the last has another, which shows whether a shape is hashed
    // once or once per use.
    std::string statues;
    for (int k = 0; k < 10; k++)
        statues += '[' + std::to_string(400 + 10 * k) +
                   " 0 520] 0 @objects/haybale.qx @objects/haybale.png @objects/haybale.shp\n";
    statues += "[500 0 560] 0 @objects/tower.qx @objects/tower.png @objects/tower.shp\n";
    test_write_file(home_path(track, "statues"), statues);
    ASSERT_EQ(load(track), 1);

    Rmd160State expected;
    rmd160_init(&expected);
    // A missing file adds no bytes at all, not even a marker; "<no file>" is what fs_test_read()
    // returns for it.
    auto feed = [&](const std::string &name) {
        std::string bytes = fs_test_read(name.c_str());
        if (bytes != "<no file>")
            rmd160_update(&expected, bytes.data(), bytes.size());
    };
    // The digest runs over one continuous stream of bytes, so the files must be fed in the same
    // order as the loader takes them.
    for (const char *file : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo",
                             "timing_gates", "statues"})
        feed("@" + track + "/" + file);
    feed("@startgate.shp");
    // Shapes follow the files in order of first use: the gates' shape, then the haybale's once for
    // its ten statues, then the tower's.
    feed("@objects/haybale.shp");
    feed("@objects/tower.shp");
    rmd160_final(&expected);
    EXPECT_EQ(memcmp(expected.digest, track_world.track_digest, 20), 0);
}

TEST_F(TrackLoad, FailedLoadLeavesNoTrackAndFreesWhatItBuilt)
{
    ASSERT_EQ(load("rabbithill"), 1);
    track_unload();
    track_world.track_folder = nullptr;
    // A fill pattern in the digest makes any write by the failed load visible.
    memset(track_world.track_digest, 0x5a, sizeof track_world.track_digest);

    // A folder with lighting (flares and all) and gates, but no terrain.
    std::string track = copy_track("burrow", "broken");
    // The copy has a name that the game folder does not know, so the lookup cannot fall back to
    // another terrain.hf.
    fsys::remove(home_path(track, "terrain.hf"));
    // The new lighting file defines a flare, so the failing load has flares to free as well.
    test_write_file(home_path(track, "lighting"),
                    "flare_element [0 1] [1 1 1] 0.1 @roost.png\nflare_vector [1 1 1]\n");
    track_world.track_folder = util_intern(track.c_str());
    EXPECT_EQ(track_load(), 0);
    EXPECT_EQ(track_world.track_folder, nullptr);
    EXPECT_EQ(track_world.track_title, nullptr);
    for (unsigned char b : track_world.track_digest)
        ASSERT_EQ(b, 0x5a);
    // Null data pointers, not just zero counts, show that the arrays themselves were released.
    EXPECT_EQ(track_world.track_sprites.data, nullptr);
    EXPECT_EQ(track_world.track_sprite_order.data, nullptr);
    EXPECT_EQ(track_world.track_objects.data, nullptr);
    EXPECT_EQ(track_world.gate_flaggers.data, nullptr);
    EXPECT_EQ(track_world.track_flares.data, nullptr);
    EXPECT_EQ(track_world.track_flares.count, 0);
    for (auto &row : track_world.track_object_grid)
        for (DynArray &cell : row)
            EXPECT_EQ(cell.data, nullptr);
    EXPECT_EQ(track_world.active_terrain->heights, nullptr);

    // A folder that does not exist at all fails the same way, and a good
    // track loads after it.
    track_world.track_folder = "no-such-track";
    // A failed load has left track_folder null, so the load() below starts directly without
    // unloading first.
    EXPECT_EQ(track_load(), 0);
    EXPECT_EQ(track_world.track_folder, nullptr);
    EXPECT_EQ(load("burrow"), 1);
}

TEST_F(TrackLoad, LoadingScreenNeedsAFrameToDrawIn)
{
    // Static, because a lambda used as a plain function pointer cannot capture locals. For the
    // same reason the list is cleared by hand: it survives a repeated run in the same process.
    static std::vector<std::string> shown;
    static int width, height;
    shown.clear();
    // The empty braces leave the other hooks null, so a single callback is installed.
    TrackHooks hooks = {};
    hooks.loading_screen = [](int w, int h, const char *message) {
        shown.push_back(message);
        width = w, height = h;
    };
    track_install_hooks(&hooks);
    // No window: nothing drawn, the track still loads.
    ASSERT_EQ(load("burrow"), 1);
    EXPECT_TRUE(shown.empty());
    // With the window: one loading screen in a frame of its size.
    util_set_main_window(gl_harness_window());
    // load() unloads the previous track first; that must not show a screen, as exactly one is
    // expected below.
    ASSERT_EQ(load("burrow"), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Loading track...");
    EXPECT_EQ(width, GL_HARNESS_WIDTH);
    EXPECT_EQ(height, GL_HARNESS_HEIGHT);
    // A window without the drawing hook: no frame, no crash.
    track_install_hooks(nullptr);
    EXPECT_EQ(load("burrow"), 1);
}

TEST_F(TrackLoad, EditorHooksRunOnlyWithTheEditor)
{
    static std::vector<std::string> calls;
    calls.clear();
    TrackHooks hooks = {};
    // Records "init" only if the terrain handed over is the active one and already has its
    // heights, which fixes the hook's place after the terrain is read.
    hooks.edit_init = [](QwilWindow *, Terrain *terrain) {
        calls.push_back(terrain == track_world.active_terrain && terrain->heights ? "init"
                                                                                  : "init?");
    };
    // The objects must still exist when the editor is freed; "free late" would mean that the
    // unload had released them before calling the hook.
    hooks.edit_free = [] {
        calls.push_back(track_world.track_objects.data ? "free" : "free late");
    };
    track_install_hooks(&hooks);
    ASSERT_EQ(load("burrow"), 1);
    track_unload();
    // The track was unloaded by hand, so the folder is cleared to keep TearDown from unloading it
    // again.
    track_world.track_folder = nullptr;
    EXPECT_TRUE(calls.empty());

    // The flag is set before the load and stays set through the unload, so both hooks are
    // expected, in that order and once each.
    track_run.editor_enabled = 1;
    ASSERT_EQ(load("burrow"), 1);
    track_unload();
    track_world.track_folder = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"init", "free"}));

    // The editor switched on before it exists: nothing to call.
    track_install_hooks(nullptr);
    EXPECT_EQ(load("burrow"), 1);
}

// The editor's gradient and object tools on a small test field: gradient
// placement and profile drags, timing-gate handles and switch points,
// billboard painting, statue interpolation, tile corners, decals, and the
// files the savers then write.

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/edit_gradient.h"
#include "editor/edit_gradient_tools.h"
#include "editor/edit_objects.h"
#include "editor/edit_tools.h"
#include "support/test_terrain.h"
#include "world/decals.h"
#include "world/track_fixture.h"
#include "world/track_state.h"

namespace {

constexpr float PI = 3.14159265358979f;

// The editor opened on a flat 256 ft field (cell 8 ft, 32 x 32 cells,
// 16 x 16 tiles) of a track folder of the test's own.
struct Editor : TrackFolder {
    TestField field;
    std::vector<unsigned char> shading;
    explicit Editor(const char *name, int n = 4, float c = 8.0f)
        : TrackFolder(name), field(test_field(n, c, [](int, int) { return 0.0f; }))
    {
        shading.assign((size_t)field->grid_size * (size_t)field->grid_size * 3, 128);
        field->shading = shading.data();
        track_world.active_terrain = field.get();
        edit_tools_install();
        edit_init(nullptr, field.get());
    }
    ~Editor()
    {
        edit_free();
        if (field->decals.data)
            terrain_decals_free(field.get());
        edit_set_tools(nullptr);
    }
    const EditGradient *gradient() { return edit_selected_gradient(); }
    std::vector<std::pair<float, float>> profile()
    {
        std::vector<std::pair<float, float>> out;
        const EditGradient *g = gradient();
        for (int k = 0; g && k < edit_gradient_point_count(g); k++)
            out.push_back({edit_gradient_point(g, k)->distance, edit_gradient_point(g, k)->height});
        return out;
    }
};

using Profile = std::vector<std::pair<float, float>>;

TEST(EditGradientTools, PlacementDrags)
{
    Editor ed("tools_placement");
    edit_state.view_x = 100;
    edit_state.view_z = 200;
    edit_gradient_new();
    const EditGradient *g = ed.gradient();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->start_x, 100.0f);
    EXPECT_EQ(g->end_x, 150.0f);
    EXPECT_EQ(g->end_z, 200.0f);
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {50, 0}}));

    // The end of a flat gradient dragged 80 ft out: the profile spans it.
    edit_gradient_place_press(150, 200, 1);
    EXPECT_EQ(edit_state.drag, 2);
    edit_gradient_place_drag(100, 280);
    edit_gradient_place_release();
    g = ed.gradient();
    EXPECT_EQ(g->end_z, 280.0f);
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {80, 0}}));

    // Onto its own start: the end stays, nothing turns into NaN.
    edit_gradient_place_press(100, 280, 1);
    edit_gradient_place_drag(100, 200);
    edit_gradient_place_release();
    g = ed.gradient();
    EXPECT_EQ(g->end_z, 280.0f);
    EXPECT_TRUE(isfinite(edit_gradient_linear_value(100, 240)));
    ASSERT_EQ(edit_save_edinfo("@t"), 1);
    EXPECT_EQ(ed.saved("edinfo").find("nan"), std::string::npos);

    // A shaped gradient: the end turns the axis and keeps the length; the
    // start moves the whole gradient.
    edit_gradient_point((EditGradient *)g, 1)->height = 10;
    edit_gradient_place_press(100, 280, 1);
    edit_gradient_place_drag(130, 200);
    edit_gradient_place_release();
    g = ed.gradient();
    EXPECT_NEAR(g->end_x, 180.0f, 1e-4f);
    EXPECT_NEAR(g->end_z, 200.0f, 1e-4f);
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {80, 10}}));
    edit_state.drag = 0;
    edit_gradient_place_press(100, 200, 1);
    EXPECT_EQ(edit_state.drag, 1);
    edit_gradient_place_drag(90, 210);
    EXPECT_NEAR(ed.gradient()->end_x, 170.0f, 1e-4f);
    EXPECT_NEAR(ed.gradient()->end_z, 210.0f, 1e-4f);

    // Copy: beside the source, 10 ft to its right, with its profile.
    edit_gradient_copy();
    ASSERT_EQ(edit_state.gradients.count, 2);
    EXPECT_EQ(edit_state.selected_gradient, 1);
    EXPECT_NEAR(ed.gradient()->start_z, 200.0f, 1e-4f);
    EXPECT_NEAR(ed.gradient()->start_x, 90.0f, 1e-4f);
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {80, 10}}));
    edit_state.selected_gradient = -1;
    edit_gradient_copy();
    EXPECT_STREQ(edit_state.status, "No gradient selected");
    EXPECT_EQ(edit_gradient_linear_value(0, 0), 0.0f);
}

TEST(EditGradientTools, ProfileEditing)
{
    Editor ed("tools_profile");
    edit_state.view_x = 0;
    edit_state.view_z = 100;
    edit_gradient_new();  // (0, 100) - (50, 100)
    // A press between two points inserts one there (heights run toward -z).
    edit_profile_pick_or_insert(10, 95, 1);
    EXPECT_EQ(edit_state.selected_point, 1);
    edit_profile_pick_or_insert(20, 100, 1);
    EXPECT_EQ(edit_state.selected_point, 2);
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {10, 5}, {20, 0}, {50, 0}}));

    // Granularity rounds a dragged point.
    edit_controls.granularity.value = 0.5;
    edit_profile_drag(12.3f, 100 - 4.8f);
    EXPECT_EQ(ed.profile()[2], (std::pair<float, float>{12.5f, 5.0f}));
    edit_controls.granularity.value = 0;
    // End points only take the height.
    edit_profile_pick_or_insert(50, 100, 1);
    edit_profile_drag(70, 97);
    EXPECT_EQ(ed.profile().back(), (std::pair<float, float>{50, 3}));
    // A point dragged past its neighbour is deleted.
    edit_profile_pick_or_insert(12.5f, 95, 1);
    ASSERT_EQ(edit_state.selected_point, 2);
    edit_profile_drag(55, 95);
    EXPECT_EQ(edit_state.selected_point, -1);
    EXPECT_EQ(edit_state.drag, 0);
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {10, 5}, {50, 3}}));

    // Segment type, flatten, and Set From Terrain over flat ground.
    edit_profile_pick_or_insert(10, 95, 1);
    edit_profile_segment_type(EDIT_SEGMENT_CURVE);
    EXPECT_EQ(*edit_gradient_type(ed.gradient(), 1), EDIT_SEGMENT_CURVE);
    edit_gradient_flatten();
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {50, 0}}));
    edit_gradient_point((EditGradient *)ed.gradient(), 1)->height = 9;
    edit_gradient_from_terrain();
    EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {50, 0}}));
}

TEST(EditGradientTools, EdinfoSavedAndRead)
{
    {
        Editor ed("tools_edinfo");
        edit_state.view_x = 10;
        edit_state.view_z = 20;
        edit_gradient_new();
        EXPECT_EQ(edit_save_edinfo("@t"), 1);
        EXPECT_EQ(ed.saved("edinfo"),
                  "add_gradient 10.000000 20.000000 60.000000 20.000000\n"
                  "add_point 0 0.000000 0.000000\n"
                  "add_point 0 50.000000 0.000000\n");
        EXPECT_EQ(edit_save_edinfo("@../t"), 0);
        EXPECT_EQ(edit_save_edinfo("/tmp"), 0);
        // The next editor session of the track starts with it selected.
        ed.put("edinfo", ed.saved("edinfo"));
        edit_free();
        edit_init(nullptr, ed.field.get());
        ASSERT_EQ(edit_state.gradients.count, 1);
        EXPECT_EQ(edit_state.selected_gradient, 0);
        EXPECT_EQ(ed.profile(), (Profile{{0, 0}, {50, 0}}));
    }
}

// Two checkpoints; first lap 0, 1; normal lap 0, 1, 0 with the given flags.
void timing(const std::vector<int> &laps, int first)
{
    track_timing_free();
    track_world.track_timing.checkpoint_count = 2;
    track_world.track_timing.checkpoints = (Checkpoint *)calloc(2, sizeof(Checkpoint));
    track_world.track_timing.checkpoints[0] = {20, 0, 20, 1, 0, 0, 5, 0};
    track_world.track_timing.checkpoints[1] = {100, 0, 100, 0, 0, 1, 8, 0};
    track_world.track_timing.lap_sequence = (int *)malloc(laps.size() * sizeof(int));
    for (size_t i = 0; i < laps.size(); i++)
        track_world.track_timing.lap_sequence[i] = laps[i];
    track_world.track_timing.first_lap_length = first;
    track_world.track_timing.normal_lap_length = (int)laps.size() - first;
}

std::vector<int> laps(void)
{
    int n = track_world.track_timing.first_lap_length + track_world.track_timing.normal_lap_length;
    return std::vector<int>(track_world.track_timing.lap_sequence,
                            track_world.track_timing.lap_sequence + n);
}

TEST(EditObjectTools, TimingGateHandlesAndSwitchPoints)
{
    Editor ed("tools_gates");
    const int F = AI_SWITCH_POINT_FLAG;
    timing({0, 1, 0, 1, 0}, 2);

    // The handle, dragged 30 ft from the centre: radius 30, facing the cursor.
    edit_gate_press(25, 20, 1);
    EXPECT_EQ(edit_state.selected_gate, 0);
    EXPECT_EQ(edit_state.drag, 2);
    edit_gate_drag(20, 50);
    const Checkpoint &c = track_world.track_timing.checkpoints[0];
    EXPECT_FLOAT_EQ(c.radius, 30.0f);
    EXPECT_FLOAT_EQ(c.nx, 0.0f);
    EXPECT_FLOAT_EQ(c.nz, 30.0f);
    EXPECT_EQ(ed.field->modified, 1);
    // The centre; under the edit lock nothing moves.
    edit_gate_press(20, 20, 1);
    EXPECT_EQ(edit_state.drag, 1);
    ed.field->edit_lock = 1;
    edit_gate_drag(60, 60);
    EXPECT_EQ(c.x, 20.0f);
    ed.field->edit_lock = 0;
    edit_gate_drag(60, 60);
    EXPECT_EQ(c.x, 60.0f);
    // Inside the radius on the side the normal points to.
    edit_gate_press(100, 104, 1);
    EXPECT_EQ(edit_state.selected_gate, 1);
    EXPECT_EQ(edit_state.drag, 0);
    edit_gate_press(100, 96, 1);
    EXPECT_EQ(edit_state.selected_gate, -1);

    edit_state.selected_gate = 0;
    EXPECT_STREQ(edit_gate_switch_text(), "Switch Point: Yes");
    edit_gate_clear_switch_point();
    EXPECT_EQ(laps(), (std::vector<int>{F, 1, F, 1, F}));
    EXPECT_STREQ(edit_gate_switch_text(), "Switch Point: No");
    edit_gate_set_switch_point();
    EXPECT_EQ(laps(), (std::vector<int>{0, 1, 0, 1, 0}));

    timing({0, F + 1, F, 1, 0}, 2);
    EXPECT_STREQ(edit_gate_switch_text(), "Switch Point: Mixed");
    edit_gate_set_switch_point();
    EXPECT_EQ(laps(), (std::vector<int>{0, F + 1, 0, 1, 0}));
    // Clearing gate 1 leaves the first lap without a switch point: warned.
    edit_state.selected_gate = 0;
    edit_gate_clear_switch_point();
    edit_state.status = "OK";
    edit_state.selected_gate = 1;
    edit_gate_clear_switch_point();
    EXPECT_EQ(laps(), (std::vector<int>{F, F + 1, F, F + 1, F}));
    EXPECT_NE(std::string(edit_state.status).find("no AI switch point"), std::string::npos);

    timing({0, 0}, 1);
    edit_state.selected_gate = 1;
    EXPECT_STREQ(edit_gate_switch_text(), "Gate not referenced");
}

TEST(EditObjectTools, BillboardsPaintAtTheirSpacing)
{
    Editor ed("tools_billboards");
    ed.loaders.texture_hits = {"@sign.png"};
    track_add_sprite(5, 0, 5, 2, 1, "@flagger.png");  // a flagger figure
    track_world.track_first_billboard = 1;
    int first = track_add_sprite(40, 1.5f, 40, 4, 0.5f, "#102030#@sign.png");

    // Delete over the flagger removes nothing.
    EXPECT_EQ(edit_billboard_delete(5, 5, 1), 0);
    EXPECT_EQ(track_world.track_sprites.count, 2);

    edit_billboard_press(40, 40, 1);
    EXPECT_EQ(edit_state.selected_billboard, first);
    EXPECT_EQ(edit_controls.height.value, 1.5);
    EXPECT_EQ(edit_state.last_billboard, -1);
    // A press on open ground places a copy; holding and moving paints a
    // row 2 widths (4 ft) apart.
    edit_controls.billboard_spacing.value = 2;
    edit_billboard_press(60, 80, 1);
    ASSERT_EQ(track_world.track_sprites.count, 3);
    for (float x = 60; x <= 73; x += 0.25f)
        edit_billboard_drag(x, 80);
    ASSERT_EQ(track_world.track_sprites.count, 6);
    for (int i = 2; i < 6; i++) {
        const Sprite *s = (const Sprite *)util_array_at(&track_world.track_sprites, i);
        EXPECT_FLOAT_EQ(s->x, 60.0f + 4.0f * (float)(i - 2));
        EXPECT_EQ(s->size, 4.0f);
        EXPECT_EQ(s->r, 0x10);
        EXPECT_EQ(s->b, 0x30);
    }
    edit_billboard_set_height(3);
    EXPECT_EQ(((const Sprite *)util_array_at(&track_world.track_sprites, first))->y, 3.0f);

    EXPECT_EQ(edit_billboard_delete(64, 80, 1), 1);
    EXPECT_EQ(track_world.track_sprites.count, 5);
    EXPECT_EQ(track_world.track_sprite_order.count, 10);
    ASSERT_EQ(track_save_billboards(), 1);
    std::string text = ed.saved("billboards");
    EXPECT_NE(text.find("[60.000000 1.500000 80.000000] 4.000000 0.500000 #102030#@sign.png\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("64.000000"), std::string::npos) << text;
}

TEST(EditObjectTools, StatuesMoveTurnDuplicateInterpolate)
{
    Editor ed("tools_statues");
    for (int i = 0; i < 3; i++)
        track_add_statue(10.0f + 10.0f * (float)i, 0, 10, 0, "@rock.qx", "@rock.png", nullptr);
    track_add_statue(100, 0, 50, 0, "@rock.qx", "@rock.png", nullptr);
    auto obj = [](int i) { return (TrackObject *)util_array_at(&track_world.track_objects, i); };

    // Three from the end: the one between goes to the midpoint.
    edit_state.selected_statue = 1;
    edit_statues_interpolate();
    EXPECT_FLOAT_EQ(obj(2)->x, 60.0f);
    EXPECT_FLOAT_EQ(obj(2)->z, 30.0f);
    EXPECT_EQ(ed.field->modified, 1);

    // Turning by the handle; an object facing the viewer (angle 5) stays.
    edit_statue_pick(10, 6, 1);  // handle of statue 0 at 4 P behind it
    EXPECT_EQ(edit_state.selected_statue, 0);
    EXPECT_EQ(edit_state.drag, 2);
    edit_statue_drag(14, 10, 1);
    EXPECT_FLOAT_EQ(obj(0)->angle, -PI / 2);
    obj(0)->angle = 5;
    edit_statue_drag(10, 14, 1);
    EXPECT_EQ(obj(0)->angle, 5.0f);

    // Duplicate at the cursor, then a different one spoils interpolation.
    edit_statue_duplicate(200, 200);
    ASSERT_EQ(track_world.track_objects.count, 5);
    EXPECT_EQ(obj(4)->x, 200.0f);
    EXPECT_STREQ(obj(4)->model_name, "@rock.qx");
    track_add_statue(220, 0, 220, 0, "@tree.qx", "@rock.png", nullptr);
    edit_state.selected_statue = 2;
    edit_state.status = "OK";
    float before = obj(4)->x;
    edit_statues_interpolate();
    EXPECT_STREQ(edit_state.status, "Bad match for interpolate!");
    EXPECT_EQ(obj(4)->x, before);

    // Delete; start gates (before the first statue) stay.
    track_world.track_first_statue = 1;
    edit_statue_delete(10, 10, 1);
    EXPECT_EQ(track_world.track_objects.count, 6);
    edit_statue_delete(200, 200, 1);
    EXPECT_EQ(track_world.track_objects.count, 5);
    ASSERT_EQ(track_save_statues(), 1);
    std::string text = ed.saved("statues");
    EXPECT_EQ(text.find("200.000000"), std::string::npos) << text;
    EXPECT_NE(text.find("@tree.qx"), std::string::npos) << text;
}

// Kinds: 0 grass, 1 sand, then grass with sand corners for every mask but
// 6 and 9, and a second sand variant.
void tile_kinds(Terrain *t)
{
    int n = 0;
    t->transition_codes[n++] = 0;
    t->transition_codes[n++] = (1 << 16) | (1 << 8);
    for (int mask = 1; mask < 15; mask++)
        if (mask != 6 && mask != 9)
            t->transition_codes[n++] = (0 << 16) | (1 << 8) | mask;
    t->transition_codes[n++] = (1 << 16) | (1 << 8);
    t->tile_count = n;
}

int kind_mask(const Terrain *t, int kind)
{
    int code = t->transition_codes[kind];
    if (((code >> 16) & 0xff) == 1)
        return 15;
    return ((code >> 8) & 0xff) == 1 ? code & 15 : 0;
}

TEST(EditObjectTools, TileCornersFollowThePaintedKind)
{
    Editor ed("tools_tiles");
    Terrain *t = ed.field.get();
    tile_kinds(t);
    int side = 1 << t->size_exp;
    auto tile = [&](int x, int z) { return kind_mask(t, t->tilemap[x + side * z]); };

    edit_tile_set_corners(t, 3, 3, 1, 1);
    EXPECT_EQ(tile(3, 3), 1);
    edit_tile_set_corners(t, 3, 3, 1, 2);
    EXPECT_EQ(tile(3, 3), 3);
    // No kind has sand at corners 4 and 2 only: the tile stays.
    edit_tile_set_corners(t, 5, 5, 1, 4);
    edit_tile_set_corners(t, 5, 5, 1, 2);
    EXPECT_EQ(tile(5, 5), 4);
    // Outside the map nothing is written.
    edit_tile_set_corners(t, -1, 0, 1, 1);

    // Paint sand on tile (8, 8) (centre at 136, 136 with 8 ft cells).
    srand(7);
    edit_tile_paint(t, 136, 136, 4, 1);
    int painted = t->tilemap[8 + side * 8];
    EXPECT_TRUE(painted == 1 || painted == t->tile_count - 1);
    EXPECT_EQ(tile(7, 7), 1);
    EXPECT_EQ(tile(8, 7), 3);
    EXPECT_EQ(tile(9, 7), 2);
    EXPECT_EQ(tile(7, 8), 5);
    EXPECT_EQ(tile(9, 8), 10);
    EXPECT_EQ(tile(7, 9), 4);
    EXPECT_EQ(tile(8, 9), 12);
    EXPECT_EQ(tile(9, 9), 8);
    EXPECT_EQ(tile(10, 8), 0);
    // Both sand variants turn up over a wider stroke.
    edit_tile_paint(t, 80, 80, 40, 1);
    int variants[2] = {0, 0};
    for (int i = 0; i < side * side; i++) {
        variants[0] += t->tilemap[i] == 1;
        variants[1] += t->tilemap[i] == t->tile_count - 1;
    }
    EXPECT_GT(variants[0], 0);
    EXPECT_GT(variants[1], 0);
}

TEST(EditObjectTools, PovKeyShowsWhetherTheFileWasWritten)
{
    Editor ed("tools_pov_key");
    const EditTools *tools = edit_tools();
    ASSERT_NE(tools->key, nullptr);
    EXPECT_EQ(tools->key(EDIT_RAISE, 'p', 0, 0), 1);
    EXPECT_STREQ(edit_state.status, "Pov!");
    EXPECT_NE(ed.saved("track.pov").find("#declare ground"), std::string::npos);
    track_world.track_folder = "../t";
    EXPECT_EQ(tools->key(EDIT_RAISE, 'p', 0, 0), 1);
    EXPECT_STREQ(edit_state.status, "Can't open 'track.pov'");
    track_world.track_folder = "t";
}

TerrainDecal decal(float x, float z, unsigned int texture)
{
    TerrainDecal d = {};
    d.texture = texture;
    d.x = x;
    d.z = z;
    d.size = 2;
    d.aspect = 1;
    d.cos_angle = 1;
    return d;
}

TEST(EditObjectTools, DecalsTrailTurnAndErase)
{
    Editor ed("tools_decals");
    Terrain *t = ed.field.get();
    terrain_decals_init(t);
    TerrainDecal first = decal(100, 100, 7);
    util_array_append(&t->decals, &first);
    terrain_decal_grid_rebuild(t);
    auto at = [&](int i) { return (TerrainDecal *)util_array_at(&t->decals, i); };

    // Random angles stay within [-pi, pi] (RAND_MAX is 2^31 - 1 here).
    edit_controls.orientation.current = EDIT_ORIENT_RANDOM;
    edit_state.selected_decal = 0;
    srand(3);
    for (int i = 0; i < 200; i++) {
        float a = edit_random_angle();
        ASSERT_GE(a, -PI);
        ASSERT_LE(a, PI);
    }
    // A Flow trail lays decals one spacing apart, each facing back.
    edit_controls.orientation.current = EDIT_ORIENT_FLOW;
    edit_controls.decal_spacing.value = 1;
    edit_decal_pick(120, 100, 1);  // open ground: a decal at the cursor
    ASSERT_EQ(t->decals.count, 2);
    EXPECT_FLOAT_EQ(at(1)->angle, -PI / 2);
    for (float x = 120; x <= 131; x += 0.25f)
        edit_decal_drag(x, 100, 1);
    ASSERT_EQ(t->decals.count, 6);
    for (int i = 2; i < 6; i++) {
        EXPECT_NEAR(at(i)->x - at(i - 1)->x, 2.25f, 0.26f);
        EXPECT_FLOAT_EQ(at(i)->angle, -PI / 2);
    }
    // 'd' adds one spacing toward the cursor.
    int before = t->decals.count;
    edit_decal_add(at(before - 1)->x, 150, 1);
    EXPECT_FLOAT_EQ(at(before)->z, 102.0f);

    // Move and turn by picking the decal and its handle.
    edit_decal_pick(100, 100, 1);
    EXPECT_EQ(edit_state.selected_decal, 0);
    EXPECT_EQ(edit_state.drag, 1);
    edit_decal_drag(90, 90, 1);
    EXPECT_EQ(at(0)->x, 90.0f);
    edit_decal_pick(90, 86, 1);
    EXPECT_EQ(edit_state.drag, 2);
    edit_decal_drag(86, 90, 1);
    EXPECT_FLOAT_EQ(at(0)->angle, PI / 2);
    EXPECT_FLOAT_EQ(at(0)->sin_angle, 1.0f);

    // Another kind of decal; 'X' with "Hide different" spares it.
    TerrainDecal other = decal(110, 100, 8);
    util_array_append(&t->decals, &other);
    terrain_decal_grid_rebuild(t);
    int others = t->decals.count - 1;
    edit_state.selected_decal = 2;
    edit_controls.hide_different.current = 1;
    edit_decal_erase(110, 100, 50);
    ASSERT_EQ(t->decals.count, 1);
    EXPECT_EQ(at(0)->texture, 8u);
    EXPECT_EQ(edit_state.selected_decal, 0);
    (void)others;
    edit_controls.hide_different.current = 0;
    edit_decal_erase(110, 100, 0.5f);
    EXPECT_EQ(t->decals.count, 0);
    EXPECT_EQ(edit_state.selected_decal, 0);
}

}  // namespace

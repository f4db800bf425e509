// The sample track's ground, as the generator wrote it into the game
// folder, loads cleanly and has the shape it should.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/msg.h"
#include "core/texture.h"
#include "support/gl_harness.h"
#include "tools/kwgen/track_layout.h"
#include "world/decals.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/terrain_files.h"
#include "world/track_state.h"

namespace {

// Joins the messages logged since the last clear, each followed by a bar, so that one string
// comparison checks their text, number and order.
std::string ring_text(void)
{
    std::string out;
    for (int k = 0; k < message_ring.msg_ring_next; k++)
        out += std::string(message_ring.msg_ring[k]) + "|";
    return out;
}

// Owns one loaded track for the length of a scope. The destructor body runs before the members are
// destroyed, so terrain_free still has a live Terrain, and it also runs when an ASSERT leaves the
// test early. Callers must check ok before they use the terrain.
struct Track {
    std::unique_ptr<Terrain> t{new Terrain()};
    int ok = 0;
    explicit Track(int method)
    {
        // The messages are cleared before both reads, so the ring also shows complaints about the
        // lighting file.
        msg_clear();
        track_read_lighting("@rabbithill/lighting");
        ok = terrain_load(t.get(), "@rabbithill", method);
    }
    ~Track() { terrain_free(t.get()); }
};

}  // namespace

TEST(SampleTrack, GroundLoadsWithoutWarnings)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    for (int method : {TERRAIN_RENDER_TEXSUBIMAGE, TERRAIN_RENDER_COPYTEXSUBIMAGE}) {
        Track track(method);
        ASSERT_EQ(track.ok, 1) << ring_text();
        // The line naming the method is the only message allowed. Any warning from either file
        // would make the joined text differ.
        const char *expect = method == TERRAIN_RENDER_TEXSUBIMAGE
                                 ? "Terrain texture rendering with TexSubImage|"
                                 : "Terrain texture rendering with CopyTexSubImage|";
        EXPECT_EQ(ring_text(), expect);
        Terrain *t = track.t.get();
        EXPECT_EQ(t->size_exp, 8);
        // There are two grid steps to each of the 2^8 = 256 tile-map cells, plus the closing
        // sample: 2 * 256 + 1 = 513. At 2 ft a step the field is 1024 ft wide.
        EXPECT_EQ(t->grid_size, 513);
        EXPECT_FLOAT_EQ(t->cell_size, 2.0f);
        EXPECT_EQ(t->tile_count, 3);
        for (int k = 0; k < 3; k++) {
            // glTexSubImage2D uploads from client memory, so this method keeps the tile images as
            // pixels. The copying method takes its texels from the framebuffer and needs the
            // images as textures to draw with.
            if (method == TERRAIN_RENDER_TEXSUBIMAGE) {
                EXPECT_NE(t->tile_pixels[k], nullptr) << k;
                EXPECT_EQ(t->tile_width[k], 128) << k;
            } else {
                EXPECT_NE(t->tile_textures[k], 0u) << k;
            }
        }
        EXPECT_EQ(t->roost[1][0].kind, 1);
        EXPECT_NE(t->roost[1][0].texture, 0u);
        EXPECT_GT(t->friction_speed[1][1], t->friction_speed[1][0]);
        ASSERT_NE(t->decals.data, nullptr);
        EXPECT_EQ(t->decals.count, 4);
        for (int k = 0; k < SKY_SIDES; k++)
            EXPECT_NE(track_world.sky_textures[k], 0u) << k;
        EXPECT_NE(track_world.sky_env_texture, 0u);
        EXPECT_GT(track_world.fog_density, 0.0f);
        EXPECT_FLOAT_EQ(track_world.track_lighting.far_plane, 3000.0f);
    }
    track_flares_free();
}

TEST(SampleTrack, LoopJumpsBermsAndTiles)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    Track track(TERRAIN_RENDER_TEXSUBIMAGE);
    ASSERT_EQ(track.ok, 1);
    Terrain *t = track.t.get();
    auto h = [t](float x, float z) { return terrain_height_at(t, x, z); };
    auto tile = [t](float x, float z) { return terrain_tile_at(t, x, z); };
    const TrackLayout *l = &rabbithill_layout;
    // Turns a distance s along the course and a sideways offset into field coordinates. A positive
    // offset goes the way layout_outward points, a negative one to the other side. The direction
    // from layout_at is not needed here.
    auto on = [l](float s, float offset) {
        LayoutPoint at, dir;
        layout_at(l, s, &at, &dir);
        LayoutPoint out = layout_outward(l, s);
        return LayoutPoint{at.x + out.x * offset, at.z + out.z * offset};
    };
    auto h_on = [&](float s, float offset) {
        LayoutPoint p = on(s, offset);
        return h(p.x, p.z);
    };
    auto tile_on = [&](float s, float offset) {
        LayoutPoint p = on(s, offset);
        return tile(p.x, p.z);
    };
    // The start straight at the course's base height: hardpack at the
    // gates right across the start area, dirt beyond, grass off the course.
    EXPECT_NEAR(h_on(l->gate_s, 0), l->base, 0.01f);
    // Tile index 2 is the hardpack, 1 the dirt and 0 the grass.
    for (float offset : {-100.0f, -50.0f, 0.0f, 50.0f, 100.0f})
        EXPECT_EQ(tile_on(l->gate_s, offset), 2) << offset;
    EXPECT_EQ(tile_on(l->gate_s + 100, 0), 1);
    EXPECT_EQ(tile_on(l->finish_s, layout_half_width(l, l->finish_s) + 20), 0);
    // The jumps: the tabletop's flat top, the raised stretch between the
    // step-up and the drop, the course's own height after both.
    for (int k = 0; k < l->feature_count; k++) {
        // Each feature has to be at its full height half way along and back at the base height 5
        // ft past its end.
        const CourseFeature &f = l->features[k];
        SCOPED_TRACE(k);
        EXPECT_NEAR(h_on(f.s + 0.5f * f.length, 0), l->base + f.height, 0.01f);
        EXPECT_NEAR(h_on(f.s + f.length + 5.0f, 0), l->base, 0.01f);
    }
    // Every turn is banked: the outside edge well above the inside.
    for (const CoursePiece &p : layout_path(l).pieces) {
        // Pieces that turn by less than 1 either way count as straight and have no bank to check.
        if (std::fabs(p.turn) < 1.0f)
            continue;
        // The slope is measured half way through the turn and 1 ft inside each edge, so both
        // samples lie on the course itself.
        float s = p.s0 + 0.5f * p.length, edge = layout_half_width(l, s) - 1.0f;
        // The sign of the turn tells which side is the outside: positive offsets for a positive
        // turn, negative ones otherwise.
        float outside = p.turn > 0.0f ? 1.0f : -1.0f;
        EXPECT_GT(h_on(s, outside * edge) - h_on(s, -outside * edge), 2.5f) << p.s0;
    }
    // Banks all round, ending in a wall no rider climbs, before the edge
    // of the field.
    for (float edge : {5.0f, 512.0f, 1019.0f}) {
        // The points lie 5 ft inside the field, as 1019 = 1024 - 5, and cover the four corners and
        // the middle of each side.
        EXPECT_GT(h(edge, 5), l->base + 45.0f) << edge;
        EXPECT_GT(h(5, edge), l->base + 45.0f) << edge;
        EXPECT_GT(h(edge, 1019), l->base + 45.0f) << edge;
        EXPECT_GT(h(1019, edge), l->base + 45.0f) << edge;
    }
    // Rideable: no triangle of the course or the grass beside it steeper
    // than 45 degrees.
    float steepest = 0.0f;
    // Starting at 1 and stepping by the cell size of 2 ft puts every sample at the middle of a
    // grid cell.
    for (float z = 1.0f; z < 1024.0f; z += 2.0f) {
        for (float x = 1.0f; x < 1024.0f; x += 2.0f) {
            LayoutPlace p = layout_place(l, x, z);
            // A place without a piece belongs to no part of the course. Beyond 20 ft from the
            // course edge the ground may be steeper, as the banks are.
            if (!p.piece || p.distance > layout_half_width(l, p.s) + 20.0f)
                continue;
            float n[3];
            terrain_triangle_normal(t, x, z, n);
            // The horizontal part of the normal over its vertical part is the tangent of the
            // slope, whatever the normal's length. A normal of (0.6, 0.8, 0) gives 0.75, about 37
            // degrees, and 45 degrees gives 1.
            float slope = std::sqrt(n[0] * n[0] + n[2] * n[2]) / n[1];
            steepest = std::fmax(steepest, slope);
        }
    }
    EXPECT_LT(steepest, 1.0f);
}

TEST(SampleTrack, ShadingFollowsTheLighting)
{
    ASSERT_NE(gl_harness_window(), nullptr);
    Track track(TERRAIN_RENDER_TEXSUBIMAGE);
    ASSERT_EQ(track.ok, 1);
    Terrain *t = track.t.get();
    size_t bytes = (size_t)t->grid_size * t->grid_size * 3;
    // The update writes into t->shading itself, so the loaded bytes are copied first.
    std::vector<unsigned char> stored(t->shading, t->shading + bytes);
    // The bounds include the last sample, hence grid_size - 1.
    terrain_update_shading(t, 0, 0, t->grid_size - 1, t->grid_size - 1);
    int worst = 0;
    for (size_t k = 0; k < bytes; k++)
        worst = std::max(worst, std::abs((int)stored[k] - (int)t->shading[k]));
    // A difference of one step per byte is accepted as rounding between the stored shading and the
    // computed one.
    EXPECT_LE(worst, 1);
}

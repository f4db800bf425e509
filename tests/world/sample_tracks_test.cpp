// The generated sample tracks: their timing gates work for a rider going
// round the loop, and their objects stand off the riding surface.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/shape.h"
#include "core/stream.h"
#include "tools/kwgen/track_layout.h"
#include "world/track_fixture.h"
#include "world/track_state.h"

namespace {

// The game folder's content with loaders that stay away from OpenGL.
struct GameTrack {
    RecordingLoaders loaders;

    explicit GameTrack(const TrackLayout *layout)
    {
        fs_reset();
        recording_loaders = &loaders;
        const TrackAssetLoaders recording = {recording_texture, recording_model};
        track_set_asset_loaders(&recording);
        track_world.track_folder = layout->folder;
        track_test_clear_world();
        track_world.track_first_statue = 0;
    }
    ~GameTrack()
    {
        track_test_clear_world();
        track_set_asset_loaders(nullptr);
        recording_loaders = nullptr;
        track_world.track_folder = nullptr;
    }
};

// A rider's gate counting: the search over the passages around the next
// one, as the race does it.
struct Progress {
    int passed = 0;
    std::vector<int> ticks;

    int tick_of(int i) const { return i < (int)ticks.size() ? ticks[i] : -1; }

    void step(float x, float z, int tick)
    {
        const TrackTiming &t = track_world.track_timing;
        int f = t.first_lap_length, n = t.normal_lap_length;
        bool missing = false;
        for (int offset : {-3, -2, 0, 1, 2}) {
            int i = passed + offset;
            if (i < 0)
                continue;
            if (tick_of(i) == -1)
                missing = true;
            int position = i < f ? i : f + (i - f) % n;
            const Checkpoint &c = t.checkpoints[t.lap_sequence[position] % AI_SWITCH_POINT_FLAG];
            float dx = x - c.x, dz = z - c.z;
            bool across = dx * dx + dz * dz <= c.radius * c.radius && dx * c.nx + dz * c.nz >= 0;
            if (!across) {
                if (i + 1 - f >= 0 && (i + 1 - f) % n == 0 && tick_of(i) == -1)
                    return;
                continue;
            }
            if (offset < 0 && !missing)
                continue;
            if ((int)ticks.size() <= i)
                ticks.resize(i + 1, -1);
            ticks[i] = tick;
            passed = i + 1;
            return;
        }
    }
    int laps() const
    {
        int f = track_world.track_timing.first_lap_length,
            n = track_world.track_timing.normal_lap_length;
        return passed < f ? 0 : (passed - f) / n + 1;
    }
};

// How far a point lies outside the riding surface (negative on it).
float clearance(const TrackLayout *layout, float x, float z)
{
    LayoutPlace p = layout_place(layout, x, z);
    return p.piece ? p.distance - layout_half_width(layout, p.s) : 1e9f;
}

class SampleTrack : public ::testing::TestWithParam<const TrackLayout *> {};

}  // namespace

TEST_P(SampleTrack, RidersGoingRoundCountEveryGate)
{
    const TrackLayout *layout = GetParam();
    GameTrack g(layout);
    track_read_timing_gates((std::string("@") + layout->folder + "/timing_gates").c_str());
    const TrackTiming &t = track_world.track_timing;
    ASSERT_GT(t.checkpoint_count, 0);
    EXPECT_GE(t.first_lap_switch_points, 1);
    EXPECT_GE(t.normal_lap_switch_points, 1);
    ASSERT_EQ(track_world.start_gates.count, layout->gate_count);

    // Start gates in one row across the start area, facing the way the
    // riders go.
    LayoutPoint gate_at, gate_dir;
    layout_at(layout, layout->gate_s, &gate_at, &gate_dir);
    for (int k = 0; k < track_world.start_gates.count; k++) {
        LayoutPlace p =
            layout_place(layout, track_world.start_gates.x[k], track_world.start_gates.z[k]);
        EXPECT_NEAR(p.s, layout->gate_s, 0.5f) << "gate " << k;
        EXPECT_LE(p.distance, layout_half_width(layout, layout->gate_s) - 1.0f) << "gate " << k;
        EXPECT_NEAR(-sinf(track_world.start_gates.angle[k]), gate_dir.x, 1e-5);
        EXPECT_NEAR(-cosf(track_world.start_gates.angle[k]), gate_dir.z, 1e-5);
    }
    // Two riders a gate (the second row 10 ft back): no two bikes and no
    // rider and another's gate in the same place (along the riding
    // direction and across it).
    struct Spot {
        float x, z;
    };
    auto along = [&](float dx, float dz) { return fabsf(dx * gate_dir.x + dz * gate_dir.z); };
    auto across = [&](float dx, float dz) { return fabsf(dx * gate_dir.z - dz * gate_dir.x); };
    std::vector<Spot> riders;
    for (int r = 0; r < 2; r++)
        for (int g = 0; g < track_world.start_gates.count; g++) {
            float a = track_world.start_gates.angle[g];
            riders.push_back(
                {track_world.start_gates.x[g] + sinf(a) * ((float)r + 0.0625f) * 10.0f,
                 track_world.start_gates.z[g] + cosf(a) * ((float)r + 0.0625f) * 10.0f});
        }
    for (size_t i = 0; i < riders.size(); i++) {
        for (size_t j = i + 1; j < riders.size(); j++) {
            float dx = riders[i].x - riders[j].x, dz = riders[i].z - riders[j].z;
            EXPECT_TRUE(along(dx, dz) >= 7.0f || across(dx, dz) >= 3.0f)
                << "riders " << i << " and " << j;
        }
        for (int g = 0; g < track_world.start_gates.count; g++) {
            const TrackObject *o = (const TrackObject *)util_array_at(
                &track_world.track_objects, track_world.start_gates.object[g]);
            if ((int)i % track_world.start_gates.count == g)
                continue;
            float dx = riders[i].x - o->x, dz = riders[i].z - o->z;
            EXPECT_TRUE(along(dx, dz) >= 4.0f || across(dx, dz) >= 3.0f)
                << "rider " << i << " and gate " << g;
        }
    }

    // The ground agrees: start gates and checkpoints stand on the riding
    // surface of the tile map (kind 0 is the grass around the track).
    std::string tiles = fs_test_read((std::string("@") + layout->folder + "/tilemap").c_str());
    int side = 1 << layout->size_exp;
    ASSERT_EQ(tiles.size(), (size_t)side * side);
    auto tile_at = [&](float x, float z) {
        int tx = (int)(x / (2.0f * layout->cell_size)), tz = (int)(z / (2.0f * layout->cell_size));
        return (int)(unsigned char)tiles[(size_t)tx + (size_t)side * tz];
    };
    for (int k = 0; k < track_world.start_gates.count; k++)
        EXPECT_NE(tile_at(track_world.start_gates.x[k], track_world.start_gates.z[k]), 0)
            << "gate " << k;
    for (const Spot &r : riders)
        EXPECT_NE(tile_at(r.x, r.z), 0) << "rider at " << r.x << " " << r.z;
    for (int k = 0; k < t.checkpoint_count; k++)
        EXPECT_NE(tile_at(t.checkpoints[k].x, t.checkpoints[k].z), 0) << "checkpoint " << k;

    // Three laps from behind the gates, on the centre line and near either
    // edge of the track. The first lap runs from the gates once round to
    // the finish line after the one on the start straight.
    const int laps = 3;
    float half = layout->width * 0.5f - 2.0f;
    for (float side : {-half, 0.0f, half}) {
        SCOPED_TRACE(side);
        Progress p;
        int tick = 0;
        float start = layout->gate_s - 1.0f;
        float end = layout->finish_s + layout_length(layout) * laps + 1.0f;
        for (float s = start; s < end; s += 0.5f) {
            LayoutPoint at, dir;
            layout_at(layout, s, &at, &dir);
            p.step(at.x - dir.z * side, at.z + dir.x * side, ++tick);
        }
        int passages = t.first_lap_length + (laps - 1) * t.normal_lap_length;
        EXPECT_EQ(p.passed, passages);
        EXPECT_EQ(p.laps(), laps);
        for (int i = 0; i < p.passed; i++)
            EXPECT_GT(p.tick_of(i), 0) << "passage " << i << " skipped";
    }
}

TEST_P(SampleTrack, ObjectsStandOffTheTrack)
{
    const TrackLayout *layout = GetParam();
    GameTrack g(layout);
    std::string folder = std::string("@") + layout->folder + "/";
    track_read_timing_gates((folder + "timing_gates").c_str());
    track_world.track_first_statue = track_world.track_objects.count;
    Stream *s = fs_open((folder + "statues").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    track_read_statues(s);
    fs_close(s);
    ASSERT_GT(track_world.track_objects.count, track_world.track_first_statue + 2);
    for (int i = track_world.track_first_statue; i < track_world.track_objects.count; i++) {
        const TrackObject *o = (const TrackObject *)util_array_at(&track_world.track_objects, i);
        ASSERT_NE(o->shape, nullptr) << i;
        EXPECT_GE(clearance(layout, o->x, o->z), coll_shape_radius(o->shape) * 0.5f)
            << o->model_name << " at " << o->x << " " << o->z;
    }

    s = fs_open((folder + "billboards").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    track_read_billboards(s);
    fs_close(s);
    ASSERT_GT(track_world.track_sprites.count, 10);
    int banners = 0;
    for (int i = 0; i < track_world.track_sprites.count; i++) {
        const Sprite *sp = (const Sprite *)util_array_at(&track_world.track_sprites, i);
        EXPECT_GE(clearance(layout, sp->x, sp->z), 1.0f)
            << sp->texture_name << " at " << sp->x << " " << sp->z;
        // A banner stands on its posts where no one rides: past the ground's
        // run-out from the riding surface into the field, its posts in the
        // ground.
        if (std::string(sp->texture_name).find("banner.png") == std::string::npos)
            continue;
        banners++;
        EXPECT_GE(clearance(layout, sp->x, sp->z), 20.0f) << "banner at " << sp->x << " " << sp->z;
        EXPECT_LT(sp->height_above_ground, 0.0f) << "banner at " << sp->x << " " << sp->z;
    }
    EXPECT_GT(banners, 4);
}

// The start leaves the field room: the start area has narrowed to the
// course's own width before the first turn begins. Every jump lies on one
// straight, at least 60 ft after the end of the turn before it, so that a
// rider has the bike upright and straight at the take-off.
TEST_P(SampleTrack, TheStartAndTheJumpsLeaveRoom)
{
    const TrackLayout *layout = GetParam();
    const CoursePath &path = layout_path(layout);
    const CoursePiece *first_turn = nullptr;
    for (const CoursePiece &p : path.pieces)
        if (p.turn != 0.0f && p.s0 > layout->gate_s) {
            first_turn = &p;
            break;
        }
    ASSERT_NE(first_turn, nullptr);
    EXPECT_LT(layout->gate_s + layout->funnel_length, first_turn->s0);
    EXPECT_FLOAT_EQ(layout_half_width(layout, first_turn->s0), 0.5f * layout->width);
    for (int k = 0; k < layout->feature_count; k++) {
        const CourseFeature &f = layout->features[k];
        SCOPED_TRACE(f.s);
        const CoursePiece &on = layout_piece(layout, f.s);
        EXPECT_EQ(on.turn, 0.0f);
        EXPECT_GE(f.s - on.s0, 60.0f);
        EXPECT_LE(f.s + f.length, on.s0 + on.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, SampleTrack,
                         ::testing::Values(&rabbithill_layout, &burrow_layout,
                                           &ridgeway_layout),
                         [](const auto &info) { return std::string(info.param->folder); });

// The time trial's laps: lap bookkeeping and the fast-lap demo's copy.

#include "race/time_trial.h"

#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/bike_catalogue.h"
#include "bike/bike_controls.h"
#include "bike/snd_engine.h"
#include "core/stream.h"
#include "race/demo.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/standings.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// Ticks of one timed lap: from the first lap's last gate (a) to the end of
// the next normal lap (b); 0 when a passage is missing.
int timed_lap_ticks(const BikeObject *bike, int a, int b)
{
    for (int i = a; i <= b; i++)
        if (race_bike_gate_tick(bike, i) == -1)
            return 0;
    // The difference of two stored ticks, so the first lap does not count: passages at ticks 500
    // and 2300 give 1800.
    return race_bike_gate_tick(bike, b) - race_bike_gate_tick(bike, a);
}

// A best of 0 means none yet, so the first positive lap is taken whatever its length. The 0 of an
// incomplete lap is ignored.
void note_lap(int L)
{
    if (L > 0 && (L < race_state.best_lap_ticks || race_state.best_lap_ticks == 0))
        race_state.best_lap_ticks = L;
}

std::string track_file(const char *name)
{
    return std::string("@") + (track_world.track_folder ? track_world.track_folder : "") + "/" +
           name;
}

bool file_exists(const std::string &name)
{
    Stream *s = fs_open(name.c_str(), "rb");
    if (!s)
        return false;
    fs_close(s);
    return true;
}

void copy_file(const std::string &from, const std::string &to)
{
    // The source is opened first, because "wb" empties the target: a missing source leaves the old
    // target as it was.
    Stream *in = fs_open(from.c_str(), "rb");
    if (!in)
        return;
    Stream *out = fs_open(to.c_str(), "wb");
    if (out) {
        char block[1024];
        for (size_t n; (n = fs_read(in, block, sizeof block)) > 0;)
            fs_write(out, block, n);
        fs_close(out);
    }
    fs_close(in);
}

void time_trial_player_lap(BikeObject *player, BikeObject *ghost)
{
    // Both counts are read before the loop below frees the ghost. Without a ghost g1 is -1, which
    // a player count of 0 or more beats.
    int g0 = race_bike_gate_count(player);
    int g1 = ghost ? race_bike_gate_count(ghost) : -1;
    int crossing_tick = race_bike_gate_tick(player, g0 - 1);
    // Both demos stay closed until the copy below is done, so neither is open while the files are
    // read and written.
    demo_play_close();
    demo_record_close();
    // Slot 0 is the player and is kept. After this loop the ghost pointer is dangling, so only g1
    // may be used.
    for (int s = 1; s < RACE_SLOTS; s++) {
        snd_engine_free(&engine_voices[s]);
        bike_free(race_bikes[s]);
        race_bikes[s] = nullptr;
        slot_kinds[s] = SLOT_EXTERNAL;
    }
    if (!race_track_timed())
        return;
    int F = track_world.track_timing.first_lap_length,
        N = track_world.track_timing.normal_lap_length;
    // Passages count from 0: with F = 5 and N = 4, a = 4 and b = 8.
    int a = F - 1, b = a + N;
    std::string fast = track_file("fastlap.kwdemo");
    bool have_fast = file_exists(fast);
    int L = timed_lap_ticks(player, a, b);
    note_lap(L);
    race_state.last_lap_ticks = L;
    // A first fast lap is copied even when L is 0. Later ones need a complete lap and more
    // passages than the ghost; a tie keeps the old file.
    if (!have_fast || (g0 >= 0 && g1 < g0 && L > 0))
        copy_file(track_file("lastlap.kwdemo"), fast);
    demo_play_open();
    demo_record_open();

    int g = F - 1 > 0 ? F - 1 : 0;
    int riders = demo_state.play_rider_count;
    // Rider k goes into slot k + 1, so this cap keeps the index inside the slot arrays.
    if (riders > RACE_SLOTS - 1)
        riders = RACE_SLOTS - 1;
    for (int k = 0; k < riders; k++) {
        RaceRiderStrings rs;
        memset(&rs, 0, sizeof rs);
        demo_rider_strings(k, &rs);
        BikeObject *bike = bike_create(bike_info_map_legacy_name(rs.bike), k + 1,
                                       rs.number ? rs.number : "", rs.gear, rs.helmet,
                                       rs.bike_graphics, rs.wheel_graphics);
        if (!bike)
            continue;
        race_bikes[k + 1] = bike;
        race_rider_reset(bike);
        slot_kinds[k + 1] = SLOT_EXTERNAL;
        snd_engine_load(&engine_voices[k + 1], bike, rs.bike_graphics);
        phys_bike_disable(bike);
        race_bike_set_gate_count(bike, g);
    }
    // The finish crossing of this tick starts the next timed lap. The clock
    // has already moved on: the passage keeps the tick of the crossing.
    race_bike_set_gate_count(player, g);
    race_bike_progress(player);
    // Only a count of g + 1 shows that passage g was counted again and has a tick to replace.
    if (race_bike_gate_count(player) == g + 1)
        race_bike_set_gate_tick(player, g, crossing_tick);
}

}  // namespace

// A lap count that differs from the one before the tick means a lap was completed. The ghost comes
// first, since the player's lap frees it, and the standings last, so that they see the reset
// counts.
void time_trial_laps(int player_laps, int ghost_laps)
{
    int F = track_world.track_timing.first_lap_length,
        N = track_world.track_timing.normal_lap_length;
    BikeObject *ghost = race_bikes[1];
    if (ghost && race_bike_laps_done(ghost) != ghost_laps)
        note_lap(timed_lap_ticks(ghost, F - 1, F - 1 + N));
    BikeObject *player = race_bikes[0];
    if (player && race_bike_laps_done(player) != player_laps)
        time_trial_player_lap(player, ghost);
    race_update_standings();
}


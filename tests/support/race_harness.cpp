// The headless race harness.

#include "support/race_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "core/gl_probe.h"
#include "core/util.h"
#include "frontend/game.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "support/gl_harness.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

// Lent to track_run as a one-entry track list. The strings are strdup copies owned here until the
// next open or close.
char *harness_dirs[1];
char *harness_names[1];

bool bike_finite(const BikeObject *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(bike->bodies[i]);
        const dReal *v = dBodyGetLinearVel(bike->bodies[i]);
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(p[k]) || !std::isfinite(v[k]))
                return false;
    }
    return true;
}

}  // namespace

bool race_harness_open(const char *track_folder)
{
    if (!gl_harness_window())
        return false;
    // Extensions are set up once per process, while the steps below run on each open.
    static bool probed;
    if (!probed) {
        gfx_init_extensions();
        probed = true;
    }
    util_set_main_window(nullptr);  // no loading screens
    game_install_hooks();    // the program's hooks; the track list below is faked
    phys_world_create();
    // Freeing the previous copy lets open run again without a close; on the first call the pointer
    // is null and free does nothing.
    free(harness_dirs[0]);
    harness_dirs[0] = strdup(track_folder);
    free(harness_names[0]);
    harness_names[0] = strdup(track_folder);
    track_run.track_dirs = harness_dirs;
    track_run.track_names = harness_names;
    track_run.track_count = 1;
    race_setup.track_choice = 0;
    return true;
}

void race_harness_start(const int *lineup, int length_ticks, int laps)
{
    phys_race.tick = 0;
    race_start(lineup, 0, 0, length_ticks, laps, 2);
}

void race_harness_drive(RaceDriver driver, void *user)
{
    int viewed = race_state.viewed_slot;
    BikeObject *local = race_slot_kind(viewed) == SLOT_LOCAL ? race_slot_bike(viewed) : nullptr;
    if (local && driver) {
        InputState input;
        // Zeroed so a driver sets only the controls it wants; the gate pilot returns early and
        // relies on this.
        memset(&input, 0, sizeof input);
        driver(&input, local, phys_race.tick, user);
        phys_apply_controls(local, &input);
    }
}

RaceRun race_harness_run(int tick_cap, RaceDriver driver, void *user)
{
    // finite starts true and is only ever cleared: a bad body marks the run but doesn't stop it. A
    // race already finished returns 0 ticks.
    RaceRun run = {0, false, true};
    while (run.ticks < tick_cap && !race_state.finished) {
        race_harness_drive(driver, user);
        race_tick();
        run.ticks++;
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_bikes[s] && !bike_finite(race_bikes[s]))
                run.finite = false;
    }
    run.finished = race_state.finished != 0;
    return run;
}

void race_harness_close(void)
{
    // Racing ends while the track list is still valid, and track_run lets go of the strings before
    // they are freed.
    race_shutdown();
    track_run.track_dirs = nullptr;
    track_run.track_names = nullptr;
    track_run.track_count = 0;
    for (char **name : {&harness_dirs[0], &harness_names[0]}) {
        free(*name);
        *name = nullptr;
    }
}

void race_harness_gate_pilot(InputState *input, const BikeObject *bike, int tick, void *user)
{
    (void)user;
    // The start tick itself still counts as held.
    if (tick <= phys_race.start_tick) {
        input->front_brake = 1.0f;
        input->rear_brake = 1.0f;
        input->sit_dab = 1.0f;
        return;
    }
    int entry = race_passage_entry(bike->gates_passed);
    if (entry < 0)
        return;
    // The remainder strips the flag from the entry: 3 and AI_SWITCH_POINT_FLAG + 3 both give
    // checkpoint 3.
    const Checkpoint *c = &track_world.track_timing.checkpoints[entry % AI_SWITCH_POINT_FLAG];
    // A point a little past the gate's plane, so the front wheel crosses it.
    float tx = c->x + c->nx * 8.0f, tz = c->z + c->nz * 8.0f;

    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]);
    const dReal *r = dBodyGetRotation(bike->bodies[BIKE_BODY_FRAME]);
    const dReal *v = dBodyGetLinearVel(bike->bodies[BIKE_BODY_FRAME]);
    float fx = (float)-r[2], fz = (float)-r[10];   // the bike faces its -z
    float dx = tx - (float)p[0], dz = tz - (float)p[2];
    // Signed angle from the cross and dot products, so neither vector needs normalising. Facing
    // (0, -1) with the target at (10, 0), they are 10 and 0, giving about 1.57, which the clamp
    // below turns into full steer.
    float error = atan2f(fx * dz - fz * dx, fx * dx + fz * dz);   // > 0: target to the right
    float speed = sqrtf((float)(v[0] * v[0] + v[2] * v[2]));

    // The bike turns right for a positive steer; the input may be reversed.
    float steer = phys_clamp(1.5f * error, -1.0f, 1.0f);
    input->steer = bike_settings.reverse_steering ? -steer : steer;
    // Sharp turns lower the target speed. With error 0.7 and speed 28, wanted is 18, so throttle
    // drops to 0.1 and the rear brake comes on, since 28 exceeds 26; between 18 and 26 the bike
    // just eases off.
    float wanted = fabsf(error) > 0.6f ? 18.0f : 30.0f;
    input->throttle = speed < wanted ? 0.8f : 0.1f;
    if (speed > wanted + 8.0f)
        input->rear_brake = 0.5f;
}

std::vector<uint8_t> race_harness_states(void)
{
    std::vector<uint8_t> out;
    // Empty slots add no bytes, so bikes in slots 0 and 3 give two adjacent records.
    for (int s = 0; s < RACE_SLOTS; s++) {
        if (!race_bikes[s])
            continue;
        uint8_t record[BIKE_STATE_BYTES];
        phys_state_pack(race_bikes[s], record);
        out.insert(out.end(), record, record + BIKE_STATE_BYTES);
    }
    return out;
}

// Timing-gate progress, lap times and the finish of each rider.

#include "race/progress.h"

#include "bike/bike.h"
#include "bike/phys_world.h"
#include "core/util.h"
#include "race/ai_lines.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/timing.h"
#include "world/track_state.h"

namespace {

// F in the passage formulas; normal_len gives N. The functions that divide by N rely on
// race_track_timed having held.
int first_len()
{
    return track_world.track_timing.first_lap_length;
}
int normal_len()
{
    return track_world.track_timing.normal_lap_length;
}

// The rider who leads the standings, or null.
const BikeObject *leader_bike()
{
    if (standings_count <= 0)
        return nullptr;
    return race_slot_bike(standings[0].slot);
}

// Pads with -1 up to and including entry i, so a passage never recorded reads as skipped. Growth
// can fail, so callers test the count again before writing entry i.
void grow_ticks(BikeObject *bike, int i)
{
    DynArray *a = &race_rider(bike)->gate_ticks;
    if (a->element_size != (int)sizeof(int))
        util_array_init(a, (int)sizeof(int));
    int none = -1;
    while (a->count <= i) {
        int before = a->count;
        util_array_append(a, &none);
        if (a->count == before)
            return;   // could not grow
    }
}

// The last lap-end passage of a rider with g passages (passage 0 before
// the end of the first lap).
int last_lap_end(int g)
{
    // With F = 10 and N = 8, 17 passages give 9 + 8 * 0 = 9 and 18 give 9 + 8 * 1 = 17.
    int F = first_len(), N = normal_len();
    if (g < F)
        return 0;
    return F - 1 + N * ((g - F) / N);
}

}  // namespace

int race_track_timed(void)
{
    return track_world.track_timing.checkpoint_count > 0 && track_world.track_timing.checkpoints &&
           track_world.track_timing.lap_sequence && first_len() > 0 && normal_len() > 0;
}

int race_passage_entry(int i)
{
    if (!race_track_timed() || i < 0)
        return -1;
    int F = first_len(), N = normal_len();
    // With F = 10 and N = 8, passage 17 reads entry 17 and passage 18 wraps to entry 10, where the
    // repeating part starts.
    int pos = i < F ? i : F + (i - F) % N;
    return track_world.track_timing.lap_sequence[pos];
}

int race_passage_ends_lap(int i)
{
    if (!race_track_timed())
        return 0;
    int d = i + 1 - first_len();
    // The sign test matters because a negative d can divide evenly too: with F = 10 and N = 8,
    // passage 1 gives d = -8, yet ends no lap.
    return d >= 0 && d % normal_len() == 0;
}

int race_laps_done_of(int g)
{
    if (!race_track_timed() || g < first_len())
        return 0;
    return (g - first_len()) / normal_len() + 1;
}

int race_lap_end_passage(int k)
{
    return first_len() - 1 + normal_len() * (k - 1);
}

int race_final_passage(void)
{
    if (race_state.final_lap == 0)
        return 0;
    return race_lap_end_passage(race_state.final_lap);
}

int race_bike_gate_count(const BikeObject *bike)
{
    return bike->gates_passed;
}

int race_bike_gate_tick(const BikeObject *bike, int i)
{
    const DynArray *a = &race_rider(bike)->gate_ticks;
    if (i < 0 || i >= a->count || !a->data)
        return -1;
    return *(const int *)util_array_at(a, i);
}

int race_bike_set_gate_tick(BikeObject *bike, int i, int tick)
{
    if (i < 0 || !race_track_timed())
        return 0;
    // The index may come from the network: no growing towards a passage no
    // race reaches.
    int laps = race_state.final_lap;
    if (laps < 0 || laps > RACE_GATE_TICK_LAP_CAP)
        laps = RACE_GATE_TICK_LAP_CAP;
    // With F = 10, N = 8 and three laps the limit is 9 + 8 * 4 = 41, two laps past final passage
    // 25. The sum is 64-bit because the lap cap times a long lap could overflow an int.
    long long limit = (long long)first_len() - 1 +
                      (long long)normal_len() * (laps - 1 + RACE_GATE_TICK_MARGIN_LAPS);
    if ((long long)i > limit)
        return 0;
    grow_ticks(bike, i);
    if (i >= race_rider(bike)->gate_ticks.count)
        return 0;
    *(int *)util_array_at(&race_rider(bike)->gate_ticks, i) = tick;
    return 1;
}

void race_bike_set_gate_count(BikeObject *bike, int n)
{
    if (n < 0)
        n = 0;
    if (n < bike->gates_passed)
        race_rider(bike)->bike_finished = 0;
    if (race_rider(bike)->gate_ticks.count > n)
        race_rider(bike)->gate_ticks.count = n;
    bike->gates_passed = n;
    bike->down_mark = 0;
}

int race_bike_laps_done(const BikeObject *bike)
{
    return race_laps_done_of(bike->gates_passed);
}

float race_bike_lap_time(const BikeObject *bike, int n)
{
    if (!race_track_timed())
        return 0.0f;
    int done = race_bike_laps_done(bike);
    if (n < 0)
        n = done;
    if (n < 1 || n > done)
        return 0.0f;
    int start, end;
    // Lap 1 has no earlier lap end to start from. With F = 10 and N = 8, lap 2 runs from passage 9
    // to passage 17.
    if (n == 1) {
        start = phys_race.start_tick;
        end = race_bike_gate_tick(bike, first_len() - 1);
    } else {
        start = race_bike_gate_tick(bike, race_lap_end_passage(n - 1));
        end = race_bike_gate_tick(bike, race_lap_end_passage(n));
    }
    if (start == -1 || end == -1)
        return 0.0f;
    return (float)(end - start) * TICK_SECONDS;
}

int race_bike_check_finished(BikeObject *bike)
{
    if (race_rider(bike)->bike_finished)
        return 1;
    if (!race_track_timed())
        return 0;
    const BikeObject *leader = leader_bike();
    if (!leader)
        return 0;
    int P = race_final_passage();
    if (leader->gates_passed <= P)
        return 0;
    int T = race_bike_gate_tick(leader, P);
    if (T == -1)
        return 0;
    // Ticks decide, not lap counts: if the leader finished at tick 9000, a rider whose last lap
    // end was at 8800 rides on, and one at 9000 or later is done.
    int own = race_bike_gate_tick(bike, last_lap_end(bike->gates_passed));
    if (own != -1 && own >= T) {
        race_rider(bike)->bike_finished = 1;
        return 1;
    }
    return 0;
}

void race_bike_progress(BikeObject *bike)
{
    if (!race_track_timed() || race_rider(bike)->bike_finished)
        return;
    const dReal *p = dBodyGetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL]);
    race_bike_progress_at(bike, (float)p[0], (float)p[2]);
}

void race_bike_progress_at(BikeObject *bike, float front_x, float front_z)
{
    if (!race_track_timed() || race_rider(bike)->bike_finished)
        return;
    ai_progress_sample(bike);

    // Offset 0 is the next gate; 1 and 2 let a rider miss up to two gates, -3 and -2 allow a
    // return to one missed earlier. The gate just counted (-1) is left out. With 10 passed,
    // passages 7, 8, 10, 11 and 12 are tried in that order, and the first that counts ends the
    // scan.
    static const int offsets[] = {-3, -2, 0, 1, 2};
    bool missing = false;
    bool counted = false;
    for (int offset : offsets) {
        int i = bike->gates_passed + offset;
        if (i < 0)
            continue;
        // A gap stays noted for the rest of the scan, so one at offset -3 also lets -2 count
        // again.
        int tick = race_bike_gate_tick(bike, i);
        if (tick == -1)
            missing = true;

        int entry = race_passage_entry(i);
        // The remainder drops the switch-point flag; entry itself keeps it for the test further
        // down.
        int index = entry % AI_SWITCH_POINT_FLAG;
        if (index < 0 || index >= track_world.track_timing.checkpoint_count)
            continue;
        const Checkpoint *c = &track_world.track_timing.checkpoints[index];
        // The wheel must be within the radius and on the side the normal points to. With radius 10
        // and normal (1, 0), an offset of (3, 4) passes and (-3, 4) does not.
        float dx = front_x - c->x, dz = front_z - c->z;
        bool across = dx * dx + dz * dz <= c->radius * c->radius && dx * c->nx + dz * c->nz >= 0.0f;

        if (!across) {
            // No gate beyond an unpassed lap end counts.
            if (race_passage_ends_lap(i) && tick == -1)
                return;
            continue;
        }
        if (offset < 0 && !missing)
            continue;   // a gate already counted, crossed again

        // Has to come before down_mark is cleared at the end of the method.
        if (bike->down_mark)
            ai_spoil_path(bike);
        // The count stands at i while the tick is stored and ai_switch_point runs. Going from 10
        // to passage 12 with ten ticks held leaves -1 for 10 and 11, and the count ends at 13.
        bike->gates_passed = i;
        grow_ticks(bike, i);
        if (i < race_rider(bike)->gate_ticks.count)
            *(int *)util_array_at(&race_rider(bike)->gate_ticks, i) = phys_race.tick;
        if (entry < AI_SWITCH_POINT_FLAG)
            ai_switch_point(bike, i, offset);
        bike->gates_passed = i + 1;
        counted = true;
        break;
    }
    if (!counted)
        return;

    int g = bike->gates_passed;
    if (race_passage_ends_lap(g - 1) && !race_rider(bike)->bike_finished) {
        // The standings still predate this passage, so a rider who has just taken the lead is not
        // the leader here; the rider's own lap count covers that case.
        const BikeObject *leader = leader_bike();
        bool leader_done = leader && leader->gates_passed > race_final_passage();
        if (leader_done || race_laps_done_of(g) >= race_state.final_lap) {
            race_rider(bike)->bike_finished = 1;
            if (race_slot_kind(bike->slot) == SLOT_ROBOT)
                ai_finish_slowdown(bike);
        }
    }
    race_update_standings();
    bike->down_mark = 0;
}

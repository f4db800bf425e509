// The race tick.
//
// The threaded tick. With race_threads above 1 and at least
// MIN_THREADED_BIKES bikes, four passes spread over the worker pool
// (online only the world step); everything else runs on the calling
// thread in the plain order (the remote riders, dirt emission, ruts, the
// seats of crashes about to end, roost, start gates, the clock, the demos,
// the time-trial laps), and so does all of a smaller field's tick. The
// same race comes out at every thread count because no result depends on
// which thread ran what or when:
//
// - Ground pass: one job a bike. A job reads the bike, its shapes and the
//   ground and the track objects, writes only the bike's bounds
//   (slot_bounds) and its own list of pending contacts; the joints are
//   made afterwards on the calling thread in list order.
// - Pair pass: one job a row of the speed-sorted list. A job reads the
//   bikes' bodies, shapes and bounds and writes only its row's pair list;
//   the rows are applied afterwards on the calling thread in row order.
// - World step: the physics library's islands, each solved whole on one
//   thread; a body is written only by the thread of its island.
// - Per bike: in slot order on the calling thread (in_slot_order), each
//   bike's robot driving, then either its whole force step (the bikes
//   phys_bike_forces_ask_race names: their rest reads the race) or only
//   its fall mark, then its gate progress, which writes its gate count
//   and ticks and the standings. A bike is handed out once all that is
//   done for it; one worker follows and runs the rest of its force step
//   (later_step), which reads and writes only that bike, its bodies and
//   joints (the world's joint list shared under a lock) and the ground.
//   The rest of a bike's force step always follows its driving and its
//   progress, and runs on one thread.
//
// The rule this leans on: while the follower runs the force steps of the
// bikes already handed out, the slot-order pass drives the later robots, and a
// robot reads other bikes, those among them. What it may read of another
// bike is what no force step writes: its frame body's position,
// orientation and velocity (a force step only adds forces and torques,
// which the world step reads), and the gate counts, gate ticks and
// standings, which only the slot-order pass writes. It must never read
// what a force step writes: the crash timer, the rider's body, the
// controls and the force and torque accumulators. Today the robots read
// only frame bodies and gates. A robot that needed more of another bike
// would have to read it before the force steps start or make that bike's
// force step run in slot order.

#include "race/race_tick.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_pose.h"
#include "bike/bike_state.h"
#include "bike/bike_step.h"
#include "bike/collide.h"
#include "bike/crash.h"
#include "bike/phys_world.h"
#include "bike/roost_emit.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/util.h"
#include "platform/qwil_pool.h"
#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "race/demo.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/race_hooks.h"
#include "race/rider_history.h"
#include "race/standings.h"
#include "race/time_trial.h"
#include "world/roost.h"
#include "world/terrain.h"
#include "world/terrain_edit.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/track_state.h"

RaceTickTimes race_tick_times;
int race_tick_timing;

namespace {

// Adds the seconds of its scope to a field of race_tick_times while
// timing is on.
class PartTimer {
public:
    explicit PartTimer(double *field) : field_(race_tick_timing ? field : nullptr)
    {
        if (field_)
            begin_ = std::chrono::steady_clock::now();
    }
    ~PartTimer()
    {
        if (field_)
            *field_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_)
                           .count();
    }
    PartTimer(const PartTimer &) = delete;
    PartTimer &operator=(const PartTimer &) = delete;

private:
    double *field_;
    std::chrono::steady_clock::time_point begin_;
};

constexpr int SPECTATOR_ENTRY = RACE_SLOTS;
constexpr int SPECTATOR_DELAY_TICKS = 127;
constexpr int MAX_EXTRAPOLATE_TICKS = 64;
constexpr float GATE_FALL_PER_SECOND = 8.0f;
// A bike pressing a closed gate holds it up for at most this long past the
// drop; then it falls whatever presses it.
constexpr int GATE_HOLD_TICKS = 32;
constexpr float GATE_TILT = 0.5890486f;    // 3 pi / 16
constexpr float FALSE_START_SECONDS = 15.0f;

bool spectating()
{
    return race_net.race_entry == SPECTATOR_ENTRY;
}

bool silent_a_second(int slot)
{
    return (float)(phys_race.tick - race_net.last_state_tick[slot]) * TICK_SECONDS >= 1.0f;
}

void remote_riders()
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || slot_kinds[s] != SLOT_EXTERNAL)
            continue;
        if (spectating()) {
            uint8_t record[BIKE_STATE_BYTES];
            net_state_at(s, record, phys_race.tick - SPECTATOR_DELAY_TICKS);
            phys_state_unpack(bike, record, 5, 1);
        } else if (phys_race.tick > race_net.last_state_tick[s]) {
            int gap = phys_race.tick - race_net.last_state_tick[s];
            phys_remote_extrapolate(bike, gap < MAX_EXTRAPOLATE_TICKS ? gap : MAX_EXTRAPOLATE_TICKS);
        }
    }
}

// Fewer bikes than this are passed on the calling thread: waking the
// workers would cost more than their share of the work.
constexpr int MIN_THREADED_BIKES = 16;

// The thread count of this race; the workers start with the first tick
// that has enough bikes for them, so a small race never starts any.
int threads_wanted = 1;

void start_workers(void)
{
    if (qwil_pool_threads() == threads_wanted)
        return;
    int used = qwil_pool_set_threads(threads_wanted);
    if (used != threads_wanted) {
        qwil_log("Race tick: %d thread%s (%d asked; no more could be started)\n", used,
                 used == 1 ? "" : "s", threads_wanted);
        threads_wanted = used;
    }
}

bool threaded(int count)
{
    return threads_wanted > 1 && count >= MIN_THREADED_BIKES;
}

// Each bike's bounds of this tick, its shapes placed at its poses, by slot:
// made with its ground pass and read by the pair pass.
CollBikeBounds slot_bounds[RACE_SLOTS];

const CollBikeBounds *bounds_of(const BikeObject *bike)
{
    return &slot_bounds[bike->slot];
}

// Every pair of the speed-sorted list, faster bike first; a pair whose
// bounding spheres do not meet is passed over. With workers the pairs are
// measured at once, a row of the list to a job, and made afterwards in
// the serial pass's order.
void bike_pairs(BikeObject *const *list, int count)
{
    PartTimer timer(&race_tick_times.pairs);
    // Most pairs lie apart: their spheres are compared here, and only the
    // pairs that may meet are measured (which compares them again).
    static const CollBikeBounds *bounds[RACE_SLOTS];
    for (int i = 0; i < count; i++)
        bounds[i] = bounds_of(list[i]);
    if (!threaded(count)) {
        for (int i = 0; i < count; i++)
            for (int j = i + 1; j < count; j++)
                if (phys_bounds_meet(bounds[i], bounds[j]))
                    phys_collide_bikes_bounded(list[i], list[j], 0, bounds[i], bounds[j]);
        return;
    }
    start_workers();
    static CollPairList *rows[RACE_SLOTS];
    for (int i = 0; i < count; i++)
        if (!rows[i])
            rows[i] = coll_pair_list_create();
    struct Work {
        BikeObject *const *list;
        int count;
    } work = {list, count};
    qwil_pool_run(
        [](void *user, int i) {
            const Work *w = (const Work *)user;
            BikeObject *a = w->list[i];
            coll_pair_list_clear(rows[i]);
            for (int j = i + 1; j < w->count; j++)
                if (phys_bounds_meet(bounds[i], bounds[j]))
                    coll_pairs_measure(rows[i], a, w->list[j], bounds[i], bounds[j]);
        },
        &work, count);
    for (int i = 0; i < count; i++)
        coll_pair_list_apply(rows[i]);
}

// The ground and track-object pass of each bike, in list order, with its
// bounds. With workers the passes run at once and their joints are made
// afterwards in list order, as the serial pass makes them.
void ground_and_objects(BikeObject *const *list, int count)
{
    PartTimer timer(&race_tick_times.ground);
    if (!threaded(count)) {
        for (int i = 0; i < count; i++) {
            CollBikeBounds *bounds = &slot_bounds[list[i]->slot];
            phys_bike_bounds_placed(list[i], bounds);
            track_collide_bike_placed(list[i], bounds);
        }
        return;
    }
    start_workers();
    static CollPending *pending[RACE_SLOTS];
    for (int i = 0; i < count; i++)
        if (!pending[i])
            pending[i] = coll_pending_create();
    qwil_pool_run(
        [](void *user, int i) {
            BikeObject *bike = ((BikeObject *const *)user)[i];
            CollBikeBounds *bounds = &slot_bounds[bike->slot];
            phys_bike_bounds_placed(bike, bounds);
            track_collide_bike_deferred(bike, pending[i], bounds);
        },
        (void *)list, count);
    for (int i = 0; i < count; i++)
        coll_pending_apply(pending[i]);
}

// The list sorted by frame speed, fastest first, as util_heapsort with
// race_cmp_speed_desc sorts it: the same sort over the same comparisons,
// each bike's speed worked out once rather than at every comparison.
struct SpeedKey {
    float speed;
    BikeObject *bike;
};

int cmp_speed_key_desc(const void *a, const void *b)
{
    float sa = ((const SpeedKey *)a)->speed, sb = ((const SpeedKey *)b)->speed;
    if (sa < sb)
        return 1;
    if (sa > sb)
        return -1;
    return 0;
}

void sort_by_speed(BikeObject **list, int count)
{
    SpeedKey keys[RACE_SLOTS];
    for (int i = 0; i < count; i++) {
        keys[i].speed = race_frame_speed(list[i]);
        keys[i].bike = list[i];
    }
    util_heapsort(keys, count, (int)sizeof keys[0], cmp_speed_key_desc);
    for (int i = 0; i < count; i++)
        list[i] = keys[i].bike;
}

void collisions(bool online)
{
    BikeObject *list[RACE_SLOTS];
    int count = 0;
    if (!online) {
        for (int s = 0; s < RACE_SLOTS; s++) {
            BikeObject *bike = race_bikes[s];
            if (!bike)
                continue;
            if (slot_kinds[s] == SLOT_EXTERNAL) {
                phys_remote_collide();
                continue;
            }
            list[count++] = bike;
        }
        ground_and_objects(list, count);
        // A rider who has finished is out of the race: his bike keeps to the
        // ground but meets no other bike, so the riders stopping past the
        // line are no wall for those who finish after them or are still on
        // their lap.
        int racing = 0;
        for (int i = 0; i < count; i++)
            if (!race_rider(list[i])->bike_finished)
                list[racing++] = list[i];
        sort_by_speed(list, racing);
        bike_pairs(list, racing);
        return;
    }

    BikeObject *own = race_slot_bike(race_net.server_slot);
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || slot_kinds[s] != SLOT_EXTERNAL)
            continue;
        if (own && (silent_a_second(s) || (race_rider_overdue(bike) && !race_rider_overdue(own))))
            continue;
        list[count++] = bike;
        phys_remote_collide();
    }
    if (!own)
        return;
    track_collide_bike(own);
    if (spectating())
        return;
    if (race_bike_check_finished(own))
        return;
    util_heapsort(list, count, (int)sizeof list[0], race_cmp_speed_desc);
    for (int i = 0; i < count; i++)
        if (!race_bike_check_finished(list[i]))
            phys_collide_bikes(own, list[i], 1);
}

void dirt_emission()
{
    int occupied[RACE_SLOTS];
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_bikes[s])
            occupied[n++] = s;
    if (n == 0)
        return;
    unsigned first = (unsigned)phys_race.tick % (unsigned)n;
    for (int k = 0; k < n; k++) {
        int s = occupied[(first + (unsigned)k) % (unsigned)n];
        roost_emit_bike(race_bikes[s], slot_kinds[s] != SLOT_EXTERNAL);
    }
}

RutWheel rut_wheel(const WheelContact *w)
{
    RutWheel r;
    memcpy(r.point, w->point, sizeof r.point);
    r.depth = w->depth;
    const dReal *v = dBodyGetLinearVel(w->body);
    r.speed = sqrtf((float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    r.force_x = (float)w->feedback.f1[0];
    r.force_z = (float)w->feedback.f1[2];
    return r;
}

// A crash about to end (its last tick) waits while another bike is where
// its rider would be put back on the seat: the force step reads the mark.
void seats()
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || slot_kinds[s] == SLOT_EXTERNAL || bike->crash_timer != 1)
            continue;
        // Bikes that do not meet (either rider has finished) share a seat.
        int taken = 0;
        if (!race_rider(bike)->bike_finished)
            for (int o = 0; o < RACE_SLOTS && !taken; o++)
                if (race_bikes[o] && o != s && !race_rider(race_bikes[o])->bike_finished)
                    taken = phys_crash_seat_taken(bike, race_bikes[o]);
        bike->seat_taken = taken;
    }
}

void ruts()
{
    if (!(runtime_settings.erode_amount > 0.0f) || !track_world.active_terrain)
        return;
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike || slot_kinds[s] == SLOT_EXTERNAL)
            continue;
        RutWheel front = rut_wheel(&bike->front_contact);
        RutWheel rear = rut_wheel(&bike->rear_contact);
        float frame[3];
        phys_vec_to_float(frame, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
        terrain_dig_ruts(track_world.active_terrain, bike->rut_marks, &bike->rut_read_index,
                         &bike->rut_write_index, &front, &rear, frame);
    }
}

// Online, the local rider is held braked after moving before the drop.
void false_start(BikeObject *bike)
{
    if (race_state.false_start_hold >= 1) {
        race_state.false_start_hold--;
        phys_bike_set_front_brake(bike, 1.0f);
        phys_bike_set_rear_brake(bike, 1.0f);
        phys_bike_set_back_up(bike, 0.0f);
        phys_bike_set_clutch(bike, 0.0f);
        phys_bike_set_throttle(bike, 0.0f);
        phys_bike_set_dab(bike, 1.0f);
        return;
    }
    if (phys_race.tick > phys_race.start_tick)
        return;
    float p[3];
    phys_vec_to_float(p, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
    float dx = p[0] - race_state.player_start[0], dy = p[1] - race_state.player_start[1],
          dz = p[2] - race_state.player_start[2];
    if (dx * dx + dy * dy + dz * dz >= 9.0f) {
        race_state.false_start_hold =
            (int)(FALSE_START_SECONDS / TICK_SECONDS) + (phys_race.start_tick - phys_race.tick);
        msg_print("15 second false start penalty\n");
    }
}

// The bikes in the race.
int field_size()
{
    int bikes = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        bikes += race_bikes[s] != nullptr;
    return bikes;
}

// A robot's driving of its bike this tick, timed.
void drive_if_robot(BikeObject *bike, int kind)
{
    if (kind == SLOT_ROBOT) {
        PartTimer timer(&race_tick_times.robots);
        ai_update(bike);
    }
}

// Per slot in order, as per_bike runs them, but with the force steps that
// read nothing of the race taken out of the order (see the threaded tick
// at the top): one worker follows the order and takes the rest of those
// force steps one bike after another as the bikes come out of it. A
// bike's force step costs less than its robot's driving, so one follower
// keeps up; more would only wait, and wake, once a bike for a few
// microseconds of work.
struct LaterSteps {
    BikeObject *bike[RACE_SLOTS];   // null: stepped in order
    int simulated[RACE_SLOTS];
};
LaterSteps later;

void in_slot_order(void *)
{
    int n = 0;
    ai_field_take();
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike)
            continue;
        int kind = slot_kinds[s];
        drive_if_robot(bike, kind);
        int simulated = kind != SLOT_EXTERNAL;
        if (phys_bike_forces_ask_race(bike, simulated)) {
            phys_bike_step(bike, simulated);
            later.bike[n] = nullptr;
        } else {
            phys_bike_fall_mark(bike);
            later.bike[n] = bike;
            later.simulated[n] = simulated;
        }
        race_bike_progress(bike);
        ai_field_retake(bike);
        qwil_pool_set_ready(++n);
    }
    ai_field_drop();
}

void later_step(void *, int i)
{
    if (later.bike[i])
        phys_bike_forces(later.bike[i], later.simulated[i]);
}

void per_bike_threaded(int bikes)
{
    // The robots' share is timed inside; the force steps take the rest.
    double robots_before = race_tick_times.robots, whole = 0.0;
    {
        PartTimer timer(&whole);
        start_workers();
        phys_world_share_joints(1);
        qwil_pool_run_follow(later_step, nullptr, bikes, in_slot_order, nullptr);
        phys_world_share_joints(0);
    }
    race_tick_times.force += whole - (race_tick_times.robots - robots_before);
}

void per_bike(bool online)
{
    if (!online) {
        int bikes = field_size();
        if (threaded(bikes)) {
            per_bike_threaded(bikes);
            return;
        }
    }
    if (!online)
        ai_field_take();
    for (int s = 0; s < RACE_SLOTS; s++) {
        BikeObject *bike = race_bikes[s];
        if (!bike)
            continue;
        int kind = slot_kinds[s];
        drive_if_robot(bike, kind);
        PartTimer timer(&race_tick_times.force);
        if (online && kind == SLOT_EXTERNAL)
            phys_bike_disable(bike);
        if (online && kind == SLOT_LOCAL)
            false_start(bike);
        phys_bike_step(bike, kind != SLOT_EXTERNAL);
        if (!online || kind == SLOT_LOCAL)
            race_bike_progress(bike);
        ai_field_retake(bike);
    }
    ai_field_drop();
}

// The bike layer steps the whole physics world (the per-step joints go),
// its islands spread over the workers when the field is large enough.
void world_step()
{
    PartTimer timer(&race_tick_times.world_step);
    int threads = 1;
    if (threaded(field_size())) {
        start_workers();
        threads = threads_wanted;
    }
    phys_world_set_step_threads(threads);
    phys_world_step();
}

// Before the drop the gates stand; from the drop tick on each falls in
// 1/8 s. A bike pressing a closed gate holds it up for that tick, but only
// within a quarter of a second of the drop: a rider who holds the throttle
// against his gate from before the drop (and does not let go) would keep
// it shut for good. After that, and once a gate has begun to fall, it
// comes down, pushing aside a tyre that rests on it. A gate that is down
// is left alone. A time trial begins long after its drop and leaves the
// gates as they are.
void start_gates_step()
{
    if (race_state.time_trial)
        return;
    int tick = phys_race.tick, start = phys_race.start_tick;
    for (int g = 0; g < track_world.start_gates.count && g < START_GATE_COUNT; g++) {
        int index = track_world.start_gates.object[g];
        if (index < 0 || index >= track_world.track_objects.count ||
            !(track_world.start_gates.drop[g] > 0.0f))
            continue;
        TrackObject *object = (TrackObject *)util_array_at(&track_world.track_objects, index);
        float drop = 1.0f;
        if (tick >= start) {
            if (track_world.start_gates.drop[g] == 1.0f && object->last_contact_tick == tick &&
                tick - start < GATE_HOLD_TICKS)
                continue;
            drop = track_world.start_gates.drop[g] - GATE_FALL_PER_SECOND * TICK_SECONDS;
            if (drop < 0.0f)
                drop = 0.0f;
            track_world.start_gates.drop[g] = drop;
        }
        race_start_gate_matrix(object->rotation, object->x, object->z, object->angle, drop);
    }
}

}  // namespace

void race_start_gate_matrix(float rotation[3][3], float x, float z, float angle, float drop)
{
    float yaw[3][3];
    track_object_matrix(yaw, x, z, angle);
    float t = drop * GATE_TILT;
    float c = cosf(t), s = sinf(t);
    const float tilt[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, c, s}, {0.0f, -s, c}};
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++)
            rotation[r][k] = yaw[r][0] * tilt[0][k] + yaw[r][1] * tilt[1][k] + yaw[r][2] * tilt[2][k];
}

int race_tick_threads_wanted(void)
{
    int n = runtime_settings.race_threads;
    if (n <= 0) {
        n = qwil_cpu_count() - 1;
        if (n > 8)
            n = 8;
    }
    // More threads than processors only take turns on them: a worker
    // waiting for its turn would hold the processor the thread it waits
    // for needs.
    int cpus = qwil_cpu_count();
    if (n > cpus)
        n = cpus;
    if (n < 1)
        n = 1;
    if (n > 64)
        n = 64;
    return n;
}

void race_tick_start_threads(void)
{
    qwil_pool_stop();
    threads_wanted = race_tick_threads_wanted();
    int asked = runtime_settings.race_threads;
    if (asked > threads_wanted && threads_wanted == qwil_cpu_count())
        qwil_log("Race tick: %d thread%s (%d asked; the processors this process may use)\n",
                 threads_wanted, threads_wanted == 1 ? "" : "s", asked);
    else
        qwil_log("Race tick: %d thread%s\n", threads_wanted, threads_wanted == 1 ? "" : "s");
}

void race_tick_stop_threads(void)
{
    qwil_pool_stop();
    phys_world_set_step_threads(1);
}

void race_tick(void)
{
    PartTimer timer(&race_tick_times.total);
    bool online = race_net.online != 0;

    if (online)
        remote_riders();

    int player_laps = 0, ghost_laps = 0;
    if (race_state.time_trial) {
        player_laps = race_bikes[0] ? race_bike_laps_done(race_bikes[0]) : 0;
        ghost_laps = race_bikes[1] ? race_bike_laps_done(race_bikes[1]) : 0;
    }

    collisions(online);
    ai_void_contact_runs();
    dirt_emission();

    if (online)
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_bikes[s] && slot_kinds[s] == SLOT_EXTERNAL)
                phys_remote_save_velocities(race_bikes[s]);
    world_step();
    if (online)
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_bikes[s] && slot_kinds[s] == SLOT_EXTERNAL)
                phys_remote_restore_velocities(race_bikes[s]);

    ruts();
    seats();
    per_bike(online);
    roost_update();
    start_gates_step();

    phys_race.tick += 1;
    if (online && (phys_race.tick & 511) == 511)
        race_update_standings();

    demo_record_tick();
    demo_play_frame();

    if (race_state.time_trial)
        time_trial_laps(player_laps, ghost_laps);
}

// Race start and shut-down: from a line-up to a field of bikes on the start
// gates of a loaded track, the time-trial restart, and the end of racing.

#include "race/race.h"

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_catalogue.h"
#include "bike/bike_controls.h"
#include "bike/bike_pose.h"
#include "bike/bike_state.h"
#include "bike/collide.h"
#include "bike/phys_world.h"
#include "bike/snd_engine.h"
#include "core/files.h"
#include "core/model.h"
#include "core/msg.h"
#include "core/texture.h"
#include "core/util.h"
#include "platform/qwil_window.h"
#include "race/ai_drive.h"
#include "race/ai_lines.h"
#include "race/demo.h"
#include "race/progress.h"
#include "race/race_hooks.h"
#include "race/race_tick.h"
#include "race/rider_history.h"
#include "race/series.h"
#include "race/standings.h"
#include "world/roost.h"
#include "world/terrain.h"
#include "world/timing.h"
#include "world/track.h"
#include "world/track_state.h"

// Builds a race in fixed stages and takes it down again: race_start stores the old event, frees
// the old bikes, sets the clock, loads the track, fills the slots and then settles laps, standings
// and camera. The stages share race_state, race_bikes and slot_kinds, and the physics reads its
// clock, terrain and timing through phys_race. Each bike's gate ticks and finish flag live in a
// record per slot, reached through race_rider. Old bikes and lines must go before a new track
// loads, and the standings come last because they need the placed bikes.
RaceState race_state = {
    (int)(5.0f / TICK_SECONDS), 0, 0, RACE_NOT_FIXED, RACE_NOT_FIXED, 0, 0, 0, 0, 0, 0, {0, 0, 0},
};
// Owns the bikes. A null entry is an empty slot, and free_slot restores the null after freeing.
BikeObject *race_bikes[RACE_SLOTS];
// The race's record of each slot, and one that stands for a slot outside
// 0..159.
static struct {
    RaceRider rider[RACE_SLOTS];
    RaceRider spare;
} race_riders;
// Twenty groups of eight spell out 160 entries. If RACE_SLOTS grew, the added entries would be
// zero-filled instead of being set to SLOT_EXTERNAL here.
int slot_kinds[RACE_SLOTS] = {
#define K8 SLOT_EXTERNAL, SLOT_EXTERNAL, SLOT_EXTERNAL, SLOT_EXTERNAL, SLOT_EXTERNAL, \
           SLOT_EXTERNAL, SLOT_EXTERNAL, SLOT_EXTERNAL
    K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8, K8,
#undef K8
};
// Non-zero makes ensure_track reload even when the folder is unchanged; it is cleared as the
// reload begins.
int track_reload_pending = 0;

static_assert((int)ENGINE_VOICE_COUNT == (int)RACE_SLOTS, "one engine voice per rider slot");

namespace {

const char *const PERSONALITY_PRACTICE = "tester";
const char *const DEFAULT_RIDER_NUMBER = "999";
// One past the last slot, so start_position's range test sends this entry to gate 0.
constexpr int SPECTATOR_ENTRY = RACE_SLOTS;

// A track folder named from outside (a demo header, the server) must stay
// inside the data and home folders: relative and without "..".
bool folder_name_ok(const char *name)
{
    return fs_relative_name_ok(name) && !strchr(name, ':');
}

// Also called for slots without a bike. The voice was loaded from the bike, so it is released
// first.
void free_slot(int s)
{
    snd_engine_free(&engine_voices[s]);
    bike_free(race_bikes[s]);
    race_bikes[s] = nullptr;
}

void free_all_bikes()
{
    qwil_log("Deallocating bikes\n");
    for (int s = 0; s < RACE_SLOTS; s++) {
        free_slot(s);
        slot_kinds[s] = SLOT_EXTERNAL;
    }
    // Standings refer to bikes by slot, so they are emptied together with the slots.
    standings_count = 0;
    qwil_log("Finished deallocating bikes\n");
}

void close_demos()
{
    demo_play_close();
    demo_record_close();
}

void frame_position(const BikeObject *bike, float out[3])
{
    phys_vec_to_float(out, dBodyGetPosition(bike->bodies[BIKE_BODY_FRAME]));
}

// The texts of the rider in slot s with working value v, its kind, and its
// robot identity (-1 for other riders). Returns 0 for a slot that stays
// empty.
int rider_for_slot(int s, int v, bool online, bool playing, int robot_n, int *demo_d,
                   RaceRiderStrings *rs, int *kind, int *identity)
{
    // Texts that no case fills stay null; place_bikes turns a null number into an empty string.
    memset(rs, 0, sizeof *rs);
    *identity = -1;
    switch (v) {
    case LINEUP_HUMAN:
        *kind = SLOT_LOCAL;
        if (online) {
            if (race_net.rider)
                race_net.rider(s, rs);
        } else {
            *rs = race_setup.rider;
        }
        // A local rider needs a number and a bike even when the setup or the network hook gave
        // none.
        if (!rs->number)
            rs->number = DEFAULT_RIDER_NUMBER;
        if (!rs->bike)
            rs->bike = bike_catalogue[0]->name;
        return 1;
    case LINEUP_NET_RIDER:
        *kind = SLOT_EXTERNAL;
        if (!race_net.rider)
            return 0;
        race_net.rider(s, rs);
        return 1;
    case LINEUP_ROBOT:
    case LINEUP_ROBOT_2STROKE:
    case LINEUP_ROBOT_4STROKE:
        break;
    default:
        // Values from LINEUP_SERIES up are robots as well and leave the switch for the robot code
        // below it.
        if (v >= LINEUP_SERIES)
            break;
        // LINEUP_EMPTY (and any value no line-up holds): a demo rider while
        // a demo plays, else nobody.
        *kind = SLOT_EXTERNAL;
        // Bounded both by the count the demo gives and by the size of the rider table. demo_d
        // moves on only when a rider is taken, so demo riders fill the empty slots in order.
        if (playing && *demo_d < demo_state.play_rider_count && *demo_d < DEMO_SLOTS) {
            demo_rider_strings(*demo_d, rs);
            (*demo_d)++;
            return 1;
        }
        return 0;
    }
    *kind = SLOT_ROBOT;
    *identity = lineup_robot_identity(v, robot_n);
    // place_bikes uses the same identity index again to pick the robot's personality.
    const RobotIdentity *id = &robot_identities[*identity];
    rs->number = id->number;
    rs->bike = id->bike;
    rs->gear = id->gear;
    rs->helmet = id->helmet;
    rs->bike_graphics = id->bike_graphics;
    rs->wheel_graphics = id->wheel_graphics;
    return 1;
}

void start_position(int s, int v, bool online, float out[3])
{
    float extent = track_world.active_terrain ? track_world.active_terrain->extent : 0.0f;
    if (online) {
        // Online, every slot but the local rider's gets a spot in a row 25 ft apart with heading
        // 0: slot 3 stands at x = 25 + 75 = 100, z = 25.
        if (v != LINEUP_HUMAN) {
            out[0] = 25.0f + 25.0f * (float)s;
            out[1] = 25.0f;
            out[2] = 0.0f;
            return;
        }
        // The local rider's gate comes from the server's entry number, not from the slot. An entry
        // outside the slot range uses gate 0.
        int e = race_net.race_entry;
        s = (e < 0 || e >= SPECTATOR_ENTRY) ? 0 : e;
    }
    lineup_start_position(s, track_world.start_gates.count, track_world.start_gates.x,
                          track_world.start_gates.z, track_world.start_gates.angle, extent, out);
}

// Makes sure the folder's track is loaded; false when it cannot be.
bool ensure_track(const char *folder, bool online)
{
    if (!folder) {
        msg_print("No track to race on\n");
        return false;
    }
    // The null test comes first so that strcmp never sees a missing folder name. Online, a terrain
    // that was modified is loaded afresh even if the folder matches.
    bool reload = !track_world.track_folder || strcmp(track_world.track_folder, folder) != 0 ||
                  (online && track_world.active_terrain && track_world.active_terrain->modified) ||
                  track_reload_pending;
    if (!reload)
        return true;
    track_reload_pending = 0;
    // track_folder keeps the interned name, because the argument may point into demo or server
    // data that changes later.
    const char *name = util_intern(folder);
    if (track_world.track_folder)
        track_unload();
    // The new generations begin before the track loads; prepare_race collects garbage only after
    // both track and bikes have loaded under them.
    tex_generation++;
    model_generation++;
    tex_memory_bytes = 0;
    // Set before track_load, which takes no argument.
    track_world.track_folder = name;
    return track_load() != 0;
}

}  // namespace

// Never returns null: a bike with a slot out of range shares the spare record, so its values are
// not its own.
RaceRider *race_rider(const BikeObject *bike)
{
    int s = bike->slot;
    return s >= 0 && s < RACE_SLOTS ? &race_riders.rider[s] : &race_riders.spare;
}

void race_rider_reset(BikeObject *bike)
{
    RaceRider *r = race_rider(bike);
    // Sets the element size on first use. Later resets only zero the count and leave the array's
    // memory in place. The bike's gates_passed is not touched here.
    if (r->gate_ticks.element_size != (int)sizeof(int))
        util_array_init(&r->gate_ticks, (int)sizeof(int));
    r->gate_ticks.count = 0;
    r->bike_finished = 0;
    ai_rider_reset(bike);
}

// Null means either a slot number out of range or an empty slot, so callers need only one test.
BikeObject *race_slot_bike(int slot)
{
    if (slot < 0 || slot >= RACE_SLOTS)
        return nullptr;
    return race_bikes[slot];
}

int race_slot_kind(int slot)
{
    if (slot < 0 || slot >= RACE_SLOTS)
        return SLOT_EXTERNAL;
    return slot_kinds[slot];
}

void race_show_loading(const char *text)
{
    track_show_loading(text);
}

void race_drop_bike(BikeObject *bike, float x, float z, float a)
{
    // A start position or heading that is not a number reads as 0.
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(a)) {
        qwil_log("Warning: bike %d has no usable start position\n", bike->slot);
        x = std::isfinite(x) ? x : 0.0f;
        z = std::isfinite(z) ? z : 0.0f;
        a = std::isfinite(a) ? a : 0.0f;
    }
    const Terrain *t = track_world.active_terrain;
    float h = 0.0f;
    // Without usable heights the ground is taken as 0; the cell_size test also prevents a division
    // by zero.
    if (t && t->heights && t->cell_size > 0.0f)
        h = terrain_sample(t, terrain_floor_cells(x / t->cell_size),
                           terrain_floor_cells(z / t->cell_size));
    // Each try starts again from the rest pose, since turning and moving build on the current
    // pose. Over ground at 10 ft the tries are at 10, 10.25, 10.5 and so on, and the bike stays at
    // the first height without contact.
    for (int step = 0;; step++) {
        phys_bike_rest_pose(bike);
        phys_bike_rotate(bike, 0.0f, 1.0f, 0.0f, a);
        phys_bike_translate(bike, x, h, z);
        h += 0.25f;
        if (!phys_collide_terrain(bike))
            break;
        // Ends the search for a bike that never comes free; it stays at the last height tried.
        if (step + 1 >= RACE_DROP_STEPS) {
            qwil_log("Warning: bike %d still touches the ground %d ft above its start\n",
                     bike->slot, RACE_DROP_STEPS / 4);
            break;
        }
    }
    race_rider_reset(bike);
}

// The finished series event; the robots' identity order from the tick of
// the race that ends.
static void end_series_event(void)
{
    // Comes first in race_start because the bikes are about to be freed and set_clock_and_format
    // zeroes the tick that seeds the shuffle.
    race_series_store_event();
    race_show_loading("Resetting...");
    lineup_shuffle_identities((uint32_t)phys_race.tick);
}

// The old race's lines, demos and bikes.
static void end_old_race(void)
{
    race_show_loading("Remembering lines...");
    // The lines are saved while the old track and its bikes still exist; with no track there is
    // nothing to save.
    if (track_world.track_folder)
        ai_save_and_reset_lines();
    close_demos();
    race_show_loading("Cleaning up...");
    free_all_bikes();
}

// The clock and the format.
static void set_clock_and_format(const int *lineup, int length_ticks, int laps, bool online)
{
    phys_race.tick = 0;
    race_state.length_ticks = length_ticks;
    race_state.laps = laps;
    race_state.start_sequence_tick = (int)(5.0f / TICK_SECONDS);
    // Takes 31 random bits to a value from 0 up to but not including 1, so the gates drop 13 to 15
    // s into the race: u = 0.5 gives 14 s. Online the server's tick replaces it.
    double u = (double)(util_rand() & 0x7fffffffu) / 2147483648.0;
    phys_race.start_tick = (int)((13.0 + 2.0 * u) / (double)TICK_SECONDS);
    if (online)
        phys_race.start_tick = race_net.start_tick;
    race_state.time_trial = lineup == nullptr;
}

// The track (a demo takes the format from its header). False when no track
// loads; playing tells whether a demo plays.
static bool choose_track(int play_demo, bool online, bool *playing)
{
    *playing = false;
    const char *folder = nullptr;
    // If the demo cannot be opened, the choice falls through to the server's or the chosen track.
    if (play_demo && demo_play_open()) {
        *playing = true;
        folder = demo_state.play_track;
        if (!folder_name_ok(folder)) {
            msg_print("Demo names an unusable track folder\n");
            folder = nullptr;
        }
    } else if (online) {
        folder = race_net.track_folder;
        if (!folder_name_ok(folder)) {
            msg_print("Server names an unusable track folder\n");
            folder = nullptr;
        }
    } else if (track_run.track_dirs && race_setup.track_choice >= 0 &&
               race_setup.track_choice < track_run.track_count) {
        folder = track_run.track_dirs[race_setup.track_choice];
    }
    // A null folder, whether refused or never chosen, fails here too. The demo is closed so that
    // no playback goes on without a track.
    if (!ensure_track(folder, online)) {
        if (*playing)
            demo_play_close();
        return false;
    }
    if (online && track_world.active_terrain)
        track_world.active_terrain->edit_lock = 1;
    // Set on each start because a reload may have replaced the terrain.
    phys_race.terrain = track_world.active_terrain;
    phys_race.timing = &track_world.track_timing;
    return true;
}

// The working line-up.
static void working_lineup(const int *lineup, bool playing, int work[RACE_SLOTS])
{
    if (race_state.time_trial) {
        race_state.best_lap_ticks = 0;
        race_state.last_lap_ticks = 0;
        // 300 s lies beyond the latest start tick of 15 s, so a time trial begins with the start
        // already past.
        phys_race.tick = (int)(300.0f / TICK_SECONDS);
    }
    // The viewed slot is used as an index later on, so it is brought into range first.
    if (race_state.viewed_slot < 0 || race_state.viewed_slot >= RACE_SLOTS)
        race_state.viewed_slot = 0;
    lineup_working(lineup, playing, work, &race_state.viewed_slot);
}

// The robots' lines for this skill.
static void robot_lines(int skill)
{
    // An unknown skill falls back to 2.
    if (skill < 0 || skill > 2)
        skill = 2;
    ai_read_lines(skill);
    race_show_loading("Analyzing lines...");
    ai_prepare_lines();
}

// The bikes on their start positions.
static void place_bikes(const int work[RACE_SLOTS], bool online, bool playing)
{
    race_show_loading("Loading bikes...");
    int robot_n = 0, demo_d = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        // Set before the rider is known, so a slot that stays empty or whose bike cannot be
        // created is left external.
        slot_kinds[s] = SLOT_EXTERNAL;
        RaceRiderStrings rs;
        int kind, identity;
        if (!rider_for_slot(s, work[s], online, playing, robot_n, &demo_d, &rs, &kind,
                            &identity))
            continue;
        float pos[3];
        start_position(s, work[s], online, pos);

        const char *bike_name = bike_info_map_legacy_name(rs.bike);
        BikeObject *bike = bike_create(bike_name, s, rs.number ? rs.number : "", rs.gear,
                                       rs.helmet, rs.bike_graphics, rs.wheel_graphics);
        if (!bike)
            continue;
        race_bikes[s] = bike;
        slot_kinds[s] = kind;
        snd_engine_load(&engine_voices[s], bike, rs.bike_graphics);
        race_drop_bike(bike, pos[0], pos[1], pos[2]);
        if (kind == SLOT_LOCAL) {
            // Read after the drop, so it includes any lift needed to clear the ground.
            frame_position(bike, race_state.player_start);
            race_state.false_start_hold = 0;
        }
        // External bikes are switched off in the physics; local riders and robots are simulated.
        if (kind == SLOT_EXTERNAL)
            phys_bike_disable(bike);
        else
            phys_bike_enable(bike);
        if (kind == SLOT_ROBOT) {
            ai_set_personality(bike, race_setup.practice ? PERSONALITY_PRACTICE
                                                         : robot_identities[identity].personality);
            // Counts only robots whose bike was created, so the number passed on for the next
            // identity has no gaps.
            robot_n++;
        }
    }
}

// Recording, dirt, textures, the laps and the gates.
static void prepare_race(int record_demo)
{
    if (record_demo)
        demo_record_open();
    roost_reset();
    ai_reset_picks();
    msg_print("%d MB texture memory used\n", tex_memory_bytes / (1 << 20));
    tex_collect_garbage();
    model_collect_garbage();
    // Zero length means the race is run over laps: 5 laps put halfway at lap 3, 4 laps at lap 2. A
    // timed race leaves both open for now.
    if (race_state.length_ticks == 0) {
        race_state.halfway_lap = (race_state.laps + 1) / 2;
        race_state.final_lap = race_state.laps;
    } else {
        race_state.halfway_lap = RACE_NOT_FIXED;
        race_state.final_lap = RACE_NOT_FIXED;
    }
    for (int g = 0; g < track_world.start_gates.count; g++)
        track_world.start_gates.drop[g] = 1.0f;
}

// Standings, the viewed rider and the camera.
static void standings_and_camera(void)
{
    race_state.finished = 0;
    race_update_standings();
    // If the viewed slot turned out empty, the view moves to the leader. With no bikes at all it
    // stays, and the null tests below cover that.
    if (!race_bikes[race_state.viewed_slot] && standings_count > 0)
        race_state.viewed_slot = standings[0].slot;
    dJointGroupEmpty(phys_contact_group);
    BikeObject *viewed = race_bikes[race_state.viewed_slot];
    if (viewed && slot_kinds[race_state.viewed_slot] == SLOT_LOCAL)
        bike_apply_setup(viewed);
    if (viewed && race_setup.place_free_camera) {
        float p[3];
        frame_position(viewed, p);
        p[1] += 5.0f;
        race_setup.place_free_camera(p);
    }
}

void race_start(const int *lineup, int play_demo, int record_demo, int length_ticks, int laps,
                int skill)
{
    race_tick_start_threads();
    // Online is recognised by the pointer itself: a copy of the server's line-up would run as an
    // offline race. The null test keeps a time trial offline even when race_net.slots is null.
    bool online = lineup != nullptr && lineup == race_net.slots;

    end_series_event();
    end_old_race();
    set_clock_and_format(lineup, length_ticks, laps, online);
    bool playing = false;
    // On failure the old bikes are already gone and no new ones are made.
    if (!choose_track(play_demo, online, &playing))
        return;
    int work[RACE_SLOTS];
    working_lineup(lineup, playing, work);
    robot_lines(skill);
    place_bikes(work, online, playing);
    prepare_race(record_demo);

    // A time trial places its rider.
    if (race_state.time_trial)
        race_time_trial_restart();

    // The first demo frame.
    demo_record_tick();
    // Applies the first frame before the standings and camera read the riders' places.
    if (playing)
        demo_play_frame();

    standings_and_camera();
}

// Copies pointers only, so the texts belong to demo_riders. The index is not checked here;
// rider_for_slot does that.
void demo_rider_strings(int d, RaceRiderStrings *out)
{
    const DemoRider *r = &demo_riders.rider[d];
    out->number = r->number;
    out->bike = r->bike;
    out->gear = r->gear;
    out->helmet = r->helmet;
    out->bike_graphics = r->bike_graphics;
    out->wheel_graphics = r->wheel_graphics;
}

void race_time_trial_restart(void)
{
    close_demos();
    // Slot 0 holds the time-trial rider and is kept.
    for (int s = 1; s < RACE_SLOTS; s++) {
        free_slot(s);
        slot_kinds[s] = SLOT_EXTERNAL;
    }
    BikeObject *bike = race_bikes[0];
    if (!bike || !race_track_timed())
        return;
    int F = track_world.track_timing.first_lap_length;
    // Starts two passages before the total of the first lap: with F = 10 the count is 8, so gate 8
    // comes next and gate 9 ends the lap. A first lap of one or two gates starts at 0.
    int g = F - 2 > 0 ? F - 2 : 0;
    int entry = race_passage_entry(g);
    if (entry >= AI_SWITCH_POINT_FLAG)
        entry -= AI_SWITCH_POINT_FLAG;
    if (entry < 0 || entry >= track_world.track_timing.checkpoint_count)
        return;
    const Checkpoint *c = &track_world.track_timing.checkpoints[entry];
    // The heading follows the gate's normal: (0, -1) gives 0 and (-1, 0) a quarter turn.
    race_drop_bike(bike, c->x, c->z, atan2f(-c->nx, -c->nz));
    dJointGroupEmpty(phys_contact_group);
    // Needed after the drop, which clears the ticks but leaves the old passage count.
    race_bike_set_gate_count(bike, g);
    race_state.last_lap_ticks = 0;
    race_update_standings();
}

void race_shutdown(void)
{
    // Results and lines are stored while the bikes and track still exist. The tick threads then
    // stop before the physics world is destroyed.
    race_series_store_event();
    ai_save_and_reset_lines();
    free_all_bikes();
    close_demos();
    if (track_world.track_folder)
        track_unload();
    track_world.track_folder = nullptr;
    race_tick_stop_threads();
    phys_world_destroy();
}

// Bike controls, setup setters and getters, assist flags and the setup
// applied from the rider's settings.

#include "bike/bike_controls.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/phys_world.h"

// Turns the rider's input and settings into limited values stored on a bike. phys_apply_controls
// sends one tick's InputState through the control setters; bike_apply_setup converts bike_settings
// to physics units and sends them through the setup setters. A crash_timer above 0 cuts throttle,
// dab, back up, lean and shifting on the first path, but not steering, brakes or clutch. The
// bike's info and its frame and rider bodies must be in place before the setup is applied.
// bike_settings and the sticky dab latch are shared, not held per bike. The initializer below is
// positional, so its order must follow BikeSettings.
const BikeSettings bike_settings_defaults = {
    20, 80, 35, 32,          // leveling, roll damping, roll limit angle and factor
    45, 75, 400,             // steering damping, strength, max force
    1,                       // arcade "Yes"
    1, 0,                    // front brake "Antilock", rear "Normal"
    0,                       // stop wheelies "No"
    1, 1,                    // auto shift, dab when stopped "Yes"
    0, 1,                    // sticky dab "No", reversed steering "Yes"
    0, 40, 2,                // direct steering, slow damping speed and factor
    0.25, 2,                 // landing damping falloff and factor
    10, 50, 5,               // full lock speed, restricted lock speed and angle
    5000, 250, 250, 20,      // auto clutch, brake torques, max dab speed (mph)
    0, 0,                    // sprocket adjustments
    50, 50, 50, 50, 50,      // fork
    50, 50, 50, 50,          // shock
    50, 50, 50, 50,          // rider springs and damping
    0.33,                    // rider mass distribution
    0,                       // no_arcade
};

// The live settings. phys_apply_controls reads reverse_steering and sticky_dab from here on each
// call, so those two act at once; a change to the other fields reaches a bike only when
// bike_apply_setup runs again.
BikeSettings bike_settings = bike_settings_defaults;

// Latched dab, 0 or 1, flipped by sticky_dab_value.
int sticky_dab_state;
// Dab input of the previous call, kept so that a press counts once however long it is held.
float sticky_dab_previous;

// ---------------------------------------------------------------------------
// Controls

void phys_bike_set_throttle(BikeObject *bike, float x)
{
    // The cut is made when the value is stored, so throttle stays at 0 through a crash only as
    // long as this setter is the one that writes it.
    bike->throttle = bike->crash_timer > 0 ? 0.0f : phys_clamp(x, 0, 1);
}

void phys_bike_set_clutch(BikeObject *bike, float x)
{
    // 1 is fully engaged and 0 fully disengaged, the reverse of the lever in InputState.
    bike->clutch = phys_clamp(x, 0, 1);
}

void phys_bike_set_front_brake(BikeObject *bike, float x)
{
    bike->front_brake = phys_clamp(x, 0, 1);
}

void phys_bike_set_rear_brake(BikeObject *bike, float x)
{
    bike->rear_brake = phys_clamp(x, 0, 1);
}

void phys_bike_set_steer(BikeObject *bike, float x)
{
    bike->steer = phys_clamp(x, -1, 1);
}

void phys_bike_set_dab(BikeObject *bike, float x)
{
    bike->sit_dab = bike->crash_timer > 0 ? 0.0f : phys_clamp(x, 0, 1);
}

// Writes the same field as phys_bike_set_dab, so the later call wins; phys_apply_controls after
// this one during a crash puts the value back to 0.
void phys_bike_hold_dab(BikeObject *bike, float x)
{
    bike->sit_dab = phys_clamp(x, 0, 1);
}

void phys_bike_set_back_up(BikeObject *bike, float x)
{
    bike->back_up = bike->crash_timer > 0 ? 0.0f : phys_clamp(x, 0, 1);
}

void phys_bike_set_lean(BikeObject *bike, float x)
{
    bike->lean = bike->crash_timer > 0 ? 0.0f : phys_clamp(x, -1, 1);
}

// Gear g, or the highest existing gear below it.
static int existing_gear(const BikeObject *bike, int g)
{
    // Limit the index first, since the loop below reads gear_ratios with it.
    if (g < 0)
        g = 0;
    if (g > BIKE_GEAR_COUNT - 1)
        g = BIKE_GEAR_COUNT - 1;
    // A ratio that is not above 0 marks a gear the bike lacks. With gears up to 5, a request for 6
    // falls back to 5, so an upshift from the top gear changes nothing. Gear 0 is accepted without
    // a look at its ratio, which also ends the loop.
    while (g > 0 && !(bike->info.gear_ratios[g] > 0))
        g--;
    return g;
}

// Acts on a change of direction, not on its level, so it has to be called with 0 too: that call
// stores 0 in last_shift and arms the next shift. Calls of 1, 1, 0, 1 from gear 2 end in gear 4.
// Going straight from 1 to -1 is also a change and shifts down.
void phys_bike_shift(BikeObject *bike, int direction)
{
    // A crash returns before last_shift is updated, so a request held from before the crash until
    // after it still counts as the old one and does not shift again.
    if (bike->crash_timer > 0 || direction == bike->last_shift || direction < -1 || direction > 1)
        return;
    bike->last_shift = direction;
    bike->gear = existing_gear(bike, bike->gear + direction);
}

// Sets the gear directly, with no crash check and without touching last_shift.
void phys_bike_set_gear(BikeObject *bike, int gear)
{
    bike->gear = existing_gear(bike, gear);
}

// Flips the latch when the input rises through 0.5 and returns the latch instead of the input.
// Inputs of 0, 0.6, 0.9, 0.2, 0.7 from a cleared latch give 0, 1, 1, 1, 0. It must see the input
// once per tick, releases included, or the next press is not noticed.
static float sticky_dab_value(float input)
{
    // The input was already pressed, so only remember the new value; the latch keeps its state on
    // release.
    if (sticky_dab_previous >= 0.5f) {
        sticky_dab_previous = input;
    } else if (input >= 0.5f) {
        sticky_dab_previous = input;
        sticky_dab_state = 1 - sticky_dab_state;
    } else {
        sticky_dab_previous = input;
    }
    return (float)sticky_dab_state;
}

void phys_apply_controls(BikeObject *bike, const InputState *input)
{
    // Reversal happens here, on the player's input, so other callers of phys_bike_set_steer are
    // not affected by the setting.
    phys_bike_set_steer(bike, bike_settings.reverse_steering ? -input->steer : input->steer);
    phys_bike_set_front_brake(bike, input->front_brake);
    phys_bike_set_rear_brake(bike, input->rear_brake);
    phys_bike_set_throttle(bike, input->throttle);

    // The latch runs before the crash cut in phys_bike_set_dab, so a press during a crash still
    // flips it and shows once the crash is over.
    float dab = bike_settings.sticky_dab ? sticky_dab_value(input->sit_dab) : input->sit_dab;
    phys_bike_set_dab(bike, dab);

    phys_bike_set_back_up(bike, input->back_up);
    phys_bike_set_lean(bike, input->lean);

    // A lever pulled past 7/8 disengages fully; engagement comes back at 4
    // per second and goes at once.
    float target = phys_clamp(1.0f - input->clutch * 8.0f / 7.0f, 0, 1);
    // A lever at 0.4375 gives a target of 0.5. Engaging from 0 to 1 takes a quarter of a second,
    // and the setter's clamp stops the last step at 1. This reads the clutch stored by the
    // previous tick, so the stored value is also the ramp's state.
    float clutch = bike->clutch < target ? bike->clutch + 4.0f * TICK_SECONDS : target;
    phys_bike_set_clutch(bike, clutch);

    // Exactly 0.5 or -0.5 still reads as no request. The 0 is passed on as well, because
    // phys_bike_shift needs it to arm the next shift.
    int shift = 0;
    if (input->shift > 0.5f)
        shift = 1;
    else if (input->shift < -0.5f)
        shift = -1;
    phys_bike_shift(bike, shift);
}

// ---------------------------------------------------------------------------
// Setup

void phys_bike_set_leveling(BikeObject *bike, float x) { bike->leveling = phys_clamp(x, 0, 200); }
void phys_bike_set_roll_damping(BikeObject *bike, float x) { bike->roll_damping = phys_clamp(x, 0, 200); }
// In radians; bike_apply_setup converts from the degrees of the settings.
void phys_bike_set_roll_limit_angle(BikeObject *bike, float x) { bike->roll_limit_angle = phys_clamp(x, 0, (float)M_PI); }
void phys_bike_set_roll_limit_factor(BikeObject *bike, float x) { bike->roll_limit_factor = phys_clamp(x, 0, 64); }
void phys_bike_set_steering_damping(BikeObject *bike, float x) { bike->steering_damping = phys_clamp(x, 0, 100); }
void phys_bike_set_steering_strength(BikeObject *bike, float x) { bike->steering_strength = phys_clamp(x, 0, 200); }
void phys_bike_set_max_steer_force(BikeObject *bike, float x) { bike->max_steer_force = phys_clamp(x, 0, 1000); }
void phys_bike_set_direct_steering(BikeObject *bike, float x) { bike->direct_steering = phys_clamp(x, 0, 1); }
void phys_bike_set_slow_damping_speed(BikeObject *bike, float x) { bike->slow_damping_speed = phys_clamp(x, 0, 100); }
// The lower limit is 1, not 0, as for the landing damping factor below.
void phys_bike_set_slow_damping_factor(BikeObject *bike, float x) { bike->slow_damping_factor = phys_clamp(x, 1, 10); }
void phys_bike_set_landing_damping_falloff(BikeObject *bike, float x) { bike->landing_damping_falloff = phys_clamp(x, 0, 1); }
void phys_bike_set_landing_damping_factor(BikeObject *bike, float x) { bike->landing_damping_factor = phys_clamp(x, 1, 3); }
// Held at 1 or more with no upper limit. The comparison is written so that a NaN fails it and
// gives 1, not 0.
void phys_bike_set_full_lock_speed(BikeObject *bike, float x) { bike->full_lock_speed = x >= 1 ? x : 1.0f; }
void phys_bike_set_restricted_lock_speed(BikeObject *bike, float x) { bike->restricted_lock_speed = x >= 1 ? x : 1.0f; }
// Stored as passed, without a range; bike_apply_setup passes radians.
void phys_bike_set_restricted_lock_angle(BikeObject *bike, float x) { bike->restricted_lock_angle = x; }
void phys_bike_set_auto_clutch_rpm(BikeObject *bike, float x) { bike->auto_clutch_rpm = phys_clamp(x, 0, 5000); }
void phys_bike_set_front_brake_torque(BikeObject *bike, float x) { bike->front_brake_torque = phys_clamp(x, 0, 500); }
void phys_bike_set_rear_brake_torque(BikeObject *bike, float x) { bike->rear_brake_torque = phys_clamp(x, 0, 500); }
// In feet per second, so the limits are about 4.8 and 20.5 mph. The default of 20 mph arrives as
// 29.33 and just fits.
void phys_bike_set_max_dab_speed(BikeObject *bike, float x) { bike->max_dab_speed = phys_clamp(x, 7, 30); }

// At least 3 teeth, whatever the adjustment, which keeps the divisor in phys_bike_set_sprockets
// above 0.
static float teeth(float count)
{
    return count > 3 ? count : 3.0f;
}

// Offsets are in teeth and count from the bike's stock sprockets, so repeated calls do not add up.
// Stock 13 and 50 with offsets of 1 and -2 give 48 / 14, or about 3.43.
void phys_bike_set_sprockets(BikeObject *bike, float countershaft_offset, float rear_offset)
{
    bike->final_drive = teeth(bike->info.rear_sprocket_teeth + rear_offset) /
                        teeth(bike->info.countershaft_teeth + countershaft_offset);
}

// Linear position in a range, held to its ends: for 40 to 60, 0.5 gives 50 and 1.3 gives 60. A
// range whose first value is the larger works too.
static float along(const float range[2], float s)
{
    return range[0] + (range[1] - range[0]) * phys_clamp(s, 0, 1);
}

// Works from the base values and ranges in info, never from the current setup, so it can be
// applied again without drift.
void phys_bike_set_fork(BikeObject *bike, float compression, float rebound, float spring,
                        float preload, float oil_level)
{
    const BikeInfo *info = &bike->info;
    bike->fork_compression = info->fork_compression_base * phys_clamp(compression, 0, 2);
    bike->fork_rebound = info->fork_rebound_base * phys_clamp(rebound, 0, 2);
    bike->fork_spring = along(info->fork_spring_range, spring);
    bike->fork_preload = along(info->fork_preload_range, preload);
    bike->fork_oil_level = along(info->fork_oil_range, oil_level);
}

void phys_bike_set_shock(BikeObject *bike, float compression, float rebound, float spring,
                         float preload)
{
    const BikeInfo *info = &bike->info;
    bike->shock_compression = info->shock_compression_base * phys_clamp(compression, 0, 2);
    bike->shock_rebound = info->shock_rebound_base * phys_clamp(rebound, 0, 2);
    bike->shock_spring = along(info->shock_spring_range, spring);
    bike->shock_preload = along(info->shock_preload_range, preload);
}

void phys_bike_set_rider_springs(BikeObject *bike, float vertical, float forward)
{
    bike->rider_vertical_spring = phys_clamp(vertical, 0, 1);
    bike->rider_forward_spring = phys_clamp(forward, 0, 1);
}

void phys_bike_set_rider_damping(BikeObject *bike, float vertical, float forward)
{
    bike->rider_vertical_damping = phys_clamp(vertical, 0, 1);
    bike->rider_forward_damping = phys_clamp(forward, 0, 1);
}

// Moves rider mass between the two bodies while their sum stays the same. With a rider mass of 180
// and a share of 0.33, the rider body gets 59.4 and the frame gains 120.6.
void phys_bike_set_mass_distribution(BikeObject *bike, float x)
{
    // Both bodies keep a positive mass (the physics library aborts on
    // anything else): the rider takes 1% to all of the rider mass.
    dReal share = phys_clamp(x, 0.01f, 1.0f);
    const BikeInfo *info = &bike->info;
    dMass m;
    // Setting the total mass also rebuilds the inertia, here that of a box of the frame's size and
    // below that of a sphere of radius 1. dBodySetMass copies the mass, so one dMass can serve
    // both bodies.
    dMassSetBoxTotal(&m, (dReal)info->frame_mass + (1 - share) * (dReal)info->rider_mass,
                     info->frame_box[0], info->frame_box[1], info->frame_box[2]);
    dBodySetMass(bike->bodies[BIKE_BODY_FRAME], &m);
    dMassSetSphereTotal(&m, share * (dReal)info->rider_mass, 1);
    dBodySetMass(bike->bodies[BIKE_BODY_RIDER], &m);
}

// ---------------------------------------------------------------------------
// Flags

static void set_bits(BikeObject *bike, int mask, int shift, int value)
{
    // Clears the field and puts in the new value, leaving the other bits alone. Flags of 0xFF with
    // stop wheelies set to 2 become 0xF9 | 0x04 = 0xFD.
    bike->flags = (uint8_t)((bike->flags & ~mask) | ((value << shift) & mask));
}

static int get_bits(const BikeObject *bike, int mask, int shift)
{
    return (bike->flags & mask) >> shift;
}

// The seven fields fill the 8 bits without overlap, and each getter must use the same mask and
// shift as its setter. The switches keep only the lowest bit of their argument, so pass 0 or 1: a
// 2 would turn one off.
void phys_bike_set_flag_bit0(BikeObject *bike, int on) { set_bits(bike, 0x01, 0, on & 1); }
void phys_bike_set_stop_wheelies(BikeObject *bike, int mode) { set_bits(bike, 0x06, 1, mode & 3); }
void phys_bike_set_front_antilock(BikeObject *bike, int on) { set_bits(bike, 0x08, 3, on & 1); }
void phys_bike_set_rear_antilock(BikeObject *bike, int on) { set_bits(bike, 0x10, 4, on & 1); }
void phys_bike_set_auto_shift(BikeObject *bike, int on) { set_bits(bike, 0x20, 5, on & 1); }
void phys_bike_set_dab_when_stopped(BikeObject *bike, int on) { set_bits(bike, 0x40, 6, on & 1); }
void phys_bike_set_arcade(BikeObject *bike, int on) { set_bits(bike, 0x80, 7, on & 1); }
int phys_bike_get_flag_bit0(const BikeObject *bike) { return get_bits(bike, 0x01, 0); }
int phys_bike_get_stop_wheelies(const BikeObject *bike) { return get_bits(bike, 0x06, 1); }
int phys_bike_get_front_antilock(const BikeObject *bike) { return get_bits(bike, 0x08, 3); }
int phys_bike_get_rear_antilock(const BikeObject *bike) { return get_bits(bike, 0x10, 4); }
int phys_bike_get_auto_shift(const BikeObject *bike) { return get_bits(bike, 0x20, 5); }
int phys_bike_get_dab_when_stopped(const BikeObject *bike) { return get_bits(bike, 0x40, 6); }
int phys_bike_get_arcade(const BikeObject *bike) { return get_bits(bike, 0x80, 7); }

// ---------------------------------------------------------------------------
// Getters

dBodyID phys_bike_get_frame_body(const BikeObject *bike) { return bike->bodies[BIKE_BODY_FRAME]; }
dBodyID phys_bike_get_rider_body(const BikeObject *bike) { return bike->bodies[BIKE_BODY_RIDER]; }
float phys_bike_get_throttle(const BikeObject *bike) { return bike->throttle; }
float phys_bike_get_clutch(const BikeObject *bike) { return bike->clutch; }
int phys_bike_get_gear(const BikeObject *bike) { return bike->gear; }
float phys_bike_get_leveling(const BikeObject *bike) { return bike->leveling; }
float phys_bike_get_roll_damping(const BikeObject *bike) { return bike->roll_damping; }
float phys_bike_get_roll_limit_angle(const BikeObject *bike) { return bike->roll_limit_angle; }
float phys_bike_get_roll_limit_factor(const BikeObject *bike) { return bike->roll_limit_factor; }
float phys_bike_get_steering_damping(const BikeObject *bike) { return bike->steering_damping; }
float phys_bike_get_steering_strength(const BikeObject *bike) { return bike->steering_strength; }
float phys_bike_get_max_steer_force(const BikeObject *bike) { return bike->max_steer_force; }
float phys_bike_get_direct_steering(const BikeObject *bike) { return bike->direct_steering; }
float phys_bike_get_slow_damping_speed(const BikeObject *bike) { return bike->slow_damping_speed; }
float phys_bike_get_slow_damping_factor(const BikeObject *bike) { return bike->slow_damping_factor; }
float phys_bike_get_max_rpm(const BikeObject *bike) { return bike->info.max_rpm; }

// Signed: rolling backwards gives a negative speed, and sideways sliding does not count.
float phys_bike_speed_mph(const BikeObject *bike)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    const dReal *v = dBodyGetLinearVel(frame);
    const dReal *r = dBodyGetRotation(frame);
    // The frame's z axis (backwards) is the third column of its rotation.
    dReal along_z = v[0] * r[2] + v[1] * r[6] + v[2] * r[10];
    // Feet per second to miles per hour, 3600 / 5280: 44 becomes 30. The minus sign makes forward
    // positive.
    return (float)-along_z * 0.6818182f;
}

int phys_bike_is_down(const BikeObject *bike)
{
    return bike->down_mark != 0;
}

const char *bike_get_name(const BikeObject *bike) { return bike->info.name; }
const char *bike_get_class(const BikeObject *bike) { return bike->info.engine_class; }
const char *bike_get_number(const BikeObject *bike) { return bike->number; }

// ---------------------------------------------------------------------------

static float damping_factor(double adjustment)
{
    return (float)std::exp2(adjustment * 0.02 - 1.0);
}

void bike_apply_setup(BikeObject *bike)
{
    // Turns the option index into the two-bit mode: "Yes" (1) becomes 3 and "Front Only" (2) stays
    // 2.
    static const int stop_wheelies_modes[3] = {0, 3, 2};
    const BikeSettings *s = &bike_settings;
    const float degrees = (float)(M_PI / 180.0);

    phys_bike_set_leveling(bike, (float)s->leveling);
    phys_bike_set_roll_damping(bike, (float)s->roll_damping);
    phys_bike_set_roll_limit_angle(bike, (float)s->roll_limit_angle * degrees);
    phys_bike_set_roll_limit_factor(bike, (float)s->roll_limit_factor);
    phys_bike_set_steering_damping(bike, (float)s->steering_damping);
    phys_bike_set_steering_strength(bike, (float)s->steering_strength);
    phys_bike_set_max_steer_force(bike, (float)s->max_steering_force);
    // The server's ban wins over the rider's choice, but takes effect only when the setup is
    // applied after no_arcade has changed.
    phys_bike_set_arcade(bike, s->no_arcade ? 0 : s->arcade);
    phys_bike_set_front_antilock(bike, s->front_brake == 1);
    phys_bike_set_rear_antilock(bike, s->rear_brake == 1);
    // Any index outside 0..2 is read as "No", which also keeps the table lookup in bounds.
    int wheelies = s->stop_wheelies >= 0 && s->stop_wheelies < 3 ? s->stop_wheelies : 0;
    phys_bike_set_stop_wheelies(bike, stop_wheelies_modes[wheelies]);
    phys_bike_set_auto_shift(bike, s->auto_shift == 1);
    phys_bike_set_dab_when_stopped(bike, s->auto_dab == 1);
    phys_bike_set_direct_steering(bike, (float)s->direct_steering);
    phys_bike_set_slow_damping_speed(bike, (float)s->slow_damping_speed);
    phys_bike_set_slow_damping_factor(bike, (float)s->slow_damping_factor);
    phys_bike_set_landing_damping_falloff(bike, (float)s->land_damping_falloff);
    phys_bike_set_landing_damping_factor(bike, (float)s->land_damping_factor);
    phys_bike_set_full_lock_speed(bike, (float)s->full_lock_speed);
    phys_bike_set_restricted_lock_speed(bike, (float)s->restricted_lock_speed);
    phys_bike_set_restricted_lock_angle(bike, (float)s->restricted_lock * degrees);
    phys_bike_set_auto_clutch_rpm(bike, (float)s->auto_clutch_rpms);
    phys_bike_set_front_brake_torque(bike, (float)s->brake_torque);
    phys_bike_set_rear_brake_torque(bike, (float)s->rear_brake_torque);
    // Miles per hour to feet per second, 5280 / 3600.
    phys_bike_set_max_dab_speed(bike, (float)s->max_dab_speed * 1.4666667f);
    phys_bike_set_sprockets(bike, (float)s->front_sprocket_adjustment,
                            (float)s->rear_sprocket_adjustment);
    // Damping goes through the doubling scale, while the rest is a plain percentage: 50 becomes
    // 0.5, the middle of the bike's range.
    phys_bike_set_fork(bike, damping_factor(s->fork_compression_adjustment),
                       damping_factor(s->fork_rebound_adjustment),
                       (float)(s->fork_spring_rate_adjustment * 0.01),
                       (float)(s->fork_preload_adjustment * 0.01),
                       (float)(s->fork_oil_level_adjustment * 0.01));
    phys_bike_set_shock(bike, damping_factor(s->shock_compression_adjustment),
                        damping_factor(s->shock_rebound_adjustment),
                        (float)(s->shock_spring_rate_adjustment * 0.01),
                        (float)(s->shock_preload_adjustment * 0.01));
    // In the settings y is vertical and z is forward.
    phys_bike_set_rider_springs(bike, (float)(s->rider_yspring * 0.01),
                                (float)(s->rider_zspring * 0.01));
    phys_bike_set_rider_damping(bike, (float)(s->rider_ydamping * 0.01),
                                (float)(s->rider_zdamping * 0.01));
    // Already a fraction, so it is not scaled by 0.01 like the adjustments above.
    phys_bike_set_mass_distribution(bike, (float)s->rider_mass_distribution);
}

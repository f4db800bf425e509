// The 45 bike records. Everything here is built at compile time: the values
// every model shares, the values of its engine group, its gearing, its two
// torque curves and its asset names, into constant records that nothing
// writes.

#include "bike/bike_catalogue.h"

#include <array>
#include <cstddef>

namespace {

// Turns a compact table of model rows into full BikeInfo records and publishes pointers to them.
// Each row of bike_specs picks an engine group, a gearing and an asset stem, and may override the
// engine inertia, the rpm limit or the full-throttle curve. bike_from_spec starts from
// shared_block, lays the group's values over it, then the row's own, and samples the torque curves
// last because they depend on the final max_rpm. build_records does this for the rows in order, so
// a row, its record and its pointer in bike_catalogue share one index. The null after the last
// pointer is what stops bike_info_lookup.
constexpr float NO_GEAR = -1.0f;

// Arrays can't be assigned whole, so the points are written element by element. The parameter is
// really a pointer: the compiler doesn't check that the target has three elements.
constexpr void set3(float out[3], float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

constexpr void set2(float out[2], float a, float b)
{
    out[0] = a;
    out[1] = b;
}

// ---------------------------------------------------------------------------
// Values every model shares.

constexpr BikeInfo shared_block()
{
    // The braces zero every field, so whatever is not set below (names, masses, gearing, torque
    // curves) stays zero or null until bike_from_spec fills it in.
    BikeInfo b{};
    // The tyre's outer radius is ring plus tube, 0.8333 + 0.3333 = 1.1667 ft, more than the centre
    // height of 1.09 ft. At rest the tyre therefore reaches about 0.077 ft below the ground plane.
    set3(b.front_wheel.centre, 0.0f, 1.09f, 1.11f);
    b.front_wheel.ring_radius = 0.8333333f;
    b.front_wheel.tube_radius = 0.3333333f;
    b.front_wheel.tyre_mass = 0.40625f;
    b.front_wheel.hub_radius = 0.5f;
    b.front_wheel.hub_mass = 0.15625f;

    // Here the outer radius is 0.75 + 0.3333 = 1.0833 ft, about 0.043 ft more than the centre
    // height. The wheelbase follows from the two z values: 6.0 - 1.11 = 4.89 ft.
    set3(b.rear_wheel.centre, 0.0f, 1.04f, 6.0f);
    b.rear_wheel.ring_radius = 0.75f;
    b.rear_wheel.tube_radius = 0.3333333f;
    b.rear_wheel.tyre_mass = 0.46875f;
    b.rear_wheel.hub_radius = 0.5f;
    b.rear_wheel.hub_mass = 0.3125f;

    set3(b.frame_centre, 0.0f, 1.98f, 3.6f);
    set3(b.frame_box, 0.8333333f, 1.6666666f, 1.6666666f);
    // Together with fork_bottom this fixes the steering axis: top minus bottom is (0, 1.13, 0.57),
    // a fork leaning back about 26.8 degrees from the vertical. Moving either point alone tilts
    // the axis, and moving this one also shifts the grips, which are stored relative to it.
    set3(b.fork_top, 0.0f, 2.9f, 2.16f);
    set3(b.fork_bottom, 0.0f, 1.77f, 1.59f);
    set3(b.swingarm_centre, 0.0f, 1.34f, 4.99f);
    // From here to the rear wheel centre is 1.83 ft back and 0.54 ft down, an arm of about 1.91
    // ft, so a change to either point changes the swingarm's effective length.
    set3(b.swingarm_pivot, 0.0f, 1.58f, 4.17f);
    b.fork_spacing = 0.8333333f;
    b.fork_length = 3.0f;
    b.fork_travel = 1.0f;
    // In feet; bike_info_fork_preload_mm shows this range as 0 to 25.4 mm.
    set2(b.fork_preload_range, 0.0f, 0.0833333f);
    // This range runs downwards on purpose of its ends: position 0 gives 0.4166667 ft (127 mm) and
    // position 1 gives 0.25 ft (76.2 mm). range_at blends the ends without sorting them, so
    // swapping them would reverse the setting.
    set2(b.fork_oil_range, 0.4166667f, 0.25f);
    b.fork_compression_base = 60.0f;
    b.shock_compression_base = 800.0f;
    set2(b.shock_preload_range, 0.0f, 0.0275f);
    // Radians, about 31.5 degrees.
    b.swingarm_travel = 0.55f;
    // Both ends are equal, so the lever arm is the same at top-out and at full travel.
    set2(b.shock_arm, 0.6153846f, 0.6153846f);
    // Equal y and z parts point up and backwards at 45 degrees. This is not a unit vector: its
    // length is about 0.118.
    set3(b.rider_slide_axis, 0.0f, 0.0833333f, 0.0833333f);
    set3(b.rider_centre, 0.0f, 4.5f, 4.12f);
    set2(b.rider_slide_range, -0.6666667f, 0.5f);

    // The points below are relative to different bodies, so add the right rest position before
    // comparing them. The left hand point lands at (-0.556, 5.080, 3.465) and the left grip, from
    // fork_top, at (-1.097, 4.045, 2.913). They are about 1.29 ft apart, within the 2.05 ft of
    // upper_arm plus forearm.
    set3(b.upper_body_point, 0.0f, 0.808383f, -0.9433694f);
    set3(b.hand_points[0], -0.556f, 0.5803751f, -0.6545141f);
    set3(b.hand_points[1], 0.556f, 0.5803751f, -0.6545141f);
    set3(b.hip_points[0], -0.269f, -0.5708867f, 0.6706067f);
    set3(b.hip_points[1], 0.269f, -0.5708867f, 0.6706067f);
    set3(b.grip_points[0], -1.097f, 1.145f, 0.753f);
    set3(b.grip_points[1], 1.097f, 1.145f, 0.753f);
    // Relative to frame_centre, the left peg lands at (-0.6, 1.423, 4.184). The left hip point is
    // about 2.60 ft away, within the 3.029 ft of thigh plus shin, so the leg reaches with a bend.
    set3(b.footpeg_points[0], -0.6f, -0.557f, 0.584f);
    set3(b.footpeg_points[1], 0.6f, -0.557f, 0.584f);
    b.upper_arm = 0.9f;
    b.forearm = 1.15f;
    b.thigh = 1.328f;
    b.shin = 1.701f;
    // Every record points at the same table. It is defined further down, but the header's
    // declaration is enough to take its address at compile time.
    b.bone_rest_points = rider_bone_rest_points;
    return b;
}

// ---------------------------------------------------------------------------
// Engine groups. The group follows the engine class, except that both
// 350sxf years are in the four-stroke 450 group (350sxf(2013) keeps its
// class "250f").

enum BikeGroup {
    // The enumerators index group_values, so their order must match its rows. GROUP_COUNT stays
    // last because it gives that table its size.
    GROUP_450,          // four-stroke 450 (and the 350s)
    GROUP_250,          // two-stroke 250
    GROUP_250F,         // four-stroke 250
    GROUP_125,
    GROUP_50,
    GROUP_COUNT
};

// Used as an index into closed_curves; the two orders must stay the same.
enum ClosedCurve { CLOSED_FOUR_STROKE, CLOSED_TWO_STROKE, CLOSED_FIFTY };

// How the full-throttle curve of a group is made (see full_torque_curve).
struct TorqueRule {
    // For a curve without jumps, keep knee_rpm < peak_rpm < max_rpm - 1000. GROUP_450 has 2000 <
    // 7000 < 11000. The last bound moves with a model's max_rpm override, so check it there as
    // well.
    double low;          // constant torque from 0 rpm up to knee_rpm
    double knee_rpm;
    double peak_rpm;     // a multiple of 500 so that an entry holds the peak
    double peak;
    double fade;         // torque 1000 rpm below max_rpm
    double over_rev_step;    // further fall per 500 rpm past max_rpm + 500
};

// The rows of group_values fill these fields by position. A field added or moved here needs the
// same change in every row, or the numbers after it land in the wrong fields, often without a
// compile error since most are floats.
struct GroupValues {
    float frame_mass;
    float fork_mass;
    float fork_spring_range[2];
    float fork_rebound_base;
    float swingarm_mass;
    float shock_spring_range[2];
    float shock_rebound_base;
    float engine_inertia;
    float driveline_stiffness;
    float driveline_damping;
    float downshift_rpm;
    float upshift_rpm;
    float max_rpm;
    float rider_mass;
    ClosedCurve closed;
    TorqueRule full;
};

// Spring rates are in pounds-force per foot but come out round on the setup screen. For GROUP_450
// the fork range times 0.000744082 is 0.28 to 0.68 kg/mm per leg, and the shock range times
// 0.001488164 is 3.7 to 7.7 kg/mm.
constexpr GroupValues group_values[GROUP_COUNT] = {
    // GROUP_450
    {4.735f, 0.703125f, {376.3026f, 913.8778f}, 32.0f, 0.5025f,
     {2486.285f, 5174.161f}, 650.0f, 0.0088501f, 7500.0f, 0.75f,
     6000.0f, 10500.0f, 12000.0f, 5.46875f, CLOSED_FOUR_STROKE,
     {5.0, 2000.0, 7000.0, 31.0, 19.0, 1.0}},
    // GROUP_250
    {4.365625f, 0.75375f, {322.5451f, 860.1203f}, 30.0f, 0.589375f,
     {2083.104f, 4770.979f}, 600.0f, 0.0068359f, 7500.0f, 0.75f,
     6000.0f, 9000.0f, 10500.0f, 5.46875f, CLOSED_TWO_STROKE,
     {5.0, 3000.0, 8000.0, 30.0, 22.0, 1.0}},
    // GROUP_250F
    {4.24f, 0.703125f, {335.9845f, 873.5597f}, 30.0f, 0.504375f,
     {2217.498f, 4905.374f}, 600.0f, 0.0048828f, 7500.0f, 0.75f,
     8000.0f, 12500.0f, 13250.0f, 4.6875f, CLOSED_FOUR_STROKE,
     {5.0, 2500.0, 10000.0, 20.0, 15.0, 1.0}},
    // GROUP_125
    {3.65375f, 0.7396875f, {322.5451f, 860.1203f}, 30.0f, 0.541875f,
     {1814.316f, 4502.192f}, 600.0f, 0.0048828f, 7500.0f, 0.75f,
     9400.0f, 12000.0f, 12750.0f, 4.6875f, CLOSED_TWO_STROKE,
     {5.0, 4000.0, 10000.0, 15.0, 11.0, 1.0}},
    // GROUP_50
    {3.34125f, 0.7396875f, {309.1057f, 846.6809f}, 30.0f, 0.541875f,
     {1814.316f, 4502.192f}, 600.0f, 0.0011936f, 1200.0f, 1.0f,
     9400.0f, 12000.0f, 12750.0f, 4.6875f, CLOSED_FIFTY,
     {1.0, 3500.0, 9000.0, 3.5, 2.5, 0.25}},
};

// ---------------------------------------------------------------------------
// Closed-throttle curves (foot-pounds at 0, 500, 1000, ... rpm).

constexpr float closed_four_stroke[BIKE_TORQUE_ENTRIES] = {
    2, 2, 1, 0, -1, -1, -2, -2, -3, -3,
    -4, -4, -5, -5, -6, -6, -7, -7, -8, -8,
    -9, -9, -10, -10, -11, -11, -12, -12, -13, -13,
    -14, -14, -15, -15, -16, -16, -17, -17, -18, -18,
    -19, -19, -20, -20, -21, -21, -22, -22, -23, -23,
};

// Torque is positive below 1500 rpm, zero at entry 3 (1500 rpm) and negative above it, so a closed
// throttle pulls the engine towards that speed. From 3000 to 10000 rpm this curve brakes less than
// the four-stroke one (-4 against -7 at 8000 rpm); from 10500 rpm on the two are equal.
constexpr float closed_two_stroke[BIKE_TORQUE_ENTRIES] = {
    2, 2, 1, 0, -1, -1.2f, -1.4f, -1.6f, -1.8f, -2,
    -2.25f, -2.5f, -2.75f, -3, -3.33f, -3.67f, -4, -5, -6, -7,
    -8, -9, -10, -10, -11, -11, -12, -12, -13, -13,
    -14, -14, -15, -15, -16, -16, -17, -17, -18, -18,
    -19, -19, -20, -20, -21, -21, -22, -22, -23, -23,
};

// The two-stroke curve halved from its fifth entry on.
constexpr float closed_fifty[BIKE_TORQUE_ENTRIES] = {
    2, 2, 1, 0, -0.5f, -0.6f, -0.7f, -0.8f, -0.9f, -1,
    -1.125f, -1.25f, -1.375f, -1.5f, -1.665f, -1.835f, -2, -2.5f, -3, -3.5f,
    -4, -4.5f, -5, -5, -5.5f, -5.5f, -6, -6, -6.5f, -6.5f,
    -7, -7, -7.5f, -7.5f, -8, -8, -8.5f, -8.5f, -9, -9,
    -9.5f, -9.5f, -10, -10, -10.5f, -10.5f, -11, -11, -11.5f, -11.5f,
};

// Indexed by ClosedCurve: one entry per enumerator, in the same order.
constexpr const float *closed_curves[] = {closed_four_stroke, closed_two_stroke, closed_fifty};

// The measured full-throttle curve of crf450(2013).
constexpr float full_crf450_2013[BIKE_TORQUE_ENTRIES] = {
    5, 5, 5, 5, 5, 8, 11, 14.1f, 22.2f, 22.5f,
    25.8f, 29.3f, 30.2f, 30.7f, 31, 30.9f, 30.1f, 29.3f, 27.2f, 25.6f,
    24.2f, 21.9f, 18.8f, 14.4f, 0, -10, -11, -12, -13, -14,
    -15, -16, -17, -18, -19, -20, -21, -22, -23, -24,
    -25, -26, -27, -28, -29, -30, -31, -32, -33, -34,
};

// Full-throttle torque of a group's rule at rpm r for a model whose torque
// runs out at max_rpm M:
//   r <= knee            low (flat bottom end)
//   knee .. peak         rises as 1 - (1 - u)^2 from low to peak (steep at
//                        first, flat into the peak)
//   peak .. M - 1000     falls as u^2 from peak to fade
//   M - 1000 .. M + 500  a straight line through 0 at M: fade x (M - r) / 1000,
//                        so the interpolated torque is zero exactly at M even
//                        when M falls between two entries
//   beyond M + 500       keeps falling by over_rev_step every 500 rpm
// The curve is positive everywhere below M, so an engine under load still
// reaches upshift_rpm (below M in every group).
constexpr double full_torque_at(const TorqueRule &rule, double max_rpm, double r)
{
    // The fade is tied to max_rpm, not to the group, so a model with a higher limit holds its
    // torque longer. At 13750 rpm the fade starts at 12750; at the 125 group's 12750 it starts at
    // 11750.
    double fade_start = max_rpm - 1000.0;
    // The segments are tested from low to high rpm, so each test below can rely on r being past
    // the previous limit. Here that keeps u in the next segment above 0.
    if (r <= rule.knee_rpm)
        return rule.low;
    if (r <= rule.peak_rpm) {
        // For GROUP_450 at 3000 rpm, u = 1000 / 5000 = 0.2, rise = 1 - 0.64 = 0.36 and the torque
        // is 5 + 26 x 0.36 = 14.36. At the peak u is 1 and the result is exactly peak.
        double u = (r - rule.knee_rpm) / (rule.peak_rpm - rule.knee_rpm);
        double rise = 1.0 - (1.0 - u) * (1.0 - u);
        return rule.low + (rule.peak - rule.low) * rise;
    }
    if (r <= fade_start) {
        // For GROUP_450 at 9000 rpm, u = 2000 / 4000 = 0.5 and the torque is 31 - 12 x 0.25 = 28.
        // The divisor can't be zero here, because r is above peak_rpm and at most fade_start.
        double u = (r - rule.peak_rpm) / (fade_start - rule.peak_rpm);
        return rule.peak - (rule.peak - rule.fade) * u * u;
    }
    // The line runs 500 rpm past the limit so that the entries on both sides of it lie on the same
    // line. With a limit of 12750 and fade 11, the entries at 12500 and 13000 are 2.75 and -2.75,
    // which interpolate to 0 at 12750.
    if (r <= max_rpm + 500.0)
        return rule.fade * (max_rpm - r) / 1000.0;
    // The first term is the value the line above reaches at max_rpm + 500, so the two join without
    // a step. For GROUP_450 that is -9.5 at 12500 rpm, then -10.5 at 13000.
    return -0.5 * rule.fade - rule.over_rev_step * (r - (max_rpm + 500.0)) / 500.0;
}

// ---------------------------------------------------------------------------
// Gearing.

struct Gearing {
    // The overall reduction is primary x gear x rear / countershaft. For crf450 in first gear that
    // is 2.73913 x 1.8 x 48 / 13, about 18.2 crankshaft turns per wheel turn.
    float primary_ratio;
    // Whole numbers kept as floats, so dividing the two sprockets keeps the fraction: 48 / 13
    // gives 3.69, not 3.
    float countershaft_teeth;
    float rear_sprocket_teeth;
    // First gear comes first and the ratios fall from there. A five-speed box puts NO_GEAR in the
    // last place; any value of 0 or less marks a missing gear, so a list cut short, which is
    // filled with zeros, would mean the same.
    float gear_ratios[BIKE_GEAR_COUNT];
};

// Gearings are shared through pointers, so an edit reaches each row that names one. This one
// serves both crf450(2013) and crf450(2011).
constexpr Gearing gearing_crf450 = {2.73913f, 13, 48, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, NO_GEAR}};
constexpr Gearing gearing_kx450f = {2.72727f, 13, 50, {1.75f, 1.41176f, 1.1875f, 1.0f, 0.875f, NO_GEAR}};
constexpr Gearing gearing_rmz450 = {2.625f, 13, 50, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, NO_GEAR}};
constexpr Gearing gearing_yz450f = {2.65217f, 13, 48, {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, NO_GEAR}};
constexpr Gearing gearing_450sxf_2013 = {2.375f, 14, 50, {2.0f, 1.66667f, 1.4f, 1.18182f, 1.0f, NO_GEAR}};
constexpr Gearing gearing_450sxf_2011 = {2.55172f, 14, 52, {2.125f, 1.63158f, 1.3f, 1.08696f, 0.923077f, NO_GEAR}};
// Used by both 350sxf rows, which otherwise take the GROUP_450 values except for their own engine
// inertia.
constexpr Gearing gearing_350sxf = {3.04167f, 14, 50, {2.0f, 1.625f, 1.33333f, 1.14286f, 0.954545f, NO_GEAR}};
constexpr Gearing gearing_250sx = {2.76923f, 13, 48, {2.0f, 1.6f, 1.33333f, 1.14286f, 0.954545f, NO_GEAR}};
constexpr Gearing gearing_cr250 = {3.0f, 13, 49, {1.8f, 1.47059f, 1.21053f, 1.0f, 0.869565f, NO_GEAR}};
constexpr Gearing gearing_kx250 = {3.0f, 13, 51, {1.8f, 1.4375f, 1.17647f, 1.0f, 0.869565f, NO_GEAR}};
constexpr Gearing gearing_rm250 = {3.0f, 13, 50, {1.8f, 1.47059f, 1.21053f, 1.0f, 0.869565f, NO_GEAR}};
constexpr Gearing gearing_yz250 = {3.0f, 14, 50, {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, NO_GEAR}};
constexpr Gearing gearing_crf250_2013 = {3.16667f, 13, 49, {2.35714f, 1.88235f, 1.55f, 1.33333f, 1.13636f, NO_GEAR}};
constexpr Gearing gearing_kx250f_2013 = {3.35f, 13, 50, {2.14286f, 1.75f, 1.44444f, 1.23529f, 1.04545f, NO_GEAR}};
constexpr Gearing gearing_rmz250_2013 = {3.31579f, 13, 49, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, NO_GEAR}};
constexpr Gearing gearing_yz250f_2013 = {3.35294f, 13, 50, {2.14286f, 1.75f, 1.44444f, 1.22222f, 1.04167f, NO_GEAR}};
// Six real ratios, unlike the other 250f boxes apart from gearing_250sxf_2009. That one has the
// same six but a different primary ratio and rear sprocket.
constexpr Gearing gearing_250sxf_2013 = {3.04167f, 13, 50, {2.46154f, 2.0f, 1.64706f, 1.36842f, 1.19048f, 1.09091f}};
constexpr Gearing gearing_250sxf_2009 = {3.09091f, 13, 48, {2.46154f, 2.0f, 1.64706f, 1.36842f, 1.19048f, 1.09091f}};
// Serves the 2007, 2008 and 2009 crf250 rows; the 2013 model has its own gearing above.
constexpr Gearing gearing_crf250 = {3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}};
constexpr Gearing gearing_kx250f = {3.35f, 13, 48, {2.14286f, 1.78571f, 1.44444f, 1.2f, 1.05263f, NO_GEAR}};
constexpr Gearing gearing_rmz250 = {3.21053f, 13, 48, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, NO_GEAR}};
// Serves four rows: yz250f from 2007, 2008 and 2009, and yz250f_se(2006).
constexpr Gearing gearing_yz250f = {3.35294f, 13, 48, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}};
constexpr Gearing gearing_cr125 = {3.15f, 13, 52, {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, NO_GEAR}};
constexpr Gearing gearing_kx125 = {3.2f, 13, 51, {2.38462f, 1.85714f, 1.52941f, 1.29412f, 1.125f, 1.0f}};
constexpr Gearing gearing_rm125 = {3.36842f, 12, 50, {2.07143f, 1.6875f, 1.44444f, 1.2f, 1.05263f, 0.95f}};
constexpr Gearing gearing_yz125 = {3.36842f, 13, 48, {2.38462f, 1.93333f, 1.58824f, 1.35294f, 1.2f, 1.09524f}};
constexpr Gearing gearing_125sx = {3.04348f, 13, 50, {2.46154f, 2.0f, 1.64706f, 1.4f, 1.21053f, 1.09091f}};
// All four rs50 models use this one.
constexpr Gearing gearing_rs50 = {3.71429f, 12, 55, {3.09091f, 2.0f, 1.5f, 1.2f, 1.04545f, 0.956522f}};

// ---------------------------------------------------------------------------
// Asset names from a stem (a string literal).

#define BIKE_ASSETS(stem)                                                   \
    stem, {                                                                 \
        "@" stem "_frame.qx", "@generic_frame.shp", "@" stem ".png",        \
        "@" stem "_fork_upper.qx", "@generic_fork_upper.shp",               \
        "@" stem "_fork_lower.qx", "@generic_fork_lower.shp",               \
        "@" stem "_swingarm.qx", "@generic_swingarm.shp",                   \
        "@front_wheel.qx", "@front_wheel.shp",                              \
        "@rear_wheel.qx", "@rear_wheel.shp", "@wheels.png",                 \
        "@rider_head.qx", "@rider_head.png",                                \
        "@rider_body.qx", "@rider_body_fp.qx", "@generic_rider.shp",        \
        "@rider_body.png",                                                  \
        "@" stem "_side_plates.qx", "@" stem "_front_plate.qx",             \
        "@rider_plate.qx"                                                   \
    }

// ---------------------------------------------------------------------------
// The models, in catalogue order.

struct BikeSpec {
    // bike_info_lookup returns the first exact match, so a repeated name would hide the later row.
    const char *name;
    const char *engine_class;
    BikeGroup group;
    const Gearing *gearing;
    // BIKE_ASSETS expands to two initialisers, the stem and the braced name list, so this field
    // and assets must stay next to each other in this order.
    const char *asset_stem;
    BikeAssetNames assets;
    // The two 350sxf rows set this to 0.0068359 in place of the group's 0.0088501.
    float engine_inertia;        // 0: the group's
    // An override moves the end of the generated torque curve but leaves the knee, the peak and
    // both shift speeds at the group's values. rm125 and rs50rm use 13750 and still have
    // upshift_rpm at 12000.
    float max_rpm;               // 0: the group's
    // A curve given here is copied as it stands and ignores max_rpm, so its zero has to agree with
    // the limit. full_crf450_2013 reaches 0 at entry 24, which is 24 x 500 = 12000 rpm, the
    // GROUP_450 limit.
    const float *torque_full;    // null: the group's rule
};

// Row order becomes catalogue order. With a row missing, the last element would have a null
// gearing; bike_from_spec reads through that pointer, which is not allowed in a constant
// expression, so the build would stop. Rows may share a stem: the rs50 models use the 125 models'
// bodywork and textures.
constexpr BikeSpec bike_specs[BIKE_CATALOGUE_COUNT] = {
    {"crf450(2013)", "450f", GROUP_450, &gearing_crf450, BIKE_ASSETS("crf450v2013"), 0, 0, full_crf450_2013},
    {"kx450f(2013)", "450f", GROUP_450, &gearing_kx450f, BIKE_ASSETS("kx450f"), 0, 0, nullptr},
    {"rmz450(2013)", "450f", GROUP_450, &gearing_rmz450, BIKE_ASSETS("rmz450"), 0, 0, nullptr},
    {"yz450f(2013)", "450f", GROUP_450, &gearing_yz450f, BIKE_ASSETS("yz450f"), 0, 0, nullptr},
    {"450sxf(2013)", "450f", GROUP_450, &gearing_450sxf_2013, BIKE_ASSETS("450sxfv2013"), 0, 0, nullptr},
    {"350sxf(2013)", "250f", GROUP_450, &gearing_350sxf, BIKE_ASSETS("350sxfv2013"), 0.0068359f, 0, nullptr},
    {"crf450(2011)", "450f", GROUP_450, &gearing_crf450, BIKE_ASSETS("crf450"), 0, 0, nullptr},
    {"kx450f(2011)", "450f", GROUP_450, &gearing_kx450f, BIKE_ASSETS("kx450f"), 0, 0, nullptr},
    {"rmz450(2011)", "450f", GROUP_450, &gearing_rmz450, BIKE_ASSETS("rmz450"), 0, 0, nullptr},
    {"yz450f(2011)", "450f", GROUP_450, &gearing_yz450f, BIKE_ASSETS("yz450f"), 0, 0, nullptr},
    {"450sxf(2011)", "450f", GROUP_450, &gearing_450sxf_2011, BIKE_ASSETS("450sxf"), 0, 0, nullptr},
    {"350sxf(2011)", "450f", GROUP_450, &gearing_350sxf, BIKE_ASSETS("350sxf"), 0.0068359f, 0, nullptr},
    {"250sx(2012)", "250", GROUP_250, &gearing_250sx, BIKE_ASSETS("250sx"), 0, 0, nullptr},
    {"cr250(2007)", "250", GROUP_250, &gearing_cr250, BIKE_ASSETS("cr250"), 0, 0, nullptr},
    {"kx250(2006)", "250", GROUP_250, &gearing_kx250, BIKE_ASSETS("kx250"), 0, 0, nullptr},
    {"rm250(2008)", "250", GROUP_250, &gearing_rm250, BIKE_ASSETS("rm250"), 0, 0, nullptr},
    {"yz250(2012)", "250", GROUP_250, &gearing_yz250, BIKE_ASSETS("yz250"), 0, 0, nullptr},
    {"crf250(2013)", "250f", GROUP_250F, &gearing_crf250_2013, BIKE_ASSETS("crf250v2010"), 0, 0, nullptr},
    {"kx250f(2013)", "250f", GROUP_250F, &gearing_kx250f_2013, BIKE_ASSETS("kx250fv2013"), 0, 0, nullptr},
    {"rmz250(2013)", "250f", GROUP_250F, &gearing_rmz250_2013, BIKE_ASSETS("rmz250v2010"), 0, 0, nullptr},
    {"yz250f(2013)", "250f", GROUP_250F, &gearing_yz250f_2013, BIKE_ASSETS("yz250fv2010"), 0, 0, nullptr},
    {"250sxf(2013)", "250f", GROUP_250F, &gearing_250sxf_2013, BIKE_ASSETS("250sxfv2013"), 0, 0, nullptr},
    {"crf250(2009)", "250f", GROUP_250F, &gearing_crf250, BIKE_ASSETS("crf250"), 0, 0, nullptr},
    {"kx250f(2009)", "250f", GROUP_250F, &gearing_kx250f, BIKE_ASSETS("kx250f"), 0, 0, nullptr},
    {"rmz250(2009)", "250f", GROUP_250F, &gearing_rmz250, BIKE_ASSETS("rmz250"), 0, 0, nullptr},
    {"yz250f(2009)", "250f", GROUP_250F, &gearing_yz250f, BIKE_ASSETS("yz250f"), 0, 0, nullptr},
    {"250sxf(2009)", "250f", GROUP_250F, &gearing_250sxf_2009, BIKE_ASSETS("250sxf"), 0, 0, nullptr},
    {"crf250(2008)", "250f", GROUP_250F, &gearing_crf250, BIKE_ASSETS("crf250"), 0, 0, nullptr},
    {"kx250f(2008)", "250f", GROUP_250F, &gearing_kx250f, BIKE_ASSETS("kx250f"), 0, 0, nullptr},
    {"rmz250(2008)", "250f", GROUP_250F, &gearing_rmz250, BIKE_ASSETS("rmz250"), 0, 0, nullptr},
    {"yz250f(2008)", "250f", GROUP_250F, &gearing_yz250f, BIKE_ASSETS("yz250f"), 0, 0, nullptr},
    {"cr125", "125", GROUP_125, &gearing_cr125, BIKE_ASSETS("cr125"), 0, 0, nullptr},
    {"kx125", "125", GROUP_125, &gearing_kx125, BIKE_ASSETS("kx125"), 0, 0, nullptr},
    {"rm125", "125", GROUP_125, &gearing_rm125, BIKE_ASSETS("rm125"), 0, 13750.0f, nullptr},
    {"yz125", "125", GROUP_125, &gearing_yz125, BIKE_ASSETS("yz125"), 0, 0, nullptr},
    {"125sx", "125", GROUP_125, &gearing_125sx, BIKE_ASSETS("125sx"), 0, 0, nullptr},
    {"crf250(2007)", "250f", GROUP_250F, &gearing_crf250, BIKE_ASSETS("crf250"), 0, 0, nullptr},
    {"kx250f(2007)", "250f", GROUP_250F, &gearing_kx250f, BIKE_ASSETS("kx250f"), 0, 0, nullptr},
    {"rmz250(2007)", "250f", GROUP_250F, &gearing_rmz250, BIKE_ASSETS("rmz250"), 0, 0, nullptr},
    {"yz250f(2007)", "250f", GROUP_250F, &gearing_yz250f, BIKE_ASSETS("yz250f"), 0, 0, nullptr},
    {"yz250f_se(2006)", "250f", GROUP_250F, &gearing_yz250f, BIKE_ASSETS("yz250f_se"), 0, 0, nullptr},
    {"rs50cr", "50", GROUP_50, &gearing_rs50, BIKE_ASSETS("cr125"), 0, 0, nullptr},
    {"rs50kx", "50", GROUP_50, &gearing_rs50, BIKE_ASSETS("kx125"), 0, 0, nullptr},
    {"rs50rm", "50", GROUP_50, &gearing_rs50, BIKE_ASSETS("rm125"), 0, 13750.0f, nullptr},
    {"rs50yz", "50", GROUP_50, &gearing_rs50, BIKE_ASSETS("yz125"), 0, 0, nullptr},
};

#undef BIKE_ASSETS

// Combines the three layers into one complete record by value. The record keeps no pointer to the
// group or the gearing, just to string literals and the shared bone table.
constexpr BikeInfo bike_from_spec(const BikeSpec &spec)
{
    const GroupValues &g = group_values[spec.group];
    BikeInfo b = shared_block();
    b.name = spec.name;
    b.engine_class = spec.engine_class;

    b.frame_mass = g.frame_mass;
    b.fork_mass = g.fork_mass;
    set2(b.fork_spring_range, g.fork_spring_range[0], g.fork_spring_range[1]);
    b.fork_rebound_base = g.fork_rebound_base;
    b.swingarm_mass = g.swingarm_mass;
    set2(b.shock_spring_range, g.shock_spring_range[0], g.shock_spring_range[1]);
    b.shock_rebound_base = g.shock_rebound_base;
    // Any value above zero in the row wins; the 0 in most rows falls through to the group.
    b.engine_inertia = spec.engine_inertia > 0 ? spec.engine_inertia : g.engine_inertia;
    b.driveline_stiffness = g.driveline_stiffness;
    b.driveline_damping = g.driveline_damping;
    b.downshift_rpm = g.downshift_rpm;
    b.upshift_rpm = g.upshift_rpm;
    // Must be set before the torque loop, which reads b.max_rpm. Passing the group's limit there
    // instead would put rm125's zero torque at 12750 rpm rather than 13750.
    b.max_rpm = spec.max_rpm > 0 ? spec.max_rpm : g.max_rpm;
    b.rider_mass = g.rider_mass;

    b.primary_ratio = spec.gearing->primary_ratio;
    b.countershaft_teeth = spec.gearing->countershaft_teeth;
    b.rear_sprocket_teeth = spec.gearing->rear_sprocket_teeth;
    for (int i = 0; i < BIKE_GEAR_COUNT; i++)
        b.gear_ratios[i] = spec.gearing->gear_ratios[i];

    const float *closed = closed_curves[g.closed];
    // Entry i stands for i x 500 rpm, so the table ends at 49 x 500 = 24500 rpm. For a GROUP_450
    // model using the rule, entry 14 is 7000 rpm and holds the peak of 31.
    for (int i = 0; i < BIKE_TORQUE_ENTRIES; i++) {
        b.torque_closed[i] = closed[i];
        // The test is on the row's pointer, so a model takes its whole curve either from its own
        // table or from the rule, with no mixing.
        if (spec.torque_full)
            b.torque_full[i] = spec.torque_full[i];
        else
            b.torque_full[i] = (float)full_torque_at(g.full, b.max_rpm, i * 500.0);
    }

    b.asset_stem = spec.asset_stem;
    b.assets = spec.assets;
    return b;
}

// Returns a std::array because a function can't return a plain array.
constexpr std::array<BikeInfo, BIKE_CATALOGUE_COUNT> build_records()
{
    // The empty braces matter: before C++20 a constexpr function may not declare an uninitialised
    // variable.
    std::array<BikeInfo, BIKE_CATALOGUE_COUNT> records{};
    for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++)
        records[(size_t)i] = bike_from_spec(bike_specs[i]);
    return records;
}

} // namespace

// Bone n starts at element 3n, so the right shin (n = 5) starts at 15. These points depend on the
// limb lengths in shared_block: the forearm's x is 0.556 + upper_arm 0.9 = 1.456, and the shin's y
// is -0.88 - thigh 1.328 = -2.208. Change the lengths and the points together.
const float rider_bone_rest_points[RIDER_BONE_COUNT * 3] = {
    -1.456f, 0.875f, 0.01f,     // left forearm
    1.456f, 0.875f, 0.01f,      // right forearm
    -0.556f, 0.875f, 0.01f,     // left upper arm
    0.556f, 0.875f, 0.01f,      // right upper arm
    -0.269f, -2.208f, 0.01f,    // left shin
    0.269f, -2.208f, 0.01f,     // right shin
    -0.269f, -0.88f, 0.01f,     // left thigh
    0.269f, -0.88f, 0.01f,      // right thigh
    0.0f, -0.88f, 0.01f,        // torso
};

namespace {
// Being constexpr, this forces the whole build to run in the compiler, so an out-of-range group or
// curve index is a compile error. The records have static storage, so pointers to them stay valid
// for the whole run.
constexpr std::array<BikeInfo, BIKE_CATALOGUE_COUNT> bike_records = build_records();
}

// Written out by hand, so a new model needs a larger BIKE_CATALOGUE_COUNT, a row in bike_specs and
// an entry here. A forgotten entry would leave an extra null at the end, and searches would stop
// before reaching the last model.
const BikeInfo *const bike_catalogue[BIKE_CATALOGUE_COUNT + 1] = {
    &bike_records[0], &bike_records[1], &bike_records[2], &bike_records[3],
    &bike_records[4], &bike_records[5], &bike_records[6], &bike_records[7],
    &bike_records[8], &bike_records[9], &bike_records[10], &bike_records[11],
    &bike_records[12], &bike_records[13], &bike_records[14], &bike_records[15],
    &bike_records[16], &bike_records[17], &bike_records[18], &bike_records[19],
    &bike_records[20], &bike_records[21], &bike_records[22], &bike_records[23],
    &bike_records[24], &bike_records[25], &bike_records[26], &bike_records[27],
    &bike_records[28], &bike_records[29], &bike_records[30], &bike_records[31],
    &bike_records[32], &bike_records[33], &bike_records[34], &bike_records[35],
    &bike_records[36], &bike_records[37], &bike_records[38], &bike_records[39],
    &bike_records[40], &bike_records[41], &bike_records[42], &bike_records[43],
    &bike_records[44], nullptr,
};

// The new names must match a name in bike_specs exactly, or the lookup after the mapping finds
// nothing. Mapping is a single step: a new name is not looked up here again.
const BikeNamePair legacy_bike_names[LEGACY_BIKE_NAME_COUNT] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

/*
 * Compares each record of the bike catalogue with expected figures kept in this source, and
 * exercises the functions that look bikes up and turn setup positions into displayed units. The
 * first test walks the catalogue by index, joining each model row to the row of its engine group
 * and to a rebuilt closed-throttle curve. It also requires a null pointer after the last record,
 * and the other catalogue-wide tests depend on that to end their loops. The tables are constant
 * and each test builds its own working data, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bike/bike_catalogue.h"

namespace {

// The loops below use the literal sizes 50 and 6, so a changed array length has to stop the build
// here before a loop reads past an array or leaves entries unchecked.
static_assert(sizeof(BikeInfo::torque_closed) == 50 * sizeof(float));
static_assert(sizeof(BikeInfo::torque_full) == 50 * sizeof(float));
static_assert(sizeof(BikeInfo::gear_ratios) == 6 * sizeof(float));

// Marks an empty gear slot. It is stored and compared as exactly -1, so a plain equality test is
// enough to detect it.
constexpr float NO_GEAR = -1.0f;

// The enumerators are used directly as indices into group_rows, G450 being 0 and G50 being 4. A
// new or moved group needs the same change in the order of those rows.
enum Group { G450, G250, G250F, G125, G50 };

// Rows are filled by position and each field is a float, so a reordered field still compiles and
// silently shifts the values. Keep this order and the initialisers in step.
struct GroupRow {
    float frame_mass, fork_mass, fork_spring_soft, fork_spring_hard, fork_rebound_base;
    float swingarm_mass, shock_spring_soft, shock_spring_hard, shock_rebound_base;
    float engine_inertia, driveline_stiffness, driveline_damping;
    float downshift_rpm, upshift_rpm, max_rpm, rider_mass;
};

// Values by engine group: masses, fork and shock springs and rebound,
// engine inertia, driveline, shift points and rpm limit, rider mass.
const GroupRow group_rows[] = {
    // G450: four-stroke 450, with both 350s
    {4.735f, 0.703125f, 376.3026f, 913.8778f, 32.0f,
     0.5025f, 2486.285f, 5174.161f, 650.0f,
     0.0088501f, 7500.0f, 0.75f,
     6000.0f, 10500.0f, 12000.0f, 5.46875f},
    // G250: two-stroke 250
    {4.365625f, 0.75375f, 322.5451f, 860.1203f, 30.0f,
     0.589375f, 2083.104f, 4770.979f, 600.0f,
     0.0068359f, 7500.0f, 0.75f,
     6000.0f, 9000.0f, 10500.0f, 5.46875f},
    // G250F: four-stroke 250
    {4.24f, 0.703125f, 335.9845f, 873.5597f, 30.0f,
     0.504375f, 2217.498f, 4905.374f, 600.0f,
     0.0048828f, 7500.0f, 0.75f,
     8000.0f, 12500.0f, 13250.0f, 4.6875f},
    // G125
    {3.65375f, 0.7396875f, 322.5451f, 860.1203f, 30.0f,
     0.541875f, 1814.316f, 4502.192f, 600.0f,
     0.0048828f, 7500.0f, 0.75f,
     9400.0f, 12000.0f, 12750.0f, 4.6875f},
    // G50
    {3.34125f, 0.7396875f, 309.1057f, 846.6809f, 30.0f,
     0.541875f, 1814.316f, 4502.192f, 600.0f,
     0.0011936f, 1200.0f, 1.0f,
     9400.0f, 12000.0f, 12750.0f, 4.6875f},
};

// The engine class is held apart from the group because the two can disagree: 350sxf(2013) has
// class "250f" but takes its masses, springs and shift points from G450. Gear ratios run from
// first gear upwards, with NO_GEAR in the sixth slot of a five-speed.
struct ModelRow {
    const char *name;
    const char *engine_class;
    Group group;
    float primary_ratio, countershaft_teeth, rear_sprocket_teeth;
    float gear_ratios[6];
};

// Catalogue order, with each model's class, engine group and gearing.
const ModelRow model_rows[] = {
    {"crf450(2013)", "450f", G450, 2.73913f, 13, 48, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, NO_GEAR}},
    {"kx450f(2013)", "450f", G450, 2.72727f, 13, 50, {1.75f, 1.41176f, 1.1875f, 1.0f, 0.875f, NO_GEAR}},
    {"rmz450(2013)", "450f", G450, 2.625f, 13, 50, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, NO_GEAR}},
    {"yz450f(2013)", "450f", G450, 2.65217f, 13, 48, {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, NO_GEAR}},
    {"450sxf(2013)", "450f", G450, 2.375f, 14, 50, {2.0f, 1.66667f, 1.4f, 1.18182f, 1.0f, NO_GEAR}},
    {"350sxf(2013)", "250f", G450, 3.04167f, 14, 50, {2.0f, 1.625f, 1.33333f, 1.14286f, 0.954545f, NO_GEAR}},
    {"crf450(2011)", "450f", G450, 2.73913f, 13, 48, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, NO_GEAR}},
    {"kx450f(2011)", "450f", G450, 2.72727f, 13, 50, {1.75f, 1.41176f, 1.1875f, 1.0f, 0.875f, NO_GEAR}},
    {"rmz450(2011)", "450f", G450, 2.625f, 13, 50, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, NO_GEAR}},
    {"yz450f(2011)", "450f", G450, 2.65217f, 13, 48, {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, NO_GEAR}},
    {"450sxf(2011)", "450f", G450, 2.55172f, 14, 52, {2.125f, 1.63158f, 1.3f, 1.08696f, 0.923077f, NO_GEAR}},
    {"350sxf(2011)", "450f", G450, 3.04167f, 14, 50, {2.0f, 1.625f, 1.33333f, 1.14286f, 0.954545f, NO_GEAR}},
    {"250sx(2012)", "250", G250, 2.76923f, 13, 48, {2.0f, 1.6f, 1.33333f, 1.14286f, 0.954545f, NO_GEAR}},
    {"cr250(2007)", "250", G250, 3.0f, 13, 49, {1.8f, 1.47059f, 1.21053f, 1.0f, 0.869565f, NO_GEAR}},
    {"kx250(2006)", "250", G250, 3.0f, 13, 51, {1.8f, 1.4375f, 1.17647f, 1.0f, 0.869565f, NO_GEAR}},
    {"rm250(2008)", "250", G250, 3.0f, 13, 50, {1.8f, 1.47059f, 1.21053f, 1.0f, 0.869565f, NO_GEAR}},
    {"yz250(2012)", "250", G250, 3.0f, 14, 50, {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, NO_GEAR}},
    {"crf250(2013)", "250f", G250F, 3.16667f, 13, 49, {2.35714f, 1.88235f, 1.55f, 1.33333f, 1.13636f, NO_GEAR}},
    {"kx250f(2013)", "250f", G250F, 3.35f, 13, 50, {2.14286f, 1.75f, 1.44444f, 1.23529f, 1.04545f, NO_GEAR}},
    {"rmz250(2013)", "250f", G250F, 3.31579f, 13, 49, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, NO_GEAR}},
    {"yz250f(2013)", "250f", G250F, 3.35294f, 13, 50, {2.14286f, 1.75f, 1.44444f, 1.22222f, 1.04167f, NO_GEAR}},
    {"250sxf(2013)", "250f", G250F, 3.04167f, 13, 50, {2.46154f, 2.0f, 1.64706f, 1.36842f, 1.19048f, 1.09091f}},
    {"crf250(2009)", "250f", G250F, 3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}},
    {"kx250f(2009)", "250f", G250F, 3.35f, 13, 48, {2.14286f, 1.78571f, 1.44444f, 1.2f, 1.05263f, NO_GEAR}},
    {"rmz250(2009)", "250f", G250F, 3.21053f, 13, 48, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, NO_GEAR}},
    {"yz250f(2009)", "250f", G250F, 3.35294f, 13, 48, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}},
    {"250sxf(2009)", "250f", G250F, 3.09091f, 13, 48, {2.46154f, 2.0f, 1.64706f, 1.36842f, 1.19048f, 1.09091f}},
    {"crf250(2008)", "250f", G250F, 3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}},
    {"kx250f(2008)", "250f", G250F, 3.35f, 13, 48, {2.14286f, 1.78571f, 1.44444f, 1.2f, 1.05263f, NO_GEAR}},
    {"rmz250(2008)", "250f", G250F, 3.21053f, 13, 48, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, NO_GEAR}},
    {"yz250f(2008)", "250f", G250F, 3.35294f, 13, 48, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}},
    {"cr125", "125", G125, 3.15f, 13, 52, {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, NO_GEAR}},
    {"kx125", "125", G125, 3.2f, 13, 51, {2.38462f, 1.85714f, 1.52941f, 1.29412f, 1.125f, 1.0f}},
    {"rm125", "125", G125, 3.36842f, 12, 50, {2.07143f, 1.6875f, 1.44444f, 1.2f, 1.05263f, 0.95f}},
    {"yz125", "125", G125, 3.36842f, 13, 48, {2.38462f, 1.93333f, 1.58824f, 1.35294f, 1.2f, 1.09524f}},
    {"125sx", "125", G125, 3.04348f, 13, 50, {2.46154f, 2.0f, 1.64706f, 1.4f, 1.21053f, 1.09091f}},
    {"crf250(2007)", "250f", G250F, 3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}},
    {"kx250f(2007)", "250f", G250F, 3.35f, 13, 48, {2.14286f, 1.78571f, 1.44444f, 1.2f, 1.05263f, NO_GEAR}},
    {"rmz250(2007)", "250f", G250F, 3.21053f, 13, 48, {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, NO_GEAR}},
    {"yz250f(2007)", "250f", G250F, 3.35294f, 13, 48, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}},
    {"yz250f_se(2006)", "250f", G250F, 3.35294f, 13, 48, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, NO_GEAR}},
    {"rs50cr", "50", G50, 3.71429f, 12, 55, {3.09091f, 2.0f, 1.5f, 1.2f, 1.04545f, 0.956522f}},
    {"rs50kx", "50", G50, 3.71429f, 12, 55, {3.09091f, 2.0f, 1.5f, 1.2f, 1.04545f, 0.956522f}},
    {"rs50rm", "50", G50, 3.71429f, 12, 55, {3.09091f, 2.0f, 1.5f, 1.2f, 1.04545f, 0.956522f}},
    {"rs50yz", "50", G50, 3.71429f, 12, 55, {3.09091f, 2.0f, 1.5f, 1.2f, 1.04545f, 0.956522f}},
};

// The first test uses one index for both model_rows and bike_catalogue, so the lengths must agree.
// Adding a bike to the catalogue means adding its row here at the same position.
static_assert(sizeof model_rows / sizeof model_rows[0] == BIKE_CATALOGUE_COUNT);

// The closed-throttle curves, rebuilt from the rules they follow.
std::vector<float> closed_curve(Group group)
{
    // Both stroke types are built on each call and one is returned. Entries are 500 rpm apart,
    // matching the spacing curve_at uses, so entry 4 stands for 2000 rpm.
    std::vector<float> four(50), two(50);
    // These four entries are common to all groups: a little torque at the lowest speeds, falling
    // to zero at entry 3, before engine braking begins.
    const float start[4] = {2, 2, 1, 0};
    for (int i = 0; i < 4; i++)
        four[i] = two[i] = start[i];
    // Four-stroke: -1 at entry 4, then down by 1 every two entries.
    for (int i = 4; i < 50; i++)
        four[i] = (float)-(1 + (i - 4) / 2);
    // Eighteen values for entries 4 to 21, a stretch that does not fall in even steps. The count
    // must match the loop below, and the last value, -9, leads into the -10 at entry 22.
    const float two_mid[] = {-1, -1.2f, -1.4f, -1.6f, -1.8f, -2, -2.25f, -2.5f, -2.75f,
                             -3, -3.33f, -3.67f, -4, -5, -6, -7, -8, -9};
    for (int i = 4; i < 22; i++)
        two[i] = two_mid[i - 4];
    // Two-stroke: -10 at entry 22, then down by 1 every two entries.
    for (int i = 22; i < 50; i++)
        two[i] = (float)-(10 + (i - 22) / 2);
    // The integer division in the four-stroke rule makes pairs: entries 4 and 5 give -1, entries 6
    // and 7 give -2, and entry 49 gives -(1 + 45 / 2) = -23. The two-stroke rule also reaches -23
    // there, as -(10 + 27 / 2).
    if (group == G450 || group == G250F)
        return four;
    // The 50s have half the two-stroke braking, but the first four entries keep their full values
    // because the loop starts at 4. Entry 49 becomes -11.5. Halving a float loses no precision
    // here, so the exact comparison in the first test still works.
    if (group == G50)
        for (int i = 4; i < 50; i++)
            two[i] *= 0.5f;
    return two;
}

// Engine-style read of a curve at an rpm (linear between 500 rpm entries).
float curve_at(const float *curve, float rpm)
{
    // Clamping keeps the index inside the table: speeds below zero read entry 0 and speeds above
    // 24500 rpm read entry 49. For example, 13250 rpm gives 26.5, halfway between entries 26 and
    // 27.
    float f = std::clamp(rpm / 500.0f, 0.0f, 49.0f);
    int i = (int)f;
    // At the top of the table i is already 49, so j has to stay there too; the difference is then
    // zero and the last entry is returned.
    int j = std::min(i + 1, 49);
    return curve[i] + (curve[j] - curve[i]) * (f - (float)i);
}

// A record's expected values come from three places: its group row, its own model row, and the few
// exceptions spelled out in the loop. A new exception belongs with those, not in the group row,
// which would change the expectation for the whole group.
TEST(BikeCatalogue, RecordsMatchTheModelTable)
{
    std::set<std::string> names;
    for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
        const ModelRow &row = model_rows[i];
        const BikeInfo *b = bike_catalogue[i];
        // The trace takes its name from the expected row because the record pointer has not been
        // checked yet. It is added to each failure message in this pass of the loop.
        SCOPED_TRACE(row.name);
        // An ASSERT leaves the test at once, which is needed here because the following lines
        // dereference the pointer.
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->name, row.name);
        // The second member of the insert result is false when the name is already in the set, so
        // a repeated name is reported at its later position.
        EXPECT_TRUE(names.insert(b->name).second) << "duplicate name";
        EXPECT_STREQ(b->engine_class, row.engine_class);

        // Group values and their named exceptions.
        const GroupRow &g = group_rows[row.group];
        // Comparing six characters covers both model years of the 350. They share the G450 row
        // except for engine inertia, where they have the same lighter value as G250.
        bool is_350 = strncmp(row.name, "350sxf", 6) == 0;
        // These two rev to 13750 instead of the 12750 in their group rows. Their upshift speed is
        // still the group's 12000.
        bool high_revving = strcmp(row.name, "rm125") == 0 || strcmp(row.name, "rs50rm") == 0;
        // EXPECT_EQ on floats is an exact comparison, so a catalogue value rounded to fewer digits
        // than the one in the table fails.
        EXPECT_EQ(b->frame_mass, g.frame_mass);
        EXPECT_EQ(b->fork_mass, g.fork_mass);
        EXPECT_EQ(b->fork_spring_range[0], g.fork_spring_soft);
        EXPECT_EQ(b->fork_spring_range[1], g.fork_spring_hard);
        EXPECT_EQ(b->fork_rebound_base, g.fork_rebound_base);
        EXPECT_EQ(b->swingarm_mass, g.swingarm_mass);
        EXPECT_EQ(b->shock_spring_range[0], g.shock_spring_soft);
        EXPECT_EQ(b->shock_spring_range[1], g.shock_spring_hard);
        EXPECT_EQ(b->shock_rebound_base, g.shock_rebound_base);
        EXPECT_EQ(b->engine_inertia, is_350 ? 0.0068359f : g.engine_inertia);
        EXPECT_EQ(b->driveline_stiffness, g.driveline_stiffness);
        EXPECT_EQ(b->driveline_damping, g.driveline_damping);
        EXPECT_EQ(b->downshift_rpm, g.downshift_rpm);
        EXPECT_EQ(b->upshift_rpm, g.upshift_rpm);
        EXPECT_EQ(b->max_rpm, high_revving ? 13750.0f : g.max_rpm);
        EXPECT_EQ(b->rider_mass, g.rider_mass);

        // Gearing: five or six gears, a missing one only at the top.
        EXPECT_EQ(b->primary_ratio, row.primary_ratio);
        EXPECT_EQ(bike_info_countershaft_teeth(b), row.countershaft_teeth);
        EXPECT_EQ(bike_info_rear_sprocket_teeth(b), row.rear_sprocket_teeth);
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(b->gear_ratios[k], row.gear_ratios[k]) << "gear " << k + 1;
        // Each gear must have a strictly smaller ratio than the one before. The loop stops at
        // fifth because the sixth slot may hold NO_GEAR, which is a marker and not a ratio; that
        // slot gets its own check next.
        for (int k = 1; k < 5; k++)
            EXPECT_LT(b->gear_ratios[k], b->gear_ratios[k - 1]) << "gear " << k + 1;
        EXPECT_TRUE(b->gear_ratios[5] == NO_GEAR || b->gear_ratios[5] < b->gear_ratios[4]);

        std::vector<float> closed = closed_curve(row.group);
        for (int k = 0; k < 50; k++)
            EXPECT_EQ(b->torque_closed[k], closed[k]) << "closed entry " << k;
    }
    // The array therefore has one element more than BIKE_CATALOGUE_COUNT. Loops that stop at a
    // null pointer would run off the end without it.
    EXPECT_EQ(bike_catalogue[BIKE_CATALOGUE_COUNT], nullptr);

    EXPECT_EQ(bike_info_lookup("crf450(2013)")->gear_ratios[5], NO_GEAR);
    EXPECT_EQ(bike_info_lookup("250sxf(2013)")->gear_ratios[5], 1.09091f);
}

// These values do not vary by model or group, so each record is held to the same literals. Giving
// one bike its own geometry means moving that field out of this test and into one of the tables.
TEST(BikeCatalogue, EveryRecordCarriesTheSharedGeometry)
{
    // Compares a triple component by component. A failure inside the lambda reports the lambda's
    // own line, so the label is what tells which triple was wrong.
    auto expect3 = [](const float *v, float x, float y, float z, const char *what) {
        EXPECT_EQ(v[0], x) << what;
        EXPECT_EQ(v[1], y) << what;
        EXPECT_EQ(v[2], z) << what;
    };
    for (int i = 0; bike_catalogue[i]; i++) {
        const BikeInfo *b = bike_catalogue[i];
        SCOPED_TRACE(b->name);
        expect3(b->front_wheel.centre, 0, 1.09f, 1.11f, "front centre");
        EXPECT_EQ(b->front_wheel.ring_radius, 0.8333333f);
        EXPECT_EQ(b->front_wheel.tube_radius, 0.3333333f);
        EXPECT_EQ(b->front_wheel.tyre_mass, 0.40625f);
        EXPECT_EQ(b->front_wheel.hub_radius, 0.5f);
        EXPECT_EQ(b->front_wheel.hub_mass, 0.15625f);
        expect3(b->rear_wheel.centre, 0, 1.04f, 6, "rear centre");
        EXPECT_EQ(b->rear_wheel.ring_radius, 0.75f);
        EXPECT_EQ(b->rear_wheel.tube_radius, 0.3333333f);
        EXPECT_EQ(b->rear_wheel.tyre_mass, 0.46875f);
        EXPECT_EQ(b->rear_wheel.hub_radius, 0.5f);
        EXPECT_EQ(b->rear_wheel.hub_mass, 0.3125f);
        expect3(b->frame_centre, 0, 1.98f, 3.6f, "frame centre");
        expect3(b->frame_box, 0.8333333f, 1.6666666f, 1.6666666f, "frame box");
        expect3(b->fork_top, 0, 2.9f, 2.16f, "fork top");
        expect3(b->fork_bottom, 0, 1.77f, 1.59f, "fork bottom");
        expect3(b->swingarm_centre, 0, 1.34f, 4.99f, "swingarm centre");
        expect3(b->swingarm_pivot, 0, 1.58f, 4.17f, "swingarm pivot");
        EXPECT_EQ(b->fork_spacing, 0.8333333f);
        EXPECT_EQ(b->fork_length, 3.0f);
        EXPECT_EQ(b->fork_travel, 1.0f);
        EXPECT_EQ(b->fork_preload_range[0], 0.0f);
        EXPECT_EQ(b->fork_preload_range[1], 0.0833333f);
        // This range runs downwards: its first end is the larger figure. Position 0 in the setup
        // therefore gives 127 mm and position 1 gives 76.2 mm, so code using the range must not
        // assume the first end is the minimum.
        EXPECT_EQ(b->fork_oil_range[0], 0.4166667f);
        EXPECT_EQ(b->fork_oil_range[1], 0.25f);
        EXPECT_EQ(b->fork_compression_base, 60.0f);
        EXPECT_EQ(b->shock_compression_base, 800.0f);
        EXPECT_EQ(b->shock_preload_range[0], 0.0f);
        EXPECT_EQ(b->shock_preload_range[1], 0.0275f);
        EXPECT_EQ(b->swingarm_travel, 0.55f);
        EXPECT_EQ(b->shock_arm[0], 0.6153846f);
        EXPECT_EQ(b->shock_arm[1], 0.6153846f);
        expect3(b->rider_slide_axis, 0, 0.0833333f, 0.0833333f, "slide axis");
        expect3(b->rider_centre, 0, 4.5f, 4.12f, "rider centre");
        EXPECT_EQ(b->rider_slide_range[0], -0.6666667f);
        EXPECT_EQ(b->rider_slide_range[1], 0.5f);
        expect3(b->upper_body_point, 0, 0.808383f, -0.9433694f, "upper body");
        // In the paired points index 0 is the left side with negative x and index 1 the right side
        // with the same x made positive, while y and z are equal. A change to one side needs the
        // matching change to the other.
        expect3(b->hand_points[0], -0.556f, 0.5803751f, -0.6545141f, "left hand");
        expect3(b->hand_points[1], 0.556f, 0.5803751f, -0.6545141f, "right hand");
        expect3(b->hip_points[0], -0.269f, -0.5708867f, 0.6706067f, "left hip");
        expect3(b->hip_points[1], 0.269f, -0.5708867f, 0.6706067f, "right hip");
        expect3(b->grip_points[0], -1.097f, 1.145f, 0.753f, "left grip");
        expect3(b->grip_points[1], 1.097f, 1.145f, 0.753f, "right grip");
        expect3(b->footpeg_points[0], -0.6f, -0.557f, 0.584f, "left peg");
        expect3(b->footpeg_points[1], 0.6f, -0.557f, 0.584f, "right peg");
        EXPECT_EQ(b->upper_arm, 0.9f);
        EXPECT_EQ(b->forearm, 1.15f);
        EXPECT_EQ(b->thigh, 1.328f);
        EXPECT_EQ(b->shin, 1.701f);
        // This compares addresses, not contents. A record pointing at its own copy of the same
        // numbers would fail, since all records have to share one table.
        EXPECT_EQ(b->bone_rest_points, rider_bone_rest_points);
    }
    // Right shin and torso of the shared bone table.
    expect3(&rider_bone_rest_points[5 * 3], 0.269f, -2.208f, 0.01f, "right shin");
    expect3(&rider_bone_rest_points[8 * 3], 0, -0.88f, 0.01f, "torso");
}

// Pins one complete curve entry by entry, where the shape test that follows only sets limits.
// Smoothing or rescaling this curve could still satisfy those limits but would fail here.
TEST(BikeCatalogue, MeasuredFullThrottleCurveIsKept)
{
    // Entries 0 to 24 cover 0 to 12000 rpm. The peak of 31 is at entry 14, or 7000 rpm, and the
    // final 0 falls exactly on the model's max_rpm.
    const float first[25] = {5, 5, 5, 5, 5, 8, 11, 14.1f, 22.2f, 22.5f, 25.8f, 29.3f, 30.2f,
                             30.7f, 31, 30.9f, 30.1f, 29.3f, 27.2f, 25.6f, 24.2f, 21.9f,
                             18.8f, 14.4f, 0};
    const BikeInfo *b = bike_catalogue[0];
    // The figures belong to this model alone, so the test stops if another bike has taken the
    // first position instead of reporting dozens of wrong entries.
    ASSERT_STREQ(b->name, "crf450(2013)");
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(b->torque_full[i], first[i]) << "entry " << i;
    // Past the limit the curve drops by 1 per entry, from -10 at entry 25 to -34 at entry 49.
    for (int i = 25; i < 50; i++)
        EXPECT_EQ(b->torque_full[i], (float)(-10 - (i - 25))) << "entry " << i;
}

// Checks properties that each curve must have whatever its exact numbers, so a new bike is covered
// as soon as it is in the catalogue. The steps build on one another: the peak splits the rising
// part from the falling part, and the first entry not above zero locates the rev limit.
TEST(BikeCatalogue, FullThrottleCurvesHaveTheEngineShape)
{
    for (int n = 0; bike_catalogue[n]; n++) {
        const BikeInfo *b = bike_catalogue[n];
        const float *t = b->torque_full;
        SCOPED_TRACE(b->name);

        // Flat bottom end: 5 ft-lb (1 for the 50s) up to 1500..4500 rpm.
        EXPECT_EQ(t[0], strcmp(b->engine_class, "50") == 0 ? 1.0f : 5.0f);
        // Ends as the index of the last entry in the opening run equal to entry 0. For
        // crf450(2013) that is 4, or 2000 rpm. Testing flat + 1 against 50 first keeps the read
        // inside the array.
        int flat = 0;
        while (flat + 1 < 50 && t[flat + 1] == t[0])
            flat++;
        EXPECT_GE(flat * 500, 1500);
        EXPECT_LE(flat * 500, 4500);

        // One peak between 7000 and 10500 rpm: rising to it, falling after.
        int peak = (int)(std::max_element(t, t + 50) - t);
        // When several entries tie for the maximum, max_element returns the first, so a flat top
        // counts as part of the falling side. Both limits are inclusive: crf450(2013) peaks at
        // exactly 7000 rpm.
        EXPECT_GE(peak * 500, 7000);
        EXPECT_LE(peak * 500, 10500);
        // Equal neighbours are accepted, as the flat bottom end needs them.
        for (int i = 1; i <= peak; i++)
            EXPECT_GE(t[i], t[i - 1]) << "entry " << i;
        for (int i = peak + 1; i < 50; i++)
            EXPECT_LE(t[i], t[i - 1]) << "entry " << i;

        // Positive up to max_rpm, where the engine's reading crosses zero;
        // then steadily below zero.
        int z = 0;
        while (z < 50 && t[z] > 0)
            z++;
        // These two assertions guard the next line, which reads t[z] and t[z - 1]. They rule out a
        // curve that never reaches zero and one that starts at or below it.
        ASSERT_LT(z, 50);
        ASSERT_GT(z, 0);
        // Finds where the straight line between the last positive entry and the next one meets
        // zero. For crf450(2013) z is 24, giving 23 * 500 + 500 * 14.4 / (14.4 - 0) = 12000. The
        // divisor is above zero because t[z - 1] is positive and t[z] is not.
        float crossing = (float)(z - 1) * 500.0f + 500.0f * t[z - 1] / (t[z - 1] - t[z]);
        // Moving max_rpm or the entries around the crossing on their own breaks this match, so the
        // two must be changed together.
        EXPECT_NEAR(crossing, b->max_rpm, 1.0f);
        EXPECT_GE(b->max_rpm, 10500.0f);
        EXPECT_LE(b->max_rpm, 14000.0f);
        // Stricter than the check after the peak: here equal neighbours fail, so braking has to
        // keep growing with speed beyond the limit.
        for (int i = z + 1; i < 50; i++)
            EXPECT_LT(t[i], t[i - 1]) << "over-rev entry " << i;

        // Automatic upshifts need drive at upshift_rpm: a clear share of
        // the peak is still there.
        EXPECT_LT(b->upshift_rpm, b->max_rpm);
        // For crf450(2013) the upshift at 10500 rpm reads entry 21, which is 21.9, against a
        // threshold of 0.2 * 31 = 6.2.
        EXPECT_GT(curve_at(t, b->upshift_rpm), 0.2f * t[peak]);
        EXPECT_NEAR(curve_at(t, b->max_rpm), 0.0f, 0.05f);
    }
}

// File names that depend on the model are rebuilt from asset_stem, while the generic shapes,
// wheels and rider parts must be the same literals for each record. The stems are then compared
// with the skin prefixes, first as a whole and then for chosen models by name.
TEST(BikeCatalogue, AssetNamesFollowTheStem)
{
    // The Bike Graphics skin prefixes of the setup screen, one per model
    // (listed there in another order than the catalogue).
    std::vector<std::string> prefixes = {
        "450sxfv2013-", "crf450v2013-", "kx450f-", "rmz450-", "yz450f-", "350sxfv2013-",
        "450sxf-", "crf450-", "kx450f-", "rmz450-", "yz450f-", "350sxf-", "250sx-",
        "cr250-", "kx250-", "rm250-", "yz250-", "250sxfv2013-", "crf250v2010-",
        "kx250fv2013-", "rmz250v2010-", "yz250fv2010-", "250sxf-",
        "crf250-", "kx250f-", "rmz250-", "yz250f-",
        "crf250-", "kx250f-", "rmz250-", "yz250f-",
        "crf250-", "kx250f-", "rmz250-", "yz250f-",
        "yz250f_se-", "125sx-", "cr125-", "kx125-", "rm125-", "yz125-", "cr125-", "kx125-",
        "rm125-", "yz125-"};
    std::vector<std::string> from_records;
    for (int n = 0; bike_catalogue[n]; n++) {
        const BikeInfo *b = bike_catalogue[n];
        const BikeAssetNames &a = b->assets;
        std::string s = std::string("@") + b->asset_stem;
        SCOPED_TRACE(b->name);
        // Collected with the trailing dash so that the strings have the same form as the prefixes
        // above.
        from_records.push_back(std::string(b->asset_stem) + "-");
        // One side is a std::string, so EXPECT_EQ compares text. Where both sides are C strings,
        // EXPECT_STREQ is needed, because EXPECT_EQ would compare their addresses.
        EXPECT_EQ(a.frame_model, s + "_frame.qx");
        EXPECT_STREQ(a.frame_shape, "@generic_frame.shp");
        EXPECT_EQ(a.bike_texture, s + ".png");
        EXPECT_EQ(a.fork_upper_model, s + "_fork_upper.qx");
        EXPECT_STREQ(a.fork_upper_shape, "@generic_fork_upper.shp");
        EXPECT_EQ(a.fork_lower_model, s + "_fork_lower.qx");
        EXPECT_STREQ(a.fork_lower_shape, "@generic_fork_lower.shp");
        EXPECT_EQ(a.swingarm_model, s + "_swingarm.qx");
        EXPECT_STREQ(a.swingarm_shape, "@generic_swingarm.shp");
        EXPECT_STREQ(a.front_wheel_model, "@front_wheel.qx");
        EXPECT_STREQ(a.front_wheel_shape, "@front_wheel.shp");
        EXPECT_STREQ(a.rear_wheel_model, "@rear_wheel.qx");
        EXPECT_STREQ(a.rear_wheel_shape, "@rear_wheel.shp");
        EXPECT_STREQ(a.wheel_texture, "@wheels.png");
        EXPECT_STREQ(a.head_model, "@rider_head.qx");
        EXPECT_STREQ(a.helmet_texture, "@rider_head.png");
        EXPECT_STREQ(a.body_model, "@rider_body.qx");
        EXPECT_STREQ(a.body_fp_model, "@rider_body_fp.qx");
        EXPECT_STREQ(a.rider_shape, "@generic_rider.shp");
        EXPECT_STREQ(a.gear_texture, "@rider_body.png");
        EXPECT_EQ(a.side_plates_model, s + "_side_plates.qx");
        EXPECT_EQ(a.front_plate_model, s + "_front_plate.qx");
        EXPECT_STREQ(a.rider_plate_model, "@rider_plate.qx");
    }
    // Sorting both lists removes the difference in order but keeps repeats, so the number of bikes
    // sharing a stem counts too: "kx450f-" must occur twice and "crf250-" three times.
    std::sort(prefixes.begin(), prefixes.end());
    std::sort(from_records.begin(), from_records.end());
    EXPECT_EQ(from_records, prefixes);

    // Stems a position in that list would get wrong, and shared bodywork.
    struct {
        const char *name, *stem;
    } stems[] = {
        {"crf450(2013)", "crf450v2013"}, {"450sxf(2013)", "450sxfv2013"},
        {"kx450f(2013)", "kx450f"},      {"450sxf(2011)", "450sxf"},
        {"crf250(2013)", "crf250v2010"}, {"kx250f(2013)", "kx250fv2013"},
        {"250sxf(2013)", "250sxfv2013"}, {"250sxf(2009)", "250sxf"},
        {"crf250(2007)", "crf250"},      {"yz250f_se(2006)", "yz250f_se"},
        {"125sx", "125sx"},              {"cr125", "cr125"},
        {"rs50cr", "cr125"},             {"rs50yz", "yz125"},
    };
    // The sorted comparison would still pass if two bikes had swapped stems. Looking each one up
    // by name ties the stem to its model, including the 50s, which use the 125 files.
    for (auto &c : stems)
        EXPECT_STREQ(bike_info_lookup(c.name)->asset_stem, c.stem) << c.name;
    EXPECT_STREQ(bike_info_lookup("crf450(2013)")->assets.side_plates_model,
                 "@crf450v2013_side_plates.qx");
    EXPECT_STREQ(bike_info_lookup("rs50kx")->assets.bike_texture, "@kx125.png");
}

// Lookup and legacy mapping are separate steps. Lookup knows only current names, so a caller
// holding a name that may be old has to map it first and look up the result.
TEST(BikeCatalogue, LookupIsExactAndLegacyNamesGoThroughTheMap)
{
    // Comparing pointers shows that the lookup returns the catalogue's own record, and that no
    // earlier record answers to the same name.
    for (int n = 0; bike_catalogue[n]; n++)
        EXPECT_EQ(bike_info_lookup(bike_catalogue[n]->name), bike_catalogue[n]);
    // Case, a trailing space and a missing year each prevent a match. An empty or null name gives
    // a null result too, so callers must check the pointer before using it.
    EXPECT_EQ(bike_info_lookup("CRF450(2013)"), nullptr);
    EXPECT_EQ(bike_info_lookup("crf450(2013) "), nullptr);
    EXPECT_EQ(bike_info_lookup("crf450"), nullptr);
    EXPECT_EQ(bike_info_lookup(""), nullptr);
    EXPECT_EQ(bike_info_lookup(nullptr), nullptr);

    // Rows follow the order of legacy_bike_names, and there must be LEGACY_BIKE_NAME_COUNT of
    // them, because the loop uses one index for both. Each old name leads to the 2008 model,
    // though other years share the same stem.
    const char *legacy[][2] = {{"crf250", "crf250(2008)"},
                               {"kx250f", "kx250f(2008)"},
                               {"rmz250", "rmz250(2008)"},
                               {"yz250f", "yz250f(2008)"}};
    for (int i = 0; i < LEGACY_BIKE_NAME_COUNT; i++) {
        EXPECT_STREQ(legacy_bike_names[i].old_name, legacy[i][0]);
        EXPECT_STREQ(legacy_bike_names[i].new_name, legacy[i][1]);
        // An old name must not be found directly, otherwise it would be both a current and a
        // legacy name.
        EXPECT_EQ(bike_info_lookup(legacy[i][0]), nullptr);
        const BikeInfo *b = bike_info_lookup(bike_info_map_legacy_name(legacy[i][0]));
        ASSERT_NE(b, nullptr) << legacy[i][0];
        EXPECT_STREQ(b->name, legacy[i][1]);
    }
    // Other names pass unchanged, current ones included.
    const char *current = "crf250(2009)";
    // An address comparison: an unmapped name comes back as the very pointer passed in. The result
    // then lives only as long as the caller's string.
    EXPECT_EQ(bike_info_map_legacy_name(current), current);
    EXPECT_STREQ(bike_info_map_legacy_name("CRF250"), "CRF250");
    EXPECT_EQ(bike_info_map_legacy_name(nullptr), nullptr);
}

// Formats a value into text so that the test can compare the rounded digits. Output longer than 63
// characters would be cut off, which the short formats used here do not approach.
std::string shown(const char *format, float value)
{
    char text[64];
    snprintf(text, sizeof text, format, (double)value);
    return text;
}

// Each conversion takes a setup position, interpolates between the two ends of the bike's range
// and multiplies by a unit factor. The table pairs a conversion with its range and factor so that
// one loop can check them all on each record.
TEST(BikeCatalogue, SetupPositionsInWorkshopUnits)
{
    typedef float (*Conversion)(const BikeInfo *, float);
    typedef const float *(*Range)(const BikeInfo *);
    // The range is reached through a function because each row reads a different BikeInfo member.
    // The lambdas capture nothing, which is what lets them convert to plain function pointers.
    struct {
        const char *what;
        Conversion convert;
        Range range;
        float factor;
    } conversions[] = {
        {"fork spring", bike_info_fork_spring_kgmm,
         [](const BikeInfo *b) { return (const float *)b->fork_spring_range; }, 0.000744082f},
        {"fork preload", bike_info_fork_preload_mm,
         [](const BikeInfo *b) { return (const float *)b->fork_preload_range; }, 304.8f},
        {"fork oil level", bike_info_fork_oil_level_mm,
         [](const BikeInfo *b) { return (const float *)b->fork_oil_range; }, 304.8f},
        {"shock spring", bike_info_shock_spring_kgmm,
         [](const BikeInfo *b) { return (const float *)b->shock_spring_range; }, 0.001488164f},
        {"shock preload", bike_info_shock_preload_mm,
         [](const BikeInfo *b) { return (const float *)b->shock_preload_range; }, 304.8f},
    };
    for (int n = 0; bike_catalogue[n]; n++) {
        const BikeInfo *b = bike_catalogue[n];
        for (auto &c : conversions) {
            SCOPED_TRACE(std::string(b->name) + " " + c.what);
            const float *r = c.range(b);
            // The expected ends are one float multiplication each, and are compared exactly below.
            // A conversion that multiplies in another order could differ in the last bit and fail.
            float first = r[0] * c.factor, second = r[1] * c.factor;
            EXPECT_EQ(c.convert(b, 0.0f), first);
            EXPECT_EQ(c.convert(b, 1.0f), second);
            // Positions outside 0 to 1 must stop at the nearer end and not extrapolate.
            EXPECT_EQ(c.convert(b, -1.0f), first);
            EXPECT_EQ(c.convert(b, 2.0f), second);
            // NaN needs deliberate handling: its comparisons are false, so std::clamp would return
            // it unchanged. The conversions must give the first end instead.
            EXPECT_EQ(c.convert(b, NAN), first);
            // EXPECT_FLOAT_EQ allows a few units in the last place, since the midpoint can be
            // rounded differently depending on how it is interpolated. For the 450 fork spring it
            // is (376.3026 + 913.8778) * 0.5 * 0.000744082, about 0.48.
            EXPECT_FLOAT_EQ(c.convert(b, 0.5f), (r[0] + r[1]) * 0.5f * c.factor);
        }
    }

    // What the setup screen shows at the ends for a 450.
    const BikeInfo *b = bike_info_lookup("crf450(2013)");
    // Checks the displayed digits as well as the factors: 376.3026 * 0.000744082 shows as 0.280,
    // and the shock preload end 0.0275 * 304.8 = 8.382 shows as 8.38.
    EXPECT_EQ(shown("%.3f", bike_info_fork_spring_kgmm(b, 0)), "0.280");
    EXPECT_EQ(shown("%.3f", bike_info_fork_spring_kgmm(b, 1)), "0.680");
    EXPECT_EQ(shown("%.2f", bike_info_fork_preload_mm(b, 0)), "0.00");
    EXPECT_EQ(shown("%.2f", bike_info_fork_preload_mm(b, 1)), "25.40");
    EXPECT_EQ(shown("%.2f", bike_info_fork_oil_level_mm(b, 0)), "127.00");
    EXPECT_EQ(shown("%.2f", bike_info_fork_oil_level_mm(b, 1)), "76.20");
    EXPECT_EQ(shown("%.2f", bike_info_shock_spring_kgmm(b, 0)), "3.70");
    EXPECT_EQ(shown("%.2f", bike_info_shock_spring_kgmm(b, 1)), "7.70");
    EXPECT_EQ(shown("%.2f", bike_info_shock_preload_mm(b, 1)), "8.38");
    EXPECT_EQ(shown("%.2f", bike_info_countershaft_teeth(b)), "13.00");
    EXPECT_EQ(shown("%.2f", bike_info_rear_sprocket_teeth(b)), "48.00");
}

} // namespace

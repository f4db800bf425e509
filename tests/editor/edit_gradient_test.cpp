// Gradient profiles (lines, curves and the slopes where they meet), the
// linear and radial surfaces, Set From Terrain, and the "edinfo" file.

#include <gtest/gtest.h>

#include <locale.h>
#include <math.h>

#include <string>
#include <vector>

#include "core/fs_fixture.h"
#include "core/util.h"
#include "editor/edit_gradient.h"
#include "editor/edit_tool_draw.h"

namespace {

struct P {
    float d, h;
    int type;
};

struct Gradient {
    EditGradient g;
    Gradient(float sx, float sz, float ex, float ez, const std::vector<P> &points)
    {
        edit_gradient_init(&g, sx, sz, ex, ez);
        for (const P &p : points)
            edit_gradient_append_point(&g, p.d, p.h, p.type);
    }
    ~Gradient() { edit_gradient_free(&g); }
};

constexpr int L = EDIT_SEGMENT_LINE;
constexpr int C = EDIT_SEGMENT_CURVE;

// Slope of the profile just after (side +1) or before (side -1) distance s.
float side_slope(const EditGradient *g, float s, int side)
{
    const float e = 1.0f / 256.0f;
    if (side > 0)
        return (edit_gradient_profile_value(g, s + e) - edit_gradient_profile_value(g, s)) / e;
    return (edit_gradient_profile_value(g, s - e * 0.5f) -
            edit_gradient_profile_value(g, s - e * 1.5f)) / e;
}

TEST(EditGradientProfile, ValuesAndSlopesWhereSegmentsMeet)
{
    struct Case {
        const char *what;
        std::vector<P> points;
        std::vector<std::pair<float, float>> values;  // (s, value)
        std::vector<float> slopes;                     // per point
    };
    const Case cases[] = {
        {"lines only: piecewise linear",
         {{0, 0, L}, {10, 5, L}, {20, 5, L}, {30, -5, L}},
         {{-3, 0}, {0, 0}, {4, 2}, {10, 5}, {15, 5}, {25, 0}, {30, -5}, {99, -5}},
         {0.5f, 0.5f, 0.0f, -1.0f}},
        {"a curve between two lines takes their slopes",
         {{0, 0, L}, {10, 10, C}, {20, 10, L}, {30, 0, L}},
         {{5, 5}, {10, 10}, {15, 12.5f}, {20, 10}, {25, 5}},
         {1.0f, 1.0f, -1.0f, -1.0f}},
        {"two curves meet at the mean slope",
         {{0, 0, C}, {10, 10, C}, {20, 0, C}},
         {{0, 0}, {10, 10}, {20, 0}},
         {1.0f, 0.0f, -1.0f}},
        {"a line after a curve keeps its own slope",
         {{0, 0, C}, {10, 10, L}, {20, 30, L}},
         {{15, 20}},
         {1.0f, 2.0f, 2.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gradient gr(0, 0, 30, 0, c.points);
        for (auto [s, v] : c.values)
            EXPECT_NEAR(edit_gradient_profile_value(&gr.g, s), v, 1e-4f) << "s = " << s;
        for (size_t k = 0; k < c.slopes.size(); k++)
            EXPECT_NEAR(edit_gradient_profile_slope(&gr.g, (int)k), c.slopes[k], 1e-6f)
                << "k = " << k;
    }

    // The curve leaves and meets its neighbouring lines without a kink.
    Gradient gr(0, 0, 30, 0, cases[1].points);
    EXPECT_NEAR(side_slope(&gr.g, 10, -1), 1.0f, 0.02f);
    EXPECT_NEAR(side_slope(&gr.g, 10, +1), 1.0f, 0.02f);
    EXPECT_NEAR(side_slope(&gr.g, 20, -1), -1.0f, 0.02f);
    EXPECT_NEAR(side_slope(&gr.g, 20, +1), -1.0f, 0.02f);
    EXPECT_EQ(edit_gradient_profile_hermite(&gr.g, 3, 0.5f), 0.0f);  // last point: its height
}

TEST(EditGradientSurface, LinearAndRadialValues)
{
    // Axis along +x from (100, 200); the profile rises 1 ft a foot to 10.
    Gradient gr(100, 200, 110, 200, {{0, 0, L}, {10, 10, L}});
    EXPECT_FLOAT_EQ(edit_gradient_linear_at(&gr.g, 104, 250), 4.0f);
    EXPECT_FLOAT_EQ(edit_gradient_linear_at(&gr.g, 90, 200), 0.0f);    // behind: h[0]
    EXPECT_FLOAT_EQ(edit_gradient_linear_at(&gr.g, 130, 200), 10.0f);  // past the end
    // In front of the start: the distance from the start.
    EXPECT_FLOAT_EQ(edit_gradient_radial_at(&gr.g, 103, 204), 5.0f);
    // Behind the start: the distance from the axis line, not from the start.
    EXPECT_FLOAT_EQ(edit_gradient_radial_at(&gr.g, 95, 203), 3.0f);
    EXPECT_FLOAT_EQ(edit_gradient_radial_at(&gr.g, 40, 196), 4.0f);

    Gradient empty(0, 0, 10, 0, {});
    EXPECT_EQ(edit_gradient_linear_at(&empty.g, 5, 0), 0.0f);
    EXPECT_EQ(edit_gradient_radial_at(&empty.g, 5, 0), 0.0f);

    // An axis of no length (its end dragged onto its start) has no
    // direction: the surfaces stay finite.
    Gradient point(5, 5, 5, 5, {});
    edit_gradient_make_flat(&point.g);
    EXPECT_TRUE(isfinite(edit_gradient_linear_at(&point.g, 9, 1)));
    EXPECT_TRUE(isfinite(edit_gradient_radial_at(&point.g, 1, 9)));
}

float sample_flat(void *, float, float) { return 7.0f; }
float sample_kink(void *, float x, float) { return x > 20.0f ? x - 20.0f : 0.0f; }
float sample_bump(void *, float x, float) { return 10.0f * sinf(x / 50.0f * 3.14159265f); }

TEST(EditGradientFromTerrain, ThinsCollinearRuns)
{
    Gradient flat(0, 0, 50, 0, {{0, 0, L}, {50, 0, L}});
    edit_gradient_sample_profile(&flat.g, 2.0f, sample_flat, nullptr);
    ASSERT_EQ(edit_gradient_point_count(&flat.g), 2);
    EXPECT_EQ(edit_gradient_point(&flat.g, 0)->distance, 0.0f);
    EXPECT_EQ(edit_gradient_point(&flat.g, 1)->distance, 50.0f);
    EXPECT_EQ(edit_gradient_point(&flat.g, 1)->height, 7.0f);
    EXPECT_EQ(*edit_gradient_type(&flat.g, 0), EDIT_SEGMENT_LINE);

    // Flat, then a 1:1 ramp from 20 ft: two lines meeting at the kink.
    Gradient kink(0, 0, 50, 0, {});
    edit_gradient_sample_profile(&kink.g, 2.0f, sample_kink, nullptr);
    ASSERT_EQ(edit_gradient_point_count(&kink.g), 3);
    EXPECT_EQ(edit_gradient_point(&kink.g, 1)->distance, 20.0f);
    EXPECT_EQ(edit_gradient_point(&kink.g, 2)->height, 30.0f);
    EXPECT_EQ(*edit_gradient_type(&kink.g, 0), EDIT_SEGMENT_LINE);
    EXPECT_EQ(*edit_gradient_type(&kink.g, 1), EDIT_SEGMENT_LINE);

    // A smooth bump keeps a few curve points and follows the ground.
    Gradient bump(0, 0, 50, 0, {});
    edit_gradient_sample_profile(&bump.g, 1.0f, sample_bump, nullptr);
    int m = edit_gradient_point_count(&bump.g);
    EXPECT_GT(m, 2);
    EXPECT_LT(m, 51);
    for (float s = 0; s <= 50; s += 0.5f)
        EXPECT_NEAR(edit_gradient_profile_value(&bump.g, s), sample_bump(nullptr, s, 0), 0.2f);
}

std::string write_edinfo(FsFolders &folders, const DynArray *list)
{
    std::string path = folders.home + "edinfo";
    Stream *s = fs_open(path.c_str(), "wb");
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(edit_edinfo_write(s, list), 1);
    fs_close(s);
    return test_read_file(path);
}

struct GradientList {
    DynArray list;
    GradientList() { util_array_init(&list, (int)sizeof(EditGradient)); }
    ~GradientList()
    {
        edit_gradient_list_clear(&list);
        util_array_free(&list);
    }
    EditGradient *at(int i) { return (EditGradient *)util_array_at(&list, i); }
    // Read for a map of that extent.
    void read(FsFolders &folders, const std::string &text, int *selected, float extent = 256.0f)
    {
        std::string path = folders.home + "edinfo";
        test_write_file(path, text);
        Stream *s = fs_open(path.c_str(), "rb");
        ASSERT_NE(s, nullptr);
        edit_edinfo_read(s, &list, selected, extent);
        fs_close(s);
    }
};

TEST(EditEdinfo, RoundTripInTheCLocale)
{
    FsFolders folders("edinfo_round_trip");
    // A locale with a decimal comma, when the system has one, must not
    // change the file.
    std::string old_locale = setlocale(LC_ALL, nullptr);
    const char *comma = setlocale(LC_ALL, "de_DE.UTF-8");
    if (!comma)
        comma = setlocale(LC_ALL, "fr_FR.UTF-8");

    GradientList out;
    EditGradient a, b;
    edit_gradient_init(&a, 1.5f, 2.25f, 51.5f, 2.25f);
    edit_gradient_append_point(&a, 0.0f, 0.0f, L);
    edit_gradient_append_point(&a, 12.5f, 3.75f, C);
    edit_gradient_append_point(&a, 50.0f, -1.0f, L);
    edit_gradient_init(&b, -10.0f, 20.0f, -10.0f, 60.0f);
    edit_gradient_make_flat(&b);
    util_array_append(&out.list, &a);
    util_array_append(&out.list, &b);
    std::string text = write_edinfo(folders, &out.list);
    EXPECT_EQ(text,
              "add_gradient 1.500000 2.250000 51.500000 2.250000\n"
              "add_point 0 0.000000 0.000000\n"
              "add_point 1 12.500000 3.750000\n"
              "add_point 0 50.000000 -1.000000\n"
              "add_gradient -10.000000 20.000000 -10.000000 60.000000\n"
              "add_point 0 0.000000 0.000000\n"
              "add_point 0 40.000000 0.000000\n");

    GradientList in;
    int selected = -1;
    in.read(folders, text, &selected);
    setlocale(LC_ALL, old_locale.c_str());
    ASSERT_EQ(in.list.count, 2);
    EXPECT_EQ(selected, 1);
    EditGradient *r = in.at(0);
    EXPECT_EQ(r->start_x, 1.5f);
    EXPECT_EQ(r->end_x, 51.5f);
    ASSERT_EQ(edit_gradient_point_count(r), 3);
    EXPECT_EQ(edit_gradient_point(r, 1)->distance, 12.5f);
    EXPECT_EQ(edit_gradient_point(r, 1)->height, 3.75f);
    EXPECT_EQ(*edit_gradient_type(r, 1), EDIT_SEGMENT_CURVE);
    EXPECT_EQ(edit_gradient_point_count(in.at(1)), 2);
}

TEST(EditEdinfo, MalformedLinesAreSkipped)
{
    FsFolders folders("edinfo_malformed");
    GradientList in;
    int selected = -1;
    in.read(folders,
            "add_point 1 5 5\n"                   // before any gradient
            "add_gradientx 1 2 3 4\n"             // not the keyword
            "add_gradient 1 2 3\n"                // incomplete
            "add_gradient nan 0 10 0\n"           // not finite
            "# a comment\n"
            "   \tadd_gradient\t0 0 30 0\n"       // leading white space, tabs
            "add_point 0 0 0\n"
            "add_point 7 10 1\n"                  // any type but 1 is a line
            "add_point 1 10 2\n"                  // distance not increasing
            "add_point 1 5 2\n"                   // going back
            "add_point 1 20 inf\n"                // not finite
            "add_point 1 20 -nan\n"
            "add_point 1 twenty 2\n"
            "add_point 1 30 4 trailing words\n"
            "add_point\n"
            "\n",
            &selected);
    ASSERT_EQ(in.list.count, 1);
    EXPECT_EQ(selected, 0);
    EditGradient *g = in.at(0);
    ASSERT_EQ(edit_gradient_point_count(g), 3);
    EXPECT_EQ(edit_gradient_point(g, 1)->distance, 10.0f);
    EXPECT_EQ(*edit_gradient_type(g, 1), EDIT_SEGMENT_LINE);
    EXPECT_EQ(edit_gradient_point(g, 2)->distance, 30.0f);
    EXPECT_EQ(*edit_gradient_type(g, 2), EDIT_SEGMENT_CURVE);

    // A line longer than the reader's buffer does not spill into the next.
    GradientList longer;
    selected = -1;
    longer.read(folders,
                "add_gradient 0 0 10 0\n" + std::string(1500, ' ') + "x add_point 1 5 5\n" +
                    "add_point 0 1 1\n",
                &selected);
    ASSERT_EQ(longer.list.count, 1);
    ASSERT_EQ(edit_gradient_point_count(longer.at(0)), 1);
    EXPECT_EQ(edit_gradient_point(longer.at(0), 0)->distance, 1.0f);
}

// A file from elsewhere cannot make the editor sample, draw or count
// without end: axis ends and distances far off the map are refused.
TEST(EditEdinfo, GradientsFarOffTheMapAreRefused)
{
    FsFolders folders("edinfo_far");
    GradientList in;
    int selected = -1;
    in.read(folders,
            "add_gradient 10 10 90 10\n"
            "add_point 0 0 0\n"
            "add_point 0 1e8 3\n"            // far past the map's diagonal
            "add_point 0 80 1\n"
            "add_gradient 0 0 1e9 0\n"        // Set From Terrain would take gigabytes
            "add_point 0 0 0\n"
            "add_point 0 50 0\n"             // goes with its gradient
            "add_gradient 3e38 0 0 0\n"
            "add_gradient -256 512 512 -256\n"  // one extent around the map: kept
            "add_point 1 0 0\n"
            "add_point 1 1280 5\n"           // 5 extents along: kept
            "add_point 1 1281 5\n",
            &selected, 256.0f);
    ASSERT_EQ(in.list.count, 2);
    EXPECT_EQ(selected, 1);
    ASSERT_EQ(edit_gradient_point_count(in.at(0)), 2);
    EXPECT_EQ(edit_gradient_point(in.at(0), 1)->distance, 80.0f);
    EXPECT_EQ(in.at(1)->start_x, -256.0f);
    ASSERT_EQ(edit_gradient_point_count(in.at(1)), 2);
    EXPECT_EQ(edit_gradient_point(in.at(1), 1)->distance, 1280.0f);
}

// What is written reads back as the same floats, also where six decimals
// would not hold them.
TEST(EditEdinfo, WrittenNumbersReadBackExactly)
{
    FsFolders folders("edinfo_exact");
    GradientList out;
    EditGradient g;
    edit_gradient_init(&g, 0.1234567f, 1e-7f, 200.0f / 3.0f, -0.0f);
    edit_gradient_append_point(&g, 0.0f, 0.0f, L);
    edit_gradient_append_point(&g, 1e-45f, 1.5f, C);  // the next float after 0
    edit_gradient_append_point(&g, 66.66667f, 123456.789f, L);
    util_array_append(&out.list, &g);
    std::string text = write_edinfo(folders, &out.list);
    // Numbers six decimals hold keep that form.
    EXPECT_NE(text.find("add_point 0 0.000000 0.000000\n"), std::string::npos) << text;

    GradientList in;
    int selected = -1;
    in.read(folders, text, &selected);
    ASSERT_EQ(in.list.count, 1);
    const EditGradient *r = in.at(0);
    EXPECT_EQ(r->start_x, g.start_x);
    EXPECT_EQ(r->start_z, g.start_z);
    EXPECT_EQ(r->end_x, g.end_x);
    ASSERT_EQ(edit_gradient_point_count(r), 3);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(edit_gradient_point(r, k)->distance, edit_gradient_point(&g, k)->distance);
        EXPECT_EQ(edit_gradient_point(r, k)->height, edit_gradient_point(&g, k)->height);
    }
    EXPECT_EQ(write_edinfo(folders, &in.list), text);
}

void count_line(void *context, int fine, float, float, float, float)
{
    ++((long *)context)[fine];
}

// The profile graph's grid is counted out, so a point where a float stops
// advancing by 2.5 still ends the frame; past a bound the lines stop.
TEST(EditProfileGrid, LinesAreCountedNotStepped)
{
    struct Case {
        float last;      // distance of the last profile point
        long coarse, fine;  // lines of each kind: along the distance plus the 100 ft of height
    } cases[] = {
        {50.0f, 6 + 11, 21 + 41},
        {1e8f, EDIT_GRID_MAX_LINES + 1 + 11, EDIT_GRID_MAX_LINES + 1 + 41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last);
        Gradient g(0, 0, c.last, 0, {{0, 0, L}, {c.last, 0, L}});
        long lines[2] = {0, 0};
        edit_profile_grid(&g.g, count_line, lines);
        EXPECT_EQ(lines[0], c.coarse);
        EXPECT_EQ(lines[1], c.fine);
    }
}

TEST(EditEdinfo, NeverWritesNonFiniteNumbers)
{
    FsFolders folders("edinfo_nan");
    GradientList out;
    EditGradient bad, ok;
    edit_gradient_init(&bad, NAN, 0, 10, 0);
    edit_gradient_make_flat(&bad);
    edit_gradient_init(&ok, 0, 0, 10, 0);
    edit_gradient_append_point(&ok, 0, 0, L);
    edit_gradient_append_point(&ok, 5, NAN, L);
    edit_gradient_append_point(&ok, 10, 0, L);
    util_array_append(&out.list, &bad);
    util_array_append(&out.list, &ok);
    std::string text = write_edinfo(folders, &out.list);
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text,
              "add_gradient 0.000000 0.000000 10.000000 0.000000\n"
              "add_point 0 0.000000 0.000000\n"
              "add_point 0 10.000000 0.000000\n");
}

}  // namespace

/*
 * Tests how a bike picks its models, textures, shapes and number plate, with the asset caches
 * replaced by in-memory fakes. The fixture installs a table of plain functions that all work on
 * one FakeAssets through a global pointer. A test first fills in which names exist, then creates a
 * bike or calls a loader, and finally compares handles, recorded requests and warning lines.
 * Handles are only compared, so models are dummy pointers and textures plain numbers. A bike has
 * to be freed inside its test, because the global pointer is cleared at teardown. The two name
 * tests need no fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike/bike_controls.h"
#include "bike_test_world.h"
#include "core/msg.h"
#include "core/runtime_settings.h"

namespace {

// The variable exists for its initialiser, which registers the environment before main runs.
// GoogleTest takes ownership of the object and deletes it.
const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

// Fake caches: which names exist, and every name asked for.
struct FakeAssets {
    std::set<std::string> models;
    // Name to texture id. A name that is absent loads as 0, the same value as a missing file.
    std::map<std::string, unsigned int> textures;
    // Keyed by texture id, not by name, so a test must give the texture its id before the text can
    // belong to it.
    std::map<unsigned int, std::string> info_texts;
    std::set<std::string> shapes;
    // Texture and model requests in call order, prefixed "tex " or "model ". Shape requests are
    // not recorded.
    std::vector<std::string> asked;
    // Off by default, so a test that expects normal or specular maps has to set it.
    int shaders = 0;
    int labels = 0;
    // -1 lies outside the colour range 0 to 255, so a plate that was never painted can't pass for
    // a black or white one.
    int label_fg[3] = {-1, -1, -1};
    int label_bg[3] = {-1, -1, -1};
    std::string label_digits;
    std::vector<unsigned int> deleted;
    std::vector<MeshPart *> handed_out;   // distinct dummy pointers
    // Compared after a bike is freed, to show that each shape made was also given back.
    int shapes_made = 0, shapes_freed = 0;
};
// The services are plain function pointers without a context argument, so they reach the running
// test's data through this. It is null outside a fixture test, and a fake called then would
// dereference null.
FakeAssets *fake;

// The storage is static, so a name keeps the same pointer for the whole run and a test can compare
// a result with a second call for the same name.
MeshPart *dummy_model(const std::string &name)
{
    // The pointer value identifies the name; nothing dereferences it.
    static std::map<std::string, std::unique_ptr<char>> storage;
    // Indexing inserts an empty slot for a new name. Each slot owns its own live char, so two
    // names never share an address.
    auto &slot = storage[name];
    if (!slot)
        slot.reset(new char);
    return (MeshPart *)slot.get();
}

unsigned int fake_tex_load(const char *name)
{
    // Recorded before the lookup, so failed tries show up too; the search order test depends on
    // that.
    fake->asked.push_back(std::string("tex ") + name);
    auto it = fake->textures.find(name);
    return it == fake->textures.end() ? 0 : it->second;
}
const char *fake_info_text(unsigned int id)
{
    // The text stays owned by the map, so the pointer holds only until that entry is changed or
    // removed.
    auto it = fake->info_texts.find(id);
    return it == fake->info_texts.end() ? nullptr : it->second.c_str();
}
const char *fake_tex_name(unsigned int id)
{
    // A search by value: if two names had the same id, the alphabetically first would win. Ids
    // outside the map, such as the plate's 900, have no name.
    for (auto &t : fake->textures)
        if (t.second == id)
            return t.first.c_str();
    return nullptr;
}
unsigned int fake_label(const char *digits, int w, int h, const int fg[3], const int bg[3])
{
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    fake->labels++;
    fake->label_digits = digits;
    for (int i = 0; i < 3; i++) {
        fake->label_fg[i] = fg[i];
        fake->label_bg[i] = bg[i];
    }
    // A fixed id that no test gives to a loaded texture, so the plate can be told apart in the
    // list of deletions.
    return 900;
}
void fake_delete(unsigned int id)
{
    fake->deleted.push_back(id);
}
MeshPart *fake_model_get(const char *name)
{
    fake->asked.push_back(std::string("model ") + name);
    return fake->models.count(name) ? dummy_model(name) : nullptr;
}
ShapeInstance *fake_shape(const char *name)
{
    if (!fake->shapes.count(name))
        return nullptr;
    fake->shapes_made++;
    // Every call makes a new block, even for a name asked before, so each result needs its own
    // free. The block holds no shape data and serves only as a non-null handle.
    return (ShapeInstance *)malloc(16);
}
void fake_shape_free(ShapeInstance *s)
{
    fake->shapes_freed++;
    free(s);
}
int fake_shaders(void)
{
    // Read at each call, so a test can switch shaders on halfway through.
    return fake->shaders;
}

// GoogleTest builds a new fixture object for each test, so assets starts empty every time and
// nothing recorded in one test reaches the next.
class BikeAssetsTest : public BikeWorldTest {
protected:
    void SetUp() override
    {
        BikeWorldTest::SetUp();
        // Must be set before any of the services below can be called, as they all go through it.
        fake = &assets;
        // The initialisers are matched by position, so they have to follow the field order of
        // BikeAssetServices.
        const BikeAssetServices services = {fake_tex_load, fake_info_text,  fake_tex_name,
                                            fake_label,    fake_delete,     fake_model_get,
                                            fake_shape,    fake_shape_free, fake_shaders};
        bike_set_asset_services(&services);
        // Cleared last, so that the tests can count message lines from 0.
        msg_clear();
    }
    void TearDown() override
    {
        // The base teardown comes first, while the pointer is still set, in case it reaches one of
        // the fakes.
        BikeWorldTest::TearDown();
        fake = nullptr;
    }
    bool asked(const std::string &what) const
    {
        // Compares the whole string, prefix included: "tex @none_spec.ppm" matches, the bare name
        // does not.
        for (auto &a : assets.asked)
            if (a == what)
                return true;
        return false;
    }
    bool asked_containing(const std::string &text) const
    {
        for (auto &a : assets.asked)
            if (a.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool message(const std::string &line) const
    {
        // An exact match on the full line, so a warning with one name is not found by the text of
        // a warning with two.
        for (int i = 0; i < message_ring.msg_ring_next; i++)
            if (line == message_ring.msg_ring[i])
                return true;
        return false;
    }
    // The files of one catalogue model and the shared parts.
    void add_model_files(const BikeInfo *info)
    {
        const BikeAssetNames &a = info->assets;
        // Every name goes into a std::string, so none of these catalogue fields may be null.
        for (const char *m : {a.frame_model, a.side_plates_model, a.fork_upper_model,
                              a.front_plate_model, a.fork_lower_model, a.swingarm_model,
                              a.front_wheel_model, a.rear_wheel_model, a.head_model, a.body_model,
                              a.body_fp_model, a.rider_plate_model})
            assets.models.insert(m);
        // Ids follow the list: bike 1, wheel 2, gear 3, helmet 4. The default bike test relies on
        // these numbers, so the order must stay.
        unsigned int id = 1;
        for (const char *t : {a.bike_texture, a.wheel_texture, a.gear_texture, a.helmet_texture})
            assets.textures[t] = id++;
        for (const char *s : {a.frame_shape, a.fork_upper_shape, a.fork_lower_shape,
                              a.swingarm_shape, a.front_wheel_shape, a.rear_wheel_shape,
                              a.rider_shape})
            assets.shapes.insert(s);
    }
    FakeAssets assets;
};

TEST(BikeAssetNames, OnlyDataFileNamesArePassedOn)
{
    struct Case {
        const char *name;
        int ok;
    };
    // The cases fix the rule: a name starts with '@' and has no segment that is exactly "..",
    // where both '/' and '\' separate segments. Dots inside a longer segment, as in "@..x.png",
    // are allowed.
    const Case cases[] = {
        {"@rider_body-alt1.png", 1},
        {"@skins/kx125-blue-hi.png", 1},
        {"@..x.png", 1},                // not a ".." segment
        {"@a/.../b.png", 1},
        {"@wheels..png", 1},
        {"/etc/passwd", 0},             // a plain path
        {"rider_body-alt1.png", 0},     // relative to the working folder
        {"C:\\x.png", 0},
        {"", 0},
        {nullptr, 0},
        {"@../config", 0},
        {"@skins/../../../etc/passwd", 0},
        {"@skins/..", 0},
        {"@..", 0},
        {"@..\\..\\x.png", 0},          // '\' is a separator to the file layer
        {"@skins\\..\\x.png", 0},
        {"x@y.png", 0},
    };
    // The null name is swapped for a text because streaming a null char pointer is undefined.
    for (const Case &c : cases)
        EXPECT_EQ(bike_asset_name_ok(c.name), c.ok) << (c.name ? c.name : "(null)");
}

TEST(BikeAssetNames, VariantModelNames)
{
    struct Case {
        const char *base, *graphics, *suffix, *want;
    };
    // With two '-' in the texture's file name, the piece from the first up to the second goes
    // between the base without its extension and the suffix. "@crf450v2013-red-hi.png" gives
    // "-red", hence "@crf450v2013_frame-red.qx". In "@x--y.png" the piece is a lone '-', and
    // "@a.b.qx" is cut at its last dot, hence "@a.b-.qx".
    const Case cases[] = {
        {"@crf450v2013_frame.qx", "@crf450v2013-red-hi.png", ".qx", "@crf450v2013_frame-red.qx"},
        {"@crf450v2013.png", "@skins/crf450v2013-red-hi.png", ".foo", "@crf450v2013-red.foo"},
        {"@kx125_swingarm.qx", "@kx125-alt1.png", ".qx", nullptr},   // one '-': plain model
        {"@kx125_swingarm.qx", "@kx-125/kx125.png", ".qx", nullptr},  // '-' only in the folder
        {"@kx125_swingarm", "@kx125-a-b.png", ".qx", nullptr},        // base without '.'
        {"@dir.v2/frame", "@kx125-a-b.png", ".qx", nullptr},          // '/' after the '.'
        {"@a.b.qx", "@x--y.png", ".qx", "@a.b-.qx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.graphics);
        char *got = bike_variant_model_name(c.base, c.graphics, c.suffix);
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr);
        // The caller owns the returned string. free accepts null, so the cases without a variant
        // need no branch.
        free(got);
    }
}

TEST_F(BikeAssetsTest, PartModelVariantsAndTheirWarnings)
{
    assets.models = {"@kx125_frame.qx", "@kx125_frame-red.qx", "@skins/kx125_fork_upper-red.qx"};

    // The variant itself.
    EXPECT_EQ(bike_load_part_model("@kx125_frame.qx", "@kx125-red-hi.png", 1),
              dummy_model("@kx125_frame-red.qx"));
    // The variant beside a texture in a folder.
    EXPECT_EQ(bike_load_part_model("@kx125_fork_upper.qx", "@skins/kx125-red-hi.png", 1),
              dummy_model("@skins/kx125_fork_upper-red.qx"));
    // The fork variant exists only in the skins folder, and still there is no warning: one of the
    // two possible places is enough.
    EXPECT_EQ(message_ring.msg_ring_next, 0);
    // Neither: both names in the warning.
    EXPECT_EQ(bike_load_part_model("@kx125_swingarm.qx", "@skins/kx125-red-hi.png", 1), nullptr);
    EXPECT_TRUE(message(
        "Warning: Can't load @kx125_swingarm-red.qx or @skins/kx125_swingarm-red.qx"));
    // No folder: the variant's name; no plain model in its place.
    EXPECT_EQ(bike_load_part_model("@kx125_swingarm.qx", "@kx125-red-hi.png", 1), nullptr);
    EXPECT_TRUE(message("Warning: Can't load @kx125_swingarm-red.qx"));
    // No variant in the name: the plain model.
    EXPECT_EQ(bike_load_part_model("@kx125_frame.qx", "@kx125-red.png", 1),
              dummy_model("@kx125_frame.qx"));
    // Null graphics name no variant either, so the plain model is loaded.
    EXPECT_EQ(bike_load_part_model("@kx125_frame.qx", nullptr, 1), dummy_model("@kx125_frame.qx"));
    // Earlier warnings are still in the ring, so the quiet call is checked against this count and
    // not against 0.
    int lines = message_ring.msg_ring_next;
    EXPECT_EQ(bike_load_part_model("@nothing.qx", nullptr, 0), nullptr);
    EXPECT_EQ(message_ring.msg_ring_next, lines);   // warn 0 is quiet
    EXPECT_EQ(bike_load_part_model("@nothing.qx", nullptr, 1), nullptr);
    EXPECT_TRUE(message("Warning: Can't load @nothing.qx"));
}

TEST_F(BikeAssetsTest, NormalAndSpecularMapsAreSearchedInOrder)
{
    // Each hit sits at a different point of the search, so every returned id tells which name was
    // found.
    assets.textures["@kx125_norm.ppm"] = 11;
    assets.textures["@kx125-red_spec.png"] = 12;
    assets.textures["@kx125-red-hi_spec.seq"] = 13;

    EXPECT_EQ(bike_load_normal_map("@kx125-red-hi.png", "@kx125.png"), 0u);   // shaders off
    // The map with id 11 exists, so the 0 comes from the shader switch alone, and the empty list
    // shows that no name was even tried.
    EXPECT_TRUE(assets.asked.empty());

    assets.shaders = 1;
    EXPECT_EQ(bike_load_normal_map("@kx125-red-hi.png", "@kx125.png"), 11u);
    // The texture's own name comes first with .seq, .png and .ppm, then the second name with the
    // same three. The only normal map is the sixth, so the whole sequence is recorded.
    const std::vector<std::string> order = {
        "tex @kx125-red-hi_norm.seq", "tex @kx125-red-hi_norm.png", "tex @kx125-red-hi_norm.ppm",
        "tex @kx125_norm.seq",        "tex @kx125_norm.png",        "tex @kx125_norm.ppm"};
    EXPECT_EQ(assets.asked, order);
    // The texture's own .seq is found before the second name is reached, so 13 wins over 12.
    EXPECT_EQ(bike_load_specular_map("@kx125-red-hi.png", "@kx125-red.foo"), 13u);
    // Nothing exists for the blue texture. The second name loses its ".foo" before the endings are
    // added, which leads to "@kx125-red_spec.png" and id 12.
    EXPECT_EQ(bike_load_specular_map("@kx125-blue-hi.png", "@kx125-red.foo"), 12u);
    // A name without an extension gets the endings appended, and a null second name adds no
    // further tries.
    EXPECT_EQ(bike_load_specular_map("@none", nullptr), 0u);
    EXPECT_TRUE(asked("tex @none_spec.ppm"));
}

TEST_F(BikeAssetsTest, ANullServiceFallsBackToTheGames)
{
    // Without a shaders_on of its own the table follows the game's
    // setting; the other services stay the test's.
    const BikeAssetServices partial = {fake_tex_load, fake_info_text,  fake_tex_name,
                                       fake_label,    fake_delete,     fake_model_get,
                                       fake_shape,    fake_shape_free, nullptr};
    // Replaces the table from SetUp. assets.shaders stays 0, so the 11 further down can only come
    // from the game's own setting.
    bike_set_asset_services(&partial);
    assets.textures["@kx125_norm.ppm"] = 11;
    // The setting is global and outlives the test, so it is put back at the end. The EXPECT checks
    // don't return early, so that line is reached.
    const int saved = runtime_settings.shaders_on;
    runtime_settings.shaders_on = 0;
    EXPECT_EQ(bike_load_normal_map("@kx125.png", nullptr), 0u);
    EXPECT_TRUE(assets.asked.empty());
    runtime_settings.shaders_on = 1;
    EXPECT_EQ(bike_load_normal_map("@kx125.png", nullptr), 11u);
    runtime_settings.shaders_on = saved;
}

TEST_F(BikeAssetsTest, NumberPlateColours)
{
    struct Case {
        const char *text;
        int bg[3], fg[3];
    };
    // Components are limited to 0 to 1, scaled by 255 and cut, not rounded: 0.5 gives 127 and 0.2
    // gives 51. NaN and -3 become 0, inf becomes 255. A colour whose key is absent or incomplete
    // keeps the value it had.
    const Case cases[] = {
        {nullptr, {255, 255, 255}, {0, 0, 0}},
        {"no keys here", {255, 255, 255}, {0, 0, 0}},
        {"[numberbackground:0,0,0.5][numberforeground:1,1,1]", {0, 0, 127}, {255, 255, 255}},
        {"x [numberforeground:0.2,0.4,0.6]", {255, 255, 255}, {51, 102, 153}},
        // Out of range and NaN are clamped before the conversion.
        {"[numberbackground:nan,-3,inf]", {0, 0, 255}, {0, 0, 0}},
        {"[numberbackground:-nan,1e30,-1e30]", {0, 255, 0}, {0, 0, 0}},
        // Fewer than three numbers leave the colour alone.
        {"[numberbackground:0.5,0.5][numberforeground:0.5,x,0.5]", {255, 255, 255}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // The function changes these only for a valid key, so they must hold the default white and
        // black before the call.
        int bg[3] = {255, 255, 255}, fg[3] = {0, 0, 0};
        bike_number_plate_colours(c.text, bg, fg);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(bg[i], c.bg[i]);
            EXPECT_EQ(fg[i], c.fg[i]);
        }
    }
}

TEST_F(BikeAssetsTest, DefaultBikeLoadsTheModelsOwnAssets)
{
    const BikeInfo *info = bike_info_lookup("crf450(2013)");
    add_model_files(info);
    assets.shaders = 1;
    // Only the normal map exists, so the specular id has to stay 0 although shaders are on.
    assets.textures["@crf450v2013_norm.png"] = 40;

    BikeObject *bike = bike_create(info->name, 2, "123", nullptr, nullptr, nullptr, nullptr);
    // The absent specular map leaves no line here, so a missing map is not treated as a warning.
    EXPECT_EQ(message_ring.msg_ring_next, 0) << message_ring.msg_ring[0];
    EXPECT_EQ(bike->bike_texture, 1u);
    EXPECT_EQ(bike->wheel_texture, 2u);
    EXPECT_EQ(bike->gear_texture, 3u);
    EXPECT_EQ(bike->helmet_texture, 4u);
    EXPECT_EQ(bike->frame_model, dummy_model(info->assets.frame_model));
    EXPECT_EQ(bike->front_plate_model, dummy_model(info->assets.front_plate_model));
    EXPECT_EQ(bike->rear_wheel_model, dummy_model("@rear_wheel.qx"));
    EXPECT_EQ(bike->body_fp_model, dummy_model("@rider_body_fp.qx"));
    EXPECT_EQ(bike->head_model, dummy_model("@rider_head.qx"));
    EXPECT_NE(bike->frame_shape, nullptr);
    EXPECT_NE(bike->rider_shape, nullptr);
    // One each for the frame, upper fork, lower fork, swingarm, front wheel, rear wheel and rider.
    EXPECT_EQ(assets.shapes_made, 7);
    EXPECT_EQ(bike->bike_normal_map, 40u);
    EXPECT_EQ(bike->bike_specular_map, 0u);
    EXPECT_STREQ(bike_get_graphics_texture_name(bike), "@crf450v2013.png");
    EXPECT_STREQ(bike_get_wheel_texture_name(bike), "@wheels.png");

    // The default plate: black digits on white.
    EXPECT_EQ(assets.labels, 1);
    EXPECT_EQ(assets.label_digits, "123");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(assets.label_fg[i], 0);
        EXPECT_EQ(assets.label_bg[i], 255);
    }
    EXPECT_EQ(bike->number_plate_texture, 900u);
    bike_free(bike);
    EXPECT_EQ(assets.shapes_freed, 7);
    // The painted plate belongs to the bike and is deleted with it. The loaded textures, ids 1 to
    // 4 and 40, must not appear in the list.
    EXPECT_EQ(assets.deleted, std::vector<unsigned int>{900});
}

TEST_F(BikeAssetsTest, ChosenGraphicsAndTheirFallBacks)
{
    const BikeInfo *info = bike_info_lookup("kx125");
    add_model_files(info);
    assets.textures["@skins/kx125-red-hi.png"] = 20;
    assets.info_texts[20] = "[numberbackground:1,0,0][numberforeground:1,1,0]";
    // The frame is the only part with a red variant, which makes the side plates the part that has
    // none.
    assets.models.insert("@skins/kx125_frame-red.qx");
    assets.textures["@rider_body-alt1.png"] = 21;   // one '-': the plain rider models

    // The last four arguments are the gear, helmet, bike and wheel skins. Helmet and wheels name
    // files the fakes don't hold.
    BikeObject *bike = bike_create("kx125", 0, "9", "@rider_body-alt1.png", "@rider_head-gone.png",
                                   "@skins/kx125-red-hi.png", "@wheels-alt9.png");
    EXPECT_EQ(bike->bike_texture, 20u);
    EXPECT_EQ(bike->frame_model, dummy_model("@skins/kx125_frame-red.qx"));
    EXPECT_EQ(bike->side_plates_model, nullptr);   // no variant of it: not drawn
    EXPECT_EQ(bike->gear_texture, 21u);
    EXPECT_EQ(bike->body_model, dummy_model("@rider_body.qx"));
    // Missing helmet and wheel skins: the model's own.
    EXPECT_EQ(bike->helmet_texture, assets.textures["@rider_head.png"]);
    EXPECT_EQ(bike->head_model, dummy_model("@rider_head.qx"));
    EXPECT_EQ(bike->wheel_texture, assets.textures["@wheels.png"]);
    EXPECT_EQ(bike->front_wheel_model, dummy_model("@front_wheel.qx"));
    EXPECT_EQ(assets.label_bg[0], 255);
    // Green is the telling channel: the default plate would give 255 here and 0 for the digits,
    // while the skin's text gives the reverse.
    EXPECT_EQ(assets.label_bg[1], 0);
    EXPECT_EQ(assets.label_fg[1], 255);
    EXPECT_EQ(assets.label_fg[2], 0);
    bike_free(bike);

    // A frame variant that is missing sends the whole bike back to its own
    // graphics.
    assets.asked.clear();
    // The red texture still exists, so the missing frame model alone causes the return to the
    // bike's own graphics.
    assets.models.erase("@skins/kx125_frame-red.qx");
    bike = bike_create("kx125", 0, "9", nullptr, nullptr, "@skins/kx125-red-hi.png", nullptr);
    EXPECT_EQ(bike->bike_texture, assets.textures["@kx125.png"]);
    EXPECT_EQ(bike->frame_model, dummy_model("@kx125_frame.qx"));
    // The bike's own texture names no variant, so the side plates, absent with the red skin, are
    // found again.
    EXPECT_EQ(bike->side_plates_model, dummy_model("@kx125_side_plates.qx"));
    bike_free(bike);
}

TEST_F(BikeAssetsTest, UnsafeNamesFromPeersAreNeverOpened)
{
    const BikeInfo *info = bike_info_lookup("yz125");
    add_model_files(info);
    // Each name breaks the rule of bike_asset_name_ok in its own way: a plain path, ".." after
    // '@', no '@' at all, and ".." between backslashes.
    const char *hostile[] = {"/etc/passwd", "@../../../../etc/shadow", "fifo", "@skins\\..\\..\\x-a-b.png"};
    BikeObject *bike = bike_create("yz125", 0, "1", hostile[0], hostile[1], hostile[2], hostile[3]);
    // Goes through the recorded texture and model requests, so a refused name would show even if
    // its lookup had failed.
    for (auto &a : assets.asked) {
        EXPECT_EQ(a.find("passwd"), std::string::npos) << a;
        EXPECT_EQ(a.find(".."), std::string::npos) << a;
        EXPECT_EQ(a.find("fifo"), std::string::npos) << a;
    }
    // Each part gets the model's own skin instead.
    EXPECT_EQ(bike->gear_texture, assets.textures["@rider_body.png"]);
    EXPECT_EQ(bike->helmet_texture, assets.textures["@rider_head.png"]);
    EXPECT_EQ(bike->bike_texture, assets.textures["@yz125.png"]);
    EXPECT_EQ(bike->wheel_texture, assets.textures["@wheels.png"]);
    EXPECT_EQ(bike->frame_model, dummy_model("@yz125_frame.qx"));
    bike_free(bike);
}

TEST_F(BikeAssetsTest, WithoutAnyAssetFilesTheBikeStillBuilds)
{
    // The fake caches hold nothing: every file reads as missing.
    BikeObject *bike = bike_create("rs50cr", 0, "5", "@a.png", "@b.png", "@c.png", "@d.png");
    EXPECT_EQ(bike->frame_model, nullptr);
    EXPECT_EQ(bike->frame_shape, nullptr);
    EXPECT_EQ(bike->bike_texture, 0u);
    EXPECT_EQ(bike->head_model, nullptr);
    // The helmet texture id is 0, which no entry has, so there is no name to return.
    EXPECT_EQ(bike_get_helmet_texture_name(bike), nullptr);
    // The warning names the cr125 frame because that is the frame model of the rs50cr.
    EXPECT_TRUE(message("Warning: Can't load @cr125_frame.qx"));
    // The plate is painted, not read.
    EXPECT_EQ(bike->number_plate_texture, 900u);
    bike_free(bike);
    // Shapes are counted only when handed out, so failed lookups leave this at 0.
    EXPECT_EQ(assets.shapes_made, 0);
}

}  // namespace

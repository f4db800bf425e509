// Engine-sound descriptions: ".braap" keys, the pipe taps, the file-name
// fall-backs, sound tables and raw files, broken and hostile files, and
// the generated descriptions of every bike in the catalogue.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/snd_engine.h"
#include "bike_test_world.h"
#include "core/files.h"
#include "core/fs_fixture.h"
#include "core/msg.h"

namespace {

// Tests how engine-sound descriptions end up in an EngineVoice. The first fixture writes small
// description, table and raw files into a temporary data folder, loads them through
// snd_engine_load() and compares the resulting parameters, sound cells and logged messages with
// worked values. The second creates real bikes, first against the game's own data and then against
// a folder without engine sounds, to check the class defaults and the built-ins. Voices are reused
// between loads, so the cases also depend on each load starting afresh. The physics environment is
// registered during static initialisation, before the tests run.
const ::testing::Environment *const phys_env =
    ::testing::AddGlobalTestEnvironment(new PhysLibraryEnvironment);

// Joins the log entries from slot 0 up to msg_ring_next, one per line. Tests clear the log first
// and compare the result with an empty string to show that a load reported nothing.
std::string messages(void)
{
    std::string out;
    for (int k = 0; k < message_ring.msg_ring_next; k++) {
        out += message_ring.msg_ring[k];
        out += "\n";
    }
    return out;
}

// A raw file of little-endian signed 16-bit samples.
std::string raw16(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        // Masking after the shift also gives the right bytes for negative values: -100 is written
        // as 9c, then ff.
        s += (char)(v & 0xff);
        s += (char)((v >> 8) & 0xff);
    }
    return s;
}

// The expected delay of a tap, counted back from 32768: twice the length over 1140.63, times
// 44100, cut to a whole number. Length 3 gives 231.98, so 231 is taken off and 32537 is left. A
// longer pipe therefore gives a smaller value.
int stored_delay(float length)
{
    return 32768 - (int)(2.0 * length / 1140.63 * 44100.0);
}

class SndEngineFiles : public ::testing::Test {
protected:
    FsFolders folders{"snd_engine"};
    // Zero-filled, so the first load meets null pointers and zero counts instead of leftover
    // memory.
    EngineVoice *voice = (EngineVoice *)calloc(1, sizeof(EngineVoice));

    void SetUp() override { msg_clear(); }
    void TearDown() override
    {
        // snd_engine_free() releases what the voice holds but not the struct itself, so it has to
        // run before free().
        snd_engine_free(voice);
        free(voice);
    }
    // The name is appended directly to the data folder's path. An asset name with a leading '@' is
    // looked up in this same folder, so put("good.braap") is what "@good.png" finds.
    void put(const std::string &name, const std::string &bytes)
    {
        FsFolders::put(folders.data + name, bytes);
    }
    // Loads the voice from "<stem>.braap" (no bike: the four-stroke
    // built-in beneath).
    void load(const std::string &stem) { snd_engine_load(voice, nullptr, ("@" + stem + ".png").c_str()); }
};

TEST_F(SndEngineFiles, SampleDescriptionSetsEveryKeyAndReadsItsTable)
{
    // The lines mix trailing comments, leading blanks, a tab and two unknown keys. The unknown
    // ones must be skipped without a message, and "biased" must not be taken for "bias" with extra
    // letters.
    put("good.braap",
        "# a comment line\n"
        "pipe 4   # only the length\n"
        "minrpm 1500\n"
        "lowtorque -3\n"
        "hightorque 12.5\n"
        "  bias 0 50\n"
        "scale 1 1.25 0.5\n"
        "biased 7\n"          // not the key bias
        "unknown line\n"
        "\tsoundtable   @good.table  \n");
    // After the header come one rpm for each row, one load for each column, and then the cells row
    // by row. A cell is a list of remap entries ended by -1, a cycle count and a raw file, so the
    // second cell has four entries and 4 cycles.
    put("good.table",
        "SOUNDTABLE 2 2\n"
        "1000 8000\n"
        "0 1\n"
        "-1 1 @a.raw\n"
        "0 3 5 -5 -1 4 @b.raw\n"
        "-1 2 @a.raw\n"
        "-1 1 @odd.raw\n");
    put("a.raw", raw16({0, -32768, 32767, 16384}));
    put("b.raw", raw16({1, 2, 3, 4, 5, 6, 7, 8}));
    put("odd.raw", raw16({100, -100}) + "x");  // 5 bytes: 2 samples

    load("good");
    EXPECT_EQ(messages(), "");
    const EngineParams &p = voice->params;
    EXPECT_FLOAT_EQ(p.min_rpm, 1500);
    EXPECT_FLOAT_EQ(p.low_torque, -3);
    EXPECT_FLOAT_EQ(p.high_torque, 12.5f);
    EXPECT_FLOAT_EQ(p.cycles_per_rev, 0.5f);  // from the four-stroke built-in
    ASSERT_EQ(p.bias_count, 2);
    EXPECT_FLOAT_EQ(p.bias[1], 50);
    ASSERT_EQ(p.scale_count, 3);
    EXPECT_FLOAT_EQ(p.scale[2], 0.5f);
    // pipe 4 = 4, 0.918, -0.85 over taps 0..15.
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(p.tap_gains[i], -0.85f / 16) << i;
    EXPECT_EQ(p.tap_delays[0], stored_delay(4.0f));
    EXPECT_EQ(p.tap_delays[15], stored_delay(4.0f - 0.918f));

    ASSERT_NE(p.table, nullptr);
    EXPECT_STREQ(p.table->name, "@good.table");
    ASSERT_EQ(p.table->rows, 2);
    ASSERT_EQ(p.table->columns, 2);
    const SoundCell *c = p.table->cells;
    // Cells are stored by row, so index 3 is row 1, column 1 and takes the last rpm and the last
    // load.
    EXPECT_FLOAT_EQ(c[3].rpm, 8000);
    EXPECT_FLOAT_EQ(c[3].load, 1);
    ASSERT_EQ(c[0].sample_count, 4);
    // Samples are divided by 32768: the lowest 16-bit value becomes exactly -1, while the highest
    // stays just below 1.
    EXPECT_FLOAT_EQ(c[0].samples[1], -1.0f);
    EXPECT_FLOAT_EQ(c[0].samples[2], 32767.0f / 32768);
    EXPECT_EQ(c[0].remap, nullptr);
    // 0, 3, 5, -5 over 4 cycles: 0, 3, 1, 3 (never below the first cycle).
    ASSERT_EQ(c[1].remap_count, 4);
    EXPECT_EQ(c[1].cycles, 4);
    // Entries wrap by the cycle count: 5 - 4 = 1, and -5 + 8 = 3.
    int want[] = {0, 3, 1, 3};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(c[1].remap[i], want[i]);
    EXPECT_EQ(c[2].samples, c[0].samples);  // one file, read once
    EXPECT_EQ(c[3].sample_count, 2);
    // The oscillators start on cell (0, 0), silent.
    for (const EngineOscillator &o : voice->oscillators) {
        EXPECT_EQ(o.samples, c[0].samples);
        EXPECT_EQ(o.gain, 0);
    }

    // A second description naming the same table shares it.
    put("again.braap", "soundtable @good.table\n");
    EngineVoice *other = (EngineVoice *)calloc(1, sizeof(EngineVoice));
    snd_engine_load(other, nullptr, "@again.png");
    EXPECT_EQ(other->params.table, p.table);
    // No pipe line: the file's taps are all silent.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(other->params.tap_gains[i], 0);
    // Without a bias or scale line each list still holds one entry, so code that reads the lists
    // does not meet an empty one.
    EXPECT_EQ(other->params.bias_count, 1);
    EXPECT_EQ(other->params.scale_count, 1);
    EXPECT_EQ(other->params.scale[0], 1);
    free(other);
}

TEST_F(SndEngineFiles, PipeLinesSetTheirTapsOnly)
{
    put("pipes.braap",
        "pipe 5 0.918 -0.85 0 15\n"
        "pipe 3 1 -0.5 7 7\n");
    load("pipes");
    const EngineParams &p = voice->params;
    // A line's gain is shared equally among the taps it covers. The second line covers one tap,
    // which takes all of -0.5, while its neighbours keep a sixteenth of -0.85 from the first line.
    EXPECT_FLOAT_EQ(p.tap_gains[7], -0.5f);
    EXPECT_EQ(p.tap_delays[7], 32537);
    EXPECT_FLOAT_EQ(p.tap_gains[6], -0.85f / 16);
    EXPECT_EQ(p.tap_delays[0], stored_delay(5.0f));
    EXPECT_EQ(p.tap_delays[15], stored_delay(5.0f - 0.918f));

    // Taps out of range are clamped; lengths that would leave the ring are
    // held inside it.
    EngineParams q = p;
    // Tap 20 is pulled back to 15, and although the end lies below the start, tap 15 alone takes
    // the whole gain. The huge length drives its delay down to the lower bound, 1.
    snd_pipe_delays(&q, 1e30f, 1.0f, -1.0f, 20, -4);
    EXPECT_FLOAT_EQ(q.tap_gains[15], -1.0f);
    EXPECT_EQ(q.tap_delays[15], 1);
    snd_pipe_delays(&q, -50.0f, 1.0f, -1.0f, 0, 0);
    EXPECT_EQ(q.tap_delays[0], 32768);
    // Converting NaN to int is undefined in C++, so the bounds have to be applied before the
    // conversion. NaN ends at 32768, the same end as a negative length.
    snd_pipe_delays(&q, NAN, NAN, NAN, 3, 3);
    EXPECT_EQ(q.tap_delays[3], 32768);
}

TEST_F(SndEngineFiles, NamesFallBackFromTheGraphicsName)
{
    put("model.braap", "minrpm 1234\n");
    put("sub/a-b-c.braap", "minrpm 777\n");
    put("sub/x-y.braap", "minrpm 888\n");
    put("outside.braap", "minrpm 999\n");
    // The extension is replaced by .braap, and then the name is shortened at its last '-' until a
    // file exists: "@model-a-b.png" reaches model.braap this way, while "@sub/a-b-c.png" matches
    // at once. The built-in value is 1000, so it marks the rows where no file may be found.
    struct Case {
        const char *graphics;
        float min_rpm;
    } cases[] = {
        {"@model-alt1.png", 1234},      // @model-alt1.braap, then @model.braap
        {"@model-a-b.png", 1234},
        {"@model.png", 1234},
        {"@sub/a-b-c.png", 777},
        {"@sub/x-y-z.png", 888},
        {"@sub/x-y.tga", 888},
        {"@model", 1000},               // no '.': the class default (none here)
        {"@nothing-here.png", 1000},
        {"@sub.dir/plain", 1000},       // the '.' is not in the file part
        {"@../outside.png", 1000},      // not an asset name
        {nullptr, 1000},
    };
    // outside.braap lies right beside this path, so a result of 999 would show that the plain path
    // had been followed.
    std::string outside = folders.data + "outside.png";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.graphics ? c.graphics : "(null)");
        // The same voice is loaded again for each row. A row expecting 1000 after one that read
        // 888 also proves that old values do not linger.
        snd_engine_load(voice, nullptr, c.graphics);
        EXPECT_FLOAT_EQ(voice->params.min_rpm, c.min_rpm);
    }
    // A plain path from another rider is never opened.
    snd_engine_load(voice, nullptr, outside.c_str());
    EXPECT_FLOAT_EQ(voice->params.min_rpm, 1000);
    EXPECT_EQ(messages(), "");
}

TEST_F(SndEngineFiles, BrokenTablesAreReportedAndTheDescriptionKeepsItsTable)
{
    std::string big_remap;
    for (int i = 0; i < 5000; i++)
        big_remap += "1 ";
    // This is 1,048,577 samples of two bytes, one more than 2 to the 20th, and the loader must
    // refuse it.
    std::string too_long(2 * (1 << 20) + 2, '\0');
    put("ok.raw", raw16({0, 1000, -1000, 0}));
    put("one.raw", "x");
    put("huge.raw", too_long);
    // The pair at the front of a message is the row and column of the failing cell, so "(1, 0)" is
    // the second row's first cell. A cycle count of nan counts as unreadable, while 0 and 1e30 are
    // read and then refused as bad counts.
    struct Case {
        const char *name;
        std::string table;
        const char *message;
    } cases[] = {
        {"huge_counts", "SOUNDTABLE 1000000000 1000000000\n0\n0\n", "1000000000 x 1000000000"},
        {"negative_counts", "SOUNDTABLE -3 2\n", "-3 x 2"},
        {"no_header", "SOUNDTABLES? no\n", "Error reading '@t_no_header.table'"},
        {"empty", "", "Error reading '@t_empty.table'"},
        {"short_rows", "SOUNDTABLE 3 1\n0 100\n", "Error reading '@t_short_rows.table'"},
        {"truncated", "SOUNDTABLE 2 1\n0 5000\n0\n-1 1 @ok.raw\n",
         "(1, 0) Error reading '@t_truncated.table'"},
        {"no_file_name", "SOUNDTABLE 1 1\n0\n0\n-1 1\n", "(0, 0) Error reading"},
        {"bad_remap", "SOUNDTABLE 1 2\n0\n0 1\n-1 1 @ok.raw\n1 x -1 2 @ok.raw\n",
         "(0, 1) Bad remap entry"},
        {"fraction_remap", "SOUNDTABLE 1 1\n0\n0\n1.5 -1 2 @ok.raw\n", "(0, 0) Bad remap entry"},
        {"long_remap", "SOUNDTABLE 1 1\n0\n0\n" + big_remap + "-1 2 @ok.raw\n",
         "(0, 0) Bad remap entry"},
        {"missing_raw", "SOUNDTABLE 1 1\n0\n0\n-1 1 @missing.raw\n",
         "(0, 0) Error reading '@missing.raw'"},
        {"one_byte_raw", "SOUNDTABLE 1 1\n0\n0\n-1 1 @one.raw\n", "(0, 0) Error reading '@one.raw'"},
        {"huge_raw", "SOUNDTABLE 1 1\n0\n0\n-1 1 @huge.raw\n", "(0, 0) Error reading '@huge.raw'"},
        {"zero_cycles", "SOUNDTABLE 1 1\n0\n0\n-1 0 @ok.raw\n", "(0, 0) Bad cycle count"},
        {"nan_cycles", "SOUNDTABLE 1 1\n0\n0\n-1 nan @ok.raw\n", "(0, 0) Error reading"},
        {"huge_cycles", "SOUNDTABLE 1 1\n0\n0\n-1 1e30 @ok.raw\n", "(0, 0) Bad cycle count"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a message from an earlier table cannot satisfy this one's
        // checks.
        msg_clear();
        std::string table = std::string("t_") + c.name + ".table";
        put(table, c.table);
        // minrpm stands after the failing soundtable line on purpose: 1100 is reached only if
        // parsing goes on past the failure.
        put(std::string("d_") + c.name + ".braap",
            "soundtable @t_" + std::string(c.name) + ".table\nminrpm 1100\n");
        snd_engine_load(voice, nullptr, (std::string("@d_") + c.name + ".png").c_str());
        std::string m = messages();
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
        // Whatever the detailed cause, a message naming the table itself must be logged as well.
        EXPECT_NE(m.find("Error reading '@" + table + "'"), std::string::npos) << m;
        ASSERT_NE(voice->params.table, nullptr);
        EXPECT_STREQ(voice->params.table->name, "default_four_stroke");
        EXPECT_FLOAT_EQ(voice->params.min_rpm, 1100);  // the rest of the file still applies
        EXPECT_EQ(snd_load_sound_table(("@" + table).c_str()), nullptr) << "a broken table is not kept";
    }

    // A working table named earlier in the file stays when a later one breaks.
    put("fine.table", "SOUNDTABLE 1 1\n0\n0\n-1 1 @ok.raw\n");
    // The second table is a broken one that the loop above left on disk, so this part has to stay
    // after the loop.
    put("keeps.braap", "soundtable @fine.table\nsoundtable @t_missing_raw.table\n");
    msg_clear();
    load("keeps");
    EXPECT_STREQ(voice->params.table->name, "@fine.table");
    EXPECT_NE(messages().find("Error reading"), std::string::npos);
}

TEST_F(SndEngineFiles, HostileDescriptionsParseWithoutHarm)
{
    std::string many;
    for (int i = 0; i < 500; i++)
        many += " 1";
    std::string long_line = "soundtable @" + std::string(5000, 'x') + "\n";
    std::string junk;
    // Because 73 is odd, the low byte runs through all 256 values before repeating. The junk
    // therefore holds zero bytes and line ends too, and it is the same on each run.
    for (int i = 0; i < 4096; i++)
        junk += (char)((i * 73 + 11) & 0xff);
    // A list stops at the first word that is not a number: "scale 2 y 3" keeps one entry. Lists
    // longer than 100 are cut to 100. A count of -1 means the row has no exact expectation and
    // only the general bounds are checked.
    struct Case {
        const char *name;
        std::string text;
        int bias_count, scale_count;
    } cases[] = {
        {"many", "bias" + many + "\nscale" + many + "\n", 100, 100},
        {"empty_lists", "bias\nscale   \n", 1, 1},
        {"not_numbers", "bias x 1 2\nscale 2 y 3\n", 1, 1},
        {"long_line", long_line, 1, 1},
        {"junk", junk, -1, -1},
        {"pipe_words", "pipe\npipe x\npipe 1 2 3 99999999999 -99999999999\n", 1, 1},
        {"no_newline", "bias 5", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(std::string("h_") + c.name + ".braap", c.text);
        snd_engine_load(voice, nullptr, (std::string("@h_") + c.name + ".png").c_str());
        const EngineParams &p = voice->params;
        ASSERT_NE(p.table, nullptr);
        EXPECT_GE(p.bias_count, 1);
        EXPECT_LE(p.bias_count, 100);
        EXPECT_GE(p.scale_count, 1);
        EXPECT_LE(p.scale_count, 100);
        if (c.bias_count > 0) {
            EXPECT_EQ(p.bias_count, c.bias_count);
            EXPECT_EQ(p.scale_count, c.scale_count);
        }
        for (int i = 0; i < 16; i++) {
            // Some rows have no pipe line at all, so even silent taps must carry a delay from 1 to
            // 32768.
            EXPECT_GT(p.tap_delays[i], 0);
            EXPECT_LE(p.tap_delays[i], 32768);
        }
    }
}

class SndEngineBikes : public BikeWorldTest {};

// The class defaults the generator writes: every catalogue bike finds one,
// it loads without a message and brings its own table.
TEST_F(SndEngineBikes, EveryGeneratedDescriptionLoadsWithoutWarnings)
{
    const char *game = getenv("KW_GAME_DIR");
    ASSERT_NE(game, nullptr);
    // The file layer is reset after KW_HOME changes, and both steps come before the first load, so
    // that the lookups below go to the game's data.
    setenv("KW_HOME", game, 1);
    fs_reset();
    EngineVoice *voice = (EngineVoice *)calloc(1, sizeof(EngineVoice));
    for (int i = 0; bike_catalogue[i]; i++) {
        const BikeInfo *info = bike_catalogue[i];
        SCOPED_TRACE(info->name);
        BikeObject *bike = bike_create(info->name, 0, "1", nullptr, nullptr, nullptr, nullptr);
        std::string skin = std::string("@") + info->asset_stem + "-red.png";
        // No name, the bike's own texture and a skin name should all end at the class default, as
        // the table name check below requires.
        const char *names[] = {nullptr, info->assets.bike_texture, skin.c_str()};
        for (const char *graphics : names) {
            msg_clear();
            snd_engine_load(voice, bike, graphics);
            EXPECT_EQ(messages(), "");
            const EngineParams &p = voice->params;
            ASSERT_NE(p.table, nullptr);
            EXPECT_EQ(std::string(p.table->name), "@sounds/" + std::string(info->engine_class) + ".table");
            std::string cls = info->engine_class;
            // A class name ending in 'f' stands for half a sound cycle per turn, the others for a
            // whole one. back() needs a class name that is not empty.
            EXPECT_FLOAT_EQ(p.cycles_per_rev, cls.back() == 'f' ? 0.5f : 1.0f);
            EXPECT_GT(p.high_torque, p.low_torque);
            // Pipe gains are negative, so sixteen silent taps would add up to 0 and fail the
            // check.
            float gains = 0;
            for (int t = 0; t < 16; t++)
                gains += p.tap_gains[t];
            EXPECT_LT(gains, 0) << "every default has a pipe";
            for (int c = 0; c < p.table->rows * p.table->columns; c++) {
                const SoundCell &cell = p.table->cells[c];
                // Each cycle in a cell must have at least 100 samples on average; a cell of 4
                // cycles needs 400.
                EXPECT_GE(cell.sample_count, cell.cycles * 100);
                float peak = 0;
                for (int s = 0; s < cell.sample_count; s++)
                    peak = std::max(peak, std::fabs(cell.samples[s]));
                // The cell may be neither nearly silent nor at full scale; a raw sample of -32768
                // would give a peak of exactly 1.
                EXPECT_GT(peak, 0.05f);
                EXPECT_LT(peak, 1.0f);
            }
        }
        bike_free(bike);
    }
    snd_engine_free(voice);
    free(voice);
    setenv("KW_HOME", game, 1);
    fs_reset();
}

TEST_F(SndEngineBikes, BuiltInDescriptionsFollowTheEngineClass)
{
    // A data folder with no engine sounds at all.
    FsFolders folders("snd_engine_builtin");
    EngineVoice *voice = (EngineVoice *)calloc(1, sizeof(EngineVoice));
    // rs50yz uses the two-stroke table and cycle rate but has an upper torque of 1.5 instead of
    // 3.5, so the built-in values depend on more than the stroke type.
    struct Case {
        const char *model;
        const char *table;
        float cycles, low, high, idle;
    } cases[] = {
        {"crf450(2013)", "default_four_stroke", 0.5f, -2.5f, 2.5f, 0.5f},
        {"crf250(2013)", "default_four_stroke", 0.5f, -2.5f, 2.5f, 0.5f},
        {"cr250(2007)", "default_two_stroke", 1.0f, -3.5f, 3.5f, 0.75f},
        {"kx125", "default_two_stroke", 1.0f, -3.5f, 3.5f, 0.75f},
        {"rs50yz", "default_two_stroke", 1.0f, -3.5f, 1.5f, 0.75f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        BikeObject *bike = bike_create(c.model, 0, "1", nullptr, nullptr, nullptr, nullptr);
        // Null confirms that no description file was found for the bike, so the values below can
        // only come from the built-ins.
        EXPECT_EQ(snd_default_braap(bike), nullptr);
        snd_engine_load(voice, bike, nullptr);
        const EngineParams &p = voice->params;
        EXPECT_STREQ(p.table->name, c.table);
        EXPECT_FLOAT_EQ(p.cycles_per_rev, c.cycles);
        EXPECT_FLOAT_EQ(p.low_torque, c.low);
        EXPECT_FLOAT_EQ(p.high_torque, c.high);
        EXPECT_FLOAT_EQ(p.idle_level, c.idle);
        EXPECT_FLOAT_EQ(p.min_rpm, 1000);
        EXPECT_EQ(voice->sound, nullptr);  // no sound device
        // A new voice starts writing 11025 samples in, a quarter of 44100.
        EXPECT_EQ(voice->write_position, 11025);
        EXPECT_FLOAT_EQ(voice->frequency, 10);
        EXPECT_FLOAT_EQ(voice->voice_gain, 1);
        EXPECT_FLOAT_EQ(voice->previous_rpm, 1000);
        const SoundCell *cells = p.table->cells;
        // The first cell is the second at a quarter of its strength. Steps of 97 compare eleven
        // samples spread over the wave, from 0 to 970.
        ASSERT_EQ(cells[1].sample_count, 1024);
        for (int i = 0; i < 1024; i += 97)
            EXPECT_FLOAT_EQ(cells[0].samples[i], 0.25f * cells[1].samples[i]);
        bike_free(bike);
    }
    // The four-stroke wave at x = 0.5: (|sin(1.5 pi + 0.5246)| - 0.5) / 2.
    snd_engine_load(voice, nullptr, nullptr);
    const float *wave = voice->params.table->cells[1].samples;
    // The wave runs from 0 to 1 over 1024 samples, so the last index, 1023, is the divisor. Index
    // 512 lies just past the middle, and the expected value there is about 0.18.
    double x = 512.0 / 1023.0;
    EXPECT_NEAR(wave[512], (std::fabs(std::sin(3 * M_PI * x + 0.5246)) - 0.5) * 0.5, 1e-5);
    free(voice);
}

}  // namespace

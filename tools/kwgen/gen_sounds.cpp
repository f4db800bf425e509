// The engine sounds: "sounds.kaf" with the default ".braap" description of
// each engine class ("default50.braap" ... "default450f.braap"), its sound
// table "sounds/<class>.table" and the table's raw sample files
// "sounds/<class>_<row>_<column>.raw" (little-endian signed 16-bit mono).
//
// Each cell holds four engine cycles recorded at the row's rpm, as a sum of
// decaying harmonics of the firing frequency with a little noise; louder
// and brighter at full load. No bike's own graphics stem has a ".braap",
// so every bike of the catalogue plays its class's default.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kwgen/gen.h"

namespace {

const double PI = 3.14159265358979;
const int RATE = 44100;
const int CYCLES = 4;

struct ClassSound {
    const char *engine_class;
    bool four_stroke;
    float rows[3];            // rpm of each row
    int harmonics;            // at full load
    double decay;             // of a firing's envelope, per cycle
    const char *pipe;         // the ".braap" pipe line
    float low_torque, high_torque;
    const char *bias;         // bias line, or null
    uint32_t seed;
};

const ClassSound class_sounds[] = {
    {"450f", true, {1500, 5000, 9500}, 9, 3.0, "pipe 4.6 0.9 -0.8 0 15", -8, 31,
     "bias 0 -40 25 -10", 0x45f0u},
    {"250f", true, {2000, 6500, 12000}, 11, 3.5, "pipe 3.8 0.8 -0.8 0 15", -8, 25,
     "bias 0 30 -20", 0x25f0u},
    {"250", false, {2000, 6000, 10000}, 8, 5.0, "pipe 2.0 0.4 -0.7 0 15", -8, 30, nullptr,
     0x2500u},
    {"125", false, {2500, 7500, 13000}, 10, 5.5, "pipe 1.6 0.3 -0.7 0 15", -6, 15, nullptr,
     0x1250u},
    {"50", false, {3000, 8000, 13500}, 7, 6.0, "pipe 1.2 0.25 -0.6 0 11", -4, 3.5, nullptr,
     0x0500u},
};

// Fixed-seed xorshift noise in -1..1.
struct Noise {
    uint32_t x;
    double next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (double)(x >> 8) / (double)(1u << 23) - 1.0;
    }
};

// Four cycles at the row's rpm; column 0 is closed throttle, 1 full load.
GenBytes cell_samples(const ClassSound &cs, int row, int column)
{
    double firings = cs.rows[row] * (cs.four_stroke ? 0.5 : 1.0) / 60.0;
    int period = (int)std::lround(RATE / firings);
    int harmonics = column ? cs.harmonics : cs.harmonics / 3 + 1;
    double level = column ? 0.55 : 0.18;
    Noise noise{cs.seed + (uint32_t)(row * 16 + column)};
    GenBytes out;
    out.reserve((size_t)period * CYCLES * 2);
    for (int cycle = 0; cycle < CYCLES; cycle++) {
        // Every cycle a little different, so the firings do not repeat
        // exactly.
        double strength = 1.0 - 0.08 * cycle + 0.05 * (cycle & 1);
        for (int i = 0; i < period; i++) {
            double x = (double)i / period;
            double envelope = std::exp(-cs.decay * x);
            double s = 0;
            for (int h = 1; h <= harmonics; h++) {
                double phase = 0.7 * h + 0.3 * cycle;
                s += std::sin(2 * PI * h * x + phase) / (h * (cs.four_stroke ? 0.8 : 1.1));
            }
            s = s * envelope * strength * level / 1.6;
            s += 0.03 * level * noise.next();
            long v = std::lround(s * 32767.0);
            if (v > 32767)
                v = 32767;
            if (v < -32768)
                v = -32768;
            uint16_t u = (uint16_t)(int16_t)v;
            out.push_back((unsigned char)(u & 0xff));
            out.push_back((unsigned char)(u >> 8));
        }
    }
    return out;
}

std::string raw_name(const ClassSound &cs, int row, int column)
{
    return "sounds/" + std::string(cs.engine_class) + "_" + std::to_string(row) + "_" +
           std::to_string(column) + ".raw";
}

std::string table_text(const ClassSound &cs)
{
    char buf[256];
    std::string t = "SOUNDTABLE 3 2\n";
    snprintf(buf, sizeof buf, "%g %g %g\n0.0 1.0\n", cs.rows[0], cs.rows[1], cs.rows[2]);
    t += buf;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 2; c++) {
            // Full-load cells play their cycles in a shuffled order.
            t += c ? "2 0 3 1 -1 " : "-1 ";
            t += std::to_string(CYCLES) + " @" + raw_name(cs, r, c) + "\n";
        }
    return t;
}

std::string braap_text(const ClassSound &cs)
{
    char buf[256];
    std::string t = "# Engine sound of the " + std::string(cs.engine_class) + " class\n";
    t += std::string(cs.pipe) + "\n";
    t += "minrpm 1000\n";
    snprintf(buf, sizeof buf, "lowtorque %g\nhightorque %g\n", cs.low_torque, cs.high_torque);
    t += buf;
    if (cs.bias)
        t += std::string(cs.bias) + "\n";
    t += "soundtable @sounds/" + std::string(cs.engine_class) + ".table\n";
    return t;
}

}  // namespace

int gen_sounds(const std::string &dir)
{
    std::vector<GenArchiveEntry> entries;
    for (const ClassSound &cs : class_sounds) {
        entries.push_back({"default" + std::string(cs.engine_class) + ".braap",
                           gen_text(braap_text(cs))});
        entries.push_back({"sounds/" + std::string(cs.engine_class) + ".table",
                           gen_text(table_text(cs))});
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 2; c++)
                entries.push_back({raw_name(cs, r, c), cell_samples(cs, r, c)});
    }
    for (const GenArchiveEntry &e : entries)
        if (e.data.empty())
            return 0;
    return gen_write_archive(dir + "sounds.kaf", entries);
}

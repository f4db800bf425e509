// The sample points series: three events on the two sample tracks against
// eight robot riders of the amateur lines. Every event is a round of its
// own: its ranking table gives the round's points by championship rank.

#include <string>

#include "tools/kwgen/gen.h"

static std::string numbers(const int *values, int count)
{
    std::string out;
    for (int i = 0; i < count; i++) {
        out += std::to_string(values[i]);
        out += (i % 20 == 19 || i == count - 1) ? "\n" : " ";
    }
    return out;
}

int gen_series(const std::string &dir)
{
    static const int riders[] = {20, 23, 31, 42, 47, 55, 68, 76};
    int points[40] = {25, 20, 16, 13, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    int ranking[40] = {25, 20, 16, 13, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    struct Event {
        const char *name, *track;
        int minutes, laps;
    } events[] = {
        {"Opening Round", "rabbithill", 0, 3},
        {"Bowl Sprint", "burrow", 0, 4},
        {"Rabbit Hill Final", "rabbithill", 5, 1},
    };

    std::string text = "\"Rabbit Hill Cup\"\n";
    text += std::to_string(sizeof riders / sizeof riders[0]) + " Amateur\n";
    text += numbers(riders, (int)(sizeof riders / sizeof riders[0]));
    text += std::to_string(sizeof events / sizeof events[0]) + "\n";
    for (const Event &e : events) {
        text += "\"" + std::string(e.name) + "\" " + e.track + "\n";
        text += std::to_string(e.minutes) + " " + std::to_string(e.laps) + "\n";
        text += numbers(points, 40);
        text += numbers(ranking, 40);
    }
    return gen_write_file(dir + "rabbit_cup.series", gen_text(text));
}

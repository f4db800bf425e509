// Points series: a ".series" file and, as a second part, its standings
// file, against a track list of the two sample tracks.
#include "fuzz_support.h"
#include "race/series.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const tracks[] = {"rabbithill", "burrow"};
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    std::string name = fuzz_put("f.series", parts[0]);
    if (parts.size() > 1)
        fuzz_put("f.series_standings", parts[1]);
    static PointsSeries series;
    if (series_parse(name.c_str(), tracks, 2, 0, &series)) {
        series_read_standings(&series);
        series_free(&series);
    }
    fuzz_clear();
    return 0;
}

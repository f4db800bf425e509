// The sample content generator: its shared writers and one entry point per
// kind of content. Every output is deterministic: the same bytes on every
// run and every machine with the same zlib.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

typedef std::vector<unsigned char> GenBytes;

struct GenArchiveEntry {
    std::string name;  // as written in the archive index
    GenBytes data;
};

// A gzip member holding the bytes: header time 0, no name, deflated at
// level 9. Empty on failure.
GenBytes gen_gzip(const void *data, size_t size);
GenBytes gen_text(const std::string &text);

// Writes the file through the stream layer, first under a temporary name
// that is then renamed, so a cut-short run never leaves a half file.
int gen_write_file(const std::string &path, const GenBytes &bytes);
// Copies a file (written by the game's own code in a scratch folder) to
// path as gen_write_file does. 1 on success.
int gen_copy_file(const std::string &from, const std::string &path);
// A ".kaf" archive: the index lines "<size> <name>", the "-" line, then
// the entries' bytes in index order.
int gen_write_archive(const std::string &path, const std::vector<GenArchiveEntry> &entries);

// Content writers; each returns 1 on success. dir ends in '/'.
int gen_archive(const std::string &dir);  // the base archive "zzzz.kaf"
int gen_track_rabbithill(const std::string &dir);  // the sample track's ground
int gen_assets(const std::string &dir);   // bike, rider and start-gate assets
int gen_track_burrow(const std::string &dir);      // the small track's ground
// The sample tracks' timing gates, statues, billboards, flaggers, minimap
// and "desc", and the data-folder assets the track loader asks for.
int gen_track_objects(const std::string &dir);
// The heads-up display's images: "tach.png", "shifter.png", "pitboard.png".
int gen_hud(const std::string &dir);
// The font images: "font.png", "numbers.png", "numbers-condensed.png".
int gen_fonts(const std::string &dir);
// The engine sounds "sounds.kaf": class default ".braap" files, sound
// tables and raw samples.
int gen_sounds(const std::string &dir);
int gen_series(const std::string &dir);   // the sample points series
// The robots' lines files of the sample tracks, learned in headless races
// on the written tracks (last: it needs every other file).
int gen_learn_lines(const std::string &dir);
// The sample demo "demos/sample.kwdemo", recorded from a headless robot race
// (after the lines).
int gen_demo(const std::string &dir);

// The full-size track's ground (gen_track_ridgeway.cpp).
int gen_track_ridgeway(const std::string &dir);

// A 128 x 128 ground texture (PNG): the base colour varied by noise by the
// given share, with flecks of the second colour at the given rate.
GenBytes gen_ground_png(const float base[3], float variation, float fleck_rate,
                        const float fleck[3], uint32_t seed);

// A track's ground as gen_write_ground writes it.
struct GenGround {
    int size_exp;       // 2^(n+1) + 1 samples a side
    float cell_size;    // feet
    int tile_count;     // tile kinds in "tileinfo"
    float (*height)(float x, float z);
    int (*tile)(float x, float z);  // the kind of the tile centred at x, z
    const char *light;  // the lighting file's lines that light the ground
};
// The height field, tile map and shading of a track folder (no trailing
// '/'), written by the game's terrain saver. 1 on success.
int gen_write_ground(const std::string &folder, const GenGround &ground);

// The ground of a sample course (gen_course.cpp): its height, and the kind
// of the tile centred at x, z (hardpack on the start pad only when the
// track has that kind).
struct TrackLayout;
enum { COURSE_TILE_GRASS = 0, COURSE_TILE_DIRT = 1, COURSE_TILE_HARDPACK = 2 };
float gen_course_height(const TrackLayout *layout, float x, float z);
int gen_course_tile(const TrackLayout *layout, float x, float z, int hardpack);
// How far beyond the reach of the centre line the banks begin (they rise
// round the rectangle of the centre line's reach, widened by this).
float gen_course_bank_margin(const TrackLayout *layout);

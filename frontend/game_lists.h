// The lists start-up builds from the file catalogue: the tracks (folder
// and long name, sorted by long name), the demos (file name and title) and
// the points series.
#pragma once

// The demo list, built at start-up and kept for the run: plain catalogue
// names ("demos/x.kwdemo", without the "@" a file open needs) and their
// titles, demo_count entries; demo_page is the Playback Race page shown
// (back to 0 whenever the list is built again).
struct DemoList {
    char **demo_files;
    char **demo_titles;
    int demo_count;
    int demo_page;
};
extern DemoList demo_list;

// Every catalogue folder holding "terrain.hf" or "terrain.hf.gz" into
// track_dirs and track_names (world/track.h), sorted by long name ignoring
// case. The long name is the first line of the folder's "desc", else the
// folder name. Returns the track count (0: none found, nothing kept).
int game_scan_tracks(int verbose);
// Every "demos/....kwdemo" name of the catalogue into the demo list.
void game_scan_demos(int verbose);
// Every ".series" file of the catalogue into series_list, nothing raced.
void game_load_series(int verbose);
// Frees the three lists.
void game_free_lists(void);

// The long-name order of the track list: through lower case, a name that
// is a prefix of another first. < 0, 0, > 0.
int game_compare_names(const char *a, const char *b);
// The title of a demo name: the text after the last '/' up to the last
// '.' (to the end without a '.'). A new string (free() it).
char *game_demo_title(const char *name);

// The track, demo and points-series lists of start-up.

#include "frontend/game_lists.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/stream.h"
#include "core/util.h"
#include "platform/qwil_base.h"
#include "race/series.h"
#include "world/track.h"
#include "world/track_state.h"

DemoList demo_list;

// The copy includes the closing NUL. The caller owns it; for the lists, free_string_pairs gives it
// back with free().
static char *copy_text(const std::string &text)
{
    char *p = (char *)util_xmalloc(text.size() + 1);
    memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

static bool ends_with(const char *text, const char *tail)
{
    size_t n = strlen(text), m = strlen(tail);
    // The length is compared first, so that text + n - m cannot point before the start of a short
    // text.
    return n >= m && strcmp(text + n - m, tail) == 0;
}

// Stops at the first difference or at the common end. "Ab" against "abc" meets 0 against 'c' at
// the third character and gives a negative result, which puts the prefix first.
int game_compare_names(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = ascii_lower((unsigned char)*a), cb = ascii_lower((unsigned char)*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

// The first line of the folder's "desc" (up to CR, LF, NUL or the end), or
// the folder name when the file does not open.
static std::string long_name(const char *folder)
{
    std::string name = std::string("@") + folder + "/desc";
    Stream *s = fs_open(name.c_str(), "rb");
    if (!s)
        return folder;
    fs_limit(s, FS_TEXT_MAX_BYTES);
    std::string line;
    // c > 0 ends the line on a NUL as well as on the negative end-of-file value. An empty first
    // line gives an empty name, not the folder name.
    for (int c = fs_getc(s); c > 0 && c != '\r' && c != '\n'; c = fs_getc(s))
        line += (char)c;
    fs_close(s);
    return line;
}

// Two parallel lists of count strings, each freed and left null.
static void free_string_pairs(char ***first, char ***second, int count)
{
    // With a count of 0 and null lists nothing happens, as free() accepts null; the first scan of
    // a run relies on this.
    for (int i = 0; i < count; i++) {
        free((*first)[i]);
        free((*second)[i]);
    }
    free(*first);
    free(*second);
    *first = nullptr;
    *second = nullptr;
}

static void free_tracks(void)
{
    free_string_pairs(&track_run.track_dirs, &track_run.track_names, track_run.track_count);
    track_run.track_count = 0;
}

int game_scan_tracks(int verbose)
{
    // The old list goes first, so a second scan does not leak it and a scan that finds nothing
    // leaves the lists null with a count of 0.
    free_tracks();
    std::vector<std::string> folders;
    const char *const *names = fs_list_names();
    for (int i = 0; names && names[i]; i++) {
        const char *n = names[i];
        if (!ends_with(n, "/terrain.hf") && !ends_with(n, "/terrain.hf.gz"))
            continue;
        // The slash is there for certain, because both accepted endings contain one.
        // "hills/terrain.hf" gives the folder "hills".
        const char *slash = strrchr(n, '/');
        folders.emplace_back(n, (size_t)(slash - n));
    }
    int count = (int)folders.size();
    if (count == 0)
        return 0;
    track_run.track_dirs = (char **)util_xmalloc(sizeof(char *) * (size_t)count);
    track_run.track_names = (char **)util_xmalloc(sizeof(char *) * (size_t)count);
    for (int i = 0; i < count; i++) {
        track_run.track_dirs[i] = copy_text(folders[(size_t)i]);
        track_run.track_names[i] = copy_text(long_name(track_run.track_dirs[i]));
    }
    // An exchange sort of both arrays together by the long name.
    for (int i = 0; i < count - 1; i++)
        for (int j = i + 1; j < count; j++)
            if (game_compare_names(track_run.track_names[i], track_run.track_names[j]) > 0) {
                // Both arrays are swapped at the same indices: an index found in track_dirs must
                // name the same track in track_names, which is how select_track turns a folder
                // into a menu choice.
                char *d = track_run.track_dirs[i], *n = track_run.track_names[i];
                track_run.track_dirs[i] = track_run.track_dirs[j];
                track_run.track_names[i] = track_run.track_names[j];
                track_run.track_dirs[j] = d;
                track_run.track_names[j] = n;
            }
    track_run.track_count = count;
    if (verbose)
        for (int i = 0; i < count; i++)
            qwil_log("%s -> %s\n", track_run.track_dirs[i], track_run.track_names[i]);
    return count;
}

char *game_demo_title(const char *name)
{
    const char *start = strrchr(name, '/');
    start = start ? start + 1 : name;
    // The dot is looked for only after the last slash, so one in a folder name does not count:
    // "demos/a.b.kwdemo" gives "a.b".
    const char *dot = strrchr(start, '.');
    size_t n = dot ? (size_t)(dot - start) : strlen(start);
    return copy_text(std::string(start, n));
}

static void free_demos(void)
{
    free_string_pairs(&demo_list.demo_files, &demo_list.demo_titles, demo_list.demo_count);
    demo_list.demo_count = 0;
    demo_list.demo_page = 0;
}

void game_scan_demos(int verbose)
{
    free_demos();
    // Holds the catalogue's own pointers, not copies; the strings are copied into the list below.
    std::vector<const char *> found;
    const char *const *names = fs_list_names();
    for (int i = 0; names && names[i]; i++)
        if (strncmp(names[i], "demos/", 6) == 0 && ends_with(names[i], ".kwdemo"))
            found.push_back(names[i]);
    int count = (int)found.size();
    if (count > 0) {
        demo_list.demo_files = (char **)util_xmalloc(sizeof(char *) * (size_t)count);
        demo_list.demo_titles = (char **)util_xmalloc(sizeof(char *) * (size_t)count);
    }
    for (int i = 0; i < count; i++) {
        demo_list.demo_files[i] = copy_text(found[(size_t)i]);
        demo_list.demo_titles[i] = game_demo_title(found[(size_t)i]);
        if (verbose)
            qwil_log("%s -> %s\n", demo_list.demo_files[i], demo_list.demo_titles[i]);
    }
    demo_list.demo_count = count;
    demo_list.demo_page = 0;
}

void game_load_series(int verbose)
{
    // Works on the track folders, so game_scan_tracks has to run before this.
    series_load_list(track_run.track_dirs, track_run.track_count, verbose);
    // -1 stands for no series being raced; the race title tests both indices for >= 0 before it
    // looks an event up.
    series_racing = -1;
    series_event_racing = -1;
}

void game_free_lists(void)
{
    free_tracks();
    free_demos();
    series_free_list();
}

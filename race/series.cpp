// Points series: the ".series" parser, the standings files, storing an
// event's finishing order, totals and ranks.

#include "race/series.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/standings.h"

// Reads championship files into series_list, restores their progress from standings files and
// folds each stored race back into both. series_load_list drives the reading: series_parse builds
// a series, series_read_standings fills in the positions of the events already done, and
// series_compute_totals replays them. After a race, race_series_store_event fetches the finishing
// order from results_source; race_series_store_results turns it into positions, advances
// events_done, ranks again and saves. The markers series_racing and series_event_racing tie a race
// to its event; storing clears them, so a repeated call does nothing.
PointsSeries *series_list = nullptr;
int series_count = 0;
int series_racing = -1;
int series_event_racing = -1;
// Not null at any time: series_set_results_source turns null into race_series_results, so
// race_series_store_event calls it without a test.
static SeriesResultsSource results_source = race_series_results;

void series_set_results_source(SeriesResultsSource source)
{
    results_source = source ? source : race_series_results;
}

namespace {

// After a ranking event every rider restarts from this same total, so the next ranking depends on
// the points gained since then.
constexpr long long RANKED_TOTAL = -1000000;
const char SERIES_SUFFIX[] = ".series";
const char STANDINGS_SUFFIX[] = "_standings";
const char TEMP_SUFFIX[] = ".tmp";

// Closes the stream on every return path, including the many early ones of series_parse. A null
// stream is allowed.
struct StreamCloser {
    Stream *s;
    ~StreamCloser()
    {
        if (s)
            fs_close(s);
    }
};

// A name item: a quoted text of up to 1023 characters (white space before
// the quote skipped), or else one word.
bool read_name(Stream *s, std::string *out)
{
    char buf[SERIES_NAME_CHARS];
    if (fs_scanf(s, " \"") == 0) {
        // The set needs at least one character, so "" converts nothing here and is picked up by
        // the r == 0 branch. 1023 characters leave room in buf for the terminator.
        int r = fs_scanf(s, "%1023[^\"]\"", buf);
        if (r == 1) {
            *out = buf;
            return true;
        }
        if (r == 0 && fs_scanf(s, "\"") == 0) {   // ""
            out->clear();
            return true;
        }
        return false;
    }
    if (fs_scanf(s, "%1023s", buf) != 1)
        return false;
    *out = buf;
    return true;
}

// %d skips white space, line ends included, so how the numbers are spread over lines does not
// matter to the readers.
bool read_int(Stream *s, int *v)
{
    return fs_scanf(s, "%d", v) == 1;
}

// The standings file is named after the series file and written into the
// home folder, so the series file's name must stay inside it: relative,
// and no ".." component.
bool name_stays_home(const char *name)
{
    return fs_relative_name_ok(name);
}

bool ends_with(const char *text, const char *suffix)
{
    size_t a = strlen(text), b = strlen(suffix);
    // The length test comes first: for a text shorter than the suffix, text + a - b would point
    // before its start.
    return a >= b && memcmp(text + a - b, suffix, b) == 0;
}

// Index of the first entry equal to the folder name, skipping null entries. The -1 for no match
// makes series_parse drop the whole series, not just the event.
int find_track(const std::string &folder, const char *const *track_dirs, int track_count)
{
    for (int i = 0; i < track_count; i++)
        if (track_dirs[i] && folder == track_dirs[i])
            return i;
    return -1;
}

// The comparison is case-sensitive: "novice" matches nothing and gives 2, the same as "Expert".
int skill_index(const char *word)
{
    static const char *const words[] = {"Novice", "Amateur", "Expert"};
    for (int i = 0; i < 3; i++)
        if (strcmp(word, words[i]) == 0)
            return i;
    return 2;
}

// Returns 0 so that series_parse can log the reason and fail in one statement.
int drop(const char *file_name, const char *why)
{
    qwil_log("Warning: series \"%.900s\" left out: %s\n", file_name, why);
    return 0;
}

// Parses the events; the names are interned only once the whole file has
// parsed.
struct ParsedEvent {
    std::string name;
    std::string track;
};

}  // namespace

int series_parse(const char *file_name, const char *const *track_dirs, int track_count,
                 int verbose, PointsSeries *out)
{
    memset(out, 0, sizeof *out);
    if (!file_name || !name_stays_home(file_name))
        return drop(file_name ? file_name : "", "its name leads outside the home folder");

    std::string at_name = std::string("@") + file_name;
    StreamCloser file{fs_open(at_name.c_str(), "rb")};
    if (!file.s)
        return drop(file_name, "it cannot be opened");
    Stream *s = file.s;
    fs_limit(s, FS_TEXT_MAX_BYTES);

    std::string name;
    if (!read_name(s, &name))
        return drop(file_name, "no series name");
    int n = 0;
    char skill[SERIES_NAME_CHARS];
    if (fs_scanf(s, "%d %1023s", &n, skill) != 2)
        return drop(file_name, "no rider count and skill");
    // Checked before any arithmetic on it: n + 1 overflows for INT_MAX.
    if (n < 0 || n > SERIES_MAX_RIDERS - 1)
        return drop(file_name, "rider count outside 0..159");
    if (verbose)
        qwil_log("series %s (%s)\n", file_name, name.c_str());

    // Filled as a local and copied to *out at the very end, so a failure halfway leaves *out
    // zeroed and the caller has nothing to free.
    PointsSeries series;
    memset(&series, 0, sizeof series);
    // At most 159, so the player's entry at index n still fits the arrays of 160.
    series.rider_count = n;
    series.robot_skill = skill_index(skill);
    for (int i = 0; i < n; i++)
        if (!read_int(s, &series.rider_numbers[i]))
            return drop(file_name, "too few race numbers");

    int event_count = 0;
    if (!read_int(s, &event_count))
        return drop(file_name, "no event count");
    if (event_count < 0 || event_count > SERIES_MAX_EVENTS)
        return drop(file_name, "event count outside 0..1000");

    // Until the whole file has parsed, the events live in vectors, which free themselves on the
    // early returns. events[e] and texts[e] belong together.
    std::vector<SeriesEvent> events((size_t)event_count);
    std::vector<ParsedEvent> texts((size_t)event_count);
    for (int e = 0; e < event_count; e++) {
        SeriesEvent *ev = &events[(size_t)e];
        memset(ev, 0, sizeof *ev);
        if (!read_name(s, &texts[(size_t)e].name) || !read_name(s, &texts[(size_t)e].track))
            return drop(file_name, "an event without its name and track");
        if (verbose)
            qwil_log("  event %s (%s)\n", texts[(size_t)e].name.c_str(),
                     texts[(size_t)e].track.c_str());
        ev->track = find_track(texts[(size_t)e].track, track_dirs, track_count);
        if (ev->track < 0)
            return drop(file_name, "an event on a track that is not installed");
        if (fs_scanf(s, "%d %d", &ev->minutes, &ev->laps) != 2)
            return drop(file_name, "an event without minutes and laps");
        // The file gives 40 of the 160 entries; the others keep the zero of the memset, so 41st
        // place (index 40) and below score nothing.
        for (int k = 0; k < SERIES_FILE_POINTS; k++)
            if (!read_int(s, &ev->points[k]))
                return drop(file_name, "an event with fewer than 40 points values");
        // series_compute_totals looks at the first of these alone, as the flag that makes this a
        // ranking event.
        for (int k = 0; k < SERIES_FILE_POINTS; k++)
            if (!read_int(s, &ev->ranking_table[k]))
                return drop(file_name, "an event with fewer than 40 ranking values");
    }

    series.name = util_intern(name.c_str());
    // The "@" of the opened name is kept: "cup.series" gives "@cup.series_standings".
    series.standings_file = util_intern((at_name + STANDINGS_SUFFIX).c_str());
    series.event_count = event_count;
    // Without events the pointer stays null from the memset, which series_free accepts.
    if (event_count > 0) {
        series.events = (SeriesEvent *)util_xmalloc(sizeof(SeriesEvent) * (size_t)event_count);
        for (int e = 0; e < event_count; e++) {
            series.events[e] = events[(size_t)e];
            series.events[e].name = util_intern(texts[(size_t)e].name.c_str());
        }
    }
    series.events_done = 0;
    *out = series;
    return 1;
}

// Having no standings file is the state of a series not yet begun: events_done stays 0. The events
// must already be allocated, as series_parse leaves them.
void series_read_standings(PointsSeries *series)
{
    series->events_done = 0;
    int n = series->rider_count;
    if (n < 0 || n > SERIES_MAX_RIDERS - 1)
        return;
    StreamCloser file{series->standings_file ? fs_open(series->standings_file, "rb") : nullptr};
    if (file.s) {
        fs_limit(file.s, FS_TEXT_MAX_BYTES);
        // A line is collected here first, so a broken one leaves the event's positions untouched.
        int line[SERIES_MAX_RIDERS];
        for (int e = 0; e < series->event_count; e++) {
            // An event counts only when all its n + 1 positions read and lie
            // in 1..n+1; reading stops at the first that does not. The
            // file simply ending between events is the normal case.
            if (!read_int(file.s, &line[0]))
                break;
            bool complete = line[0] >= 1 && line[0] <= n + 1;
            for (int i = 1; i <= n && complete; i++)
                complete = read_int(file.s, &line[i]) && line[i] >= 1 && line[i] <= n + 1;
            // The events before the broken one still count. A later series_write_standings writes
            // the counted events alone, so whatever followed the break in the file is then gone.
            if (!complete) {
                qwil_log("Warning: standings \"%.900s\" are broken after %d events\n",
                         series->standings_file, series->events_done);
                break;
            }
            // The file counts places from 1, the array from 0. With n = 2 the line "3 1 2" becomes
            // {2, 0, 1}: the player, entry 2, came second.
            for (int i = 0; i <= n; i++)
                series->events[e].positions[i] = line[i] - 1;
            series->events_done = e + 1;
        }
    }
    series_compute_totals(series);
}

int series_write_standings(const PointsSeries *series)
{
    if (!series->standings_file)
        return 0;
    int n = series->rider_count;
    std::string temp = std::string(series->standings_file) + TEMP_SUFFIX;
    Stream *s = fs_open(temp.c_str(), "wb");
    if (!s)
        return 0;
    bool ok = true;
    for (int e = 0; e < series->events_done && ok; e++) {
        for (int i = 0; i <= n && ok; i++)
            ok = fs_printf(s, "%d ", series->events[e].positions[i] + 1) > 0;
        ok = ok && fs_printf(s, "\n") > 0;
    }
    // Buffered output can fail as late as the flush, so it must succeed before the rename may
    // replace the old file.
    ok = ok && fs_flush(s);
    fs_close(s);
    if (ok && fs_rename(temp.c_str(), series->standings_file))
        return 1;
    // The old standings stay; the temporary file goes.
    const char *home = fs_root(0);
    // remove() knows nothing of the "@" prefix, so it is skipped and the home folder put in its
    // place.
    if (home)
        remove((std::string(home) + (temp.c_str() + 1)).c_str());
    qwil_log("Warning: could not write \"%.900s\"\n", series->standings_file);
    return 0;
}

// Replays the series from its first event on each call. The totals are local; what stays behind is
// the order array of each ranking event, so this must run again whenever positions or events_done
// change.
void series_compute_totals(PointsSeries *series)
{
    int n = series->rider_count;
    if (n < 0 || n > SERIES_MAX_RIDERS - 1)
        return;
    long long total[SERIES_MAX_RIDERS] = {};
    for (int e = 0; e < series->events_done && e < series->event_count; e++) {
        SeriesEvent *ev = &series->events[e];
        for (int i = 0; i <= n; i++) {
            // A position outside the array is counted as n, the last place.
            int at = ev->positions[i];
            if (at < 0 || at >= SERIES_MAX_RIDERS)
                at = n;
            total[i] += ev->points[at];
        }
        // Other events just add their points to the running totals and leave their order array
        // alone.
        if (ev->ranking_table[0] == 0)
            continue;
        // Best total first; ties to the better finish in this event, then
        // the lower index. A rider is ranked once however low his total.
        bool taken[SERIES_MAX_RIDERS] = {};
        // Each round ranks one rider, so with n + 1 rounds for n + 1 riders best is always found.
        // Totals {10, 12, 12} with positions {0, 2, 1} give order {2, 1, 0}: rider 2 beats rider 1
        // on the tie.
        for (int rank = 0; rank <= n; rank++) {
            int best = -1;
            for (int i = 0; i <= n; i++) {
                if (taken[i])
                    continue;
                if (best < 0 || total[i] > total[best] ||
                    (total[i] == total[best] && ev->positions[i] < ev->positions[best]))
                    best = i;
            }
            taken[best] = true;
            ev->order[best] = rank;
        }
        for (int i = 0; i <= n; i++)
            total[i] = RANKED_TOTAL;
    }
}

// Releases the events array, the one block a series owns; the names are interned and stay. The
// reset fields make a second call harmless.
void series_free(PointsSeries *series)
{
    free(series->events);
    series->events = nullptr;
    series->event_count = 0;
    series->events_done = 0;
}

// The markers are indices into the list, so they must go with it.
void series_free_list(void)
{
    for (int i = 0; i < series_count; i++)
        series_free(&series_list[i]);
    free(series_list);
    series_list = nullptr;
    series_count = 0;
    series_racing = -1;
    series_event_racing = -1;
}

void series_load_list(const char *const *track_dirs, int track_count, int verbose)
{
    series_free_list();
    std::vector<PointsSeries> found;
    for (const char *const *name = fs_list_names(); *name; name++) {
        if (!ends_with(*name, SERIES_SUFFIX))
            continue;
        PointsSeries series;
        if (!series_parse(*name, track_dirs, track_count, verbose, &series))
            continue;
        series_read_standings(&series);
        // A plain copy that shares the events pointer. The vector does not free it, and after the
        // memcpy below series_list is the sole owner.
        found.push_back(series);
    }
    if (!found.empty()) {
        series_list = (PointsSeries *)util_xmalloc(sizeof(PointsSeries) * found.size());
        memcpy(series_list, found.data(), sizeof(PointsSeries) * found.size());
    }
    series_count = (int)found.size();
}

void race_series_store_results(const SeriesResult *rows, int count)
{
    if (series_racing < 0)
        return;
    PointsSeries *series = series_racing < series_count ? &series_list[series_racing] : nullptr;
    // Results are accepted for the next event in order and no other. If two events are done,
    // series_event_racing must be 2; otherwise the markers are dropped and nothing is stored.
    if (!series || series->events_done != series_event_racing || series->events_done < 0 ||
        series->events_done >= series->event_count) {
        series_racing = -1;
        series_event_racing = -1;
        return;
    }
    SeriesEvent *ev = &series->events[series->events_done];
    int n = series->rider_count;

    // Everyone unplaced (position n); then places in the order of the
    // results. A number met twice could count more places than there are
    // riders: those all share the last position.
    for (int i = 0; i < SERIES_MAX_RIDERS; i++)
        ev->positions[i] = n;
    int p = 0;
    if (count > SERIES_MAX_RIDERS)
        count = SERIES_MAX_RIDERS;
    for (int r = 0; r < count; r++) {
        const SeriesResult *row = &rows[r];
        // A player who does not count uses up no place: he keeps position n and those behind him
        // move up.
        if (row->human && row->human_counts) {
            ev->positions[n] = p < n ? p : n;
            p++;
        }
        // The copy is cut off with a terminator, so strcmp stops even if the row's text fills its
        // array.
        char number[BIKE_NUMBER_CHARS];
        memcpy(number, row->number, sizeof number);
        number[BIKE_NUMBER_CHARS - 1] = '\0';
        // Numbers are compared as text, so "07" is not rider 7. A row that matches no series rider
        // takes no place here, and the first matching rider ends the search.
        for (int i = 0; i < n; i++) {
            char text[16];
            snprintf(text, sizeof text, "%d", series->rider_numbers[i]);
            if (strcmp(text, number) == 0) {
                ev->positions[i] = p < n ? p : n;
                p++;
                break;
            }
        }
    }

    // Must come before the two calls below: both the totals and the file cover just the first
    // events_done events.
    series->events_done++;
    series_compute_totals(series);
    series_racing = -1;
    series_event_racing = -1;
    // If the write fails, it is logged and the result still stands in memory; the next successful
    // write includes it.
    series_write_standings(series);
}

void race_series_store_event(void)
{
    if (series_racing < 0)
        return;
    SeriesResult rows[SERIES_MAX_RIDERS];
    memset(rows, 0, sizeof rows);
    int count = results_source(rows);
    // No rows at all still completes the event, with everyone in position n.
    if (count < 0)
        count = 0;
    race_series_store_results(rows, count);
}

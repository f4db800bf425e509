// Platform base services. Nothing here calls anything above the platform
// library; the message box is the only piece that touches SDL.

#include "platform/qwil_base.h"

#include <SDL.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <sched.h>
#include <string>
#include <vector>

// ---------------------------------------------------------------- clock

static long long system_clock_ms(void)
{
    // The monotonic clock is not moved when the wall clock is set, so sleeps and log times do not
    // jump. 12 s and 345678901 ns give 12345.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static QwilClockSource clock_source = system_clock_ms;

void qwil_set_clock_source(QwilClockSource source)
{
    clock_source = source ? source : system_clock_ms;
}

int qwil_time(int *seconds, int *microseconds)
{
    // The source counts whole milliseconds, so 12345 becomes 12 s and 345000 us.
    long long ms = clock_source();
    *seconds = (int)(ms / 1000);
    *microseconds = (int)(ms % 1000) * 1000;
    return 1;
}

static void sleep_ms(int ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    // When a signal interrupts it, nanosleep stores the time left in ts, so the loop sleeps only
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Sleeps one millisecond short and then yields until the clock reaches the deadline, since a
// sleeper may wake late. For 15000 us that is 14 ms asleep and the rest in the loop. A zero wait
// yields once and returns. For longer waits a replaced clock source has to move forward, or the
// loop does not end.
void qwil_sleep(int seconds, int microseconds)
{
    int start_s, start_u;
    qwil_time(&start_s, &start_u);
    int m = seconds * 1000 + microseconds / 1000;
    sleep_ms(m >= 2 ? m - 1 : m);

    int end_s = start_s + seconds;
    int end_u = start_u + microseconds;
    // Carries into seconds, as the comparison below needs: 999000 + 15000 becomes 14000 and one
    // more second.
    while (end_u >= 1000000) {
        end_u -= 1000000;
        end_s++;
    }
    for (;;) {
        int s, u;
        qwil_time(&s, &u);
        if (s > end_s || (s == end_s && u >= end_u))
            break;
        sched_yield();
    }
}

// ---------------------------------------------------------------- log

static std::mutex log_lock;
static FILE *log_stream;
// Set once the choice of a log file is made, even if the answer was none or the open failed, so
// that later calls do not decide again.
static bool log_opened;

static const char naming_prefix[] = "QWIL_LOGFILE=";

static std::string vformat(const char *format, va_list args)
{
    char small[512];
    va_list copy;
    // The first vsnprintf uses up its list, so it gets a copy and args stays fresh for a second
    // pass at 512 characters or more.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if ((size_t)n < sizeof small)
        return std::string(small, (size_t)n);
    std::string big((size_t)n + 1, '\0');
    vsnprintf(big.data(), big.size(), format, args);
    big.resize((size_t)n);
    return big;
}

// Writes prefix and message as one block so that lines from several
// threads never mix inside a line. Called with log_lock held.
static int log_write_line(const std::string &message)
{
    if (!log_stream)
        return 0;
    int s, u;
    qwil_time(&s, &u);
    char prefix[64];
    // At 3725 s and 450000 us the prefix is [1:02:05.45].
    snprintf(prefix, sizeof prefix, "[%d:%02d:%02d.%02d] ",
             s / 3600, (s / 60) % 60, s % 60, u / 10000);
    std::string line = prefix;
    line += message;
    fwrite(line.data(), 1, line.size(), log_stream);
    return fflush(log_stream);
}

static void log_open_named(const char *name)
{
    // ">>name" appends; ">name" and a plain name start the file afresh.
    const char *mode = "w";
    if (name[0] == '>' && name[1] == '>') {
        mode = "a";
        name += 2;
    } else if (name[0] == '>') {
        name += 1;
    }
    log_stream = fopen(name, mode);
    log_opened = true;
    if (log_stream) {
        std::string opened = "Logfile \"";
        opened += name;
        opened += "\" opened\n";
        log_write_line(opened);
        log_write_line("QWIL 0.31\n");
    }
}

int qwil_log(const char *format, ...)
{
    // Held for the whole call and not recursive, so nothing reached from here, the clock source
    // included, may log.
    std::lock_guard<std::mutex> hold(log_lock);
    if (!format) {
        if (log_stream)
            fclose(log_stream);
        // log_opened stays as it was: once a file has been chosen, messages after a close are
        // dropped instead of reopening the file and wiping it.
        log_stream = nullptr;
        return 0;
    }

    va_list args;
    va_start(args, format);
    std::string message = vformat(format, args);
    va_end(args);

    if (!log_opened) {
        // The first message may name the file: "QWIL_LOGFILE=run.log" picks run.log. The
        // environment variable wins over it, and the naming message itself is not logged.
        bool naming = message.compare(0, sizeof naming_prefix - 1, naming_prefix) == 0;
        const char *env = getenv("QWIL_LOGFILE");
        if (env)
            log_open_named(env);
        else if (naming)
            log_open_named(message.c_str() + sizeof naming_prefix - 1);
        else
            log_opened = true;  // no log for the whole run
        if (naming)
            return 0;
    }
    return log_write_line(message);
}

void qwil_log_close(void)
{
    qwil_log(nullptr);
}

void qwil_log_reset(void)
{
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_stream)
        fclose(log_stream);
    log_stream = nullptr;
    log_opened = false;
}

// ---------------------------------------------------------------- errors

static const char *last_error = "Unknown";

// Keeps the pointer, not a copy, so text must stay valid for as long as qwil_last_error may return
// it.
void qwil_error(const char *text)
{
    qwil_log("Error: %s\n", text);
    last_error = text;
}

const char *qwil_last_error(void)
{
    return last_error;
}

// ---------------------------------------------------------------- options

static std::mutex option_lock;
static bool option_text_read;
static std::string option_text;

// Options sit in one string as [name:value] entries, and the first match wins. For sound-rate in
// [sound-rate:44100][dinput:no] the result points at 44100][dinput:no], so callers must stop at
// the bracket. It points into option_text and holds until qwil_options_reset.
static const char *option_find(const char *name)
{
    std::lock_guard<std::mutex> hold(option_lock);
    if (!option_text_read) {
        const char *env = getenv("QWIL_OPTIONS");
        option_text = env ? env : "";
        option_text_read = true;
    }
    char pattern[72];
    snprintf(pattern, sizeof pattern, "[%.60s:", name);
    const char *hit = strstr(option_text.c_str(), pattern);
    return hit ? hit + strlen(pattern) : nullptr;
}

void qwil_options_reset(void)
{
    std::lock_guard<std::mutex> hold(option_lock);
    option_text_read = false;
    option_text.clear();
}

int qwil_option_bool(const char *name, int default_value)
{
    const char *value = option_find(name);
    if (!value)
        return default_value;
    // Comparing the closing bracket too makes yes] match but not yesterday].
    if (!strncmp(value, "yes]", 4) || !strncmp(value, "on]", 3))
        return 1;
    if (!strncmp(value, "no]", 3) || !strncmp(value, "off]", 4))
        return 0;
    qwil_log("unrecognized setting for %s\n", name);
    return default_value;
}

int qwil_option_int(const char *name, int default_value)
{
    const char *value = option_find(name);
    if (!value)
        return default_value;
    char *end = nullptr;
    long v = strtol(value, &end, 10);
    // Without leading digits the default applies; text after the digits is ignored, so 12ms] reads
    // as 12.
    if (end == value) {
        qwil_log("unrecognized setting for %s\n", name);
        return default_value;
    }
    // long can be wider than int, so large values are held at the int limits instead of losing
    // their high bits.
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return (int)v;
}

// ---------------------------------------------------------------- mutexes

struct QwilMutex {
    // Recursive: the owning thread may lock again, with one unlock for each lock.
    std::recursive_mutex m;
};

QwilMutex *qwil_mutex_create(void)
{
    // Null when memory runs out, instead of an exception.
    return new (std::nothrow) QwilMutex;
}

void qwil_mutex_destroy(QwilMutex *mutex)
{
    delete mutex;
}

int qwil_mutex_lock(QwilMutex *mutex)
{
    if (!mutex)
        return 0;
    mutex->m.lock();
    return 1;
}

void qwil_mutex_unlock(QwilMutex *mutex)
{
    if (mutex)
        mutex->m.unlock();
}

// ---------------------------------------------------------------- message box

// The text always goes to standard error as well, so an unattended run
// (no display, or KW_NO_MESSAGE_BOX set) still reports it and never waits
// for a click.
int qwil_message_box(const char *title, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';

    fprintf(stderr, "%s: %s\n", title, text);
    fflush(stderr);

    const char *off = getenv("KW_NO_MESSAGE_BOX");
    if (off && *off && strcmp(off, "0") != 0)
        return 1;
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        return 1;
    // A box left out on purpose counts as success; 0 means SDL could not show it.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) != 0)
        return 0;
    return 1;
}

// ---------------------------------------------------------------- append

int qwil_vec_append(DynArray *array, const void *element)
{
    if (array->count >= array->capacity) {
        // An array of capacity 0 grows to 16 rather than reallocating to
        // zero bytes.
        long long new_capacity = array->capacity > 0 ? (long long)array->capacity * 2 : 16;
        // Doubling 2^30 would pass INT_MAX. Failing here or in realloc leaves the array as it was,
        // with its old data still valid.
        if (new_capacity > INT_MAX)
            return 0;
        size_t bytes = (size_t)array->element_size * (size_t)new_capacity;
        void *grown = realloc(array->data, bytes);
        if (!grown)
            return 0;
        // Growth may move the block, so pointers to elements hold only until the next append.
        array->data = grown;
        array->capacity = (int)new_capacity;
    }
    char *slot = (char *)array->data + (size_t)array->count * (size_t)array->element_size;
    if (element)
        memcpy(slot, element, (size_t)array->element_size);
    else
        memset(slot, 0, (size_t)array->element_size);
    array->count++;
    return 1;
}

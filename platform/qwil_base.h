// Platform base services: clock, sleep, log file, platform options,
// last-error text, recursive mutexes, message box and the growable-array
// append of the platform library.
#pragma once

#include <stddef.h>

#if defined(__GNUC__)
#define KW_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KW_PRINTF(fmt, first)
#endif

// The growable array used throughout the program: elements stored by value,
// back to back. Capacity starts at 16 and doubles.
struct DynArray {
    void *data;
    int capacity;      // elements
    int count;
    int element_size;  // bytes
};

struct QwilMutex;

int qwil_time(int *seconds, int *microseconds);
void qwil_sleep(int seconds, int microseconds);

int qwil_log(const char *format, ...) KW_PRINTF(1, 2);
void qwil_log_close(void);

void qwil_error(const char *text);
const char *qwil_last_error(void);

int qwil_option_bool(const char *name, int default_value);
int qwil_option_int(const char *name, int default_value);

QwilMutex *qwil_mutex_create(void);
void qwil_mutex_destroy(QwilMutex *mutex);
int qwil_mutex_lock(QwilMutex *mutex);
void qwil_mutex_unlock(QwilMutex *mutex);

int qwil_message_box(const char *title, const char *format, ...) KW_PRINTF(2, 3);

int qwil_vec_append(DynArray *array, const void *element);

// Test seams. The clock source can be replaced (NULL restores the system
// clock); the log and the option text can be returned to their state at
// process start so one test program can exercise the first-call rules
// more than once.
typedef long long (*QwilClockSource)(void);  // milliseconds since boot
void qwil_set_clock_source(QwilClockSource source);
void qwil_log_reset(void);
void qwil_options_reset(void);

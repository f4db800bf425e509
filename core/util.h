// Utilities: growable arrays, case-blind names, line trimming, allocation
// that cannot fail, the fatal exit, string interning, heap sort, suffix
// replacement and the random generator.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/qwil_base.h"

struct QwilAudio;
struct QwilWindow;

// The open sound driver (NULL = silent) and the program's window (NULL =
// none: nothing is drawn outside the main loop), set by start-up through
// the setters; the fatal exit closes whichever is open.
extern QwilAudio *const &sound_device;
extern QwilWindow *const &main_window;
void util_set_sound_device(QwilAudio *device);
void util_set_main_window(QwilWindow *window);

// DynArray: created with capacity 16; an append that cannot grow drops the
// element silently; removal is from the end only.
void util_array_init(DynArray *array, int element_size);
void util_array_append(DynArray *array, const void *element);
void util_array_free(DynArray *array);
inline void *util_array_at(const DynArray *array, int index)
{
    return (char *)array->data + (size_t)index * (size_t)array->element_size;
}

// x kept in lo..hi; NaN gives lo.
inline float clampf(float x, float lo, float hi)
{
    if (!(x >= lo))
        return lo;
    return x > hi ? hi : x;
}
// v kept in 0..1; NaN gives 0.
inline float clamp01(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}
// The value of a hexadecimal digit (either case), or -1.
inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Case folding of ASCII letters only (no locale): 'A'..'Z' to 'a'..'z'.
inline int ascii_lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}
// 1 when the names are the same ignoring the case of ASCII letters.
int names_equal_nocase(const char *a, const char *b);
// The same for the first n bytes of each (which must both be there).
int names_equal_nocase_n(const char *a, const char *b, size_t n);

// The line's end (any run of CR and LF) cut off in place; the text after
// the leading blanks and tabs returned.
char *util_trim_line(char *line);

void *util_xmalloc(size_t size);
[[noreturn]] void util_fatal_exit(const char *message);

const char *util_intern(const char *text);

typedef int (*UtilCompare)(const void *a, const void *b);
void util_heapsort(void *base, int count, int element_size, UtilCompare compare);

char *util_replace_suffix(const char *text, const char *suffix, const char *replacement);

struct MtState {
    int index;
    uint32_t state[624];
};

void util_rand_seed(uint32_t seed);
uint32_t util_rand(void);

// Utilities shared by every module.

#include "core/util.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "platform/qwil_audio.h"
#include "platform/qwil_window.h"

// Both pointers start as NULL. Other files see them only through the const references below, so
// they can read the current value but must go through the setters to change it.
static QwilAudio *open_sound_device;
static QwilWindow *open_window;
QwilAudio *const &sound_device = open_sound_device;
QwilWindow *const &main_window = open_window;

void util_set_sound_device(QwilAudio *device)
{
    open_sound_device = device;
}

void util_set_main_window(QwilWindow *window)
{
    open_window = window;
}

// ---------------------------------------------------------------- arrays

void util_array_init(DynArray *array, int element_size)
{
    // The first 16 slots are allocated at once, so 12-byte elements take 192 bytes. element_size
    // is fixed from here on, as util_array_at multiplies by it.
    array->element_size = element_size;
    array->count = 0;
    array->capacity = 16;
    array->data = util_xmalloc((size_t)element_size * 16);
}

void util_array_append(DynArray *array, const void *element)
{
    qwil_vec_append(array, element);
}

void util_array_free(DynArray *array)
{
    free(array->data);
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
}

// ---------------------------------------------------------------- text

int names_equal_nocase(const char *a, const char *b)
{
    // The loop stops when either name ends, so the last test is true only if both ended together:
    // "ab" against "ABC" stops at the terminator and 'C' and gives 0.
    for (; *a && *b; a++, b++)
        if (ascii_lower((unsigned char)*a) != ascii_lower((unsigned char)*b))
            return 0;
    return *a == *b;
}

int names_equal_nocase_n(const char *a, const char *b, size_t n)
{
    // There is no test for a terminator, so a caller must know that both texts hold n bytes. With
    // n = 0 the answer is 1.
    for (size_t i = 0; i < n; i++)
        if (ascii_lower((unsigned char)a[i]) != ascii_lower((unsigned char)b[i]))
            return 0;
    return 1;
}

char *util_trim_line(char *line)
{
    // Cutting the end first and skipping blanks second turns "\t key \r\n" into "key ", as
    // trailing blanks stay. The result points into line, so a caller that allocated the buffer
    // must free line and not the result.
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        line[--len] = 0;
    char *p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// ---------------------------------------------------------------- allocation

void util_fatal_exit(const char *message)
{
    // Both devices are closed before the message box, which may wait for the user. The pointers
    // keep their old values, as the process ends right after.
    if (sound_device)
        qwil_audio_close(sound_device);
    if (main_window)
        qwil_gl_close(main_window);
    qwil_message_box("Error", "%s", message);
    exit(1);
}

void *util_xmalloc(size_t size)
{
    // malloc(0) may return NULL even when memory is left, so one byte is asked for instead and
    // NULL can only mean failure. The caller frees the result.
    void *p = malloc(size ? size : 1);
    if (!p)
        util_fatal_exit("Out of virtual memory");
    return p;
}

// ---------------------------------------------------------------- interning

// Interned texts live for the whole run; the set indexes them by content
// so that a file naming many distinct texts is not searched linearly. The
// set is never destroyed: interned texts stay valid until the very end.
static std::unordered_set<std::string_view> &intern_table = *new std::unordered_set<std::string_view>;

const char *util_intern(const char *text)
{
    // The search uses a view of the caller's text, so a text already known costs no allocation.
    // Equal texts give the same pointer, which lets callers compare interned texts by address.
    auto found = intern_table.find(std::string_view(text));
    if (found != intern_table.end())
        return found->data();
    size_t n = strlen(text) + 1;
    char *copy = (char *)malloc(n);
    if (!copy)
        util_fatal_exit("Out of virtual memory");
    memcpy(copy, text, n);
    // The key must view the copy, because the caller's text may go away. The view leaves out the
    // terminator, which still follows it in memory: for "car" n is 4 and the view is 3 long, yet
    // data() is a complete C string.
    intern_table.insert(std::string_view(copy, n - 1));
    return copy;
}

// ---------------------------------------------------------------- heap sort

static void swap_bytes(char *a, char *b, int size)
{
    for (int i = 0; i < size; i++) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Moves element a down until neither child is larger, within the heap made of the first n
// elements. Both subtrees of a must already be heaps.
static void sift_down(char *base, int a, int n, int size, UtilCompare compare)
{
    int c = 2 * a + 1;
    while (c < n) {
        // Picks the larger child. The bound check comes first because the last parent may have
        // only a left child.
        if (c + 1 < n && compare(base + (size_t)(c + 1) * size, base + (size_t)c * size) > 0)
            c = c + 1;
        if (compare(base + (size_t)c * size, base + (size_t)a * size) <= 0)
            return;
        swap_bytes(base + (size_t)c * size, base + (size_t)a * size, size);
        a = c;
        c = 2 * a + 1;
    }
}

void util_heapsort(void *base, int count, int element_size, UtilCompare compare)
{
    char *b = (char *)base;
    // Builds the heap from the last element that has a child up to the root: with 5 elements it
    // starts at index 1. For a count of 0 or 1 the start is -1 and nothing is done.
    for (int a = count / 2 - 1; a >= 0; a--)
        sift_down(b, a, count, element_size, compare);
    // The root is the largest element left, so swapping it to position n fills the array from the
    // back in ascending order. Equal elements may change their order.
    for (int n = count - 1; n >= 0; n--) {
        if (n != 0)
            swap_bytes(b, b + (size_t)n * element_size, element_size);
        sift_down(b, 0, n, element_size, compare);
    }
}

// ---------------------------------------------------------------- suffixes

char *util_replace_suffix(const char *text, const char *suffix, const char *replacement)
{
    size_t tl = strlen(text), sl = strlen(suffix), rl = strlen(replacement);
    // The length test must come first, or text + tl - sl would point before the text.
    if (sl > tl || memcmp(text + tl - sl, suffix, sl) != 0)
        return nullptr;
    // For "map.txt" with ".txt" replaced by ".data" this is 7 - 4 + 5 + 1 = 9 bytes. The last copy
    // takes the terminator along with the replacement, and the caller frees the result.
    char *out = (char *)util_xmalloc(tl - sl + rl + 1);
    memcpy(out, text, tl - sl);
    memcpy(out + tl - sl, replacement, rl + 1);
    return out;
}

// ---------------------------------------------------------------- random

static MtState mt;

void util_rand_seed(uint32_t seed)
{
    mt.state[0] = seed;
    // Each word is derived from the one before it, so the seed alone fixes the whole sequence. An
    // index of 624 makes the first draw start at word 0.
    for (uint32_t i = 1; i < 624; i++)
        mt.state[i] = i + 1812433253u * (mt.state[i - 1] ^ (mt.state[i - 1] >> 30));
    mt.index = 624;
}

uint32_t util_rand(void)
{
    // Seed before drawing: with the state still all zero, each draw would be 0. One word is
    // renewed per draw instead of all 624 at once; the order is the same, so the numbers are too.
    if (mt.index >= 624)
        mt.index = 0;
    int i = mt.index;
    uint32_t y = (mt.state[i] & 0x80000000u) | (mt.state[(i + 1) % 624] & 0x7fffffffu);
    mt.state[i] = mt.state[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    mt.index = i + 1;
    y = mt.state[i];
    // These steps mix the bits of the result only; the stored word stays as it was for later
    // draws.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

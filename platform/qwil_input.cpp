// Input events, key and button names, named axes, aliases and interned
// strings.

#include "platform/qwil_input.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/qwil_base.h"
#include "platform/qwil_devices.h"
#include "platform/qwil_keys.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window_internal.h"

// ---------------------------------------------------------------- queue

static bool stamp_later(int s1, int u1, int s2, int u2)
{
    // Seconds decide first and microseconds only break a tie, so 6 s 100 us is later than 5 s
    // 900000 us. Equal stamps are not later than each other, which the insertion and the "at or
    // before" reads rely on.
    return s1 > s2 || (s1 == s2 && u1 > u2);
}

// Does no locking itself; qwil_push_event_at wraps it in the window's queue_lock.
void qwil_queue_push(QwilEventQueue *q, int code, int down, int seconds, int microseconds)
{
    // Code 0 is not an event. When the ring is full the new event is dropped and the queued ones
    // stay.
    if (code == 0 || q->count >= QWIL_QUEUE_SIZE)
        return;
    // The caller's top bit is cleared first, so the stored direction depends on down alone.
    uint32_t stored = (uint32_t)code & ~QWIL_RELEASE_BIT;
    if (!down)
        stored |= QWIL_RELEASE_BIT;
    // Insert behind the last event stamped at or before this one, so the
    // ring stays in stamp order and equal stamps keep their arrival order.
    int pos = q->count;
    // Walks from the newest event towards the head, moving each later event one slot on to open a
    // gap. With stamps 10, 12, 15 queued and a new 12, only 15 moves and the new event lands at
    // position 2, behind the older 12.
    while (pos > 0) {
        int prev = (q->head + pos - 1) % QWIL_QUEUE_SIZE;
        if (!stamp_later(q->seconds[prev], q->microseconds[prev], seconds, microseconds))
            break;
        int slot = (q->head + pos) % QWIL_QUEUE_SIZE;
        q->code[slot] = q->code[prev];
        q->seconds[slot] = q->seconds[prev];
        q->microseconds[slot] = q->microseconds[prev];
        pos--;
    }
    // pos may have reached 0; the new event then takes the head slot, and head itself need not
    // change.
    int slot = (q->head + pos) % QWIL_QUEUE_SIZE;
    q->code[slot] = stored;
    q->seconds[slot] = seconds;
    q->microseconds[slot] = microseconds;
    q->count++;
}

// Removes the event at the head, which is the oldest by stamp because pushing keeps the ring
// sorted. Any output pointer may be null when that part is not wanted.
int qwil_queue_pop(QwilEventQueue *q, int *code, int *down, int *seconds, int *microseconds)
{
    if (q->count == 0)
        return 0;
    uint32_t c = q->code[q->head];
    if (code)
        *code = (int)(c & ~QWIL_RELEASE_BIT);
    if (down)
        *down = (c & QWIL_RELEASE_BIT) ? 0 : 1;
    if (seconds)
        *seconds = q->seconds[q->head];
    if (microseconds)
        *microseconds = q->microseconds[q->head];
    q->head = (q->head + 1) % QWIL_QUEUE_SIZE;
    q->count--;
    return 1;
}

int qwil_queue_pop_before(QwilEventQueue *q, int *code, int *down, int seconds,
                          int microseconds)
{
    if (q->count == 0)
        return 0;
    // Testing the head alone is enough: if it is too late, so is everything behind it. An event
    // stamped exactly at the limit is still handed out.
    if (stamp_later(q->seconds[q->head], q->microseconds[q->head], seconds, microseconds))
        return 0;
    return qwil_queue_pop(q, code, down, nullptr, nullptr);
}

void qwil_push_event_at(QwilWindow *window, int code, int down, int seconds, int microseconds)
{
    if (!window)
        return;
    qwil_mutex_lock(window->queue_lock);
    qwil_queue_push(&window->queue, code, down, seconds, microseconds);
    qwil_mutex_unlock(window->queue_lock);
}

void qwil_push_event(QwilWindow *window, int code, int down)
{
    int s, u;
    qwil_time(&s, &u);
    qwil_push_event_at(window, code, down, s, u);
}

// Selects the pop used by next_event: READ_BEFORE applies the time limit, the other two take the
// head unconditionally.
enum ReadKind { READ_PLAIN, READ_TIMED, READ_BEFORE };

// Shared body of the three readers. It pumps window messages and tries the queue; only if that
// yields nothing does it poll the input devices and try once more.
static int next_event(QwilWindow *window, ReadKind kind, int *code, int *down, int *seconds,
                      int *microseconds, int before_s, int before_u)
{
    if (!window)
        return 0;
    // queue_lock is not held while pumping or polling, because qwil_push_event_at takes it for
    // each event it queues.
    qwil_pump_messages(window);
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt == 1)
            qwil_devices_poll(window->devices);
        qwil_mutex_lock(window->queue_lock);
        int got = kind == READ_BEFORE
                      ? qwil_queue_pop_before(&window->queue, code, down, before_s, before_u)
                      : qwil_queue_pop(&window->queue, code, down, seconds, microseconds);
        qwil_mutex_unlock(window->queue_lock);
        if (got)
            return 1;
    }
    return 0;
}

int qwil_next_event(QwilWindow *window, int *code, int *down)
{
    return next_event(window, READ_PLAIN, code, down, nullptr, nullptr, 0, 0);
}

int qwil_next_event_timed(QwilWindow *window, int *code, int *down, int *seconds,
                          int *microseconds)
{
    return next_event(window, READ_TIMED, code, down, seconds, microseconds, 0, 0);
}

int qwil_next_event_before(QwilWindow *window, int *code, int *down, int seconds,
                           int microseconds)
{
    return next_event(window, READ_BEFORE, code, down, nullptr, nullptr, seconds, microseconds);
}

// ---------------------------------------------------------------- message time

static thread_local bool message_active;
// Both values count only while message_active is set. They are per thread, so a stamp set on one
// thread is not seen by another.
static thread_local int message_seconds;
static thread_local int message_microseconds;

void qwil_message_time_set(int active, int seconds, int microseconds)
{
    message_active = active != 0;
    message_seconds = seconds;
    message_microseconds = microseconds;
}

// Returns the stamp set by qwil_message_time_set while one is active, otherwise the current clock.
// Unlike the queue readers, it needs both pointers to be non-null.
void qwil_message_time(int *seconds, int *microseconds)
{
    if (!message_active) {
        qwil_time(seconds, microseconds);
        return;
    }
    *seconds = message_seconds;
    *microseconds = message_microseconds;
}

// ---------------------------------------------------------------- interning

struct InternNode {
    InternNode *next;
    // Grows past its declared size: the node is allocated with room for the whole string behind
    // the link.
    char text[1];
};

// Guards intern_list and its links. The texts are not changed once linked in, so callers read them
// without the lock.
static std::mutex intern_lock;
static InternNode *intern_list;

// Returns one shared copy per distinct text, so equal strings give the same pointer. Nodes are not
// freed, which lets callers keep the pointer for the life of the process. Null comes back for null
// input or when memory runs out.
const char *qwil_intern(const char *text)
{
    if (!text)
        return nullptr;
    std::lock_guard<std::mutex> hold(intern_lock);
    InternNode **link = &intern_list;
    while (*link) {
        int c = strcmp((*link)->text, text);
        if (c == 0)
            return (*link)->text;
        // The list is kept in strcmp order, so the first larger text proves this one is absent,
        // and link already points at the place to insert it. Adding "b" to "a", "c" stops at "c".
        if (c > 0)
            break;
        link = &(*link)->next;
    }
    size_t n = strlen(text);
    // sizeof already includes one byte of text, which covers the terminator; "abc" adds 3 and
    // copies 4 bytes.
    InternNode *node = (InternNode *)malloc(sizeof(InternNode) + n);
    if (!node)
        return nullptr;
    memcpy(node->text, text, n + 1);
    node->next = *link;
    *link = node;
    return node->text;
}

int qwil_name_compare(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        // The ctype calls are limited to codes below 128; higher bytes are compared as they are,
        // whatever the locale. Blanks are replaced one for one, so "Mouse_Left" equals "mouse
        // left", but two blanks do not equal one.
        if (ca == '_' || (ca < 128 && isspace(ca)))
            ca = ' ';
        else if (ca < 128)
            ca = tolower(ca);
        if (cb == '_' || (cb < 128 && isspace(cb)))
            cb = ' ';
        else if (cb < 128)
            cb = tolower(cb);
        if (ca != cb || ca == 0 || cb == 0)
            return ca - cb;
    }
}

// ---------------------------------------------------------------- aliases

struct Alias {
    Alias *next;
    char *name;
    char *target;
};

// Names in the list are unique, as qwil_alias_add refuses a second one, so the order of the list
// does not affect a lookup.
static Alias *alias_list;

// Follows a single step: a target that is itself an alias is not resolved further. A name without
// an alias is returned unchanged, so callers can use the result directly.
const char *qwil_alias_lookup(const char *name)
{
    if (!name)
        return name;
    for (Alias *a = alias_list; a; a = a->next)
        if (strcmp(a->name, name) == 0)
            return a->target;
    return name;
}

int qwil_alias_add(const char *name, const char *target)
{
    for (Alias *a = alias_list; a; a = a->next) {
        if (strcmp(a->name, name) == 0) {
            qwil_log("Second alias for '%s' ('%s') ignored\n", name, target);
            return 0;
        }
    }
    Alias *a = (Alias *)malloc(sizeof *a);
    char *n = strdup(name);
    char *t = strdup(target);
    // free accepts null, so this one branch cleans up whichever of the three allocations
    // succeeded.
    if (!a || !n || !t) {
        free(a);
        free(n);
        free(t);
        qwil_log("Can't alias %s to %s -- out of memory\n", name, target);
        return 0;
    }
    a->name = n;
    a->target = t;
    a->next = alias_list;
    alias_list = a;
    return 1;
}

// ---------------------------------------------------------------- key names

struct SpecialName {
    int code;
    const char *name;
};

static const SpecialName special_names[] = {
    {(int)QWIL_CLOSE, "Close"},
    {(int)QWIL_MOUSE_LEFT, "Mouse Left"},
    {(int)QWIL_MOUSE_MIDDLE, "Mouse Middle"},
    {(int)QWIL_MOUSE_RIGHT, "Mouse Right"},
};

enum { SYSTEM_NAMES = 512 };

static QwilKeyNameSource key_name_source = qwil_sdl_key_name;
// Indexed by scan code and filled with interned strings, so a name handed out earlier stays valid
// after a rebuild.
static const char *system_names[SYSTEM_NAMES];
static bool system_names_built;

void qwil_set_key_name_source(QwilKeyNameSource source)
{
    key_name_source = source ? source : qwil_sdl_key_name;
    // Only marks the table stale; the next key lookup by name or code fills it from the new
    // source.
    system_names_built = false;
}

static void build_system_names(void)
{
    if (system_names_built)
        return;
    for (int scan = 0; scan < SYSTEM_NAMES; scan++) {
        const char *name = key_name_source(scan);
        const char *kept = qwil_intern(name ? name : "");
        // Once built, no slot is null: an unnamed key holds an empty string, which is why users
        // test only the first character.
        system_names[scan] = kept ? kept : "";
    }
    system_names_built = true;
}

// Frees the alias targets, so pointers obtained from qwil_alias_lookup must not be used
// afterwards. The chosen key name source is kept.
void qwil_input_reset_names(void)
{
    while (alias_list) {
        Alias *a = alias_list;
        alias_list = a->next;
        free(a->name);
        free(a->target);
        free(a);
    }
    system_names_built = false;
}

typedef int (*NameMatch)(const char *a, const char *b);

// Searches the special names, then the system names, then the built-in table; the first hit wins.
// The caller supplies the comparison, and code is written only on success.
static int find_key(const char *name, NameMatch match, int *code)
{
    for (const SpecialName &s : special_names) {
        if (match(s.name, name) == 0) {
            *code = s.code;
            return 1;
        }
    }
    for (int scan = 0; scan < SYSTEM_NAMES; scan++) {
        if (system_names[scan][0] && match(system_names[scan], name) == 0) {
            *code = (int)QWIL_KEY_BASE + scan;
            return 1;
        }
    }
    for (const QwilBuiltinKey &k : qwil_builtin_keys) {
        if (match(k.name, name) == 0) {
            *code = (int)QWIL_KEY_BASE + k.scan;
            return 1;
        }
    }
    return 0;
}

int qwil_key_code(int *code, const char *name)
{
    *code = 0;
    if (!name)
        return 0;
    build_system_names();
    // The exact pass covers all three tables before the loose one starts, so an exact built-in
    // name beats a system name that merely matches loosely.
    if (find_key(name, strcmp, code) || find_key(name, qwil_name_compare, code))
        return 1;
    unsigned value;
    // A key without a name can be given by scan code: "0x1c" yields 0x101c. The limit keeps the
    // result within the range qwil_button_name treats as keys.
    if (sscanf(name, "0x%x", &value) == 1 && value <= 0x1ff) {
        *code = (int)QWIL_KEY_BASE + (int)value;
        return 1;
    }
    return 0;
}

int qwil_button_code(QwilWindow *window, int *code, const char *name)
{
    *code = 0;
    if (!name)
        return 0;
    name = qwil_alias_lookup(name);
    if (qwil_key_code(code, name))
        return 1;
    char device_name[64];
    int index;
    // Accepts "Pad.key[3]" or "Pad button 3". The width of 63 leaves room for the terminator in
    // device_name.
    if (sscanf(name, "%63[^.].key[%d]", device_name, &index) != 2 &&
        sscanf(name, "%63s button %d", device_name, &index) != 2)
        return 0;
    if (index < 0 || index > 255 || !window)
        return 0;
    QwilInputDevice *device = qwil_device_find(window, device_name);
    if (!device || index >= device->button_count)
        return 0;
    // Looking up a button therefore has a side effect: it asks the device to open its buttons.
    device->opened_for_buttons = device->ops->open_buttons(device);
    *code = device->id | index;
    return 1;
}

// The reverse of qwil_button_code. Names are sought in the same order as in find_key, and a key
// with no name gets its hex form, which qwil_key_code can read back.
const char *qwil_button_name(QwilWindow *window, int code)
{
    for (const SpecialName &s : special_names)
        if (s.code == code)
            return s.name;
    if (code >= (int)QWIL_KEY_BASE && code <= (int)QWIL_KEY_BASE + 0x1ff) {
        int scan = code - (int)QWIL_KEY_BASE;
        build_system_names();
        if (system_names[scan][0])
            return system_names[scan];
        for (const QwilBuiltinKey &k : qwil_builtin_keys)
            if (k.scan == scan)
                return k.name;
        char text[16];
        snprintf(text, sizeof text, "0x%x", scan);
        // text is a local buffer, so the interned copy is returned in its place.
        return qwil_intern(text);
    }
    if (!window)
        return nullptr;
    // Splits a device code into its halves: 0x00030002 gives id 0x00030000 and button 2.
    int id = (int)((unsigned)code & 0xffff0000u);
    int index = code & 0xffff;
    // Buttons past 255 cannot be named (a name holds 0-255), so they get
    // no name rather than the name of another button.
    if (id == 0 || index > 255)
        return nullptr;
    for (QwilInputDevice *d = *qwil_device_list(window); d; d = d->next) {
        if (d->id == id) {
            // Large enough for 1000 characters of device name, " button ", three digits and the
            // terminator.
            char text[1100];
            snprintf(text, sizeof text, "%.1000s button %d", d->name, index);
            return qwil_intern(text);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- axes

QwilAxis *qwil_axis_open(QwilWindow *window, const char *name)
{
    if (!window || !name)
        return nullptr;
    name = qwil_alias_lookup(name);
    char device_name[64];
    int index;
    if (sscanf(name, "%63[^.].axis[%d]", device_name, &index) != 2 &&
        sscanf(name, "%63s axis %d", device_name, &index) != 2)
        return nullptr;
    if (index < 0)
        return nullptr;
    QwilInputDevice *device = qwil_device_find(window, device_name);
    if (!device || index >= device->axis_count)
        return nullptr;
    QwilAxis *axis = (QwilAxis *)malloc(sizeof *axis);
    if (!axis)
        return nullptr;
    axis->device = device;
    axis->index = index;
    // open_axes counts the handles on a device. Only the first one acquires it; later ones just
    // raise the count. If acquiring fails the count stays 0, so the next open tries again.
    if (device->open_axes > 0) {
        device->open_axes++;
    } else if (device->ops->acquire(device)) {
        device->open_axes = 1;
    } else {
        free(axis);
        return nullptr;
    }
    return axis;
}

int qwil_axis_read(QwilAxis *axis)
{
    if (!axis)
        return 0;
    return axis->device->ops->read_axis(axis->device, axis->index);
}

// Gives up the handle and releases the device when the last one on it closes. The device must
// still exist at this point.
void qwil_axis_close(QwilAxis *axis)
{
    if (!axis)
        return;
    QwilInputDevice *device = axis->device;
    if (device->open_axes > 0) {
        device->open_axes--;
        if (device->open_axes == 0)
            device->ops->release(device);
    }
    free(axis);
}

const char *const *qwil_axis_names(QwilWindow *window)
{
    // Stands in when there is no window or no list, so callers can walk the result without a null
    // check.
    static const char *const none[1] = {nullptr};
    if (!window || !window->axis_names)
        return none;
    return window->axis_names;
}

int qwil_add_axis_name(QwilWindow *window, const char *name)
{
    if (!window || !window->axis_building.data || !name)
        return 0;
    const char *kept = qwil_intern(name);
    if (!kept)
        return 0;
    const char **names = (const char **)window->axis_building.data;
    // A name already listed counts as success and is not added twice.
    for (int i = 0; i < window->axis_building.count; i++)
        if (names[i] && strcmp(names[i], kept) == 0)
            return 1;
    return qwil_vec_append(&window->axis_building, &kept);
}

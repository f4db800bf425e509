// Input devices: the cursor device and the devices of the roll call
// (joysticks; with "dinputsticksonly" off also mouse and keyboard), their
// buffered button data and their axes.

#include "platform/qwil_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/qwil_base.h"
#include "platform/qwil_input.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window_internal.h"

// Keeps a window's list of input devices and turns what they report into button events and axis
// values. The cursor device is added directly; the others come from a roll call that names, checks
// and sizes each one before linking it in. From then on each device is driven through its
// operation table: polling reads buffered items or a full state, compares buttons with their last
// known state and pushes an event per change, and axis reads return the stored values. The list
// owns its devices until qwil_devices_close frees them.
static const QwilDiSource *di_source = &qwil_sdl_di_source;

void qwil_set_di_source(const QwilDiSource *source)
{
    di_source = source ? source : &qwil_sdl_di_source;
}

// ---------------------------------------------------------------- device list

static bool id_in_use(QwilWindow *window, int id)
{
    for (QwilInputDevice *d = window->devices; d; d = d->next)
        if (d->id == id)
            return true;
    return false;
}

// Derives the id from the name. The sum of the characters at even places plus 256 times the sum at
// odd places is cut to 15 bits and moved up by 16, which leaves the low half free for a button
// number. For "cursor" that is 324 + 256 * 346 = 88900, cut to 0x5b44, so the id is 0x5b440000.
int qwil_device_id(QwilWindow *window, const char *name)
{
    int even = 0, odd = 0;
    for (int i = 0; name[i]; i++) {
        // The cast makes characters above 127 count the same whether plain char is signed or not.
        int c = (signed char)name[i];
        if (i % 2 == 0)
            even += c;
        else
            odd += c;
    }
    unsigned candidate = ((unsigned)(even + 256 * odd) & 0x7fffu) << 16;
    for (int tries = 0; tries < 65535; tries++) {
        if (candidate != 0 && !id_in_use(window, (int)candidate))
            return (int)candidate;
        // On a clash the next upper half is tried, wrapping from 0x7fff0000 to 0. Zero is passed
        // over because it is the answer for no free id.
        candidate = (candidate + 0x10000u) & 0x7fff0000u;
    }
    return 0;
}

int qwil_device_add(QwilWindow *window, QwilInputDevice *device)
{
    // Linked at the head, so searches meet the newest device first.
    device->next = window->devices;
    window->devices = device;
    return 1;
}

QwilInputDevice **qwil_device_list(QwilWindow *window)
{
    return &window->devices;
}

QwilInputDevice *qwil_device_find(QwilWindow *window, const char *name)
{
    for (QwilInputDevice *d = window->devices; d; d = d->next)
        if (strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

void qwil_devices_poll(QwilInputDevice *first)
{
    for (QwilInputDevice *d = first; d; d = d->next)
        if (d->opened_for_buttons)
            d->ops->poll(d);
}

void qwil_devices_close(QwilWindow *window)
{
    QwilInputDevice *d = window->devices;
    // Emptied first, so that nothing called during the teardown finds a half-freed device through
    // the window.
    window->devices = nullptr;
    while (d) {
        // Read before free destroys the link.
        QwilInputDevice *next = d->next;
        if (d->open_axes > 0) {
            d->open_axes = 0;
            d->ops->release(d);
        }
        d->ops->free(d);
        d = next;
    }
}

// ---------------------------------------------------------------- cursor device

static int cursor_one(QwilInputDevice *device)
{
    return 1;
}

static void cursor_nothing(QwilInputDevice *device)
{
}

// The position is looked up at the moment of reading, so this device needs no polling. Index 0 is
// x, anything else y.
static int cursor_read_axis(QwilInputDevice *device, int index)
{
    int x, y;
    qwil_window_cursor(device->window, &x, &y);
    return index == 0 ? x : y;
}

static void cursor_free(QwilInputDevice *device)
{
    free(device);
}

static const QwilDeviceOps cursor_ops = {
    cursor_one, cursor_one, cursor_nothing, cursor_read_axis, cursor_nothing, cursor_free,
};

int qwil_cursor_device_add(QwilWindow *window)
{
    QwilInputDevice *device = (QwilInputDevice *)calloc(1, sizeof *device);
    if (!device)
        return 0;
    device->window = window;
    device->name = "cursor";
    device->id = qwil_device_id(window, device->name);
    device->button_count = 0;
    device->axis_count = 2;
    device->ops = &cursor_ops;
    qwil_device_add(window, device);
    qwil_alias_add("cursor-x", "cursor.axis[0]");
    qwil_alias_add("cursor-y", "cursor.axis[1]");
    return 1;
}

// ---------------------------------------------------------------- roll-call devices

enum { DI_MAX_AXES = 100, DI_MAX_BUTTONS = 500, DI_BUFFER_ITEMS = 25 };
enum { DI_FLAG_POLLED = 0x1, DI_FLAG_RELATIVE = 0x2 };

struct DiDevice {
    QwilInputDevice base;  // first, so the two pointers convert
    void *handle;          // the source's device
    void *block;           // axis values, kept states and (unbuffered) state buffer
    int *axis_values;
    unsigned char *kept;  // last state of each button turned into events
    int *state_axes;      // only for a device read without buffering
    unsigned char *state_buttons;
    int buffered;
    // The largest lead of device stamps over the clock so far; subtracted from each stamp.
    int adjustment;  // milliseconds
    unsigned char flags;
    // base.name points here, so the name lives as long as the device.
    char name[128 + 12];
};

static DiDevice *di_of(QwilInputDevice *device)
{
    return (DiDevice *)device;
}

// Acquiring again is how a device that was lost (or never acquired) is
// brought back; its result is not looked at.
static void di_reacquire(DiDevice *d)
{
    di_source->device_acquire(d->handle);
}

static long long clock_ms(void)
{
    int s, u;
    qwil_time(&s, &u);
    return (long long)s * 1000 + u / 1000;
}

// Sorts one buffered item by its offset in the data format: four bytes per axis, then one byte per
// button. With 2 axes, offset 4 is axis 1 and offset 9 is button 1.
static void di_item(DiDevice *d, const QwilDiItem &item)
{
    int axes = d->base.axis_count;
    if (item.offset < 0)
        return;
    if (item.offset < 4 * axes) {
        int j = item.offset / 4;
        // Relative axes report movement, which adds up until di_read_axis takes it; absolute ones
        // report a position.
        if (d->flags & DI_FLAG_RELATIVE)
            d->axis_values[j] += item.value;
        else
            d->axis_values[j] = item.value;
        return;
    }
    int b = item.offset - 4 * axes;
    if (b >= d->base.button_count || item.value == d->kept[b])
        return;
    d->kept[b] = (unsigned char)item.value;
    // Device stamps may run ahead of the clock; the adjustment found the
    // first time that happens keeps later stamps in line.
    long long now = clock_ms();
    // With stamp 5030 at clock 5000 the adjustment becomes 30 and the event is timed 5000; a stamp
    // of 5040 then gives 5010. The adjustment only grows, as t passes now only when the lead is
    // larger than before.
    long long t = item.stamp_ms - d->adjustment;
    if (t > now) {
        d->adjustment = (int)(item.stamp_ms - now);
        t = now;
    }
    // The id has its low 16 bits clear and button numbers stay below 500, so the two combine
    // without overlap.
    qwil_push_event_at(d->base.window, d->base.id | b, item.value, (int)(t / 1000),
                       (int)(t % 1000) * 1000);
}

static void di_poll_device(DiDevice *d)
{
    if (d->flags & DI_FLAG_POLLED)
        di_source->device_poll(d->handle);
    if (d->buffered) {
        for (;;) {
            QwilDiItem item;
            int got = di_source->device_next_item(d->handle, &item);
            // A negative result leads to one new acquire and one retry. If that yields no item
            // either, the poll ends, so a device that stays lost cannot hang the loop.
            if (got < 0) {
                di_reacquire(d);
                got = di_source->device_next_item(d->handle, &item);
            }
            if (got <= 0)
                break;
            di_item(d, item);
        }
        return;
    }
    if (!di_source->device_state(d->handle, d->state_axes, d->state_buttons)) {
        di_reacquire(d);
        di_source->device_state(d->handle, d->state_axes, d->state_buttons);
    }
    for (int j = 0; j < d->base.axis_count; j++)
        d->axis_values[j] = d->state_axes[j];
    // Without a buffer only the present state is known, so events come from comparing it with
    // kept.
    for (int b = 0; b < d->base.button_count; b++) {
        if (d->state_buttons[b] != d->kept[b]) {
            qwil_push_event(d->base.window, d->base.id | b, d->state_buttons[b]);
            d->kept[b] = d->state_buttons[b];
        }
    }
}

static int di_open_buttons(QwilInputDevice *device)
{
    di_reacquire(di_of(device));
    return 1;
}

static int di_acquire(QwilInputDevice *device)
{
    di_reacquire(di_of(device));
    return 1;
}

static void di_release(QwilInputDevice *device)
{
    // Button polling needs the device acquired, so giving up the axes must not let it go while
    // buttons are open.
    if (!device->opened_for_buttons)
        di_source->device_unacquire(di_of(device)->handle);
}

static int di_read_axis(QwilInputDevice *device, int index)
{
    DiDevice *d = di_of(device);
    // Polled even for a bad index, and first, so that the value is fresh. This can push button
    // events on the way.
    di_poll_device(d);
    if (index < 0 || index >= device->axis_count)
        return 0;
    int value = d->axis_values[index];
    // Reading takes the movement: after +3 and +4 this returns 7, and the next read gives 0 if
    // nothing moved.
    if (d->flags & DI_FLAG_RELATIVE)
        d->axis_values[index] = 0;
    return value;
}

static void di_poll(QwilInputDevice *device)
{
    di_poll_device(di_of(device));
}

static void di_free(QwilInputDevice *device)
{
    DiDevice *d = di_of(device);
    qwil_log("Killing %s\n", d->name);
    if (d->adjustment > 0)
        qwil_log("Timestamp adjustment was %d\n", d->adjustment);
    // The value and state arrays all lie in this block.
    free(d->block);
    di_source->device_unacquire(d->handle);
    di_source->device_release(d->handle);
    free(d);
}

static const QwilDeviceOps di_ops = {
    di_open_buttons, di_acquire, di_release, di_read_axis, di_poll, di_free,
};

// ---------------------------------------------------------------- roll call

struct ObjectList {
    // Sized for the larger of the two limits, as the struct collects axes as well as buttons.
    unsigned types[DI_MAX_BUTTONS];
    int count;
    int limit;
    const char *too_many;  // the message for the first object past the limit
};

static int collect_object(void *context, unsigned type, const char *name)
{
    ObjectList *list = (ObjectList *)context;
    // Returning 0 asks the source to stop, so that one ignored object is named rather than each of
    // them.
    if (list->count >= list->limit) {
        qwil_log(list->too_many, name ? name : "");
        return 0;
    }
    list->types[list->count++] = type;
    return 1;
}

// Context carried through the enumeration. The two lists are scratch space, refilled for each
// device.
struct RollCall {
    QwilWindow *window;
    bool stopped;
    ObjectList axes;
    ObjectList buttons;
};

// For a device that is neither in the list nor acquired yet. Creating the handle may be the very
// step that failed, hence the test; block may still be null.
static void di_discard(DiDevice *d)
{
    if (d->handle)
        di_source->device_release(d->handle);
    free(d->block);
    free(d);
}

// Builds one device and links it in. A device that is rejected still returns 1, so the roll call
// goes on to the next; 0 comes only when there is no memory for the struct.
static int roll_call_device(void *context, const QwilDiInstance *instance)
{
    RollCall *rc = (RollCall *)context;
    QwilWindow *window = rc->window;
    DiDevice *d = (DiDevice *)calloc(1, sizeof *d);
    if (!d) {
        qwil_log("Out of memory\n");
        rc->stopped = true;
        return 0;
    }
    qwil_log("%s (%s)\n", instance->instance_name, instance->product_name);

    char stripped[sizeof instance->instance_name];
    int n = 0;
    // A dot separates device and part in names such as Joystick1.axis[0], so the device name
    // itself must not hold one. Spaces go too: "Joystick 1" becomes Joystick1.
    for (const char *p = instance->instance_name; *p && n < (int)sizeof stripped - 1; p++)
        if (*p != ' ' && *p != '.')
            stripped[n++] = *p;
    stripped[n] = '\0';
    snprintf(d->name, sizeof d->name, "%s", stripped);
    // This device is not in the list yet, so only others can clash: a second Mouse becomes
    // Mouse#2, a third Mouse#3.
    for (int suffix = 2; qwil_device_find(window, d->name); suffix++)
        snprintf(d->name, sizeof d->name, "%s#%d", stripped, suffix);
    d->base.window = window;
    d->base.name = d->name;
    d->base.id = qwil_device_id(window, d->name);
    d->base.ops = &di_ops;
    d->adjustment = 0;

    d->handle = di_source->device_create(instance);
    if (!d->handle) {
        qwil_log("Can't create \"%s\"\n", d->name);
        di_discard(d);
        return 1;
    }
    QwilDiCaps caps = {};
    if (!di_source->device_caps(d->handle, &caps)) {
        qwil_log("Can't get device caps\n");
        di_discard(d);
        return 1;
    }
    if (caps.axes == 0 && caps.buttons == 0) {
        qwil_log("Ignoring Dunsel device\n");
        di_discard(d);
        return 1;
    }
    if (caps.flags & (QWIL_DI_CAPS_POLLED | QWIL_DI_CAPS_POLLEDDATAFORMAT))
        d->flags |= DI_FLAG_POLLED;
    qwil_log("%d axes, %d keys\n", caps.axes, caps.buttons);

    rc->axes.count = 0;
    rc->axes.limit = DI_MAX_AXES;
    rc->axes.too_many = "Wow! This thing has a lot of axes!\n"
                        "The first ignored axis is called \"%s\"\n";
    if (!di_source->device_objects(d->handle, 0, collect_object, &rc->axes)) {
        qwil_log("Can't get axis list\n");
        di_discard(d);
        return 1;
    }
    rc->buttons.count = 0;
    rc->buttons.limit = DI_MAX_BUTTONS;
    rc->buttons.too_many = "Wow! This thing has a lot of buttons!\n"
                           "The first ignored button is called \"%s\"\n";
    if (!di_source->device_objects(d->handle, 1, collect_object, &rc->buttons)) {
        qwil_log("Can't get button list\n");
        di_discard(d);
        return 1;
    }
    if (rc->axes.count != caps.axes)
        qwil_log("Axis count (%d) doesn't match actual number of axes (%d)\n", caps.axes,
                 rc->axes.count);
    if (rc->buttons.count != caps.buttons)
        qwil_log("Button count (%d) doesn't match actual number of buttons (%d)\n",
                 caps.buttons, rc->buttons.count);
    // The collected counts are used, not those from caps, because types holds exactly that many
    // entries.
    int axes = rc->axes.count;
    int buttons = rc->buttons.count;
    d->base.axis_count = axes;
    d->base.button_count = buttons;

    if (axes > 0) {
        // One flag serves the whole device, so the first axis decides for all; a mix is only
        // logged.
        unsigned first = rc->axes.types[0] & QWIL_DI_RELAXIS;
        if (first)
            d->flags |= DI_FLAG_RELATIVE;
        for (int j = 0; j < axes; j++) {
            unsigned relative = rc->axes.types[j] & QWIL_DI_RELAXIS;
            qwil_log("axis %d is %s\n", j, relative ? "relative" : "absolute");
            if (relative != first)
                qwil_log("'%s' has both absolute and relative axes\n", d->name);
        }
    }
    // Sets the layout whose offsets di_item decodes, so both must work from the same counts.
    if (!di_source->device_set_format(d->handle, axes, buttons,
                                      (d->flags & DI_FLAG_RELATIVE) != 0)) {
        qwil_log("Can't set device data format\n");
        di_discard(d);
        return 1;
    }

    // Failure is not fatal: the device is then read by full state, which needs the second pair of
    // arrays below.
    d->buffered = di_source->device_set_buffer(d->handle, DI_BUFFER_ITEMS);
    if (!d->buffered)
        qwil_log("Can't set buffer size\n");
    // Rounded up to a multiple of 4 so that the ints of state_axes behind it are aligned. With 2
    // axes and 10 buttons that is 8 + 12 = 20 bytes, or 40 unbuffered.
    size_t kept_bytes = ((size_t)buttons + 3) & ~(size_t)3;
    size_t bytes = sizeof(int) * (size_t)axes + kept_bytes;
    if (!d->buffered)
        bytes += sizeof(int) * (size_t)axes + kept_bytes;
    // Zeroed, so each button starts as released. At least 4 bytes are asked for, since calloc may
    // answer null for zero, which would look like a failure.
    d->block = calloc(1, bytes ? bytes : 4);
    if (!d->block) {
        qwil_log("Out of memory\n");
        di_discard(d);
        return 1;
    }
    char *p = (char *)d->block;
    d->axis_values = (int *)p;
    d->kept = (unsigned char *)(p + sizeof(int) * (size_t)axes);
    if (!d->buffered) {
        d->state_axes = (int *)(p + sizeof(int) * (size_t)axes + kept_bytes);
        d->state_buttons = (unsigned char *)(d->state_axes + axes);
    }

    // Only absolute axes get a name and a range, -32767 to 32767; movement has no fixed ends to
    // scale to.
    if (!(d->flags & DI_FLAG_RELATIVE)) {
        for (int j = 0; j < axes; j++) {
            char axis_name[240];
            snprintf(axis_name, sizeof axis_name, "%.200s axis %d", d->name, j);
            qwil_log("Adding axis \"%s\"\n", axis_name);
            qwil_add_axis_name(window, axis_name);
            if (!di_source->device_set_range(d->handle, rc->axes.types[j], -0x7fff, 0x7fff))
                qwil_log("Can't set range for axis %d\n", j);
        }
    }
    // Linked in last, when no step is left that could reject the device, so the list holds
    // finished devices alone.
    qwil_device_add(window, &d->base);
    return 1;
}

// Returns 1 once the source has opened, even if no device was found. With "dinput" off or no
// source it returns 0 and adds no aliases.
int qwil_di_init(QwilWindow *window)
{
    if (!qwil_option_bool("dinput", 1)) {
        qwil_log("DirectInput disabled\n");
        return 0;
    }
    if (!di_source->open()) {
        qwil_log("Can't open direct input library\n");
        return 0;
    }
    qwil_log("DirectInput roll call...\n");
    RollCall *rc = (RollCall *)calloc(1, sizeof *rc);
    if (rc) {
        rc->window = window;
        di_source->enumerate(qwil_option_bool("dinputsticksonly", 1), roll_call_device, rc);
        free(rc);
    } else {
        qwil_log("Out of memory\n");
    }
    qwil_log("End of DirectInput roll call\n");
    // Handles made in the roll call stay in use after this; di_free releases them one by one.
    di_source->close();

    static const char *const aliases[][2] = {
        {"mouse-x", "Mouse.axis[0]"},          {"mouse-y", "Mouse.axis[1]"},
        {"mouse-left", "Mouse.key[0]"},        {"mouse-right", "Mouse.key[1]"},
        {"mouse-middle", "Mouse.key[2]"},      {"joystick-a-x", "Joystick1.axis[0]"},
        {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
        {"joystick-a-2", "Joystick1.key[1]"},  {"joystick-b-x", "Joystick2.axis[0]"},
        {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
        {"joystick-b-2", "Joystick2.key[1]"},
    };
    // Added whether or not a device of that name turned up.
    for (const auto &a : aliases)
        qwil_alias_add(a[0], a[1]);
    return 1;
}

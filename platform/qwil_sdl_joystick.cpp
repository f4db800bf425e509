// The stand-in layer over SDL2 for the roll-call devices: joysticks through
// SDL's joystick API, and the system mouse and keyboard. Button data is
// buffered from SDL's events, with their stamps on the qwil_time clock, in
// a ring of up to 25 items per device while the device is acquired; the
// axes of a joystick are read from SDL's state and reported as items when
// they change.

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/qwil_base.h"
#include "platform/qwil_keys.h"
#include "platform/qwil_sdl.h"

// Implements the table of device calls that code above reads input through, and the event routing
// that feeds it. A device is created, given a format and a buffer size, acquired, and then read
// item by item or as a whole state; until a format is set its axis and button counts are zero and
// it has nothing to report. Routing walks the list of open devices under the lock, putting button
// changes into the ring of an acquired device and mouse motion into its pending sums, which the
// reads then drain. The last part attaches virtual joysticks for tests.
enum { RING_ITEMS = 25, MOUSE_AXES = 3, MOUSE_BUTTONS = 5, KEYBOARD_BUTTONS = 256 };
// Lies outside the -32767..32767 that reads deliver, so the first comparison with a real axis
// value differs and the axis is reported even when it rests at 0.
enum { AXIS_UNKNOWN = -0x10000 };

// One open device, linked into open_devices from creation to release. The joystick pointer is null
// for the mouse and the keyboard, and the reads use that to tell them apart.
struct SdlDevice {
    SdlDevice *next;
    int kind;
    SDL_Joystick *joystick;
    // SDL's id for the opened stick, which button events carry; it is not the device index the
    // stick was opened by.
    SDL_JoystickID instance;
    // What the hardware has; the format can ask for fewer but is not granted more.
    int native_axes;
    int native_buttons;
    int axes;  // as set by the data format
    int buttons;
    int capacity;  // buffered items, 0 = unbuffered
    bool acquired;
    QwilDiItem ring[RING_ITEMS];
    // Oldest item; the next free place is ring_head + ring_count, wrapped at RING_ITEMS.
    int ring_head;
    int ring_count;
    int *last_axis;  // joystick axes as last reported (AXIS_UNKNOWN: not yet)
    int pending[MOUSE_AXES];  // mouse motion not yet reported
};

// Devices are read on the main thread and fed from whichever thread
// pumps SDL's events.
static std::mutex devices_lock;
// Holds devices that are not acquired too, so routing has to test each one.
static SdlDevice *open_devices;

// Seconds and microseconds joined into milliseconds: 12 s and 345678 us give 12345. The cast comes
// before the multiplication so that it is done in 64 bits.
static long long now_ms(void)
{
    int s, u;
    qwil_time(&s, &u);
    return (long long)s * 1000 + u / 1000;
}

static int clamp_axis(int v)
{
    // Only the low end needs a test, since SDL's axis values are 16-bit and end at 32767: -32768
    // becomes -32767, the rest pass unchanged.
    return v < -32767 ? -32767 : v;
}

// Appends one button change; the caller holds devices_lock.
static void ring_push(SdlDevice *d, int offset, int value, long long stamp)
{
    if (!d->acquired || d->capacity == 0 || d->ring_count >= d->capacity)
        return;  // a full buffer keeps its oldest data
    // The wrap is at the array size, not at capacity, which only limits the count: with head 23
    // and 4 items held, the new one goes to (23 + 4) % 25 = 2.
    QwilDiItem &item = d->ring[(d->ring_head + d->ring_count) % RING_ITEMS];
    item.offset = offset;
    item.value = value;
    item.stamp_ms = stamp;
    d->ring_count++;
}

// The first read after acquiring reports every axis.
static void forget_axes(SdlDevice *d)
{
    // There is no array until a format has been set, and a device can be acquired before that.
    if (d->last_axis)
        for (int j = 0; j < d->axes; j++)
            d->last_axis[j] = AXIS_UNKNOWN;
}

// ---------------------------------------------------------------- source

static int sdl_open(void)
{
    // SDL counts these starts, so each one needs its own quit; this one is paired with sdl_close.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        qwil_log("SDL: %s\n", SDL_GetError());
        return 0;
    }
    return 1;
}

// Gives back the reference of sdl_open. Open joysticks keep working because sdl_device_create took
// a reference of its own for each.
static void sdl_close(void)
{
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

static void sdl_enumerate(int sticks_only, QwilDiDeviceCallback callback, void *context)
{
    QwilDiInstance instance;
    if (!sticks_only) {
        memset(&instance, 0, sizeof instance);
        // Negative numbers keep the mouse and keyboard apart from joysticks, whose index is SDL's
        // device index from 0 up.
        instance.index = -1;
        instance.kind = QWIL_DI_MOUSE;
        snprintf(instance.instance_name, sizeof instance.instance_name, "Mouse");
        snprintf(instance.product_name, sizeof instance.product_name, "Mouse");
        if (!callback(context, &instance))
            return;
        instance.index = -2;
        instance.kind = QWIL_DI_KEYBOARD;
        snprintf(instance.instance_name, sizeof instance.instance_name, "Keyboard");
        snprintf(instance.product_name, sizeof instance.product_name, "Keyboard");
        if (!callback(context, &instance))
            return;
    }
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        memset(&instance, 0, sizeof instance);
        // SDL's device indices can shift when sticks come or go, so the index is good for opening
        // a device from a fresh listing, not for remembering it.
        instance.index = i;
        instance.kind = QWIL_DI_JOYSTICK;
        snprintf(instance.instance_name, sizeof instance.instance_name, "Joystick %d", i + 1);
        const char *product = SDL_JoystickNameForIndex(i);
        snprintf(instance.product_name, sizeof instance.product_name, "%s",
                 product ? product : "Joystick");
        if (!callback(context, &instance))
            return;
    }
}

static void *sdl_device_create(const QwilDiInstance *instance)
{
    // The parentheses zero the whole structure: not acquired, unbuffered, no axes, no joystick and
    // no last_axis array. The other methods rely on these starting values.
    SdlDevice *d = new (std::nothrow) SdlDevice();
    if (!d)
        return nullptr;
    d->kind = instance->kind;
    switch (instance->kind) {
    case QWIL_DI_MOUSE:
        d->native_axes = MOUSE_AXES;
        d->native_buttons = MOUSE_BUTTONS;
        break;
    case QWIL_DI_KEYBOARD:
        d->native_axes = 0;
        d->native_buttons = KEYBOARD_BUTTONS;
        break;
    default:
        // Each open joystick holds a reference to the subsystem, given back in sdl_device_release
        // or, when the open fails, just below.
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            delete d;
            return nullptr;
        }
        d->joystick = SDL_JoystickOpen(instance->index);
        if (!d->joystick) {
            qwil_log("SDL: %s\n", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
            delete d;
            return nullptr;
        }
        d->instance = SDL_JoystickInstanceID(d->joystick);
        d->native_axes = SDL_JoystickNumAxes(d->joystick);
        d->native_buttons = SDL_JoystickNumButtons(d->joystick);
        // SDL reports a failed count as a negative number; it is taken as none.
        if (d->native_axes < 0)
            d->native_axes = 0;
        if (d->native_buttons < 0)
            d->native_buttons = 0;
        break;
    }
    // Linked in only once fully set up, so routing on another thread does not meet a half-built
    // device.
    std::lock_guard<std::mutex> hold(devices_lock);
    d->next = open_devices;
    open_devices = d;
    return d;
}

static int sdl_device_caps(void *device, QwilDiCaps *caps)
{
    SdlDevice *d = (SdlDevice *)device;
    caps->flags = 0;
    caps->axes = d->native_axes;
    caps->buttons = d->native_buttons;
    return 1;
}

// Calls back once per axis (kind 0) or button, with the object's number from bit 8 up and its type
// bits below: joystick axis 2 is 0x202, the mouse wheel 0x201, button 3 is 0x304. A callback that
// returns 0 ends the listing, which still counts as success.
static int sdl_device_objects(void *device, int kind, QwilDiObjectCallback callback,
                              void *context)
{
    SdlDevice *d = (SdlDevice *)device;
    static const char *const mouse_axes[MOUSE_AXES] = {"X-axis", "Y-axis", "Wheel"};
    char name[64];
    if (kind == 0) {
        for (int j = 0; j < d->native_axes; j++) {
            unsigned type = QWIL_DI_INSTANCE(j);
            if (d->kind == QWIL_DI_MOUSE) {
                type |= QWIL_DI_RELAXIS;
                snprintf(name, sizeof name, "%s", j < MOUSE_AXES ? mouse_axes[j] : "Axis");
            } else {
                type |= QWIL_DI_ABSAXIS;
                snprintf(name, sizeof name, "Axis %d", j);
            }
            if (!callback(context, type, name))
                break;
        }
        return 1;
    }
    for (int j = 0; j < d->native_buttons; j++) {
        if (d->kind == QWIL_DI_KEYBOARD)
            snprintf(name, sizeof name, "Key %d", j);
        else
            snprintf(name, sizeof name, "Button %d", j);
        if (!callback(context, QWIL_DI_PSHBUTTON | QWIL_DI_INSTANCE(j), name))
            break;
    }
    return 1;
}

// Grants at most what the device has: 8 axes and 32 buttons asked of a stick with 4 and 12 give 4
// and 12. The granted axis count also fixes item offsets, 4 bytes per axis and then one per
// button, so button 0 is at 16 here. The relative argument is not consulted; the kind of device
// decides that.
static int sdl_device_set_format(void *device, int axes, int buttons, int relative)
{
    SdlDevice *d = (SdlDevice *)device;
    std::lock_guard<std::mutex> hold(devices_lock);
    d->axes = axes < d->native_axes ? axes : d->native_axes;
    d->buttons = buttons < d->native_buttons ? buttons : d->native_buttons;
    delete[] d->last_axis;
    d->last_axis = new (std::nothrow) int[(size_t)(d->axes > 0 ? d->axes : 1)];
    if (!d->last_axis)
        return 0;
    forget_axes(d);
    return 1;
}

static int sdl_device_set_buffer(void *device, int items)
{
    SdlDevice *d = (SdlDevice *)device;
    std::lock_guard<std::mutex> hold(devices_lock);
    // A request for 100 items gives 25, one for 10 gives 10. With 0 the result is 0 and button
    // changes are dropped, while axis changes can still be read as items.
    d->capacity = items < RING_ITEMS ? items : RING_ITEMS;
    return d->capacity > 0;
}

// Sets nothing: it answers whether the range asked for is the one the reads already deliver, and
// refuses others.
static int sdl_device_set_range(void *device, unsigned type, int low, int high)
{
    // SDL reports -32768..32767; reads clamp to the asked -32767..32767.
    return low == -0x7fff && high == 0x7fff;
}

static int sdl_device_acquire(void *device)
{
    SdlDevice *d = (SdlDevice *)device;
    std::lock_guard<std::mutex> hold(devices_lock);
    // Acquiring a device that is already held changes nothing, so items waiting in the ring are
    // not lost.
    if (!d->acquired) {
        d->acquired = true;
        d->ring_head = d->ring_count = 0;
        forget_axes(d);
        memset(d->pending, 0, sizeof d->pending);
    }
    return 1;
}

// Drops the buffered items. Pending mouse motion is left as it is, because the next acquire clears
// it.
static void sdl_device_unacquire(void *device)
{
    SdlDevice *d = (SdlDevice *)device;
    std::lock_guard<std::mutex> hold(devices_lock);
    d->acquired = false;
    d->ring_head = d->ring_count = 0;
}

// Nothing to do: joystick axes are fetched when an item or the state is read, and the caps flags
// do not ask for polling.
static void sdl_device_poll(void *device)
{
}

// Hands out one item per call, so the caller repeats until it gets 0. Axis changes come first and
// are stamped at the time of reading, while ring items keep the stamp of their event; a button
// item can therefore follow an axis item with a later stamp.
static int sdl_device_next_item(void *device, QwilDiItem *item)
{
    SdlDevice *d = (SdlDevice *)device;
    std::lock_guard<std::mutex> hold(devices_lock);
    if (!d->acquired)
        return -1;
    if (d->joystick) {
        for (int j = 0; j < d->axes; j++) {
            // Compared after clamping, so a move between -32768 and -32767 is not a change.
            int v = clamp_axis(SDL_JoystickGetAxis(d->joystick, j));
            if (v != d->last_axis[j]) {
                d->last_axis[j] = v;
                item->offset = 4 * j;
                item->value = v;
                item->stamp_ms = now_ms();
                return 1;
            }
        }
    }
    // Motion since the last read comes out as one sum: steps of +3 and +4 give a single item of 7,
    // and +3 then -3 gives none.
    for (int j = 0; j < d->axes && j < MOUSE_AXES; j++) {
        if (d->kind == QWIL_DI_MOUSE && d->pending[j]) {
            item->offset = 4 * j;
            item->value = d->pending[j];
            item->stamp_ms = now_ms();
            d->pending[j] = 0;
            return 1;
        }
    }
    if (d->ring_count == 0)
        return 0;
    *item = d->ring[d->ring_head];
    d->ring_head = (d->ring_head + 1) % RING_ITEMS;
    d->ring_count--;
    return 1;
}

// Fills the arrays by the granted counts, so they must have room for that many axes and buttons.
// When the device is not acquired they are left untouched.
static int sdl_device_state(void *device, int *axes, unsigned char *buttons)
{
    SdlDevice *d = (SdlDevice *)device;
    std::lock_guard<std::mutex> hold(devices_lock);
    if (!d->acquired)
        return 0;
    if (d->joystick) {
        for (int j = 0; j < d->axes; j++)
            axes[j] = clamp_axis(SDL_JoystickGetAxis(d->joystick, j));
        for (int b = 0; b < d->buttons; b++)
            buttons[b] = SDL_JoystickGetButton(d->joystick, b) ? 0x80 : 0;
    } else if (d->kind == QWIL_DI_MOUSE) {
        for (int j = 0; j < d->axes; j++) {
            // Taking the sum clears it, so motion read here is not reported again by
            // sdl_device_next_item, and the reverse.
            axes[j] = d->pending[j];
            d->pending[j] = 0;
        }
        Uint32 state = SDL_GetMouseState(nullptr, nullptr);
        // Must keep the order of mouse_button_index, so that a button has the same number in the
        // state and in buffered items. SDL itself numbers the middle button before the right.
        static const int sdl_button[MOUSE_BUTTONS] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT,
                                                      SDL_BUTTON_MIDDLE, SDL_BUTTON_X1,
                                                      SDL_BUTTON_X2};
        for (int b = 0; b < d->buttons; b++)
            buttons[b] = (state & SDL_BUTTON(sdl_button[b])) ? 0x80 : 0;
    } else {
        int count = 0;
        const Uint8 *keys = SDL_GetKeyboardState(&count);
        // Cleared first and then only set, so that if two keys lead to the same button, one being
        // up does not erase the other.
        memset(buttons, 0, (size_t)d->buttons);
        for (int usb = 0; usb < count; usb++) {
            // SDL's key array is indexed by USB key code, which goes through the scan code to the
            // button number; keys without a scan code are skipped.
            int scan = qwil_keys_scan_from_usb(usb);
            int b = scan ? qwil_keys_dik_from_scan(scan) : -1;
            if (keys[usb] && b >= 0 && b < d->buttons)
                buttons[b] = 0x80;
        }
    }
    return 1;
}

static void sdl_device_release(void *device)
{
    SdlDevice *d = (SdlDevice *)device;
    {
        std::lock_guard<std::mutex> hold(devices_lock);
        // Walks the links rather than the devices, so removing the first one needs no special
        // case. Unlinking under the lock comes before freeing, since routing may be walking the
        // list on another thread.
        for (SdlDevice **link = &open_devices; *link; link = &(*link)->next) {
            if (*link == d) {
                *link = d->next;
                break;
            }
        }
    }
    if (d->joystick) {
        SDL_JoystickClose(d->joystick);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    delete[] d->last_axis;
    delete d;
}

const QwilDiSource qwil_sdl_di_source = {
    sdl_open,
    sdl_enumerate,
    sdl_close,
    sdl_device_create,
    sdl_device_caps,
    sdl_device_objects,
    sdl_device_set_format,
    sdl_device_set_buffer,
    sdl_device_set_range,
    sdl_device_acquire,
    sdl_device_unacquire,
    sdl_device_poll,
    sdl_device_next_item,
    sdl_device_state,
    sdl_device_release,
};

// ---------------------------------------------------------------- routing

static int mouse_button_index(int sdl_button)
{
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    }
    return -1;
}

// Puts one SDL event into every acquired device it concerns.
void qwil_sdl_di_route(const SDL_Event *ev)
{
    // Sorts out other events before the lock is taken.
    switch (ev->type) {
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        break;
    default:
        return;
    }
    std::lock_guard<std::mutex> hold(devices_lock);
    for (SdlDevice *d = open_devices; d; d = d->next) {
        if (!d->acquired)
            continue;
        switch (ev->type) {
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            // Matched by instance id, so two sticks of the same model stay apart. With 2 axes in
            // the format, button 3 is sent at offset 4 * 2 + 3 = 11.
            if (d->joystick && d->instance == ev->jbutton.which && ev->jbutton.button < d->buttons)
                ring_push(d, 4 * d->axes + ev->jbutton.button,
                          ev->type == SDL_JOYBUTTONDOWN ? 0x80 : 0,
                          qwil_sdl_stamp_ms(ev->jbutton.timestamp));
            break;
        case SDL_MOUSEMOTION:
            if (d->kind == QWIL_DI_MOUSE) {
                // An axis left out of the format gathers nothing.
                if (d->axes > 0)
                    d->pending[0] += ev->motion.xrel;
                if (d->axes > 1)
                    d->pending[1] += ev->motion.yrel;
            }
            break;
        case SDL_MOUSEWHEEL:
            if (d->kind == QWIL_DI_MOUSE && d->axes > 2)
                d->pending[2] += ev->wheel.y * 120;  // 120 a notch
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (d->kind == QWIL_DI_MOUSE) {
                int b = mouse_button_index(ev->button.button);
                if (b >= 0 && b < d->buttons)
                    ring_push(d, 4 * d->axes + b, ev->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0,
                              qwil_sdl_stamp_ms(ev->button.timestamp));
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Repeats of a held key are left out, so a press gives one item down and one up.
            if (d->kind == QWIL_DI_KEYBOARD && !ev->key.repeat) {
                int scan = qwil_keys_scan_from_usb(ev->key.keysym.scancode);
                int b = scan ? qwil_keys_dik_from_scan(scan) : -1;
                if (b >= 0 && b < d->buttons)
                    ring_push(d, 4 * d->axes + b, ev->type == SDL_KEYDOWN ? 0x80 : 0,
                              qwil_sdl_stamp_ms(ev->key.timestamp));
            }
            break;
        }
    }
}

// ---------------------------------------------------------------- test joysticks

struct TestStick {
    // Kept because detaching takes the device index, while setting buttons and axes takes the
    // opened joystick.
    int device_index;
    SDL_Joystick *joystick;
};

enum { TEST_STICKS = 8 };
static TestStick test_sticks[TEST_STICKS];
static int test_stick_count;

int qwil_sdl_test_joystick_attach(const char *name, int axes, int buttons)
{
    // The table is tested first, so a full one takes no subsystem reference.
    if (test_stick_count >= TEST_STICKS || SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        return -1;
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = (Uint16)axes;
    desc.nbuttons = (Uint16)buttons;
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return -1;
    }
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    // The stick number returned is the place in this table, not SDL's device index.
    test_sticks[test_stick_count++] = {index, joystick};
    return test_stick_count - 1;
}

// An unknown stick number is ignored. SDL picks up the new value at its next joystick update, not
// at once.
void qwil_sdl_test_joystick_set_button(int stick, int button, int down)
{
    if (stick >= 0 && stick < test_stick_count)
        SDL_JoystickSetVirtualButton(test_sticks[stick].joystick, button, down ? 1 : 0);
}

void qwil_sdl_test_joystick_set_axis(int stick, int axis, int value)
{
    if (stick >= 0 && stick < test_stick_count)
        SDL_JoystickSetVirtualAxis(test_sticks[stick].joystick, axis, (Sint16)value);
}

void qwil_sdl_test_joystick_detach_all(void)
{
    // Detach from the highest device index down so that the indices of
    // the sticks still attached stay valid.
    for (int i = test_stick_count - 1; i >= 0; i--) {
        if (test_sticks[i].joystick)
            SDL_JoystickClose(test_sticks[i].joystick);
        SDL_JoystickDetachVirtual(test_sticks[i].device_index);
        // One quit for each successful attach, which kept its reference until now.
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    // Stick numbers start again from 0, so those handed out earlier no longer hold.
    test_stick_count = 0;
}

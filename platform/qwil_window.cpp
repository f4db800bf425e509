// Window, display modes and OpenGL context: creation (optionally on a
// message thread of its own), the window procedure that turns window
// messages into input events, fullscreen switches and the frame bracket.

#include "platform/qwil_window.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore>

#include "platform/qwil_base.h"
#include "platform/qwil_devices.h"
#include "platform/qwil_input.h"
#include "platform/qwil_keys.h"
#include "platform/qwil_sdl.h"
#include "platform/qwil_window_internal.h"

// The message thread and the creating thread's side of the handshake: the
// window thread sets the message (0x8000 or 0x8002), then posts.
struct QwilWindowThread {
    pthread_t thread;
    // Counts posts not yet taken, so a post made before the other side starts waiting is kept. A
    // window that opens posts twice in its life, ready and then done; one that fails to open posts
    // done alone.
    std::counting_semaphore<4> posted{0};
    std::atomic<int> message{0};
};

// The flag is a plain int in a record that calloc makes, so atomic_ref gives it atomic access
// without changing its type. The creating thread stores it while the message thread polls it.
static int close_flag_get(QwilWindow *window)
{
    return std::atomic_ref<int>(window->close_flag).load();
}

static void close_flag_set(QwilWindow *window)
{
    std::atomic_ref<int>(window->close_flag).store(1);
}

// ---------------------------------------------------------------- display modes

static const QwilModeSource *mode_source = &qwil_sdl_mode_source;
// Built on first use and kept until qwil_set_mode_source frees it. It can stay null after a failed
// allocation, which is why mode_list_built is tracked apart from it.
static QwilDisplayMode *mode_list;
static bool mode_list_built;

// Null selects the SDL source again. The cached list belongs to the old source, so it is dropped
// and the next qwil_display_modes call builds a new one; pointers returned earlier are then
// invalid.
void qwil_set_mode_source(const QwilModeSource *source)
{
    mode_source = source ? source : &qwil_sdl_mode_source;
    free(mode_list);
    mode_list = nullptr;
    mode_list_built = false;
}

static bool usable_depth(int bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The caller must not free the result, which is the cached list or a static list holding just the
// end marker. Callers can therefore walk until width is 0 without a null check.
const QwilDisplayMode *qwil_display_modes(void)
{
    static const QwilDisplayMode empty[1] = {{0, 0, 0}};
    if (mode_list_built)
        return mode_list ? mode_list : empty;
    // Set before the work, so a failed allocation is not retried: later calls return the empty
    // list until the mode source is changed.
    mode_list_built = true;

    QwilSystemMode desktop = {};
    QwilSystemMode *modes = nullptr;
    int count = 0;
    int have_desktop = mode_source->list(&desktop, &modes, &count);
    // A negative count is treated as no modes, which keeps the allocation size and the loop below
    // valid.
    if (count < 0)
        count = 0;
    // The two extra entries are for the desktop mode and the end marker. With 3 system modes there
    // are 5 zeroed entries; at most 4 get filled, so the last stays all zero and ends the list.
    mode_list = (QwilDisplayMode *)calloc((size_t)count + 2, sizeof(QwilDisplayMode));
    if (!mode_list) {
        free(modes);
        return empty;
    }
    int listed = 0;
    // The desktop mode goes in first, ahead of the duplicate check, so the same mode met again in
    // the loop is skipped and the desktop keeps the first place.
    if (have_desktop) {
        if (usable_depth(desktop.bits)) {
            mode_list[listed++] = {desktop.width, desktop.height, desktop.bits};
            qwil_log("Registry mode is %dx%dx%d@%dhz\n", desktop.width, desktop.height,
                     desktop.bits, desktop.refresh);
        } else {
            qwil_log("Registry mode is %dx%dx%d@%dhz (ignored)\n", desktop.width,
                     desktop.height, desktop.bits, desktop.refresh);
        }
    }
    for (int i = 0; i < count; i++) {
        const QwilSystemMode &m = modes[i];
        if (!usable_depth(m.bits)) {
            qwil_log("Found mode %dx%dx%d@%dhz (ignored)\n", m.width, m.height, m.bits,
                     m.refresh);
            continue;
        }
        // Refresh rate is not part of the comparison or of the stored entry. 1920x1080x32 at 60
        // and at 144 Hz therefore make one entry, and the second is skipped without a log line.
        bool seen = false;
        for (int j = 0; j < listed; j++)
            if (mode_list[j].width == m.width && mode_list[j].height == m.height &&
                mode_list[j].bits == m.bits)
                seen = true;
        if (seen)
            continue;
        mode_list[listed++] = {m.width, m.height, m.bits};
        qwil_log("Found mode %dx%dx%d@%dhz\n", m.width, m.height, m.bits, m.refresh);
    }
    // The array filled in by the source is owned here, and its entries have been copied by now.
    free(modes);
    return mode_list;
}

// Both outputs are written on either path, so a caller may ignore the result and still have a size
// to use. A reported size with a zero or negative side counts as not reported.
int qwil_desktop_size(int *width, int *height)
{
    QwilSystemMode desktop = {};
    if (mode_source->desktop(&desktop) && desktop.width > 0 && desktop.height > 0) {
        *width = desktop.width;
        *height = desktop.height;
        return 1;
    }
    *width = 640;
    *height = 480;
    return 0;
}

// Picks the smallest listed mode that covers the request, by width plus height. Asking for
// 1000x700 from 1920x1080, 1280x720 and 1024x768 compares 3000, 2000 and 1792 and takes 1024x768.
// A zero side, or a request larger than every mode, gives the desktop size.
int qwil_set_display_mode(QwilWindow *window, int width, int height)
{
    int desk_w, desk_h;
    int known = qwil_desktop_size(&desk_w, &desk_h);
    int use_w = desk_w, use_h = desk_h;
    if (width != 0 && height != 0) {
        const QwilDisplayMode *best = nullptr;
        for (const QwilDisplayMode *m = qwil_display_modes(); m->width; m++) {
            if (m->width < width || m->height < height)
                continue;
            // The strict comparison keeps the earlier entry on a tie, so colour depth plays no
            // part in the choice and list order decides between modes of equal size.
            if (!best || m->width + m->height < best->width + best->height)
                best = m;
        }
        if (best) {
            use_w = best->width;
            use_h = best->height;
        }
    }
    // Kept so that the activation handler can return to the same mode after the window has lost
    // and regained focus.
    window->fullscreen_width = use_w;
    window->fullscreen_height = use_h;
    // A guessed desktop size does not count as a match: when the system reported nothing, known is
    // 0 and the source is told this is not the desktop mode, even at 640x480.
    int desktop = known && use_w == desk_w && use_h == desk_h;
    return mode_source->fullscreen(window->handle, use_w, use_h, desktop);
}

// Does nothing for a window opened with QWIL_OPEN_SOFTWARE, since such a window lacks the
// resizable bit.
int qwil_enter_fullscreen(QwilWindow *window, int width, int height)
{
    if (!(window->state & QWIL_STATE_RESIZABLE))
        return 0;
    // The bit is down while the mode changes, so an activation message handled in that time would
    // be ignored instead of starting another switch. It goes up again whatever the result, and the
    // caller learns of failure from the return value.
    window->state &= (unsigned char)~QWIL_STATE_FULLSCREEN;
    int result = qwil_set_display_mode(window, width, height);
    window->state |= QWIL_STATE_FULLSCREEN;
    return result;
}

// ---------------------------------------------------------------- record

QwilWindow *qwil_window_record_new(const char *title, int width, int height, int flags)
{
    if (!title)
        title = "";
    size_t n = strlen(title);
    // Record and title share one block: the title "Game" adds 5 bytes after the struct, counting
    // its terminator. Zeroed memory means that handles, locks and pointers start out null, which
    // the cleanup code relies on.
    QwilWindow *window = (QwilWindow *)calloc(1, sizeof(QwilWindow) + n + 1);
    if (!window)
        return nullptr;
    char *copy = (char *)(window + 1);
    memcpy(copy, title, n + 1);
    window->title = copy;
    window->client_width = width;
    window->client_height = height;
    window->colour_bits = flags & QWIL_OPEN_COLOUR_MASK;
    if (!(flags & QWIL_OPEN_SOFTWARE))
        window->state |= QWIL_STATE_RESIZABLE;
    if (flags & QWIL_OPEN_FULLSCREEN)
        window->state |= QWIL_STATE_FULLSCREEN;
    window->creating_thread = pthread_self();
    // Holds for a window without its own thread; window_open stores the real value when it runs on
    // the message thread.
    window->window_thread = window->creating_thread;
    return window;
}

// Releases memory only, so the window itself must already be closed or never opened. The title
// goes with the record, and the thread object uses delete because it came from new.
void qwil_window_record_free(QwilWindow *window)
{
    if (!window)
        return;
    delete window->thread;
    free(window->axis_building.data);
    free(window->axis_names);
    free(window);
}

// ---------------------------------------------------------------- pause

void qwil_set_paused(QwilWindow *window, int paused)
{
    // begin-frame keeps this lock until end-frame, so pausing from another thread waits for the
    // frame in progress to finish. Once this returns with paused set, new frames are refused until
    // it is cleared.
    qwil_mutex_lock(window->window_lock);
    window->paused = paused;
    qwil_mutex_unlock(window->window_lock);
}

// ---------------------------------------------------------------- window procedure

static void handle_private(QwilWindow *window, int message, int lparam)
{
    // Undoes the packing of qwil_set_video_mode: 0x050002D0 gives 1280 and 720. The mask after the
    // shift removes copies of the sign bit, which appear for widths of 32768 and more.
    int w = (lparam >> 16) & 0xffff;
    int h = lparam & 0xffff;
    switch (message) {
    case QWIL_MSG_FULLSCREEN:
        // The pause brackets the whole switch, so no frame is begun while the mode is changing.
        qwil_set_paused(window, 1);
        qwil_enter_fullscreen(window, w, h);
        window->state |= QWIL_STATE_FULLSCREEN;
        qwil_set_paused(window, 0);
        break;
    case QWIL_MSG_WINDOWED:
        qwil_set_paused(window, 1);
        window->state &= (unsigned char)~QWIL_STATE_FULLSCREEN;
        if (window->state & QWIL_STATE_RESIZABLE) {
            // Fullscreen is left before the size is set, so that the new size applies to the
            // ordinary window.
            mode_source->windowed(window->handle);
            // One zero side is enough to replace both with the desktop size.
            if (w == 0 || h == 0)
                qwil_desktop_size(&w, &h);
            qwil_sdl_window_set_size(window->handle, w, h);
            qwil_sdl_window_show(window->handle, 0);
        }
        qwil_set_paused(window, 0);
        break;
    }
}

// Runs on the thread that owns the window: the message thread, or the caller of
// qwil_pump_messages. Once the close flag is set, messages are dropped, so none reaches a record
// that is being torn down.
void qwil_wndproc(QwilWindow *window, const QwilRawEvent *raw)
{
    if (!window || close_flag_get(window))
        return;
    // Paired with the reset at the end of the function. Cases must leave with break, not return,
    // or the stamp of this message would stay active afterwards.
    qwil_message_time_set(1, raw->seconds, raw->microseconds);
    switch (raw->kind) {
    case QWIL_RAW_SIZE: {
        qwil_mutex_lock(window->window_lock);
        // Until qwil_gl_open attaches its record, the size asked for at creation is kept and the
        // message is just logged. The lock makes width and height change together as seen by
        // begin-frame.
        if (window->gl) {
            window->client_width = raw->a;
            window->client_height = raw->b;
        }
        int w = window->client_width, h = window->client_height;
        qwil_mutex_unlock(window->window_lock);
        qwil_log("WM_SIZE message %dx%d\n", w, h);
        break;
    }
    case QWIL_RAW_MOUSE_BUTTON: {
        static const int codes[4] = {0, (int)QWIL_MOUSE_LEFT, (int)QWIL_MOUSE_MIDDLE,
                                     (int)QWIL_MOUSE_RIGHT};
        // Keeps the index inside the table; other buttons produce no event.
        if (raw->a >= 1 && raw->a <= 3)
            qwil_push_event_at(window, codes[raw->a], raw->down, raw->seconds,
                               raw->microseconds);
        break;
    }
    case QWIL_RAW_KEY: {
        QwilKeyOut out[2];
        int n = qwil_keys_translate(&window->keys, raw->usb, raw->keysym, raw->mods, raw->down,
                                    out);
        for (int i = 0; i < n; i++)
            qwil_push_event_at(window, out[i].code, out[i].down, raw->seconds,
                               raw->microseconds);
        break;
    }
    case QWIL_RAW_TEXT: {
        // Text produces presses with no matching releases. At most 32 codes are taken from one
        // message.
        int codes[32];
        int n = qwil_keys_text(raw->text, raw->mods, codes, 32);
        for (int i = 0; i < n; i++)
            qwil_push_event_at(window, codes[i], 1, raw->seconds, raw->microseconds);
        break;
    }
    case QWIL_RAW_CLOSE:
        // Closing is only reported as an event. The window stays open until the program itself
        // calls qwil_destroy or qwil_gl_close.
        qwil_push_event(window, (int)QWIL_CLOSE, 1);
        break;
    case QWIL_RAW_ACTIVATE:
        // The fullscreen bit is left set when focus is lost, although the desktop mode is restored
        // and the window minimised. That is how the next gain of focus knows to go back to the
        // stored fullscreen size.
        if (window->state & QWIL_STATE_FULLSCREEN) {
            qwil_set_paused(window, 1);
            if (raw->a) {
                qwil_enter_fullscreen(window, window->fullscreen_width,
                                      window->fullscreen_height);
            } else {
                mode_source->windowed(window->handle);
                qwil_sdl_window_minimise(window->handle);
            }
            qwil_set_paused(window, 0);
        }
        break;
    case QWIL_RAW_PRIVATE:
        handle_private(window, raw->a, raw->b);
        break;
    }
    qwil_message_time_set(0, 0, 0);
}

// Without a message thread, this call is what delivers input, so the program must make it
// regularly. It handles everything waiting and then returns without blocking.
void qwil_pump_messages(QwilWindow *window)
{
    if (!window || !window->handle)
        return;
    if (window->state & QWIL_STATE_THREADED) {
        sched_yield();  // the window thread dispatches
        return;
    }
    QwilRawEvent raw;
    qwil_sdl_pump();
    while (qwil_sdl_poll_event(&raw))
        qwil_wndproc(window, &raw);
}

// ---------------------------------------------------------------- open and close

// Runs on the window thread.
static int window_open(QwilWindow *window)
{
    // Set first, since from here on this thread owns the window: the same thread must handle its
    // messages and close it.
    window->window_thread = pthread_self();
    window->video_started = qwil_sdl_video_start();
    if (!window->video_started) {
        qwil_error("Can't register window class\n");
        return 0;
    }

    // Either side being zero replaces both, so the window is created with a real size and the
    // fullscreen search below gets one too.
    if (window->client_width == 0 || window->client_height == 0)
        qwil_desktop_size(&window->client_width, &window->client_height);

    qwil_log("Creating window\n");
    window->handle = qwil_sdl_window_create(window->title, window->client_width,
                                            window->client_height,
                                            window->state & QWIL_STATE_RESIZABLE,
                                            window->gl_request);
    // The failure returns here and below leave what was already opened in place; the callers run
    // window_close, which takes down a partly opened window.
    if (!window->handle) {
        qwil_error("Can't create window!\n");
        return 0;
    }
    window->window_lock = qwil_mutex_create();
    window->queue_lock = qwil_mutex_create();
    if (!window->window_lock || !window->queue_lock)
        return 0;
    window->cursor = qwil_sdl_cursor_create(window->handle);

    if (window->state & QWIL_STATE_FULLSCREEN) {
        // Lowered during the first mode switch and raised after it, as in qwil_enter_fullscreen,
        // but here without the resizable test.
        window->state &= (unsigned char)~QWIL_STATE_FULLSCREEN;
        qwil_set_display_mode(window, window->client_width, window->client_height);
        qwil_sdl_window_show(window->handle, 1);
        window->state |= QWIL_STATE_FULLSCREEN;
    } else {
        qwil_sdl_window_show(window->handle, 0);
    }

    // Read back after writing, to confirm that the window really leads to this record before the
    // open counts as successful.
    if (!qwil_sdl_window_set_data(window->handle, window) ||
        qwil_sdl_window_get_data(window->handle) != window) {
        qwil_error("Can't set window user data\n");
        return 0;
    }
    return 1;
}

// Runs on the window thread, with the close flag set.
static void window_close(QwilWindow *window)
{
    qwil_mutex_destroy(window->window_lock);
    qwil_mutex_destroy(window->queue_lock);
    // Pointers are cleared as things are released because the record outlives this call.
    // qwil_window_record_free frees the axis lists again, which is harmless only once they are
    // null.
    window->window_lock = nullptr;
    window->queue_lock = nullptr;
    free(window->axis_names);
    window->axis_names = nullptr;
    free(window->axis_building.data);
    window->axis_building = DynArray{};
    if (window->devices) {
        qwil_log("Closing input devices\n");
        qwil_devices_close(window);
    }
    qwil_sdl_cursor_free(window->cursor);
    window->cursor = nullptr;
    if (window->handle) {
        qwil_log("Destroying window\n");
        // The desktop mode is restored while the window handle still exists, since the source
        // needs the handle to do it.
        if (window->state & QWIL_STATE_FULLSCREEN)
            mode_source->windowed(window->handle);
        qwil_sdl_window_destroy(window->handle);
        window->handle = nullptr;
    }
    // Video goes last, after the cursor and window made under it. The value from the start call is
    // handed back to the stop call.
    if (window->video_started) {
        qwil_sdl_video_stop(window->video_started);
        window->video_started = 0;
    }
    qwil_log("Window shutdown complete\n");
}

static void handshake_post(QwilWindow *window, int message)
{
    // Stored before the release, so the thread that wakes from acquire is sure to read this
    // message and not the one before it.
    window->thread->message.store(message);
    window->thread->posted.release();
}

static int handshake_wait(QwilWindow *window)
{
    window->thread->posted.acquire();
    return window->thread->message.load();
}

// Opens, serves and closes the window all on one thread. When the open fails, the loop is skipped
// and done is posted without ready, which is how create_window tells failure from success.
static void *message_thread(void *argument)
{
    QwilWindow *window = (QwilWindow *)argument;
    if (window_open(window)) {
        handshake_post(window, QWIL_MSG_WINDOW_READY);
        // The wake-up (0x8001) is the close flag itself, seen between
        // short waits. Posting it through the window system instead could
        // race the window's destruction.
        QwilRawEvent raw;
        while (!close_flag_get(window)) {
            if (qwil_sdl_wait_event(&raw, 10))
                qwil_wndproc(window, &raw);
        }
    }
    window_close(window);
    // Posted after the close has finished, because the other side frees the record once it has
    // seen this and joined the thread.
    handshake_post(window, QWIL_MSG_THREAD_DONE);
    return nullptr;
}

// Called on the creating thread even when the window has a message thread, after the window has
// opened and its locks exist.
void qwil_window_input_open(QwilWindow *window)
{
    window->axis_building.element_size = (int)sizeof(const char *);
    window->axis_building.capacity = 16;
    window->axis_building.count = 0;
    window->axis_building.data = calloc(16, sizeof(const char *));
    qwil_di_init(window);
    qwil_cursor_device_add(window);
    if (window->axis_building.data) {
        // The null entry ends the finished list and is counted, so the block shrinks to fit
        // exactly: 3 names give 4 pointers.
        qwil_vec_append(&window->axis_building, nullptr);
        size_t bytes = (size_t)window->axis_building.count * sizeof(const char *);
        void *shrunk = realloc(window->axis_building.data, bytes);
        // A failed realloc leaves the old block valid, so the larger block is used as it is.
        window->axis_names = (const char **)(shrunk ? shrunk : window->axis_building.data);
    }
    // The block now belongs to axis_names. Without this reset both fields would point to it and it
    // would be freed twice.
    window->axis_building = DynArray{};

    qwil_alias_add("cursor-left", "Mouse Left");
    qwil_alias_add("cursor-middle", "Mouse Middle");
    qwil_alias_add("cursor-right", "Mouse Right");
}

// The options are read for the first window and reused for later ones, so changing them afterwards
// has no effect until qwil_window_options_reset.
static bool options_read;
static int option_bits;

void qwil_window_options_reset(void)
{
    options_read = false;
    option_bits = 0;
}

static QwilWindow *create_window(const char *title, int width, int height, int flags,
                                 const QwilGlRequest *request)
{
    QwilWindow *window = qwil_window_record_new(title, width, height, flags);
    if (!window)
        return nullptr;
    // Called for its side effect: the shared list, which has no lock, is built before a message
    // thread exists that could also ask for it.
    qwil_display_modes();

    if (!options_read) {
        options_read = true;
        option_bits = 0;
        if (qwil_option_bool("fullscreen", 0))
            option_bits |= QWIL_OPTION_FULLSCREEN;
        if (qwil_option_bool("threaded", 0))
            option_bits |= QWIL_OPTION_THREADED;
        qwil_log("Options:\n");
        qwil_log("%10s [%s]\n", "threaded:", (option_bits & QWIL_OPTION_THREADED) ? "on" : "off");
    }
    // Option bits and state bits are separate sets, so the threaded option has to be carried over
    // into the state that the other functions test.
    window->option_bits = option_bits;
    if (option_bits & QWIL_OPTION_THREADED)
        window->state |= QWIL_STATE_THREADED;
    window->gl_request = request;

    if (window->state & QWIL_STATE_THREADED) {
        qwil_log("Starting message processing thread\n");
        window->thread = new (std::nothrow) QwilWindowThread;
        // The system's default stack: the window system's own calls need
        // far more than a small fixed stack.
        if (!window->thread ||
            pthread_create(&window->thread->thread, nullptr, message_thread, window) != 0) {
            qwil_error("Can't create thread!\n");
            // Nothing has been opened yet on this path, so freeing the record is enough; that also
            // deletes the thread object if it was allocated.
            qwil_window_record_free(window);
            return nullptr;
        }
        if (handshake_wait(window) != QWIL_MSG_WINDOW_READY) {
            // The thread has already run window_close before posting done, so what remains is to
            // join it and free the record.
            pthread_join(window->thread->thread, nullptr);
            qwil_window_record_free(window);
            return nullptr;
        }
    } else if (!window_open(window)) {
        // Without a thread the cleanup falls to this function, and the flag goes up first so that
        // qwil_wndproc ignores messages during it.
        close_flag_set(window);
        window_close(window);
        qwil_window_record_free(window);
        return nullptr;
    }

    qwil_window_input_open(window);
    window->frame.reserved = 0;
    // The request lives on the stack of qwil_gl_open, so the pointer must not outlast creation.
    window->gl_request = nullptr;
    return window;
}

QwilWindow *qwil_create(const char *title, int width, int height, int flags)
{
    return create_window(title, width, height, flags, nullptr);
}

// Ends the message thread through the close flag, or closes the window directly when there is
// none. In the second case it must run on the thread that created the window. Null is accepted.
void qwil_destroy(QwilWindow *window)
{
    if (!window)
        return;
    bool threaded = (window->state & QWIL_STATE_THREADED) && window->thread;
    if (threaded)
        qwil_log("Setting close flag\n");
    close_flag_set(window);
    if (threaded) {
        // Waits until the thread has closed the window; the join then makes sure it no longer
        // touches the semaphore, which is deleted with the record.
        while (handshake_wait(window) != QWIL_MSG_THREAD_DONE) {
        }
        pthread_join(window->thread->thread, nullptr);
        qwil_log("Message processing thread done\n");
    } else {
        window_close(window);
    }
    qwil_window_record_free(window);
}

void *qwil_window_handle(QwilWindow *window)
{
    return window ? window->handle : nullptr;
}

int qwil_set_video_mode(QwilWindow *window, int width, int height, int flags)
{
    if (!window)
        return 0;
    // Packs 1280 by 720 as 0x050002D0, with each side cut to 16 bits. Shifting as unsigned avoids
    // overflowing a signed int for large widths.
    int lparam = (int)(((unsigned)width & 0xffff) << 16 | ((unsigned)height & 0xffff));
    qwil_sdl_post((flags & QWIL_OPEN_FULLSCREEN) ? QWIL_MSG_FULLSCREEN : QWIL_MSG_WINDOWED,
                  lparam);
    // Means that the request was posted, not that the mode has changed; the switch happens when
    // the message is handled.
    return 1;
}

int qwil_window_cursor(QwilWindow *window, int *x, int *y)
{
    *x = 0;
    *y = 0;
    // The outputs are already zero here, so callers get a defined position even when there is no
    // window.
    if (!window || !window->handle)
        return 0;
    return qwil_sdl_cursor_position(window->handle, x, y);
}

// ---------------------------------------------------------------- OpenGL

QwilWindow *qwil_gl_open(const char *title, int width, int height, int flags, int alpha_bits,
                         int depth_bits, int stencil_bits, int accum_bits)
{
    QwilGlRequest request;
    int colour = flags & QWIL_OPEN_COLOUR_MASK;
    // A 32-bit colour request becomes 24 because alpha is asked for separately; other values, such
    // as 16, pass through unchanged.
    request.colour_bits = colour == 32 ? 24 : colour;
    request.alpha_bits = alpha_bits;
    request.depth_bits = depth_bits;
    request.stencil_bits = stencil_bits;
    request.accum_bits = accum_bits;

    QwilWindow *window = create_window(title, width, height, flags, &request);
    if (!window)
        return nullptr;
    QwilGlRecord *gl = (QwilGlRecord *)calloc(1, sizeof *gl);
    if (!gl) {
        // The window is fully open by now, so each failure from here on must go through
        // qwil_destroy, which also ends a message thread.
        qwil_destroy(window);
        return nullptr;
    }
    gl->asked = request;
    // The stand-in layer chose the window's pixel format when it created
    // the window from the request; that one format is the one in use.
    qwil_log("Choosing pixel format\n");
    gl->chosen_format = 1;
    qwil_log("Setting pixel format %d\n", gl->chosen_format);
    qwil_log("Creating OpenGL context\n");
    // The context is created on the calling thread, not on the message thread, which may already
    // be handling messages for this window.
    gl->context = qwil_sdl_gl_create(window->handle);
    if (!gl->context) {
        qwil_log("Couldn't create OpenGL context\n");
        free(gl);
        qwil_destroy(window);
        return nullptr;
    }
    // The message thread reads this pointer in its size handler, so it is published under the
    // lock, and only once the context exists. From here on, size messages update the client size.
    qwil_mutex_lock(window->window_lock);
    window->gl = gl;
    qwil_mutex_unlock(window->window_lock);
    return window;
}

void qwil_gl_close(QwilWindow *window)
{
    if (!window)
        return;
    qwil_log("Deleting OpenGL context\n");
    // A fatal exit may come in the middle of a frame: let the lock go
    // before the window (and the lock with it) is destroyed.
    for (; window->frames_open > 0; window->frames_open--)
        qwil_mutex_unlock(window->window_lock);
    qwil_mutex_lock(window->window_lock);
    QwilGlRecord *gl = window->gl;
    // Detached under the lock first, so the size handler no longer sees a GL window while the
    // context is deleted. The context goes before the window it was made for.
    window->gl = nullptr;
    qwil_mutex_unlock(window->window_lock);
    if (gl) {
        qwil_sdl_gl_delete(window->handle, gl->context);
        free(gl);
    }
    qwil_destroy(window);
}

// Each non-null result must be matched by qwil_gl_end_frame, or the lock stays held and mode
// switches on a message thread wait. The frame returned is part of the record and is overwritten
// by the next begin.
QwilFrame *qwil_gl_begin_frame(QwilWindow *window)
{
    if (!window || !window->gl)
        return nullptr;
    if (qwil_sdl_window_obscured(window->handle))
        return nullptr;
    qwil_mutex_lock(window->window_lock);
    // Checked under the lock, so a switch cannot set the pause between this test and the start of
    // the frame. The refusal path gives the lock back, since no end-frame call will follow.
    if (window->paused) {
        qwil_mutex_unlock(window->window_lock);
        return nullptr;
    }
    window->frame.pixels = nullptr;
    window->frame.width = window->client_width;
    window->frame.height = window->client_height;
    window->frame.pitch = 0;
    window->frame.reserved = 0;
    int w, h;
    // The drawable size in pixels can differ from the client size, as on high-density displays, so
    // it wins when available.
    if (qwil_sdl_drawable_size(window->handle, &w, &h)) {
        window->frame.width = w;
        window->frame.height = h;
    }
    window->frames_open++;
    return &window->frame;
}

int qwil_gl_end_frame(QwilWindow *window)
{
    if (!window || !window->gl)
        return 0;
    qwil_sdl_script_frame(window->handle);
    // The swap comes before the unlock, so a mode switch waiting on the lock cannot begin until
    // the frame has been presented.
    int result = qwil_sdl_gl_swap(window->handle);
    // A call without an open frame still swaps, but must not release a lock it does not hold.
    if (window->frames_open > 0) {
        window->frames_open--;
        qwil_mutex_unlock(window->window_lock);
    }
    return result;
}

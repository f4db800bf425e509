// The stand-in layer over SDL2 for the window: video start-up, the window
// and its OpenGL context, display modes, window messages, key names and
// the cursor position.

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/qwil_base.h"
#include "platform/qwil_keys.h"
#include "platform/qwil_sdl.h"

static void log_sdl_error(void)
{
    qwil_log("SDL: %s\n", SDL_GetError());
}

// ---------------------------------------------------------------- time stamps

// SDL stamps events on its own millisecond clock. Both clocks are
// monotonic, so the difference between them is taken once and kept: two
// events SDL stamped in the same millisecond then get the same stamp here
// and keep their order, which reading both clocks for every event (a
// millisecond of jitter) did not guarantee.
static std::atomic<bool> stamp_offset_known{false};
static std::atomic<long long> stamp_offset_ms{0};

long long qwil_sdl_stamp_ms(unsigned sdl_ticks)
{
    Uint64 sdl_now = SDL_GetTicks64();
    if (!stamp_offset_known.load()) {
        int s, u;
        qwil_time(&s, &u);
        stamp_offset_ms.store((long long)s * 1000 + u / 1000 - (long long)sdl_now);
        stamp_offset_known.store(true);
    }
    Uint32 age = (Uint32)sdl_now - (Uint32)sdl_ticks;
    if (age > 0x7fffffffu)  // stamped after the counter was read
        age = 0;
    return (long long)(sdl_now - age) + stamp_offset_ms.load();
}

// ---------------------------------------------------------------- video

static std::atomic<Uint32> private_event_type{0};

// An X display on another host ("host:N"): only a connection can tell
// whether a server is there.
static bool x11_is_remote(const char *display)
{
    const char *colon = strrchr(display, ':');
    if (!colon)
        return false;
    std::string host(display, (size_t)(colon - display));
    return !host.empty() && host != "unix";
}

// A local X display (":N", "unix:N", with or without ".screen") whose
// server has no socket: nobody listens there, and asking again is useless.
static bool x11_socket_missing(const char *display)
{
    const char *colon = strrchr(display, ':');
    if (!colon)
        return false;
    if (x11_is_remote(display))
        return false;
    std::string number;
    for (const char *p = colon + 1; *p >= '0' && *p <= '9'; p++)
        number += *p;
    if (number.empty())
        return false;
    struct stat st;
    return stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0;
}

// Told once on standard error (and in the log) when video cannot start: the
// display named, and how to run without one.
static void no_display_message(const char *text)
{
    static std::atomic<bool> told{false};
    qwil_log("%s", text);
    if (told.exchange(true))
        return;
    fputs(text, stderr);
    fflush(stderr);
}

// SDL falls back to its "offscreen" driver when it cannot connect to the
// display, and that driver makes up a 1024 x 768 desktop of its own: a run
// without a display would go on unseen, never to end. So without a display
// named (DISPLAY or WAYLAND_DISPLAY) and without a driver named
// (SDL_VIDEODRIVER, e.g. "offscreen" for a run without a screen), video
// does not start. An X server refuses connections for a moment while it
// resets (as it does when its last client leaves, e.g. after the
// display-mode list was read), so a run could list the real desktop and
// then open its window, or switch it to fullscreen, on the made-up one.
// With a display named and no driver named, only the real display drivers
// are tried, and a refused connection is tried again for a few seconds,
// unless the local display has no server at all.
static int video_init(void)
{
    const char *named = getenv("SDL_VIDEODRIVER");
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    bool have_x11 = x11 && *x11, have_wayland = wayland && *wayland;
    bool display = have_x11 || have_wayland;
    bool driver = named && *named;
    if (!display && !driver) {
        no_display_message("No display: DISPLAY is not set (nor WAYLAND_DISPLAY); "
                           "set SDL_VIDEODRIVER=offscreen to run without one\n");
        return 0;
    }
    if (driver)
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    else
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    // A local server that is there (its socket is) gets the few seconds; a
    // remote one, which nothing here can see, 0.7 s; a local display with no
    // server none.
    // Once the tries ran out, a later start (the window after the mode
    // list) tries once.
    static std::atomic<bool> gave_up{false};
    int attempts = 0;
    if (display && !gave_up.load() && !(have_x11 && !have_wayland && x11_socket_missing(x11)))
        attempts = have_x11 && !have_wayland && x11_is_remote(x11) ? 3 : 5;
    for (int attempt = 0;; attempt++) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            return 1;
        log_sdl_error();
        if (attempt >= attempts) {
            gave_up.store(true);
            break;
        }
        SDL_Delay(100u << attempt);
    }
    char text[1400];
    if (driver)
        snprintf(text, sizeof text, "Can't start the video driver '%.200s' (SDL_VIDEODRIVER): %.500s\n",
                 named, SDL_GetError());
    else if (have_x11)
        snprintf(text, sizeof text, "Can't open display '%.200s' (DISPLAY): %.500s\n", x11,
                 SDL_GetError());
    else
        snprintf(text, sizeof text, "Can't open display '%.200s' (WAYLAND_DISPLAY): %.500s\n",
                 wayland, SDL_GetError());
    no_display_message(text);
    return 0;
}

int qwil_sdl_video_start(void)
{
    // A window close is the program's to decide on, never an automatic
    // quit; a fullscreen window that loses focus is handled above.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (!video_init())
        return 0;
    if (private_event_type.load() == 0) {
        Uint32 type = SDL_RegisterEvents(1);
        if (type != (Uint32)-1)
            private_event_type.store(type);
    }
    // The joystick subsystem lives as long as the window, on the thread
    // that pumps the window's events: starting or stopping it on another
    // thread while that one pumps is not safe. The roll call only adds
    // references to it.
    int started = QWIL_SDL_VIDEO;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0)
        started |= QWIL_SDL_JOYSTICK;
    else
        log_sdl_error();
    return started;
}

void qwil_sdl_video_stop(int started)
{
    if (started & QWIL_SDL_JOYSTICK)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    if (started & QWIL_SDL_VIDEO)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Keeps video started for the length of a query made outside a window's
// life (the display-mode list is built before the first window opens).
struct VideoHold {
    bool temporary;
    bool ok;
    VideoHold()
    {
        temporary = SDL_WasInit(SDL_INIT_VIDEO) == 0;
        ok = !temporary || video_init();
    }
    ~VideoHold()
    {
        if (temporary && ok)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// ---------------------------------------------------------------- display modes

static void fill_mode(const SDL_DisplayMode &dm, QwilSystemMode *mode)
{
    mode->width = dm.w;
    mode->height = dm.h;
    mode->bits = (int)SDL_BITSPERPIXEL(dm.format);
    mode->refresh = dm.refresh_rate;
}

static int sdl_list(QwilSystemMode *desktop, QwilSystemMode **modes, int *count)
{
    *modes = nullptr;
    *count = 0;
    VideoHold hold;
    if (!hold.ok)
        return 0;
    SDL_DisplayMode dm;
    int have_desktop = SDL_GetDesktopDisplayMode(0, &dm) == 0;
    if (have_desktop)
        fill_mode(dm, desktop);
    int n = SDL_GetNumDisplayModes(0);
    if (n > 0) {
        *modes = (QwilSystemMode *)calloc((size_t)n, sizeof(QwilSystemMode));
        if (*modes) {
            for (int i = 0; i < n; i++)
                if (SDL_GetDisplayMode(0, i, &dm) == 0)
                    fill_mode(dm, &(*modes)[(*count)++]);
        }
    }
    return have_desktop;
}

static int sdl_desktop(QwilSystemMode *desktop)
{
    VideoHold hold;
    if (!hold.ok)
        return 0;
    SDL_DisplayMode dm;
    if (SDL_GetDesktopDisplayMode(0, &dm) != 0)
        return 0;
    fill_mode(dm, desktop);
    return 1;
}

static int sdl_fullscreen(void *handle, int width, int height, int desktop)
{
    SDL_Window *window = (SDL_Window *)handle;
    if (!window)
        return 0;
    if (desktop)
        return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    SDL_DisplayMode mode = {};
    mode.w = width;
    mode.h = height;
    if (SDL_SetWindowDisplayMode(window, &mode) != 0)
        return 0;
    return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
}

static int sdl_windowed(void *handle)
{
    SDL_Window *window = (SDL_Window *)handle;
    if (!window)
        return 0;
    return SDL_SetWindowFullscreen(window, 0) == 0;
}

const QwilModeSource qwil_sdl_mode_source = {sdl_list, sdl_desktop, sdl_fullscreen,
                                             sdl_windowed};

// ---------------------------------------------------------------- window

void *qwil_sdl_window_create(const char *title, int width, int height, int resizable,
                             const QwilGlRequest *request)
{
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (request) {
        flags |= SDL_WINDOW_OPENGL;
        // The drawable's format is fixed when the window is created.
        SDL_GL_ResetAttributes();
        int r = 0, g = 0, b = 0;
        switch (request->colour_bits) {
        case 8: r = 3; g = 3; b = 2; break;
        case 15: r = 5; g = 5; b = 5; break;
        case 16: r = 5; g = 6; b = 5; break;
        case 24: r = 8; g = 8; b = 8; break;
        }
        if (r) {
            SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
            SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
            SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
        }
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, request->alpha_bits);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, request->depth_bits);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, request->stencil_bits);
        int accum = request->accum_bits / 4;
        SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // The program draws with the fixed-function pipeline.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    }
    SDL_Window *window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, width, height, flags);
    if (!window) {
        log_sdl_error();
        return nullptr;
    }
    SDL_StartTextInput();  // characters come from text input
    return window;
}

void qwil_sdl_window_destroy(void *handle)
{
    if (handle)
        SDL_DestroyWindow((SDL_Window *)handle);
}

static const char window_data_name[] = "qwil";

int qwil_sdl_window_set_data(void *handle, QwilWindow *window)
{
    SDL_SetWindowData((SDL_Window *)handle, window_data_name, window);
    return 1;
}

QwilWindow *qwil_sdl_window_get_data(void *handle)
{
    return (QwilWindow *)SDL_GetWindowData((SDL_Window *)handle, window_data_name);
}

void qwil_sdl_window_show(void *handle, int maximised)
{
    SDL_Window *window = (SDL_Window *)handle;
    SDL_ShowWindow(window);
    if (maximised && !(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN))
        SDL_MaximizeWindow(window);
    SDL_RaiseWindow(window);
}

void qwil_sdl_window_minimise(void *handle)
{
    SDL_MinimizeWindow((SDL_Window *)handle);
}

void qwil_sdl_window_set_size(void *handle, int width, int height)
{
    SDL_SetWindowSize((SDL_Window *)handle, width, height);
}

int qwil_sdl_window_obscured(void *handle)
{
    if (!handle)
        return 1;
    Uint32 flags = SDL_GetWindowFlags((SDL_Window *)handle);
    return (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

int qwil_sdl_drawable_size(void *handle, int *width, int *height)
{
    SDL_Window *window = (SDL_Window *)handle;
    if (!window)
        return 0;
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)
        SDL_GL_GetDrawableSize(window, width, height);
    else
        SDL_GetWindowSize(window, width, height);
    return *width > 0 && *height > 0;
}

int qwil_sdl_cursor_position(void *handle, int *x, int *y)
{
    int gx, gy, wx, wy;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition((SDL_Window *)handle, &wx, &wy);
    *x = gx - wx;
    *y = gy - wy;
    return 1;
}

void *qwil_sdl_cursor_create(void *handle)
{
    SDL_Cursor *cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    if (cursor)
        SDL_SetCursor(cursor);
    return cursor;
}

void qwil_sdl_cursor_free(void *cursor)
{
    if (cursor)
        SDL_FreeCursor((SDL_Cursor *)cursor);
}

// ---------------------------------------------------------------- OpenGL

void *qwil_sdl_gl_create(void *handle)
{
    SDL_GLContext context = SDL_GL_CreateContext((SDL_Window *)handle);
    if (!context)
        log_sdl_error();
    return context;
}

void qwil_sdl_gl_delete(void *handle, void *context)
{
    SDL_GL_MakeCurrent((SDL_Window *)handle, nullptr);
    if (context)
        SDL_GL_DeleteContext((SDL_GLContext)context);
}

int qwil_sdl_gl_swap(void *handle)
{
    SDL_GL_SwapWindow((SDL_Window *)handle);
    return 1;
}

// ---------------------------------------------------------------- messages

static int modifier_bits(Uint16 mod)
{
    int bits = 0;
    if (mod & KMOD_SHIFT)
        bits |= QWIL_MOD_SHIFT;
    if (mod & KMOD_CTRL)
        bits |= QWIL_MOD_CTRL;
    if (mod & KMOD_LALT)
        bits |= QWIL_MOD_LALT;
    if (mod & KMOD_RALT)
        bits |= QWIL_MOD_RALT;
    return bits;
}

static int convert_event(const SDL_Event &ev, QwilRawEvent *raw)
{
    memset(raw, 0, sizeof *raw);
    long long ms = qwil_sdl_stamp_ms(ev.common.timestamp);
    raw->seconds = (int)(ms / 1000);
    raw->microseconds = (int)(ms % 1000) * 1000;
    switch (ev.type) {
    case SDL_WINDOWEVENT:
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            raw->kind = QWIL_RAW_SIZE;
            raw->a = ev.window.data1;
            raw->b = ev.window.data2;
            return 1;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            raw->kind = QWIL_RAW_ACTIVATE;
            raw->a = 1;
            return 1;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            raw->kind = QWIL_RAW_ACTIVATE;
            raw->a = 0;
            return 1;
        case SDL_WINDOWEVENT_CLOSE:
            raw->kind = QWIL_RAW_CLOSE;
            return 1;
        }
        return 0;
    case SDL_QUIT:  // SIGINT, SIGTERM, or the session ending
        raw->kind = QWIL_RAW_CLOSE;
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        raw->kind = QWIL_RAW_MOUSE_BUTTON;
        raw->a = ev.button.button;  // SDL numbers left 1, middle 2, right 3
        raw->down = ev.type == SDL_MOUSEBUTTONDOWN;
        return 1;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        raw->kind = QWIL_RAW_KEY;
        raw->usb = (int)ev.key.keysym.scancode;
        raw->keysym = (int)ev.key.keysym.sym;
        raw->mods = modifier_bits(ev.key.keysym.mod);
        raw->down = ev.type == SDL_KEYDOWN;
        return 1;
    case SDL_TEXTINPUT:
        raw->kind = QWIL_RAW_TEXT;
        memcpy(raw->text, ev.text.text, sizeof raw->text);
        raw->text[sizeof raw->text - 1] = '\0';
        raw->mods = modifier_bits((Uint16)SDL_GetModState());
        return 1;
    }
    Uint32 type = private_event_type.load();
    if (type != 0 && ev.type == type) {
        raw->kind = QWIL_RAW_PRIVATE;
        raw->a = ev.user.code;
        raw->b = (int)(intptr_t)ev.user.data1;
        return 1;
    }
    return 0;
}

// Takes the next queued event without pumping the system again, so one
// round of dispatch ends even when a device reports on every pump.
static int next_queued(QwilRawEvent *raw)
{
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        qwil_sdl_di_route(&ev);
        if (convert_event(ev, raw))
            return 1;
    }
    return 0;
}

void qwil_sdl_pump(void)
{
    SDL_PumpEvents();
}

int qwil_sdl_poll_event(QwilRawEvent *raw)
{
    return next_queued(raw);
}

int qwil_sdl_wait_event(QwilRawEvent *raw, int timeout_ms)
{
    SDL_Event ev;
    if (!SDL_WaitEventTimeout(&ev, timeout_ms))
        return 0;
    qwil_sdl_di_route(&ev);
    if (convert_event(ev, raw))
        return 1;
    return next_queued(raw);
}

int qwil_sdl_post(int message, int lparam)
{
    Uint32 type = private_event_type.load();
    if (type == 0)
        return 0;
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.user.code = message;
    ev.user.data1 = (void *)(intptr_t)lparam;
    return SDL_PushEvent(&ev) == 1;
}

// ---------------------------------------------------------------- key names

static bool keypad_scancode(int usb)
{
    return (usb >= SDL_SCANCODE_KP_DIVIDE && usb <= SDL_SCANCODE_KP_PERIOD) ||
           usb == SDL_SCANCODE_KP_EQUALS || usb == SDL_SCANCODE_KP_COMMA ||
           (usb >= SDL_SCANCODE_KP_00 && usb <= SDL_SCANCODE_KP_HEXADECIMAL);
}

// Names follow the keyboard layout where a key types a character; keypad
// keys keep their own names so that no two keys share one.
const char *qwil_sdl_key_name(int scan)
{
    int usb = qwil_keys_usb_from_scan(scan);
    if (!usb)
        return "";
    SDL_Scancode sc = (SDL_Scancode)usb;
    const char *name = nullptr;
    if (!keypad_scancode(usb)) {
        SDL_Keycode key = SDL_GetKeyFromScancode(sc);
        if (key != SDLK_UNKNOWN)
            name = SDL_GetKeyName(key);
    }
    if (!name || !*name)
        name = SDL_GetScancodeName(sc);
    return name ? name : "";
}

// ---------------------------------------------------------------- test seams

int qwil_sdl_test_push_key(int usb, int keysym, int down)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.scancode = (SDL_Scancode)usb;
    ev.key.keysym.sym = keysym;
    return SDL_PushEvent(&ev) == 1;
}

int qwil_sdl_test_push_text(const char *utf8)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_TEXTINPUT;
    snprintf(ev.text.text, sizeof ev.text.text, "%s", utf8);
    return SDL_PushEvent(&ev) == 1;
}

int qwil_sdl_test_push_mouse_button(int button, int down)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    ev.button.button = (Uint8)button;
    ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return SDL_PushEvent(&ev) == 1;
}

int qwil_sdl_test_push_close(void *handle)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_CLOSE;
    ev.window.windowID = SDL_GetWindowID((SDL_Window *)handle);
    return SDL_PushEvent(&ev) == 1;
}

void qwil_sdl_test_warp_cursor(void *handle, int x, int y)
{
    SDL_WarpMouseInWindow((SDL_Window *)handle, x, y);
}

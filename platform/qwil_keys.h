// Keyboard tables of the platform library: SDL scancodes (USB HID usage
// ids) to PC set-1 scan codes with the extended-key flag as bit 8, the
// built-in key names, and the translation of a key press or text into
// the events the window hands out. Nothing here calls SDL.
#pragma once

enum {
    QWIL_MOD_SHIFT = 0x1,
    QWIL_MOD_CTRL = 0x2,
    QWIL_MOD_LALT = 0x4,
    QWIL_MOD_RALT = 0x8,
    QWIL_MOD_ALT = QWIL_MOD_LALT | QWIL_MOD_RALT,
};

struct QwilBuiltinKey {
    const char *name;
    int scan;
};

enum { QWIL_BUILTIN_KEY_COUNT = 98 };
extern const QwilBuiltinKey qwil_builtin_keys[QWIL_BUILTIN_KEY_COUNT];

// Set-1 scan code (0..0x1ff) of an SDL scancode; 0 when the key has none.
int qwil_keys_scan_from_usb(int usb);
// The lowest SDL scancode giving that set-1 code; 0 when none does.
int qwil_keys_usb_from_scan(int scan);
// DirectInput-style key index of a set-1 code (extended keys have 0x80).
int qwil_keys_dik_from_scan(int scan);

// Per-window keyboard state of the translator: which codes were handed
// out pressed, so that a release is delivered exactly when its press was.
struct QwilKeyState {
    unsigned char pressed[64];
};

struct QwilKeyOut {
    int code;
    int down;
};

// One key press or release: the key event (0x1000 + scan) and, for a
// press of tab, backspace (127 with Ctrl), enter or escape, that control
// character as a second event; Ctrl+letter gives no character. Keys
// that never arrive as key messages (either Alt key, F10, anything
// pressed while Alt is held) give nothing. keysym is the
// layout's character for the key (lower-case letter for letter keys).
// Returns the number of events written to out (0..2).
int qwil_keys_translate(QwilKeyState *state, int usb, int keysym, int mods,
                        int down, QwilKeyOut out[2]);

// Character events of a piece of UTF-8 text input: the code points
// 1..255, in order, without control characters other than 8, 9, 13, 27
// and 127; nothing while the left Alt key is held (Alt+letter
// is a menu accelerator, never a character). Returns the count written
// (at most max).
int qwil_keys_text(const char *utf8, int mods, int *codes, int max);

// Keyboard tables and the key/text translation of the window procedure.

#include "platform/qwil_keys.h"

#include <array>
#include <cstddef>

// The names the library knows without asking the system, in lookup order.
// "Space" and the single blank share 0x39.
const QwilBuiltinKey qwil_builtin_keys[QWIL_BUILTIN_KEY_COUNT] = {
    {"Esc", 0x01},          {"0", 0x0b},           {"1", 0x02},          {"2", 0x03},
    {"3", 0x04},            {"4", 0x05},           {"5", 0x06},          {"6", 0x07},
    {"7", 0x08},            {"8", 0x09},           {"9", 0x0a},          {"A", 0x1e},
    {"B", 0x30},            {"C", 0x2e},           {"D", 0x20},          {"E", 0x12},
    {"F", 0x21},            {"G", 0x22},           {"H", 0x23},          {"I", 0x17},
    {"J", 0x24},            {"K", 0x25},           {"L", 0x26},          {"M", 0x32},
    {"N", 0x31},            {"O", 0x18},           {"P", 0x19},          {"Q", 0x10},
    {"R", 0x13},            {"S", 0x1f},           {"T", 0x14},          {"U", 0x16},
    {"V", 0x2f},            {"W", 0x11},           {"X", 0x2d},          {"Y", 0x15},
    {"Z", 0x2c},            {"-", 0x0c},           {"=", 0x0d},          {"[", 0x1a},
    {"]", 0x1b},            {";", 0x27},           {"'", 0x28},          {"`", 0x29},
    {"\\", 0x2b},           {",", 0x33},           {".", 0x34},          {"/", 0x35},
    {"Backspace", 0x0e},    {"Tab", 0x0f},         {"Enter", 0x1c},      {"Left Ctrl", 0x1d},
    {"Left Shift", 0x2a},   {"Right Shift", 0x36}, {"Space", 0x39},      {" ", 0x39},
    {"Caps Lock", 0x3a},    {"Right Ctrl", 0x11d}, {"Insert", 0x152},    {"Delete", 0x153},
    {"Home", 0x147},        {"End", 0x14f},        {"Page Up", 0x149},   {"Page Down", 0x151},
    {"Up", 0x148},          {"Down", 0x150},       {"Left", 0x14b},      {"Right", 0x14d},
    {"F1", 0x3b},           {"F2", 0x3c},          {"F3", 0x3d},         {"F4", 0x3e},
    {"F5", 0x3f},           {"F6", 0x40},          {"F7", 0x41},         {"F8", 0x42},
    {"F9", 0x43},           {"F10", 0x44},         {"F11", 0x57},        {"F12", 0x58},
    {"Pause", 0x45},        {"Num Lock", 0x145},   {"Keypad /", 0x135},  {"Keypad *", 0x37},
    {"Keypad -", 0x4a},     {"Keypad 7", 0x47},    {"Keypad 8", 0x48},   {"Keypad 9", 0x49},
    {"Keypad +", 0x4e},     {"Keypad 4", 0x4b},    {"Keypad 5", 0x4c},   {"Keypad 6", 0x4d},
    {"Keypad 1", 0x4f},     {"Keypad 2", 0x50},    {"Keypad 3", 0x51},   {"Keypad Enter", 0x11c},
    {"Keypad 0", 0x52},     {"Keypad .", 0x53},
};

// SDL scancodes are USB HID keyboard usage ids. Each pair maps one to the
// scan code a PC keyboard sends in set 1, with 0x100 for the E0-prefixed
// (extended) keys. Pause sends E1 1D 45 and is reported as 0x45, so Num
// Lock, which shares 0x45, is reported extended as 0x145.
struct UsbScan {
    short usb;
    short scan;
};

static constexpr UsbScan usb_scan_pairs[] = {
    {4, 0x1e},   {5, 0x30},   {6, 0x2e},   {7, 0x20},   {8, 0x12},   {9, 0x21},
    {10, 0x22},  {11, 0x23},  {12, 0x17},  {13, 0x24},  {14, 0x25},  {15, 0x26},
    {16, 0x32},  {17, 0x31},  {18, 0x18},  {19, 0x19},  {20, 0x10},  {21, 0x13},
    {22, 0x1f},  {23, 0x14},  {24, 0x16},  {25, 0x2f},  {26, 0x11},  {27, 0x2d},
    {28, 0x15},  {29, 0x2c},                                         // A..Z
    {30, 0x02},  {31, 0x03},  {32, 0x04},  {33, 0x05},  {34, 0x06},  {35, 0x07},
    {36, 0x08},  {37, 0x09},  {38, 0x0a},  {39, 0x0b},               // 1..9, 0
    {40, 0x1c},  {41, 0x01},  {42, 0x0e},  {43, 0x0f},  {44, 0x39},  // Return Esc BS Tab Space
    {45, 0x0c},  {46, 0x0d},  {47, 0x1a},  {48, 0x1b},  {49, 0x2b},  // - = [ ] backslash
    {50, 0x2b},  {51, 0x27},  {52, 0x28},  {53, 0x29},  {54, 0x33},  // non-US # ; ' ` ,
    {55, 0x34},  {56, 0x35},  {57, 0x3a},                            // . / Caps Lock
    {58, 0x3b},  {59, 0x3c},  {60, 0x3d},  {61, 0x3e},  {62, 0x3f},  {63, 0x40},
    {64, 0x41},  {65, 0x42},  {66, 0x43},  {67, 0x44},  {68, 0x57},  {69, 0x58},  // F1..F12
    {70, 0x137}, {71, 0x46},  {72, 0x45},                            // PrtSc ScrLk Pause
    {73, 0x152}, {74, 0x147}, {75, 0x149}, {76, 0x153}, {77, 0x14f}, {78, 0x151},
    {79, 0x14d}, {80, 0x14b}, {81, 0x150}, {82, 0x148},              // Ins..PgDn, arrows
    {83, 0x145}, {84, 0x135}, {85, 0x37},  {86, 0x4a},  {87, 0x4e},  {88, 0x11c},
    {89, 0x4f},  {90, 0x50},  {91, 0x51},  {92, 0x4b},  {93, 0x4c},  {94, 0x4d},
    {95, 0x47},  {96, 0x48},  {97, 0x49},  {98, 0x52},  {99, 0x53},  // keypad
    {100, 0x56}, {101, 0x15d}, {102, 0x15e}, {103, 0x59},            // non-US \ Menu Power KP=
    {104, 0x64}, {105, 0x65}, {106, 0x66}, {107, 0x67}, {108, 0x68}, {109, 0x69},
    {110, 0x6a}, {111, 0x6b}, {112, 0x6c}, {113, 0x6d}, {114, 0x6e}, {115, 0x76},  // F13..F24
    {127, 0x120}, {128, 0x130}, {129, 0x12e},                        // Mute Vol+ Vol-
    {133, 0x7e}, {135, 0x73}, {136, 0x70}, {137, 0x7d}, {138, 0x79}, {139, 0x7b},
    {224, 0x1d}, {225, 0x2a}, {226, 0x38}, {227, 0x15b},             // left Ctrl Shift Alt GUI
    {228, 0x11d}, {229, 0x36}, {230, 0x138}, {231, 0x15c},           // right Ctrl Shift Alt GUI
    {258, 0x119}, {259, 0x110}, {260, 0x124}, {261, 0x122}, {262, 0x120},  // media
    {264, 0x132}, {265, 0x16c}, {266, 0x121}, {267, 0x16b}, {268, 0x165},
    {269, 0x132}, {270, 0x16a}, {271, 0x169}, {272, 0x168}, {273, 0x167}, {274, 0x166},
};

enum { USB_CODES = 512, SCAN_CODES = 512 };

static constexpr std::array<short, USB_CODES> make_scan_of_usb()
{
    std::array<short, USB_CODES> t{};
    for (const UsbScan &p : usb_scan_pairs)
        if (t[p.usb] == 0)
            t[p.usb] = p.scan;
    return t;
}

static constexpr std::array<short, SCAN_CODES> make_usb_of_scan()
{
    std::array<short, SCAN_CODES> t{};
    for (int usb = 0; usb < USB_CODES; usb++) {
        short scan = make_scan_of_usb()[usb];
        if (scan && t[scan] == 0)
            t[scan] = (short)usb;
    }
    return t;
}

static constexpr std::array<short, USB_CODES> scan_of_usb = make_scan_of_usb();
static constexpr std::array<short, SCAN_CODES> usb_of_scan = make_usb_of_scan();

static_assert(scan_of_usb[4] == 0x1e && scan_of_usb[228] == 0x11d && scan_of_usb[88] == 0x11c);
static_assert(usb_of_scan[0x2b] == 49, "backslash names the 0x2b key, not the non-US hash key");

int qwil_keys_scan_from_usb(int usb)
{
    if (usb < 0 || usb >= USB_CODES)
        return 0;
    return scan_of_usb[(size_t)usb];
}

int qwil_keys_usb_from_scan(int scan)
{
    if (scan <= 0 || scan >= SCAN_CODES)
        return 0;
    return usb_of_scan[(size_t)scan];
}

int qwil_keys_dik_from_scan(int scan)
{
    // DirectInput key indices mark extended keys with 0x80 and swap Pause
    // and Num Lock relative to the window's codes.
    if (scan == 0x45)
        return 0xc5;
    if (scan == 0x145)
        return 0x45;
    return (scan & 0x7f) | ((scan & 0x100) ? 0x80 : 0);
}

// ---------------------------------------------------------------- translation

enum { USB_F10 = 67, USB_LALT = 226, USB_RALT = 230, USB_TAB = 43, USB_BACKSPACE = 42,
       USB_RETURN = 40, USB_KP_ENTER = 88, USB_ESCAPE = 41 };

static bool state_test(const QwilKeyState *s, int scan)
{
    return (s->pressed[scan >> 3] >> (scan & 7)) & 1;
}

static void state_set(QwilKeyState *s, int scan, bool on)
{
    if (on)
        s->pressed[scan >> 3] |= (unsigned char)(1u << (scan & 7));
    else
        s->pressed[scan >> 3] &= (unsigned char)~(1u << (scan & 7));
}

static int control_character(int usb, int keysym, int mods)
{
    switch (usb) {
    case USB_TAB:
        return 9;
    case USB_BACKSPACE:
        return (mods & QWIL_MOD_CTRL) ? 127 : 8;
    case USB_RETURN:
    case USB_KP_ENTER:
        return 13;
    case USB_ESCAPE:
        return 27;
    }
    // Ctrl+letter gives no character: codes 1..26 would collide with the
    // codes the program gives a meaning of its own (16 is the menus' drag).
    return 0;
}

// The only control characters handed out: backspace, tab, enter, escape
// and delete.
static bool allowed_control(unsigned cp)
{
    return cp >= 32 || cp == 8 || cp == 9 || cp == 13 || cp == 27;
}

int qwil_keys_translate(QwilKeyState *state, int usb, int keysym, int mods,
                        int down, QwilKeyOut out[2])
{
    int scan = qwil_keys_scan_from_usb(usb);
    if (!scan)
        return 0;
    if (!down) {
        // A release goes out only for a press that went out, so a key let
        // go while Alt is held does not stay down in the game.
        if (!state_test(state, scan))
            return 0;
        state_set(state, scan, false);
        out[0] = {0x1000 + scan, 0};
        return 1;
    }
    if (usb == USB_LALT || usb == USB_RALT || usb == USB_F10 || (mods & QWIL_MOD_ALT))
        return 0;
    state_set(state, scan, true);
    out[0] = {0x1000 + scan, 1};
    int ch = control_character(usb, keysym, mods);
    if (!ch)
        return 1;
    out[1] = {ch, 1};
    return 2;
}

int qwil_keys_text(const char *utf8, int mods, int *codes, int max)
{
    if (mods & QWIL_MOD_LALT)
        return 0;
    int n = 0;
    const unsigned char *p = (const unsigned char *)utf8;
    while (*p && n < max) {
        unsigned cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xe0) == 0xc0) {
            cp = *p & 0x1f;
            extra = 1;
        } else if ((*p & 0xf0) == 0xe0) {
            cp = *p & 0x0f;
            extra = 2;
        } else if ((*p & 0xf8) == 0xf0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            p++;  // stray continuation or invalid lead byte
            continue;
        }
        p++;
        bool ok = true;
        for (int i = 0; i < extra; i++) {
            if ((*p & 0xc0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (*p & 0x3f);
            p++;
        }
        if (ok && cp >= 1 && cp <= 255 && allowed_control(cp))
            codes[n++] = (int)cp;
    }
    return n;
}

// Test-only event script of the stand-in layer. When the environment
// variable "QWIL_EVENT_SCRIPT" names a file, each line of it acts at the
// end of one displayed frame (frames counted from 1), before the swap:
//
//   <frame> key <SDL key name> down|up     e.g. "12 key Return down"
//   <frame> text <characters>              text input, as typed
//   <frame> move <x> <y>                   the pointer to a window point
//   <frame> button <1|2|3> down|up         mouse button (left 1)
//   <frame> close                          the window's close button
//   <frame> capture <file>                 the drawn frame as a binary PPM
//   <frame> wait <frames> <file>           the later lines hold until the
//                                          file exists, at most <frames>
//                                          frames
//
// Frames a wait holds are not counted: the lines after it keep their
// distance from it, however long it held.
//
// Lines starting with '#' and empty lines are skipped. Events are pushed
// as SDL events, so they take the window's own translation path.

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qwil_base.h"
#include "platform/qwil_sdl.h"

namespace {

struct ScriptLine {
    long frame;
    std::string verb;
    std::string rest;
};

struct Script {
    bool loaded = false;
    std::vector<ScriptLine> lines;
    size_t next = 0;
    long frame = 0;
    std::string wait_file;   // the file a wait holds for
    long wait_left = 0;      // frames it may still hold; 0 = none
};

Script script;

void script_load(void)
{
    script.loaded = true;
    const char *path = getenv("QWIL_EVENT_SCRIPT");
    if (!path || !*path)
        return;
    FILE *f = fopen(path, "r");
    if (!f) {
        qwil_log("Can't open event script %s\n", path);
        return;
    }
    char buf[1024];
    while (fgets(buf, sizeof buf, f)) {
        buf[strcspn(buf, "\r\n")] = '\0';
        char *p = buf;
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == '#')
            continue;
        char *end;
        long frame = strtol(p, &end, 10);
        if (end == p)
            continue;
        p = end;
        while (*p == ' ')
            p++;
        char *verb_end = p + strcspn(p, " ");
        std::string verb(p, verb_end);
        p = verb_end;
        if (*p == ' ')
            p++;
        script.lines.push_back({frame, verb, p});
    }
    fclose(f);
    // Lines act in frame order; lines of one frame keep their file order.
    std::vector<ScriptLine> sorted;
    for (const ScriptLine &l : script.lines) {
        size_t at = sorted.size();
        while (at > 0 && sorted[at - 1].frame > l.frame)
            at--;
        sorted.insert(sorted.begin() + (long)at, l);
    }
    script.lines.swap(sorted);
}

// "Return down": the key name is everything before the last word.
void script_key(const std::string &rest)
{
    size_t space = rest.rfind(' ');
    if (space == std::string::npos)
        return;
    std::string name = rest.substr(0, space);
    int down = rest.compare(space + 1, std::string::npos, "down") == 0;
    SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
    if (sc == SDL_SCANCODE_UNKNOWN) {
        qwil_log("Event script: unknown key %s\n", name.c_str());
        return;
    }
    qwil_sdl_test_push_key((int)sc, (int)SDL_GetKeyFromScancode(sc), down);
}

void script_capture(void *handle, const std::string &file)
{
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize((SDL_Window *)handle, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    std::vector<unsigned char> rgb((size_t)w * (size_t)h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    FILE *f = fopen(file.c_str(), "wb");
    if (!f) {
        qwil_log("Event script: can't write %s\n", file.c_str());
        return;
    }
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = h - 1; y >= 0; y--)   // GL rows run bottom up
        fwrite(rgb.data() + (size_t)y * (size_t)w * 3, 1, (size_t)w * 3, f);
    fclose(f);
}

bool script_file_exists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

// "wait 2400 /tmp/x/results.txt": true when the wait holds (the file is
// not there yet).
bool script_wait_start(const std::string &rest)
{
    long frames = 0;
    int used = 0;
    if (sscanf(rest.c_str(), "%ld %n", &frames, &used) != 1 || frames <= 0 ||
        rest[(size_t)used] == '\0') {
        qwil_log("Event script: bad wait '%s'\n", rest.c_str());
        return false;
    }
    script.wait_file = rest.substr((size_t)used);
    if (script_file_exists(script.wait_file))
        return false;
    script.wait_left = frames;
    return true;
}

// True while a wait holds this frame.
bool script_holding(void)
{
    if (script.wait_left <= 0)
        return false;
    if (script_file_exists(script.wait_file)) {
        script.wait_left = 0;
        return false;
    }
    script.wait_left--;
    return true;
}

}  // namespace

void qwil_sdl_script_frame(void *handle)
{
    if (!script.loaded)
        script_load();
    if (script.next >= script.lines.size() || script_holding())
        return;
    script.frame++;
    while (script.next < script.lines.size() && script.lines[script.next].frame <= script.frame) {
        const ScriptLine &l = script.lines[script.next++];
        if (l.verb == "key") {
            script_key(l.rest);
        } else if (l.verb == "text") {
            qwil_sdl_test_push_text(l.rest.c_str());
        } else if (l.verb == "move") {
            int x = 0, y = 0;
            if (sscanf(l.rest.c_str(), "%d %d", &x, &y) == 2)
                qwil_sdl_test_warp_cursor(handle, x, y);
        } else if (l.verb == "button") {
            int b = 0;
            char state[8] = "";
            if (sscanf(l.rest.c_str(), "%d %7s", &b, state) == 2)
                qwil_sdl_test_push_mouse_button(b, strcmp(state, "down") == 0);
        } else if (l.verb == "close") {
            qwil_sdl_test_push_close(handle);
        } else if (l.verb == "capture") {
            script_capture(handle, l.rest);
        } else if (l.verb == "wait") {
            if (script_wait_start(l.rest))
                break;
        } else {
            qwil_log("Event script: unknown line '%s'\n", l.verb.c_str());
        }
    }
}

// Screenshots, the video stream on standard output and the audio capture
// file.

#include "frontend/capture.h"

#include <GL/gl.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "core/files.h"
#include "core/image.h"
#include "core/msg.h"
#include "core/stream.h"
#include "platform/qwil_audio.h"
#include "platform/qwil_base.h"
#include "core/util.h"

// Copies drawn frames and mixed sound out of the running game. A screenshot request only sets a
// flag, and the pixels are read when the frame ends, while the video path reads every frame once
// it is started. Both picture paths share one readback, which gives rows bottom-up. Sound goes
// separately, one fragment per tick, into a file that must be opened first.
int screenshot_counter;

namespace {

enum { AUDIO_TICK_BYTES = 1380 };

int screenshot_pending;
int video_running;
Stream *audio_file;

// The pixels come from malloc, so the smart pointer has to release them with free, not delete.
struct FreeBytes {
    void operator()(unsigned char *p) const { free(p); }
};
typedef std::unique_ptr<unsigned char, FreeBytes> Pixels;

// The whole frame being drawn, rows bottom-up; null when the size is not
// drawable or the memory is not there.
Pixels read_frame(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    Pixels rgb((unsigned char *)malloc((size_t)width * (size_t)height * 3));
    if (!rgb)
        return nullptr;
    // OpenGL pads rows to 4 bytes by default; at width 1001 a row of 3003 bytes would take 3004
    // and run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.get());
    return rgb;
}

}  // namespace

int capture_screenshot_number(const char *const *names)
{
    if (screenshot_counter > 0) {
        int n = screenshot_counter;
        if (screenshot_counter < INT_MAX)
            screenshot_counter++;
        return n;
    }
    unsigned highest = 0;
    for (int i = 0; names && names[i]; i++) {
        unsigned n = 0;
        if (sscanf(names[i], "screenshot%u", &n) == 1 && n > highest)
            highest = n;
    }
    // Leaves room for both the returned number and the stored next one. With 7 as the highest, 8
    // is returned and the counter becomes 9.
    if (highest > (unsigned)INT_MAX - 2)
        highest = (unsigned)INT_MAX - 2;
    screenshot_counter = (int)highest + 2;
    return (int)highest + 1;
}

void capture_request_screenshot(void)
{
    screenshot_pending = 1;
}

void capture_take_screenshot(int width, int height)
{
    if (!screenshot_pending)
        return;
    // Cleared before the work, so a failed read or write is not tried again on each later frame.
    screenshot_pending = 0;
    int n = capture_screenshot_number(fs_list_names());
    Pixels rgb = read_frame(width, height);
    if (!rgb)
        return;
    char name[64];
    snprintf(name, sizeof name, "@screenshot%03d.png", n);
    if (img_write_png_rgb(name, rgb.get(), width, height))
        msg_print("Saved \"%s\"", name + 1);
    else
        msg_print("Can't write \"%s\"", name + 1);
}

void capture_start_video(void)
{
    // A reader that goes away gives a failed write instead of the signal.
    signal(SIGPIPE, SIG_IGN);
    video_running = 1;
}

int capture_write_ppm(FILE *out, const unsigned char *rgb, int width, int height)
{
    if (fprintf(out, "P6\n%d %d\n255\n", width, height) < 0)
        return 0;
    size_t row = (size_t)width * 3;
    for (int y = height - 1; y >= 0; y--)
        if (fwrite(rgb + (size_t)y * row, 1, row, out) != row)
            return 0;
    // Flushing here makes a failure hidden by buffering show up with this frame.
    return fflush(out) == 0 && !ferror(out);
}

void capture_video_frame(int width, int height)
{
    if (!video_running)
        return;
    Pixels rgb = read_frame(width, height);
    if (!rgb)
        return;
    if (!capture_write_ppm(stdout, rgb.get(), width, height)) {
        video_running = 0;
        msg_print("Video recording stopped: can't write to standard output");
    }
}

int capture_open_audio(const char *name)
{
    // Closes an earlier capture first, so its stream is not lost when the pointer is replaced.
    capture_close_audio();
    audio_file = fs_open(name, "wb");
    if (!audio_file) {
        msg_print("Can't create the audio capture file \"%s\": nothing is recorded", name);
        return 0;
    }
    return 1;
}

void capture_close_audio(void)
{
    if (audio_file)
        fs_close(audio_file);
    audio_file = nullptr;
}

void capture_audio_tick(void)
{
    if (!sound_device)
        return;
    // The sound is mixed even when no file is open; only the write depends on the file.
    unsigned char *fragment = qwil_audio_render(sound_device);
    if (fragment && audio_file)
        fs_write(audio_file, fragment, AUDIO_TICK_BYTES);
}

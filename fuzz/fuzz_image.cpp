// The raw image formats: PPM (P3/P6), PGM (P2/P5) and the delta images
// (Q6/Q7), read as RGB, as grey and as RGBA from one file.
#include <stdlib.h>

#include "core/image.h"
#include "core/stream.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::string name = fuzz_put("i.img", data, size);
    unsigned char *pixels = nullptr;
    int w, h;
    if (Stream *s = fs_open(name.c_str(), "rb")) {
        if (img_read_rgb_stream(s, &pixels, &w, &h))
            free(pixels);
        fs_close(s);
    }
    if (Stream *s = fs_open(name.c_str(), "rb")) {
        if (img_read_pgm(s, &pixels, &w, &h))
            free(pixels);
        fs_close(s);
    }
    if (img_load_rgba(name.c_str(), &pixels, &w, &h))
        free(pixels);
    fuzz_clear();
    return 0;
}

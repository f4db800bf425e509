// PNG images and their info text: the first part is "p.png", a second part
// its side file "p.png.info". Read as colour with the info text, as 16-bit
// grey and as RGBA.
#include <stdlib.h>

#include "core/image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    std::string name = fuzz_put("p.png", parts[0]);
    if (parts.size() > 1)
        fuzz_put("p.png.info", parts[1]);
    unsigned char *pixels = nullptr;
    char *info = nullptr;
    int w, h, bpp;
    if (img_read_png(name.c_str(), &pixels, &w, &h, &bpp, &info)) {
        free(pixels);
        free(info);
    }
    uint16_t *samples = nullptr;
    if (img_read_png16(name.c_str(), &samples, &w, &h))
        free(samples);
    if (img_load_rgba(name.c_str(), &pixels, &w, &h))
        free(pixels);
    fuzz_clear();
    return 0;
}

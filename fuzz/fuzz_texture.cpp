// The texture loader's own formats: "ANIM1" animations (with "Q7" frames
// and "PNG" frames naming other files) and "LINK" files, loaded through
// tex_load and tex_load_image. Links stay known for the run, so every
// input gets a name of its own; a second part is the image "x/f.png".
#include <stdio.h>

#include "core/texture.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static unsigned long serial;
    fuzz_init();
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    char rel[64];
    snprintf(rel, sizeof rel, "x/t%lu", serial++);
    std::string name = fuzz_put(rel, parts[0]);
    if (parts.size() > 1)
        fuzz_put("x/f.png", parts[1]);
    tex_load(name.c_str());
    unsigned char *pixels;
    int w, h;
    tex_load_image(name.c_str(), &pixels, &w, &h);
    fuzz_collect();
    fuzz_clear();
    return 0;
}

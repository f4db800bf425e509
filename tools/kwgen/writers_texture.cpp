// PPM, ANIM1 and LINK writers.
#include "tools/kwgen/writers_texture.h"

#include <stdio.h>

#include "tools/kwgen/writers_image.h"

// Puts a short text header in front of each format's payload; raw pixels are appended by length,
// since they may hold zero bytes.
std::string kwgen_encode_ppm(const unsigned char *rgb, int width, int height)
{
    char header[64];
    snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    std::string out = header;
    out.append((const char *)rgb, (size_t)width * (size_t)height * 3);
    return out;
}

std::string kwgen_encode_anim(int frame_time, int loop, const std::vector<int> &sequence,
                              const std::vector<KwgenAnimImage> &images)
{
    char line[96];
    snprintf(line, sizeof line, "ANIM1\n%d %d %d %d\n", (int)sequence.size(), (int)images.size(),
             frame_time, loop);
    std::string out = line;
    for (size_t i = 0; i < sequence.size(); i++) {
        // Indices are parted by single spaces and the last one ends the line, so {0, 1, 2} gives
        // "0 1 2"; an empty sequence adds no line.
        snprintf(line, sizeof line, "%d%c", sequence[i], i + 1 < sequence.size() ? ' ' : '\n');
        out += line;
    }
    for (const KwgenAnimImage &im : images) {
        // A set png_name wins: rgba, width and height are then not read.
        if (im.png_name) {
            out += "PNG ";
            out += im.png_name;
            out += "\n";
        } else {
            out += kwgen_encode_delta(im.rgba, im.width, im.height, 4);
            out += "\n";
        }
    }
    return out;
}

std::string kwgen_encode_link(const std::string &target)
{
    return "LINK " + target + "\n";
}

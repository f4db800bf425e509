// Texture files the game reads but never writes: binary PPM ("P6"),
// animated sequences ("ANIM1", the ".seq" files) and links ("LINK"). They
// build the file's bytes in memory; the caller writes them where it wants
// (the sample content generator, the tests).
#pragma once

#include <string>
#include <vector>

// A "P6" image (maximum value 255) from packed RGB pixels, rows top to
// bottom.
std::string kwgen_encode_ppm(const unsigned char *rgb, int width, int height);

// One image of an animation: inline RGBA pixels (a "Q7" delta image), or,
// when png_name is set, a "PNG" line naming a PNG file.
struct KwgenAnimImage {
    const unsigned char *rgba;  // width x height x 4, rows top to bottom
    int width;
    int height;
    const char *png_name;
};

// An "ANIM1" file: the sequence of image indices shown one after the other,
// frame_time ticks each, wrapping round when loop is set.
std::string kwgen_encode_anim(int frame_time, int loop, const std::vector<int> &sequence,
                              const std::vector<KwgenAnimImage> &images);

// A "LINK" file leading to the texture of that name.
std::string kwgen_encode_link(const std::string &target);

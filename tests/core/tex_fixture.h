// Fixtures for the texture and model tests: image files written into the
// test's own folder, and the messages printed since a mark.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/image.h"
#include "core/msg.h"
#include "support/test_support.h"
#include "tools/kwgen/writers_image.h"

struct TexRgb {
    unsigned char r, g, b;
};

// A PNG of one colour per pixel, written with the project's PNG writer
// (which takes its rows bottom-up).
inline std::string tex_test_png(const std::string &path, int w, int h, TexRgb (*colour)(int, int))
{
    std::vector<unsigned char> rows((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            TexRgb c = colour(x, y);
            unsigned char *p = &rows[((size_t)(h - 1 - y) * w + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    EXPECT_EQ(img_write_png_rgb(path.c_str(), rows.data(), w, h), 1) << path;
    return path;
}

inline std::string tex_test_png_solid(const std::string &path, int w, int h)
{
    return tex_test_png(path, w, h, [](int, int) { return TexRgb{40, 80, 120}; });
}

// An inline "Q7" image of one RGBA colour (magic included).
inline std::string tex_test_q7(int w, int h, unsigned char r, unsigned char g, unsigned char b,
                               unsigned char a)
{
    std::vector<unsigned char> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    }
    return kwgen_encode_delta(px.data(), w, h, 4);
}

inline std::vector<std::string> tex_test_messages_since(int mark)
{
    std::vector<std::string> out;
    for (int i = mark; i != message_ring.msg_ring_next; i = (i + 1) % MSG_RING_LINES)
        out.push_back(message_ring.msg_ring[i]);
    return out;
}

inline bool tex_test_said(int mark, const std::string &text)
{
    for (const std::string &line : tex_test_messages_since(mark))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

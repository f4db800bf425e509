// Small height fields filled directly, for tests of the terrain queries and
// of everything that reads the ground.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "world/terrain.h"

struct TestField {
    std::unique_ptr<Terrain> terrain;  // heap: the record is large
    std::vector<float> heights;
    std::vector<unsigned char> tiles;

    Terrain *operator->() { return terrain.get(); }
    Terrain *get() { return terrain.get(); }
};

// A field of size exponent n (S = 2^(n+1) + 1 samples a side) with cell
// size c; sample (i, j) gets height(i, j). The tile map is all 0.
inline TestField test_field(int n, float c, const std::function<float(int, int)> &height)
{
    TestField f;
    f.terrain.reset(new Terrain());
    int s = (1 << (n + 1)) + 1;
    f.heights.resize((size_t)s * s);
    float lo = 0.0f, hi = 0.0f;
    for (int j = 0; j < s; j++) {
        for (int i = 0; i < s; i++) {
            float h = height(i, j);
            f.heights[i + (size_t)s * j] = h;
            if ((i == 0 && j == 0) || h < lo)
                lo = h;
            if ((i == 0 && j == 0) || h > hi)
                hi = h;
        }
    }
    f.tiles.assign((size_t)1 << (2 * n), 0);
    Terrain *t = f.terrain.get();
    t->heights = f.heights.data();
    t->tilemap = f.tiles.data();
    t->size_exp = n;
    t->grid_size = s;
    t->cell_size = c;
    t->tile_world_size = 2.0f * c;
    t->extent = c * (float)(s - 1);
    t->lowest = lo;
    t->highest = hi;
    t->tile_count = 1;
    t->change_counter = 1;
    return f;
}

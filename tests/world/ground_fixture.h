// A small field for the ground-texture compositor: 129 x 129 samples of
// 1 ft, 16-texel tiles, two tile kinds striped by tile-map column (even
// columns red, odd columns blue), flat full light (shading 128), and an
// optional decal.
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "core/image.h"
#include "core/util.h"
#include "support/test_terrain.h"
#include "world/decals.h"
#include "world/terrain.h"

// Supplies a terrain whose composed ground has colours known in advance, so a test can compare
// single texels against red, blue or the decal's colour. The constructor points the terrain at
// vectors held here, so the fixture must outlive each use of t() and those vectors must not be
// resized. The decal grid exists only once add_decal has run, and the destructor frees it on that
// same condition.
struct GroundFixture {
    static constexpr unsigned char red[4] = {200, 40, 40, 255};
    static constexpr unsigned char blue[4] = {40, 40, 200, 255};
    static constexpr unsigned char green[4] = {30, 220, 60, 255};

    TestField f = test_field(6, 1.0f, [](int, int) { return 0.0f; });
    std::vector<unsigned char> shading;
    std::vector<unsigned char> kind_images[2];
    std::vector<unsigned char> decal_image;
    std::vector<int> far_stamps = std::vector<int>(1, -1);
    std::vector<unsigned int> far_ids = std::vector<unsigned int>(3, 0);
    bool decals = false;

    // Fills the whole mip chain with one colour, so a sampler gets the same result whichever level
    // it picks.
    static std::vector<unsigned char> solid(int side, const unsigned char rgba[4])
    {
        std::vector<unsigned char> img(img_mip_chain_pixels(side, side) * 4);
        for (size_t k = 0; k < img.size(); k += 4)
            memcpy(&img[k], rgba, 4);
        return img;
    }

    GroundFixture()
    {
        Terrain *t = f.get();
        int s = t->grid_size;
        shading.assign((size_t)s * s * 3, 128);
        t->shading = shading.data();
        // The map holds kind indices: column 4 gets 0 (red), column 5 gets 1 (blue).
        for (int z = 0; z < 64; z++)
            for (int x = 0; x < 64; x++)
                f.tiles[x + 64 * z] = (unsigned char)(x & 1);
        t->tile_count = 2;
        kind_images[0] = solid(8, red);
        kind_images[1] = solid(8, blue);
        for (int k = 0; k < 2; k++) {
            t->tile_pixels[k] = kind_images[k].data();
            t->tile_width[k] = t->tile_height[k] = 8;
        }
        t->tile_size = 16;
        t->render_method = TERRAIN_RENDER_TEXSUBIMAGE;
        t->far_stamps = far_stamps.data();
        t->far_tiles = far_ids.data();
        t->far_normal_tiles = far_ids.data() + 1;
        t->far_spec_tiles = far_ids.data() + 2;
        // Places the ring windows far off the field, away from any tile a test composes.
        t->ring_origin_x = t->ring_origin_z = -1000000;
        t->frame_stamp = 1;
    }
    ~GroundFixture()
    {
        if (decals)
            terrain_decals_free(f.get());
    }
    Terrain *t() { return f.get(); }

    // A decal of the given colour (alpha included) centred at (x, z).
    TerrainDecal *add_decal(float x, float z, float size, float angle, const unsigned char rgba[4])
    {
        Terrain *t = f.get();
        if (!decals) {
            terrain_decals_init(t);
            decals = true;
        }
        // One buffer holds the decal's pixels, so a fixture carries one decal at a time.
        decal_image = solid(4, rgba);
        TerrainDecal d;
        memset(&d, 0, sizeof d);
        d.image = decal_image.data();
        d.image_width = d.image_height = 4;
        d.x = x;
        d.z = z;
        d.size = size;
        d.aspect = 1.0f;
        d.angle = angle;
        d.sin_angle = sinf(angle);
        d.cos_angle = cosf(angle);
        util_array_append(&t->decals, &d);
        terrain_decal_grid_add(t, t->decals.count - 1);
        // Returns the array's element, not the local, so the caller can still set its texture.
        return (TerrainDecal *)util_array_at(&t->decals, t->decals.count - 1);
    }
};

// RGB texel (x, y) of a T-texel tile.
inline const unsigned char *ground_texel(const std::vector<unsigned char> &tile, int size, int x,
                                         int y)
{
    // Rows are packed without padding: texel (2, 1) of a 16-texel tile starts at byte (2 + 16) * 3
    // = 54.
    return &tile[((size_t)x + (size_t)size * y) * 3];
}

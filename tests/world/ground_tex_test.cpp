// CPU composition of ground tiles: tile-kind transitions, decals and their
// alpha, and the light.
#include <gtest/gtest.h>

#include <vector>

#include "world/ground_fixture.h"
#include "world/ground_tex.h"

namespace {

// The buffer starts out filled with 7s, a value that appears in no expected colour, so a texel the
// composer skips fails the comparison. Texels are three bytes each with no padding between rows. x
// and z give the tile's origin in tile-map cells and s its width in cells.
std::vector<unsigned char> compose(GroundFixture &g, int x, int z, int s)
{
    std::vector<unsigned char> out((size_t)g.t()->tile_size * g.t()->tile_size * 3, 7);
    terrain_tile_compose_cpu(g.t(), out.data(), x, z, s);
    return out;
}

// Only the first three entries of rgb are compared, since a composed tile has no alpha. The slack
// applies to each channel on its own.
void expect_rgb(const unsigned char *px, const unsigned char rgb[4], int slack = 0)
{
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(px[c], rgb[c], slack) << "channel " << c;
}

}  // namespace

TEST(GroundTexCpu, TileKindsMeetAtTheCellBoundary)
{
    GroundFixture g;
    // Two tile-map cells across: texels 0..7 red, 8..15 blue, every row.
    std::vector<unsigned char> tile = compose(g, 0, 0, 2);
    for (int y : {0, 5, 15}) {
        SCOPED_TRACE(y);
        expect_rgb(ground_texel(tile, 16, 0, y), GroundFixture::red);
        expect_rgb(ground_texel(tile, 16, 7, y), GroundFixture::red);
        expect_rgb(ground_texel(tile, 16, 8, y), GroundFixture::blue);
        expect_rgb(ground_texel(tile, 16, 15, y), GroundFixture::blue);
    }
    // Four cells across at s = 4: stripes of 4 texels.
    tile = compose(g, 4, 8, 4);
    // At 16 / 4 = 4 texels a cell, texels 3, 4, 8 and 12 fall in cells 0, 1, 2 and 3, so the two
    // kinds must alternate.
    expect_rgb(ground_texel(tile, 16, 3, 3), GroundFixture::red);
    expect_rgb(ground_texel(tile, 16, 4, 3), GroundFixture::blue);
    expect_rgb(ground_texel(tile, 16, 8, 12), GroundFixture::red);
    expect_rgb(ground_texel(tile, 16, 12, 12), GroundFixture::blue);
    // The counter grows by one for each tile-map cell and is not reset between calls: 2 * 2 for
    // the first tile, 4 * 4 for the second.
    EXPECT_EQ(g.t()->composed_quads, 4 + 16);
}

TEST(GroundTexCpu, DecalCoversItsSquareAndAlphaDecides)
{
    GroundFixture g;
    // Tile (0, 0) of 2 cells is 4 ft wide; a 1 ft decal at its centre
    // covers texels 6..9 both ways.
    g.add_decal(2.0f, 2.0f, 1.0f, 0.0f, GroundFixture::green);
    std::vector<unsigned char> tile = compose(g, 0, 0, 2);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // A texel is 4 ft / 16 = 0.25 ft wide. The decal spans 1.5 to 2.5 ft, which is 6 to 10
            // in texels, so the last column inside is 9.
            bool inside = x >= 6 && x <= 9 && y >= 6 && y <= 9;
            const unsigned char *want =
                inside ? GroundFixture::green : x < 8 ? GroundFixture::red : GroundFixture::blue;
            SCOPED_TRACE(testing::Message() << x << "," << y);
            expect_rgb(ground_texel(tile, 16, x, y), want);
        }
    // Turned by 45 degrees it still covers its centre and not the corners.
    g.t()->decals.count = 0;
    // Setting the count alone does not touch the grid built from the old list, so it is rebuilt
    // before the next decal goes in.
    terrain_decal_grid_rebuild(g.t());
    TerrainDecal *d = g.add_decal(2.0f, 2.0f, 2.0f, 0.7853982f, GroundFixture::green);
    tile = compose(g, 0, 0, 2);
    expect_rgb(ground_texel(tile, 16, 7, 8), GroundFixture::green);
    // The turned square reaches 1.41 ft from its centre along each axis. Texel (8, 4) lies 0.125 +
    // 0.875 = 1 ft away by summed offsets and is inside. Texel (4, 4) lies 0.875 + 0.875 = 1.75 ft
    // away and is outside, though the unturned square would cover it.
    expect_rgb(ground_texel(tile, 16, 8, 4), GroundFixture::green);
    expect_rgb(ground_texel(tile, 16, 4, 4), GroundFixture::red);
    expect_rgb(ground_texel(tile, 16, 12, 12), GroundFixture::blue);
    // Alpha 0 leaves the tile; alpha 128 blends halfway.
    for (size_t k = 3; k < g.decal_image.size(); k += 4)
        g.decal_image[k] = 0;
    // The decal reads the fixture's own bytes, so the later change to alpha 128 needs no new
    // assignment.
    d->image = g.decal_image.data();
    tile = compose(g, 0, 0, 2);
    expect_rgb(ground_texel(tile, 16, 7, 8), GroundFixture::red);
    for (size_t k = 3; k < g.decal_image.size(); k += 4)
        g.decal_image[k] = 128;
    tile = compose(g, 0, 0, 2);
    // The weights are 128 and 127 out of 255, which gives (114, 130, 50). The slack of 1 below
    // leaves room for a different rounding.
    const unsigned char half[4] = {(30 * 128 + 200 * 127) / 255, (220 * 128 + 40 * 127) / 255,
                                   (60 * 128 + 40 * 127) / 255, 255};
    expect_rgb(ground_texel(tile, 16, 7, 8), half, 1);
}

TEST(GroundTexCpu, ShadingOf128KeepsTheColourAnd255NearlyDoublesIt)
{
    GroundFixture g;
    std::vector<unsigned char> lit = compose(g, 0, 0, 2);
    expect_rgb(ground_texel(lit, 16, 3, 3), GroundFixture::red);
    for (unsigned char &b : g.shading)
        b = 255;
    lit = compose(g, 0, 0, 2);
    // Light scales a colour by light / 128 and saturates: 200 would become 398 and stops at 255,
    // while 40 becomes 79.
    const unsigned char bright[4] = {255, 40 * 255 / 128, 40 * 255 / 128, 255};
    expect_rgb(ground_texel(lit, 16, 3, 3), bright);
    // Shade only from sample x = 2 on: the first tile-map cell keeps its
    // light, the second goes dark once past the ramp.
    for (int z = 0; z < g.t()->grid_size; z++)
        for (int x = 0; x < g.t()->grid_size; x++)
            for (int c = 0; c < 3; c++)
                g.shading[((size_t)x + (size_t)g.t()->grid_size * z) * 3 + c] = x >= 2 ? 0 : 128;
    lit = compose(g, 0, 0, 2);
    expect_rgb(ground_texel(lit, 16, 0, 5), GroundFixture::red);
    const unsigned char dark[4] = {0, 0, 0, 255};
    expect_rgb(ground_texel(lit, 16, 12, 5), dark);
}

TEST(GroundTexCpu, SpansGiveTheSameResultsAsThePerTexelPath)
{
    GroundFixture g;
    // The light runs from 60 to 209, on both sides of the neutral 128, and differs between
    // neighbouring bytes, so a mixed-up sample or channel changes the result.
    for (int k = 0; k < (int)g.shading.size(); k++)
        g.shading[k] = (unsigned char)(60 + (k * 37) % 150);
    g.add_decal(2.0f, 2.3f, 1.7f, 0.4f, GroundFixture::green);
    // A step of 8 bytes reaches the alpha of every other pixel, so blended pixels alternate with
    // ones that keep their alpha.
    for (size_t k = 3; k < g.decal_image.size(); k += 8)
        g.decal_image[k] = 90;
    // The flag is global and selects the path, so it is put back before the comparison for the
    // tests that follow.
    int saved = mmx_available;
    mmx_available = 0;
    std::vector<unsigned char> plain = compose(g, 0, 0, 2);
    mmx_available = 1;
    std::vector<unsigned char> spans = compose(g, 0, 0, 2);
    mmx_available = saved;
    EXPECT_EQ(plain, spans);
}

TEST(GroundTexCpu, DecalOutsideTheTileIsClipped)
{
    // A raster of a quad lying mostly off the tile writes only inside.
    std::vector<unsigned char> tile(16 * 16 * 3, 9);
    std::vector<unsigned char> img = GroundFixture::solid(2, GroundFixture::green);
    // The quad is a diamond around (10, 10) reaching 30 texels each way. It covers the whole tile,
    // and most of its area lies outside.
    const float corners[8] = {10.0f, -20.0f, 40.0f, 10.0f, 10.0f, 40.0f, -20.0f, 10.0f};
    const float start[2] = {10.0f, -20.0f};
    terrain_raster_decal(tile.data(), 16, img.data(), 2, 2, corners, start, 0.03f, 0.03f,
                         -0.03f, 0.03f);
    expect_rgb(ground_texel(tile, 16, 10, 10), GroundFixture::green);
    const float away[8] = {100.0f, 100.0f, 120.0f, 110.0f, 110.0f, 130.0f, 90.0f, 110.0f};
    std::vector<unsigned char> before = tile;
    // Every corner is at 90 or beyond while the tile ends at 16, so not one byte may change. The
    // array also serves as the start point, because its first two values are the first corner.
    terrain_raster_decal(tile.data(), 16, img.data(), 2, 2, away, away, 0.1f, 0.0f, 0.0f, 0.1f);
    EXPECT_EQ(tile, before);
}

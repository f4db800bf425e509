// The packed bike state: records of either size unpacked into a bike on a
// small flat field. The first byte picks the version and the gap.
#include <string.h>

#include <vector>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike/bike_state.h"
#include "bike/phys_world.h"
#include "fuzz_support.h"
#include "world/terrain.h"
#include "world/track_state.h"

static unsigned int no_texture(const char *)
{
    return 0;
}
static const char *no_text(unsigned int)
{
    return nullptr;
}
static unsigned int no_label(const char *, int, int, const int *, const int *)
{
    return 0;
}
static void no_delete(unsigned int)
{
}
static MeshPart *no_model(const char *)
{
    return nullptr;
}
static ShapeInstance *no_shape(const char *)
{
    return nullptr;
}
static void no_shape_free(ShapeInstance *)
{
}
static int shaders_on(void)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static BikeObject *bike;
    static std::vector<float> heights(129 * 129, -10.0f);
    static std::vector<unsigned char> tiles(64 * 64, 0);
    static Terrain terrain;
    if (!bike) {
        fuzz_init();
        terrain.heights = heights.data();
        terrain.tilemap = tiles.data();
        terrain.size_exp = 6;
        terrain.grid_size = 129;
        terrain.cell_size = 2.0f;
        terrain.tile_world_size = 4.0f;
        terrain.extent = 256.0f;
        terrain.lowest = -10.0f;
        terrain.highest = -10.0f;
        terrain.tile_count = 1;
        terrain.change_counter = 1;
        track_world.active_terrain = &terrain;
        phys_world_create();
        const BikeAssetServices none = {no_texture, no_text,  no_text,       no_label,  no_delete,
                                        no_model,   no_shape, no_shape_free, shaders_on};
        bike_set_asset_services(&none);
        bike = bike_create("kx450f(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        if (!bike)
            abort();
    }
    if (size < 1)
        return 0;
    int version = data[0] & 1 ? BIKE_STATE_V4 : 5;
    int gap = (data[0] >> 1) & 7;
    size_t record = version == BIKE_STATE_V4 ? BIKE_STATE_V4_BYTES : BIKE_STATE_BYTES;
    for (size_t at = 1; at + record <= size; at += record)
        phys_state_unpack(bike, data + at, version, gap);
    return 0;
}

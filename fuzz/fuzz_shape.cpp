// Collision shapes (".shp"). Shapes stay cached for the whole run, so the
// module is built into the target itself and its cache emptied after
// every input.
#include "core/shape.cpp"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::string name = fuzz_put("s.shp", data, size);
    if (ShapeInstance *instance = coll_shape_instance(name.c_str()))
        coll_shape_instance_free(instance);
    if (shape_cache_ready) {
        for (int i = 0; i < shape_cache.count; i++)
            free(*(ShapeTemplate **)util_array_at(&shape_cache, i));
        shape_cache.count = 0;
    }
    fuzz_clear();
    return 0;
}

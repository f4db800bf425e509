// Models (".qx") read without GL, with their tangents.
#include "core/model.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::string name = fuzz_put("m.qx", data, size);
    if (MeshPart *parts = model_read_qx(name.c_str()))
        model_free_parts(parts);
    fuzz_clear();
    return 0;
}

#include "core/runtime_settings.h"

RuntimeSettings runtime_settings = {
    .novertexarrays = 0,
    .verbose = 0,
    .texture_detail = 0,
    .texture_compress = 1,
    .shaders_on = 1,
    .reflections = 1,
    .lod_bias = 0.0f,
    .lod_scale = 1.0f,
    .roost_frequency = 1000,
};

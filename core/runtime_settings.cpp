/*
 * Defines the one settings record with its starting values: a 640 by 480 window, shaders,
 * reflections and terrain shaders on, vertex arrays allowed, no erosion, automatic thread count.
 */
#include "core/runtime_settings.h"

RuntimeSettings runtime_settings = {
    .xres = 640,
    .yres = 480,
    .fugly = 0,
    .practice = 0,
    .novertexarrays = 0,
    .verbose = 0,
    .texture_detail = 0,
    .texture_compress = 1,
    .shaders_on = 1,
    .reflections = 1,
    .lod_bias = 0.0f,
    .lod_scale = 1.0f,
    .ground_texture_skip = 0,
    .ground_texture_size = 128,
    .ground_mipmaps = 1,
    .terrain_shaders = 1,
    .erode_amount = 0.0f,
    .terrain_detail = 0.02f,
    .roost_frequency = 1000,
    .race_threads = 0,
};

// The run-time settings: values derived once at start-up from the
// configuration and the command line, read by the renderers, the terrain,
// the physics and the race instead of the menu settings. The front end
// fills the record; it lives here so that every subsystem below the front
// end can read it. Fields are added with the modules that read them.
#pragma once

struct RuntimeSettings {
    int xres, yres;        // window size while windowed
    int fugly;             // flat shading and the cheapest scene paths
    int practice;          // robots ride the practice personality
    int novertexarrays;    // terrain and models drawn without vertex arrays
    int verbose;           // 1 with "--debug", 2 with "--super-debug"
    int texture_detail;    // mip levels skipped when model textures load
    int texture_compress;  // 0 never, 1 textures marked "[compress]", 2 always
    int shaders_on;        // the GLSL program paths
    int reflections;       // environment-mapped reflections on models
    float lod_bias;        // feet taken from every level-of-detail distance
    float lod_scale;       // factor on the viewing distance for level choice
    int ground_texture_skip;  // ground texture levels skipped (0..10)
    int ground_texture_size;  // texels per ground tile
    int ground_mipmaps;       // ground tiles get mip levels
    int terrain_shaders;      // terrain drawn with its shader programs
    float erode_amount;       // ground dug by the wheels, 0 = none
    float terrain_detail;     // terrain error threshold, copied at load
    int roost_frequency;      // dirt density: hundredths of a particle per wheel and tick
    int race_threads;         // threads of the race tick; 0 = the processors less one, at most 8
};

extern RuntimeSettings runtime_settings;

// Shared pieces of the fuzz targets: a data folder and a home folder of
// their own under a temporary folder, the input written there as a file,
// inputs split into several files, and the caches the loaders keep emptied
// after every input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Once per process: the search folders (search folder 1 is the data
// folder), no message box, the headless asset loaders.
void fuzz_init(void);

// The data folder's path, ending in '/'.
const std::string &fuzz_data_dir(void);

// Writes the bytes as the file at rel (parent folders made) inside the data
// folder; returns "@" + rel.
std::string fuzz_put(const std::string &rel, const uint8_t *data, size_t size);
std::string fuzz_put(const std::string &rel, const std::string &bytes);
// Removes every file the input left in the data and home folders.
void fuzz_clear(void);

// The whole file at path ("" when it cannot be read).
std::string fuzz_slurp(const std::string &path);
// The first line where two writes of one file differ, on standard error.
void fuzz_show_difference(const std::string &first, const std::string &second);

// The input cut at every "\n--KWFUZZ--\n" into at most max_parts pieces
// (the last one keeps any further separators).
std::vector<std::string> fuzz_split(const uint8_t *data, size_t size, size_t max_parts);

// Frees the textures, images and models the input loaded.
void fuzz_collect(void);

// A flat field 256 ft square at the height given (129 x 129 heights, a
// 64 x 64 tile map of tile 0) in the record, which is cleared first.
struct Terrain;
void fuzz_flat_terrain(Terrain *terrain, float height);
// Once per process: a flat field at -10 ft as the active terrain, the
// physics world, and bike assets that load nothing, so bikes can be made
// without a window.
void fuzz_flat_field(void);

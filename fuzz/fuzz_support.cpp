// The temporary search folders and helpers of the fuzz targets.
#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bike/bike_assets.h"
#include "bike/phys_world.h"
#include "core/files.h"
#include "core/model.h"
#include "core/texture.h"
#include "race/race_hooks.h"
#include "world/terrain.h"
#include "world/track_state.h"

// Keeps one process's fuzz files under a single temporary root. fuzz_init builds the tree and must
// run first; fuzz_put then writes inputs into the data folder and returns the "@" name that
// loaders open, and fuzz_clear empties both folders between inputs. These strings are set once,
// and a non-empty root_dir marks the set-up as done.
static std::string root_dir;
static std::string data_dir;
static std::string home_dir;

void fuzz_init(void)
{
    if (!root_dir.empty())
        return;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/kwfuzz.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        abort();
    root_dir = name.data();
    data_dir = root_dir + "/data/";
    home_dir = root_dir + "/xdg/Kestrow/";
    std::filesystem::create_directories(data_dir);
    std::filesystem::create_directories(home_dir);
    setenv("XDG_DATA_HOME", (root_dir + "/xdg").c_str(), 1);
    setenv("KW_HOME", (root_dir + "/data").c_str(), 1);
    setenv("KW_NO_MESSAGE_BOX", "1", 1);
    fs_reset();
    // The race's hooks into the layers below, as the program wires them.
    race_install_hooks();
    // The folders go when the process ends normally; a crash leaves them
    // for the finding's post-mortem.
    atexit([] {
        // The error_code overload keeps a failed removal from throwing, since an exception leaving
        // an exit handler would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(root_dir, ignored);
    });
}

const std::string &fuzz_data_dir(void)
{
    return data_dir;
}

std::string fuzz_put(const std::string &rel, const uint8_t *data, size_t size)
{
    std::string path = data_dir + rel;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)data, (std::streamsize)size);
    // The destructor of out closes the file on return, before the caller can open the name. The
    // name comes back even when the write failed.
    return "@" + rel;
}

std::string fuzz_put(const std::string &rel, const std::string &bytes)
{
    return fuzz_put(rel, (const uint8_t *)bytes.data(), bytes.size());
}

void fuzz_clear(void)
{
    std::error_code ignored;
    for (const std::string &dir : {data_dir, home_dir})
        for (const auto &entry : std::filesystem::directory_iterator(dir, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
}

std::vector<std::string> fuzz_split(const uint8_t *data, size_t size, size_t max_parts)
{
    static const std::string separator = "\n--KWFUZZ--\n";
    std::string all((const char *)data, size);
    std::vector<std::string> parts;
    size_t at = 0;
    // With max_parts 3, "a", separator, "b" is cut at 1; at then moves to 1 + 12 = 13 and the rest
    // is "b". Empty input still yields one empty part, so callers may read parts[0] unchecked.
    while (parts.size() + 1 < max_parts) {
        size_t next = all.find(separator, at);
        if (next == std::string::npos)
            break;
        parts.push_back(all.substr(at, next - at));
        at = next + separator.size();
    }
    parts.push_back(all.substr(at));
    return parts;
}

void fuzz_collect(void)
{
    // The counters step before collection, so whatever the input loaded belongs to an earlier
    // generation.
    tex_generation++;
    tex_collect_garbage();
    model_generation++;
    model_collect_garbage();
}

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

void fuzz_flat_terrain(Terrain *terrain, float height)
{
    // The static buffers are shared by every terrain filled here: a later call with another height
    // changes the earlier ones too. The terrain only borrows them and must not free them.
    static std::vector<float> heights(129 * 129);
    static std::vector<unsigned char> tiles(64 * 64, 0);
    std::fill(heights.begin(), heights.end(), height);
    memset(terrain, 0, sizeof *terrain);
    terrain->heights = heights.data();
    terrain->tilemap = tiles.data();
    // These sizes must agree: 2^6 = 64 tiles of 4.0 and 129 - 1 = 128 cells of 2.0 both span the
    // extent of 256.
    terrain->size_exp = 6;
    terrain->grid_size = 129;
    terrain->cell_size = 2.0f;
    terrain->tile_world_size = 4.0f;
    terrain->extent = 256.0f;
    terrain->lowest = height;
    terrain->highest = height;
    terrain->tile_count = 1;
    terrain->change_counter = 1;
}

void fuzz_flat_field(void)
{
    static Terrain terrain;
    // The active terrain doubles as the "already done" mark, so set-up runs again only if
    // something else replaced it.
    if (track_world.active_terrain == &terrain)
        return;
    fuzz_flat_terrain(&terrain, -10.0f);
    track_world.active_terrain = &terrain;
    phys_world_create();
    // Static because its address is handed over and has to outlive this call.
    static const BikeAssetServices none = {no_texture, no_text,  no_text,       no_label,
                                           no_delete,  no_model, no_shape,      no_shape_free,
                                           shaders_on};
    bike_set_asset_services(&none);
}

std::string fuzz_slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void fuzz_show_difference(const std::string &first, const std::string &second)
{
    std::istringstream x(first), y(second);
    std::string la, lb;
    while (true) {
        // Both streams advance on every round to keep the lines paired; a text that ends first
        // shows as ''.
        bool ga = (bool)std::getline(x, la), gb = (bool)std::getline(y, lb);
        if (!ga && !gb)
            return;
        if (!ga || !gb || la != lb) {
            fprintf(stderr, "first write: '%s'\nsecond write: '%s'\n", ga ? la.c_str() : "",
                    gb ? lb.c_str() : "");
            return;
        }
    }
}

// The track editor's file "edinfo" (written as "edinfo.gz" when it starts
// with the gzip magic), read by the editor opened on a small flat field:
// then every profile and gradient query of each gradient, Set From Terrain
// on the selected one and the profile graph's grid counted line by line (no
// window is drawn to); then the gradients are written, read back and
// written again, and a second write that differs from the first aborts.
#include <stdlib.h>

#include <vector>

#include "core/files.h"
#include "core/stream.h"
#include "editor/edit.h"
#include "editor/edit_gradient.h"
#include "editor/edit_gradient_tools.h"
#include "editor/edit_tool_draw.h"
#include "editor/edit_tools.h"
#include "fuzz_support.h"
#include "world/terrain.h"
#include "world/track_state.h"

namespace {

// A 256 ft field (cell 8 ft) with a gentle slope, so Set From Terrain has
// something to thin.
Terrain *field(void)
{
    static Terrain *t = nullptr;
    static std::vector<float> heights;
    static std::vector<unsigned char> tiles, shading;
    if (t)
        return t;
    t = new Terrain();
    const int n = 4, s = (1 << (n + 1)) + 1;
    heights.resize((size_t)s * s);
    for (int j = 0; j < s; j++)
        for (int i = 0; i < s; i++)
            heights[i + (size_t)s * j] = (float)(i * i % 7) * 0.5f + (float)j * 0.25f;
    tiles.assign((size_t)1 << (2 * n), 0);
    shading.assign((size_t)s * s * 3, 128);
    t->heights = heights.data();
    t->tilemap = tiles.data();
    t->shading = shading.data();
    t->size_exp = n;
    t->grid_size = s;
    t->cell_size = 8.0f;
    t->tile_world_size = 16.0f;
    t->extent = 8.0f * (float)(s - 1);
    t->lowest = 0.0f;
    t->highest = 16.0f;
    t->tile_count = 1;
    t->change_counter = 1;
    return t;
}

void count_line(void *context, int, float, float, float, float)
{
    ++*(long *)context;
}

// Every query of one gradient; the values only have to be computed.
volatile float sink;

void query(const EditGradient *g)
{
    int m = edit_gradient_point_count(g);
    float acc = 0.0f;
    for (int k = 0; k < m; k++) {
        const EditProfilePoint *p = edit_gradient_point(g, k);
        acc += edit_profile_value(p->distance);
        acc += edit_profile_slope(k);
        for (float t : {0.0f, 0.25f, 0.5f, 1.0f})
            acc += edit_profile_hermite(k, t);
        if (k + 1 < m)
            acc += edit_profile_value((p->distance + edit_gradient_point(g, k + 1)->distance) / 2);
    }
    acc += edit_profile_value(-1.0f) + edit_profile_value(1e30f);
    float mx = (g->start_x + g->end_x) / 2, mz = (g->start_z + g->end_z) / 2;
    for (float x : {g->start_x, mx, g->end_x, g->start_x - 10.0f})
        for (float z : {g->start_z, mz, g->end_z, g->start_z + 10.0f})
            acc += edit_gradient_linear_value(x, z) + edit_gradient_radial_value(x, z);
    long lines = 0;
    edit_profile_grid(g, count_line, &lines);
    sink = acc + (float)lines;
}

std::string write_gradients(const char *name)
{
    Stream *s = fs_open(name, "wb");
    if (!s)
        abort();
    edit_edinfo_write(s, &edit_state.gradients);
    fs_close(s);
    std::string home = fs_root(0);
    return fuzz_slurp(home + (name + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    bool gz = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    fuzz_put(gz ? "t/edinfo.gz" : "t/edinfo", data, size);
    Terrain *t = field();
    track_world.active_terrain = t;
    track_world.track_folder = "t";
    track_run.editor_enabled = 0;
    edit_tools_install();
    edit_init(nullptr, t);

    int selected = edit_state.selected_gradient;
    for (int i = 0; i < edit_state.gradients.count; i++) {
        edit_state.selected_gradient = i;
        query(edit_selected_gradient());
    }
    edit_state.selected_gradient = selected;
    if (const EditGradient *g = edit_selected_gradient()) {
        edit_gradient_from_terrain();
        query(g);
    }

    std::string first = write_gradients("@w/edinfo");
    edit_gradients_free();
    util_array_free(&edit_state.gradients);
    edit_state.selected_gradient = -1;
    edit_read_edinfo("@w");
    std::string second = write_gradients("@w2/edinfo");
    if (first != second)
        abort();

    edit_free();
    edit_set_tools(nullptr);
    track_world.track_folder = nullptr;
    fuzz_clear();
    return 0;
}

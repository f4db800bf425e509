// The bike, rider and start-gate assets. Loose files in the game folder:
// "colors/white.png", the seven shapes every bike shares and the start gate
// ("startgate.qx", "startgate.ppm", "startgate.shp"). The archive
// "bikes.kaf": for every bike of the catalogue the part models and the
// textures its record names, with their normal and specular maps, and the
// shared wheel and rider models and textures. Names come from the records,
// so whatever a bike asks for at creation is here; a name several records
// share is made once, from the first record naming it.

#include <set>
#include <string>
#include <vector>

#include "bike/bike_catalogue.h"
#include "tools/kwgen/gen.h"
#include "tools/kwgen/gen_assets.h"
#include "tools/kwgen/writers_texture.h"

namespace {

struct AssetSet {
    std::vector<GenArchiveEntry> entries;
    std::set<std::string> names;

    // Adds a file for an "@" name unless it is there already; make() is
    // called only for a new name.
    template <typename Make>
    void add(const char *at_name, Make make)
    {
        if (!at_name || at_name[0] != '@' || !at_name[1])
            return;
        std::string name = at_name + 1;
        if (!names.insert(name).second)
            return;
        entries.push_back({name, gen_text(make())});
    }
};

// The texture name with its extension replaced, as the normal and specular
// map searches form it.
std::string map_name(const char *texture, const char *ending)
{
    std::string name = texture;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name + ending;
}

void add_shapes(AssetSet *loose, const BikeInfo *b)
{
    const BikeAssetNames &a = b->assets;
    loose->add(a.frame_shape, [b] { return gen_frame_shape(b); });
    loose->add(a.fork_upper_shape, [b] { return gen_fork_upper_shape(b); });
    loose->add(a.fork_lower_shape, [b] { return gen_fork_lower_shape(b); });
    loose->add(a.swingarm_shape, [b] { return gen_swingarm_shape(b); });
    loose->add(a.front_wheel_shape, [b] { return gen_wheel_shape(b, 1); });
    loose->add(a.rear_wheel_shape, [b] { return gen_wheel_shape(b, 0); });
    loose->add(a.rider_shape, [b] { return gen_rider_shape(b); });
}

void add_models(AssetSet *set, const BikeInfo *b)
{
    const BikeAssetNames &a = b->assets;
    set->add(a.frame_model, [b] { return gen_frame_model(b); });
    set->add(a.side_plates_model, [b] { return gen_side_plates_model(b); });
    set->add(a.fork_upper_model, [b] { return gen_fork_upper_model(b); });
    set->add(a.front_plate_model, [b] { return gen_front_plate_model(b); });
    set->add(a.fork_lower_model, [b] { return gen_fork_lower_model(b); });
    set->add(a.swingarm_model, [b] { return gen_swingarm_model(b); });
    set->add(a.front_wheel_model, [b] { return gen_wheel_model(b, 1); });
    set->add(a.rear_wheel_model, [b] { return gen_wheel_model(b, 0); });
    set->add(a.head_model, [b] { return gen_rider_head_model(b); });
    set->add(a.body_model, [b] { return gen_rider_body_model(b, 0); });
    set->add(a.body_fp_model, [b] { return gen_rider_body_model(b, 1); });
    set->add(a.rider_plate_model, [b] { return gen_rider_plate_model(b); });
}

// A texture and its maps. The maps are flat PNGs, except that the wheels'
// normal map is a one-frame sequence and the helmet's specular map links to
// the riding gear's, so the base set also carries both of those kinds.
void add_textures(AssetSet *set, const BikeInfo *b)
{
    const BikeAssetNames &a = b->assets;
    const char *stem = b->asset_stem;
    set->add(a.bike_texture, [stem] { return gen_bike_texture(stem); });
    set->add(a.wheel_texture, [] { return gen_wheel_texture(); });
    set->add(a.gear_texture, [] { return gen_gear_texture(); });
    set->add(a.helmet_texture, [] { return gen_helmet_texture(); });

    std::string gear_spec = map_name(a.gear_texture, "_spec.png");
    struct Maps {
        const char *texture;
        bool normal_seq;
        int shine;
        bool spec_links_to_gear;
    };
    const Maps maps[] = {
        {a.bike_texture, false, 170, false},
        {a.wheel_texture, true, 90, false},
        {a.gear_texture, false, 60, false},
        {a.helmet_texture, false, 60, true},
    };
    for (const Maps &m : maps) {
        if (m.normal_seq)
            set->add(map_name(m.texture, "_norm.seq").c_str(), [] { return gen_normal_map_seq(); });
        else
            set->add(map_name(m.texture, "_norm.png").c_str(), [] { return gen_normal_map_png(); });
        std::string spec = map_name(m.texture, "_spec.png");
        int shine = m.shine;
        if (m.spec_links_to_gear && spec != gear_spec)
            set->add(spec.c_str(), [&gear_spec] { return kwgen_encode_link(gear_spec); });
        else
            set->add(spec.c_str(), [shine] { return gen_specular_map_png(shine); });
    }
}

}  // namespace

int gen_assets(const std::string &dir)
{
    AssetSet loose, bikes;
    loose.add("@colors/white.png", [] { return gen_white_texture(); });
    for (int i = 0; bike_catalogue[i]; i++)
        add_shapes(&loose, bike_catalogue[i]);
    loose.add("@startgate.qx", [] { return gen_start_gate_model(); });
    loose.add("@startgate.ppm", [] { return gen_start_gate_texture(); });
    loose.add("@startgate.shp", [] { return gen_start_gate_shape(); });

    for (int i = 0; bike_catalogue[i]; i++) {
        add_textures(&bikes, bike_catalogue[i]);
        add_models(&bikes, bike_catalogue[i]);
    }

    for (const GenArchiveEntry &e : loose.entries)
        if (e.data.empty() || !gen_write_file(dir + e.name, e.data))
            return 0;
    for (const GenArchiveEntry &e : bikes.entries)
        if (e.data.empty())
            return 0;
    return gen_write_archive(dir + "bikes.kaf", bikes.entries);
}

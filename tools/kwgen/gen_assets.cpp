// The bike, rider and start-gate assets. Loose files in the game folder:
// "colors/white.png", the seven shapes every bike shares and the start gate
// ("startgate.qx", "startgate.ppm", "startgate.shp"), and the loading
// screen's title image "title.png". The archive
// "bikes.kaf": for every bike of the catalogue the part models and the
// textures its record names, with their normal and specular maps, and the
// shared wheel and rider models and textures; every model drawn from
// outside the bike has two coarser levels of detail. Names come from the
// records, so whatever a bike asks for at creation is here; a name several
// records share is made once, from the first record naming it.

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

// The levels of detail every bike and rider model carries: "_lod5" (used
// from 32 ft, past the chase camera's reach) with about half the facets,
// "_lod7" (from 128 ft) with a quarter and without the spokes.
struct DetailLevel {
    const char *suffix;
    int divisor;
};
const DetailLevel DETAIL_LEVELS[] = {{"_lod5", 2}, {"_lod7", 4}};

// A model and its coarser levels, each made at its detail.
template <typename Make>
void add_model(AssetSet *set, const char *at_name, Make make)
{
    set->add(at_name, make);
    if (!at_name || at_name[0] != '@')
        return;
    for (const DetailLevel &level : DETAIL_LEVELS) {
        std::string name = map_name(at_name, level.suffix) + ".qx";
        set->add(name.c_str(), [&make, &level] {
            kwgen_set_detail(level.divisor);
            std::string text = make();
            kwgen_set_detail(1);
            return text;
        });
    }
}

void add_models(AssetSet *set, const BikeInfo *b)
{
    const BikeAssetNames &a = b->assets;
    add_model(set, a.frame_model, [b] { return gen_frame_model(b); });
    add_model(set, a.side_plates_model, [b] { return gen_side_plates_model(b); });
    add_model(set, a.fork_upper_model, [b] { return gen_fork_upper_model(b); });
    add_model(set, a.front_plate_model, [b] { return gen_front_plate_model(b); });
    add_model(set, a.fork_lower_model, [b] { return gen_fork_lower_model(b); });
    add_model(set, a.swingarm_model, [b] { return gen_swingarm_model(b); });
    add_model(set, a.front_wheel_model, [b] { return gen_wheel_model(b, 1); });
    add_model(set, a.rear_wheel_model, [b] { return gen_wheel_model(b, 0); });
    add_model(set, a.head_model, [b] { return gen_rider_head_model(b); });
    add_model(set, a.body_model, [b] { return gen_rider_body_model(b, 0); });
    set->add(a.body_fp_model, [b] { return gen_rider_body_model(b, 1); });
    add_model(set, a.rider_plate_model, [b] { return gen_rider_plate_model(b); });
}

// A texture's skin variant: "-alt" n before the extension.
std::string variant_name(const char *texture, int n)
{
    return map_name(texture, ("-alt" + std::to_string(n) + ".png").c_str());
}

// A texture and its maps. The maps are flat PNGs, except that the wheels'
// normal map is a one-frame sequence and the helmet's specular map links to
// the riding gear's, so the base set also carries both of those kinds.
void add_texture_with_maps(AssetSet *set, const std::string &texture, bool normal_seq, int shine,
                           const std::string &spec_link)
{
    if (normal_seq)
        set->add(map_name(texture.c_str(), "_norm.seq").c_str(), [] { return gen_normal_map_seq(); });
    else
        set->add(map_name(texture.c_str(), "_norm.png").c_str(), [] { return gen_normal_map_png(); });
    std::string spec = map_name(texture.c_str(), "_spec.png");
    if (!spec_link.empty() && spec != spec_link)
        set->add(spec.c_str(), [&spec_link] { return kwgen_encode_link(spec_link); });
    else
        set->add(spec.c_str(), [shine] { return gen_specular_map_png(shine); });
}

// The record's textures and the robots' skin variants of them: "-alt1"
// and "-alt2" of the bike graphics and the wheels, "-alt1" to "-alt3" of
// the riding gear and the helmet.
void add_textures(AssetSet *set, const BikeInfo *b)
{
    const BikeAssetNames &a = b->assets;
    const char *stem = b->asset_stem;
    for (int n = 0; n <= 3; n++) {
        std::string bike = n ? variant_name(a.bike_texture, n) : a.bike_texture;
        std::string wheel = n ? variant_name(a.wheel_texture, n) : a.wheel_texture;
        std::string gear = n ? variant_name(a.gear_texture, n) : a.gear_texture;
        std::string helmet = n ? variant_name(a.helmet_texture, n) : a.helmet_texture;
        if (n <= 2) {
            set->add(bike.c_str(), [stem, n] { return gen_bike_texture(stem, n); });
            set->add(wheel.c_str(), [n] { return gen_wheel_texture(n); });
            add_texture_with_maps(set, bike, false, 170, "");
            add_texture_with_maps(set, wheel, true, 90, "");
        }
        set->add(gear.c_str(), [n] { return gen_gear_texture(n); });
        set->add(helmet.c_str(), [n] { return gen_helmet_texture(n); });
        std::string gear_spec = map_name(gear.c_str(), "_spec.png");
        add_texture_with_maps(set, gear, false, 60, "");
        add_texture_with_maps(set, helmet, false, 60, gear_spec);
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
    loose.add("@title.png", [] { return gen_title_texture(); });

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

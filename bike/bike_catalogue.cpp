// Bike catalogue: lookups and the setup screens' workshop units. The
// records themselves are in bike_catalogue_data.cpp.

#include "bike/bike_catalogue.h"

#include <cstring>

// Lengths are kept in feet and shown in millimetres.
static const float MM_PER_FOOT = 304.8f;
// 1 / (pounds-force per foot in one kg/mm).
static const float KGMM_PER_LBF_FT = 0.001488164f;
// The fork's range holds both legs; the screen shows one leg.
static const float FORK_LEG_KGMM_PER_LBF_FT = 0.000744082f;

const BikeInfo *bike_info_lookup(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; bike_catalogue[i]; i++) {
        if (strcmp(bike_catalogue[i]->name, name) == 0)
            return bike_catalogue[i];
    }
    return nullptr;
}

const char *bike_info_map_legacy_name(const char *name)
{
    if (!name)
        return name;
    for (int i = 0; i < LEGACY_BIKE_NAME_COUNT; i++) {
        if (strcmp(legacy_bike_names[i].old_name, name) == 0)
            return legacy_bike_names[i].new_name;
    }
    return name;
}

// The point s of the way from range[0] to range[1], s clamped to 0..1 (a
// NaN counts as 0). Written so that both ends come out exactly.
static float range_at(const float range[2], float s)
{
    if (!(s > 0.0f))
        s = 0.0f;
    if (s > 1.0f)
        s = 1.0f;
    return range[0] * (1.0f - s) + range[1] * s;
}

float bike_info_fork_spring_kgmm(const BikeInfo *info, float s)
{
    return range_at(info->fork_spring_range, s) * FORK_LEG_KGMM_PER_LBF_FT;
}

float bike_info_fork_preload_mm(const BikeInfo *info, float s)
{
    return range_at(info->fork_preload_range, s) * MM_PER_FOOT;
}

float bike_info_fork_oil_level_mm(const BikeInfo *info, float s)
{
    return range_at(info->fork_oil_range, s) * MM_PER_FOOT;
}

float bike_info_shock_spring_kgmm(const BikeInfo *info, float s)
{
    return range_at(info->shock_spring_range, s) * KGMM_PER_LBF_FT;
}

float bike_info_shock_preload_mm(const BikeInfo *info, float s)
{
    return range_at(info->shock_preload_range, s) * MM_PER_FOOT;
}

float bike_info_countershaft_teeth(const BikeInfo *info)
{
    return info->countershaft_teeth;
}

float bike_info_rear_sprocket_teeth(const BikeInfo *info)
{
    return info->rear_sprocket_teeth;
}

// The skin lists of the four skin choices (Riding Gear, Helmet, Bike
// Graphics, Wheel Graphics): for each, the "@" paths of the skin files and
// their display names, entry 0 being "default" with no path; and the Bike
// Graphics file-name prefix of every catalogue model.
#pragma once

#include "bike/bike_catalogue.h"
#include "core/util.h"

struct WidgetChoice;

// One skin list: parallel paths (null for "default") and display names.
// Both arrays hold pointers (element size that of a pointer).
struct SkinList {
    DynArray paths;  // const char *: interned "@" paths
    DynArray names;  // char *: interned display names (the choice's options)
};

enum { SKIN_GEAR, SKIN_HELMET, SKIN_BIKE, SKIN_WHEELS, SKIN_LISTS };
extern SkinList skin_paths[SKIN_LISTS];

// The Bike Graphics file-name prefix of each catalogue model, in catalogue
// order: the model's graphics stem and "-" ("crf450v2013-"); models that
// share bodywork share a prefix.
const char *const *bike_graphics_prefixes(void);

// Rebuilds a list from the file catalogue's names: "default", then every
// name ending in ".png" (not "_norm.png" or "_spec.png") whose part after
// the last '/' starts with prefix, shown without the prefix and ".png".
// names is the sorted, unique, null-ended name list (fs_list_names when
// null).
void menu_list_skins(SkinList *list, const char *prefix, const char *const *names);

// Rebuilds the Bike Graphics list for the model of the Bike choice's
// current option and hands it to the choice (its current option kept
// when still inside the list, else 0).
void skins_rebuild_bike_graphics(void);
// Builds the four lists and gives each skin choice its options; the
// current options are kept when still inside their lists.
void skins_build_all(void);
// The "@" path of the choice's current skin (null for "default").
const char *skins_current_path(int list);

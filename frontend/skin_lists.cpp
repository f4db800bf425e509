// Skin lists: the skin files of the catalogue by prefix, and the skin
// choices that show them.

#include "frontend/skin_lists.h"

#include <cstring>
#include <string>

#include "core/files.h"
#include "core/ui.h"
#include "core/util.h"
#include "frontend/settings.h"

// Catalogue file names are filtered by prefix into parallel path and display-name arrays, and the
// settings' skin choices borrow the name arrays directly. An index picked in a choice therefore
// selects the matching path in skin_paths. Rebuilding a list refills its arrays in place, so
// hand_to_choice has to follow each rebuild to refresh the borrowed pointer and count.
SkinList skin_paths[SKIN_LISTS];


namespace {

WidgetChoice *const skin_choices[SKIN_LISTS] = {
    &setup_settings.rider_texture, &setup_settings.head_texture, &setup_settings.bike_texture,
    &setup_settings.wheel_texture};
// The null entry is the bike list, whose prefix depends on the selected bike and comes from
// bike_prefix.
const char *const fixed_prefixes[SKIN_LISTS] = {"rider_body-", "rider_head-", nullptr, "wheels-"};

bool ends_with(const char *s, size_t n, const char *tail)
{
    size_t t = strlen(tail);
    return n >= t && memcmp(s + n - t, tail, t) == 0;
}

void append(SkinList *list, const char *path, const char *name)
{
    util_array_append(&list->paths, &path);
    util_array_append(&list->names, &name);
}

const char *bike_prefix(void)
{
    int b = setup_settings.bike.current;
    if (b < 0 || b >= BIKE_CATALOGUE_COUNT)
        b = 0;
    return bike_graphics_prefixes()[b];
}

void hand_to_choice(int list)
{
    WidgetChoice *c = skin_choices[list];
    c->options = (char **)skin_paths[list].names.data;
    c->count = skin_paths[list].names.count;
    // The selection is kept by index, not by name; one beyond the new list falls back to entry 0,
    // "default".
    if (c->current < 0 || c->current >= c->count)
        c->current = 0;
}

}  // namespace

const char *const *bike_graphics_prefixes(void)
{
    // Built on first use: the catalogue's records are filled at start-up.
    static const char *prefixes[BIKE_CATALOGUE_COUNT];
    // Entry 0 doubles as the built flag, so the first call must come after the catalogue is
    // filled, or the prefixes stay without their stems.
    if (!prefixes[0]) {
        for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
            const BikeInfo *info = bike_catalogue[i];
            std::string stem = info && info->asset_stem ? info->asset_stem : "";
            prefixes[i] = util_intern((stem + "-").c_str());
        }
    }
    return prefixes;
}

void menu_list_skins(SkinList *list, const char *prefix, const char *const *names)
{
    if (!list->paths.data) {
        util_array_init(&list->paths, (int)sizeof(char *));
        util_array_init(&list->names, (int)sizeof(char *));
    }
    list->paths.count = 0;
    list->names.count = 0;
    // Entry 0 pairs "default" with a null path, which skins_current_path returns as is.
    append(list, nullptr, "default");
    if (!names)
        names = fs_list_names();
    if (!names || !prefix)
        return;
    size_t p = strlen(prefix);
    for (int i = 0; names[i]; i++) {
        const char *name = names[i];
        size_t n = strlen(name);
        if (!ends_with(name, n, ".png") || ends_with(name, n, "_norm.png") ||
            ends_with(name, n, "_spec.png"))
            continue;
        const char *slash = strrchr(name, '/');
        const char *base = slash ? slash + 1 : name;
        size_t b = strlen(base);
        // Requiring p + 4 characters keeps b - p - 4 from wrapping below zero. For
        // "wheels-red.png", b is 14 and p is 7, leaving the 3 characters "red".
        if (b < p + 4 || strncmp(base, prefix, p) != 0)
            continue;
        std::string path = std::string("@") + name;
        std::string shown(base + p, b - p - 4);
        // Interning keeps the text alive after these local strings are destroyed.
        append(list, util_intern(path.c_str()), util_intern(shown.c_str()));
    }
}

void skins_rebuild_bike_graphics(void)
{
    menu_list_skins(&skin_paths[SKIN_BIKE], bike_prefix(), nullptr);
    hand_to_choice(SKIN_BIKE);
}

void skins_build_all(void)
{
    for (int i = 0; i < SKIN_LISTS; i++) {
        const char *prefix = fixed_prefixes[i] ? fixed_prefixes[i] : bike_prefix();
        menu_list_skins(&skin_paths[i], prefix, nullptr);
        hand_to_choice(i);
    }
}

const char *skins_current_path(int list)
{
    const SkinList &l = skin_paths[list];
    const WidgetChoice *c = skin_choices[list];
    // Until hand_to_choice has run, the choice shows other options and its index says nothing
    // about this list.
    if (!l.paths.data || c->options != (char **)l.names.data || c->current < 0 ||
        c->current >= l.paths.count)
        return nullptr;
    return ((const char *const *)l.paths.data)[c->current];
}

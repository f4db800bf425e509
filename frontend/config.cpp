// The configuration file and the bike setup files: their keys in file
// order, the line reader, and the writer that replaces a file only once
// its new content is complete.

#include "frontend/config.h"

#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike_catalogue.h"
#include "core/files.h"
#include "core/msg.h"
#include "core/runtime_settings.h"
#include "core/stream.h"
#include "core/ui.h"
#include "core/util.h"
#include "frontend/bindings.h"
#include "frontend/settings.h"
#include "frontend/skin_lists.h"
#include "platform/qwil_base.h"
#include "race/net_menu.h"
#include "world/track.h"
#include "world/track_state.h"

namespace {

enum KeyKind {
    KEY_INT,       // int, "%d"
    KEY_SLIDER,    // "%f", clamped to the slider's range
    KEY_CHOICE,    // the option's text
    KEY_TEXT,      // a text field, cut to its capacity
    KEY_TRACK,     // the folder of the "Track" option
    KEY_GATES,     // slot00 .. slot39
    KEY_HISTORY,   // server_name_hist00 .. 15
    KEY_BIKE,      // the model name
    KEY_STABILITY, // a slider that also sets the fifteen advanced settings
    KEY_BIKE_BLOCK,
    KEY_BINDINGS,
};

struct ConfigKey {
    const char *key;
    KeyKind kind;
    void *target;
};

// The bike block, in file order.
const ConfigKey bike_keys[] = {
    {"bike", KEY_BIKE, &setup_settings.bike},
    {"name", KEY_TEXT, &setup_settings.name},
    {"number", KEY_TEXT, &setup_settings.number},
    {"rider_texture", KEY_CHOICE, &setup_settings.rider_texture},
    {"head_texture", KEY_CHOICE, &setup_settings.head_texture},
    {"bike_texture", KEY_CHOICE, &setup_settings.bike_texture},
    {"wheel_texture", KEY_CHOICE, &setup_settings.wheel_texture},
    {"stability", KEY_STABILITY, &setup_settings.stability},
    {"leveling", KEY_SLIDER, &setup_settings.leveling},
    {"roll_damping", KEY_SLIDER, &setup_settings.roll_damping},
    {"roll_limit_angle", KEY_SLIDER, &setup_settings.roll_limit_angle},
    {"roll_limit_factor", KEY_SLIDER, &setup_settings.roll_limit_factor},
    {"steering_damping", KEY_SLIDER, &setup_settings.steering_damping},
    {"steering_strength", KEY_SLIDER, &setup_settings.steering_strength},
    {"max_steering_force", KEY_SLIDER, &setup_settings.max_steering_force},
    {"direct_steering", KEY_SLIDER, &setup_settings.direct_steering},
    {"slow_damping_speed", KEY_SLIDER, &setup_settings.slow_damping_speed},
    {"slow_damping_factor", KEY_SLIDER, &setup_settings.slow_damping_factor},
    {"land_damping_falloff", KEY_SLIDER, &setup_settings.land_damping_falloff},
    {"land_damping_factor", KEY_SLIDER, &setup_settings.land_damping_factor},
    {"full_lock_speed", KEY_SLIDER, &setup_settings.full_lock_speed},
    {"restricted_lock_speed", KEY_SLIDER, &setup_settings.restricted_lock_speed},
    {"restricted_lock", KEY_SLIDER, &setup_settings.restricted_lock},
    {"arcade", KEY_CHOICE, &setup_settings.arcade},
    {"front_brake", KEY_CHOICE, &setup_settings.front_brake},
    {"rear_brake", KEY_CHOICE, &setup_settings.rear_brake},
    {"stop_wheelies", KEY_CHOICE, &setup_settings.stop_wheelies},
    {"auto_shift", KEY_CHOICE, &setup_settings.auto_shift},
    {"auto_dab", KEY_CHOICE, &setup_settings.auto_dab},
    {"sticky_dab", KEY_CHOICE, &setup_settings.sticky_dab},
    {"reverse_steering", KEY_CHOICE, &setup_settings.reverse_steering},
    {"lean_indicator", KEY_CHOICE, &setup_settings.lean_indicator},
    {"auto_clutch_rpms", KEY_SLIDER, &setup_settings.auto_clutch_rpms},
    {"brake_torque", KEY_SLIDER, &setup_settings.brake_torque},
    {"rear_brake_torque", KEY_SLIDER, &setup_settings.rear_brake_torque},
    {"max_dab_speed", KEY_SLIDER, &setup_settings.max_dab_speed},
    {"front_sprocket_adjustment", KEY_SLIDER, &setup_settings.front_sprocket_adjustment},
    {"rear_sprocket_adjustment", KEY_SLIDER, &setup_settings.rear_sprocket_adjustment},
    {"fork_compression_adjustment", KEY_SLIDER, &setup_settings.fork_compression_adjustment},
    {"fork_rebound_adjustment", KEY_SLIDER, &setup_settings.fork_rebound_adjustment},
    {"fork_spring_rate_adjustment", KEY_SLIDER, &setup_settings.fork_spring_rate_adjustment},
    {"fork_preload_adjustment", KEY_SLIDER, &setup_settings.fork_preload_adjustment},
    {"fork_oil_level_adjustment", KEY_SLIDER, &setup_settings.fork_oil_level_adjustment},
    {"shock_compression_adjustment", KEY_SLIDER, &setup_settings.shock_compression_adjustment},
    {"shock_rebound_adjustment", KEY_SLIDER, &setup_settings.shock_rebound_adjustment},
    {"shock_spring_rate_adjustment", KEY_SLIDER, &setup_settings.shock_spring_rate_adjustment},
    {"shock_preload_adjustment", KEY_SLIDER, &setup_settings.shock_preload_adjustment},
    {"rider_yspring", KEY_SLIDER, &setup_settings.rider_yspring},
    {"rider_ydamping", KEY_SLIDER, &setup_settings.rider_ydamping},
    {"rider_zspring", KEY_SLIDER, &setup_settings.rider_zspring},
    {"rider_zdamping", KEY_SLIDER, &setup_settings.rider_zdamping},
    {"rider_mass_distribution", KEY_SLIDER, &setup_settings.rider_mass_distribution},
};

// The configuration file, in file order.
const ConfigKey main_keys[] = {
    {"xres", KEY_INT, &runtime_settings.xres},
    {"yres", KEY_INT, &runtime_settings.yres},
    {"draw_fps", KEY_INT, &draw_fps},
    {"draw_time", KEY_INT, &draw_time},
    {"draw_ping", KEY_INT, &draw_ping},
    {"spy", KEY_INT, &spy},
    {"track", KEY_TRACK, nullptr},
    {"record", KEY_CHOICE, &race_settings.record},
    {"skill", KEY_CHOICE, &race_settings.skill},
    {"minutes", KEY_SLIDER, &race_settings.minutes},
    {"laps", KEY_SLIDER, &race_settings.laps},
    {"slot", KEY_GATES, nullptr},
    {"ghost_fade_distance", KEY_SLIDER, &race_settings.ghost_fade_distance},
    {"time_trial_abort", KEY_CHOICE, &race_settings.time_trial_abort},
    {nullptr, KEY_BIKE_BLOCK, nullptr},
    {"video_mode", KEY_CHOICE, &graphics_settings.video_mode},
    {"server_name", KEY_TEXT, &multiplayer_settings.server_name},
    {"server_name_hist", KEY_HISTORY, nullptr},
    {"ground_detail", KEY_SLIDER, &detail_settings.ground_detail},
    {"ground_texture_detail", KEY_SLIDER, &detail_settings.ground_texture_detail},
    {"ground_texture_dim", KEY_CHOICE, &detail_settings.ground_texture_dim},
    {"ground_mipmaps", KEY_CHOICE, &detail_settings.ground_mipmaps},
    {"texture_compress", KEY_CHOICE, &detail_settings.texture_compress},
    {"render_texture", KEY_CHOICE, &detail_settings.render_texture},
    {"use_shader", KEY_CHOICE, &detail_settings.use_shader},
    {"roost_density", KEY_SLIDER, &detail_settings.roost_density},
    {"lens_flare", KEY_CHOICE, &detail_settings.lens_flare},
    {"reflections", KEY_CHOICE, &detail_settings.reflections},
    {"hide_rider", KEY_CHOICE, &graphics_settings.hide_rider},
    {"rigid_camera", KEY_CHOICE, &graphics_settings.rigid_camera},
    {"model_detail", KEY_SLIDER, &detail_settings.model_detail},
    {"model_texture_detail", KEY_SLIDER, &detail_settings.model_texture_detail},
    {"fov", KEY_SLIDER, &graphics_settings.fov},
    {"first_person_height", KEY_SLIDER, &graphics_settings.first_person_height},
    {"first_person_angle", KEY_SLIDER, &graphics_settings.first_person_angle},
    {"third_person_height", KEY_SLIDER, &graphics_settings.third_person_height},
    {"third_person_distance", KEY_SLIDER, &graphics_settings.third_person_distance},
    {"volume", KEY_SLIDER, &graphics_settings.volume},
    {"playback_mode", KEY_CHOICE, &race_settings.playback_mode},
    {"billboard_optimize_lookahead", KEY_INT, &billboard_optimize_lookahead},
    {"message_lines", KEY_INT, &message_lines},
    {nullptr, KEY_BINDINGS, nullptr},
};

// The "C" locale for this thread while the object lives: numbers are read
// and written with a '.' whatever locale the user runs.
class CLocale {
public:
    CLocale()
    {
        c_ = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        if (c_)
            old_ = uselocale(c_);
    }
    ~CLocale()
    {
        if (c_) {
            uselocale(old_);
            freelocale(c_);
        }
    }
    CLocale(const CLocale &) = delete;
    CLocale &operator=(const CLocale &) = delete;

private:
    locale_t c_ = (locale_t)0;
    locale_t old_ = (locale_t)0;
};

const char *choice_text(const WidgetChoice *c)
{
    if (!c->options || c->current < 0 || c->current >= c->count || !c->options[c->current])
        return "";
    return c->options[c->current];
}

const char *track_folder_text(void)
{
    int t = race_settings.track.current;
    if (track_run.track_dirs && t >= 0 && t < track_run.track_count && track_run.track_dirs[t])
        return track_run.track_dirs[t];
    return race_settings.track_folder ? race_settings.track_folder : "";
}

// One log line for a value the reader refuses, changes or cannot use.
void not_used(const char *key, const char *value, const char *what)
{
    qwil_log("Setting '%s' = '%.200s' %s\n", key, value, what);
}

void parse_int(const char *key, int *target, const char *value)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(value, &end, 10);
    if (end == value || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        not_used(key, value, "not used: not a whole number");
        return;
    }
    *target = (int)v;
}

// 1 when the slider took a value.
int parse_slider(const char *key, WidgetSlider *slider, const char *value)
{
    float v;
    if (!ui_slider_set_text(slider, value) || sscanf(value, "%f", &v) != 1) {
        not_used(key, value, "not used: not a number");
        return 0;
    }
    if ((float)slider->value != v) {
        char what[64];
        snprintf(what, sizeof what, "clamped to %f", slider->value);
        not_used(key, value, what);
    }
    return 1;
}

void parse_choice(const char *key, WidgetChoice *choice, const char *value)
{
    if (!ui_choice_select(choice, value))
        not_used(key, value, "not used: no such option");
}

// A text field takes the printable part of the value, cut to its capacity:
// a line end or other control character inside would not come back from
// the file as written.
void parse_text(const char *key, WidgetTextField *field, const char *value)
{
    std::string kept;
    for (const char *p = value; *p; p++)
        if ((unsigned char)*p >= 32 && *p != 127)
            kept += *p;
    if (kept.size() != strlen(value))
        not_used(key, value, "changed: control characters dropped");
    if (field->capacity >= 0 && kept.size() > (size_t)field->capacity) {
        char what[64];
        snprintf(what, sizeof what, "cut to %d characters", field->capacity);
        not_used(key, value, what);
    }
    ui_text_field_set(field, kept.c_str());
}

// A key made of a prefix and a two-digit number below limit: the number,
// else -1.
int numbered_key(const char *key, const char *prefix, int limit)
{
    size_t p = strlen(prefix);
    if (strncmp(key, prefix, p) != 0)
        return -1;
    const char *d = key + p;
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9' || d[2])
        return -1;
    int n = (d[0] - '0') * 10 + (d[1] - '0');
    return n < limit ? n : -1;
}

// Applies a value of one of the simple kinds.
void apply_simple(const ConfigKey &k, const char *key, const char *value)
{
    switch (k.kind) {
    case KEY_INT:
        parse_int(key, (int *)k.target, value);
        break;
    case KEY_SLIDER:
        parse_slider(key, (WidgetSlider *)k.target, value);
        break;
    case KEY_CHOICE:
        parse_choice(key, (WidgetChoice *)k.target, value);
        break;
    case KEY_TEXT:
        parse_text(key, (WidgetTextField *)k.target, value);
        break;
    default:
        break;
    }
}

int parse_main_key(const char *key, const char *value)
{
    if (strcmp(key, "use_fbo") == 0) {
        parse_choice(key, &detail_settings.use_fbo, value);
        detail_settings.render_texture.current = detail_settings.use_fbo.current == 1 ? 2 : 1;
        return 1;
    }
    for (const ConfigKey &k : main_keys) {
        if (k.kind == KEY_GATES) {
            int g = numbered_key(key, "slot", SETTINGS_GATES);
            if (g >= 0) {
                parse_choice(key, &race_settings.gate_choices[g], value);
                return 1;
            }
            continue;
        }
        if (k.kind == KEY_HISTORY) {
            int h = numbered_key(key, "server_name_hist", SERVER_HISTORY_ENTRIES);
            if (h >= 0) {
                if (strlen(value) <= SERVER_HISTORY_CHARS)
                    snprintf(server_name_history[h], sizeof server_name_history[h], "%s", value);
                else
                    not_used(key, value, "not used: longer than a history entry");
                return 1;
            }
            continue;
        }
        if (k.kind == KEY_BINDINGS) {
            for (ControlBinding &b : control_bindings)
                if (strcmp(key, b.config_key) == 0) {
                    if (!cfg_parse_binding(&b, value))
                        not_used(key, value, "not used: no key name or axis range");
                    return 1;
                }
            continue;
        }
        if (!k.key || strcmp(key, k.key) != 0)
            continue;
        if (k.kind == KEY_TRACK)
            race_settings.track_folder = util_intern(value);
        else
            apply_simple(k, key, value);
        return 1;
    }
    return 0;
}

// Reads a file line by line (1023 characters at most; a longer line reads
// as two) and hands each "key=value" to parse. Returns 0 without a file.
int read_lines(const char *name, int (*parse)(const char *key, const char *value))
{
    Stream *s = fs_open(name, "rb");
    if (!s)
        return 0;
    fs_limit(s, FS_TEXT_MAX_BYTES);  // small text, even when compressed
    CLocale c_locale;
    char line[1024];
    while (fs_gets(s, line, (int)sizeof line)) {
        char *eq = strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        char *value = eq + 1;
        size_t n = strlen(value);
        while (n > 0 && (value[n - 1] == '\r' || value[n - 1] == '\n'))
            value[--n] = 0;
        parse(line, value);
    }
    fs_close(s);
    return 1;
}

int parse_config_line(const char *key, const char *value)
{
    if (cfg_parse_bike_setup_key(key, value) || parse_main_key(key, value))
        return 1;
    not_used(key, value, "not used: no such setting");
    return 0;
}

// Every fs_printf of a write goes through here: the first failure sticks.
struct Writer {
    Stream *s;
    bool ok;
    void line(const char *format, ...) KW_PRINTF(2, 3);
};

void Writer::line(const char *format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= sizeof buffer) {
        ok = false;
        return;
    }
    if (fs_write(s, buffer, (size_t)n) != (size_t)n)
        ok = false;
}

void write_key(Writer &w, const ConfigKey &k)
{
    switch (k.kind) {
    case KEY_INT:
        w.line("%s=%d\n", k.key, *(const int *)k.target);
        break;
    case KEY_SLIDER:
    case KEY_STABILITY:
        w.line("%s=%f\n", k.key, ((const WidgetSlider *)k.target)->value);
        break;
    case KEY_CHOICE:
    case KEY_BIKE:
        w.line("%s=%s\n", k.key, choice_text((const WidgetChoice *)k.target));
        break;
    case KEY_TEXT: {
        const WidgetTextField *f = (const WidgetTextField *)k.target;
        w.line("%s=%s\n", k.key, f->text ? f->text : "");
        break;
    }
    case KEY_TRACK:
        w.line("track=%s\n", track_folder_text());
        break;
    case KEY_GATES:
        for (int g = 0; g < SETTINGS_GATES; g++)
            w.line("slot%02d=%s\n", g, choice_text(&race_settings.gate_choices[g]));
        break;
    case KEY_HISTORY:
        for (int h = 0; h < SERVER_HISTORY_ENTRIES; h++)
            w.line("server_name_hist%02d=%.*s\n", h, (int)SERVER_HISTORY_CHARS,
                   server_name_history[h]);
        break;
    case KEY_BIKE_BLOCK:
        for (const ConfigKey &b : bike_keys)
            write_key(w, b);
        break;
    case KEY_BINDINGS:
        for (const ControlBinding &b : control_bindings) {
            char text[1200];
            if (cfg_binding_text(&b, text, sizeof text))
                w.line("%s=%s\n", b.config_key, text);
            else if (b.key_name || b.axis_name)
                w.ok = false;
        }
        break;
    }
}

// Writes a whole file through "<name>.tmp", renamed over name when every
// byte reached the disk. On failure the temporary file is removed, the old
// file stays and the failure is logged.
int write_file(const char *name, void (*content)(Writer &w))
{
    std::string tmp = std::string(name) + ".tmp";
    Stream *s = fs_open(tmp.c_str(), "wb");
    if (!s) {
        qwil_log("Can't write %s: %s\n", name, strerror(errno));
        return 0;
    }
    Writer w{s, true};
    {
        CLocale c_locale;
        content(w);
    }
    if (!fs_flush(s) || ferror(s->file) || fsync(fileno(s->file)) != 0)
        w.ok = false;
    int saved = errno;
    fs_close(s);
    if (w.ok && fs_rename(tmp.c_str(), name))
        return 1;
    if (!w.ok)
        errno = saved;
    qwil_log("Can't write %s: %s\n", name, strerror(errno));
    const char *home = fs_root(0);
    if (home)
        remove((std::string(home) + (tmp.c_str() + 1)).c_str());
    return 0;
}

void config_content(Writer &w)
{
    for (const ConfigKey &k : main_keys)
        write_key(w, k);
}

void setup_content(Writer &w)
{
    for (const ConfigKey &k : bike_keys)
        write_key(w, k);
}

int parse_setup_line(const char *key, const char *value)
{
    return cfg_parse_bike_setup_key(key, value);
}

bool setup_name(const char *name, std::string *out)
{
    if (!name || !fs_relative_name_ok(name) || name[0] == '/' || name[0] == '\\')
        return false;
    *out = std::string("@setups/") + name;
    return true;
}

}  // namespace

int cfg_parse_bike_setup_key(const char *key, const char *value)
{
    for (const ConfigKey &k : bike_keys) {
        if (strcmp(key, k.key) != 0)
            continue;
        if (k.kind == KEY_BIKE) {
            parse_choice(key, &setup_settings.bike, bike_info_map_legacy_name(value));
            skins_rebuild_bike_graphics();
            setup_settings.bike_texture.current = 0;
        } else if (k.kind == KEY_STABILITY) {
            if (parse_slider(key, &setup_settings.stability, value))
                cfg_apply_stability((int)std::trunc(setup_settings.stability.value));
        } else {
            apply_simple(k, key, value);
        }
        return 1;
    }
    return 0;
}

int cfg_write_bike_setup(Stream *stream)
{
    Writer w{stream, true};
    CLocale c_locale;
    setup_content(w);
    return w.ok ? 1 : 0;
}

int cfg_read(void)
{
    return read_lines("@config", parse_config_line);
}

int cfg_write(void)
{
    return write_file("@config", config_content);
}

int cfg_read_setup(const char *name)
{
    std::string path;
    if (!setup_name(name, &path))
        return 0;
    return read_lines(path.c_str(), parse_setup_line);
}

int cfg_write_setup(const char *name)
{
    std::string path;
    if (!setup_name(name, &path))
        return 0;
    const char *home = fs_root(0);
    if (home)
        fs_make_folders((std::string(home) + "setups/").c_str());
    return write_file(path.c_str(), setup_content);
}

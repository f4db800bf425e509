// The configuration file and the bike setup files: the line reader that
// hands each key to its row of the settings' key tables, and the writer
// that writes the tables in order and replaces a file only once its new
// content is complete.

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
void apply_simple(const SettingKey &k, const char *key, const char *value)
{
    switch (k.kind) {
    case SETTING_INT:
        parse_int(key, k.number, value);
        break;
    case SETTING_SLIDER:
        parse_slider(key, k.slider, value);
        break;
    case SETTING_CHOICE:
        parse_choice(key, k.choice, value);
        break;
    case SETTING_TEXT:
        parse_text(key, k.field, value);
        break;
    default:
        break;
    }
}

int parse_main_key(const char *key, const char *value)
{
    for (const SettingKey &k : settings_main_keys) {
        if (k.kind == SETTING_GATES) {
            int g = numbered_key(key, k.key, SETTINGS_GATES);
            if (g >= 0) {
                parse_choice(key, &race_settings.gate_choices[g], value);
                return 1;
            }
            continue;
        }
        if (k.kind == SETTING_HISTORY) {
            int h = numbered_key(key, k.key, SERVER_HISTORY_ENTRIES);
            if (h >= 0) {
                if (strlen(value) <= SERVER_HISTORY_CHARS)
                    snprintf(server_name_history[h], sizeof server_name_history[h], "%s", value);
                else
                    not_used(key, value, "not used: longer than a history entry");
                return 1;
            }
            continue;
        }
        if (k.kind == SETTING_BINDINGS) {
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
        if (k.kind == SETTING_TRACK) {
            race_settings.track_folder = util_intern(value);
        } else if (k.kind == SETTING_FBO) {
            parse_choice(key, k.choice, value);
            detail_settings.render_texture.current = k.choice->current == 1 ? 2 : 1;
        } else {
            apply_simple(k, key, value);
        }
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

// Keys that older files carry: accepted and ignored, without a word.
constexpr const char *IGNORED_KEYS[] = {"ground_texture_distance"};

int parse_config_line(const char *key, const char *value)
{
    if (cfg_parse_bike_setup_key(key, value) || parse_main_key(key, value))
        return 1;
    for (const char *ignored : IGNORED_KEYS)
        if (strcmp(key, ignored) == 0)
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

void write_key(Writer &w, const SettingKey &k)
{
    switch (k.kind) {
    case SETTING_INT:
        w.line("%s=%d\n", k.key, *k.number);
        break;
    case SETTING_SLIDER:
    case SETTING_STABILITY:
        w.line("%s=%f\n", k.key, k.slider->value);
        break;
    case SETTING_CHOICE:
    case SETTING_BIKE:
        w.line("%s=%s\n", k.key, choice_text(k.choice));
        break;
    case SETTING_TEXT:
        w.line("%s=%s\n", k.key, k.field->text ? k.field->text : "");
        break;
    case SETTING_TRACK:
        w.line("%s=%s\n", k.key, track_folder_text());
        break;
    case SETTING_GATES:
        for (int g = 0; g < SETTINGS_GATES; g++)
            w.line("%s%02d=%s\n", k.key, g, choice_text(&race_settings.gate_choices[g]));
        break;
    case SETTING_HISTORY:
        for (int h = 0; h < SERVER_HISTORY_ENTRIES; h++)
            w.line("%s%02d=%.*s\n", k.key, h, (int)SERVER_HISTORY_CHARS, server_name_history[h]);
        break;
    case SETTING_BIKE_BLOCK:
        for (const SettingKey &b : settings_bike_keys)
            write_key(w, b);
        break;
    case SETTING_BINDINGS:
        for (const ControlBinding &b : control_bindings) {
            char text[1200];
            if (cfg_binding_text(&b, text, sizeof text))
                w.line("%s=%s\n", b.config_key, text);
            else if (b.key_name || b.axis_name)
                w.ok = false;
        }
        break;
    case SETTING_FBO:
        break;  // only read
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
    for (const SettingKey &k : settings_main_keys)
        write_key(w, k);
}

void setup_content(Writer &w)
{
    for (const SettingKey &k : settings_bike_keys)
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
    for (const SettingKey &k : settings_bike_keys) {
        if (strcmp(key, k.key) != 0)
            continue;
        if (k.kind == SETTING_BIKE) {
            parse_choice(key, k.choice, bike_info_map_legacy_name(value));
            skins_rebuild_bike_graphics();
            setup_settings.bike_texture.current = 0;
        } else if (k.kind == SETTING_STABILITY) {
            if (parse_slider(key, k.slider, value))
                cfg_apply_stability((int)std::trunc(k.slider->value));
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

// Console lines: every line of the input (split at LF) through con_execute
// as if typed, with a viewed bike in slot 0, a demo being recorded and the
// client's socket open towards a silent peer on 127.0.0.1. The first byte
// picks the loaded track: none, a scanned one, or a folder the scan did
// not list. After the lines the demo is closed (it then takes the name
// /namedemo gave it). A file that appears outside the home folder is a
// finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/bike_assets.h"
#include "bike/phys_world.h"
#include "core/files.h"
#include "core/msg.h"
#include "core/stream.h"
#include "frontend/console.h"
#include "frontend/main_loop.h"
#include "frontend/settings.h"
#include "fuzz_support.h"
#include "race/demo.h"
#include "race/net_client.h"
#include "race/net_reliable.h"
#include "race/race.h"
#include "world/track_state.h"

namespace {

namespace fs = std::filesystem;

// The home folder sits this many folders below the watched folder, so a
// name that climbs out of it still lands where the check looks.
const int HOME_DEPTH = 24;

std::string root;      // the fuzz folders: data, xdg and watched
std::string watched;   // every file below it must be inside home
std::string home;      // ends in '/'
std::string peer_address;

unsigned int no_texture(const char *)
{
    return 0;
}
const char *no_text(unsigned int)
{
    return nullptr;
}
unsigned int no_label(const char *, int, int, const int *, const int *)
{
    return 0;
}
void no_delete(unsigned int)
{
}
MeshPart *no_model(const char *)
{
    return nullptr;
}
ShapeInstance *no_shape(const char *)
{
    return nullptr;
}
void no_shape_free(ShapeInstance *)
{
}
int no_shaders(void)
{
    return 0;
}

char scanned_dir[] = "rabbithill";
char scanned_name[] = "Rabbit Hill";
char *track_dirs[] = {scanned_dir};
char *track_names[] = {scanned_name};

void setup_once(void)
{
    fuzz_init();
    root = fs::path(fuzz_data_dir()).parent_path().parent_path().string();
    watched = root + "/watched";
    std::string xdg = watched;
    for (int i = 0; i < HOME_DEPTH; i++)
        xdg += "/d";
    home = xdg + "/Kestrow/";
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    fs_reset();

    const BikeAssetServices none = {no_texture, no_text,  no_text,       no_label,  no_delete,
                                    no_model,   no_shape, no_shape_free, no_shaders};
    bike_set_asset_services(&none);
    phys_world_create();
    race_bikes[0] = bike_create("kx450f(2013)", 0, "7", nullptr, nullptr, nullptr, nullptr);
    slot_kinds[0] = SLOT_LOCAL;
    race_state.viewed_slot = 0;

    track_run.track_dirs = track_dirs;
    track_run.track_names = track_names;
    track_run.track_count = 1;

    // The server: a bound socket that never answers.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0)
        abort();
    peer_address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    fixed_files_ok = 1;
}

void check_no_file_outside_home(void)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(root, ec)) {
        std::string name = entry.path().filename().string();
        if (name != "data" && name != "xdg" && name != "watched") {
            fprintf(stderr, "console: %s appeared outside the home folder\n",
                    entry.path().c_str());
            abort();
        }
    }
    for (auto it = fs::recursive_directory_iterator(watched, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string p = it->path().string();
        if (it->is_directory(ec) && home.compare(0, p.size() + 1, p + "/") == 0)
            continue;   // a folder on the way down to home
        if (p.compare(0, home.size(), home) == 0)
            continue;
        fprintf(stderr, "console: %s appeared outside the home folder\n", p.c_str());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setup_once(), true);
    (void)ready;
    settings_reset();
    con_reset();
    msg_clear();
    clock_seconds = 100.0;
    int track = size ? data[0] % 3 : 0;
    track_world.track_folder = track == 0 ? nullptr : track == 1 ? "rabbithill" : "homemade";

    fs_make_folders((home + "demos/").c_str());
    demo_state.record_stream = fs_open("@demos/default.kwdemo", "wb");
    demo_state.save_name[0] = '\0';
    race_state.time_trial = 0;
    net_connect(peer_address.c_str());

    std::string text(size ? (const char *)data + 1 : "", size ? size - 1 : 0);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        con_execute(line.c_str());
        clock_seconds += 2.5;   // past the chat limit
        at = end + 1;
    }

    demo_record_close();
    net_transfer_end();
    net_disconnect(0);
    track_world.track_folder = nullptr;
    check_no_file_outside_home();
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(home, ignored))
        fs::remove_all(entry.path(), ignored);
    fuzz_clear();
    return 0;
}

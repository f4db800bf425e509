// A bike setup file under a name of the input's choosing: the first line is
// the name, the rest the file, put in the data folder's "setups" folder
// when the name can be a file there. It is read over the defaults and
// written under the same name; a file that appears anywhere but in the home
// folder's "setups" folder aborts, and so does a written file that, read
// over the defaults and written again, gives other bytes.
#include <stdlib.h>

#include <filesystem>

#include "core/files.h"
#include "frontend/bindings.h"
#include "frontend/config.h"
#include "frontend/settings.h"
#include "frontend/skin_lists.h"
#include "fuzz_support.h"

namespace fsys = std::filesystem;

namespace {

void defaults(void)
{
    settings_reset();
    bindings_reset();
    skins_build_all();
    cfg_apply_stability((int)setup_settings.stability.value);
}

bool inside(const fsys::path &path, const fsys::path &folder)
{
    std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

// Every file under root that is neither an input (the data folder) nor in
// the home folder's "setups" folder.
bool stray_file(const fsys::path &root, const fsys::path &data, const fsys::path &setups)
{
    std::error_code ec;
    for (auto it = fsys::recursive_directory_iterator(root, ec);
         it != fsys::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (!it->is_regular_file(ec))
            continue;
        if (!inside(it->path(), data) && !inside(it->path(), setups))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::string all((const char *)data, size);
    size_t eol = all.find('\n');
    std::string name = all.substr(0, eol == std::string::npos ? all.size() : eol);
    std::string body = eol == std::string::npos ? std::string() : all.substr(eol + 1);
    if (name.find('\0') != std::string::npos || name.size() > 200)
        return 0;
    fsys::path data_dir = fuzz_data_dir();
    fsys::path home = fs_root(0);
    fsys::path setups = home / "setups/";
    fsys::path root = home.parent_path().parent_path().parent_path();
    // Only names that stay inside the data folder's "setups" are put there.
    fsys::path input = data_dir / "setups" / name;
    if (!name.empty() && inside(input, data_dir / "setups/") && !fsys::is_directory(input))
        fuzz_put("setups/" + name, body);

    defaults();
    cfg_read_setup(name.c_str());
    int wrote = cfg_write_setup(name.c_str());
    if (stray_file(root, data_dir, setups))
        abort();
    if (wrote) {
        fsys::path out = setups / name;
        std::string first = fuzz_slurp(out.string());
        defaults();
        if (!cfg_read_setup(name.c_str()) || !cfg_write_setup(name.c_str()))
            abort();
        std::string second = fuzz_slurp(out.string());
        if (second != first) {
            fuzz_show_difference(first, second);
            abort();
        }
    }
    defaults();
    fuzz_clear();
    return 0;
}

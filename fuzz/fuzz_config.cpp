// The configuration file "config", read over the start-up defaults and
// written back; that file read over the defaults again must write the same
// bytes.
#include <stdlib.h>

#include "core/files.h"
#include "core/runtime_settings.h"
#include "frontend/bindings.h"
#include "frontend/config.h"
#include "frontend/settings.h"
#include "frontend/skin_lists.h"
#include "fuzz_support.h"

namespace {

// What start-up has set before it reads the file.
void defaults(void)
{
    settings_reset();
    bindings_reset();
    runtime_settings.xres = 640;
    runtime_settings.yres = 480;
    skins_build_all();
    cfg_apply_stability((int)setup_settings.stability.value);
    settings_apply_graphics_preset(GRAPHICS_PRESET_COMPATIBILITY);
}

std::string written(void)
{
    if (!cfg_write())
        abort();
    return fuzz_slurp(std::string(fs_root(0)) + "config");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    fuzz_put("config", data, size);
    defaults();
    cfg_read();
    std::string first = written();
    defaults();
    cfg_read();  // the home folder's file, the one just written
    std::string second = written();
    if (first != second) {
        fuzz_show_difference(first, second);
        abort();
    }
    defaults();
    fuzz_clear();
    return 0;
}

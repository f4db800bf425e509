// The ".kaf" archive index and the catalogue built from it: the input is an
// archive in the data folder; every entry it lists is opened and read.
#include <string>

#include "core/files.h"
#include "core/stream.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    fuzz_put("fuzz.kaf", data, size);
    fs_reset();
    if (fs_catalogue_build()) {
        const char *const *names = fs_list_names();
        for (int i = 0; names && names[i] && i < 64; i++) {
            Stream *s = fs_open((std::string("@") + names[i]).c_str(), "rb");
            if (!s)
                continue;
            char block[4096];
            int64_t total = 0;
            for (size_t n; total < (1 << 20) && (n = fs_read(s, block, sizeof block)) > 0;)
                total += (int64_t)n;
            fs_close(s);
        }
    }
    fuzz_clear();
    fs_reset();
    return 0;
}

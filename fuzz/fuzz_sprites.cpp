// A track's "billboards" file, or with a first byte of 'f' its "flaggers"
// file (the rest of the input).
#include "core/stream.h"
#include "fuzz_support.h"
#include "world/sprites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fuzz_init();
    std::string name = fuzz_put("t/sprites", data + 1, size - 1);
    if (Stream *s = fs_open(name.c_str(), "rb")) {
        if (data[0] == 'f')
            track_read_flaggers(s);
        else
            track_read_billboards(s);
        fs_close(s);
    }
    track_sprites_free();
    fuzz_collect();
    fuzz_clear();
    return 0;
}

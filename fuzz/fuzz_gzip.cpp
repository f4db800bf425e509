// Gzip streams: the input is "x.gz", opened as "@x" (the stream falls back
// to the compressed file) and read through every reader of the stream.
#include "core/stream.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::string name = fuzz_put("x.gz", data, size);
    name.resize(name.size() - 3);
    Stream *s = fs_open(name.c_str(), "rb");
    if (s) {
        char line[300];
        int64_t total = 0;
        for (int i = 0; i < 4 && fs_gets(s, line, sizeof line); i++)
            total++;
        int c = fs_getc(s);
        if (c >= 0)
            fs_seek(s, c * 37);
        char block[4096];
        for (size_t n; total < (4 << 20) && (n = fs_read(s, block, sizeof block)) > 0;)
            total += (int64_t)n;
        fs_seek(s, 1);
        fs_getc(s);
        fs_close(s);
    }
    fuzz_clear();
    return 0;
}

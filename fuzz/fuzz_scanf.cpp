// The formatted reader on its own: the first byte picks one of the formats
// the parsers use, the rest is the file it reads until it fails.
#include "core/stream.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fuzz_init();
    std::string name = fuzz_put("s.txt", data + 1, size - 1);
    Stream *s = fs_open(name.c_str(), "rb");
    if (!s)
        return 0;
    int pick = data[0] % 10;
    for (int i = 0; i < 2000; i++) {
        int r = 0, a = 0, n = 0;
        short h = 0;
        long l = 0;
        long long q = 0;
        float f[4] = {};
        double d = 0;
        long double ld = 0;
        unsigned int x = 0;
        char text[64], set[32], c[4];
        switch (pick) {
        case 0: r = fs_scanf(s, "%d %f %f %f", &a, &f[0], &f[1], &f[2]); break;
        case 1: r = fs_scanf(s, " %63s %n", text, &n); break;
        case 2: r = fs_scanf(s, "%31[^\n]%*c", set); break;
        case 3: r = fs_scanf(s, "%hd %ld %lld %Lf", &h, &l, &q, &ld); break;
        case 4: r = fs_scanf(s, "%x %o %i %3c", &x, &x, &a, c); break;
        case 5: r = fs_scanf(s, " \"%63[^\"]\"", text); break;
        case 6: r = fs_scanf(s, "%lf,%f%%", &d, &f[3]); break;
        case 7: r = fs_scanf(s, "%*d %*s %31[a-z0-9_.-] %d", set, &a); break;
        case 8: r = fs_scanf(s, "KW%d %d %qd %f\n", &a, &n, &q, &f[0]); break;
        default: r = fs_scanf(s, "%s", text); break;  // no width: refused
        }
        if (r <= 0)
            break;
    }
    fs_close(s);
    fuzz_clear();
    return 0;
}

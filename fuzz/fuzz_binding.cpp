// Binding texts, one a line, as the configuration file gives them: each
// through cfg_parse_binding; an axis binding's mapping over the whole
// travel must stay in 0..1; the text the configuration would store must
// parse again to the same binding.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "frontend/bindings.h"
#include "fuzz_support.h"

namespace {

bool same(const ControlBinding &a, const ControlBinding &b)
{
    auto eq = [](const char *x, const char *y) { return x == y || (x && y && !strcmp(x, y)); };
    return eq(a.key_name, b.key_name) && eq(a.axis_name, b.axis_name) &&
           a.range_min == b.range_min && a.range_max == b.range_max;
}

void one(const std::string &line)
{
    ControlBinding b{};
    b.config_key = "throttle_key";
    if (!cfg_parse_binding(&b, line.c_str()))
        return;
    if (b.axis_name) {
        for (long raw = -32768; raw <= 32767; raw += 511) {
            float v = binding_axis_value(&b, (int)raw);
            if (!(v >= 0.0f && v <= 1.0f))
                abort();
        }
    }
    char text[2048];
    if (!cfg_binding_text(&b, text, sizeof text))
        return;  // unbound, or a name too long for a line: nothing is written
    ControlBinding again{};
    if (!cfg_parse_binding(&again, text) || !same(b, again)) {
        fprintf(stderr, "binding '%s' is written as '%s', which reads back otherwise\n",
                line.c_str(), text);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_init();
    std::string all((const char *)data, size);
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        // The configuration reader hands over values without their line end.
        std::string line = all.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        one(line);
        at = end + 1;
    }
    return 0;
}

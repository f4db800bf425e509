// The packed bike state: records of either size unpacked into a bike on a
// small flat field. The first byte picks the version and the gap.
#include <stdlib.h>
#include <string.h>

#include "bike/bike.h"
#include "bike/bike_state.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static BikeObject *bike;
    if (!bike) {
        fuzz_init();
        fuzz_flat_field();
        bike = bike_create("kx450f(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        if (!bike)
            abort();
    }
    if (size < 1)
        return 0;
    int version = data[0] & 1 ? BIKE_STATE_V4 : 5;
    int gap = (data[0] >> 1) & 7;
    size_t record = version == BIKE_STATE_V4 ? BIKE_STATE_V4_BYTES : BIKE_STATE_BYTES;
    for (size_t at = 1; at + record <= size; at += record)
        phys_state_unpack(bike, data + at, version, gap);
    return 0;
}

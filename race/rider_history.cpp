// The remote-rider history and the interpolation of packed states.

#include "race/rider_history.h"

#include <cmath>
#include <cstring>

#include "race/race.h"

RiderHistory rider_history;

namespace {

// The ticks start empty (-1), which zero initialisation cannot give.
const int history_ready = (net_history_clear(), 1);

// Byte positions of the record's fields.
constexpr int POSITION_FIELDS[] = {0, 3, 6};         // 24 bits
constexpr int OFFSET_FIELDS[] = {20, 22, 24, 37};    // 16 bits: rider offset, rpm
constexpr int JOINT_FIELDS[] = {17, 18, 19};         // 8 bits
constexpr int QUATERNION_FIELDS[] = {9, 26};         // 4 x 16 bits
constexpr int WHEEL_FIELDS[] = {34, 35};             // 8 bits, fraction of a turn
constexpr int STATE_FIELD = 36;
constexpr int RESERVED_FIELD = 18;                   // bit 0 reserved

uint32_t get_bytes(const uint8_t *in, int count)
{
    uint32_t v = 0;
    for (int k = count - 1; k >= 0; k--)
        v = v << 8 | in[k];
    return v;
}

void put_bytes(uint8_t *out, int count, uint32_t v)
{
    for (int k = 0; k < count; k++)
        out[k] = (uint8_t)(v >> (8 * k) & 0xff);
}

// Linear in the stored units (the same as in fractions of the full scale,
// without the rounding of a division and a multiplication), clamped to the
// field and floored.
void lerp_unsigned(uint8_t *out, const uint8_t *a, const uint8_t *b, int count, double f)
{
    double max = (double)((1ull << (8 * count)) - 1);
    double va = get_bytes(a, count), vb = get_bytes(b, count);
    double x = va + (vb - va) * f;
    if (!(x > 0))
        x = 0;
    if (x > max)
        x = max;
    put_bytes(out, count, (uint32_t)std::floor(x));
}

void lerp_quaternion(uint8_t *out, const uint8_t *a, const uint8_t *b, double f)
{
    double qa[4], qb[4];
    double dot = 0;
    for (int k = 0; k < 4; k++) {
        qa[k] = get_bytes(a + 2 * k, 2) / 65535.0 * 2 - 1;
        qb[k] = get_bytes(b + 2 * k, 2) / 65535.0 * 2 - 1;
        dot += qa[k] * qb[k];
    }
    if (dot < 0)
        for (double &c : qa)
            c = -c;
    double r[4], len2 = 0;
    for (int k = 0; k < 4; k++) {
        r[k] = qa[k] + (qb[k] - qa[k]) * f;
        len2 += r[k] * r[k];
    }
    double len = std::sqrt(len2);
    if (!(len > 0) || !std::isfinite(len)) {
        memcpy(out, a, 8);
        return;
    }
    for (int k = 0; k < 4; k++) {
        double c = r[k] / len;
        if (c < -1)
            c = -1;
        if (c > 1)
            c = 1;
        put_bytes(out + 2 * k, 2, (uint32_t)std::floor((c + 1) * 0.5 * 65535));
    }
}

// The short way round: a wheel that moved back by less than an eighth of a
// turn went back, any other change went forward, through 255/0 if need be.
void lerp_wheel(uint8_t *out, uint8_t a, uint8_t b, double f)
{
    const double turn = 255.0, eighth = 0.125 * 255.0;
    double va = a, vb = b;
    if (vb < va - eighth)
        va -= turn;
    if (vb > va + turn - eighth)
        vb -= turn;
    double x = va + (vb - va) * f;
    if (x < 0)
        x += turn;
    if (!(x > 0))
        x = 0;
    if (x > turn)
        x = turn;
    *out = (uint8_t)std::floor(x);
}

void pack_live(int slot, uint8_t out[BIKE_STATE_BYTES])
{
    BikeObject *bike = race_slot_bike(slot);
    if (bike)
        phys_state_pack(bike, out);
    else
        memset(out, 0, BIKE_STATE_BYTES);
}

}  // namespace

void net_history_clear(void)
{
    for (int s = 0; s < HISTORY_SLOTS; s++) {
        for (int i = 0; i < HISTORY_LENGTH; i++)
            rider_history.ticks[s][i] = -1;
        rider_history.newest[s] = 0;
    }
}

void net_history_store(int slot, const uint8_t record[BIKE_STATE_BYTES], int tick)
{
    if (slot < 0 || slot >= HISTORY_SLOTS)
        return;
    int i = (rider_history.newest[slot] + 1) % HISTORY_LENGTH;
    memcpy(rider_history.records[slot][i].bytes, record, BIKE_STATE_BYTES);
    rider_history.ticks[slot][i] = tick;
    rider_history.newest[slot] = i;
}

void net_state_at(int slot, uint8_t out[BIKE_STATE_BYTES], int t)
{
    (void)history_ready;
    if (slot < 0 || slot >= HISTORY_SLOTS) {
        memset(out, 0, BIKE_STATE_BYTES);
        return;
    }
    const int *ticks = rider_history.ticks[slot];
    const BikeStateRecord *records = rider_history.records[slot];
    int newest = rider_history.newest[slot];

    // Back from the newest entry to the first one before t.
    int i = newest, n = 0;
    while (n < HISTORY_LENGTH && ticks[i] >= t) {
        i = (i + HISTORY_LENGTH - 1) % HISTORY_LENGTH;
        n++;
    }
    int j = (i + 1) % HISTORY_LENGTH;

    if (n == 0) {
        // t is past the newest entry.
        if (ticks[newest] < 0)
            pack_live(slot, out);
        else
            memcpy(out, records[newest].bytes, BIKE_STATE_BYTES);
        out[RESERVED_FIELD] &= (uint8_t)~1u;
        return;
    }
    if (n == HISTORY_LENGTH || (ticks[i] < 0 && ticks[j] < 0)) {
        pack_live(slot, out);
        out[RESERVED_FIELD] &= (uint8_t)~1u;
        return;
    }
    if (ticks[i] < 0 || ticks[j] <= t) {
        memcpy(out, records[j].bytes, BIKE_STATE_BYTES);
    } else if (ticks[j] <= ticks[i] || t <= ticks[i]) {
        memcpy(out, records[i].bytes, BIKE_STATE_BYTES);
    } else {
        double f = (double)(t - ticks[i]) / ((double)ticks[j] - ticks[i]);
        net_state_lerp(out, records[i].bytes, records[j].bytes, (float)f);
    }
}

void net_state_lerp(uint8_t out[BIKE_STATE_BYTES], const uint8_t a[BIKE_STATE_BYTES],
                    const uint8_t b[BIKE_STATE_BYTES], float f)
{
    double g = f;
    if (!(g > 0)) {
        memmove(out, a, BIKE_STATE_BYTES);
        out[RESERVED_FIELD] &= (uint8_t)~1u;
        return;
    }
    if (g > 1)
        g = 1;
    uint8_t r[BIKE_STATE_BYTES];
    for (int at : POSITION_FIELDS)
        lerp_unsigned(r + at, a + at, b + at, 3, g);
    for (int at : OFFSET_FIELDS)
        lerp_unsigned(r + at, a + at, b + at, 2, g);
    for (int at : JOINT_FIELDS)
        lerp_unsigned(r + at, a + at, b + at, 1, g);
    for (int at : QUATERNION_FIELDS)
        lerp_quaternion(r + at, a + at, b + at, g);
    for (int at : WHEEL_FIELDS)
        lerp_wheel(r + at, a[at], b[at], g);
    // The state byte is a code, not a number: in between two states the
    // rider is in one of them, never in a third (a blend of a dab in first
    // gear and neutral would read as a crash).
    r[STATE_FIELD] = g < 0.5 ? a[STATE_FIELD] : b[STATE_FIELD];
    r[RESERVED_FIELD] &= (uint8_t)~1u;
    memcpy(out, r, BIKE_STATE_BYTES);
}

// RIPEMD-160 (the published 160-bit digest: two parallel lines of 80 steps
// over 64-byte blocks, little-endian words).

#include "core/rmd160.h"

#include <cstring>

#include "core/util.h"

// Computes a RIPEMD-160 digest incrementally. A caller runs rmd160_init, then rmd160_update any
// number of times, then rmd160_final, which leaves the result in state->digest. Updates collect
// bytes in state->block and run the compression each time 64 are present, folding them into the
// five chaining words in state->h. The final step pads through the same update path, so the last
// block needs no separate code.
static inline uint32_t rol(uint32_t x, int n)
{
    // n must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined; the callers
    // here pass 5 to 15.
    return (x << n) | (x >> (32 - n));
}

// The round function changes every 16 steps; j runs from 0 to 79, so the default case serves steps
// 64 to 79.
static inline uint32_t f(int j, uint32_t x, uint32_t y, uint32_t z)
{
    switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

static constexpr uint32_t K_LEFT[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
static constexpr uint32_t K_RIGHT[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

// The R tables give the message word each step reads; every row of 16 is a permutation of 0 to 15,
// so each round uses every word once.
static constexpr unsigned char R_LEFT[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
static constexpr unsigned char R_RIGHT[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
static constexpr unsigned char S_LEFT[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
static constexpr unsigned char S_RIGHT[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};

void rmd160_init(Rmd160State *state)
{
    state->h[0] = 0x67452301u;
    state->h[1] = 0xefcdab89u;
    state->h[2] = 0x98badcfeu;
    state->h[3] = 0x10325476u;
    state->h[4] = 0xc3d2e1f0u;
    state->count_low = 0;
    state->count_high = 0;
    state->fill = 0;
    memset(state->block, 0, sizeof state->block);
    memset(state->digest, 0, sizeof state->digest);
}

// Both lines start from the same chaining values and read the same 16 words, but in different
// orders and with different constants and rotations.
void rmd160_compress(Rmd160State *state, const uint32_t x[16])
{
    uint32_t al = state->h[0], bl = state->h[1], cl = state->h[2], dl = state->h[3], el = state->h[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; j++) {
        uint32_t t = rol(al + f(j, bl, cl, dl) + x[R_LEFT[j]] + K_LEFT[j / 16], S_LEFT[j]) + el;
        al = el;
        el = dl;
        dl = rol(cl, 10);
        cl = bl;
        bl = t;
        // The right line takes the round functions in reverse: step 0 uses f(79), the last group,
        // and step 79 uses f(0).
        t = rol(ar + f(79 - j, br, cr, dr) + x[R_RIGHT[j]] + K_RIGHT[j / 16], S_RIGHT[j]) + er;
        ar = er;
        er = dr;
        dr = rol(cr, 10);
        cr = br;
        br = t;
    }
    // The new h[0] waits in t because the old h[0] is still needed for h[4] below. Each sum joins
    // one old chaining word with one word from either line, rotated by one place.
    uint32_t t = state->h[1] + cl + dr;
    state->h[1] = state->h[2] + dl + er;
    state->h[2] = state->h[3] + el + ar;
    state->h[3] = state->h[4] + al + br;
    state->h[4] = state->h[0] + bl + cr;
    state->h[0] = t;
}

static void compress_block(Rmd160State *state, const unsigned char *block)
{
    uint32_t words[16];
    // Building words by shifts gives little-endian values on any host and puts no alignment demand
    // on block.
    for (int i = 0; i < 16; i++)
        words[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) |
                   ((uint32_t)block[4 * i + 2] << 16) | ((uint32_t)block[4 * i + 3] << 24);
    rmd160_compress(state, words);
}

// On return fill is between 0 and 63, since a full block is compressed at once; rmd160_final
// relies on that range. A count of 0 changes nothing.
void rmd160_update(Rmd160State *state, const void *bytes, size_t count)
{
    const unsigned char *p = (const unsigned char *)bytes;
    // The byte total is kept as two 32-bit halves and joined to 64 bits here so the carry reaches
    // count_high.
    uint64_t total = ((uint64_t)state->count_high << 32 | state->count_low) + count;
    state->count_low = (uint32_t)total;
    state->count_high = (uint32_t)(total >> 32);
    while (count > 0) {
        size_t take = 64 - (size_t)state->fill;
        if (take > count)
            take = count;
        memcpy(state->block + state->fill, p, take);
        state->fill += (int)take;
        p += take;
        count -= take;
        if (state->fill == 64) {
            compress_block(state, state->block);
            state->fill = 0;
        }
    }
}

void rmd160_final(Rmd160State *state)
{
    // The length must be taken before padding, since it covers the message bytes only, and it is
    // stored in bits.
    uint64_t bits = ((uint64_t)state->count_high << 32 | state->count_low) * 8;
    unsigned char pad[72];
    // Padding ends 8 bytes short of a block boundary to leave room for the length. With fill 3 it
    // is 53 bytes, and 3 + 53 + 8 = 64; with fill 60 it is 60, and 60 + 60 + 8 = 128, a second
    // block. The longest case, fill 56, needs 64 + 8 = 72 bytes, exactly the size of pad.
    size_t pad_len = (state->fill < 56) ? (size_t)(56 - state->fill) : (size_t)(120 - state->fill);
    memset(pad, 0, sizeof pad);
    pad[0] = 0x80;
    for (int i = 0; i < 8; i++)
        pad[pad_len + i] = (unsigned char)(bits >> (8 * i));
    // Feed the padding without counting it.
    uint32_t low = state->count_low, high = state->count_high;
    // This always ends on a block boundary, so h is complete and fill is 0 afterwards. It also
    // changes h, so a new message needs rmd160_init first.
    rmd160_update(state, pad, pad_len + 8);
    state->count_low = low;
    state->count_high = high;
    for (int i = 0; i < 5; i++)
        for (int b = 0; b < 4; b++)
            state->digest[4 * i + b] = (unsigned char)(state->h[i] >> (8 * b));
}

int rmd160_hex_equals(const char *hex, const unsigned char digest[20])
{
    if (!hex)
        return 0;
    for (int i = 0; i < 20; i++) {
        // A NUL ends the text: hex_value gives -1 for it, so nothing past
        // the end is read.
        int hi = hex_value(hex[2 * i]);
        if (hi < 0)
            return 0;
        int lo = hex_value(hex[2 * i + 1]);
        if (lo < 0)
            return 0;
        // The first digit is the high half of the byte: digits a and 7 give 10 * 16 + 7 = 167.
        if ((unsigned char)(hi * 16 + lo) != digest[i])
            return 0;
    }
    return 1;
}

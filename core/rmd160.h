// RIPEMD-160 digests.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Rmd160State {
    uint32_t h[5];
    unsigned char digest[20];
    uint32_t count_low;
    uint32_t count_high;
    unsigned char block[64];
    int fill;
};

void rmd160_init(Rmd160State *state);
void rmd160_update(Rmd160State *state, const void *bytes, size_t count);
void rmd160_final(Rmd160State *state);
void rmd160_compress(Rmd160State *state, const uint32_t words[16]);

// 1 when the text holds the 20 bytes of the digest as 40 hexadecimal
// digits (either case); 0 otherwise, including for a short or non-hex text.
int rmd160_hex_equals(const char *hex, const unsigned char digest[20]);

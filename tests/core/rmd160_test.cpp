/*
 * Checks the RIPEMD-160 functions against published digests, compared as lowercase hex. Each short
 * message is hashed once in a single update and once byte by byte, so a mistake in carrying a
 * partly filled block between updates shows up. The last test covers the comparison of a hex text
 * with a raw digest.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/rmd160.h"

static std::string hex_of(const unsigned char d[20])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The high four bits come first: the byte 0x9c gives "9c".
    for (int i = 0; i < 20; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

static std::string digest_whole(const std::string &m)
{
    Rmd160State s;
    rmd160_init(&s);
    rmd160_update(&s, m.data(), m.size());
    rmd160_final(&s);
    return hex_of(s.digest);
}

static std::string digest_bytewise(const std::string &m)
{
    Rmd160State s;
    rmd160_init(&s);
    for (char c : m)
        rmd160_update(&s, &c, 1);
    // An update of length 0 must leave the digest unchanged.
    rmd160_update(&s, "", 0);
    rmd160_final(&s);
    return hex_of(s.digest);
}

static std::string repeat(const char *text, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += text;
    return s;
}

TEST(Rmd160, PublishedVectors)
{
    struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        // 56 bytes: the padding needs an extra block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {repeat("1234567890", 8),
         "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(digest_whole(c.message), c.digest) << c.message;
        EXPECT_EQ(digest_bytewise(c.message), c.digest) << c.message;
    }
}

TEST(Rmd160, MillionAs)
{
    // A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    std::string m(1000000, 'a');
    EXPECT_EQ(digest_whole(m), "52783243c1697bdbe16d37f97f68f08325dc1528");
}

TEST(Rmd160, HexEquals)
{
    Rmd160State s;
    rmd160_init(&s);
    rmd160_update(&s, "abc", 3);
    rmd160_final(&s);
    // Letter case does not matter, but a wrong last digit, a short or empty text, a character that
    // is not hex and a null pointer all give 0.
    EXPECT_EQ(rmd160_hex_equals("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", s.digest), 1);
    EXPECT_EQ(rmd160_hex_equals("8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", s.digest), 1);
    EXPECT_EQ(rmd160_hex_equals("8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", s.digest), 0);
    EXPECT_EQ(rmd160_hex_equals("8eb208f7", s.digest), 0);
    EXPECT_EQ(rmd160_hex_equals("", s.digest), 0);
    EXPECT_EQ(rmd160_hex_equals("8eb208f7e05d987a9b044a8e98c6b087f15a0bfz", s.digest), 0);
    EXPECT_EQ(rmd160_hex_equals(nullptr, s.digest), 0);
    // An odd-length text stops at its NUL without reading past it.
    char exact[40];
    // Copies 39 digits and the NUL, which fill the array to its last byte.
    memcpy(exact, "8eb208f7e05d987a9b044a8e98c6b087f15a0bf", 40);
    EXPECT_EQ(rmd160_hex_equals(exact, s.digest), 0);
}

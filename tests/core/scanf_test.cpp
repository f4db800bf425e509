// fs_scanf: the program's own formatted reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/stream.h"
#include "support/test_support.h"

// A stream over the given text (through a temporary file).
static Stream *text_stream(const std::string &text)
{
    static int serial;
    static std::string dir = test_temp_dir("scanf");
    std::string path = dir + "/t" + std::to_string(serial++);
    test_write_file(path, text);
    Stream *s = fs_open(path.c_str(), "rb");
    EXPECT_NE(s, nullptr);
    return s;
}

static std::string rest_of(Stream *s)
{
    std::string out;
    for (int c; (c = fs_getc(s)) >= 0;)
        out.push_back((char)c);
    return out;
}

// Two integer conversions, the result and what stays unread.
struct IntCase {
    const char *format;
    const char *input;
    int result;
    int a, b;
    const char *rest;
};

TEST(Scanf, IntegerConversions)
{
    const IntCase cases[] = {
        {"%d %d", "12 x", 1, 12, -99, "x"},
        {"a%d", "b5", -1, -99, -99, "b5"},       // the failed byte stays
        {"%d,%d", "5;6", -1, 5, -99, ";6"},      // -1 although one was stored
        {"%i %i", "0x1f 017", 2, 31, 15, ""},
        {"%i %i", "0 -0X10", 2, 0, -16, ""},
        {"%i", "0xg", 0, -99, -99, "g"},         // a hex digit must follow 0x
        {"%i", "09", 1, 0, -99, "9"},            // leading 0: octal
        {"%x", "0x1f", 1, 0, -99, "x1f"},        // no prefix for x
        {"%X %o", "fF 777", 2, 255, 511, ""},
        {"%3d%d", "12345", 2, 123, 45, ""},
        {"%2d", "-77", 1, -7, -99, "7"},         // the sign counts toward the width
        {"%d", "+8", 1, 8, -99, ""},
        {"%d", "-", 0, -99, -99, ""},            // a sign alone: no number
        {"%d", "", -1, -99, -99, ""},
        {"%d", "   ", -1, -99, -99, ""},
        {"%d%d", "5", 1, 5, -99, ""},            // end of data after one
        {"%d ,%d", "1,2", 2, 1, 2, ""},          // format space matches none
        {"%*d %d", "1 2", 1, 2, -99, ""},
        {"%d%%%d", "3%4", 2, 3, 4, ""},
        {"%d%%", "3 %", -1, 3, -99, " %"},       // %% skips no whitespace
        {"%d %u", "3 4", 1, 3, -99, "4"},        // unknown conversion ends the call
        {"%d", "99999999999", 1, (int)(99999999999ll & 0xffffffff), -99, ""},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " on \"" + c.input + "\"");
        Stream *s = text_stream(c.input);
        int a = -99, b = -99;
        int (*scan)(Stream *, const char *, ...) = fs_scanf;  // formats from a table
        EXPECT_EQ(scan(s, c.format, &a, &b), c.result);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(rest_of(s), c.rest);
        fs_close(s);
    }
}

TEST(Scanf, IntegerSizes)
{
    Stream *s = text_stream("70000 -70000 9000000000 -9000000000 5");
    short h = 0;
    long l = 0;
    long long ll = 0;
    int n = 0;
    short hn = 0;
    EXPECT_EQ(fs_scanf(s, "%hd %hi %ld %lld%n%hn", &h, &h, &l, &ll, &n, &hn), 4);
    EXPECT_EQ(h, (short)-70000);
    EXPECT_EQ(l, 9000000000l);
    EXPECT_EQ(ll, -9000000000ll);
    EXPECT_EQ(n, 35);
    EXPECT_EQ(hn, 35);
    fs_close(s);
}

TEST(Scanf, StringsSetsAndCharacters)
{
    Stream *s = text_stream("  hello world,7 ]a]b abcd a-b xyz\tq  rest");
    char a[32], b[32], c[32], d[32], e[32];
    int v = 0, n1 = 0, n2 = 0;
    EXPECT_EQ(fs_scanf(s, " %31[^,],%d %n%31[]a]%n", a, &v, &n1, b, &n2), 3);
    EXPECT_STREQ(a, "hello world");
    EXPECT_EQ(v, 7);
    EXPECT_EQ(n1, 16);
    EXPECT_STREQ(b, "]a]");
    EXPECT_EQ(n2, 19);
    EXPECT_EQ(fs_scanf(s, "%*[b] %31[a-c]%*c %31[a-]", c, d), 2);
    EXPECT_STREQ(c, "abc");
    EXPECT_STREQ(d, "a-");
    EXPECT_EQ(fs_scanf(s, "%2s", e), 1);  // the width bounds the string
    EXPECT_STREQ(e, "b");
    EXPECT_EQ(fs_scanf(s, "%2s%31s %*s", e, a), 2);
    EXPECT_STREQ(e, "xy");
    EXPECT_STREQ(a, "z");
    EXPECT_EQ(rest_of(s), "  rest");
    fs_close(s);

    // %c stores exactly its width, spaces included, and no terminator.
    s = text_stream(" a b");
    char three[5] = "####";
    EXPECT_EQ(fs_scanf(s, "%3c", three), 1);
    EXPECT_EQ(std::string(three, 4), " a #");
    EXPECT_EQ(fs_scanf(s, "%3c", three), -1);  // one byte left: end of data
    fs_close(s);

    // A set that matches nothing is a matching failure; a string at the
    // end of the data is an end-of-data failure.
    s = text_stream("5 ,x   ");
    EXPECT_EQ(fs_scanf(s, "%d %31[a-z]", &v, a), 1);
    EXPECT_EQ(fs_scanf(s, ",%31s", a), 1);
    EXPECT_STREQ(a, "x");
    EXPECT_EQ(fs_scanf(s, "%31s", a), -1);
    fs_close(s);
}

TEST(Scanf, StringWithoutWidthIsRefused)
{
    Stream *s = text_stream("5 abcdefghijklmnopqrstuvwxyz");
    int v = 0;
    char small[4] = "###";
    int (*scan)(Stream *, const char *, ...) = fs_scanf;
    EXPECT_EQ(scan(s, "%d %s", &v, small), 1);
    EXPECT_STREQ(small, "###");
    EXPECT_EQ(scan(s, "%[a-z]", small), 0);
    EXPECT_STREQ(small, "###");
    fs_close(s);
}

TEST(Scanf, PushedBackBytesReachTheOtherReaders)
{
    Stream *s = text_stream("12abc;rest\n");
    int v = 0;
    EXPECT_EQ(fs_scanf(s, "%d", &v), 1);
    char buf[8] = {};
    EXPECT_EQ(fs_read(s, buf, 3), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(fs_scanf(s, "x"), -1);  // ';' fails the literal and stays
    char line[16];
    EXPECT_STREQ(fs_gets(s, line, sizeof line), ";rest\n");
    fs_close(s);
}

// ---------------------------------------------------------------- floats

// The reader's float rule written out on its own: the digits as an integer
// mantissa m in long double, a decimal exponent e, and 10^|e| as a product
// of 10^(2^k) factors (each the square of the one before) over the bits of
// |e|, with one more 10^4096 per further 4096.
static long double reference_float(const char *text)
{
    const char *p = text;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    long double m = 0;
    long long e = 0;
    bool point = false;
    for (; (*p >= '0' && *p <= '9') || (*p == '.' && !point); p++) {
        if (*p == '.') {
            point = true;
            continue;
        }
        m = m * 10 + (*p - '0');
        if (point)
            e--;
    }
    if (*p == 'e' || *p == 'E')
        e += strtoll(p + 1, nullptr, 10);
    long double factors[13];
    factors[0] = 10;
    for (int k = 1; k < 13; k++)
        factors[k] = factors[k - 1] * factors[k - 1];
    unsigned long long n = (unsigned long long)(e < 0 ? -e : e);
    long double pow10 = 1;
    for (int k = 0; k < 12; k++)
        if (n >> k & 1)
            pow10 *= factors[k];
    for (unsigned long long i = 0; i < n >> 12; i++)
        pow10 *= factors[12];
    long double v = e < 0 ? m / pow10 : m * pow10;
    return negative ? -v : v;
}

TEST(Scanf, FloatsFollowTheReaderRuleBitForBit)
{
    const char *inputs[] = {
        "1.5", "0.1", "-2.5e-3", "3.14159265358979323846", "6.02214076e23", "1e10",
        "123456789012345678901234567890", "1e-30", "1e308", "1.7976931348623157e308",
        "4.9e-324", "1e-320", "2.2250738585072014e-308", ".5", "5.", "+.25E+1",
        "0.000001", "9.999999999999999999", "1e4000", "1e-4000", "12345678.9e-5",
    };
    for (const char *in : inputs) {
        SCOPED_TRACE(in);
        long double want = reference_float(in);
        Stream *s = text_stream(std::string(in) + " " + in + " " + in + " " + in);
        float f = 0;
        double d = 0;
        long double ld = 0, lq = 0;
        int (*scan)(Stream *, const char *, ...) = fs_scanf;  // also the q flag
        EXPECT_EQ(scan(s, "%f %lf %Lf %qf", &f, &d, &ld, &lq), 4);
        EXPECT_EQ(f, (float)want);
        EXPECT_EQ(d, (double)want);
        EXPECT_EQ(ld, want);
        EXPECT_EQ(lq, want);
        EXPECT_EQ(rest_of(s), "");
        fs_close(s);
    }
    // Exact values need no rounding at all.
    Stream *s = text_stream("1.5 -0 -250e-2");
    double a = 0, b = 1, c = 0;
    EXPECT_EQ(fs_scanf(s, "%lf %lf %lf", &a, &b, &c), 3);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, 0.0);
    EXPECT_TRUE(std::signbit(b));
    EXPECT_EQ(c, -2.5);
    fs_close(s);
}

TEST(Scanf, FloatEdges)
{
    double d = -1;
    float f = -1;
    int v = 0;

    Stream *s = text_stream("1.2345 7e 8e-x");
    EXPECT_EQ(fs_scanf(s, "%3f%d", &f, &v), 2);  // the width bounds the number
    EXPECT_EQ(f, (float)reference_float("1.2"));
    EXPECT_EQ(v, 345);
    EXPECT_EQ(fs_scanf(s, "%lf", &d), 1);  // "7e": the 'e' is taken
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(fs_scanf(s, "%lf", &d), 1);
    EXPECT_EQ(d, 8.0);
    EXPECT_EQ(rest_of(s), "x");
    fs_close(s);

    s = text_stream("abc . -");
    EXPECT_EQ(fs_scanf(s, "%lf", &d), 0);  // no digit
    EXPECT_EQ(fs_getc(s), 'a');
    fs_close(s);

    // Huge exponents are clamped: the call ends at once with the limit
    // values, never with NaN, and every digit is taken.
    s = text_stream("1e99999999999999999999x 1e-99999999999999999999 0e99999999999 "
                    "-0e-99999999999");
    double big = 0, tiny = 1, zero = 1, negzero = 1;
    EXPECT_EQ(fs_scanf(s, "%lfx %lf %lf %lf", &big, &tiny, &zero, &negzero), 4);
    EXPECT_TRUE(std::isinf(big));
    EXPECT_EQ(tiny, 0.0);
    EXPECT_EQ(zero, 0.0);
    EXPECT_EQ(negzero, 0.0);
    EXPECT_TRUE(std::signbit(negzero));
    fs_close(s);

    // Thousands of digits: the places still count.
    std::string many = "0." + std::string(5000, '0') + "1e5001";
    std::string wide = std::string(6000, '7') + "e-5990";
    s = text_stream(many + " " + wide);
    double one = 0, w = 0;
    EXPECT_EQ(fs_scanf(s, "%lf %lf", &one, &w), 2);
    EXPECT_EQ(one, 1.0);
    EXPECT_FALSE(std::isnan(w));
    EXPECT_NEAR(w, 7.777777777e9, 1e1);
    fs_close(s);
}

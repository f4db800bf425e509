/*
 * Checks the shared helpers through their public calls: random draws, heap sort, string interning,
 * suffix replacement, growable arrays and the fatal exit. Expected results come from fixed
 * numbers, hand-worked orders or the standard library run on the same input. Random draws come
 * from one hidden generator state, so a test that compares them seeds it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cstring>
#include <random>
#include <vector>

#include "core/util.h"

TEST(Random, SeedGivesPublishedMt19937Sequence)
{
    util_rand_seed(5489);
    EXPECT_EQ(util_rand(), 3499211612u);
    EXPECT_EQ(util_rand(), 581869302u);
    EXPECT_EQ(util_rand(), 3890346734u);
    // The 10000th draw of the default-seeded generator is 4123659995.
    util_rand_seed(5489);
    // Seeding again must restart the sequence, or the three draws above would shift the count.
    uint32_t v = 0;
    for (int i = 0; i < 10000; i++)
        v = util_rand();
    EXPECT_EQ(v, 4123659995u);
}

TEST(Random, MatchesReferenceAcrossSeveralRefreshes)
{
    // The generator refills its 624-word state in blocks, so 3000 draws cross several refills,
    // where an indexing slip would show.
    util_rand_seed(12345);
    std::mt19937 reference(12345);
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(util_rand(), reference()) << "draw " << i;
}

struct Keyed {
    int key;
    char tag;
};

static int by_key(const void *a, const void *b)
{
    // Subtraction cannot overflow with the small keys used here.
    return ((const Keyed *)a)->key - ((const Keyed *)b)->key;
}

static std::string tags(const std::vector<Keyed> &v)
{
    std::string s;
    for (auto &k : v)
        s += k.tag;
    return s;
}

TEST(HeapSort, EqualKeysComeOutInTheHeapOrder)
{
    // Worked by hand from the sift and extraction steps; a stable sort
    // would give "abc" and "abcde".
    struct Case {
        // For three equal keys no sift moves anything: swapping root a with c gives c b a, then
        // swapping c with b gives b c a.
        std::vector<Keyed> in;
        const char *expected;
    } cases[] = {
        {{{1, 'a'}, {1, 'b'}, {1, 'c'}}, "bca"},
        {{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}}, "bdca"},
        {{{5, 'a'}}, "a"},
        {{}, ""},
    };
    for (auto &c : cases) {
        std::vector<Keyed> v = c.in;
        // The empty case passes a count of 0, and data() may then be null.
        util_heapsort(v.data(), (int)v.size(), (int)sizeof(Keyed), by_key);
        EXPECT_EQ(tags(v), c.expected);
    }
}

static int always_equal(const void *, const void *)
{
    return 0;
}

TEST(HeapSort, SortsAndLosesNothing)
{
    std::vector<int> v;
    std::mt19937 g(7);
    for (int i = 0; i < 1000; i++)
        v.push_back((int)(g() % 100));
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    util_heapsort(v.data(), (int)v.size(), (int)sizeof(int),
                  [](const void *a, const void *b) { return *(const int *)a - *(const int *)b; });
    EXPECT_EQ(v, sorted);

    std::vector<int> ids(37);
    for (int i = 0; i < 37; i++)
        ids[i] = i;
    // With no order to check, sorting a copy shows that each id survived exactly once.
    util_heapsort(ids.data(), 37, (int)sizeof(int), always_equal);
    std::vector<int> back = ids;
    std::sort(back.begin(), back.end());
    for (int i = 0; i < 37; i++)
        EXPECT_EQ(back[i], i);
}

TEST(Intern, SameTextSamePointerCaseMatters)
{
    // Separate arrays with equal text, so a match must come from the content and not the address.
    char a[] = "rabbithill", b[] = "rabbithill", c[] = "RabbitHill";
    const char *x = util_intern(a);
    EXPECT_EQ(x, util_intern(b));
    EXPECT_NE(x, util_intern(c));
    a[0] = 'X';  // the stored copy is independent of the caller's buffer
    EXPECT_STREQ(x, "rabbithill");
    // Many strings make the table grow past its first capacity.
    for (int i = 0; i < 100; i++)
        util_intern(std::to_string(i).c_str());
    // Growth must leave handed-out pointers valid.
    EXPECT_EQ(x, util_intern("rabbithill"));
}

TEST(ReplaceSuffix, Cases)
{
    char *r = util_replace_suffix("bikes/yz250.png", ".png", "_norm.png");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "bikes/yz250_norm.png");
    free(r);
    // Text shorter than the suffix gives null.
    EXPECT_EQ(util_replace_suffix("png", ".png", "_norm.png"), nullptr);
    EXPECT_EQ(util_replace_suffix("a.ppm", ".png", "_norm.png"), nullptr);
    r = util_replace_suffix(".png", ".png", "");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "");
    free(r);
}

TEST(DynArray, GrowsFrom16ByDoubling)
{
    DynArray a;
    util_array_init(&a, (int)sizeof(int));
    EXPECT_EQ(a.capacity, 16);
    // The 17th append finds 16 slots full and doubles them.
    for (int i = 0; i < 17; i++)
        util_array_append(&a, &i);
    EXPECT_EQ(a.capacity, 32);
    EXPECT_EQ(a.count, 17);
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(*(int *)util_array_at(&a, i), i);
    util_array_free(&a);
}

TEST(DynArray, PlatformAppendGrowsFromZeroAndZeroFills)
{
    DynArray a = {nullptr, 0, 0, 4};
    // A null source appends a zeroed element.
    ASSERT_EQ(qwil_vec_append(&a, nullptr), 1);
    EXPECT_GT(a.capacity, 0);
    EXPECT_EQ(*(int *)a.data, 0);
    int v = 7;
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(qwil_vec_append(&a, &v), 1);
    // One zero element plus 40 sevens, so the last index is 40.
    EXPECT_EQ(a.count, 41);
    EXPECT_EQ(((int *)a.data)[40], 7);
    free(a.data);
}

TEST(FatalExit, ShowsOutOfMemoryAndExitsWithOne)
{
    // The call runs in a child process, whose exit code and stderr are matched.
    EXPECT_EXIT(util_fatal_exit("Out of virtual memory"), testing::ExitedWithCode(1),
                "Error: Out of virtual memory");
}

/*
 * Covers the stamp side of the decompressor: setrand, which decides from a path whether a file is
 * on the list of names, the list itself, the random generator, and getrandstr, which leaves its
 * digits in the global randstr. The exact stamp is checked only under a pinned clock; otherwise
 * just its range is.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ztdecompress.h"

namespace
{

int listed(const std::string &path)
{
    return setrand(reinterpret_cast<const unsigned char *>(path.c_str()));
}

} // namespace

TEST(Setrand, DecidesByTheBaseNameAfterDroppingAnXExtension)
{
    // The rows show that the first dot of the whole path decides. In "pkg.x/zt" it is followed by
    // x, so the cut leaves "pkg", which is not listed. In "./zt.xyz" it is followed by a slash, so
    // nothing is cut and "zt.xyz" is not listed either.
    struct Case {
        const char *path;
        int expected;
    } cases[] = {
        {"out/zt", 1},      {"out/zt.xyz", 1}, {"out/zt.Xyz", 0}, {"out/zt.dat", 0},
        {"./zt", 1},        {"./zt.xyz", 0},   {"pkg.x/zt", 0},   {"out/", 0},
        {"zt", 1},          {"zt.x", 1},       {"ZT", 0},         {"zt ", 0},
        {"/a/b/nk47ab", 1}, {"nk47abc", 0},    {"xmarrowab", 1},  {"xmarrow", 1},
        {"ztvoltin", 1},    {"xzt", 1},        {"ztbrim", 1},     {"xztab", 1},
        {"ztab", 1},        {"qo", 1},         {"vu", 1},         {"jy", 1},
        {"pld", 1},         {"nk47", 1},       {"pldab", 1},      {"", 0},
        {"d/pld.x.y", 1},   {"d/pld.y.x", 0},  {"a.b/zt", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listed(c.path), c.expected) << c.path;
}

TEST(Setrand, TakesPathsUpToTheLongestAccepted)
{
    // Three bytes are kept for "/zt", so the path has exactly kPathMax bytes before its NUL.
    std::string path(kPathMax - 3, 'd');
    path += "/zt";
    ASSERT_EQ(path.size(), static_cast<std::size_t>(kPathMax));
    EXPECT_EQ(listed(path), 1);
}

TEST(Filenames, ListsFifteenNamesThenNullSlots)
{
    int used = 0;
    // The bound comes first in the condition, so a list without null slots ends the loop before
    // slot 80 is read.
    while (used < 80 && filenames[used] != nullptr)
        ++used;
    EXPECT_EQ(used, 15);
    for (int k = used; k < 80; ++k)
        EXPECT_EQ(filenames[k], nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(rndsrchstr), "SantaClaus");
}

TEST(Generator, IsThePortableSampleGenerator)
{
    // First values of the C standard's sample generator for seed 1.
    zsrand(1);
    EXPECT_EQ(zrand(), 16838u);
    EXPECT_EQ(zrand(), 5758u);
    EXPECT_EQ(zrand(), 10113u);
    for (int k = 0; k < 100000; ++k)
        ASSERT_LE(zrand(), 32767u);
}

// The clock is pinned by faketime from the test's CTest entry, which sets
// ZT_PINNED_STAMP to the stamp expected for that time.
TEST(GetrandstrPinned, DrawsTheStampOfTheDate)
{
    const char *expected = std::getenv("ZT_PINNED_STAMP");
    if (expected == nullptr)
        GTEST_SKIP() << "runs only under a pinned clock";
    getrandstr();
    EXPECT_STREQ(reinterpret_cast<const char *>(randstr), expected);
}

TEST(Getrandstr, DrawsFourOrFiveDigitsFrom9999Up)
{
    getrandstr();
    const long value = std::strtol(reinterpret_cast<const char *>(randstr), nullptr, 10);
    EXPECT_GE(value, 9999);
    EXPECT_LE(value, 32767);
}

/*
 * Checks how ckprefix judges the start of a stream: which header bytes it compares, what it
 * returns for a match, a mismatch and an empty file, and where it leaves the stream. The Ckprefix
 * tests go through check, which places an in-memory file in the global infile, calls ckprefix and
 * clears the global again. Their inputs are mostly copies of kHeader, altered or cut short.
 */
#include <gtest/gtest.h>

#include "memfile.h"
#include "ztdecompress.h"

namespace
{

const Bytes kHeader = {0xFF, 'K', 'R', 'V', 0x10, 0, 0, 0, 0x12, 0x10, 0x05, 0x01, 0, 0, 0, 0};

struct Checked {
    int result;
    long position;
};

Checked check(const Bytes &file)
{
    infile = stream_of(file);
    // Braced initializers run from left to right, so ftell sees the position that ckprefix left
    // behind.
    Checked c{ckprefix(), std::ftell(infile)};
    std::fclose(infile);
    infile = nullptr;
    return c;
}

} // namespace

TEST(Ckprefix, AcceptsTheHeaderAndStandsBehindIt)
{
    Bytes file = kHeader;
    file.push_back(0x27);
    EXPECT_EQ(check(file).result, 0);
    EXPECT_EQ(check(file).position, 16);
}

TEST(Ckprefix, IgnoresTheTenUncomparedBytes)
{
    for (const int offset : {4, 5, 6, 7, 10, 11, 12, 13, 14, 15}) {
        for (const int value : {0x00, 0x7F, 0xFF}) {
            Bytes file = kHeader;
            file[static_cast<std::size_t>(offset)] = static_cast<unsigned char>(value);
            EXPECT_EQ(check(file).result, 0) << "byte " << offset;
        }
    }
}

TEST(Ckprefix, RejectsAChangeToAnyComparedByte)
{
    for (const int offset : {0, 1, 2, 3, 8, 9}) {
        for (const int delta : {1, 0x80}) {
            Bytes file = kHeader;
            file[static_cast<std::size_t>(offset)] =
                static_cast<unsigned char>(file[static_cast<std::size_t>(offset)] ^ delta);
            EXPECT_EQ(check(file).result, 2) << "byte " << offset;
        }
    }
    const char gzip[] = "\x1F\x8B\x08\x00 a gzip file, say";
    // The text holds a NUL as its fourth byte, so the length is passed explicitly; sizeof less 1
    // drops only the closing NUL.
    EXPECT_EQ(check(as_bytes(std::string(gzip, sizeof gzip - 1))).result, 2);
}

TEST(Ckprefix, JudgesShortFilesByTheBytesTheyHave)
{
    EXPECT_EQ(check(Bytes{}).result, 1);
    // Up to 9 bytes, offset 9, the last compared one, is still absent; from 10 bytes on the header
    // passes.
    for (std::size_t size = 1; size <= 9; ++size)
        EXPECT_EQ(check(Bytes(kHeader.begin(), kHeader.begin() + static_cast<long>(size))).result,
                  2)
            << size << " bytes";
    for (std::size_t size = 10; size <= 15; ++size) {
        const Checked c = check(Bytes(kHeader.begin(), kHeader.begin() + static_cast<long>(size)));
        EXPECT_EQ(c.result, 0) << size << " bytes";
        EXPECT_EQ(c.position, static_cast<long>(size));
    }
}

TEST(Ztprefix, HoldsTheHeaderTemplate)
{
    EXPECT_EQ(Bytes(ztprefix, ztprefix + 16), kHeader);
}

// The encoder's bytes are part of the library's version: the same input and
// level give the same stream on every machine, whatever its byte order,
// vector unit or thread count.  The digests below pin each level's stream;
// a change of them is a deliberate act, with a line in the changelog.
#include <gtest/gtest.h>

#include <string>

#include "memfile.h"
#include "samples.h"
#include "sha256.h"
#include "zt.h"

namespace
{

// Three blocks and a little more of text, records, noise, runs and a period
// just out of the window's reach, made by the tests' own generators, which
// give the same bytes everywhere.
Bytes pinned_input()
{
    Bytes in = text_data(150000);
    for (const Bytes &part : {binary_data(100000), random_bytes(20000, 5), Bytes(5000, 0),
                              periodic_data(40000, 4097), text_data(3000)})
        in.insert(in.end(), part.begin(), part.end());
    return in;
}

} // namespace

TEST(ZtEncodeBytes, Sha256KnownAnswers)
{
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(as_bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits in the first block.
    EXPECT_EQ(sha256_hex(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(ZtEncodeBytes, EveryLevelGivesTheRecordedStream)
{
    const char *const expected[10] = {
        nullptr,
        "ea5b9a3fc13c26ed00bd882dcee960f649906acc878f4680dbd1bb400fa164ef",
        "d822afeb735c343f72049a349b3b6ce687907f9aa30192cd66ac1fecda4d03a1",
        "164093e7b9ac3290336c4431059de7f89b8574155ce852b8c7cbe7fa8f7e5176",
        "9cadfedc7bf98814a5543130056f07f8d75aae3169a5eabaeb5772a6f50a2b04",
        "ba5334d0f62cdfbd8bf6734530d13d3c9dc2de84af4bfa9eee16b950c1ceffde",
        "af7b65e0bd6dda56609144f9f000a811e1952a027896d339fcee87387e613346",
        "24d6e2bee8b2c5d8322d3d708224f97a0c8a621a54e4158926382747dd1854ee",
        "d576f4446d2c4c71d6466c6c9df144f1403dec8a1208217c905dd4ea67e64b2c",
        "06448884de70c783af9124d29d9f1a62150570c37e8e6b632bd8fee80337e2f8",
    };
    const Bytes plain = pinned_input();
    for (int level = 1; level <= 9; ++level) {
        Bytes out(zt_compress_bound(plain.size()));
        std::size_t written = 0;
        ASSERT_EQ(zt_compress(out.data(), out.size(), &written, plain.data(), plain.size(), level),
                  ZT_OK);
        out.resize(written);
        EXPECT_EQ(sha256_hex(out), expected[level]) << "level " << level << ", " << written
                                                    << " bytes";
    }
}

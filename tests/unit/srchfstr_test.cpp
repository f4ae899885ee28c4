/*
 * Tests srchfstr, which looks for a NUL-terminated text in a stream by way of a caller's buffer
 * and leaves the stream at the start of the match. The search helper opens an in-memory stream,
 * runs one search with standard error captured, and returns the result, the final position, the
 * messages and the buffer for the tests to compare. Fixed cases cover matches around the buffer's
 * borders, near misses, high bytes and read failures, and a random test compares the results with
 * std::search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "memfile.h"
#include "shareunx.h"

using shareunx::srchfstr;

namespace
{

const unsigned char kMarker[] = "SantaClaus";
const unsigned char kName[] = "out/zt";

struct Search {
    int result;
    long position; // where the stream stands afterwards
    std::string err;
    Bytes buffer;
};

Search search(const Bytes &input, const unsigned char *text, int size, long start = 0)
{
    std::FILE *stream = stream_of(input);
    std::fseek(stream, start, SEEK_SET);
    // A fill of 0xEE lets a test tell bytes that srchfstr stored, above all a terminating 0, from
    // bytes it left alone.
    Bytes buffer(static_cast<std::size_t>(size), 0xEE);
    testing::internal::CaptureStderr();
    const int result = srchfstr(text, stream, buffer.data(), size, kName);
    // The position has to be taken before fclose, and the capture ended here, so that the messages
    // hold only what this one search wrote.
    Search s{result, std::ftell(stream), testing::internal::GetCapturedStderr(), buffer};
    std::fclose(stream);
    return s;
}

Bytes with_marker_at(std::size_t offset, std::size_t total, unsigned char filler = 'x')
{
    Bytes input(total, filler);
    // Ten bytes leave out the marker's NUL, so the filler follows the text directly. The caller
    // must keep offset + 10 within total.
    std::memcpy(input.data() + offset, kMarker, 10);
    return input;
}

const char kNotFound[] = "ERROR: could not find the search string.\n";

} // namespace

TEST(Srchfstr, FindsTheTextWhereverItStandsInTheStream)
{
    struct Case {
        const char *what;
        std::size_t offset;
        std::size_t total;
    } cases[] = {
        {"at the very start", 0, 200},
        {"straddling the first load border", 75, 200},
        {"as the last bytes of a full load", 70, 200},
        {"across a later load border", 2 * 70 + 65, 400},
        {"as the last bytes of the input", 390, 400},
        {"far into a long input", 100000, 100010},
    };
    for (const Case &c : cases) {
        // With a buffer of 80 bytes, offset 75 puts the marker on bytes 75 to 84, across the
        // buffer's size, while offset 70 ends it exactly on byte 79.
        const Search s = search(with_marker_at(c.offset, c.total), kMarker, 80);
        EXPECT_EQ(s.result, 0) << c.what;
        EXPECT_EQ(s.position, static_cast<long>(c.offset)) << c.what;
        EXPECT_EQ(s.err, "") << c.what;
    }
}

TEST(Srchfstr, SearchesFromTheStreamsPositionAndFindsTheFirstOccurrence)
{
    Bytes input = with_marker_at(20, 300);
    std::memcpy(input.data() + 150, kMarker, 10);
    EXPECT_EQ(search(input, kMarker, 80).position, 20);
    // Starting at 21 skips the first letter of the match at 20, so the later one is found.
    // Positions count from the start of the stream, not from where the search began.
    EXPECT_EQ(search(input, kMarker, 80, 21).position, 150);
    EXPECT_EQ(search(input, kMarker, 80, 20).position, 20);
}

TEST(Srchfstr, FindAfterTheFirstEmptyReadLeavesAnEmptyStringInTheBuffer)
{
    // The marker covers bytes 5 to 14 and so ends with the input, which is far shorter than the
    // buffer.
    const Search s = search(with_marker_at(5, 15), kMarker, 80);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, 5);
    EXPECT_EQ(s.buffer[0], 0);
}

TEST(Srchfstr, FindWithinTheFirstLoadLeavesTheInputFromTheMatchOn)
{
    const Bytes input = with_marker_at(5, 30, 'y');
    const Search s = search(input, kMarker, 80);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, 5);
    EXPECT_TRUE(std::equal(input.begin() + 5, input.end(), s.buffer.begin()));
    // The input has 30 bytes and the match starts at 5, so 25 bytes are left and the NUL comes at
    // index 25.
    EXPECT_EQ(s.buffer[25], 0);
}

TEST(Srchfstr, ReportsTextsThatAreNotThere)
{
    const Bytes inputs[] = {
        Bytes{},
        as_bytes("Santa"),
        as_bytes("SantaClau"),
        as_bytes(std::string(500, 's')),
        as_bytes("SantaClauS SantaClau santaClaus"),
    };
    // The inputs range from empty over cut-off markers to near misses that differ in the case of
    // one letter; each must give 1 and exactly one message.
    for (const Bytes &input : inputs) {
        const Search s = search(input, kMarker, 80);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.err, kNotFound);
    }
}

TEST(Srchfstr, TakesBytesAbove127AsUnsigned)
{
    const unsigned char text[] = "\xE9t\xFF\x80";
    // The filler 0xFF also occurs inside the text, so partial matches are frequent, and a signed
    // comparison or table index would go wrong on it.
    Bytes input(300, 0xFF);
    const Bytes match = {0xE9, 't', 0xFF, 0x80};
    std::copy(match.begin(), match.end(), input.begin() + 181);
    const Search s = search(input, text, 16);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, 181);
}

TEST(Srchfstr, AgreesWithANaiveSearchOnRandomStreams)
{
    // The fixed seed repeats the same rounds on each run, so a reported round number can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        // Small alphabets make near misses and repeats common; 0xFF and 0x80
        // stand in for bytes above 127.
        const unsigned char alphabet[] = {'a', 'b', 0xFF, 0x80, 'c'};
        const int letters = 2 + static_cast<int>(rng() % 4);
        const int n = 1 + static_cast<int>(rng() % 12);
        // The buffer holds at least the text and one more byte, n + 1, and at most 40 bytes more
        // than the text. Small buffers make matches cross load borders often.
        const int size = n + 1 + static_cast<int>(rng() % 40);
        Bytes text(static_cast<std::size_t>(n));
        for (auto &b : text)
            b = alphabet[rng() % static_cast<unsigned>(letters)];
        text.push_back(0);
        // The length is 0 to 399, so empty inputs and inputs shorter than the text occur too.
        Bytes input(rng() % 400);
        for (auto &b : input)
            b = alphabet[rng() % static_cast<unsigned>(letters)];
        // The search stops one short of the text's end, because the NUL appended for srchfstr is
        // not part of what is sought.
        const auto hit = std::search(input.begin(), input.end(), text.begin(), text.end() - 1);
        const Search s = search(input, text.data(), size);
        if (hit == input.end()) {
            ASSERT_EQ(s.result, 1) << "round " << round;
        } else {
            ASSERT_EQ(s.result, 0) << "round " << round;
            ASSERT_EQ(s.position, hit - input.begin()) << "round " << round;
        }
    }
}

namespace
{

// A stream that delivers 100 bytes, then fails.
ssize_t failing_read(void *cookie, char *buf, std::size_t size)
{
    // The cookie points to the test's counter, which carries the total from one call to the next.
    int &delivered = *static_cast<int *>(cookie);
    if (delivered >= 100)
        return -1;
    // Stdio chooses the request size, so the amount is capped by what is left of the 100 bytes.
    // The next call after that returns -1, which stdio reports as a read error.
    const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(100 - delivered));
    std::memset(buf, 'q', n);
    delivered += static_cast<int>(n);
    return static_cast<ssize_t>(n);
}

} // namespace

TEST(Srchfstr, ReportsAReadFailureWithTheFileNameThenGivesUp)
{
    int delivered = 0;
    cookie_io_functions_t io{failing_read, nullptr, nullptr, nullptr};
    std::FILE *stream = fopencookie(&delivered, "r", io);
    unsigned char buffer[80];
    testing::internal::CaptureStderr();
    // The delivered bytes are 'q', which the marker does not contain, so no match can come before
    // the failure. Both messages are expected: the read error with the file name, then the usual
    // one for a missing text.
    EXPECT_EQ(srchfstr(kMarker, stream, buffer, 80, kName), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("ERROR reading \"out/zt\"\n") + kNotFound);
    std::fclose(stream);
}

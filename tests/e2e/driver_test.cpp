// The command line, the messages and the exit statuses of ztdecompress.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "programs.h"

namespace
{

// Compared byte for byte, so both spaces after the colon and the final newline count.
const char kUsage[] = "Usage:  ztdecompress infile outfile\n";
const Bytes kPlain =
    as_bytes("Unpacked by ztdecompress.\nPlain text, repeated: plain text, repeated.\n");

// Compares status and both streams exactly. Because err defaults to empty, a caller that leaves it
// out still asserts that standard error stayed silent; the program's messages are expected on
// standard output.
void expect_run(const RunResult &r, int status, const std::string &out, const std::string &err = "")
{
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// Longer than the 16-byte header, so it is turned down for its content and not for being short.
// The space after \x04 also ends that hex escape.
Bytes foreign()
{
    return as_bytes("PK\x03\x04 this is a zip archive, not ours\n");
}

} // namespace

TEST(Driver, DecompressesAFile)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain), 0640);
    expect_run(ztd({tmp.path("in.zt"), tmp.path("out")}), 0, "");
    EXPECT_EQ(read_file(tmp.path("out")), kPlain);
    // The output takes over the input's permission bits, and the input keeps its own.
    EXPECT_EQ(mode_of(tmp.path("out")), 0640u);
    EXPECT_EQ(mode_of(tmp.path("in.zt")), 0640u);
}

TEST(Driver, PrintsUsageForTooFewOperands)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain));
    // An option is not an operand: "-s" with one path still leaves one operand too few. Silent
    // mode does not hold back the usage text either.
    const std::vector<std::vector<std::string>> calls = {
        {}, {tmp.path("in.zt")}, {"-s", tmp.path("in.zt")}, {"-s"}};
    for (const auto &args : calls)
        expect_run(ztd(args), 1, kUsage);
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

TEST(Driver, TakesSilentOnlyAsTheFirstArgument)
{
    TempDir tmp;
    write_file(tmp.path("in"), foreign());
    const std::string rejected =
        "\nThe file '" + tmp.path("in") + "' is not a ZT Compressed file.\n";
    // Here "-s" stands third, where it is a surplus operand, so the message still appears.
    expect_run(ztd({tmp.path("in"), tmp.path("out"), "-s"}), 2, rejected);
    // "-S" is taken as the input's name, which makes the real input the output operand. The run
    // has to fail before opening it, since the last call below still needs its contents.
    expect_run(ztd({"-S", tmp.path("in"), tmp.path("out")}), 1, "Couldn't stat file: -S\n");
    // The first "-s" is the option and the second the input's name. A failed stat is reported even
    // in silent mode.
    expect_run(ztd({"-s", "-s", tmp.path("out")}), 1, "Couldn't stat file: -s\n");
    expect_run(ztd({"-s", tmp.path("in"), tmp.path("out")}), 2, "");
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

TEST(Driver, IgnoresFurtherOperands)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain));
    expect_run(ztd({tmp.path("in.zt"), tmp.path("out"), tmp.path("third"), "-x"}), 0, "");
    EXPECT_EQ(read_file(tmp.path("out")), kPlain);
    EXPECT_FALSE(file_exists(tmp.path("third")));
}

TEST(Driver, TakesLongPathsWholeAndRefusesLongerOnes)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain));
    // Paths of exactly 79 and of 4095 bytes, through ./ repeated.
    for (const std::size_t length : {79u, 4095u}) {
        std::string out = tmp.path("out");
        std::string padded = tmp.dir() + "/";
        // Stops with room for one or two slashes before "out". With a prefix of 8 bytes and a
        // length of 79, 33 rounds give 74 bytes, then 2 slashes and 3 letters make 79. The prefix
        // must not exceed 76 bytes, or the subtraction below would wrap around.
        while (padded.size() + 2 + 3 < length)
            padded += "./";
        padded += std::string(length - padded.size() - 3, '/') + "out";
        ASSERT_EQ(padded.size(), length);
        expect_run(ztd({tmp.path("in.zt"), padded}), 0, "");
        EXPECT_EQ(read_file(out), kPlain);
        // Removed so that the next length has to produce the file anew.
        unlink(out.c_str());
    }
    // Repeated slashes count as one, so this path would name "out" itself if it were accepted; the
    // last check would then find the file.
    const std::string too_long = tmp.dir() + "/" + std::string(4096, '/') + "out";
    expect_run(ztd({tmp.path("in.zt"), too_long}), 1, "Path too long: " + too_long + "\n");
    expect_run(ztd({too_long, tmp.path("out")}), 1, "Path too long: " + too_long + "\n");
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

TEST(Driver, ReportsAMissingInput)
{
    TempDir tmp;
    expect_run(ztd({tmp.path("missing"), tmp.path("out")}), 1,
               "Couldn't stat file: " + tmp.path("missing") + "\n");
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

// An input of no bytes counts as success but writes nothing: no output appears, and an existing
// one keeps its contents. A file holding just a header is different, as it decodes to an empty
// output.
TEST(Driver, EndsAtOnceOnAnEmptyInput)
{
    TempDir tmp;
    write_file(tmp.path("empty"), {}, 0604);
    expect_run(ztd({tmp.path("empty"), tmp.path("out")}), 0, "");
    EXPECT_FALSE(file_exists(tmp.path("out")));
    write_file(tmp.path("out"), as_bytes("kept"), 0600);
    expect_run(ztd({tmp.path("empty"), tmp.path("out")}), 0, "");
    EXPECT_EQ(read_file(tmp.path("out")), as_bytes("kept"));
    EXPECT_EQ(mode_of(tmp.path("empty")), 0604u);
}

TEST(Driver, RejectsAForeignHeaderAndRemovesTheOutput)
{
    TempDir tmp;
    // Holds zero bytes, so its length must come from sizeof, less the terminating null: 10 bytes,
    // numbered from 0. Building the string from the pointer alone would stop after 5.
    const char almost[] = "\xFFKRV\x10\0\0\0\x12\x11"; // byte 9 is off by one
    for (const Bytes &input :
         {foreign(), as_bytes("\xFFKRV"), as_bytes(std::string(almost, sizeof almost - 1))}) {
        write_file(tmp.path("in"), input, 0444);
        // Put back in each round, so that its absence afterwards proves the run removed it.
        write_file(tmp.path("out"), as_bytes("an older output"));
        expect_run(ztd({tmp.path("in"), tmp.path("out")}), 2,
                   "\nThe file '" + tmp.path("in") + "' is not a ZT Compressed file.\n");
        EXPECT_FALSE(file_exists(tmp.path("out")));
        EXPECT_EQ(mode_of(tmp.path("in")), 0444u);
        // Silent mode drops the message but keeps status 2.
        expect_run(ztd({"-s", tmp.path("in"), tmp.path("out")}), 2, "");
        EXPECT_FALSE(file_exists(tmp.path("out")));
    }
}

TEST(Driver, DecodesAHeaderOnlyFileToAnEmptyOutput)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed({}));
    ASSERT_EQ(read_file(tmp.path("in.zt")).size(), 16u);
    expect_run(ztd({tmp.path("in.zt"), tmp.path("out")}), 0, "");
    EXPECT_EQ(read_file(tmp.path("out")), Bytes{});
}

TEST(Driver, ReportsAnInputThatCannotBeRead)
{
    // A directory opens, but gives nothing to read.
    TempDir tmp;
    mkdir(tmp.path("dir").c_str(), 0755);
    expect_run(ztd({tmp.path("dir"), tmp.path("out")}), 1,
               "\nCouldn't read from the file: " + tmp.path("dir") + ". NOT SUCCESSFUL\n");
    EXPECT_FALSE(file_exists(tmp.path("out")));
    // Silent mode covers the rejection of a foreign file, not a failed read, so the same message
    // is expected.
    expect_run(ztd({"-s", tmp.path("dir"), tmp.path("out")}), 1,
               "\nCouldn't read from the file: " + tmp.path("dir") + ". NOT SUCCESSFUL\n");
}

TEST(Driver, ReportsAnOutputThatCannotBeOpened)
{
    // The run needs an ordinary user, because root would be allowed to create a file in the 0555
    // directory.
    TempDir tmp(kNobody);
    write_file(tmp.path("in.zt"), compressed(kPlain), 0644, kNobody);
    mkdir(tmp.path("closed").c_str(), 0555);
    const std::string out = tmp.path("closed/out");
    expect_run(ztd({tmp.path("in.zt"), out}, as_user(kNobody)), 1,
               "Couldn't open the file: " + out + "\n");
    // No user switch is needed here: a directory cannot be opened for writing, even by root.
    expect_run(ztd({tmp.path("in.zt"), tmp.dir()}), 1,
               "Couldn't open the file: " + tmp.dir() + "\n");
    EXPECT_FALSE(file_exists(out));
    EXPECT_EQ(mode_of(tmp.path("in.zt")), 0644u);
}

TEST(Driver, ReportsAFailedWriteWhileDecoding)
{
    // More output than the decoder holds back, to a device that takes nothing.
    TempDir tmp;
    // 4 MiB of one repeated byte keeps the packed input small while forcing writes before the
    // close.
    write_file(tmp.path("big.zt"), compressed(Bytes(4 << 20, 'z')));
    expect_run(ztd({tmp.path("big.zt"), "/dev/full"}), 1,
               "\nDecompression of file: " + tmp.path("big.zt") + " was NOT SUCCESSFUL\n");
}

TEST(Driver, ReportsAFailedCloseOfTheOutput)
{
    // Small output stays buffered until the close, which then fails.
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain));
    // The message differs from that of a failed write during decoding, which tells the two
    // failures apart.
    expect_run(ztd({tmp.path("in.zt"), "/dev/full"}), 1, "\nCouldn't close the file: /dev/full\n");
}

TEST(Driver, RefusesToWriteOverItsInput)
{
    TempDir tmp;
    const Bytes packed = compressed(kPlain);
    write_file(tmp.path("in.zt"), packed, 0640);
    link(tmp.path("in.zt").c_str(), tmp.path("hard").c_str());
    symlink("in.zt", tmp.path("soft").c_str());
    // Four names for one file. Comparing path strings would catch just the first, and the hard
    // link cannot be resolved to the other name, so the files themselves must be compared. Intact
    // contents show that the refusal comes before any truncation.
    for (const std::string &out :
         {tmp.path("in.zt"), tmp.path("hard"), tmp.path("soft"), tmp.dir() + "/./in.zt"}) {
        expect_run(ztd({tmp.path("in.zt"), out}), 1,
                   "Input and output are the same file: " + tmp.path("in.zt") + "\n");
        EXPECT_EQ(read_file(tmp.path("in.zt")), packed);
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0640u);
    }
}

TEST(Driver, DecodesFromAPipe)
{
    TempDir tmp;
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // mkfifo's mode is cut by the umask: 022 would turn 0620 into 0600. Setting it separately
    // makes the later check exact.
    chmod(fifo.c_str(), 0620);
    const Bytes packed = compressed(kPlain);
    // Opening a FIFO for writing blocks until a reader opens it, so this needs its own thread
    // while the program runs. The thread uses fifo and packed by reference and must be joined
    // before they go out of scope.
    std::thread writer([&] {
        FILE *f = std::fopen(fifo.c_str(), "wb");
        std::fwrite(packed.data(), 1, packed.size(), f);
        std::fclose(f);
    });
    const RunResult r = ztd({fifo, tmp.path("out")});
    writer.join();
    expect_run(r, 0, "");
    EXPECT_EQ(read_file(tmp.path("out")), kPlain);
    EXPECT_EQ(mode_of(fifo), 0620u);
    EXPECT_EQ(mode_of(tmp.path("out")), 0600u); // as created: a pipe has no mode to pass on
}

TEST(Driver, WritesToADeviceWithoutTouchingIt)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain), 0600);
    const mode_t before = mode_of("/dev/null");
    expect_run(ztd({tmp.path("in.zt"), "/dev/null"}), 0, "");
    // Rejecting a foreign file normally removes the output, which must not happen to a device. The
    // 0600 inputs would also show up in the device's mode if it were passed on.
    write_file(tmp.path("bad"), foreign(), 0600);
    expect_run(ztd({"-s", tmp.path("bad"), "/dev/null"}), 2, "");
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, before);
}

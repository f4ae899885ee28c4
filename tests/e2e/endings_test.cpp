// What ztcompress makes of the end of a file: every cut that the bytes show
// fails -t, -l and -d at every level, no end that may be whole does, and
// ztcat passes what is not in the format through as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plain_decode.h"
#include "programs.h"
#include "samples.h"
#include "streams.h"

namespace
{

constexpr std::size_t kHeaderSize = 16;

// What ztcompress says of a file that stops after size bytes: nothing for
// an end that may be whole.
std::string reason_for_end(const Bytes &file, std::size_t size)
{
    if (size < 10)
        return "not in the ZT Compressed format";
    if (size < kHeaderSize)
        return "ends inside its header: cut short";
    if (ends_visibly_cut(file.data() + kHeaderSize, size - kHeaderSize))
        return "ends short of the items its last flag byte announces: cut short";
    return "";
}

std::string text_of(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string listed(std::size_t in, std::size_t out, const std::string &name)
{
    char line[200];
    std::snprintf(line, sizeof line, "%12zu %12zu %6.3f  %s\n", in, out,
                  static_cast<double>(out) / static_cast<double>(in), name.c_str());
    return line;
}

} // namespace

// The first bytes of a stream from every level, cut after every size in
// its last 200 bytes (and, at level 9, in its header), all in one run of
// each of -t, -l and -d --rm.
TEST(Endings, EveryVisibleCutFailsAndNoEndThatMayBeWholeDoes)
{
    const Bytes plain = text_data(20000);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes file = compress(plain, level);
        std::vector<std::size_t> sizes;
        if (level == 9)
            for (std::size_t size = 1; size < 24; ++size)
                sizes.push_back(size);
        for (std::size_t size = file.size() - 199; size <= file.size(); ++size)
            sizes.push_back(size);

        TempDir tmp;
        std::vector<std::string> names;
        std::string failures, listing;
        std::size_t cut = 0, whole = 0;
        for (const std::size_t size : sizes) {
            const std::string name = tmp.path(std::to_string(size) + ".zt");
            write_file(name, Bytes(file.begin(), file.begin() + static_cast<long>(size)));
            names.push_back(name);
            const std::string reason = reason_for_end(file, size);
            if (reason.empty()) {
                ++whole;
                const Bytes decoded = plain_decode_bytes(
                    Bytes(file.begin() + kHeaderSize, file.begin() + static_cast<long>(size)));
                listing += listed(size, decoded.size(), name);
            } else {
                ++cut;
                failures.append("ztcompress: ").append(name).append(": ").append(reason) += "\n";
            }
        }
        // Both kinds of end come often enough to have been judged.
        EXPECT_GT(cut, 40u);
        EXPECT_GT(whole, 40u);

        std::vector<std::string> args = {"-t"};
        args.insert(args.end(), names.begin(), names.end());
        RunResult r = ztc(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, failures);

        args[0] = "-lq";
        r = ztc(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, listing);
        EXPECT_EQ(r.err, failures);

        // A cut file leaves no output and keeps its source; a whole one is
        // decoded and its source goes.
        args[0] = "-dm";
        args.insert(args.begin() + 1, "--rm");
        r = ztc(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, failures);
        for (const std::size_t size : sizes) {
            const std::string name = tmp.path(std::to_string(size));
            const bool is_whole = reason_for_end(file, size).empty();
            EXPECT_EQ(file_exists(name), is_whole) << size;
            EXPECT_EQ(file_exists(name + ".zt"), !is_whole) << size;
            if (is_whole) {
                EXPECT_EQ(read_file(name),
                          plain_decode_bytes(Bytes(file.begin() + kHeaderSize,
                                                   file.begin() + static_cast<long>(size))))
                    << size;
            }
        }
    }
}

// ztcat and -dcf pass a file that is not in the format, or that ends
// before the header's compared bytes (an empty one too), through
// unchanged, as zstdcat does; -dc and -df without standard output still
// refuse it.  A file cut inside its header is in the format and fails.
TEST(Endings, ZtcatPassesWhatIsNotInTheFormatThrough)
{
    TempDir tmp;
    const Bytes plain = text_data(5000);
    const Bytes packed = compress(plain, 9);
    Bytes big = random_bytes(300000, 7); // more than one block of reading
    big[0] = 'x';
    Bytes near = packed;
    near[8] ^= 1; // the first wrong byte is the header's last compared one
    const struct {
        const char *name;
        Bytes bytes;
        std::string decoded; // what ztcat writes of it
        std::string reason;  // what -dc says of it; empty: decoded alike
    } files[] = {
        {"packed.zt", packed, text_of(plain), ""},
        {"text", as_bytes("plain words\n"), "plain words\n", "not in the ZT Compressed format"},
        {"empty", Bytes{}, "", "not in the ZT Compressed format"},
        {"nine", Bytes(packed.begin(), packed.begin() + 9),
         text_of(Bytes(packed.begin(), packed.begin() + 9)), "not in the ZT Compressed format"},
        {"near", near, text_of(near), "not in the ZT Compressed format"},
        {"big", big, text_of(big), "not in the ZT Compressed format"},
    };
    std::vector<std::string> names;
    std::string all, refusals, decoded;
    for (const auto &f : files) {
        write_file(tmp.path(f.name), f.bytes);
        names.push_back(tmp.path(f.name));
        all += f.decoded;
        if (f.reason.empty())
            decoded += f.decoded;
        else
            refusals.append("ztcompress: ").append(tmp.path(f.name)).append(": ") +=
                f.reason + "\n";
    }
    const std::string ztcompress = ZTCOMPRESS;
    const std::string ztcat = ztcompress.substr(0, ztcompress.rfind('/') + 1) + "ztcat";
    for (const auto &[program, options] :
         {std::pair<std::string, std::vector<std::string>>{ztcompress, {"-dcf"}},
          {ztcompress, {"-d", "-c", "-f"}},
          {ztcat, {}}}) {
        SCOPED_TRACE(program + " " + ::testing::PrintToString(options));
        std::vector<std::string> args = options;
        args.insert(args.end(), names.begin(), names.end());
        const RunResult r = run(program, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == all) << "passed through wrongly";
    }
    std::vector<std::string> args = {"-dc"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = ztc(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusals);
    EXPECT_TRUE(r.out == decoded);

    r = ztc({"-df", tmp.path("text"), tmp.path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("text") + ": not in the ZT Compressed format\n");
    EXPECT_FALSE(file_exists(tmp.path("out")));

    // Cut inside the header, the file is the format's, and fails.
    write_file(tmp.path("twelve"), Bytes(packed.begin(), packed.begin() + 12));
    r = ztc({"-dcf", tmp.path("twelve"), tmp.path("text")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "plain words\n");
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("twelve") + ": ends inside its header: cut short\n");
}

namespace
{

// Runs ztcompress -dcf on a pipe that the test feeds piece by piece, each
// only once the one before it has been read, so that each is a read of
// its own; standard output goes to out_fd where one is given.
RunResult ztcat_fed(const std::vector<std::string> &pieces, int out_fd = -1)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return {};
    std::thread writer([&pieces, &ends] {
        for (const std::string &piece : pieces) {
            if (write(ends[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                break;
            // No deadline: a loaded machine only makes the wait longer.
            for (int held = 1; ioctl(ends[0], FIONREAD, &held) == 0 && held > 0;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(ends[1]);
    });
    RunOptions options;
    options.in_fd = ends[0];
    options.out_fd = out_fd;
    RunResult r = ztc({"-dcf"}, options);
    writer.join();
    close(ends[0]);
    return r;
}

const std::string kHeaderStart = [] {
    const Bytes packed = compress(as_bytes("some text"), 9);
    return std::string(packed.begin(), packed.begin() + 9);
}();

} // namespace

// From a pipe the header may come in pieces: what was read before the
// wrong byte, or before the end, passes through too.
TEST(Endings, ZtcatPassesThroughWhatCameInEarlierReads)
{
    const std::string &header = kHeaderStart;
    const std::vector<std::string> cases[] = {
        {header.substr(0, 1), header.substr(1, 3), "X and the rest of it"},
        {header.substr(0, 1), "X", "and the rest"},
        {header.substr(0, 4), header.substr(4, 4)},
        {header.substr(0, 2)},
    };
    for (const std::vector<std::string> &pieces : cases) {
        SCOPED_TRACE(::testing::PrintToString(pieces));
        const RunResult r = ztcat_fed(pieces);
        std::string all;
        for (const std::string &piece : pieces)
            all += piece;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == all) << "passed through wrongly";
    }
}

// Passing through fails as any run does when a write or a read fails.
TEST(Endings, PassingThroughFailsWithAFailedWriteOrRead)
{
    TempDir tmp;
    Bytes big = random_bytes(300000, 11); // three reads of a block
    big[0] = 'x';
    write_file(tmp.path("big"), big);
    const std::string full = "ztcompress: (standard output): No space left on device\n";

    const int device = open("/dev/full", O_WRONLY | O_CLOEXEC);
    RunOptions options;
    options.out_fd = device;
    RunResult r = ztc({"-dcf", tmp.path("big")}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, full);
    // The bytes of an earlier read go first, and fail first.
    r = ztcat_fed({kHeaderStart.substr(0, 2), "X"}, device);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, full);
    close(device);

    r = ztc({"-dcf", tmp.path("big")},
            wrapped({"strace", "-qq", "-o", "/dev/null", "-P", tmp.path("big"), "-e",
                     "inject=read:error=EIO:when=2", "-E", "ASAN_OPTIONS=detect_leaks=0"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("big") + ": Input/output error\n");
    EXPECT_TRUE(as_bytes(r.out) == Bytes(big.begin(), big.begin() + (1 << 17)));
}

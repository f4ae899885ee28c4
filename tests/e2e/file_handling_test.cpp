// The careful file handling at its edges: a kernel that refuses the call
// which changes a mode through a descriptor, a same-file refusal of an input
// whose read bit was added, and files on two file systems that share an
// inode number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "programs.h"

namespace
{

const Bytes kPlain = as_bytes("file handling at its edges\n");

// fchmodat2 is newer than the C library's headers.
constexpr long kFchmodat2 = 452;

} // namespace

// Seccomp filters answer calls they do not know with ENOSYS or EPERM: either
// way the read bit is added through the descriptor's entry under /proc.
TEST(FileHandling, AddsTheReadBitWhereFchmodat2IsRefused)
{
    for (const int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE(strerror(error));
        TempDir tmp(kNobody);
        write_file(tmp.path("in.zt"), compressed(kPlain), 0200, kNobody);
        RunOptions options = as_user(kNobody);
        options.wrapper = refusing({{kFchmodat2, error}});
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
        EXPECT_EQ(read_file(tmp.path("out")), kPlain);
    }
}

// The input's read bit, added to read it, is taken away again when the
// output turns out to be the input.
TEST(FileHandling, ASameFileRefusalPutsAnUnreadableInputsModeBack)
{
    TempDir tmp(kNobody);
    const Bytes packed = compressed(kPlain);
    write_file(tmp.path("in.zt"), packed, 0200, kNobody);
    link(tmp.path("in.zt").c_str(), tmp.path("hard").c_str());
    for (const std::string &out : {tmp.path("in.zt"), tmp.path("hard")}) {
        SCOPED_TRACE(out);
        const RunResult r = ztd({tmp.path("in.zt"), out}, as_user(kNobody));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Input and output are the same file: " + tmp.path("in.zt") + "\n");
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
        chmod(tmp.path("in.zt").c_str(), 0600);
        EXPECT_EQ(read_file(tmp.path("in.zt")), packed);
        chmod(tmp.path("in.zt").c_str(), 0200);
    }
}

// Only the named files' modes change: not that of a regular file on standard
// input, whether or not the input needed its read bit.
TEST(FileHandling, LeavesTheModeOfItsStandardInputAlone)
{
    for (const mode_t mode : {0640u, 0200u}) {
        SCOPED_TRACE(mode);
        TempDir tmp(kNobody);
        write_file(tmp.path("in.zt"), compressed(kPlain), mode, kNobody);
        write_file(tmp.path("stdin"), as_bytes("not named"), 0604, kNobody);
        RunOptions options = as_user(kNobody);
        options.in_fd = open(tmp.path("stdin").c_str(), O_RDONLY | O_CLOEXEC);
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, options);
        close(options.in_fd);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(mode_of(tmp.path("stdin")), 0604u);
        EXPECT_EQ(mode_of(tmp.path("in.zt")), mode);
    }
}

// Fresh tmpfs mounts number their files alike: in a mount namespace of its
// own, the input on one and an existing output on the other get the same
// inode number, and are still two files.
TEST(FileHandling, EqualInodeNumbersOnTwoFileSystemsAreTwoFiles)
{
    TempDir tmp;
    mkdir(tmp.path("a").c_str(), 0755);
    mkdir(tmp.path("b").c_str(), 0755);
    write_file(tmp.path("plain"), kPlain);
    write_file(tmp.path("plain.zt"), compressed(kPlain));
    ASSERT_EQ(ztc({tmp.path("plain"), tmp.path("packed")}).status, 0);
    const char script[] = R"sh(a=$1 b=$2 input=$3 result=$4; shift 4
mount -t tmpfs none "$a" && mount -t tmpfs none "$b" && cp "$input" "$a/in" &&
  echo old > "$b/out" && [ "$(stat -c %i "$a/in")" = "$(stat -c %i "$b/out")" ] || exit 99
"$@" "$a/in" "$b/out"
status=$?
cp "$b/out" "$result"
exit $status)sh";
    const struct {
        std::vector<std::string> command;
        std::string input;
        Bytes output;
    } cases[] = {
        {{ZTDECOMPRESS}, tmp.path("plain.zt"), kPlain},
        {{ZTCOMPRESS, "-f"}, tmp.path("plain"), read_file(tmp.path("packed"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command[0]);
        std::vector<std::string> args = {"-m",          "sh",    "-c",
                                         script,        "sh",    tmp.path("a"),
                                         tmp.path("b"), c.input, tmp.path("result")};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const RunResult r = run("unshare", args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(read_file(tmp.path("result")), c.output);
    }
}

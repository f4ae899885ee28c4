// The careful file handling at its edges: a kernel that refuses the call
// which changes a mode through a descriptor, or a link by a descriptor, a
// same-file refusal of an input whose read bit was added, a working folder
// that cannot be listed, and files on two file systems that share an inode
// number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <sstream>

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

// A kernel where only a privileged process may link a descriptor by
// AT_EMPTY_PATH answers ENOENT: ztcompress's unnamed new file then gets its
// name through the descriptor's entry under /proc, as a new output, and as
// the private name from which it replaces an older one with -f.
TEST(FileHandling, NamesItsNewFileWhereALinkOfTheDescriptorIsRefused)
{
    const Bytes packed = compressed(kPlain);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "over an older output" : "a new output");
        TempDir tmp(kNobody);
        write_file(tmp.path("in.zt"), packed, 0640, kNobody);
        if (replacing)
            write_file(tmp.path("in"), as_bytes("older"), 0644, kNobody);
        TempDir logs(kNobody);
        RunOptions options = as_user(kNobody);
        // The first link by the descriptor is refused; with -f over an older
        // output the second, that of the private name, as the first finds
        // the output's name taken.
        options.wrapper = {"strace", "-qq", "-o", logs.path("links"), "-e", "trace=linkat",
                           "-e", std::string("inject=linkat:error=ENOENT:when=") + (replacing ? "2" : "1"),
                           "-E", "ASAN_OPTIONS=detect_leaks=0"};
        const RunResult r = ztc({"-d", "-f", tmp.path("in.zt")}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(tmp.path("in")), kPlain);
        EXPECT_EQ(mode_of(tmp.path("in")), 0640u);
        EXPECT_EQ(entries_of(tmp.dir()), (std::set<std::string>{"in", "in.zt"}));
        const Bytes logged = read_file(logs.path("links"));
        EXPECT_NE(std::string(logged.begin(), logged.end()).find("\"/proc/self/fd/"),
                  std::string::npos);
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

// Relative names are followed from the working folder without reading it:
// a folder that the user may enter and write but not list will do.
TEST(FileHandling, RelativeNamesWorkInAFolderThatCannotBeListed)
{
    TempDir tmp;
    ASSERT_EQ(chmod(tmp.dir().c_str(), 0733), 0);
    write_file(tmp.path("in"), kPlain, 0644);
    write_file(tmp.path("in.zt"), compressed(kPlain), 0644);
    RunOptions options = as_user(kNobody);
    options.wrapper = {"sh", "-c", "cd \"$0\" && exec \"$@\"", tmp.dir()};
    RunResult r = run(ZTDECOMPRESS, {"in.zt", "out"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(tmp.path("out")), kPlain);
    r = run(ZTCOMPRESS, {"in", "made.zt"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(tmp.path("made.zt")), compressed(kPlain));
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

namespace
{

// A vfat image mounted through FUSE in the directory, until the end of the
// test.
struct VfatMount {
    explicit VfatMount(const TempDir &tmp) : dir(tmp.path("m"))
    {
        const std::string image = tmp.path("vfat.img");
        EXPECT_EQ(truncate_to(image, 8 << 20), 0);
        mkdir(dir.c_str(), 0755);
        // The daemon keeps its output: away from the pipes that run() reads.
        const RunResult r =
            run("sh", {"-c", "mkfs.vfat \"$0\" && fusefat -o rw+ \"$0\" \"$1\"", image, dir},
                wrapped(redirecting(">/dev/null 2>&1")));
        mounted = r.status == 0;
        EXPECT_TRUE(mounted) << "mkfs.vfat and fusefat (scripts/deps installs them)";
    }
    ~VfatMount()
    {
        if (mounted)
            run("fusermount", {"-u", "-z", dir});
    }
    VfatMount(const VfatMount &) = delete;
    VfatMount &operator=(const VfatMount &) = delete;

    static int truncate_to(const std::string &path, off_t size)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int done = fd >= 0 ? ftruncate(fd, size) : -1;
        if (fd >= 0)
            close(fd);
        return done;
    }

    std::string dir;
    bool mounted = false;
};

// The nth call of openat in a run of ztcompress (under strace -y) that
// reserves the output's name: O_EXCL, on the name itself.
int reservation_of(const std::vector<std::string> &args, const TempDir &tmp,
                   const std::string &name)
{
    const std::string log = tmp.path("openats");
    const RunResult r = ztc(args, wrapped({"strace", "-qq", "-y", "-e", "trace=openat", "-o", log,
                                           "-E", "ASAN_OPTIONS=detect_leaks=0"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes logged = read_file(log);
    unlink(log.c_str());
    std::istringstream lines(std::string(logged.begin(), logged.end()));
    int nth = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("openat(", 0) != 0)
            continue;
        ++nth;
        if (line.find(", \"" + name + "\", ") != std::string::npos &&
            line.find("O_EXCL") != std::string::npos)
            return nth;
    }
    ADD_FAILURE() << "no reservation in " << std::string(logged.begin(), logged.end());
    return 0;
}

} // namespace

// vfat has no renames that refuse to replace, no hard links and no unnamed
// files.  ztcompress reserves the output's name with an empty file of its
// own and renames its complete new file over it: an existing output is
// still refused without -f, nothing of the run's own is left when it fails
// or is interrupted, and a signal meanwhile waits until the output is
// whole.  ztdecompress writes there as anywhere.
TEST(FileHandling, WritesOnAVfatFileSystem)
{
    TempDir tmp;
    write_file(tmp.path("plain"), kPlain);
    const VfatMount vfat(tmp);
    ASSERT_TRUE(vfat.mounted);
    const std::string out = vfat.dir + "/new.zt";
    RunResult r = ztc({tmp.path("plain"), out});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes made = read_file(out);
    r = ztc({tmp.path("plain"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + out + ": already exists; -f overwrites it\n");
    EXPECT_EQ(read_file(out), made);
    write_file(out, as_bytes("older"));
    r = ztc({"-f", tmp.path("plain"), out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), made);
    r = ztd({out, vfat.dir + "/back"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(vfat.dir + "/back"), kPlain);
    EXPECT_EQ(entries_of(vfat.dir), (std::set<std::string>{"new.zt", "back"}));
    unlink(out.c_str());
    unlink((vfat.dir + "/back").c_str());

    const std::vector<std::string> args = {tmp.path("plain"), out};
    const int nth = reservation_of(args, tmp, "new.zt");
    unlink(out.c_str());
    const std::string when = ":when=" + std::to_string(nth);
    const struct {
        const char *what;
        std::string inject;
        int status;
        int signal;
        std::string err;
    } cases[] = {
        {"the name taken meanwhile", "openat:error=EEXIST" + when, 1, 0,
         "ztcompress: " + out + ": already exists; -f overwrites it\n"},
        {"a failed rename", "renameat:error=EIO", 1, 0,
         "ztcompress: " + out + ": Input/output error\n"},
        {"a signal at the reservation", "openat:signal=SIGTERM" + when, -1, SIGTERM, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        r = ztc(args, wrapped({"strace", "-qq", "-o", "/dev/null", "-e", "inject=" + c.inject, "-E",
                               "ASAN_OPTIONS=detect_leaks=0"}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.err, c.err);
        if (c.signal != 0) {
            EXPECT_EQ(read_file(out), made);
            EXPECT_EQ(entries_of(vfat.dir), std::set<std::string>{"new.zt"});
        } else {
            EXPECT_EQ(entries_of(vfat.dir), std::set<std::string>{});
        }
        unlink(out.c_str());
    }

    // Each reservation is closed once made: many files in one run, within
    // a descriptor limit that one kept for each would break.
    std::vector<std::string> many = {"-m"};
    for (int k = 0; k < 24; ++k) {
        many.push_back(vfat.dir + "/f" + std::to_string(k));
        write_file(many.back(), kPlain);
    }
    r = ztc(many, wrapped({"prlimit", "--nofile=16"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (std::size_t k = 1; k < many.size(); ++k)
        EXPECT_EQ(read_file(many[k] + ".zt"), made) << many[k];
}

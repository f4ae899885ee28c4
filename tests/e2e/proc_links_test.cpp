// Links under /proc lead where the kernel says, not where their text
// points: into another mount namespace, or to a file that has no name any
// more.  Both programs write there, as the shell's > would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "programs.h"

namespace
{

const Bytes kPlain = as_bytes("written where the link leads\n");
const Bytes kOlder = as_bytes("the file's own bytes\n");

// A shell in a mount namespace of its own, where a fresh file system is
// mounted on dir, holding kOlder in dir/f.  It waits until the test ends it.
struct Namespace {
    pid_t pid;
    int hold; // closing it ends the shell
};

Namespace enter_namespace(const std::string &dir)
{
    int to_shell[2];
    int from_shell[2];
    EXPECT_EQ(pipe2(to_shell, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_shell, O_CLOEXEC), 0);
    RunOptions options;
    options.in_fd = to_shell[0];
    options.out_fd = from_shell[1];
    const pid_t pid = spawn(
        "unshare",
        {"-m", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs none \"$0\" && printf '%s\\n' \"$1\" > \"$0/f\" && echo ready; cat > /dev/null",
         dir, std::string(kOlder.begin(), kOlder.end() - 1)},
        options);
    close(to_shell[0]);
    close(from_shell[1]);
    char ready[6] = {};
    EXPECT_EQ(read(from_shell[0], ready, sizeof ready), 6);
    EXPECT_EQ(std::string(ready, 6), "ready\n");
    close(from_shell[0]);
    return {pid, to_shell[1]};
}

} // namespace

// /proc/PID/root leads into the process's own view of the files: the
// namespace's file is written, the same path outside it is left alone.
TEST(ProcLinks, WriteIntoAnotherMountNamespaceThroughItsRoot)
{
    for (const Writer &w : writers(kPlain)) {
        SCOPED_TRACE(w.program);
        TempDir tmp;
        mkdir(tmp.path("mnt").c_str(), 0755);
        write_file(tmp.path("mnt/f"), kOlder, 0644);
        write_file(tmp.path("in"), w.input, 0644);
        const Namespace inside = enter_namespace(tmp.path("mnt"));
        const std::string out = "/proc/" + std::to_string(inside.pid) + "/root" + tmp.path("mnt/f");
        std::vector<std::string> args = w.replace;
        args.insert(args.end(), {tmp.path("in"), out});
        const RunResult r = run(w.program, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(read_file(out), w.output);
        EXPECT_EQ(mode_of(out), 0644u);
        EXPECT_EQ(entries_of("/proc/" + std::to_string(inside.pid) + "/root" + tmp.path("mnt")),
                  std::set<std::string>{"f"});
        close(inside.hold);
        EXPECT_EQ(wait_for(inside.pid).status, 0);
        EXPECT_EQ(read_file(tmp.path("mnt/f")), kOlder);
        EXPECT_EQ(entries_of(tmp.path("mnt")), std::set<std::string>{"f"});
    }
}

// Another process's descriptor of a removed file: that very file is
// written, and no file named after the link's text "... (deleted)" is
// made.  It has no directory for ztcompress to put a new file in: it is
// written in place, and only with -f, as it holds data.
TEST(ProcLinks, WriteAFileWithoutANameThroughAnotherProcesssDescriptor)
{
    for (const Writer &w : writers(kPlain)) {
        SCOPED_TRACE(w.program);
        TempDir tmp;
        write_file(tmp.path("in"), w.input, 0644);
        write_file(tmp.path("gone"), kOlder, 0600);
        const int fd = open(tmp.path("gone").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(unlink(tmp.path("gone").c_str()), 0);
        const std::string out = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
        if (w.program == std::string(ZTCOMPRESS)) {
            const RunResult r = ztc({tmp.path("in"), out});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "ztcompress: " + out + ": already exists; -f overwrites it\n");
        }
        std::vector<std::string> args = w.replace;
        args.insert(args.end(), {tmp.path("in"), out});
        const RunResult r = run(w.program, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
        Bytes written(w.output.size() + 1);
        EXPECT_EQ(pread(fd, written.data(), written.size(), 0),
                  static_cast<ssize_t>(w.output.size()));
        written.resize(w.output.size());
        EXPECT_EQ(written, w.output);
        // ztdecompress gives its output the input's mode; in place, ztcompress
        // leaves the file's own, as for a device.
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, w.program == std::string(ZTCOMPRESS) ? 0600u : 0644u);
        close(fd);
        EXPECT_EQ(entries_of(tmp.dir()), std::set<std::string>{"in"});
    }
}

// Links under /proc lead where the kernel says, not where their text
// points: into another mount namespace, or to a file that has no name any
// more.  Both programs write there, as the shell's > would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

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

namespace
{

// Another process, holding the descriptors that the test had open when it
// began, until the test closes hold.  With user >= 0 it runs as that user,
// whose runs may then reach its descriptors under /proc.
struct Holder {
    pid_t pid;
    int hold;
};

Holder holding_descriptors(int user = -1)
{
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[1]);
        if (user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 ||
                          setuid(static_cast<uid_t>(user)) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0))
            _exit(1);
        char byte;
        while (read(ends[0], &byte, 1) != 0) {
        }
        _exit(0);
    }
    close(ends[0]);
    return {pid, ends[1]};
}

} // namespace

// Files reached through another process's descriptors cost the run no
// descriptor once they are done: as an input or output named
// /proc/PID/fd/N, in a folder named so (/proc/PID/fd/N/name), or through
// a link that leads there.  Many of them pass within a limit that a leaked
// descriptor each would break, and the failures say what went wrong.
TEST(ProcLinks, ManyFilesThroughAnotherProcesssDescriptorsLeakNone)
{
    constexpr std::size_t kFiles = 24;
    TempDir tmp;
    // The other process holds the folder, each pK.zt (kPlain compressed) and
    // each tK (kOlder, written through links); fK holds kPlain.
    const int folder_fd = open(tmp.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<int> packed_fds, target_fds;
    Bytes all;
    const auto name = [](const char *prefix, std::size_t k, const char *suffix = "") {
        return prefix + std::to_string(k) + suffix;
    };
    for (std::size_t k = 0; k < kFiles; ++k) {
        write_file(tmp.path(name("f", k)), kPlain);
        write_file(tmp.path(name("p", k, ".zt")), compressed(kPlain));
        write_file(tmp.path(name("t", k)), kOlder);
        packed_fds.push_back(open(tmp.path(name("p", k, ".zt")).c_str(), O_RDONLY | O_CLOEXEC));
        target_fds.push_back(open(tmp.path(name("t", k)).c_str(), O_RDONLY | O_CLOEXEC));
        all.insert(all.end(), kPlain.begin(), kPlain.end());
    }
    const Bytes packed_by_path = as_bytes(ztc({"-c", tmp.path("f0")}).out);
    const std::set<std::string> names = entries_of(tmp.dir());
    const Holder holder = holding_descriptors();
    close(folder_fd);
    const std::string fds = "/proc/" + std::to_string(holder.pid) + "/fd/";
    using Links = std::vector<std::pair<std::string, std::string>>; // name, target
    std::vector<std::string> plain, packed, in_folder_plain, in_folder_packed, held_packed;
    std::vector<std::string> compressed_outputs, decoded_outputs;
    Links compressed_to_held, decoded_to_held, compressed_under_held;
    std::string not_a_directory;
    for (std::size_t k = 0; k < kFiles; ++k) {
        plain.push_back(tmp.path(name("f", k)));
        packed.push_back(tmp.path(name("p", k, ".zt")));
        in_folder_plain.push_back(fds + std::to_string(folder_fd) + "/" + name("f", k));
        in_folder_packed.push_back(fds + std::to_string(folder_fd) + "/" + name("p", k, ".zt"));
        held_packed.push_back(fds + std::to_string(packed_fds[k]));
        compressed_outputs.push_back(name("f", k, ".zt"));
        decoded_outputs.push_back(name("p", k));
        const std::string target = fds + std::to_string(target_fds[k]);
        compressed_to_held.emplace_back(name("f", k, ".zt"), target);
        decoded_to_held.emplace_back(name("p", k), target);
        compressed_under_held.emplace_back(name("f", k, ".zt"), target + "/x");
        not_a_directory += "ztcompress: " + tmp.path(name("f", k, ".zt")) + ": Not a directory\n";
        close(packed_fds[k]);
        close(target_fds[k]);
    }
    const std::vector<std::string> none;
    const Links no_links;
    struct Case {
        std::vector<std::string> options;
        const std::vector<std::string> &operands;
        const Links &links;
        int status;
        Bytes out;
        std::string err;
        const std::vector<std::string> &made;
        Bytes made_bytes;
        Bytes targets; // what each tK holds after the run
    } cases[] = {
        {{"-m"}, in_folder_plain, no_links, 0, {}, "", compressed_outputs, packed_by_path, kOlder},
        {{"-dm"}, in_folder_packed, no_links, 0, {}, "", decoded_outputs, kPlain, kOlder},
        {{"-t"}, held_packed, no_links, 0, {}, "", none, {}, kOlder},
        {{"-dc"}, held_packed, no_links, 0, all, "", none, {}, kOlder},
        {{"-mf"}, plain, compressed_to_held, 0, {}, "", none, {}, packed_by_path},
        {{"-dmf"}, packed, decoded_to_held, 0, {}, "", none, {}, kPlain},
        {{"-mf"}, plain, compressed_under_held, 1, {}, not_a_directory, none, {}, kOlder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + " " + c.operands[0]);
        std::set<std::string> expected = names;
        for (const auto &[link, target] : c.links) {
            ASSERT_EQ(symlink(target.c_str(), tmp.path(link).c_str()), 0);
            expected.insert(link);
        }
        expected.insert(c.made.begin(), c.made.end());
        std::vector<std::string> args = c.options;
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        const RunResult r = ztc(args, wrapped({"prlimit", "--nofile=16"}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(as_bytes(r.out), c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(entries_of(tmp.dir()), expected);
        for (const std::string &made : c.made)
            EXPECT_EQ(read_file(tmp.path(made)), c.made_bytes) << made;
        for (std::size_t k = 0; k < kFiles; ++k) {
            EXPECT_EQ(read_file(tmp.path(name("t", k))), c.targets) << k;
            write_file(tmp.path(name("t", k)), kOlder);
        }
        for (const std::string &entry : expected)
            if (names.count(entry) == 0)
                unlink(tmp.path(entry).c_str());
    }
    close(holder.hold);
    EXPECT_EQ(wait_for(holder.pid).status, 0);
}

// The shell's > needs only the permission to write a file, and so does a
// run into another process's descriptor of a file that may be written but
// not read.
TEST(ProcLinks, WriteThroughAnotherProcesssDescriptorWithTheRightToWriteAlone)
{
    for (const Writer &w : writers(kPlain)) {
        SCOPED_TRACE(w.program);
        TempDir tmp(kNobody);
        write_file(tmp.path("in"), w.input, 0644, kNobody);
        write_file(tmp.path("log"), kOlder, 0200, kNobody);
        const int fd = open(tmp.path("log").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const Holder holder = holding_descriptors(kNobody);
        close(fd);
        std::vector<std::string> args = w.replace;
        args.insert(args.end(), {tmp.path("in"), "/proc/" + std::to_string(holder.pid) + "/fd/" +
                                                     std::to_string(fd)});
        const RunResult r = run(w.program, args, as_user(kNobody));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(read_file(tmp.path("log")), w.output);
        // ztdecompress gives its output the input's mode; in place, ztcompress
        // leaves the file's own.
        EXPECT_EQ(mode_of(tmp.path("log")), w.program == std::string(ZTCOMPRESS) ? 0200u : 0644u);
        close(holder.hold);
        EXPECT_EQ(wait_for(holder.pid).status, 0);
    }
}

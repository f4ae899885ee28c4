// Paths that name a descriptor the program inherited, told by where they
// lead rather than by their text: every spelling of one is that descriptor,
// for the output and for the input alike, and a near miss is a path like
// any other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "programs.h"

namespace
{

const Bytes kPlain = as_bytes("the bytes a run writes\n");
const Bytes kBefore = as_bytes("already in the log\n");
const Bytes kSkipped = as_bytes("header the caller has read already\n");

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to);
    return text;
}

// Runs the program with its input and an output name in which "PID" stands
// for the program's own process ID, as sh's $$ is once it has exec'd.
RunOptions with_own_pid(RunOptions options, const std::string &redirection)
{
    options.wrapper = {
        "sh", "-c",
        "out=$(printf %s \"$2\" | sed \"s/PID/$$/g\"); exec \"$0\" \"$1\" \"$out\" " + redirection};
    return options;
}

} // namespace

// /dev/stdout and its kin, spelled any way, and reached through a link of
// the caller's own, are the descriptor the run inherited: appended to as
// the shell opened it, a socket too, never emptied or reopened.
TEST(DescriptorNames, EverySpellingOfStandardOutputIsTheInheritedDescriptor)
{
    const char *const names[] = {
        "/dev/stdout",
        "/dev/fd/1",
        "/proc/self/fd/1",
        "/dev//stdout",
        "/dev/./stdout",
        "/dev/fd/../fd/1",
        "/proc/thread-self/fd/1",
        "/proc/PID/fd/1",
        "/proc/PID/task/PID/fd/1",
        "/proc/self/fd//1",
        "LINK",
    };
    for (const Writer &w : writers(kPlain)) {
        for (const int runner : {0, kNobody}) {
            for (const char *spelled : names) {
                SCOPED_TRACE(std::string(w.program) + " as " + std::to_string(runner) + ": " +
                             spelled);
                TempDir tmp(runner);
                write_file(tmp.path("in"), w.input, 0644, runner);
                write_file(tmp.path("log"), kBefore, 0644, runner);
                ASSERT_EQ(symlink("/dev/stdout", tmp.path("link").c_str()), 0);
                const std::string name = replaced(spelled, "LINK", tmp.path("link"));
                RunResult r = run(w.program, {tmp.path("in"), name},
                                  with_own_pid(as_user(runner), ">> " + tmp.path("log")));
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                Bytes appended = kBefore;
                appended.insert(appended.end(), w.output.begin(), w.output.end());
                EXPECT_EQ(read_file(tmp.path("log")), appended);
                EXPECT_EQ(mode_of(tmp.path("log")), 0644u);

                int ends[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
                RunOptions options = as_user(runner);
                options.out_fd = ends[0];
                r = run(w.program, {tmp.path("in"), name}, with_own_pid(options, ""));
                close(ends[0]);
                EXPECT_EQ(r.status, 0) << r.err;
                Bytes received(w.output.size() + 1);
                EXPECT_EQ(recv(ends[1], received.data(), received.size(), MSG_DONTWAIT),
                          static_cast<ssize_t>(w.output.size()));
                received.resize(w.output.size());
                EXPECT_EQ(received, w.output);
                close(ends[1]);
            }
        }
    }
}

// Names that look like a descriptor's, or lead to another process's, are
// paths like any other: the inherited standard output is left alone, and
// what the kernel would open is opened or refused, a folder named with a
// slash after it as well.
TEST(DescriptorNames, NearMissesAreNotTheDescriptor)
{
    TempDir tmp;
    // Another process's descriptor of a file: this test's own.
    const std::string other = tmp.path("other");
    write_file(other, kBefore, 0644);
    const int other_fd = open(other.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other_fd, 0);
    ASSERT_EQ(mkdir(tmp.path("dev").c_str(), 0755), 0);
    const int folder_fd = open(tmp.path("dev").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_fd, 0);
    const std::string own_fds = "/proc/" + std::to_string(getpid()) + "/fd/";
    struct Case {
        std::string name;
        const char *reason;  // why it cannot be written; null: it is written
        std::string written; // the file that it is
    } cases[] = {
        {tmp.path("dev/stdout"), nullptr, tmp.path("dev/stdout")},
        {own_fds + std::to_string(other_fd), nullptr, other},
        {"/dev/stdout/x", "Not a directory", ""},
        {"/dev/fd/1/", "Not a directory", ""},
        {"/dev/fd/01", "No such file or directory", ""},
        {"/proc/self/fd/1x", "No such file or directory", ""},
        {"/proc/self/fd/+1", "No such file or directory", ""},
        {tmp.path("dev/"), "Is a directory", ""},
        {other + "/", "Not a directory", ""},
        {own_fds + std::to_string(folder_fd) + "/", "Is a directory", ""},
        {own_fds + std::to_string(other_fd) + "/", "Not a directory", ""},
    };
    for (const Writer &w : writers(kPlain)) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(w.program) + ": " + c.name);
            write_file(tmp.path("in"), w.input, 0644);
            write_file(tmp.path("log"), kBefore, 0644);
            std::vector<std::string> args = w.replace;
            args.insert(args.end(), {tmp.path("in"), c.name});
            const RunResult r = run(w.program, args, wrapped(redirecting(">> " + tmp.path("log"))));
            // ztdecompress reports on standard output, the log.
            const bool ztd = w.program == std::string(ZTDECOMPRESS);
            Bytes log = kBefore;
            if (ztd && c.reason != nullptr) {
                const std::string message = "Couldn't open the file: " + c.name + "\n";
                log.insert(log.end(), message.begin(), message.end());
            }
            EXPECT_EQ(read_file(tmp.path("log")), log);
            if (c.reason == nullptr) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(read_file(c.written), w.output);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, ztd ? "" : "ztcompress: " + c.name + ": " + c.reason + "\n");
            }
        }
    }
    close(other_fd);
    close(folder_fd);
    EXPECT_EQ(entries_of(tmp.dir()), (std::set<std::string>{"dev", "in", "log", "other"}));
}

// An input named as standard input, in any spelling, is read through the
// descriptor: from where the shell left its offset, and from a socket.
TEST(DescriptorNames, AnInputNamedAsADescriptorIsReadThroughIt)
{
    for (const Writer &w : writers(kPlain)) {
        for (const char *name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0",
                                 "/proc/thread-self/fd/0", "/dev//stdin"}) {
            SCOPED_TRACE(std::string(w.program) + ": " + name);
            TempDir tmp;
            Bytes input = kSkipped;
            input.insert(input.end(), w.input.begin(), w.input.end());
            write_file(tmp.path("in"), input, 0640);
            RunOptions options;
            options.in_fd = open(tmp.path("in").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(lseek(options.in_fd, static_cast<off_t>(kSkipped.size()), SEEK_SET),
                      static_cast<off_t>(kSkipped.size()));
            RunResult r = run(w.program, {name, tmp.path("out")}, options);
            close(options.in_fd);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(read_file(tmp.path("out")), w.output);
            EXPECT_EQ(mode_of(tmp.path("out")), 0640u);
            EXPECT_EQ(mode_of(tmp.path("in")), 0640u);

            int ends[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            ASSERT_EQ(write(ends[1], w.input.data(), w.input.size()),
                      static_cast<ssize_t>(w.input.size()));
            shutdown(ends[1], SHUT_WR);
            options.in_fd = ends[0];
            r = run(w.program, {name, tmp.path("from-socket")}, options);
            close(ends[0]);
            close(ends[1]);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(read_file(tmp.path("from-socket")), w.output);
        }
    }
}

// Many inputs named as inherited descriptors in one run: each is read
// through its own, from where the caller left it, and costs the run no
// descriptor once it is done, within a limit that one leaked descriptor
// each would break (and a reopened name would read the header).
TEST(DescriptorNames, ManyInputsNamedAsDescriptorsAreEachReadThroughIt)
{
    constexpr std::size_t kInputs = 20;
    TempDir tmp;
    Bytes input = kSkipped;
    const Bytes packed = compressed(kPlain);
    input.insert(input.end(), packed.begin(), packed.end());
    write_file(tmp.path("in.zt"), input);
    Bytes all;
    std::vector<int> fds;
    for (std::size_t k = 0; k < kInputs; ++k) {
        // Without O_CLOEXEC: the run inherits them.
        fds.push_back(open(tmp.path("in.zt").c_str(), O_RDONLY));
        ASSERT_GE(fds.back(), 0);
        all.insert(all.end(), kPlain.begin(), kPlain.end());
    }
    // As many free descriptors as a run over regular paths gets in
    // FrontDoor.ManyFilesTakeNoMoreDescriptorsThanOne, above the inherited.
    const std::string limit = "--nofile=" + std::to_string(fds.back() + 1 + 13);
    for (const char *spelling : {"/dev/fd/", "/proc/self/fd/"}) {
        SCOPED_TRACE(spelling);
        std::vector<std::string> args = {"-dc"};
        for (const int fd : fds) {
            ASSERT_EQ(lseek(fd, static_cast<off_t>(kSkipped.size()), SEEK_SET),
                      static_cast<off_t>(kSkipped.size()));
            args.push_back(spelling + std::to_string(fd));
        }
        const RunResult r = ztc(args, wrapped({"prlimit", limit}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(as_bytes(r.out), all);
        EXPECT_EQ(r.err, "");
    }
    for (const int fd : fds)
        close(fd);
}

// A name of a descriptor that is not open is a file that cannot be opened,
// never one that the program itself opened meanwhile (the input, here at 3).
TEST(DescriptorNames, ADescriptorThatIsNotOpenCannotBeOpened)
{
    TempDir tmp;
    for (const Writer &w : writers(kPlain)) {
        write_file(tmp.path("in"), w.input, 0644);
        // The walk along /dev/fd/N holds 3, 4 and 5 itself at its end.
        for (const char *name :
             {"/dev/fd/3", "/dev/fd/4", "/dev/fd/5", "/proc/self/fd/3", "/dev/fd/9"}) {
            SCOPED_TRACE(std::string(w.program) + ": " + name);
            const bool ztd = w.program == std::string(ZTDECOMPRESS);
            const RunOptions closed = wrapped(redirecting("3>&- 4>&- 5>&- 9>&-"));
            RunResult r = run(w.program, {tmp.path("in"), name}, closed);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, ztd ? "Couldn't open the file: " + std::string(name) + "\n" : "");
            EXPECT_EQ(r.err,
                      ztd ? ""
                          : "ztcompress: " + std::string(name) + ": No such file or directory\n");

            r = run(w.program, {name, tmp.path("out")}, closed);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, ztd ? "Couldn't stat file: " + std::string(name) + "\n" : "");
            EXPECT_EQ(r.err,
                      ztd ? ""
                          : "ztcompress: " + std::string(name) + ": No such file or directory\n");
            EXPECT_EQ(read_file(tmp.path("in")), w.input);
            EXPECT_FALSE(file_exists(tmp.path("out")));
        }
    }
}

// Any inherited descriptor, not only the three standard ones, by its number
// of two digits.
TEST(DescriptorNames, ADescriptorOfTwoDigitsIsTheInheritedOne)
{
    for (const Writer &w : writers(kPlain)) {
        SCOPED_TRACE(w.program);
        TempDir tmp;
        write_file(tmp.path("in"), w.input, 0644);
        write_file(tmp.path("log"), kBefore, 0644);
        // bash, which takes descriptors of more than one digit.
        const RunResult r =
            run(w.program, {tmp.path("in"), "/proc/self/fd/12"},
                wrapped({"bash", "-c", "exec \"$0\" \"$@\" 12>> " + tmp.path("log")}));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Bytes appended = kBefore;
        appended.insert(appended.end(), w.output.begin(), w.output.end());
        EXPECT_EQ(read_file(tmp.path("log")), appended);
    }
}

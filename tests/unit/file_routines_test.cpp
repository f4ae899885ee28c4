// The shared routines that decide which file is meant: same_file, the path
// of a descriptor's entry under /proc, and the read-bit routine given a look
// at the file that is no longer true; and the deferral of fatal signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

#include "harness.h"
#include "shareunx.h"

TEST(FileRoutines, SameFileNeedsTheDeviceAndTheInodeNumber)
{
    const struct {
        dev_t dev_a;
        ino_t ino_a;
        dev_t dev_b;
        ino_t ino_b;
        bool same;
    } cases[] = {
        {8, 12, 8, 12, true},
        {8, 12, 9, 12, false}, // the same number on another file system
        {8, 12, 8, 13, false},
        {8, 12, 9, 13, false},
    };
    for (const auto &c : cases) {
        struct stat a {
        };
        struct stat b {
        };
        a.st_dev = c.dev_a;
        a.st_ino = c.ino_a;
        b.st_dev = c.dev_b;
        b.st_ino = c.ino_b;
        EXPECT_EQ(shareunx::same_file(a, b), c.same)
            << c.dev_a << ":" << c.ino_a << " and " << c.dev_b << ":" << c.ino_b;
    }
}

TEST(FileRoutines, ProcFdPathNamesTheDescriptorsEntry)
{
    for (const int fd : {0, 7, 9, 10, 19, 99, 100, 12345, INT_MAX}) {
        char path[shareunx::kProcFdPathSize];
        shareunx::proc_fd_path(fd, path);
        EXPECT_EQ(std::string(path), "/proc/self/fd/" + std::to_string(fd));
    }
}

// The routine adds the read bit only to the file exactly as it was examined;
// a look that has gone stale since gets EAGAIN (ENOENT once the name is
// gone), and no mode changes.
TEST(FileRoutines, TheReadBitRoutineRefusesAStaleLook)
{
    const struct {
        const char *name;
        void (*change)(const std::string &path, const std::string &other);
        int error; // 0: the read bit is added
        mode_t mode_after;
    } cases[] = {
        {"as examined", [](const std::string &, const std::string &) {}, 0, 0600},
        {"mode changed",
         [](const std::string &path, const std::string &) { chmod(path.c_str(), 0000); }, EAGAIN,
         0000},
        {"another file in its place",
         [](const std::string &path, const std::string &other) {
             rename(other.c_str(), path.c_str());
         },
         EAGAIN, 0200},
        {"removed", [](const std::string &path, const std::string &) { unlink(path.c_str()); },
         ENOENT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp.path("in");
        write_file(path, as_bytes("data"), 0200);
        write_file(tmp.path("other"), as_bytes("other"), 0200);
        struct stat examined {
        };
        ASSERT_EQ(stat(path.c_str(), &examined), 0);
        c.change(path, tmp.path("other"));
        volatile std::sig_atomic_t mode_fd = -1;
        errno = 0;
        const int fd = shareunx::open_adding_read_bit(path.c_str(), examined, &mode_fd);
        const int error = errno;
        if (file_exists(path)) {
            EXPECT_EQ(mode_of(path), c.mode_after);
        }
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(mode_fd, -1);
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_GE(mode_fd, 0);
            char byte = 0;
            EXPECT_EQ(read(fd, &byte, 1), 1);
            EXPECT_EQ(byte, 'd');
            close(fd);
            close(mode_fd);
        }
    }
}

// Between the look at an existing output and its opening, the entry may be
// changed: the open must write only the very file that was looked at, never
// through a link that came in, even one to that same file.
TEST(FileRoutines, AnExistingOutputIsOpenedOnlyAsItWasSeen)
{
    const struct {
        const char *name;
        void (*change)(const std::string &path, const std::string &other);
        int error; // 0: opened
    } cases[] = {
        {"as seen", [](const std::string &, const std::string &) {}, 0},
        {"a link to it in its place",
         [](const std::string &path, const std::string &other) {
             rename(path.c_str(), other.c_str());
             symlink(other.c_str(), path.c_str());
         },
         EAGAIN},
        {"another file in its place",
         [](const std::string &path, const std::string &other) {
             write_file(other, as_bytes("other"));
             rename(other.c_str(), path.c_str());
         },
         EAGAIN},
        {"removed", [](const std::string &path, const std::string &) { unlink(path.c_str()); },
         EAGAIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp.path("out");
        write_file(path, as_bytes("older"));
        shareunx::output_entry entry{};
        ASSERT_EQ(shareunx::resolve_output(path.c_str(), &entry), 0);
        struct stat seen {
        };
        ASSERT_EQ(shareunx::look_at_output(entry, &seen), 1);
        c.change(path, tmp.path("moved"));
        errno = 0;
        const int fd = shareunx::open_existing_output(entry, seen);
        const int error = errno;
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_GE(fd, 0);
            close(fd);
        }
        shareunx::release_output(&entry);
    }
}

// A released entry holds no descriptor any more: releasing it again, as the
// retries and the error paths may, closes nothing that has since been given
// the same numbers.
TEST(FileRoutines, AReleasedOutputEntryClosesNothingTwice)
{
    TempDir tmp;
    shareunx::output_entry entry{};
    ASSERT_EQ(shareunx::resolve_output(tmp.path("out").c_str(), &entry), 0);
    shareunx::release_output(&entry);
    const int reused_a = open(tmp.dir().c_str(), O_PATH | O_CLOEXEC);
    const int reused_b = open(tmp.dir().c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(reused_a, 0);
    ASSERT_GE(reused_b, 0);
    shareunx::release_output(&entry);
    EXPECT_NE(fcntl(reused_a, F_GETFD), -1);
    EXPECT_NE(fcntl(reused_b, F_GETFD), -1);
    close(reused_a);
    close(reused_b);
}

// A second fatal signal waits for the clean-up of the first, whether that
// runs in the handler or once a deferral ends; it then runs the clean-up of
// its own, and the process ends by it.
TEST(FileRoutines, ASecondSignalWaitsForTheCleanUpOfTheFirst)
{
    static void (*const clean_up)(int) = [](int sig) {
        (void)!write(STDERR_FILENO, "<", 1);
        if (sig == SIGTERM)
            raise(SIGHUP);
        (void)!write(STDERR_FILENO, ">", 1);
        raise(sig);
    };
    EXPECT_EXIT(
        {
            shareunx::catch_fatal_signals(clean_up);
            raise(SIGTERM);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "^<><>$");
    EXPECT_EXIT(
        {
            shareunx::catch_fatal_signals(clean_up);
            shareunx::defer_fatal_signals();
            raise(SIGTERM);
            shareunx::act_on_deferred_signal();
            _exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "^<><>$");
}

// A fatal signal that comes twice while signals are deferred is noted
// twice: the clean-up still runs once the deferral ends, and the process
// ends by the signal.
TEST(FileRoutines, ADeferredSignalThatComesTwiceStillRunsTheCleanUp)
{
    EXPECT_EXIT(
        {
            shareunx::catch_fatal_signals([](int sig) {
                static const char said[] = "cleaned up\n";
                (void)!write(STDERR_FILENO, said, sizeof said - 1);
                raise(sig);
            });
            shareunx::defer_fatal_signals();
            raise(SIGTERM);
            raise(SIGTERM);
            shareunx::act_on_deferred_signal();
            _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "^cleaned up\n$");
}

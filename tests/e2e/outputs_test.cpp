// Where the two programs write, and what they never touch: links and files
// that other users planted in public directories, links at the output path,
// and standard output named by a path.  Each case runs as root and as an
// unprivileged user.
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

const Bytes kPlain = as_bytes("the bytes a run writes\n");
const Bytes kOlder = as_bytes("somebody's own bytes\n");
// Owns the public directory: neither of the users that run or plant.
constexpr int kDirOwner = 65533;

std::string text_of(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> args_of(const Writer &w, const std::string &in, const std::string &out)
{
    std::vector<std::string> args = w.replace;
    args.insert(args.end(), {in, out});
    return args;
}

void make_link(const std::string &target, const std::string &link, int owner)
{
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)), 0);
}

bool is_link(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// In a sticky directory that all may write, only what belongs to the caller
// or to the directory's owner is followed or written, whatever the kernel's
// own settings, and at any depth of the path.
TEST(Outputs, RefusesWhatAnotherUserPlantedInAPublicDirectory)
{
    enum Plant { kDirLink, kNewInDirLink, kLinkChain, kFile, kFifo, kHardLink, kOwnFile };
    struct Case {
        const char *what;
        Plant plant;
        bool refused;
    } cases[] = {
        {"a link to a directory as a component", kDirLink, true},
        {"a new file behind a link to a directory", kNewInDirLink, true},
        {"the caller's own link to another user's link", kLinkChain, true},
        {"a regular file", kFile, true},
        {"a FIFO that its owner reads", kFifo, true},
        {"a second name of the caller's own file", kHardLink, true},
        {"the caller's own file", kOwnFile, false},
    };
    for (const Writer &w : writers(kPlain)) {
        for (const int runner : {0, kNobody}) {
            const int planter = runner == 0 ? kNobody : 0;
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(w.program) + " as " + std::to_string(runner) + ": " +
                             c.what);
                TempDir vault(runner);
                TempDir pub(kDirOwner);
                ASSERT_EQ(chmod(pub.dir().c_str(), 01777), 0);
                const std::string in = vault.path("in");
                write_file(in, w.input, 0644, runner);
                const std::string victim = vault.path("victim");
                write_file(victim, kOlder, 0644, runner);
                std::string out;
                std::string untouched = victim; // holds kOlder afterwards
                int reader = -1;
                switch (c.plant) {
                case kDirLink:
                    make_link(vault.dir(), pub.path("sub"), planter);
                    out = pub.path("sub/victim");
                    break;
                case kNewInDirLink:
                    make_link(vault.dir(), pub.path("sub"), planter);
                    out = pub.path("sub/new");
                    break;
                case kLinkChain:
                    make_link(victim, pub.path("theirs"), planter);
                    make_link(pub.path("theirs"), vault.path("mine"), runner);
                    out = vault.path("mine");
                    break;
                case kFile:
                    out = untouched = pub.path("planted");
                    write_file(out, kOlder, 0666, planter);
                    break;
                case kFifo:
                    out = pub.path("planted");
                    ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
                    ASSERT_EQ(lchown(out.c_str(), static_cast<uid_t>(planter),
                                     static_cast<gid_t>(planter)),
                              0);
                    reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                    break;
                case kHardLink:
                    out = untouched = pub.path("mine");
                    write_file(out, kOlder, 0644, runner);
                    ASSERT_EQ(link(out.c_str(), pub.path("second").c_str()), 0);
                    break;
                case kOwnFile:
                    out = pub.path("mine");
                    write_file(out, kOlder, 0644, runner);
                    break;
                }

                const RunResult r = run(w.program, args_of(w, in, out), as_user(runner));
                if (c.refused) {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.out, w.refused_out(out));
                    EXPECT_EQ(r.err, w.refused_err(out));
                } else {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.out + r.err, "");
                    untouched = victim;
                    EXPECT_EQ(read_file(out), w.output);
                }
                EXPECT_EQ(read_file(untouched), kOlder);
                EXPECT_EQ(read_file(victim), kOlder);
                EXPECT_FALSE(file_exists(vault.path("new")));
                for (const char *name : {"sub", "theirs"})
                    EXPECT_EQ(is_link(pub.path(name)), file_exists(pub.path(name)));
                if (c.plant == kLinkChain) {
                    EXPECT_TRUE(is_link(vault.path("mine")));
                    EXPECT_TRUE(is_link(pub.path("theirs")));
                }
                if (reader >= 0) {
                    char byte;
                    EXPECT_EQ(read(reader, &byte, 1), 0); // nothing came
                    close(reader);
                }
                EXPECT_EQ(read_file(in), w.input);
            }
        }
    }
}

TEST(Outputs, FollowsAtMostFortyLinks)
{
    for (const Writer &w : writers(kPlain)) {
        SCOPED_TRACE(w.program);
        TempDir tmp;
        write_file(tmp.path("in"), w.input);
        for (int k = 0; k < 41; ++k)
            make_link("l" + std::to_string(k + 1), tmp.path("l" + std::to_string(k)), 0);
        // l1 ... l40 lead to l40, forty links from l0 to l41: one too many.
        RunResult r = run(w.program, args_of(w, tmp.path("in"), tmp.path("l0")));
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(tmp.path("l41")));
        r = run(w.program, args_of(w, tmp.path("in"), tmp.path("l1")));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // ztcompress -f replaces the link at the name, which it followed
        // only to see whether it leads to its input.
        EXPECT_EQ(file_exists(tmp.path("l41")), !w.replaces_links);
        EXPECT_EQ(read_file(w.replaces_links ? tmp.path("l1") : tmp.path("l41")), w.output);
        EXPECT_EQ(is_link(tmp.path("l1")), !w.replaces_links);
        EXPECT_TRUE(is_link(tmp.path("l2")));
    }
}

// A rejected header or a signal ends the run with its output removed only
// where the output's own path names it: a link there stays, and so does the
// file behind it, as far as the run got.
TEST(Outputs, NeverRemovesALinkOrTheFileBehindIt)
{
    const Bytes packed = compressed(kPlain);
    struct Case {
        const char *what;
        Bytes input;
        bool signalled; // at the first write to the output
        int status;
        std::string (*out)(const std::string &in);
        Bytes left; // in the file behind the link
    } cases[] = {
        {"a foreign header", kOlder, false, 2,
         [](const std::string &in) {
             return "\nThe file '" + in + "' is not a ZT Compressed file.\n";
         },
         Bytes{}},
        {"nothing to read", Bytes{}, false, 1,
         [](const std::string &in) {
             return "\nCouldn't read from the file: " + in + ". NOT SUCCESSFUL\n";
         },
         Bytes{}},
        {"a signal", packed, true, -1, [](const std::string &) { return std::string(); },
         kPlain},
    };
    for (const int runner : {0, kNobody}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(runner) + ": " + c.what);
            TempDir tmp(runner);
            // A directory opens, but gives nothing to read.
            const std::string in = tmp.path("in");
            if (c.input.empty())
                ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
            else
                write_file(in, c.input, 0644, runner);
            const std::string target = tmp.path("target");
            write_file(target, kOlder, 0644, runner);
            make_link("target", tmp.path("link"), runner);
            RunOptions options = as_user(runner);
            if (c.signalled)
                options.wrapper = signalling(SIGTERM, {target}, "write", 1, tmp.path("log"));
            const RunResult r = ztd({in, tmp.path("link")}, options);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.signal, c.signalled ? SIGTERM : 0);
            EXPECT_EQ(r.out, c.out(in));
            EXPECT_TRUE(is_link(tmp.path("link")));
            EXPECT_EQ(read_file(target), c.left);
        }
    }
}

// In a private mount namespace, a /dev of its own holds the stdout link, so
// that a fault could only ever harm that one.  A run that fails after
// opening /dev/stdout leaves it, and its file, alone: no open, removal or
// mode change through the name, seen in the system calls.
TEST(Outputs, NeverReopensRemovesOrChangesStandardOutputByName)
{
    struct Case {
        const char *program;
        Bytes input;
        int status;
    } cases[] = {
        {ZTDECOMPRESS, kOlder, 2}, // a foreign header
        {ZTCOMPRESS, kPlain, 0},
    };
    for (const Case &c : cases) {
        for (const int runner : {0, kNobody}) {
            SCOPED_TRACE(std::string(c.program) + " as " + std::to_string(runner));
            TempDir tmp(runner);
            write_file(tmp.path("in"), c.input, 0644, runner);
            write_file(tmp.path("log"), kOlder, 0644, runner);
            std::ostringstream script;
            script << "mount -t tmpfs -o mode=755 zt-test-dev /dev && "
                   << "ln -s /proc/self/fd/1 /dev/stdout || exit 99; "
                   << "setpriv --reuid=" << runner << " --regid=" << runner << " --clear-groups "
                   << "strace -f -o " << tmp.path("trace") << " -e trace=%file,fchmod -E ASAN_OPTIONS=detect_leaks=0 "
                   << "\"$0\" \"$@\" >> " << tmp.path("log")
                   << "; status=$?; [ -L /dev/stdout ] || echo lost >&2; exit $status";
            const RunResult r = run("unshare", {"-m", "sh", "-c", script.str(), c.program,
                                                tmp.path("in"), "/dev/stdout"});
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, "");
            const Bytes log = read_file(tmp.path("log"));
            EXPECT_EQ(Bytes(log.begin(), log.begin() + static_cast<long>(kOlder.size())), kOlder);
            // Every call but the program's start, which names its arguments,
            // and the reading of the link, through which the walk follows it.
            std::istringstream lines(text_of(read_file(tmp.path("trace"))));
            std::string trace;
            for (std::string line; std::getline(lines, line);)
                if (line.find(" execve(") == std::string::npos &&
                    line.find(" readlinkat(") == std::string::npos)
                    trace += line + "\n";
            for (const char *name : {"\"/dev/stdout\"", "\"/proc/self/fd/1\"", "unlink", "rename",
                                     "chmod(\"/dev", "fchmod(1,"})
                EXPECT_EQ(trace.find(name), std::string::npos) << name << "\n" << trace;
        }
    }
}

// The same-file check sees through a name of a descriptor.
TEST(Outputs, RefusesItsInputNamedAsADescriptor)
{
    for (const Writer &w : writers(kPlain)) {
        SCOPED_TRACE(w.program);
        TempDir tmp;
        const std::string in = tmp.path("in");
        write_file(in, w.input, 0640);
        const RunResult r = run(w.program, {in, "/dev/fd/3"}, wrapped(redirecting("3<> " + in)));
        EXPECT_EQ(r.status, 1);
        if (w.program == std::string(ZTDECOMPRESS))
            EXPECT_EQ(r.out, "Input and output are the same file: " + in + "\n");
        else
            EXPECT_EQ(r.err, "ztcompress: " + in + " and /dev/fd/3 are the same file\n");
        EXPECT_EQ(read_file(in), w.input);
    }
}

// ztcompress writes a new file beside the output and puts it in place only
// when it is complete: a failed or interrupted run leaves an existing output
// byte for byte as it was, and no file of its own behind.  A replaced
// output's other names keep the old bytes.
TEST(Outputs, ZtcompressReplacesAnOutputOnlyWhenComplete)
{
    const Bytes plain(300000, 'z'); // more than one block of output
    TempDir ref;
    write_file(ref.path("in"), plain);
    ASSERT_EQ(ztc({ref.path("in"), ref.path("out")}).status, 0);
    const Bytes packed = read_file(ref.path("out"));
    struct Case {
        const char *what;
        bool existing;
        std::vector<std::string> wrapper;
        int status;
        int signal;
        std::string err; // with OUT for the output's path
    } cases[] = {
        {"a new output, a write over the size limit", false, {"prlimit", "--fsize=20"}, 1, 0,
         "ztcompress: OUT: File too large\n"},
        {"an existing output, a write over the size limit", true, {"prlimit", "--fsize=20"}, 1, 0,
         "ztcompress: OUT: File too large\n"},
        {"a new output, a signal", false, {}, -1, SIGTERM, ""},
        {"an existing output, a signal", true, {}, -1, SIGTERM, ""},
        {"an existing output with a second name", true, {}, 0, 0, ""},
    };
    for (const int runner : {0, kNobody}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(runner) + ": " + c.what);
            TempDir tmp(runner);
            write_file(tmp.path("in"), plain, 0640, runner);
            const std::string out = tmp.path("out");
            std::set<std::string> names = {"in"};
            if (c.existing) {
                write_file(out, kOlder, 0604, runner);
                ASSERT_EQ(link(out.c_str(), tmp.path("second").c_str()), 0);
                names.insert({"out", "second"});
            }
            RunOptions options = as_user(runner);
            options.wrapper = c.wrapper;
            TempDir logs(runner);
            if (c.signal != 0)
                options.wrapper = signalling(c.signal, {}, "write", 1, logs.path("log"));
            const RunResult r = ztc({"-f", tmp.path("in"), out}, options);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.signal, c.signal);
            std::string err = c.err;
            if (!err.empty())
                err.replace(err.find("OUT"), 3, out);
            EXPECT_EQ(r.err, err);
            if (c.status == 0) {
                names.insert("out");
                EXPECT_EQ(read_file(out), packed);
                EXPECT_EQ(mode_of(out), 0640u);
            } else if (c.existing) {
                EXPECT_EQ(read_file(out), kOlder);
                EXPECT_EQ(mode_of(out), 0604u);
            }
            if (c.existing) {
                EXPECT_EQ(read_file(tmp.path("second")), kOlder);
            }
            EXPECT_EQ(entries_of(tmp.dir()), names);
        }
    }
}

// One FIFO as input and output would wait for itself for ever.
TEST(Outputs, ZtcompressRefusesOneFifoOnBothSides)
{
    TempDir tmp;
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", tmp.path("link").c_str()), 0);
    for (const std::string &out : {fifo, tmp.path("link")}) {
        for (const bool force : {false, true}) {
            std::vector<std::string> args = {fifo, out};
            if (force)
                args.insert(args.begin(), "-f");
            const RunResult r = ztc(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("ztcompress: ")
                                 .append(fifo)
                                 .append(" and ")
                                 .append(out)
                                 .append(" are the same file\n"));
        }
    }
}

// What stands at ztcompress's output name in every form: a link (to a file,
// or to nothing yet) is refused without -f and replaced itself with -f,
// never written through; a FIFO is refused without -f before anything is
// opened for writing (a run into one with no reader would wait for ever),
// and written to with -f.  A walk takes neither for an input.
TEST(Outputs, ZtcompressReplacesALinkAtTheOutputsNameAndWritesAFifoThereOnlyWithForce)
{
    const Bytes packed = compressed(kPlain);
    TempDir ref;
    write_file(ref.path("in"), kPlain);
    ASSERT_EQ(ztc({ref.path("in"), ref.path("out")}).status, 0);
    const Bytes made = read_file(ref.path("out"));
    struct Form {
        std::vector<std::string> args; // X/ stands for the directory
        const char *name;              // the output's, in the directory
        const Bytes &written;
    } forms[] = {
        {{"X/d/a"}, "d/a.zt", made},
        {{"X/d/a", "X/d/a.zt"}, "d/a.zt", made},
        {{"-m", "X/d/a"}, "d/a.zt", made},
        {{"-r", "X/d"}, "d/a.zt", made},
        {{"-d", "X/d/b.zt"}, "d/b", kPlain},
    };
    enum Plant { kLinkToAFile, kLinkToNothing, kFifo };
    for (const Form &form : forms) {
        for (const Plant plant : {kLinkToAFile, kLinkToNothing, kFifo}) {
            for (const bool force : {false, true}) {
                TempDir tmp;
                const std::string out = tmp.path(form.name);
                SCOPED_TRACE(::testing::PrintToString(form.args) + " into a " +
                             (plant == kFifo ? "FIFO" : "link") + (force ? ", -f" : ""));
                ASSERT_EQ(mkdir(tmp.path("d").c_str(), 0755), 0);
                write_file(tmp.path("d/a"), kPlain);
                write_file(tmp.path("d/b.zt"), packed);
                write_file(tmp.path("victim"), kOlder);
                int reader = -1;
                if (plant == kFifo) {
                    ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
                    reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                } else {
                    const std::string target = tmp.path(plant == kLinkToAFile ? "victim" : "nowhere");
                    ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
                }
                std::vector<std::string> args;
                if (force)
                    args.push_back("-f");
                for (const std::string &arg : form.args)
                    args.push_back(placed_in(tmp, arg));
                const RunResult r = ztc(args);
                EXPECT_EQ(r.status, force ? 0 : 1);
                EXPECT_EQ(r.err, force ? "" : "ztcompress: " + out + ": already exists; -f overwrites it\n");
                if (reader >= 0) {
                    Bytes came(made.size() + kPlain.size());
                    const ssize_t got = read(reader, came.data(), came.size());
                    came.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                    EXPECT_EQ(came, force ? form.written : Bytes{});
                    close(reader);
                }
                struct stat st;
                ASSERT_EQ(lstat(out.c_str(), &st), 0);
                const bool replaced = force && plant != kFifo;
                EXPECT_EQ(S_ISREG(st.st_mode), replaced);
                if (replaced) {
                    EXPECT_EQ(read_file(out), form.written);
                }
                EXPECT_EQ(read_file(tmp.path("victim")), kOlder);
                EXPECT_FALSE(file_exists(tmp.path("nowhere")));
                EXPECT_EQ(entries_of(tmp.path("d")).size(), 3u);
            }
        }
    }
}

// Linux's protected_regular and protected_fifos at level 2: in a sticky
// directory that its group may write, a regular file or FIFO that a
// group-mate planted is not written, whatever the kernel's settings; the
// caller's own is, and links there are followed
// (protected_symlinks knows only directories that all may write).
TEST(Outputs, RefusesWhatAGroupMatePlantedInASharedStickyDirectory)
{
    enum Plant { kFile, kFifo, kOwnFile, kLink };
    struct Case {
        const char *what;
        Plant plant;
        mode_t dir_mode;
        bool refused;
    } cases[] = {
        {"a regular file", kFile, 01770, true},
        {"a FIFO that its owner reads", kFifo, 01770, true},
        {"the caller's own file", kOwnFile, 01770, false},
        {"a link to the caller's file", kLink, 01770, false},
        {"a regular file where the directory is not sticky", kFile, 0770, false},
    };
    for (const Writer &w : writers(kPlain)) {
        for (const int runner : {0, kNobody}) {
            // A group-mate: in the directory's group, as the runner is.
            const int planter = runner == 0 ? kNobody : kDirOwner - 1;
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(w.program) + " as " + std::to_string(runner) + ": " +
                             c.what);
                TempDir vault(runner);
                TempDir shared(kDirOwner);
                ASSERT_EQ(chown(shared.dir().c_str(), kDirOwner, kNobody), 0);
                ASSERT_EQ(chmod(shared.dir().c_str(), c.dir_mode), 0);
                write_file(vault.path("in"), w.input, 0644, runner);
                const std::string out = shared.path("planted");
                std::string written = out;
                int reader = -1;
                switch (c.plant) {
                case kFile:
                case kOwnFile:
                    write_file(out, kOlder, 0666, c.plant == kFile ? planter : runner);
                    break;
                case kFifo:
                    ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
                    ASSERT_EQ(lchown(out.c_str(), static_cast<uid_t>(planter),
                                     static_cast<gid_t>(kNobody)),
                              0);
                    reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                    break;
                case kLink:
                    written = vault.path("mine");
                    write_file(written, kOlder, 0644, runner);
                    make_link(written, out, planter);
                    break;
                }
                const RunResult r =
                    run(w.program, args_of(w, vault.path("in"), out), as_user(runner));
                if (c.refused) {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.out, w.refused_out(out));
                    EXPECT_EQ(r.err, w.refused_err(out));
                    if (c.plant == kFile) {
                        EXPECT_EQ(read_file(out), kOlder);
                    }
                } else if (c.plant == kLink && w.replaces_links) {
                    // ztcompress -f replaces the link itself, which only
                    // root may do to a group-mate's link there.
                    EXPECT_EQ(r.status, runner == 0 ? 0 : 1);
                    EXPECT_EQ(r.err,
                              runner == 0 ? "" : "ztcompress: " + out + ": Operation not permitted\n");
                    EXPECT_EQ(is_link(out), runner != 0);
                    if (runner == 0) {
                        EXPECT_EQ(read_file(out), w.output);
                    }
                    EXPECT_EQ(read_file(written), kOlder);
                } else {
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                    EXPECT_EQ(read_file(written), w.output);
                }
                if (reader >= 0) {
                    char byte;
                    EXPECT_EQ(read(reader, &byte, 1), 0); // nothing came
                    close(reader);
                }
            }
        }
    }
}

// One FIFO as both input and output would wait for itself for ever:
// ztdecompress refuses it before it opens the FIFO, however the output
// names it.  The test holds the FIFO open, so that an open would not block.
TEST(Outputs, ZtdecompressRefusesOneFifoOnBothSidesBeforeOpeningIt)
{
    TempDir tmp;
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", tmp.path("link").c_str()), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    for (const std::string &out : {fifo, tmp.path("link"), std::string("/dev/fd/5")}) {
        SCOPED_TRACE(out);
        RunOptions options;
        options.wrapper = redirecting("5<> " + fifo);
        const std::vector<std::string> watch = watching(tmp.path("trace"), {fifo});
        options.wrapper.insert(options.wrapper.end(), watch.begin(), watch.end());
        const RunResult r = ztd({fifo, out}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Input and output are the same file: " + fifo + "\n");
        // No open of the FIFO but to look at it (O_PATH).
        std::istringstream lines(text_of(read_file(tmp.path("trace"))));
        for (std::string line; std::getline(lines, line);)
            if (line.find("open") != std::string::npos) {
                EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
            }
    }
    close(held);
}

// The kernel takes a path through links of any length, up to 40 of them:
// so do the programs, also where a link's target and the rest of the path
// together are longer than one path may be.
TEST(Outputs, FollowsLinksThatMakeThePathLongerThanOnePath)
{
    for (const Writer &w : writers(kPlain)) {
        SCOPED_TRACE(w.program);
        TempDir tmp;
        write_file(tmp.path("in"), w.input);
        mkdir(tmp.path("dir").c_str(), 0755);
        std::string target = tmp.dir();
        while (target.size() < 3000)
            target += "/.";
        make_link(target + "/dir", tmp.path("long"), 0);
        std::string out = tmp.path("long");
        while (out.size() < 2000)
            out += "/.";
        out += "/out";
        ASSERT_GT(target.size() + out.size(), 4096u);
        RunResult r = run(w.program, args_of(w, tmp.path("in"), out));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(tmp.path("dir/out")), w.output);

        // The most a path can hold: forty links nested in one another, each
        // of the longest target, which leaves a long rest to walk after it.
        const auto padded = [](std::string text, std::size_t length) {
            while (text.size() + 2 <= length)
                text += "/.";
            return text;
        };
        for (int k = 0; k < 40; ++k)
            make_link(k == 39 ? tmp.path("dir") : padded("n" + std::to_string(k + 1), 4095),
                      tmp.path("n" + std::to_string(k)), 0);
        out = padded(tmp.path("n0"), 4090) + "/deep";
        r = run(w.program, args_of(w, tmp.path("in"), out));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(tmp.path("dir/deep")), w.output);
    }
}

// ztcompress --rm and -r: a source goes only once its output is whole on
// disk, never when its run failed, never standard input or what is not a
// regular file; a crash at any system call leaves at least one whole copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs.h"
#include "samples.h"
#include "zt.h"

namespace
{

// The plain bytes of a file in the format, or nothing when it is not one.
Bytes unpacked(const Bytes &packed)
{
    Bytes plain(packed.size() * 9 + 64);
    std::size_t written = 0;
    if (zt_decompress(plain.data(), plain.size(), &written, packed.data(), packed.size()) != ZT_OK)
        return Bytes{};
    plain.resize(written);
    return plain;
}

bool has_zt_suffix(const std::string &name)
{
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".zt") == 0;
}

bool is_whole(const std::string &path, const Bytes &expected)
{
    return file_exists(path) && read_file(path) == expected;
}

// Every file under dir (links and FIFOs included), with the bytes of the
// regular ones.
std::map<std::string, Bytes> tree_of(const std::string &dir, const std::string &prefix = "")
{
    std::map<std::string, Bytes> files;
    for (const std::string &name : entries_of(dir)) {
        const std::string path = std::string(dir).append("/").append(name);
        struct stat st;
        lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            for (const auto &[below, bytes] : tree_of(path, std::string(prefix).append(name).append("/")))
                files[below] = bytes;
        } else {
            files[prefix + name] = S_ISREG(st.st_mode) ? read_file(path) : as_bytes("(other)");
        }
    }
    return files;
}

} // namespace

// -r walks folders, takes regular files only, and does not follow links;
// -d -r --rm then brings the tree back as it was.
TEST(SourceRemoval, RecursiveRoundTripsRemoveTheSources)
{
    TempDir tmp;
    const std::string dir = tmp.path("tree");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0750), 0);
    write_file(dir + "/a", text_of_size(200000), 0640);
    write_file(dir + "/sub/b", random_bytes(70000, 27), 0600);
    write_file(dir + "/empty", Bytes{});
    ASSERT_EQ(symlink("a", (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir + "/folder-link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const std::map<std::string, Bytes> before = tree_of(dir);

    // One stream to standard output, not two, before anything is written.
    RunResult r = ztc({"-c", "-r", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: several inputs to one standard output, where their streams "
                     "could not be told apart; use -m\n");
    EXPECT_EQ(r.out, "");
    r = ztc({"-c", "-r", dir + "/sub"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unpacked(as_bytes(r.out)), before.at("sub/b"));

    r = ztc({"-r", "--rm", "-v", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *skipped : {"fifo", "folder-link", "link"})
        EXPECT_NE(r.err.find("ztcompress: " + dir + "/" + skipped + ": not a regular file, skipped\n"),
                  std::string::npos)
            << skipped << "\n"
            << r.err;
    std::map<std::string, Bytes> packed = tree_of(dir);
    EXPECT_EQ(packed.size(), before.size());
    for (const char *name : {"a", "sub/b", "empty"}) {
        EXPECT_EQ(packed.count(name), 0u) << name;
        EXPECT_EQ(unpacked(packed[name + std::string(".zt")]), before.at(name)) << name;
    }
    EXPECT_EQ(mode_of(dir + "/sub/b.zt"), 0600u);

    // A link to a folder is not followed, even as an operand; a folder
    // mounted inside itself is walked once, here twenty times over, each
    // giving its descriptor back.
    r = ztc({"-r", "-v", dir + "/folder-link"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ztcompress: " + dir + "/folder-link: a link to a folder, not followed\n");
    const std::string script = "for k in $(seq 10 29); do mount --bind \"$0\" \"$0/sub/loop$k\" "
                               "|| exit 99; done; exec \"$@\"";
    for (int k = 10; k < 30; ++k)
        ASSERT_EQ(mkdir((dir + "/sub/loop" + std::to_string(k)).c_str(), 0755), 0);
    r = run("unshare", {"-m", "sh", "-c", script, dir, "prlimit", "--nofile=16", ZTCOMPRESS, "-r",
                        "-v", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    for (int k = 10; k < 30; ++k) {
        const std::string loop = dir + "/sub/loop" + std::to_string(k);
        EXPECT_NE(r.err.find("ztcompress: " + loop + ": a folder met before, not walked again\n"),
                  std::string::npos)
            << r.err;
        rmdir(loop.c_str());
    }

    // A second run finds nothing left to compress.
    r = ztc({"-r", "-v", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(dir + "/a.zt: already ends in .zt, skipped\n"), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(dir), packed);

    // -t and -l take only the .zt files of a folder.
    r = ztc({"-t", "-r", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = ztc({"-lq", "-r", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

    r = ztc({"-d", "-r", "--rm", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree_of(dir), before);
    EXPECT_EQ(mode_of(dir + "/sub/b"), 0600u);
}

// Of -k and --rm, the last one given counts, in both directions.
TEST(SourceRemoval, TheLastOfKeepAndRemoveCounts)
{
    const struct {
        std::vector<std::string> options;
        bool removed;
    } cases[] = {
        {{}, false},
        {{"--rm"}, true},
        {{"-k"}, false},
        {{"--rm", "-k"}, false},
        {{"-k", "--rm"}, true},
        {{"-dk", "--rm"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        TempDir tmp;
        const bool decoding = c.options.size() > 0 && c.options[0] == "-dk";
        const std::string source = tmp.path(decoding ? "f.zt" : "f");
        write_file(source, decoding ? compressed(as_bytes("text\n")) : as_bytes("text\n"));
        std::vector<std::string> args = c.options;
        args.push_back(source);
        const RunResult r = ztc(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(file_exists(source), !c.removed);
        EXPECT_EQ(read_file(tmp.path(decoding ? "f" : "f.zt")),
                  decoding ? as_bytes("text\n") : compressed(as_bytes("text\n")));
    }
}

// -r takes from a folder only the files that the run reads: plain ones to
// compress, .zt ones to decode, test or list.  The others are skipped, and
// said so with -v; a file named as an operand is taken whatever its name.
TEST(SourceRemoval, RecursiveRunsSkipTheFilesOfTheOtherKind)
{
    const Bytes x = as_bytes("the x\n");
    const Bytes c = as_bytes("the c\n");
    const Bytes packed_x = compressed(x);
    const Bytes packed_c = compressed(c);
    // The folder X/d: a and y/b plain, x.zt and y/c.zt compressed, p
    // compressed without the suffix.  Folders and files sort alike by name.
    const std::map<std::string, Bytes> before = {{"a", as_bytes("plain a\n")},
                                                 {"p", packed_x},
                                                 {"x.zt", packed_x},
                                                 {"y/b", as_bytes("plain b\n")},
                                                 {"y/c.zt", packed_c}};
    const auto skip = [](const char *name) {
        return "ztcompress: X/d/" + std::string(name) +
               (has_zt_suffix(name) ? ": already ends in .zt, skipped\n"
                                    : ": does not end in .zt, skipped\n");
    };
    const auto ok = [](const char *name, const Bytes &packed, const Bytes &plain) {
        char line[200];
        std::snprintf(line, sizeof line, "X/d/%s: %zu bytes decode to %zu, ratio %.3f: OK\n", name,
                      packed.size(), plain.size(),
                      static_cast<double>(plain.size()) / static_cast<double>(packed.size()));
        return std::string(line);
    };
    const auto listed = [](const std::string &name, std::size_t in, std::size_t out) {
        char line[200];
        std::snprintf(line, sizeof line, "%12zu %12zu %6.3f  %s\n", in, out,
                      static_cast<double>(out) / static_cast<double>(in), name.c_str());
        return std::string(line);
    };
    const std::string list =
        "  compressed      decoded  ratio  name\n" + listed("X/d/x.zt", packed_x.size(), x.size()) +
        listed("X/d/y/c.zt", packed_c.size(), c.size()) +
        listed("(total)", packed_x.size() + packed_c.size(), x.size() + c.size());
    const std::string skips_of_plain = skip("a") + skip("p");
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err; // a summary's sizes and speed read "summary"
        std::map<std::string, Bytes> made;
    } cases[] = {
        {{"-r", "X/d"},
         "",
         "",
         {{"a.zt", before.at("a")}, {"p.zt", packed_x}, {"y/b.zt", before.at("y/b")}}},
        {{"-rv", "X/d"},
         "",
         "X/d/a: summary\nX/d/p: summary\n" + skip("x.zt") + "X/d/y/b: summary\n" + skip("y/c.zt"),
         {{"a.zt", before.at("a")}, {"p.zt", packed_x}, {"y/b.zt", before.at("y/b")}}},
        {{"-dr", "X/d"}, "", "", {{"x", x}, {"y/c", c}}},
        {{"-drv", "X/d"},
         "",
         skips_of_plain + "X/d/x.zt: summary\n" + skip("y/b") + "X/d/y/c.zt: summary\n",
         {{"x", x}, {"y/c", c}}},
        {{"-dcr", "X/d"}, "the x\nthe c\n", "", {}},
        {{"-tr", "X/d"}, "", "", {}},
        {{"-trv", "X/d"},
         "",
         skips_of_plain + ok("x.zt", packed_x, x) + skip("y/b") + ok("y/c.zt", packed_c, c),
         {}},
        {{"-trv", "X/d/p", "X/d"},
         "",
         ok("p", packed_x, x) + skips_of_plain + ok("x.zt", packed_x, x) + skip("y/b") +
             ok("y/c.zt", packed_c, c),
         {}},
        {{"-lr", "X/d"}, list, "", {}},
        {{"-lrv", "X/d"}, list, skips_of_plain + skip("y/b"), {}},
    };
    const std::regex summary(R"(: \d+ bytes in, \d+ bytes out, ratio \d+\.\d{3}, \d+\.\d MB/s\n)");
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.args));
        TempDir tmp;
        const std::string dir = tmp.path("d");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/y").c_str(), 0755), 0);
        for (const auto &[name, bytes] : before)
            write_file(std::string(dir).append("/").append(name), bytes);
        std::vector<std::string> args;
        for (const std::string &arg : k.args)
            args.push_back(placed_in(tmp, arg));
        const RunResult r = ztc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, placed_in(tmp, k.out));
        EXPECT_EQ(std::regex_replace(r.err, summary, ": summary\n"), placed_in(tmp, k.err));
        std::map<std::string, Bytes> expected = before;
        std::map<std::string, Bytes> found = tree_of(dir);
        for (const auto &[name, bytes] : k.made) {
            expected[name] = bytes;
            if (has_zt_suffix(name))
                found[name] = unpacked(found[name]);
        }
        EXPECT_EQ(found, expected);
    }
}

// The issue's case: while a gate (a FIFO operand, first in line) holds the
// run, a user swaps a folder of the tree for a link to somewhere else; the
// walk, which comes after, does not follow it, so nothing there is read,
// written or removed.
TEST(SourceRemoval, AWalkDoesNotFollowAFolderSwappedForALinkBeforeIt)
{
    TempDir tmp;
    const std::string tree = tmp.path("tree");
    const std::string victim = tmp.path("victim");
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    write_file(victim + "/secret", as_bytes("root's own\n"), 0600);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    write_file(tree + "/sub/secret", as_bytes("the user's\n"), 0644, kNobody);
    const std::string gate = tmp.path("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const std::map<std::string, Bytes> outside = tree_of(victim);
    const pid_t pid = spawn(ZTCOMPRESS, {"-r", "--rm", gate, tree});
    // The open returns once the run holds the gate open for reading.
    const int feed = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_EQ(rename((tree + "/sub").c_str(), (tree + "/sub.old").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (tree + "/sub").c_str()), 0);
    ASSERT_EQ(write(feed, "x", 1), 1);
    close(feed);
    EXPECT_EQ(wait_for(pid).status, 0);
    EXPECT_EQ(tree_of(victim), outside);
    // The folder under its new name is in the tree, and walked.
    EXPECT_EQ(unpacked(read_file(tree + "/sub.old/secret.zt")), as_bytes("the user's\n"));
}

namespace
{

// What the tests put in place of a folder or file during a walk, the old
// one renamed to NAME.old: a link to the victim, another folder (with a z
// of its own), a file, a FIFO, or nothing.
enum class Swap { link, folder, file, fifo, gone };

void swap_in(const std::string &path, Swap swap, const std::string &victim)
{
    ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
    switch (swap) {
    case Swap::link:
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        break;
    case Swap::folder:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        write_file(path + "/z", as_bytes("another z"));
        break;
    case Swap::file:
        write_file(path, as_bytes("a file"));
        break;
    case Swap::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
    case Swap::gone:
        break;
    }
}

// The tree's files (those with the suffix compressed), their folders made
// on the way.
void make_tree(const std::string &tree, const std::vector<std::string> &files)
{
    mkdir(tree.c_str(), 0755);
    for (const std::string &file : files) {
        for (std::size_t slash = file.find('/'); slash != std::string::npos;
             slash = file.find('/', slash + 1))
            mkdir(std::string(tree).append("/").append(file, 0, slash).c_str(), 0755);
        write_file(std::string(tree).append("/").append(file),
                   has_zt_suffix(file) ? compressed(as_bytes(file)) : as_bytes(file));
    }
}

// Of the calls of one system call in a run's trace, the count up to the
// first that names name.
int call_naming(const Bytes &trace, const std::string &name)
{
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    int nth = 0;
    for (std::string line; std::getline(lines, line);) {
        ++nth;
        if (line.find(", \"" + name + "\", ") != std::string::npos)
            return nth;
    }
    return 0;
}

} // namespace

// The same swaps in the middle of a walk, the run stopped (SIGSTOP) by
// strace where the test swaps.  While a file is read: a folder not walked
// yet; the folder being walked (its files go on through its descriptor,
// wherever it now is); a folder above whose descriptor the walk had let go
// (depth 5), which it finds changed, whatever stands there now.  Between an
// entry's look and its opening: a folder swapped for a link or a file is
// not entered, and a file swapped for a FIFO is opened without waiting for
// a writer, and skipped.  Nothing of the victim, outside the tree, changes.
TEST(SourceRemoval, AWalkDoesNotFollowWhatIsSwappedInWhileItRuns)
{
    const std::vector<std::string> deep = {"d1/d2/d3/d4/d5/f", "d1/z", "e"};
    const std::set<std::string> deep_made = {"d1.old/d2/d3/d4/d5/f.zt", "e.zt"};
    const std::string changed = "changed during the walk, not walked further\n";
    const std::vector<std::string> removing = {"-r", "--rm", "-v"};
    struct Case {
        const char *what;
        const std::vector<std::string> &options;
        std::vector<std::string> files; // in the tree
        std::string stop_at;            // the file whose first read stops the run
        bool at_look;                   // else at the look of the swapped entry
        Swap swap;
        std::string swapped;
        std::string said;           // the lines that name no summary, T/ for the tree
        std::set<std::string> made; // the files with the suffix that the tree holds afterwards
    } cases[] = {
        {"a folder not walked yet", removing, {"a", "sub/secret"}, "a", false, Swap::link, "sub",
         "ztcompress: T/sub: not a regular file, skipped\n", {"a.zt"}},
        {"the folder being walked", removing, {"sub/a", "sub/b"}, "sub/a", false, Swap::link,
         "sub", "", {"sub.old/a.zt", "sub.old/b.zt"}},
        {"a folder above, let go, for a link", removing, deep, "d1/d2/d3/d4/d5/f", false,
         Swap::link, "d1", "ztcompress: T/d1: " + changed, deep_made},
        {"a folder above, let go, for another", removing, deep, "d1/d2/d3/d4/d5/f", false,
         Swap::folder, "d1", "ztcompress: T/d1: " + changed, deep_made},
        {"a folder above, let go, moved away", removing, deep, "d1/d2/d3/d4/d5/f", false,
         Swap::gone, "d1", "ztcompress: T/d1: " + changed, deep_made},
        {"a folder, after its look, for a link", removing, {"sub/a", "z"}, "", true, Swap::link,
         "sub", "ztcompress: T/sub: " + changed, {"z.zt"}},
        {"a folder, after its look, for a file", removing, {"sub/a", "z"}, "", true, Swap::file,
         "sub", "ztcompress: T/sub: " + changed, {"z.zt"}},
        {"a file, after its look, for a FIFO", {"-tv", "-r"}, {"a.zt", "b.zt"}, "", true,
         Swap::fifo, "a.zt", "ztcompress: T/a.zt: not a regular file, skipped\n",
         {"a.zt", "b.zt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        TempDir logs;
        const std::string tree = tmp.path("tree");
        const std::string victim = tmp.path("victim");
        make_tree(victim, {"secret", "z", "a", "b", "f", "d2/f"});
        const std::map<std::string, Bytes> outside = tree_of(victim);
        std::vector<std::string> args = c.options;
        args.push_back(tree);
        int nth = 1;
        if (c.at_look) {
            // The calls up to the look are the same in every run.
            make_tree(tree, c.files);
            ASSERT_EQ(ztc(args, wrapped({"strace", "-qq", "-o", logs.path("looks"), "-e",
                                         "trace=newfstatat", "-E", "ASAN_OPTIONS=detect_leaks=0"}))
                          .status,
                      0);
            nth = call_naming(read_file(logs.path("looks")), c.swapped);
            ASSERT_GT(nth, 0);
            ASSERT_EQ(run("rm", {"-r", tree}).status, 0);
        }
        make_tree(tree, c.files);
        const StoppedRun stopped =
            c.at_look ? stopped_at(ZTCOMPRESS, args, "newfstatat", "", nth, logs)
                      : stopped_at(ZTCOMPRESS, args, "read", tree + "/" + c.stop_at, 1, logs);
        ASSERT_GT(stopped.pid, 0);
        swap_in(tree + "/" + c.swapped, c.swap, victim);
        const RunResult r = stopped.go_on();
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.err);
        std::string said;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("ztcompress: ", 0) == 0)
                said += line + "\n";
        std::string expected = c.said;
        if (!expected.empty())
            expected.replace(expected.find("T/"), 1, tree);
        EXPECT_EQ(said, expected);
        EXPECT_EQ(tree_of(victim), outside);
        std::set<std::string> made;
        for (const auto &[name, bytes] : tree_of(tree))
            if (has_zt_suffix(name))
                made.insert(name);
        EXPECT_EQ(made, c.made);
    }
}

// A source stays whenever its own run failed, and whenever removing it
// could lose it: standard input, standard output as the output, a link.
TEST(SourceRemoval, KeepsEverySourceThatCannotSafelyGo)
{
    const Bytes plain = text_of_size(5000);
    const Bytes packed = compressed(plain);
    struct Case {
        const char *what;
        std::vector<std::string> args; // X/ stands for the directory
        int status;
        std::string err;
        std::set<std::string> removed;
    } cases[] = {
        {"a failure in the middle", {"-m", "--rm", "X/a", "X/missing", "X/b"}, 1,
         "ztcompress: X/missing: No such file or directory\n", {"a", "b"}},
        {"an existing output", {"--rm", "X/c"}, 1,
         "ztcompress: X/c.zt: already exists; -f overwrites it\n", {}},
        {"a foreign file", {"-d", "--rm", "X/foreign.zt"}, 1,
         "ztcompress: X/foreign.zt: not in the ZT Compressed format\n", {}},
        {"a cut file", {"-d", "--rm", "X/cut.zt"}, 1,
         "ztcompress: X/cut.zt: ends short of the items its last flag byte announces: cut "
         "short\n", {}},
        {"standard output", {"-c", "--rm", "X/a"}, 0,
         "ztcompress: X/a: kept, as its output is not a regular file\n", {}},
        {"a link", {"--rm", "X/link"}, 0, "ztcompress: X/link: kept, as it is not a regular file\n",
         {}},
        {"quietly", {"-q", "--rm", "X/link"}, 0, "", {}},
        {"decoded", {"-d", "--rm", "X/good.zt"}, 0, "", {"good.zt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_file(tmp.path("a"), plain);
        write_file(tmp.path("b"), plain);
        write_file(tmp.path("c"), plain);
        write_file(tmp.path("c.zt"), as_bytes("older"));
        write_file(tmp.path("foreign.zt"), plain);
        write_file(tmp.path("good.zt"), packed);
        Bytes cut = compressed(Bytes{});
        cut.insert(cut.end(), {0x00, 0x41}); // a reference's first byte alone
        write_file(tmp.path("cut.zt"), cut);
        ASSERT_EQ(symlink("a", tmp.path("link").c_str()), 0);
        const std::set<std::string> sources = {"a", "b", "c", "foreign.zt", "good.zt", "cut.zt",
                                               "link"};
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(placed_in(tmp, arg));
        const RunResult r = ztc(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, placed_in(tmp, c.err));
        for (const std::string &source : sources)
            EXPECT_EQ(file_exists(tmp.path(source)), c.removed.count(source) == 0) << source;
    }
    // Standard input is never removed, whatever it is.
    TempDir tmp;
    write_file(tmp.path("in"), plain);
    RunOptions options;
    options.in_fd = open(tmp.path("in").c_str(), O_RDONLY | O_CLOEXEC);
    const RunResult r = ztc({"--rm", "-", tmp.path("in.zt")}, options);
    close(options.in_fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(tmp.path("in")), plain);
    EXPECT_EQ(unpacked(read_file(tmp.path("in.zt"))), plain);
}

// The order that makes a power cut safe: the new file gets its owner, mode
// and times, is flushed before it takes its place (by a link, or with -f
// over an older output by a rename), its folder after that, and only then
// does the source go.
TEST(SourceRemoval, FlushesTheOutputAndItsFolderBeforeTheSourceGoes)
{
    for (const bool decoding : {false, true}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(decoding ? "-d" : "compressing") +
                         (existing ? ", over an older output" : ""));
            TempDir tmp;
            const Bytes plain = text_of_size(10000);
            const std::string source = tmp.path(decoding ? "f.zt" : "f");
            write_file(source, decoding ? compressed(plain) : plain);
            if (existing)
                write_file(tmp.path(decoding ? "f" : "f.zt"), as_bytes("older"));
            const std::string log = tmp.path("log");
            const std::string calls = "trace=fchown,fchmod,utimensat,fsync,fdatasync,rename,"
                                      "renameat,renameat2,link,linkat,unlink,unlinkat";
            const RunResult r = ztc({decoding ? "-d" : "-z", "-f", "--rm", source},
                                    wrapped({"strace", "-qq", "-y", "-o", log, "-e", calls, "-E",
                                             "ASAN_OPTIONS=detect_leaks=0"}));
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes logged = read_file(log);
            std::istringstream lines(std::string(logged.begin(), logged.end()));
            std::vector<std::string> steps;
            const auto step = [&steps](const std::string &what) {
                if (steps.empty() || steps.back() != what)
                    steps.push_back(what);
            };
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("fchown(", 0) == 0)
                    step("owner");
                else if (line.rfind("fchmod(", 0) == 0)
                    step("mode");
                else if (line.rfind("utimensat(", 0) == 0)
                    step("times");
                else if (line.rfind("fsync(", 0) == 0)
                    step(line.find("<" + tmp.dir() + ">") != std::string::npos ? "folder" : "file");
                else if (line.rfind("rename", 0) == 0 || line.rfind("link", 0) == 0)
                    step("place");
                else if (line.find(source.substr(source.rfind('/') + 1) + "\"") !=
                             std::string::npos &&
                         line.rfind("unlink", 0) == 0)
                    step("source");
            }
            EXPECT_EQ(steps, (std::vector<std::string>{"owner", "mode", "times", "file", "place",
                                                       "folder", "source"}));
            EXPECT_FALSE(file_exists(source));
        }
    }
}

// A crash (SIGKILL) or a fatal signal at any system call on the source,
// the output or their folder leaves the source or the output whole, or
// both, and nothing else: the new file has no name until it is whole, and
// then the output's own.
TEST(SourceRemoval, ASignalAtAnySystemCallLeavesAWholeCopy)
{
    const Bytes plain = text_of_size(300000);
    const Bytes packed = compressed(plain);
    for (const bool decoding : {false, true}) {
        SCOPED_TRACE(decoding ? "-d --rm" : "--rm");
        TempDir tmp;
        const std::string source = tmp.path(decoding ? "f.zt" : "f");
        const std::string out = tmp.path(decoding ? "f" : "f.zt");
        const Bytes source_bytes = decoding ? packed : plain;
        const auto whole_output = [&]() {
            return file_exists(out) &&
                   (decoding ? read_file(out) == plain : unpacked(read_file(out)) == plain);
        };
        const std::vector<std::string> args = {decoding ? "-d" : "-z", "--rm", source};
        const std::vector<std::string> paths = {source, out, tmp.dir()};
        TempDir logs;
        write_file(source, source_bytes);
        ASSERT_EQ(ztc(args, wrapped(watching(logs.path("trace"), paths))).status, 0);
        ASSERT_TRUE(whole_output());
        ASSERT_FALSE(file_exists(source));
        unlink(out.c_str());

        const Bytes traced = read_file(logs.path("trace"));
        std::istringstream trace(std::string(traced.begin(), traced.end()));
        struct Point {
            std::string call;
            int nth; // of the calls on paths, or of all such calls where none are given
            std::vector<std::string> paths;
        };
        // The calls on the new file's descriptor, which has no name of the
        // paths, first: its owner, mode, times, flush and name.
        std::vector<Point> points = {{"fchown", 1, {}}, {"fchmod", 1, {}}, {"utimensat", 1, {}},
                                     {"fsync", 1, {}},  {"fsync", 2, {}},  {"linkat", 1, {}}};
        std::map<std::string, int> made;
        for (std::string line; std::getline(trace, line);) {
            const std::string call = line.substr(0, line.find('('));
            points.push_back({call, ++made[call], paths});
        }
        ASSERT_GT(made["unlinkat"], 0);
        for (const Point &point : points) {
            for (const int sig : {SIGKILL, SIGTERM}) {
                SCOPED_TRACE(point.call + " #" + std::to_string(point.nth) + ", " + strsignal(sig));
                write_file(source, source_bytes);
                const RunResult r =
                    ztc(args, wrapped(signalling(sig, point.paths, point.call, point.nth)));
                EXPECT_EQ(r.signal, sig);
                const bool source_whole = is_whole(source, source_bytes);
                EXPECT_TRUE(source_whole || whole_output());
                std::set<std::string> left;
                if (file_exists(source))
                    left.insert(source.substr(source.rfind('/') + 1));
                if (file_exists(out))
                    left.insert(out.substr(out.rfind('/') + 1));
                EXPECT_EQ(entries_of(tmp.dir()), left);
                EXPECT_TRUE(source_whole || !file_exists(source));
                EXPECT_TRUE(!file_exists(out) || whole_output());
                for (const std::string &name : entries_of(tmp.dir()))
                    unlink(tmp.path(name).c_str());
            }
        }
    }
}

// A source rewritten in place while it was read, with its modification
// time put back (as cp -p and rsync --inplace -t do), keeps its size and
// times but not its change time: it is kept, and the run says so.
TEST(SourceRemoval, KeepsASourceRewrittenInPlaceWithItsTimePutBack)
{
    TempDir tmp;
    TempDir logs;
    const std::string source = tmp.path("f");
    const Bytes plain = text_of_size(10000);
    write_file(source, plain);
    const std::string when = "@1500000000.123456789";
    ASSERT_EQ(run("touch", {"-d", when, source}).status, 0);
    // Stopped once it has read the whole source (the second read finds the end).
    const StoppedRun stopped = stopped_at(ZTCOMPRESS, {"--rm", source}, "read", source, 2, logs);
    ASSERT_GT(stopped.pid, 0);
    Bytes other = plain;
    other[0] ^= 1;
    write_file(source, other);
    ASSERT_EQ(run("touch", {"-d", when, source}).status, 0);
    const RunResult r = stopped.go_on();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + source + ": changed while it was read, kept\n");
    EXPECT_EQ(read_file(source), other);
    EXPECT_EQ(unpacked(read_file(source + ".zt")), plain);
}

// As a user who may not change the source's folder, nor read everything:
// the output is made, the source stays, and the run says why and ends with
// status 1; an unreadable folder in a walk fails alone.
TEST(SourceRemoval, WhatTheUserMayNotChangeStays)
{
    const Bytes plain = text_of_size(3000);
    TempDir mine(kNobody);
    TempDir theirs; // root's, and closed to others but for reading
    write_file(theirs.path("src"), plain, 0644);
    write_file(mine.path("secret"), plain, 0000, kNobody);
    RunResult r = ztc({"--rm", theirs.path("src"), mine.path("src.zt")}, as_user(kNobody));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + theirs.path("src") + ": Permission denied\n");
    EXPECT_EQ(read_file(theirs.path("src")), plain);
    EXPECT_EQ(unpacked(read_file(mine.path("src.zt"))), plain);

    const std::string tree = mine.path("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/closed").c_str(), 0), 0);
    write_file(tree + "/open", plain, 0644, kNobody);
    ASSERT_EQ(chown(tree.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((tree + "/closed").c_str(), kNobody, kNobody), 0);
    r = ztc({"-r", "--rm", tree, mine.path("secret")}, as_user(kNobody));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tree + "/closed: Permission denied\n" + "ztcompress: " +
                         mine.path("secret") + ": Permission denied\n");
    EXPECT_EQ(unpacked(read_file(tree + "/open.zt")), plain);
    EXPECT_FALSE(file_exists(tree + "/open"));
    EXPECT_TRUE(file_exists(mine.path("secret")));
    EXPECT_FALSE(file_exists(mine.path("secret.zt")));
}

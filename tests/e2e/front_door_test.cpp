// ztcompress as people, tar and batch jobs reach it: lz4's operands, -d,
// -c, -m, -r, -t, -l, ztcat and unzt, times, and many files in one run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "programs.h"
#include "streams.h"
#include "zt.h"

namespace
{

const Bytes kA = as_bytes("the first file, the first file, the first file\n");
const Bytes kB = as_bytes("and the second one: 0123456789 0123456789\n");

// ztcompress under its other names, the links beside it.
std::string sibling(const char *name)
{
    const std::string program = ZTCOMPRESS;
    return program.substr(0, program.rfind('/') + 1) + name;
}

Bytes unpacked(const Bytes &packed)
{
    Bytes plain(packed.size() * 9 + 64);
    std::size_t written = 0;
    EXPECT_EQ(zt_decompress(plain.data(), plain.size(), &written, packed.data(), packed.size()),
              ZT_OK);
    plain.resize(written);
    return plain;
}

std::string text_of(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A file's bytes as the program's standard input.
RunOptions reading(const std::string &path)
{
    RunOptions options;
    options.in_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return options;
}

// The files in a directory and what they hold, compressed ones decoded.
std::map<std::string, Bytes> contents(const TempDir &tmp)
{
    std::map<std::string, Bytes> files;
    for (const std::string &name : entries_of(tmp.dir())) {
        const Bytes bytes = read_file(tmp.path(name));
        const bool packed = name.size() > 3 && name.compare(name.size() - 3, 3, ".zt") == 0;
        files[name] = packed ? unpacked(bytes) : bytes;
    }
    return files;
}

// Bytes whose stream ends with the first byte of a reference: a flag byte
// 00 announces one, and A comes without B.
Bytes cut_inside_an_item()
{
    Bytes bytes = compressed(Bytes{});
    bytes.insert(bytes.end(), {0x00, 0x41});
    return bytes;
}

} // namespace

// 0, 1 and 2 operands with and without -d, -m and -c; a, b hold kA and kB,
// x.zt and y.zt their compressed forms, p a compressed file without the
// suffix.  Standard input holds a.
TEST(FrontDoor, ReadsItsOperandsAsLz4Does)
{
    struct Case {
        std::vector<std::string> args; // X/ stands for the test's directory
        std::string err;
        Bytes out;                         // on standard output, decoded when packed_out
        std::map<std::string, Bytes> made; // new files, by name, compressed ones decoded
        int status;
        bool packed_out;
    } cases[] = {
        {{}, "", kA, {}, 0, true},
        {{"-"}, "", kA, {}, 0, true},
        {{"-d"}, "ztcompress: (standard input): not in the ZT Compressed format\n", {}, {}, 1, false},
        {{"X/a"}, "", {}, {{"a.zt", kA}}, 0, false},
        {{"-c", "X/a"}, "", kA, {}, 0, true},
        {{"X/a", "X/out"}, "", {}, {{"out", compress(kA, kDefaultLevel)}}, 0, false},
        {{"-z", "-d", "-z", "X/a", "X/out"}, "", {}, {{"out", compress(kA, kDefaultLevel)}}, 0,
         false},
        {{"-d", "X/x.zt"}, "", {}, {{"x", kA}}, 0, false},
        {{"--decompress", "X/p", "X/out"}, "", {}, {{"out", kA}}, 0, false},
        {{"--uncompress", "-c", "X/p"}, "", kA, {}, 0, false},
        {{"-d", "X/p"}, "ztcompress: X/p: does not end in .zt; name OUTFILE or use -c\n", {}, {}, 1,
         false},
        {{"-m", "X/a", "X/b"}, "", {}, {{"a.zt", kA}, {"b.zt", kB}}, 0, false},
        // A file that ends in .zt already goes to a name of its own only with
        // -f; named outputs and standard output take it as any other.
        {{"-m", "X/x.zt", "X/a"},
         "ztcompress: X/x.zt: already ends in .zt, skipped; -f compresses it\n",
         {},
         {{"a.zt", kA}},
         1,
         false},
        {{"X/x.zt"}, "ztcompress: X/x.zt: already ends in .zt, skipped; -f compresses it\n", {}, {},
         1, false},
        {{"-f", "X/x.zt"}, "", {}, {{"x.zt.zt", compressed(kA)}}, 0, false},
        {{"X/x.zt", "X/out.zt"}, "", {}, {{"out.zt", compressed(kA)}}, 0, false},
        {{"-c", "X/x.zt"}, "", compressed(kA), {}, 0, true},
        {{"-dm", "X/x.zt", "X/y.zt"}, "", {}, {{"x", kA}, {"y", kB}}, 0, false},
        {{"-dc", "X/x.zt", "X/y.zt"}, "", as_bytes(text_of(kA) + text_of(kB)), {}, 0, false},
        {{"-c", "X/a", "X/b"},
         "ztcompress: several inputs to one standard output, where their streams could not be "
         "told apart; use -m\n",
         {},
         {},
         1,
         false},
        {{"X/a", "X/b", "X/c"},
         std::string("ztcompress: one operand too many: X/c\n") + kZtcompressUsage,
         {},
         {},
         1,
         false},
    };
    for (Case &c : cases) {
        TempDir tmp;
        SCOPED_TRACE(::testing::PrintToString(c.args));
        write_file(tmp.path("a"), kA);
        write_file(tmp.path("b"), kB);
        write_file(tmp.path("x.zt"), compressed(kA));
        write_file(tmp.path("y.zt"), compressed(kB));
        write_file(tmp.path("p"), compressed(kA));
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(placed_in(tmp, arg));
        RunOptions options = reading(tmp.path("a"));
        const RunResult r = ztc(args, options);
        close(options.in_fd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, placed_in(tmp, c.err));
        EXPECT_EQ(c.packed_out && !r.out.empty() ? unpacked(as_bytes(r.out)) : as_bytes(r.out),
                  c.out);
        std::map<std::string, Bytes> expected = {
            {"a", kA}, {"b", kB}, {"x.zt", kA}, {"y.zt", kB}, {"p", compressed(kA)}};
        for (const auto &[name, bytes] : c.made)
            expected[name] = bytes;
        EXPECT_EQ(contents(tmp), expected);
    }
}

// A failure on one file is reported with its name; the others are done and
// the run ends with status 1.
TEST(FrontDoor, GoesOnAfterAFailedFileAndEndsWithStatusOne)
{
    TempDir tmp;
    write_file(tmp.path("a"), kA);
    write_file(tmp.path("b"), kB);
    write_file(tmp.path("c.zt"), as_bytes("an older c.zt"));
    write_file(tmp.path("c"), kA);
    write_file(tmp.path("foreign.zt"), kB);
    RunResult r = ztc({"-m", tmp.path("a"), tmp.path("missing"), tmp.path("c"), tmp.path("b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("missing") + ": No such file or directory\n" +
                         "ztcompress: " + tmp.path("c.zt") + ": already exists; -f overwrites it\n");
    EXPECT_EQ(unpacked(read_file(tmp.path("a.zt"))), kA);
    EXPECT_EQ(unpacked(read_file(tmp.path("b.zt"))), kB);
    EXPECT_EQ(read_file(tmp.path("c.zt")), as_bytes("an older c.zt"));

    unlink(tmp.path("a").c_str());
    unlink(tmp.path("b").c_str());
    r = ztc({"-d", "-m", tmp.path("a.zt"), tmp.path("foreign.zt"), tmp.path("b.zt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("foreign.zt") + ": not in the ZT Compressed format\n");
    EXPECT_EQ(read_file(tmp.path("a")), kA);
    EXPECT_EQ(read_file(tmp.path("b")), kB);
    EXPECT_FALSE(file_exists(tmp.path("foreign")));
}

// -t and -l decode each file to its end: a foreign header, and a file whose
// bytes show a cut, fail; damaged bytes cannot be seen.
TEST(FrontDoor, TestsAndListsFiles)
{
    TempDir tmp;
    const Bytes packed = compressed(kA);
    const auto stream = [](const std::string &items) {
        return as_bytes(text_of(compressed(Bytes{})) + items);
    };
    write_file(tmp.path("good.zt"), packed);
    write_file(tmp.path("literal.zt"), stream("\x01\x41"));
    write_file(tmp.path("group.zt"), stream("\xFF" + std::string(8, 'a')));
    write_file(tmp.path("flag.zt"), stream("\x01"));
    write_file(tmp.path("bits.zt"), stream("\x03\x41"));
    write_file(tmp.path("foreign.zt"), kA);
    write_file(tmp.path("short.zt"), Bytes(packed.begin(), packed.begin() + 9));
    write_file(tmp.path("ten.zt"), Bytes(packed.begin(), packed.begin() + 10));
    write_file(tmp.path("header.zt"), Bytes(packed.begin(), packed.begin() + 15));
    write_file(tmp.path("item.zt"), cut_inside_an_item());
    write_file(tmp.path("empty.zt"), Bytes{});
    const std::string cut = "ends short of the items its last flag byte announces: cut short";
    struct Case {
        const char *name;
        std::string reason; // empty: whole
    } cases[] = {
        {"good.zt", ""},
        {"literal.zt", ""},
        {"group.zt", ""},
        {"flag.zt", cut},
        {"bits.zt", cut},
        {"foreign.zt", "not in the ZT Compressed format"},
        {"short.zt", "not in the ZT Compressed format"},
        {"empty.zt", "not in the ZT Compressed format"},
        {"header.zt", "ends inside its header: cut short"},
        {"ten.zt", "ends inside its header: cut short"},
        {"item.zt", cut},
        {"missing.zt", "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.path(c.name);
        const std::string failure = "ztcompress: " + path + ": " + c.reason + "\n";
        const bool whole = c.reason.empty();
        for (const char *mode : {"-t", "--test"}) {
            const RunResult r = ztc({mode, path});
            EXPECT_EQ(r.status, whole ? 0 : 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, whole ? "" : failure);
        }
        // -d fails in the same way and leaves no output.
        const RunResult d = ztc({"-d", path});
        EXPECT_EQ(d.status, whole ? 0 : 1);
        EXPECT_EQ(d.err, whole ? "" : failure);
        const std::string out = path.substr(0, path.size() - 3);
        EXPECT_EQ(file_exists(out), whole);
        unlink(out.c_str());
    }
    char line[200];
    std::snprintf(line, sizeof line, ": %zu bytes decode to %zu, ratio %.3f: OK\n", packed.size(),
                  kA.size(), static_cast<double>(kA.size()) / static_cast<double>(packed.size()));
    RunResult r = ztc({"-tv", tmp.path("good.zt")});
    EXPECT_EQ(r.err, tmp.path("good.zt") + line);

    const auto listed = [&line](std::size_t in, std::size_t out, const std::string &name) {
        std::snprintf(line, sizeof line, "%12zu %12zu %6.3f  %s\n", in, out,
                      static_cast<double>(out) / static_cast<double>(in), name.c_str());
        return std::string(line);
    };
    r = ztc({"--list", tmp.path("good.zt"), tmp.path("item.zt"), tmp.path("literal.zt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("item.zt") + ": " + cut + "\n");
    EXPECT_EQ(r.out, "  compressed      decoded  ratio  name\n" +
                         listed(packed.size(), kA.size(), tmp.path("good.zt")) +
                         listed(18, 1, tmp.path("literal.zt")) +
                         listed(packed.size() + 18, kA.size() + 1, "(total)"));
    r = ztc({"-l"}, reading(tmp.path("good.zt")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  compressed      decoded  ratio  name\n" +
                         listed(packed.size(), kA.size(), "(standard input)"));
    r = ztc({"-lq", tmp.path("good.zt"), tmp.path("good.zt")});
    EXPECT_EQ(r.out, listed(packed.size(), kA.size(), tmp.path("good.zt")) +
                         listed(packed.size(), kA.size(), tmp.path("good.zt")));
}

// ztcat is ztcompress -dcf with every operand an input; unzt is ztcompress
// -d.  Both are links to ztcompress in the build tree.
TEST(FrontDoor, ZtcatAndUnztAreItsOptionsByName)
{
    TempDir tmp;
    write_file(tmp.path("a.zt"), compressed(kA));
    write_file(tmp.path("b.zt"), compressed(kB));
    write_file(tmp.path("foreign"), kB);
    const std::string both = text_of(kA) + text_of(kB);

    // What is not in the format passes through as it is (endings_test.cpp).
    RunResult r = run(sibling("ztcat"), {tmp.path("a.zt"), tmp.path("foreign"), tmp.path("b.zt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_of(kA) + text_of(kB) + text_of(kB));
    EXPECT_EQ(r.err, "");
    r = run(sibling("ztcat"), {}, reading(tmp.path("a.zt")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_of(kA));
    // Two operands are two inputs, and -f lets ztcat read a terminal.
    r = run(sibling("ztcat"), {tmp.path("a.zt"), tmp.path("b.zt")});
    EXPECT_EQ(r.out, both);

    r = run(sibling("unzt"), {tmp.path("a.zt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(tmp.path("a")), kA);
    r = run(sibling("unzt"), {tmp.path("a.zt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("a") + ": already exists; -f overwrites it\n");
    r = run(sibling("unzt"), {tmp.path("b.zt"), tmp.path("other")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(tmp.path("other")), kB);
    r = run(sibling("unzt"), {"-c", tmp.path("b.zt")});
    EXPECT_EQ(r.out, text_of(kB));
}

// Decoding is the format alone: content that ztdecompress would stamp,
// in an output of a stamped name, comes out as it went in.
TEST(FrontDoor, DecodesWithoutAStamp)
{
    TempDir tmp;
    const std::string text("before SantaClaus12345\0after", 28);
    const Bytes plain = as_bytes(text);
    write_file(tmp.path("zt.zt"), compressed(plain));
    ASSERT_EQ(ztd({tmp.path("zt.zt"), tmp.path("zt")}).status, 0);
    ASSERT_NE(read_file(tmp.path("zt")), plain); // ztdecompress stamps it
    unlink(tmp.path("zt").c_str());
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-d", tmp.path("zt.zt")}, {"-d", tmp.path("zt.zt"), tmp.path("zt")}}) {
        const RunResult r = ztc(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(tmp.path("zt")), plain);
        unlink(tmp.path("zt").c_str());
    }
    const RunResult r = run(sibling("ztcat"), {tmp.path("zt.zt")});
    EXPECT_EQ(as_bytes(r.out), plain);
}

// The output gets its source's owner and group where the run may give
// them: root both, a user the group where a member of it.  Where the group
// stays another, no group gains the source group's access; set-ID bits stay
// only with the owner or group they belong to.  From standard input the
// source is the file that the output replaces.  Root runs in a folder of
// 65534's, as an administrator's batch over users' folders does.
TEST(FrontDoor, CarriesTheOwnerAndTheGroupOverWhereItMay)
{
    constexpr int kGroup = 4242; // the source's group, which only a member may give
    const std::vector<std::string> member = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--groups=" + std::to_string(kGroup)};
    const std::vector<std::string> stranger = {"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    const std::vector<std::string> root = {};
    struct Case {
        const char *what;
        const std::vector<std::string> &runner;
        std::vector<std::string> args; // X/ stands for the folder
        const char *source;            // f, f.zt, or the older output for standard input
        const char *out;
        int uid, gid;
        mode_t mode;
        int out_uid, out_gid;
        mode_t out_mode;
    } cases[] = {
        {"root, --rm", root, {"--rm", "X/f"}, "f", "f.zt", kNobody, kGroup, 0600, kNobody, kGroup,
         0600},
        {"root, -d --rm", root, {"-d", "--rm", "X/f.zt"}, "f.zt", "f", kNobody, kGroup, 0640,
         kNobody, kGroup, 0640},
        {"root, -r --rm", root, {"-r", "--rm", "X"}, "f", "f.zt", kNobody, kGroup, 02750, kNobody,
         kGroup, 02750},
        {"root, -m", root, {"-m", "X/f"}, "f", "f.zt", kNobody, kGroup, 04750, kNobody, kGroup,
         04750},
        {"root, from standard input", root, {"-f", "-", "X/out"}, "out", "out", kNobody, kGroup,
         0640, kNobody, kGroup, 0640},
        {"a member, its own file", member, {"--rm", "X/f"}, "f", "f.zt", kNobody, kGroup, 02770,
         kNobody, kGroup, 02770},
        {"a member, root's file", member, {"X/f", "X/out"}, "f", "out", 0, kGroup, 04750, kNobody,
         kGroup, 0750},
        {"not a member, root's file", stranger, {"X/f", "X/out"}, "f", "out", 0, kGroup, 0644,
         kNobody, kNobody, 0604},
        {"not a member, its own file", stranger, {"--rm", "X/f"}, "f", "f.zt", kNobody, kGroup,
         02770, kNobody, kNobody, 0700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp(kNobody);
        const std::string source = tmp.path(c.source);
        const bool packed = std::string(c.source) == "f.zt";
        write_file(source, packed ? compressed(kA) : kA);
        ASSERT_EQ(chown(source.c_str(), static_cast<uid_t>(c.uid), static_cast<gid_t>(c.gid)), 0);
        ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(arg == "X" ? tmp.dir() : placed_in(tmp, arg));
        TempDir elsewhere;
        write_file(elsewhere.path("in"), kA);
        RunOptions options = reading(elsewhere.path("in"));
        options.wrapper = c.runner;
        const RunResult r = ztc(args, options);
        close(options.in_fd);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        struct stat st {};
        ASSERT_EQ(stat(tmp.path(c.out).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(c.out_uid));
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(c.out_gid));
        EXPECT_EQ(st.st_mode & 07777, c.out_mode);
    }
}

// The output gets the input's access and modification times, to the
// nanosecond, both ways; from a pipe, they are the time of writing.
TEST(FrontDoor, CarriesTheTimesOver)
{
    TempDir tmp;
    write_file(tmp.path("a"), kA, 0640);
    const struct timespec times[2] = {{1000000001, 123456789}, {1500000002, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.path("a").c_str(), times, 0), 0);
    const auto times_of = [](const std::string &path) {
        struct stat st {};
        stat(path.c_str(), &st);
        return std::vector<long>{st.st_atim.tv_sec, st.st_atim.tv_nsec, st.st_mtim.tv_sec,
                                 st.st_mtim.tv_nsec};
    };
    const std::vector<long> expected = {1000000001, 123456789, 1500000002, 987654321};
    ASSERT_EQ(ztc({"--rm", tmp.path("a")}).status, 0);
    EXPECT_EQ(times_of(tmp.path("a.zt")), expected);
    EXPECT_EQ(mode_of(tmp.path("a.zt")), 0640u);
    ASSERT_EQ(ztc({"-d", "--rm", tmp.path("a.zt")}).status, 0);
    EXPECT_EQ(times_of(tmp.path("a")), expected);
    EXPECT_EQ(mode_of(tmp.path("a")), 0640u);
    EXPECT_EQ(read_file(tmp.path("a")), kA);

    // A pipe has no times to give.
    RunOptions options;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], kA.data(), kA.size()), static_cast<ssize_t>(kA.size()));
    close(ends[1]);
    options.in_fd = ends[0];
    ASSERT_EQ(ztc({"-", tmp.path("piped.zt")}, options).status, 0);
    close(ends[0]);
    EXPECT_GT(times_of(tmp.path("piped.zt"))[2], expected[2]);
}

// tar runs ztcompress as a filter, with -d to read: a tree with an empty
// file, a link and binary data goes there and back.
TEST(FrontDoor, TarRoundTripsThroughIt)
{
    TempDir tmp;
    const std::string tree = tmp.path("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
    Bytes binary(300000);
    for (std::size_t k = 0; k < binary.size(); ++k)
        binary[k] = static_cast<unsigned char>((k * 2654435761u) >> 13);
    write_file(tree + "/binary", binary);
    write_file(tree + "/empty", Bytes{});
    write_file(tree + "/sub/text", kA, 0600);
    ASSERT_EQ(symlink("sub/text", (tree + "/link").c_str()), 0);
    const std::string program = ZTCOMPRESS;
    RunOptions options;
    options.env = {"PATH=" + program.substr(0, program.rfind('/')) + ":" + std::getenv("PATH")};
    const std::vector<std::string> ways[] = {{"-I", "ztcompress"},
                                             {"--use-compress-program=ztcompress -1"}};
    for (const std::vector<std::string> &how : ways) {
        SCOPED_TRACE(how.back());
        const std::string archive = tmp.path("x.tar.zt");
        const std::string back = tmp.path("back");
        std::vector<std::string> args = how;
        args.insert(args.end(), {"-cf", archive, "-C", tmp.dir(), "tree"});
        RunResult r = run("tar", args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ztc({"-t", archive}).status, 0);
        ASSERT_EQ(mkdir(back.c_str(), 0755), 0);
        args = how;
        args.insert(args.end(), {"-xf", archive, "-C", back});
        r = run("tar", args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run("diff", {"-r", "--no-dereference", tree, back + "/tree"});
        EXPECT_EQ(r.status, 0) << r.out;
        run("rm", {"-rf", back, archive});
    }
}

// Compressed data neither goes to nor comes from a terminal without -f;
// decoded data may go to one.
TEST(FrontDoor, KeepsCompressedDataOffTerminals)
{
    TempDir tmp;
    write_file(tmp.path("a.zt"), compressed(kA));
    struct Case {
        std::vector<std::string> args;
        bool terminal_in;
        std::string err;
        std::string shown;
    } cases[] = {
        {{"-d"}, true,
         "ztcompress: (standard input): will not read compressed data from a terminal; -f "
         "forces it\n",
         ""},
        {{"-t"}, true,
         "ztcompress: (standard input): will not read compressed data from a terminal; -f "
         "forces it\n",
         ""},
        {{"-dc", tmp.path("a.zt")}, false, "", text_of(kA)},
        {{"-c", tmp.path("a.zt")}, false,
         "ztcompress: (standard output): will not write compressed data to a terminal; -f forces "
         "it\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Terminal terminal;
        RunOptions options;
        (c.terminal_in ? options.in_fd : options.out_fd) = terminal.fd();
        const RunResult r = ztc(c.args, options);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(terminal.written(), c.shown);
    }
}

// Each file's descriptors are closed after its run, failed or not, and
// after the source is removed: a run over many files needs no more than
// one, the last file of a run whose others failed still gets its own, and a
// walk needs no more than a few folders' worth.
TEST(FrontDoor, ManyFilesTakeNoMoreDescriptorsThanOne)
{
    TempDir tmp;
    std::vector<std::string> plain, packed, foreign, folders, under_files;
    for (int k = 0; k < 24; ++k) {
        const std::string name = tmp.path("f" + std::to_string(k));
        plain.push_back(name);
        packed.push_back(name + "-packed.zt");
        foreign.push_back(name + "-foreign.zt");
        folders.push_back(name + "-folder");
        under_files.push_back(name + "/x");
        ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
    }
    folders.push_back(packed[0]);
    under_files.push_back(plain[0]);
    struct Case {
        std::vector<std::string> options;
        const std::vector<std::string> &files;
        int status;
    } cases[] = {
        {{"-m"}, plain, 0},           {{"-dm"}, packed, 0},  {{"-t"}, packed, 0},
        {{"-l"}, packed, 0},          {{"-dc"}, packed, 0},  {{"-dc"}, foreign, 1},
        {{"-t"}, foreign, 1},         {{"-dm"}, foreign, 1}, {{"-m", "--rm"}, plain, 0},
        {{"-dm", "--rm"}, packed, 0}, {{"-t"}, folders, 1},  {{"-m"}, under_files, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + " " + c.files[0]);
        for (std::size_t k = 0; k < plain.size(); ++k) {
            write_file(plain[k], kA);
            write_file(packed[k], compressed(kA));
            write_file(foreign[k], kB);
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult r = ztc(args, wrapped({"prlimit", "--nofile=16"}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.find("Too many open files"), std::string::npos) << r.err;
        for (const std::string &name : plain)
            unlink((name + ".zt").c_str());
        for (const std::string &name : packed)
            unlink(name.substr(0, name.size() - 3).c_str());
    }

    // A walk holds a few folders open, however deep or wide the tree: one
    // 40 folders deep, and one of 40 folders side by side, with a file in
    // each, there and back.
    for (const bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "a deep tree" : "a wide tree");
        TempDir trees;
        const std::string tree = trees.path("tree");
        std::string folder = tree;
        mkdir(tree.c_str(), 0755);
        for (int k = 0; k < 40; ++k) {
            folder = (deep ? folder : tree) + "/d" + std::to_string(k);
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            write_file(folder + "/f", kA);
        }
        // Every folder's file, compressed or not, once the walk is done.
        const auto files_named = [&tree, deep](const std::string &name) {
            int found = 0;
            std::string at = tree;
            for (int k = 0; k < 40; ++k) {
                at = std::string(deep ? at : tree).append("/d").append(std::to_string(k));
                found += file_exists(std::string(at).append("/").append(name)) ? 1 : 0;
            }
            return found;
        };
        const struct {
            std::vector<std::string> args;
            const char *left; // in every folder afterwards
        } steps[] = {{{"-r", "--rm", tree}, "f.zt"}, {{"-tr", tree}, "f.zt"},
                     {{"-dr", "--rm", tree}, "f"}};
        for (const auto &step : steps) {
            SCOPED_TRACE(step.args[0]);
            const RunResult r = ztc(step.args, wrapped({"prlimit", "--nofile=16"}));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(files_named(step.left), 40);
        }
        EXPECT_EQ(read_file(folder + "/f"), kA);
    }
}

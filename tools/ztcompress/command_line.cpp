// The command line of ztcompress, as lz4 reads it: options, operands, help
// and version; ztcat and unzt are ztcompress under other names.
#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shareunx.h"
#include "ztcompress.h"
#include "zt.h"

// Turns the program's name, the environment and argv into an Options record, and prints the help,
// version and usage texts. Settings are applied from weakest to strongest: the name's presets,
// then the environment, then the options from left to right, where a later one overrides an
// earlier one it conflicts with. Operands are gathered at the front of argv itself, and Options
// keeps a pointer there, so argv must outlive it. Parsing answers -1 when the run should go on,
// else the exit status.
bool is_stdio(const char *path)
{
    return std::strcmp(path, "-") == 0;
}

// Answers a literal or the path itself, with nothing allocated, so the result lives no longer than
// the path.
const char *input_name(const char *path)
{
    return is_stdio(path) ? "(standard input)" : path;
}

const char *output_name(const char *path)
{
    return is_stdio(path) ? "(standard output)" : path;
}

namespace
{

// The stream is a parameter because help goes to standard output, while a usage error goes to
// standard error.
void print_synopsis(FILE *to)
{
    std::fputs("Usage: ztcompress [OPTION]... [INFILE [OUTFILE]]\n"
               "       ztcompress -m | -r | -c | -t | -l [OPTION]... FILE...\n"
               "       ztcat [FILE]...   unzt [FILE.zt]...\n"
               "       ztcompress -h | --help\n"
               "       ztcompress -V | --version\n",
               to);
}

void print_help()
{
    print_synopsis(stdout);
    std::fputs("Writes INFILE in the ZT Compressed format to OUTFILE, or with -d back.\n"
               "Without OUTFILE the output is INFILE.zt (with -d: INFILE less its .zt).\n"
               "Without INFILE, or for -, standard input is read and standard output\n"
               "written.  ztcat is ztcompress -dcf, unzt is ztcompress -d; -dcf writes\n"
               "what is not in the format as it is.\n"
               "\n"
               "  -z, --compress    compress (the default)\n"
               "  -d, --decompress  decompress (also --uncompress)\n"
               "  -t, --test        check that each FILE is in the format and decodes to its end\n"
               "  -l, --list        each FILE's compressed and decoded size, ratio and name\n"
               "  -c, --stdout      write to standard output; every operand is an input\n"
               "  -m, --multiple    every operand is an input, each to its own output\n"
               "  -r, --recursive   walk folders too (implies -m); links are not followed\n"
               "  -k, --keep        keep each source (the default)\n"
               "      --rm          remove each source once its output is safely on disk\n"
               "  -1 ... -9         level: -1 is fastest, -9 gives the smallest output; the\n"
               "                    default is ZT_CLEVEL, else -5\n"
               "      --fast        -1 (also --fast=1)\n"
               "      --best        -9\n"
               "  -T N, --threads=N compress on N threads in all, at most 256; 0 means one\n"
               "                    for each CPU this process may run on; the default is\n"
               "                    ZT_THREADS, else 0\n"
               "  -f, --force       overwrite an existing OUTFILE; write compressed data to,\n"
               "                    or read it from, a terminal\n"
               "  -q, --quiet       print nothing but errors\n"
               "  -v, --verbose     a line for each file: bytes in and out, ratio, speed\n"
               "  -h, --help        print this help and exit\n"
               "  -V, --version     print the version and exit\n"
               "\n"
               "Exit status: 0 when done, 1 on any error or refusal (after the other files).\n",
               stdout);
}

// "ztcompress: " and the reason, then the usage; answers 1.
[[gnu::format(printf, 1, 2)]] int usage_error(const char *format, ...)
{
    std::fputs("ztcompress: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    print_synopsis(stderr);
    return 1;
}

// A level as ZT_CLEVEL gives it: one digit, 1 to 9.  Sets *level and
// answers true, or answers false.
bool level_from_text(const char *text, int *level)
{
    // An empty text fails the first test, since its NUL is below '1', so text[1] is read only when
    // there is a first character. "5" gives 5; "12" is refused for its second character.
    if (text[0] < '1' || text[0] > '0' + kMaxLevel || text[1] != '\0')
        return false;
    *level = text[0] - '0';
    return true;
}

// A level option, from its first digit on: a digit 1 to 9 alone, not
// followed by another.  Answers 0, or 1 after the usage.
int take_level(const char *digits, Options *options)
{
    // The whole run of digits is measured so that the message can show it: "19" has length 2 and
    // is refused as -19, not taken as level 1 and then level 9. "9v" has length 1 and gives 9; the
    // v is left for the next getopt call.
    const int length = static_cast<int>(std::strspn(digits, "0123456789"));
    if (length != 1 || digits[0] == '0')
        return usage_error("no level -%.*s: the levels run from -1 to -%d", length, digits,
                           kMaxLevel);
    options->level = digits[0] - '0';
    return 0;
}

// -T N and --threads=N.  Answers 0, or 1 after the usage.
int take_threads(const char *text, Options *options)
{
    // Parsed into a local first, so a refused number leaves options->threads as it was.
    unsigned threads;
    if (shareunx::parse_threads(text, &threads) != 0)
        return usage_error("-T needs a number of threads, not %s", text);
    if (threads > kMaxThreads)
        return usage_error("-T takes at most %u threads, not %s", kMaxThreads, text);
    options->threads = threads;
    return 0;
}

// ztcat and unzt are links to ztcompress that preset its options.
void take_program_name(const char *argv0, Options *options)
{
    // Only the part after the last slash counts, so a link works from any folder: "/usr/bin/ztcat"
    // gives "ztcat". Any other name leaves the options alone.
    const char *slash = std::strrchr(argv0, '/');
    const char *name = slash != nullptr ? slash + 1 : argv0;
    if (std::strcmp(name, "ztcat") == 0) {
        // A later option can still change the mode, but none here clears to_stdout or force again.
        options->mode = Mode::decompress;
        options->to_stdout = true;
        options->force = true;
    } else if (std::strcmp(name, "unzt") == 0) {
        options->mode = Mode::decompress;
    }
}

} // namespace

// Call it once, with getopt's global optind still at its initial 1: it moves optind and overwrites
// argv. Options may be partly filled when the answer is 0 or 1.
int parse_command_line(int argc, char **argv, Options *options)
{
    // Values from 256 up lie above any character, so a long option without a short form can't be
    // mistaken for a letter.
    enum { kLongHelp = 256, kLongVersion, kLongRemove, kLongFast, kLongBest };
    // Long options with a short form return its letter, so both spellings share one case below.
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, kLongHelp},
        {"version", no_argument, nullptr, kLongVersion},
        {"compress", no_argument, nullptr, 'z'},
        {"decompress", no_argument, nullptr, 'd'},
        {"uncompress", no_argument, nullptr, 'd'},
        {"test", no_argument, nullptr, 't'},
        {"list", no_argument, nullptr, 'l'},
        {"stdout", no_argument, nullptr, 'c'},
        {"to-stdout", no_argument, nullptr, 'c'},
        {"multiple", no_argument, nullptr, 'm'},
        {"recursive", no_argument, nullptr, 'r'},
        {"keep", no_argument, nullptr, 'k'},
        {"rm", no_argument, nullptr, kLongRemove},
        {"force", no_argument, nullptr, 'f'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"fast", optional_argument, nullptr, kLongFast},
        {"best", no_argument, nullptr, kLongBest},
        {"threads", required_argument, nullptr, 'T'},
        {nullptr, 0, nullptr, 0},
    };
    // A program can be started with an empty argv, and then argv[0] is null.
    if (argc > 0)
        take_program_name(argv[0], options);
    shareunx::threads_from_environment(&options->threads); // -T overrides it
    const char *environment_level = std::getenv("ZT_CLEVEL");
    // An unset variable counts as taken. A bad one leaves the level as it was and is reported only
    // after the options, once it is known whether -q was given.
    const bool environment_taken =
        environment_level == nullptr || level_from_text(environment_level, &options->level);
    opterr = 0; // our own messages, under the program's own name
    // getopt stops at each operand ("+"), which goes to the front of argv in
    // its turn; so a cluster stands at the index where its parse began,
    // and a level of several digits can be seen whole.
    int operands = 0;
    // getopt leaves optind on a cluster until its last letter is read, so the same index twice
    // means the next letter of the same argument.
    int cluster_at = -1; // the argument of the last option, and its place there
    int cluster_pos = 0;
    while (optind < argc) {
        // Saved because getopt may move optind past the argument that the cases below still need.
        const int at = optind;
        const int c = getopt_long(argc, argv, "+:0123456789T:zdtlcmrkfqvhV", long_options, nullptr);
        if (c == -1) {
            // At an operand getopt answers -1 without moving, but it steps over "--", so a moved
            // optind tells the two apart.
            if (optind > at)
                break; // "--": the rest are operands
            // The write never overtakes the read, so only arguments already parsed are
            // overwritten. With "-v a -9 b", a moves from index 2 to 1 and b from 4 to 2.
            argv[1 + operands++] = argv[optind++];
            continue;
        }
        // For "-v19", v is at place 1 and the digit 1 at place 2, so take_level sees "19" and
        // refuses it.
        cluster_pos = at == cluster_at ? cluster_pos + 1 : 1;
        cluster_at = at;
        switch (c) {
        case 'T':
            if (take_threads(optarg, options) != 0)
                return 1;
            break;
        case 'z':
            // The modes exclude each other, and the last one given wins.
            options->mode = Mode::compress;
            break;
        case 'd':
            options->mode = Mode::decompress;
            break;
        case 't':
            options->mode = Mode::test;
            break;
        case 'l':
            options->mode = Mode::list;
            break;
        case 'c':
            options->to_stdout = true;
            break;
        case 'r':
            options->recursive = true;
            options->multiple = true;
            break;
        case 'm':
            options->multiple = true;
            break;
        case 'k':
            // Of -k and --rm, too, the last one given wins.
            options->remove_source = false;
            break;
        case kLongRemove:
            options->remove_source = true;
            break;
        case 'f':
            options->force = true;
            break;
        case 'q':
            // -q and -v cancel each other, so the two flags are never both set by options.
            options->quiet = true;
            options->verbose = false;
            break;
        case 'v':
            options->verbose = true;
            options->quiet = false;
            break;
        case kLongFast:
            // lz4's and zstd's --fast is --fast=1; nothing is faster than -1.
            if (optarg != nullptr && std::strcmp(optarg, "1") != 0)
                return usage_error("%s: nothing is faster than --fast, which is -1", argv[at]);
            options->level = 1;
            break;
        case kLongBest:
            options->level = kMaxLevel;
            break;
        case 'h':
        case kLongHelp:
            print_help();
            return 0;
        case 'V':
        case kLongVersion:
            std::printf("ztcompress %s\n", zt_version());
            return 0;
        // Only -T and --threads require an argument, so one message serves both.
        case ':':
            return usage_error("-T needs a number of threads");
        case '?':
            // A short option is named by its letter alone, as it may stand inside a cluster; a
            // long one is shown as typed.
            if (argv[at][1] != '-') {
                const char option[] = {'-', static_cast<char>(optopt), '\0'};
                return usage_error("unknown option %s", option);
            }
            return usage_error("unknown option %s", argv[at]);
        // Only digits get here. 0 is in the option string too, so that take_level refuses it as a
        // level instead of it being an unknown option.
        default:
            if (take_level(argv[at] + cluster_pos, options) != 0)
                return 1;
            break;
        }
    }
    // Takes what follows "--" as operands, even words that begin with a dash; without "--" nothing
    // is left here.
    for (; optind < argc; ++optind)
        argv[1 + operands++] = argv[optind];
    options->operands = argv + 1;
    // Read no further than this count: the slots after it may still hold old arguments.
    options->operand_count = operands;
    // environment_level is not null here, since an unset variable counts as taken.
    if (!environment_taken && !options->quiet)
        std::fprintf(stderr, "ztcompress: ZT_CLEVEL=%s ignored: the levels run from 1 to %d\n",
                     environment_level, kMaxLevel);
    // An output operand only where one input goes to one output.
    const bool inputs_only = options->multiple || options->to_stdout ||
                             options->mode == Mode::test || options->mode == Mode::list;
    // "a b c" is refused and names c, but with -m all three are inputs. Fewer than two operands
    // pass, as both names may be left out.
    if (!inputs_only && options->operand_count > 2)
        return usage_error("one operand too many: %s", options->operands[2]);
    return -1;
}

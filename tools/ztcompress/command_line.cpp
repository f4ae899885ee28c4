// The command line of ztcompress, as lz4 reads it: options, operands, help
// and version; ztcat and unzt are ztcompress under other names.
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "shareunx.h"
#include "ztcompress.h"
#include "zt.h"

// Only the exact string "-" counts; "./-" still names a file of that name.
bool is_stdio(const char *path)
{
    return std::strcmp(path, "-") == 0;
}

// For messages only, never for opening. Answers either a literal or the caller's own pointer, so
// nothing is to be freed and the name lives as long as path does.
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

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake, where it must not mix with data.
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
               "written.  ztcat is ztcompress -dcf, unzt is ztcompress -d.\n"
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
               "  -1 ... -9         level: -1 is fastest, -9 (the default) gives the smallest\n"
               "                    output\n"
               "  -T N              compress on N threads in all, at most 256; 0 means one\n"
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

// Prints the two strings with nothing between them, so a reason that is followed by a word brings
// its own trailing space. The 1 it answers is the exit status, which the parser passes straight
// on.
int usage_error(const char *reason, const char *what)
{
    std::fprintf(stderr, "ztcompress: %s%s\n", reason, what);
    print_synopsis(stderr);
    return 1;
}

// ztcat and unzt are links to ztcompress that preset its options.
void take_program_name(const char *argv0, Options *options)
{
    // Only the last path component counts: "/usr/bin/ztcat" gives "ztcat", and a name without a
    // slash is taken whole.
    const char *slash = std::strrchr(argv0, '/');
    const char *name = slash != nullptr ? slash + 1 : argv0;
    if (std::strcmp(name, "ztcat") == 0) {
        // These are only starting values, set before the options are read: a later -z, -t or -l
        // still changes the mode. No option clears to_stdout or force, so those two stay set for
        // ztcat.
        options->mode = Mode::decompress;
        options->to_stdout = true;
        options->force = true;
    } else if (std::strcmp(name, "unzt") == 0) {
        options->mode = Mode::decompress;
    }
}

} // namespace

// Answers -1 to go on, or the exit status: 0 after help or version, 1 after a usage error.
// Settings are applied from weakest to strongest, program name, then environment, then options, so
// this order must stay.
int parse_command_line(int argc, char **argv, Options *options)
{
    // Numbered from 256, above every option letter, so that the switch can tell them apart; the
    // test of optopt below relies on this too.
    enum { kLongHelp = 256, kLongVersion, kLongRemove };
    // An entry that carries a letter lands in the case of that short option, so both spellings
    // behave alike. The entry of zeros ends the table for getopt_long.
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
        {nullptr, 0, nullptr, 0},
    };
    // A program can be started with an empty argv; argv[0] is then null and must not reach
    // strrchr.
    if (argc > 0)
        take_program_name(argv[0], options);
    shareunx::threads_from_environment(&options->threads); // -T overrides it
    opterr = 0; // our own messages, under the program's own name
    int c;
    // The leading colon makes a missing argument come back as ':' instead of '?'. Each digit is an
    // option of its own, so -19 means -1 and then -9, which leaves level 9, and -0 is unknown.
    while ((c = getopt_long(argc, argv, ":123456789T:zdtlcmrkfqvhV", long_options, nullptr)) !=
           -1) {
        switch (c) {
        case 'T':
            if (shareunx::parse_threads(optarg, &options->threads) != 0)
                return usage_error("-T needs a number of threads, not ", optarg);
            break;
        // The mode options overwrite one another, so the last one wins: -d -t tests.
        case 'z':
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
            // Walking folders yields any number of inputs, so multiple is set as well, which below
            // rules out an output operand.
            options->recursive = true;
            options->multiple = true;
            break;
        case 'm':
            options->multiple = true;
            break;
        case 'k':
            options->remove_source = false;
            break;
        case kLongRemove:
            options->remove_source = true;
            break;
        case 'f':
            options->force = true;
            break;
        case 'q':
            // Each of -q and -v clears the other, so the two are never both set here and the later
            // one wins.
            options->quiet = true;
            options->verbose = false;
            break;
        case 'v':
            options->verbose = true;
            options->quiet = false;
            break;
        case 'h':
        // Returns at once, so whatever follows is not looked at: "-h -x" prints the help and
        // succeeds, while "-x -h" fails on -x.
        case kLongHelp:
            print_help();
            return 0;
        case 'V':
        case kLongVersion:
            std::printf("ztcompress %s\n", zt_version());
            return 0;
        case ':':
            return usage_error("-T needs a number of threads", "");
        case '?':
            // A bad short option is named by its letter, since inside a bundle such as -qxv optind
            // has not yet moved past the word. For an unknown long option optopt is 0, and the
            // whole word just before optind is shown.
            if (optopt > 0 && optopt < kLongHelp) {
                const char option[] = {'-', static_cast<char>(optopt), '\0'};
                return usage_error("unknown option ", option);
            }
            return usage_error("unknown option ", argv[optind - 1]);
        default: // a level
            options->level = c - '0';
            break;
        }
    }
    // Points into argv, nothing is copied. An operand count of 0 is accepted here, as standard
    // input is then read.
    options->operands = argv + optind;
    options->operand_count = argc - optind;
    // An output operand only where one input goes to one output.
    const bool inputs_only = options->multiple || options->to_stdout ||
                             options->mode == Mode::test || options->mode == Mode::list;
    // More than two operands guarantees that argv[optind + 2] exists. For "ztcompress a b c"
    // optind is 1, the count is 3, and the message names c.
    if (!inputs_only && options->operand_count > 2)
        return usage_error("one operand too many: ", argv[optind + 2]);
    return -1;
}

// The command line of ztcompress: options, operands, help and version.
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "shareunx.h"
#include "ztcompress.h"
#include "zt.h"

bool is_stdio(const char *path)
{
    return std::strcmp(path, "-") == 0;
}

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

void print_synopsis(FILE *to)
{
    std::fputs("Usage: ztcompress [-1 ... -9] [-T N] [-f] [-q | -v] [--] INFILE OUTFILE\n"
               "       ztcompress -h | --help\n"
               "       ztcompress -V | --version\n",
               to);
}

void print_help()
{
    print_synopsis(stdout);
    std::fputs("Writes INFILE in the ZT Compressed format to OUTFILE.  A - for INFILE reads\n"
               "standard input; a - for OUTFILE writes standard output.\n"
               "\n"
               "  -1 ... -9      level: -1 is fastest, -9 (the default) gives the smallest output\n"
               "  -T N           use N threads in all, at most 256; 0 means one for each CPU\n"
               "                 this process may run on; the default is ZT_THREADS, else 0\n"
               "  -f             overwrite an existing OUTFILE, write to a terminal\n"
               "  -q             print nothing but errors\n"
               "  -v             end with a summary: bytes in and out, ratio, speed\n"
               "  -h, --help     print this help and exit\n"
               "  -V, --version  print the version and exit\n"
               "\n"
               "Exit status: 0 when done, 1 on any error or refusal.\n",
               stdout);
}

int usage_error(const char *reason, const char *what)
{
    std::fprintf(stderr, "ztcompress: %s%s\n", reason, what);
    print_synopsis(stderr);
    return 1;
}

} // namespace

int parse_command_line(int argc, char **argv, Options *options)
{
    enum { kLongHelp = 256, kLongVersion };
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, kLongHelp},
        {"version", no_argument, nullptr, kLongVersion},
        {nullptr, 0, nullptr, 0},
    };
    shareunx::threads_from_environment(&options->threads); // -T overrides it
    opterr = 0; // our own messages, under the program's own name
    int c;
    while ((c = getopt_long(argc, argv, ":123456789T:fqvhV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'T':
            if (shareunx::parse_threads(optarg, &options->threads) != 0)
                return usage_error("-T needs a number of threads, not ", optarg);
            break;
        case 'f':
            options->force = true;
            break;
        case 'q':
            options->quiet = true;
            options->verbose = false;
            break;
        case 'v':
            options->verbose = true;
            options->quiet = false;
            break;
        case 'h':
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
    const int operands = argc - optind;
    if (operands == 0)
        return usage_error("missing INFILE and OUTFILE", "");
    if (operands == 1)
        return usage_error("missing OUTFILE after ", argv[optind]);
    if (operands > 2)
        return usage_error("one operand too many: ", argv[optind + 2]);
    options->in_path = argv[optind];
    options->out_path = argv[optind + 1];
    return -1;
}


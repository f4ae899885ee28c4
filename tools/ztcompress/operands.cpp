// The operands, as lz4 reads them: none is standard input to standard
// output, one names its own output by the .zt suffix, two are INFILE and
// OUTFILE; with -m, -c, -t or -l every operand is an input, and -r walks
// folders.  Every file is named up front, so a folder's new outputs are
// never taken for inputs and several inputs to one compressed standard
// output are refused before anything is written.  A file that fails is
// reported with its name, and the others go on.
#include <fts.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ztcompress.h"

namespace
{

// One file of the run, or what is said about an operand in its turn.
struct Job {
    std::string in;
    std::string out;
    const char *note = nullptr; // said instead of a run
    bool failed = false;        // the note is a failure, not a skip shown with -v
    int error = 0;              // a failure the system reported, instead of a run
};

// Whether the path's base name is a name and the suffix.
bool has_suffix(const std::string &path)
{
    const std::size_t suffix = sizeof kSuffix - 1;
    const std::size_t base = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    return path.size() > base + suffix && path.compare(path.size() - suffix, suffix, kSuffix) == 0;
}

// The job for the input in, with its output named by the suffix rule where
// none is given.  A file found in a folder is taken only when its suffix
// fits the run: none to compress, .zt to decode; an operand without .zt is
// refused for -d unless it goes to standard output, and one with it is not
// compressed to a name of its own without -f, as with gzip.
Job job_for(const Options &options, const std::string &in, bool walked)
{
    Job job;
    job.in = in;
    const bool compressing = options.mode == Mode::compress;
    if (walked && compressing == has_suffix(in)) {
        job.note = compressing ? "already ends in .zt, skipped" : "does not end in .zt, skipped";
    } else if (options.to_stdout || is_stdio(in.c_str()) || options.mode == Mode::test ||
               options.mode == Mode::list) {
        job.out = "-";
    } else if (compressing && has_suffix(in) && !options.force) {
        job.note = "already ends in .zt, skipped; -f compresses it";
        job.failed = true;
    } else if (compressing) {
        job.out = in + kSuffix;
    } else if (has_suffix(in)) {
        job.out = in.substr(0, in.size() - (sizeof kSuffix - 1));
    } else {
        job.note = "does not end in .zt; name OUTFILE or use -c";
        job.failed = true;
    }
    return job;
}

Job skipped(const std::string &path, const char *note)
{
    Job job;
    job.in = path;
    job.note = note;
    return job;
}

Job failed(const std::string &path, int error)
{
    Job job;
    job.in = path;
    job.error = error;
    return job;
}

int by_name(const FTSENT **a, const FTSENT **b)
{
    return std::strcmp((*a)->fts_name, (*b)->fts_name);
}

// The regular files under folder, in the order of their names; links are
// not followed, and anything else is skipped.
void walk(const Options &options, char *folder, std::vector<Job> *jobs)
{
    char *roots[] = {folder, nullptr};
    FTS *tree = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, by_name);
    if (tree == nullptr) {
        jobs->push_back(failed(folder, errno));
        return;
    }
    for (FTSENT *e; (e = fts_read(tree)) != nullptr;) {
        switch (e->fts_info) {
        case FTS_D:
        case FTS_DP:
            break;
        case FTS_F:
            jobs->push_back(job_for(options, e->fts_path, true));
            break;
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            jobs->push_back(failed(e->fts_path, e->fts_errno));
            break;
        case FTS_DC: // a folder mounted inside itself: its files are taken once
            jobs->push_back(skipped(e->fts_path, "a folder met before, not walked again"));
            break;
        default: // links, FIFOs, sockets, devices
            jobs->push_back(skipped(e->fts_path, "not a regular file, skipped"));
            break;
        }
    }
    if (errno != 0)
        jobs->push_back(failed(folder, errno));
    fts_close(tree);
}

void add_operand(const Options &options, char *operand, std::vector<Job> *jobs)
{
    struct stat st;
    if (options.recursive && !is_stdio(operand) && lstat(operand, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            walk(options, operand, jobs);
            return;
        }
        struct stat target;
        if (S_ISLNK(st.st_mode) && stat(operand, &target) == 0 && S_ISDIR(target.st_mode)) {
            jobs->push_back(skipped(operand, "a link to a folder, not followed"));
            return;
        }
    }
    jobs->push_back(job_for(options, operand, false));
}

std::vector<Job> jobs_of(const Options &options)
{
    std::vector<Job> jobs;
    const bool inputs_only = options.multiple || options.to_stdout ||
                             options.mode == Mode::test || options.mode == Mode::list;
    if (options.operand_count == 0) {
        jobs.push_back(job_for(options, "-", false));
    } else if (options.operand_count == 2 && !inputs_only) {
        Job job;
        job.in = options.operands[0];
        job.out = options.operands[1];
        jobs.push_back(job);
    } else {
        errno = 0;
        for (int k = 0; k < options.operand_count; ++k)
            add_operand(options, options.operands[k], &jobs);
    }
    return jobs;
}

// The format has no end marker: streams written one after another could
// never be told apart again.
bool several_streams_to_stdout(const Options &options, const std::vector<Job> &jobs)
{
    if (options.mode != Mode::compress)
        return false;
    int to_stdout = 0;
    for (const Job &job : jobs)
        if (job.note == nullptr && job.error == 0 && is_stdio(job.out.c_str()))
            ++to_stdout;
    return to_stdout > 1;
}

} // namespace

int run_operands(const Options &options)
{
    const std::vector<Job> jobs = jobs_of(options);
    if (several_streams_to_stdout(options, jobs)) {
        std::fputs("ztcompress: several inputs to one standard output, where their streams "
                   "could not be told apart; use -m\n",
                   stderr);
        return 1;
    }
    int status = 0;
    Listing totals;
    for (const Job &job : jobs) {
        if (job.error != 0) {
            status |= fail(job.in.c_str(), job.error);
            continue;
        }
        if (job.note != nullptr) {
            if (job.failed)
                status |= complain(job.in.c_str(), job.note);
            else if (options.verbose)
                complain(job.in.c_str(), job.note);
            continue;
        }
        Options file = options;
        file.in_path = job.in.c_str();
        file.out_path = job.out.c_str();
        const bool inspecting = options.mode == Mode::test || options.mode == Mode::list;
        status |= inspecting ? inspect_file(file, &totals) : process_file(file);
    }
    if (options.mode == Mode::list)
        print_list_total(options, totals);
    return status;
}

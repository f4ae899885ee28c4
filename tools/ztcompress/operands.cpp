// The operands, as lz4 reads them: none is standard input to standard
// output, one names its own output by the .zt suffix, two are INFILE and
// OUTFILE; with -m, -c, -t or -l every operand is an input, and -r walks
// folders.  A walk goes from folder descriptor to folder descriptor, never
// by a path: each folder's names are read before anything is written in
// it, so its new outputs are never taken for inputs, and each file found is
// opened, written beside and removed through the folder it was found in, so
// that a folder swapped for a link meanwhile leads nowhere.  Several inputs
// to one compressed standard output are refused before anything is
// written.  A file that fails is reported with its name, and the others go
// on.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    int folder = -1;            // found on a walk: its folder, open while the job is handed on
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

constexpr char kNotRegular[] = "not a regular file, skipped";
constexpr char kChanged[] = "changed during the walk, not walked further";

// A folder on the walk: its descriptor (-1 while let go, see kHeldFolders),
// which folder it is, its name in the folder above, its path for messages,
// and its names, read when it was entered.
struct Folder {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    std::string path;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// At most this many folders of a walk hold a descriptor at once, the first
// one and the deepest ones: a deep tree takes no more than a shallow one.
constexpr std::size_t kHeldFolders = 4;

// Opens the folder name in at, never through a link, and looks at it: the
// descriptor, or -1 with errno set (ENOTDIR for a link or a file there).
int open_folder(int at, const char *name, struct stat *st)
{
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, st) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The names in the folder but . and .., in the order of their bytes, read
// through a copy of its descriptor, which the listing takes (fdopendir
// fails only without memory then, as the copy is a folder open for
// reading): 0 or an error number.
int read_names(int fd, std::vector<std::string> *names)
{
    DIR *listing = fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr)
        return errno;
    for (;;) {
        errno = 0;
        const dirent *e = readdir(listing);
        if (e == nullptr)
            break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
    }
    const int error = errno;
    closedir(listing);
    std::sort(names->begin(), names->end());
    return error;
}

// Lets go of the descriptors of the shallowest folders but the first, so
// that at most kHeldFolders stay open.
void hold_few(std::vector<Folder> *chain)
{
    std::size_t held = 0;
    for (const Folder &folder : *chain)
        held += folder.fd >= 0 ? 1 : 0;
    for (std::size_t k = 1; held > kHeldFolders && k < chain->size(); ++k) {
        Folder &folder = (*chain)[k];
        if (folder.fd >= 0) {
            close(folder.fd);
            folder.fd = -1;
            --held;
        }
    }
}

// The descriptor of the deepest folder.  One that was let go is opened
// again from the nearest folder above that is held, a name at a time, each
// of them the very folder that was walked (device and inode) and never a
// link.  Answers -1 with *lost the first folder that is not found so, with
// errno set (0: another folder stands there now); the caller closes it.
int reach(std::vector<Folder> *chain, std::size_t *lost)
{
    std::size_t k = chain->size() - 1;
    while (k > 0 && (*chain)[k].fd < 0)
        --k; // the first one is always held
    for (++k; k < chain->size(); ++k) {
        Folder &folder = (*chain)[k];
        struct stat st;
        folder.fd = open_folder((*chain)[k - 1].fd, folder.name.c_str(), &st);
        if (folder.fd < 0 || st.st_dev != folder.dev || st.st_ino != folder.ino) {
            *lost = k;
            if (folder.fd >= 0)
                errno = 0;
            return -1;
        }
        hold_few(chain);
    }
    return chain->back().fd;
}

std::string joined(const std::string &folder, const std::string &name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Opens the folder name in at (AT_FDCWD for an operand) and reads its names,
// to be walked next.  A link or a file in its place, swapped since it was
// looked at, is not followed; a folder already on the walk above it (one
// mounted inside itself) is said and not walked again.
template <typename Visit>
int enter(int at, const std::string &name, const std::string &path, std::vector<Folder> *chain,
          const Visit &visit)
{
    Folder folder;
    struct stat st;
    folder.fd = open_folder(at, name.c_str(), &st);
    if (folder.fd < 0)
        return visit(errno == ENOTDIR ? skipped(path, kChanged) : failed(path, errno));
    const char *note = nullptr;
    for (const Folder &above : *chain)
        if (above.dev == st.st_dev && above.ino == st.st_ino)
            note = "a folder met before, not walked again";
    const int error = note != nullptr ? 0 : read_names(folder.fd, &folder.names);
    if (note != nullptr || error != 0) {
        close(folder.fd);
        return visit(note != nullptr ? skipped(path, note) : failed(path, error));
    }
    folder.dev = st.st_dev;
    folder.ino = st.st_ino;
    folder.name = name;
    folder.path = path;
    chain->push_back(std::move(folder));
    hold_few(chain);
    return 0;
}

// The regular files under the folder root, in the order of their names,
// each handed to visit with the descriptor of its folder; links are not
// followed, and anything else is skipped.
template <typename Visit>
int walk(const std::string &root, const Options &options, const Visit &visit)
{
    std::vector<Folder> chain;
    int status = enter(AT_FDCWD, root, root, &chain, visit);
    while (!chain.empty()) {
        if (chain.back().next == chain.back().names.size()) {
            if (chain.back().fd >= 0)
                close(chain.back().fd);
            chain.pop_back();
            continue;
        }
        std::size_t lost = 0;
        const int dir = reach(&chain, &lost);
        if (dir < 0) {
            // What is left of it is not walked: another folder, a link or a
            // file stands in its place, or nothing does.
            const bool changed = errno == 0 || errno == ENOTDIR || errno == ENOENT;
            status |= visit(changed ? skipped(chain[lost].path, kChanged)
                                    : failed(chain[lost].path, errno));
            for (std::size_t k = lost; k < chain.size(); ++k)
                if (chain[k].fd >= 0)
                    close(chain[k].fd);
            chain.resize(lost);
            continue;
        }
        Folder &top = chain.back();
        const std::string name = top.names[top.next++];
        const std::string path = joined(top.path, name);
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            status |= visit(failed(path, errno));
        } else if (S_ISDIR(st.st_mode)) {
            status |= enter(dir, name, path, &chain, visit);
        } else if (!S_ISREG(st.st_mode)) {
            status |= visit(skipped(path, kNotRegular)); // links, FIFOs, sockets, devices
        } else {
            Job job = job_for(options, path, true);
            job.folder = dir;
            status |= visit(job);
        }
    }
    return status;
}

template <typename Visit>
int visit_operand(const Options &options, const char *operand, bool into_folders,
                  const Visit &visit)
{
    struct stat st;
    if (options.recursive && !is_stdio(operand) && lstat(operand, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return into_folders ? walk(operand, options, visit) : 0;
        struct stat target;
        if (S_ISLNK(st.st_mode) && stat(operand, &target) == 0 && S_ISDIR(target.st_mode))
            return visit(skipped(operand, "a link to a folder, not followed"));
    }
    return visit(job_for(options, operand, false));
}

// Hands every job that the operands lead to, in their order, to visit (the
// files in folders only when into_folders); answers the or of its answers.
template <typename Visit>
int for_each_job(const Options &options, bool into_folders, const Visit &visit)
{
    const bool inputs_only = options.multiple || options.to_stdout ||
                             options.mode == Mode::test || options.mode == Mode::list;
    if (options.operand_count == 0)
        return visit(job_for(options, "-", false));
    if (options.operand_count == 2 && !inputs_only) {
        Job job;
        job.in = options.operands[0];
        job.out = options.operands[1];
        return visit(job);
    }
    int status = 0;
    for (int k = 0; k < options.operand_count; ++k)
        status |= visit_operand(options, options.operands[k], into_folders, visit);
    return status;
}

// The format has no end marker: streams written one after another could
// never be told apart again.  Folders count only where their files go to
// standard output.
bool several_streams_to_stdout(const Options &options)
{
    if (options.mode != Mode::compress)
        return false;
    int streams = 0;
    for_each_job(options, options.to_stdout, [&streams](const Job &job) {
        if (job.note == nullptr && job.error == 0 && is_stdio(job.out.c_str()))
            ++streams;
        return 0;
    });
    return streams > 1;
}

int say(const Options &options, const Job &job)
{
    if (job.error != 0)
        return fail(job.in.c_str(), job.error);
    if (job.failed)
        return complain(job.in.c_str(), job.note);
    if (options.verbose)
        complain(job.in.c_str(), job.note);
    return 0;
}

int run_file(const Options &file, Listing *totals)
{
    const bool inspecting = file.mode == Mode::test || file.mode == Mode::list;
    return inspecting ? inspect_file(file, totals) : process_file(file);
}

std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// A file found on a walk, opened in its folder without following a link
// and without waiting (a FIFO put there meanwhile would), and taken only
// while it is a regular file.
int run_found(Options file, const Job &job, Listing *totals)
{
    const std::string in_name = base_name(job.in);
    const std::string out_name = base_name(job.out);
    const int fd = openat(job.folder, in_name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP)
        return say(file, skipped(job.in, kNotRegular));
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        return say(file, failed(job.in, error));
    }
    int status;
    if (!S_ISREG(st.st_mode)) {
        status = say(file, skipped(job.in, kNotRegular));
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file.walked = {job.folder, fd, in_name.c_str(), out_name.c_str()};
        status = run_file(file, totals);
    }
    close(fd);
    return status;
}

int run_job(const Options &options, const Job &job, Listing *totals)
{
    if (job.error != 0 || job.note != nullptr)
        return say(options, job);
    Options file = options;
    file.in_path = job.in.c_str();
    file.out_path = job.out.c_str();
    return job.folder >= 0 ? run_found(file, job, totals) : run_file(file, totals);
}

} // namespace

int run_operands(const Options &options)
{
    if (several_streams_to_stdout(options)) {
        std::fputs("ztcompress: several inputs to one standard output, where their streams "
                   "could not be told apart; use -m\n",
                   stderr);
        return 1;
    }
    Listing totals;
    const int status = for_each_job(options, true, [&options, &totals](const Job &job) {
        return run_job(options, job, &totals);
    });
    if (options.mode == Mode::list)
        print_list_total(options, totals);
    return status;
}

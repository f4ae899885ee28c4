// --rm.  A source goes only once its output is whole on disk: the new file
// is flushed before it takes its place, and its folder after, so that a
// crash or a power cut at any moment leaves the source, the output, or
// both.  Only the regular file that was read goes, and only as it was read:
// never standard input, a link, or a file that changed meanwhile, also one
// rewritten in place with its modification time put back (cp -p, rsync
// --inplace -t), which its change time still tells.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shareunx.h"
#include "ztcompress.h"

int sync_new_output(const Output &out, const char *out_name)
{
    return fsync(out.fd) == 0 ? 0 : fail(out_name, errno);
}

int sync_output_folder(const char *out_name)
{
    const int dir = openat(resolved_output().dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(out_name, errno);
    const int synced = fsync(dir);
    const int error = errno;
    close(dir);
    return synced == 0 ? 0 : fail(out_name, error);
}

namespace
{

bool same_times(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folder that holds the path's last name (which follows slash, when
// there is one), to look at that name in.
int open_folder_of(const char *path, const char *slash)
{
    std::string folder = slash == nullptr ? "." : std::string(path, slash);
    if (folder.empty())
        folder = "/";
    return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

int remove_source(const Options &options, const struct stat &in_st)
{
    const char *path = options.in_path;
    if (is_stdio(path))
        return 0;
    // The source's own entry, in the folder that holds it (for a file found
    // on a walk, the folder it was found in): a link there is looked at, not
    // followed.
    const char *slash = std::strrchr(path, '/');
    const bool walked = options.walked.folder >= 0;
    const char *name = walked ? options.walked.in_name : slash == nullptr ? path : slash + 1;
    const int dir = walked ? options.walked.folder : open_folder_of(path, slash);
    if (dir < 0)
        return fail(path, errno);
    struct stat now;
    int status = 0;
    const bool looked = fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && !S_ISREG(now.st_mode)) {
        if (!options.quiet)
            complain(path, "kept, as it is not a regular file");
    } else if (looked && (!shareunx::same_file(now, in_st) || now.st_size != in_st.st_size ||
                          !same_times(now.st_mtim, in_st.st_mtim) ||
                          !same_times(now.st_ctim, in_st.st_ctim))) {
        status = complain(path, "changed while it was read, kept");
    } else if (!looked || unlinkat(dir, name, 0) != 0) {
        status = fail(path, errno);
    }
    if (!walked)
        close(dir);
    return status;
}

// The output of ztcompress.  A regular output is never written in place: a
// new file in the same directory, private (mode 0600) and unnamed where the
// file system allows it, gets the source's owner, group, mode and times once
// it is complete, and only then takes the output's name.  A failed or
// interrupted run leaves whatever stood at the path as it was, and a reader
// never sees a partial output there.  A link at the output's name is
// replaced, never written through.  Character devices, FIFOs (with -f) and
// standard output are written as they are.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "shareunx.h"
#include "ztcompress.h"

namespace
{

// What the signal handler needs: where the new file's private name is.
shareunx::output_entry entry;
char temp_name[shareunx::kNameSize];
volatile sig_atomic_t temp_named; // temp_name exists in entry.dir

// Files whose bytes an overwrite would destroy, unlike devices such as
// /dev/null, terminals and pipes.
bool holds_data(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

void remove_temp()
{
    if (temp_named)
        unlinkat(entry.dir, temp_name, 0);
    temp_named = 0;
}

void on_fatal_signal(int sig)
{
    const int saved_errno = errno;
    erase_progress();
    remove_temp();
    errno = saved_errno;
    // The default action is in place: the signal, delivered again once the
    // handler is done, ends the process so that the caller sees it.
    raise(sig);
}

// A fresh private name in the output's directory: ".ztcompress-" and ten
// random letters.
void draw_temp_name()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[10] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Guessable then, but O_EXCL still keeps the name ours alone.
        const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761ul ^
                                  static_cast<unsigned long>(clock());
        for (std::size_t k = 0; k < sizeof random; ++k)
            random[k] = static_cast<unsigned char>(mix >> (k * 5));
    }
    char *cursor = temp_name + std::strlen(std::strcpy(temp_name, ".ztcompress-"));
    for (const unsigned char r : random)
        *cursor++ = letters[r % (sizeof letters - 1)];
    *cursor = '\0';
}

// The new file: unnamed (O_TMPFILE) where the file system allows and the
// system can name it later through /proc, else under a private name.
int create_new_file(Output *out)
{
    if (access("/proc/self/fd", X_OK) == 0) {
        const int fd = openat(entry.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            out->unnamed = true;
            return fd;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        draw_temp_name();
        const int fd = openat(entry.dir, temp_name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temp_named = 1;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Gives the unnamed new file a private name, to be renamed over the
// output's; called with the fatal signals deferred.
int name_new_file(int fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        draw_temp_name();
        if (shareunx::link_descriptor(fd, entry.dir, temp_name) == 0) {
            temp_named = 1;
            return 0;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Puts the new file at the output's name only while nothing stands there.
// The reservation, for a file system with neither a rename that refuses to
// replace nor hard links (vfat), is an empty file of our own made at the
// name, which the rename then replaces; a file put in its place meanwhile
// is left alone.  Answers 0, or -1 with errno EEXIST when the name is taken.
int rename_over_reservation()
{
    const int fd = openat(entry.dir, entry.name,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat reserved;
    if (fd < 0 || fstat(fd, &reserved) != 0 || close(fd) != 0)
        return -1;
    const auto still_reserved = [&reserved] {
        struct stat now;
        return fstatat(entry.dir, entry.name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               shareunx::same_file(now, reserved);
    };
    if (!still_reserved()) {
        errno = EEXIST;
        return -1;
    }
    if (renameat(entry.dir, temp_name, entry.dir, entry.name) == 0)
        return 0;
    const int error = errno;
    if (still_reserved())
        unlinkat(entry.dir, entry.name, 0);
    errno = error;
    return -1;
}

// Without -f, nothing that came to the output's name meanwhile is replaced:
// a rename that refuses to, else a second name and then the private one
// goes, else the name reserved first.
int place_without_replacing()
{
    if (syscall(SYS_renameat2, entry.dir, temp_name, entry.dir, entry.name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (linkat(entry.dir, temp_name, entry.dir, entry.name, 0) == 0) {
        unlinkat(entry.dir, temp_name, 0);
        return 0;
    }
    // Linux answers EPERM where a file system has no hard links.
    if (errno != EPERM && errno != EOPNOTSUPP)
        return -1;
    return rename_over_reservation();
}

// Gives the new file the output's name: EEXIST when it may not replace what
// stands there.  An unnamed one gets the name itself, which a link refuses
// while it is taken; no call links over a taken name, so with -f it goes to
// a private name first and is renamed over the output's (a crash in between
// leaves that name behind).
int put_in_place(const Output &out, bool replace)
{
    shareunx::defer_fatal_signals();
    int placed;
    if (out.unnamed) {
        placed = shareunx::link_descriptor(out.fd, entry.dir, entry.name);
        if (placed != 0 && errno == EEXIST && replace) {
            placed = name_new_file(out.fd);
            if (placed == 0)
                placed = renameat(entry.dir, temp_name, entry.dir, entry.name);
        }
    } else {
        placed = replace ? renameat(entry.dir, temp_name, entry.dir, entry.name)
                         : place_without_replacing();
    }
    if (placed == 0)
        temp_named = 0;
    const int error = errno;
    shareunx::act_on_deferred_signal();
    errno = error;
    return placed;
}

int already_exists(const char *path)
{
    std::fprintf(stderr, "ztcompress: %s: already exists; -f overwrites it\n", path);
    return 1;
}

// The output of a file found on a walk: its entry in that folder.
int aim_at_folder(const Walked &walked)
{
    shareunx::release_output(&entry);
    const std::size_t length = std::strlen(walked.out_name);
    if (length >= sizeof entry.name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(entry.named, walked.out_name, length + 1);
    std::memcpy(entry.name, walked.out_name, length + 1);
    entry.named_dir = fcntl(walked.folder, F_DUPFD_CLOEXEC, 0);
    entry.dir = fcntl(walked.folder, F_DUPFD_CLOEXEC, 0);
    return entry.dir < 0 || entry.named_dir < 0 ? -1 : 0;
}

// What stands at the output.  A plain link at the output's own name (not
// one under /proc, which leads where the kernel says) is replaced by the
// new file, never written through: its entry becomes the output's.  Where
// a path was followed through it, what it leads to still counts for the
// same-file check; a walk never follows it.
int look_at_entry(Output *out, bool followed)
{
    struct stat link;
    const bool linked = entry.reached < 0 &&
                        fstatat(entry.named_dir, entry.named, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(link.st_mode);
    const int found = linked && !followed ? 0 : shareunx::look_at_output(entry, &out->seen);
    if (!linked || found < 0)
        return found;
    if (found == 0)
        out->seen = link;
    out->link = true;
    close(entry.dir);
    entry.dir = fcntl(entry.named_dir, F_DUPFD_CLOEXEC, 0);
    std::memcpy(entry.name, entry.named, sizeof entry.name);
    return entry.dir < 0 ? -1 : 1;
}

} // namespace

int look_at_output_path(const Options &options, Output *out)
{
    int found = -1;
    if (is_stdio(options.out_path)) {
        out->named_fd = STDOUT_FILENO;
    } else if (options.walked.folder >= 0) {
        found = aim_at_folder(options.walked) == 0 ? look_at_entry(out, false) : -1;
    } else {
        // A path that ends with a slash names what its last link leads to.
        const std::size_t length = std::strlen(options.out_path);
        const bool to_entry = length > 0 && options.out_path[length - 1] != '/';
        for (int attempt = 0; attempt < 3 && found < 0; ++attempt) {
            shareunx::release_output(&entry);
            if (shareunx::resolve_output(options.out_path, &entry) != 0)
                return fail(options.out_path, errno);
            out->named_fd = entry.descriptor;
            found = out->named_fd >= 0 ? 1
                    : to_entry         ? look_at_entry(out, true)
                                       : shareunx::look_at_output(entry, &out->seen);
            if (found < 0 && errno != EAGAIN)
                break;
        }
    }
    if (out->named_fd >= 0) {
        out->found = true;
        if (fstat(out->named_fd, &out->seen) != 0)
            return fail(output_name(options.out_path), errno);
        return 0;
    }
    if (found < 0)
        return fail(options.out_path, errno);
    out->found = found == 1;
    return 0;
}

int refuse_output(const Options &options, const struct stat &in_st, const Output &out,
                  const struct stat &out_st, bool existing)
{
    // One FIFO on both sides would wait for itself for ever.
    if ((holds_data(out_st) || S_ISFIFO(out_st.st_mode)) && shareunx::same_file(out_st, in_st)) {
        std::fprintf(stderr, "ztcompress: %s and %s are the same file\n",
                     input_name(options.in_path), output_name(options.out_path));
        return 1;
    }
    // A FIFO or socket in a directory would take the data (or make the run
    // wait for a reader) where a file was meant; a device such as /dev/null
    // is written, and a descriptor's file as it stands.
    const bool fifo_in_folder =
        entry.dir >= 0 && (S_ISFIFO(out_st.st_mode) || S_ISSOCK(out_st.st_mode));
    if (existing && out.named_fd < 0 && !options.force &&
        (out.link || holds_data(out_st) || fifo_in_folder))
        return already_exists(options.out_path);
    return 0;
}

void catch_signals()
{
    shareunx::catch_fatal_signals(on_fatal_signal);
}

int open_output_file(const Options &options, Output *out)
{
    const char *out_name = output_name(options.out_path);
    if (out->named_fd == STDOUT_FILENO && options.stdout_closed)
        return fail(out_name, EBADF);
    shareunx::defer_fatal_signals();
    if (out->named_fd >= 0) {
        out->fd = out->named_fd;
    } else if (entry.dir >= 0 && (!out->found || out->link || S_ISREG(out->seen.st_mode))) {
        out->replacing = true;
        out->fd = create_new_file(out);
    } else {
        out->fd = shareunx::open_existing_output(entry, out->seen);
        // A file reached through a link of /proc, such as another process's
        // descriptor, may have no directory to put a new file in: it is
        // written in place, as a device is.
        if (out->fd >= 0 && S_ISREG(out->seen.st_mode) && ftruncate(out->fd, 0) != 0) {
            close(out->fd);
            out->fd = -1;
        }
    }
    const int error = errno;
    shareunx::act_on_deferred_signal();
    if (out->fd < 0)
        return fail(out_name, error);
    if (fstat(out->fd, &out->st) != 0)
        return fail(out_name, errno);
    return 0;
}

// The new file gets what its source has: the owner and group where this
// process may give them (root both, a user the group when a member of it),
// the mode, and from an input its times.  Where the group stays another,
// no group gets the source group's access; set-ID bits stay only with the
// owner or group they belong to, as with cp -p.  The source is a regular
// input named by its path, else the regular file that the output replaces.
void carry_metadata(const Options &options, const struct stat &in_st, const Output &out)
{
    const bool from_input = S_ISREG(in_st.st_mode) && !is_stdio(options.in_path);
    if (!out.replacing || (!from_input && (!out.found || out.link)))
        return;
    const struct stat &from = from_input ? in_st : out.seen;
    if (fchown(out.fd, from.st_uid, from.st_gid) != 0)
        (void)!fchown(out.fd, static_cast<uid_t>(-1), from.st_gid);
    struct stat now;
    const bool looked = fstat(out.fd, &now) == 0;
    mode_t mode = from.st_mode & 07777;
    if (!looked || now.st_uid != from.st_uid)
        mode &= ~static_cast<mode_t>(S_ISUID);
    if (!looked || now.st_gid != from.st_gid)
        mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    fchmod(out.fd, mode);
    if (from_input) {
        const struct timespec times[2] = {in_st.st_atim, in_st.st_mtim};
        futimens(out.fd, times);
    }
}

int finish_output(const Options &options, Output *out)
{
    const char *out_name = output_name(options.out_path);
    // The close is where a file system reports a write that it could not
    // do.  An unnamed new file would be lost at its last close: a copy of
    // its descriptor is closed instead, which reports the same (every close
    // flushes a network file system's writes), and the file itself once it
    // has its name.
    const bool unnamed = out->replacing && out->unnamed;
    const int closing = unnamed ? fcntl(out->fd, F_DUPFD_CLOEXEC, 0) : out->fd;
    if (!unnamed)
        out->fd = -1;
    if (closing < 0 || close(closing) != 0)
        return fail(out_name, errno);
    if (!out->replacing)
        return 0;
    if (put_in_place(*out, options.force) != 0)
        return errno == EEXIST ? already_exists(options.out_path) : fail(out_name, errno);
    if (unnamed) {
        close(out->fd);
        out->fd = -1;
    }
    return 0;
}

void discard_output(Output *out)
{
    shareunx::defer_fatal_signals();
    remove_temp();
    shareunx::act_on_deferred_signal();
    if (out->replacing && out->fd >= 0)
        close(out->fd); // an unnamed new file goes with its last descriptor
    out->fd = -1;
}

const shareunx::output_entry &resolved_output()
{
    return entry;
}

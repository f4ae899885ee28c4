#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shareunx.h"

namespace shareunx
{

namespace
{

// As many links as Linux follows in one path.
constexpr int kMaxLinks = 40;
// What is left to walk: the path and the targets of the links met, which
// together may be longer than one path, as they may for the kernel.  It
// lies at the end of the buffer, so that a link's target takes the link's
// place in front of the rest without moving it.
constexpr std::size_t kRestSize = std::size_t{kMaxLinks + 1} * PATH_MAX;

struct Walk {
    char *buffer;
    char *cursor; // the next component, up to the buffer's last byte, a NUL
    int dir;      // the directory that the cursor's component is in
    int links;
};

int give_up(Walk *walk, output_entry *entry, int error)
{
    std::free(walk->buffer);
    if (walk->dir >= 0)
        close(walk->dir);
    release_output(entry);
    errno = error;
    return -1;
}

int done(Walk *walk)
{
    std::free(walk->buffer);
    return 0;
}

bool on_procfs(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Puts the target of the link that link_fd is in place of the link's
// component, which ends at end; answers 0 or an error number.
int splice_link(Walk *walk, int link_fd, char *end)
{
    char target[PATH_MAX];
    const ssize_t got = readlinkat(link_fd, "", target, sizeof target);
    if (got < 0)
        return errno;
    const std::size_t length = static_cast<std::size_t>(got);
    if (length == 0 || length == sizeof target)
        return length == 0 ? ENOENT : ENAMETOOLONG;
    // At most kMaxLinks targets of less than PATH_MAX bytes each lie in
    // front of what is left of the path, so there is room.
    walk->cursor = end - length;
    std::memcpy(walk->cursor, target, length);
    return 0;
}

// The number of the descriptor that the link name in dir is, when dir is
// this process's own list of descriptors under /proc (/proc/self/fd or
// /proc/thread-self/fd, however the path spelled it), else -1.  It is told
// by what dir is, not by the path's text.
int own_descriptor(int dir, const char *name)
{
    struct stat here;
    if (fstat(dir, &here) != 0)
        return -1;
    // From /proc/PID/fd and from /proc/PID/task/TID/fd to the top of /proc.
    static const char *const ours[] = {"../../self/fd", "../../../../thread-self/fd"};
    bool own = false;
    for (const char *relative : ours) {
        const int fd = openat(dir, relative, O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        own = own || (fd >= 0 && fstat(fd, &st) == 0 && same_file(st, here));
        if (fd >= 0)
            close(fd);
    }
    if (!own)
        return -1;
    // /proc knows a descriptor by its plain decimal number alone.
    int number = 0;
    for (const char *digit = name; *digit != '\0'; ++digit)
        number = number * 10 + (*digit - '0');
    return number;
}

// The link that link_fd is, in the walk's directory under /proc, named name:
// either a descriptor of this process at the path's end, or followed by the
// kernel itself, which knows where such a link leads (another mount
// namespace's root, a file that has no name any more) better than its text
// tells.  Answers 0, with the walk moved on or entry filled, or an error
// number.
int follow_proc_link(Walk *walk, int link_fd, const char *name, bool last, bool slash_after,
                     output_entry *entry)
{
    if (last && !slash_after) {
        const int own = own_descriptor(walk->dir, name);
        if (own >= 0) {
            // The walk's own descriptors are not the caller's: for the
            // program, those numbers are not open.
            if (own == walk->dir || own == link_fd || own == entry->named_dir)
                return ENOENT;
            release_output(entry);
            entry->descriptor = own;
            return 0;
        }
    }
    const int reached = openat(walk->dir, name, O_PATH | O_CLOEXEC);
    struct stat st;
    if (reached < 0 || fstat(reached, &st) != 0) {
        const int error = errno;
        if (reached >= 0)
            close(reached);
        return error;
    }
    if (last) {
        entry->reached = reached;
        return slash_after && !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        close(reached);
        return ENOTDIR;
    }
    close(walk->dir);
    walk->dir = reached;
    return 0;
}

} // namespace

// Each step goes from the descriptor of one directory to the next with
// O_NOFOLLOW, so every link is seen, judged and read through a descriptor of
// that very link; nothing met can be swapped for something unchecked.
int resolve_path(const char *path, bool judge_links, output_entry *entry)
{
    *entry = output_entry{};
    Walk walk{nullptr, nullptr, -1, 0};
    const std::size_t path_length = std::strlen(path);
    if (path_length == 0 || path_length >= PATH_MAX)
        return give_up(&walk, entry, path_length == 0 ? ENOENT : ENAMETOOLONG);
    walk.buffer = static_cast<char *>(std::malloc(kRestSize));
    if (walk.buffer == nullptr)
        return give_up(&walk, entry, ENOMEM);
    walk.cursor = walk.buffer + kRestSize - 1 - path_length;
    std::memcpy(walk.cursor, path, path_length + 1);
    walk.dir = open(*path == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (walk.dir < 0)
        return give_up(&walk, entry, errno);
    for (;;) {
        while (*walk.cursor == '/')
            ++walk.cursor;
        char *end = std::strchr(walk.cursor, '/');
        if (end == nullptr)
            end = walk.cursor + std::strlen(walk.cursor);
        char *after = end;
        while (*after == '/')
            ++after;
        const bool last = *after == '\0';
        const bool slash_after = *end == '/';
        const std::size_t length = static_cast<std::size_t>(end - walk.cursor);
        char name[kNameSize] = "."; // a path that ends with a slash names that directory
        if (length >= sizeof name)
            return give_up(&walk, entry, ENAMETOOLONG);
        if (length > 0) {
            std::memcpy(name, walk.cursor, length);
            name[length] = '\0';
        }
        // The path's own last entry, before any link there is followed.
        if (last && entry->named_dir < 0) {
            entry->named_dir = fcntl(walk.dir, F_DUPFD_CLOEXEC, 0);
            if (entry->named_dir < 0)
                return give_up(&walk, entry, errno);
            std::memcpy(entry->named, name, sizeof name);
        }

        const int fd = openat(walk.dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && last && errno == ENOENT) {
            // Nothing can be made among the entries of /proc, such as the
            // descriptor of a /proc/self/fd/N that is not open.
            if (slash_after || on_procfs(walk.dir))
                return give_up(&walk, entry, slash_after ? EISDIR : ENOENT);
            entry->dir = walk.dir;
            std::memcpy(entry->name, name, sizeof name);
            return done(&walk);
        }
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            const int error = errno;
            if (fd >= 0)
                close(fd);
            return give_up(&walk, entry, error);
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat dir_st;
            int error = 0;
            if (fstat(walk.dir, &dir_st) != 0)
                error = errno;
            else if (judge_links && !trusted_entry(st, dir_st))
                error = EACCES;
            else if (++walk.links > kMaxLinks)
                error = ELOOP;
            const bool by_kernel = error == 0 && on_procfs(fd);
            if (by_kernel)
                error = follow_proc_link(&walk, fd, name, last, slash_after, entry);
            else if (error == 0)
                error = splice_link(&walk, fd, end);
            close(fd);
            if (error != 0)
                return give_up(&walk, entry, error);
            if (by_kernel) {
                if (last) {
                    close(walk.dir);
                    walk.dir = -1;
                    return done(&walk);
                }
                walk.cursor = after;
            } else if (*walk.cursor == '/') {
                const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0)
                    return give_up(&walk, entry, errno);
                close(walk.dir);
                walk.dir = root;
            }
            continue;
        }
        if (last) {
            close(fd);
            if (slash_after && !S_ISDIR(st.st_mode))
                return give_up(&walk, entry, ENOTDIR);
            entry->dir = walk.dir;
            std::memcpy(entry->name, name, sizeof name);
            return done(&walk);
        }
        if (!S_ISDIR(st.st_mode)) {
            close(fd);
            return give_up(&walk, entry, ENOTDIR);
        }
        close(walk.dir);
        walk.dir = fd;
        walk.cursor = after;
    }
}

} // namespace shareunx

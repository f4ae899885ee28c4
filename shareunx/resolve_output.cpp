#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "shareunx.h"

namespace shareunx
{

namespace
{

// As many links as Linux follows in one path.
constexpr int kMaxLinks = 40;

int give_up(output_entry *entry, int dir, int error)
{
    close(dir);
    release_output(entry);
    errno = error;
    return -1;
}

// Puts the link's target in front of what follows the link in rest.
int splice_link(int link_fd, char *rest, const char *after_link)
{
    char target[PATH_MAX];
    const ssize_t got = readlinkat(link_fd, "", target, sizeof target);
    if (got < 0)
        return -1;
    const std::size_t length = static_cast<std::size_t>(got);
    const std::size_t tail = std::strlen(after_link);
    if (length == 0 || length + tail >= sizeof target) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    std::memmove(rest + length, after_link, tail + 1);
    std::memcpy(rest, target, length);
    return 0;
}

// Judges the link that link_fd is, in dir, as the links-th of the path, and
// splices its target into rest in its place; answers 0 or an error number.
int follow_link(int dir, int link_fd, const struct stat &link, int links, char *rest,
                const char *after_link)
{
    struct stat dir_st;
    if (fstat(dir, &dir_st) != 0)
        return errno;
    if (!trusted_entry(link, dir_st))
        return EACCES;
    if (links > kMaxLinks)
        return ELOOP;
    return splice_link(link_fd, rest, after_link) == 0 ? 0 : errno;
}

} // namespace

// Each step goes from the descriptor of one directory to the next with
// O_NOFOLLOW, so every link is seen, judged and read through a descriptor of
// that very link; nothing met can be swapped for something unchecked.
int resolve_output(const char *path, output_entry *entry)
{
    entry->named_dir = -1;
    entry->dir = -1;
    char rest[PATH_MAX]; // what is left to walk
    const std::size_t path_length = std::strlen(path);
    if (path_length == 0 || path_length >= sizeof rest) {
        errno = path_length == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    std::memcpy(rest, path, path_length + 1);
    int dir = open(*rest == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const char *cursor = rest;
    int links = 0;
    for (;;) {
        while (*cursor == '/')
            ++cursor;
        const char *end = std::strchr(cursor, '/');
        if (end == nullptr)
            end = cursor + std::strlen(cursor);
        const char *after = end;
        while (*after == '/')
            ++after;
        const bool last = *after == '\0';
        const bool slash_after = *end == '/';
        const std::size_t length = static_cast<std::size_t>(end - cursor);
        char name[kNameSize] = ".";  // a path that ends with a slash names that directory
        if (length >= sizeof name)
            return give_up(entry, dir, ENAMETOOLONG);
        if (length > 0) {
            std::memcpy(name, cursor, length);
            name[length] = '\0';
        }
        // The path's own last entry, before any link there is followed.
        if (last && entry->named_dir < 0) {
            entry->named_dir = fcntl(dir, F_DUPFD_CLOEXEC, 0);
            if (entry->named_dir < 0)
                return give_up(entry, dir, errno);
            std::memcpy(entry->named, name, sizeof name);
        }

        const int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && last && errno == ENOENT) {
            if (slash_after)
                return give_up(entry, dir, EISDIR);
            entry->dir = dir;
            std::memcpy(entry->name, name, sizeof name);
            return 0;
        }
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            const int error = errno;
            if (fd >= 0)
                close(fd);
            return give_up(entry, dir, error);
        }
        if (S_ISLNK(st.st_mode)) {
            const int error = follow_link(dir, fd, st, ++links, rest, end);
            close(fd);
            if (error != 0)
                return give_up(entry, dir, error);
            cursor = rest;
            if (*rest == '/') {
                const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0)
                    return give_up(entry, dir, errno);
                close(dir);
                dir = root;
            }
            continue;
        }
        if (last) {
            close(fd);
            if (slash_after && !S_ISDIR(st.st_mode))
                return give_up(entry, dir, ENOTDIR);
            entry->dir = dir;
            std::memcpy(entry->name, name, sizeof name);
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(fd);
            return give_up(entry, dir, ENOTDIR);
        }
        close(dir);
        dir = fd;
        cursor = after;
    }
}

} // namespace shareunx

/*
 * Opens the output for writing, creating it if absent. EAGAIN means the entry changed between look
 * and open, so the path is resolved afresh; another error ends the loop. An entry the caller has
 * already resolved serves the first attempt.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

int open_output(const char *path, output_entry *entry, bool *created)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool resolved = entry->dir >= 0 || entry->reached >= 0;
        if (!resolved && resolve_output(path, entry) != 0)
            return -1;
        struct stat seen;
        const int found = look_at_output(*entry, &seen);
        int fd = -1;
        *created = found == 0;
        if (found == 0) {
            fd = openat(entry->dir, entry->name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST)
                errno = EAGAIN; // made meanwhile: look again
        } else if (found == 1) {
            fd = open_existing_output(*entry, seen);
        }
        if (fd >= 0)
            return fd;
        // The closes in release_output may overwrite errno, which decides the retry.
        const int error = errno;
        release_output(entry);
        errno = error;
        if (error != EAGAIN)
            return -1;
    }
    // Third change in a row: errno is still EAGAIN.
    return -1;
}

} // namespace shareunx

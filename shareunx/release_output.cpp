/*
 * Closes whichever of the entry's descriptors are open and sets them to -1, so repeating the call
 * is harmless.
 */
#include <unistd.h>

#include "shareunx.h"

namespace shareunx
{

void release_output(output_entry *entry)
{
    int *const fds[] = {&entry->named_dir, &entry->dir, &entry->reached};
    for (int *fd : fds) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

} // namespace shareunx

/*
 * Serves stdio reads and seeks from a caller's byte array through fopencookie callbacks, which
 * share the position kept in the MemSource.
 */
#include "memstream.h"

#include <algorithm>
#include <cstring>

namespace
{

ssize_t read_memory(void *cookie, char *buf, std::size_t size)
{
    MemSource &src = *static_cast<MemSource *>(cookie);
    // Negative after a seek past the end: size 10 and pos 12 give at most -2, which the clamps
    // below turn into 0, end of file.
    const long n = std::min(static_cast<long>(size), src.size - src.pos);
    if (n > 0)
        std::memcpy(buf, src.data + src.pos, static_cast<std::size_t>(n));
    src.pos += std::max(n, 0L);
    return std::max(n, 0L);
}

int seek_memory(void *cookie, off64_t *offset, int whence)
{
    MemSource &src = *static_cast<MemSource *>(cookie);
    const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src.pos : src.size;
    const long target = base + static_cast<long>(*offset);
    if (target < 0)
        return -1;
    src.pos = target;
    *offset = target;
    return 0;
}

} // namespace

// The stream keeps this pointer as its cookie, so *source and its data must outlive the stream;
// with no close callback, fclose leaves both to the caller.
std::FILE *open_memory(MemSource *source)
{
    source->pos = 0;
    return fopencookie(source, "rb",
                       cookie_io_functions_t{read_memory, nullptr, seek_memory, nullptr});
}

// A read-only stream over bytes in memory, seekable, empty streams included.
#ifndef FUZZ_MEMSTREAM_H
#define FUZZ_MEMSTREAM_H

#include <cstdio>

struct MemSource {
    const unsigned char *data;
    long size;
    long pos;
};

std::FILE *open_memory(MemSource *source);

#endif

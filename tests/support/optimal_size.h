// The size of the smallest stream that decodes to some bytes, found the slow,
// obvious way: every window position is tried as a reference at every output
// position, by running the decoder's copy, and the shortest path in bits is
// taken over the whole input.  For inputs of a few thousand bytes.
#ifndef OPTIMAL_SIZE_H
#define OPTIMAL_SIZE_H

#include <cstddef>

#include "memfile.h"

// Bytes of the smallest stream (the part after the header) for plain.
std::size_t optimal_stream_size(const Bytes &plain);

#endif

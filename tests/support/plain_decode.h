// The decoder as the format describes it, a byte at a time through the
// stream buffers: the oracle that the fast decoder is held to.
#ifndef PLAIN_DECODE_H
#define PLAIN_DECODE_H

#include <cstdio>

#include "memfile.h"

// 0 at the end of the input, 1 on a failed write or a failed read.
int plain_decode(std::FILE *in, std::FILE *out);

// The decoded bytes of a stream (the part after the header).
Bytes plain_decode_bytes(const Bytes &stream);

#endif

// The decoder as the format describes it, a byte at a time through the
// stream buffers: the oracle that the fast decoder is held to.
#ifndef PLAIN_DECODE_H
#define PLAIN_DECODE_H

#include <cstddef>
#include <cstdio>

#include "memfile.h"

// 0 at the end of the input, 1 on a failed write or a failed read.
int plain_decode(std::FILE *in, std::FILE *out);

// The decoded bytes of a stream (the part after the header).
Bytes plain_decode_bytes(const Bytes &stream);

// Whether a bare stream ends where the format's encoders never end one:
// inside an item, on a flag byte with no item behind it, or with a 1 among
// the flag bits after its last item.
bool ends_visibly_cut(const unsigned char *stream, std::size_t size);

#endif

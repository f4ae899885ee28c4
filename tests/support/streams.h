// Streams for the decoders that no encoder would make, and a decoding in
// pieces that holds the library to its streaming contract.
#ifndef STREAMS_H
#define STREAMS_H

#include <cstddef>
#include <functional>
#include <random>
#include <string>

#include "memfile.h"
#include "zt.h"

// The file zt_compress makes of plain at a level (a failure is the test's).
Bytes compress(const Bytes &plain, int level);

// A random stream (no header) of size bytes: random bytes, with a flag byte
// every 17 whose bits are references with probability refs_bias / 256.
Bytes random_stream(std::mt19937 &rng, std::size_t size, unsigned refs_bias);

// Decodes input (a file, or with ZT_RAW a bare stream) handed to a new
// zt_decoder in pieces of next_in() bytes, each call given next_out() bytes
// of output, and checks the streaming contract on the way (name labels the
// failures): every call answers ZT_OK having taken all of its piece, or
// ZT_MORE_OUTPUT having filled its buffer, and touches nothing outside it.
Bytes decode_in_pieces(const Bytes &input, unsigned flags, const std::string &name,
                       const std::function<std::size_t()> &next_in,
                       const std::function<std::size_t()> &next_out);
// The same on a decoder of the caller's, at the start of a stream, which
// stays the caller's.
Bytes decode_in_pieces(zt_decoder *d, const Bytes &input, const std::string &name,
                       const std::function<std::size_t()> &next_in,
                       const std::function<std::size_t()> &next_out);

#endif

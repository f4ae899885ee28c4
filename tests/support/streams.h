// Streams for the decoders that no encoder would make.
#ifndef STREAMS_H
#define STREAMS_H

#include <cstddef>
#include <random>

#include "memfile.h"

// A random stream (no header) of size bytes: random bytes, with a flag byte
// every 17 whose bits are references with probability refs_bias / 256.
Bytes random_stream(std::mt19937 &rng, std::size_t size, unsigned refs_bias);

#endif

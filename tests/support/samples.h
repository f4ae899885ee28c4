// Inputs for the encoder tests: text, binary, random and repetitive bytes of
// any size, the same for the same arguments.
#ifndef SAMPLES_H
#define SAMPLES_H

#include <cstddef>

#include "memfile.h"

// Words, indentation and punctuation, like source code.
Bytes text_data(std::size_t size);
// Records of small counters, constants and zero padding.
Bytes binary_data(std::size_t size);
Bytes random_bytes(std::size_t size, unsigned seed);
// The first period bytes of pattern (cycled) over and over.
Bytes periodic_data(std::size_t size, std::size_t period);

#endif

// The whole-file encoder of the ZT Compressed format: every match over the
// whole input, held in memory.  The tests and benchmarks measure the
// library's block encoder by it.
#ifndef ZTENCODE_H
#define ZTENCODE_H

#include <cstddef>
#include <vector>

enum class ZtParse {
    greedy,  // the longest match at every step
    optimal, // the smallest stream over all choices of literals and references
};

// The whole file: the 16-byte header and the LZSS stream of data[0, size).
std::vector<unsigned char> ztencode(const unsigned char *data, std::size_t size, ZtParse parse);

#endif

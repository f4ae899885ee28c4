// Helpers that run the stream routines on bytes held in memory.
#ifndef MEMFILE_H
#define MEMFILE_H

#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

Bytes as_bytes(const std::string &text);

// A temporary stream holding bytes, positioned at its start.
std::FILE *stream_of(const Bytes &bytes);
// Everything a stream holds, from its start.
Bytes contents_of(std::FILE *stream);
// A whole file; empty when it cannot be read.
Bytes read_whole_file(const std::string &path);

struct Decoded {
    int result;
    Bytes output;
};
// Runs Decode on a stream (the part after the header).
Decoded fast_decode(const Bytes &stream);

#endif

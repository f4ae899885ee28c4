// The byte-at-a-time decoder as a whole program, for comparing against
// ztdecompress: plain_ztdecompress infile outfile.
#include <cstdio>

#include "plain_decode.h"

int main(int argc, char **argv)
{
    if (argc != 3)
        return 1;
    std::FILE *in = std::fopen(argv[1], "rb");
    std::FILE *out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr || std::fseek(in, 16, SEEK_SET) != 0)
        return 1;
    const int result = plain_decode(in, out);
    return (std::fclose(out) != 0 || result != 0) ? 1 : 0;
}

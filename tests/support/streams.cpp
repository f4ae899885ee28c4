#include "streams.h"

Bytes random_stream(std::mt19937 &rng, std::size_t size, unsigned refs_bias)
{
    Bytes stream(size);
    for (std::size_t k = 0; k < size; ++k)
        stream[k] = static_cast<unsigned char>(rng());
    for (std::size_t k = 0; k < size; k += 17) {
        unsigned flags = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (rng() % 256 >= refs_bias)
                flags |= 1u << bit;
        stream[k] = static_cast<unsigned char>(flags);
    }
    return stream;
}

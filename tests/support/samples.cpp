/*
 * Makes repeatable test inputs of an exact size: the same arguments give the same bytes, since the
 * random generators start from a fixed seed or one taken from the arguments.
 */
#include "samples.h"

#include <random>
#include <string>

Bytes text_data(std::size_t size)
{
    static const char *const words[] = {"the ",    "window ", "    ", "int ",
                                        "return ", "{\n",     "}\n",  "decode",
                                        "(",       ");\n",    "\t",   "SantaClaus "};
    std::mt19937 rng(1);
    Bytes out;
    while (out.size() < size) {
        const char *w = words[rng() % 12];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    // The loop may overshoot by part of a word; this cuts it off.
    out.resize(size);
    return out;
}

Bytes binary_data(std::size_t size)
{
    Bytes out;
    for (std::uint32_t k = 0; out.size() < size; ++k) {
        // For k = 300 the counter bytes are 0x2C 0x01, and k * 13 = 3900 gives 0x3C.
        const unsigned char rec[12] = {static_cast<unsigned char>(k),
                                       static_cast<unsigned char>(k >> 8),
                                       0,
                                       0,
                                       0x7F,
                                       'E',
                                       'L',
                                       'F',
                                       static_cast<unsigned char>(k * 13),
                                       0,
                                       0,
                                       0xFF};
        out.insert(out.end(), rec, rec + 12);
    }
    out.resize(size);
    return out;
}

Bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

Bytes periodic_data(std::size_t size, std::size_t period)
{
    // The period must be above 0 when size is. A period of 3 and a size of 7 take pattern bytes 0
    // 1 2 0 1 2 0.
    const Bytes pattern = random_bytes(period, static_cast<unsigned>(period));
    Bytes out(size);
    for (std::size_t k = 0; k < size; ++k)
        out[k] = pattern[k % period];
    return out;
}

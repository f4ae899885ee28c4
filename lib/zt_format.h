// What the encoder and the decoder share of the format.
#ifndef ZT_FORMAT_H
#define ZT_FORMAT_H

#include <cstddef>

#include "zt.h"

namespace zt
{

constexpr std::size_t kHeaderSize = 16;
// The header as written; the reader compares bytes 0 to 3, 8 and 9 only.
constexpr unsigned char kHeader[kHeaderSize] = {0xFF, 'K',  'R',  'V',  0x10, 0x00, 0x00, 0x00,
                                                0x12, 0x10, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr bool header_byte_compared(std::size_t index)
{
    return index < 4 || index == 8 || index == 9;
}
// Bytes of the header that a reader must have seen before it can accept it.
constexpr std::size_t kHeaderCompared = 10;

constexpr std::size_t kWindow = 4096;
constexpr unsigned kWindowMask = 0xFFF;
// The window starts as spaces, with zero bytes at positions 4078 to 4095;
// the first output byte is written at 4078.
constexpr unsigned kFirstWrite = 4078;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 18;
constexpr unsigned kItemsPerGroup = 8;

// A call's buffers as the streaming calls accept them: present, positions
// within their sizes, and memory behind every non-empty one.
inline bool buffers_valid(const zt_out *out, const zt_in *in)
{
    return out != nullptr && in != nullptr && out->pos <= out->size && in->pos <= in->size &&
           (out->dst != nullptr || out->size == 0) && (in->src != nullptr || in->size == 0);
}

} // namespace zt

#endif

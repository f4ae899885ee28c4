// LZSS decoder with a 4096-byte ring window.
//
// Output goes to a flat buffer whose last 4096 bytes are the window, seeded
// with the window's starting content as seen back from the first write
// position.  A reference's absolute window position p then becomes a distance
// d back from the write position r: d = ((r - p - 1) mod 4096) + 1.  Whole
// groups are decoded without bounds checks while enough input is buffered;
// only the last few bytes of the input go through the careful item-by-item
// path.  Memory stays fixed and both streams are used strictly in order.
#include <cstring>

#include "ztdecompress.h"

namespace
{

constexpr std::size_t kWindow = 4096;
constexpr unsigned kFirstWrite = 4078;  // window position of the first output byte
constexpr std::size_t kMaxGroupIn = 17; // a flag byte and eight two-byte references
constexpr std::size_t kMaxGroupOut = std::size_t{8} * 18;
constexpr std::size_t kCopySlack = 32; // fixed-size copies may run past a reference
constexpr std::size_t kInSize = std::size_t{64} * 1024;
constexpr std::size_t kOutChunk = std::size_t{128} * 1024;

unsigned char in_buf[kInSize];
unsigned char out_buf[kWindow + kOutChunk + kMaxGroupOut + kCopySlack];

struct Decoder {
    std::size_t in_pos;
    std::size_t in_len;
    bool input_ended;
    bool read_failed;
    std::size_t out; // next write index in out_buf
    unsigned bias;   // window write position = (out + bias) mod 4096
};

// Moves the unread input to the front and fills the rest of in_buf.
void refill(Decoder &dec)
{
    const std::size_t left = dec.in_len - dec.in_pos;
    std::memmove(in_buf, in_buf + dec.in_pos, left);
    dec.in_pos = 0;
    dec.in_len = left;
    const std::size_t want = kInSize - left;
    const std::size_t got = std::fread(in_buf + left, 1, want, infile);
    dec.in_len += got;
    if (got < want) {
        dec.input_ended = true;
        dec.read_failed = std::ferror(infile) != 0;
    }
}

// Writes the new output and keeps its last 4096 bytes as the window.
bool flush(Decoder &dec)
{
    const std::size_t fresh = dec.out - kWindow;
    if (fresh == 0)
        return true;
    if (std::fwrite(out_buf + kWindow, 1, fresh, outfile) != fresh)
        return false;
    std::memmove(out_buf, out_buf + fresh, kWindow);
    dec.bias += static_cast<unsigned>(fresh);
    dec.out = kWindow;
    return true;
}

// Copies one reference to op and answers the new write pointer.  The window
// write position is (op - out_buf + bias) mod 4096.
[[gnu::always_inline]] inline unsigned char *copy_reference(unsigned char *op, unsigned bias,
                                                            unsigned a, unsigned b)
{
    const unsigned position = a | ((b & 0xF0u) << 4);
    const unsigned length = (b & 0x0Fu) + 3;
    const unsigned write_position = static_cast<unsigned>(op - out_buf) + bias;
    const std::size_t distance = ((write_position - position - 1) & 0xFFFu) + 1;
    const unsigned char *src = op - distance;
    if (distance >= 18) {
        std::memcpy(op, src, 18); // may run past the reference; later bytes overwrite it
    } else if (distance >= 8) {
        // Each 8-byte step reads only bytes that are already in place.
        std::memcpy(op, src, 8);
        std::memcpy(op + 8, src + 8, 8);
        std::memcpy(op + 16, src + 16, 8);
    } else {
        // The copy repeats the last distance bytes.
        for (unsigned k = 0; k < length; ++k)
            op[k] = src[k];
    }
    return op + length;
}

void decode_group(Decoder &dec)
{
    // Local pointers: stores through unsigned char would otherwise force
    // the decoder's fields to be reloaded after every byte.
    const unsigned char *ip = in_buf + dec.in_pos;
    unsigned char *op = out_buf + dec.out;
    const unsigned bias = dec.bias;
    unsigned flags = *ip++;
    if (flags == 0xFF) {
        std::memcpy(op, ip, 8);
        ip += 8;
        op += 8;
    } else {
        for (int item = 0; item < 8; ++item, flags >>= 1) {
            if (flags & 1u) {
                *op++ = *ip++;
            } else {
                op = copy_reference(op, bias, ip[0], ip[1]);
                ip += 2;
            }
        }
    }
    dec.in_pos = static_cast<std::size_t>(ip - in_buf);
    dec.out = static_cast<std::size_t>(op - out_buf);
}

// The last bytes of the input: every read is checked, and decoding ends at
// the first byte that is not there.
void decode_tail(Decoder &dec)
{
    while (dec.in_pos < dec.in_len) {
        unsigned flags = in_buf[dec.in_pos++];
        for (int item = 0; item < 8; ++item, flags >>= 1) {
            if (flags & 1u) {
                if (dec.in_pos >= dec.in_len)
                    return;
                out_buf[dec.out++] = in_buf[dec.in_pos++];
            } else {
                if (dec.in_len - dec.in_pos < 2)
                    return;
                unsigned char *op = copy_reference(out_buf + dec.out, dec.bias, in_buf[dec.in_pos],
                                                   in_buf[dec.in_pos + 1]);
                dec.out = static_cast<std::size_t>(op - out_buf);
                dec.in_pos += 2;
            }
        }
    }
}

} // namespace

int Decode()
{
    // Window positions 4078..4095 start as 0x00 and 0..4077 as spaces; seen
    // back from the first write position that is 18 zeros, then the spaces.
    constexpr std::size_t kZeros = kWindow - kFirstWrite;
    std::memset(out_buf, 0x00, kZeros);
    std::memset(out_buf + kZeros, 0x20, kWindow - kZeros);
    Decoder dec{0, 0, false, false, kWindow, kFirstWrite - static_cast<unsigned>(kWindow)};

    for (;;) {
        if (dec.in_len - dec.in_pos < kMaxGroupIn && !dec.input_ended)
            refill(dec);
        if (dec.out >= kWindow + kOutChunk && !flush(dec))
            return 1;
        if (dec.in_len - dec.in_pos < kMaxGroupIn)
            break;
        decode_group(dec);
    }
    decode_tail(dec);
    if (!flush(dec))
        return 1;
    return dec.read_failed ? 1 : 0;
}

/*
 * Decodes flag-controlled literals and window references between stdio streams, with a wrapper for
 * bytes in memory. Decoding accepts input that stops anywhere, so a separate check walks the item
 * sizes alone to spot a cut end.
 */
#include "plain_decode.h"

#include <cstring>

#include "memfile.h"

int plain_decode(std::FILE *in, std::FILE *out)
{
    unsigned char text_buf[4096 + 17];
    std::memset(text_buf, 0x00, sizeof text_buf);
    std::memset(text_buf, 0x20, 4078);
    unsigned r = 4078;
    unsigned flags = 0;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int f = std::getc(in);
            if (f == EOF)
                break;
            // The high ones count items: bit 8 stays set through seven shifts and clears on the
            // eighth, which forces the next flag byte.
            flags = static_cast<unsigned>(f) | 0xFF00;
        }
        if (flags & 1) {
            const int x = std::getc(in);
            if (x == EOF)
                break;
            if (std::putc(x, out) == EOF)
                return 1;
            text_buf[r] = static_cast<unsigned char>(x);
            r = (r + 1) & 0xFFF;
        } else {
            const int a = std::getc(in);
            if (a == EOF)
                break;
            const int b = std::getc(in);
            if (b == EOF)
                break;
            // Bytes 0x34, 0x12 give position 0x134 and length 5.
            const unsigned p = static_cast<unsigned>(a) | ((static_cast<unsigned>(b) & 0xF0) << 4);
            const unsigned len = (static_cast<unsigned>(b) & 0x0F) + 3;
            for (unsigned k = 0; k < len; ++k) {
                // Reading after each write lets a copy overlap itself: p == r - 1 repeats the last
                // byte.
                const unsigned char x = text_buf[(p + k) & 0xFFF];
                if (std::putc(x, out) == EOF)
                    return 1;
                text_buf[r] = x;
                r = (r + 1) & 0xFFF;
            }
        }
    }
    return std::ferror(in) ? 1 : 0;
}

Bytes plain_decode_bytes(const Bytes &stream)
{
    std::FILE *in = stream_of(stream);
    std::FILE *out = std::tmpfile();
    plain_decode(in, out);
    Bytes bytes = contents_of(out);
    std::fclose(in);
    std::fclose(out);
    return bytes;
}

bool ends_visibly_cut(const unsigned char *stream, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const unsigned flags = stream[at++];
        for (unsigned item = 0; item < 8; ++item) {
            if (at == size)
                return item == 0 || (flags >> item) != 0;
            at += (flags >> item & 1u) != 0 ? 1u : 2u;
        }
    }
    // A reference missing its second byte steps past size, and at only grows, so the equality test
    // above cannot match afterwards.
    return at > size;
}

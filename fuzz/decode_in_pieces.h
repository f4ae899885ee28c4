// zt_decode over a whole stream in pieces that the fuzz targets choose, held
// to the streaming contract.
#ifndef FUZZ_DECODE_IN_PIECES_H
#define FUZZ_DECODE_IN_PIECES_H

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zt.h"
#include "zt_decode_threads.h"

// Streams decoded on several threads and the chunks their threads were
// handed, over a whole run: shown at its end, so that a short run in CI
// shows that it reached the threads.
struct ThreadsReached {
    std::size_t streams;
    std::size_t chunks;
};

inline ThreadsReached &threads_reached()
{
    static ThreadsReached reached{0, 0};
    return reached;
}

inline void report_threads_reached()
{
    std::fprintf(stderr, "%zu chunks handed to decoding threads in %zu streams\n",
                 threads_reached().chunks, threads_reached().streams);
}

// Feeds data to a new decoder in pieces of next_in() bytes (at least 1),
// each call given next_out() bytes of output room, and aborts when a call
// breaks the contract.  Answers the output, with the first code other than
// ZT_OK and ZT_MORE_OUTPUT, or ZT_OK, in *result, and then, when end is
// given, what zt_decode_end says of the end of data in *end.  With more than one
// thread the decoder cuts its rounds in its smallest chunks, so that small
// inputs reach them.
template <class NextIn, class NextOut>
std::vector<unsigned char> decode_in_pieces(const unsigned char *data, std::size_t size,
                                            unsigned flags, NextIn next_in, NextOut next_out,
                                            int *result, unsigned threads = 1, int *end = nullptr)
{
    zt_decoder *d = zt_decoder_new(flags);
    if (d == nullptr || zt_decoder_set_threads(d, threads) != ZT_OK)
        std::abort();
    if (threads > 1)
        zt::decoder_set_chunk(d, std::size_t{64} << 10);
    std::vector<unsigned char> output;
    std::vector<unsigned char> buf;
    *result = ZT_OK;
    for (std::size_t fed = 0; fed < size && *result == ZT_OK;) {
        std::size_t piece = next_in();
        if (piece > size - fed)
            piece = size - fed;
        zt_in in{data + fed, piece, 0};
        int rc;
        do {
            buf.resize(next_out());
            zt_out out{buf.data(), buf.size(), 0};
            rc = zt_decode(d, &out, &in);
            if ((rc == ZT_MORE_OUTPUT && out.pos != out.size) || (rc == ZT_OK && in.pos != piece))
                std::abort();
            output.insert(output.end(), buf.begin(), buf.begin() + static_cast<long>(out.pos));
        } while (rc == ZT_MORE_OUTPUT);
        *result = rc;
        fed += piece;
    }
    if (end != nullptr && *result == ZT_OK) {
        // zt_decode's ZT_OK held nothing back: the end delivers no byte.
        buf.resize(next_out());
        zt_out out{buf.data(), buf.size(), 0};
        *end = zt_decode_end(d, &out);
        if (out.pos != 0)
            std::abort();
    }
    if (threads > 1) {
        ++threads_reached().streams;
        threads_reached().chunks += zt::decoder_chunks_handed_out(d);
    }
    zt_decoder_free(d);
    return output;
}

#endif

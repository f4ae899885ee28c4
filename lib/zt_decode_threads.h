// What the streaming decoder and its worker threads share.
#ifndef ZT_DECODE_THREADS_H
#define ZT_DECODE_THREADS_H

#include <cstddef>
#include <cstdint>

#include "zt.h"
#include "zt_thread.h"

namespace zt
{

struct DecodeThreads;

// Decodes whole groups from ip to exactly in_end into [op, out_end), whose
// window (the 4096 bytes before op) is final; op has window position
// `position`.  scratch is a decoder at a group boundary; it stays at one.
// Defined beside the serial decoder.
void decode_after_window(zt_decoder *scratch, const unsigned char *ip, const unsigned char *in_end,
                         unsigned char *op, unsigned char *out_end, unsigned position);

// Walks whole groups from ip while at least 18 input bytes are left, until
// the output reaches `want` or the next group might not fit in room; with
// the vector instructions where simd.  *made receives the output length.
// Defined beside the serial decoder, which has the tables.
const unsigned char *scan_groups(bool simd, const unsigned char *ip, const unsigned char *in_end,
                                 std::size_t room, std::size_t want, std::size_t *made);

// Whether a call might hold a round, with chunks of `chunk` bytes (0: the
// usual) on t (NULL: none made yet) in a stream that has made `decoded`
// bytes: whether its input is likely to make the round's least output (see
// likely_output), and its room holds that; when not, no round is tried and
// nothing is scanned.
bool round_fits(const DecodeThreads *t, std::size_t chunk, std::uint64_t decoded,
                std::size_t likely, std::size_t room);

// The output that in_size bytes of input are likely to make: at last_out
// bytes for each last_in, as the stream's last call that took input made
// (none yet: at the most that groups can make), held between what groups
// can make at the least and at the most.
std::size_t likely_output(std::size_t in_size, std::size_t last_in, std::size_t last_out);

// Threads for one decoder (2 to kMaxThreads), scanning with the vector
// instructions where simd, cutting chunks of `chunk` output bytes (0: 512
// KiB; at least 64 KiB, 16 times the window), calling `hook` where the
// tests may hold a thread; NULL when out of memory.  The workers start, and
// chunks get their memory, as rounds hand them out.
DecodeThreads *decode_threads_new(unsigned threads, bool simd, std::size_t chunk,
                                  const TestHook &hook);
// For the tests: the chunk size of d's rounds, before its first zt_decode,
// how many chunks its threads have been handed, and how many output bytes
// its scans have walked.
void decoder_set_chunk(zt_decoder *d, std::size_t chunk);
std::size_t decoder_chunks_handed_out(const zt_decoder *d);
std::size_t decoder_bytes_scanned(const zt_decoder *d);
std::size_t decode_threads_handed_out(const DecodeThreads *t); // NULL is fine
std::size_t decode_threads_scanned(const DecodeThreads *t);    // NULL is fine
// Whether t's workers started in an ancestor process: t was inherited by a
// child of fork().  NULL is fine.
bool decode_threads_inherited(const DecodeThreads *t);
// Joins the workers and frees everything; for a decoder inherited from an
// ancestor process, whose workers or lock that process's threads may have
// held, only frees the memory.  NULL is fine.
void decode_threads_free(DecodeThreads *t, bool inherited);

// A round on several threads begins at a group boundary ip, with output at
// op (window position `position`) and at least 4096 bytes of window behind
// it in the ring or the buffer; the stream has made `decoded` bytes before
// op.  It cuts whole groups into chunks while the input and the room allow
// and hands all but the first to the threads.
// Answers 1 with the first chunk's ends in *first_in and *first_out, for the
// caller to decode; 0 when there is too little for a round (nothing begun);
// or ZT_ERROR_NO_MEMORY.  `likely` is the output that the input is likely
// to make.
int decode_round_begin(DecodeThreads *t, const unsigned char *ip, const unsigned char *in_end,
                       unsigned char *op, unsigned char *out_end, unsigned position,
                       std::uint64_t decoded, std::size_t likely, const unsigned char **first_in,
                       unsigned char **first_out);
// Once the first chunk is decoded: helps with the rest, using own as
// scratch, puts every chunk's bytes in place and answers the round's ends;
// false when the round was cut short for want of a thread or memory.
bool decode_round_end(DecodeThreads *t, zt_decoder *own, const unsigned char **ip,
                      unsigned char **op);

} // namespace zt

#endif

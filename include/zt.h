/*
 * zt.h: the ZT Compressed format as a streaming library.
 *
 * A ZT Compressed file is a 16-byte header followed by an LZSS stream with a
 * 4096-byte ring window, references of 3 to 18 bytes and one flag byte for
 * every eight items.  The stream has no length, end marker or checksum: it
 * ends where the file ends.
 *
 * Contexts are independent: there is no process-wide state but a count of
 * forks, and different contexts may be used from different threads at once.
 * One context must not be used from two threads at the same time.  In a
 * child of fork(), a context whose worker threads started in an ancestor,
 * or that another thread of the parent was inside zt_encode,
 * zt_encoder_flush, zt_decode or zt_decode_end on, answers ZT_ERROR_FORKED
 * to every call but zt_*_free (which releases its memory without waiting
 * for threads that are not there) and zt_*_reset (which makes it the
 * child's own, with a new stream, waiting for nothing); any other context
 * works there as anywhere.  A child is told from its ancestors by a count
 * that a pthread_atfork handler advances, not by its process ID, which may
 * be an ancestor's again; a child made without the fork handlers (_Fork, a
 * bare clone) goes unseen.  A thread cancelled with
 * pthread_cancel() inside a call ends after it: the library's waits for its
 * workers are no cancellation points.
 *
 * Streaming contract, for zt_decode and zt_encode alike: the call takes bytes
 * from in->src + in->pos up to in->size and writes to out->dst + out->pos up
 * to out->size, moving both pos fields on.  Any split of the input and any
 * size of output buffer, down to one byte each, gives the same bytes as a
 * one-shot call.  The input and output memory must not overlap.
 *
 * Errors: a call refused with ZT_ERROR_ARGUMENT (a NULL or inconsistent
 * buffer, an unknown mode, a call out of turn) changes nothing and takes no
 * input; the stream goes on with the next valid call.  ZT_ERROR_NOT_FORMAT,
 * ZT_ERROR_NO_MEMORY and ZT_ERROR_CUT are sticky: every later call on the
 * context answers the same code, whatever its arguments, until
 * zt_decoder_reset or zt_encoder_reset.  Each call below lists all that it
 * answers; every call on a context but free and reset answers
 * ZT_ERROR_ARGUMENT for NULL, then ZT_ERROR_FORKED, then its sticky error,
 * before it looks at its arguments.
 */
#ifndef ZT_H
#define ZT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZT_API __attribute__((visibility("default")))
#else
#define ZT_API
#endif

#define ZT_VERSION_MAJOR 1
#define ZT_VERSION_MINOR 5
#define ZT_VERSION_PATCH 0
/* 10500 for 1.5.0: comparable with < and >. */
#define ZT_VERSION_NUMBER (ZT_VERSION_MAJOR * 10000 + ZT_VERSION_MINOR * 100 + ZT_VERSION_PATCH)

/* The library's version, "MAJOR.MINOR.PATCH" and as ZT_VERSION_NUMBER
 * counts it, which may be newer than the header's. */
ZT_API const char *zt_version(void);
ZT_API unsigned zt_version_number(void);

typedef struct zt_in {
    const void *src;
    size_t size;
    size_t pos;
} zt_in;

typedef struct zt_out {
    void *dst;
    size_t size;
    size_t pos;
} zt_out;

#define ZT_OK 0                  /* done for now: input used up, all output delivered */
#define ZT_MORE_OUTPUT 1         /* stopped because out is full: call again with room */
#define ZT_ERROR_NOT_FORMAT (-1) /* the 16-byte header is not the format's */
#define ZT_ERROR_NO_MEMORY (-2)
#define ZT_ERROR_ARGUMENT (-3)
#define ZT_ERROR_DST_TOO_SMALL (-4)
#define ZT_ERROR_FORKED (-5) /* still another process's, inherited by fork(); since 1.4 */
#define ZT_ERROR_CUT (-6)    /* the input ended where no stream ends; since 1.5 */

/* A short English text for any code; never NULL. */
ZT_API const char *zt_error_string(int code);

#define ZT_RAW 1u /* flag: a bare LZSS stream, no 16-byte header */

/* Decoding.  zt_decode hands out every byte it has decoded as soon as there
 * is room.  ZT_OK means in->pos == in->size and nothing decoded is held back;
 * ZT_MORE_OUTPUT means out is full and more is to come.  An incomplete last
 * item yields nothing until its missing bytes arrive; zt_decode_end tells
 * whether the input may end where it stands.  Without ZT_RAW the
 * first 16 bytes are the header: bytes 0 to 3, 8 and 9 must be the format's,
 * or the call answers ZT_ERROR_NOT_FORMAT as soon as a wrong byte arrives. */
typedef struct zt_decoder zt_decoder;
ZT_API zt_decoder *zt_decoder_new(unsigned flags); /* NULL when out of memory or flags unknown */
ZT_API void zt_decoder_free(zt_decoder *d);        /* NULL is fine */
/* ZT_OK, ZT_MORE_OUTPUT; ZT_ERROR_NOT_FORMAT for a wrong header byte;
 * ZT_ERROR_NO_MEMORY when a thread or its memory cannot be had;
 * ZT_ERROR_ARGUMENT for NULL, a bad buffer, or input after zt_decode_end's
 * ZT_OK; ZT_ERROR_FORKED; or the sticky error (ZT_ERROR_CUT, from
 * zt_decode_end). */
ZT_API int zt_decode(zt_decoder *d, zt_out *out, zt_in *in);
/* Says that the input has ended, and whether the stream could end there.
 * First hands out what is decoded but not yet delivered: ZT_MORE_OUTPUT
 * when out fills, and the call is to be made again with room.  Then ZT_OK
 * when the stream may be whole; ZT_ERROR_NOT_FORMAT when it ended before
 * byte 9 of the header; ZT_ERROR_CUT when its bytes show that it was cut:
 * it ended inside the header, inside an item, on a flag byte with no item
 * behind it, or with a 1 among the flag bits after its last item (the
 * format's encoders leave those bits 0).  A cut at the end of a group, or
 * after an item whose later flag bits are 0, looks whole: the format has
 * no length to show it.  Both errors are sticky.  After ZT_OK the context
 * takes no more input (zt_decode answers ZT_ERROR_ARGUMENT to any) until
 * zt_decoder_reset.  Also ZT_ERROR_ARGUMENT for NULL or a bad out,
 * ZT_ERROR_FORKED, or the sticky error (ZT_ERROR_NO_MEMORY, from
 * zt_decode).  Since 1.5. */
ZT_API int zt_decode_end(zt_decoder *d, zt_out *out);
/* Starts a new stream on the context, with its flags, at any point: in the
 * middle of a stream, after its end, after any error.  Bytes of the old
 * stream not yet delivered are dropped.  ZT_OK, or ZT_ERROR_ARGUMENT for
 * NULL. */
ZT_API int zt_decoder_reset(zt_decoder *d);
/* Decoding threads, the caller's included, before a stream's first
 * zt_decode: 1 (the default) decodes in the caller alone; 0 means as many
 * as pay: one for each processor in the CPU affinity of the calling thread,
 * read once, at this call (sched_getaffinity, as taskset sets it; each
 * online processor where it cannot be read), from 4 processors on, and 1
 * below, where threads make decoding slower (since 1.4).  A later change of
 * the affinity changes nothing.  Counts above 256 mean 256.  A
 * call decodes on several threads, in chunks of 512 KiB of output, while its
 * input is likely to hold whole items for more than 64 KiB of output (at the
 * ratio of the stream's last call; before any, 144 bytes for 17) and out
 * has room for them; the rest, and any call with less, as with one.  Threads
 * and their memory are taken as the chunks need them, and the first only for
 * a call with more than a chunk or once the stream has made one.  The output
 * bytes and the answers are the same for every thread count.
 * The count stays across zt_decoder_reset and may be set again after it.
 * The threads take no signals.  ZT_OK; ZT_ERROR_ARGUMENT for NULL or once
 * decoding has begun; ZT_ERROR_FORKED; or the sticky error
 * (ZT_ERROR_NOT_FORMAT, ZT_ERROR_NO_MEMORY or ZT_ERROR_CUT).  Since 1.3. */
ZT_API int zt_decoder_set_threads(zt_decoder *d, unsigned threads);

/* Encoding.  With ZT_CONTINUE the encoder may keep taken input inside the
 * context without coding it yet; ZT_OK then means all of in was taken and
 * all output coded so far was delivered.  With ZT_FINISH, in holds the last
 * of the input: call again with ZT_FINISH (and the rest of in) while the
 * answer is ZT_MORE_OUTPUT.  ZT_OK for ZT_FINISH means the whole file has
 * been delivered, the header included unless ZT_RAW; an empty input gives
 * the header alone.  After that the context takes no more input. */
typedef struct zt_encoder zt_encoder;
#define ZT_CONTINUE 0 /* more input will follow */
#define ZT_FINISH 1   /* in holds the last of the input */
/* level: 1 fastest .. 9 smallest output; 0 means 9.  NULL for a level outside
 * 0 to 9, unknown flags, or when out of memory. */
ZT_API zt_encoder *zt_encoder_new(int level, unsigned flags);
ZT_API void zt_encoder_free(zt_encoder *e); /* NULL is fine; joins the worker threads */
/* ZT_OK, ZT_MORE_OUTPUT; ZT_ERROR_NO_MEMORY (sticky); ZT_ERROR_ARGUMENT
 * for NULL, a bad buffer, an unknown mode, ZT_CONTINUE after ZT_FINISH or
 * input after the end; or ZT_ERROR_FORKED. */
ZT_API int zt_encode(zt_encoder *e, zt_out *out, zt_in *in, int mode);
/* Codes all the input taken so far, as if the input ended there, and
 * delivers the header (unless ZT_RAW) and every complete flag group: only
 * the last group, when it has fewer than 8 items, is held back, since its
 * flag byte is not final until its eighth item or the end.  The stream goes
 * on with the same window.  ZT_OK once all of that is delivered;
 * ZT_MORE_OUTPUT when out is full: call again with room (a zt_encode in
 * between simply goes on with the stream).  A flush with nothing new taken
 * codes nothing.  Waits for the blocks that workers are coding.
 * ZT_ERROR_ARGUMENT for NULL, a bad out, or once ZT_FINISH has been given;
 * ZT_ERROR_NO_MEMORY (sticky); ZT_ERROR_FORKED.  Without flushes the output
 * is as before; with them its bytes depend on where the flushes fall, not on
 * the thread count or the split of the input.  Since 1.4. */
ZT_API int zt_encoder_flush(zt_encoder *e, zt_out *out);
/* Coding threads, the caller's included, before a stream's first zt_encode:
 * 1 (the default) codes in the caller alone; 0 means as many as pay: one
 * for each processor in the CPU affinity of the calling thread, read once,
 * at this call, as for zt_decoder_set_threads.  Counts above 256 mean 256.
 * A worker starts only for a block that no other thread is free to take.
 * The output is the same bytes for every thread count.  ZT_OK;
 * ZT_ERROR_ARGUMENT for NULL or once encoding has begun; ZT_ERROR_FORKED;
 * or ZT_ERROR_NO_MEMORY, sticky from a call before. */
ZT_API int zt_encoder_set_threads(zt_encoder *e, unsigned threads);
/* Starts a new stream on the context at any point: in the middle of a
 * stream, after its end, after any error.  Input taken and output not yet
 * delivered are dropped.  The level, flags and thread count stay, and so do
 * the worker threads and the memory, so a new stream costs no allocation;
 * the thread count may be set again before the first zt_encode.  ZT_OK, or
 * ZT_ERROR_ARGUMENT for NULL. */
ZT_API int zt_encoder_reset(zt_encoder *e);

/* One-shot calls on whole files, header included.  zt_compress_bound gives
 * the largest file zt_compress can make of size bytes (0 when that does not
 * fit in a size_t).  *written receives the size of the result on ZT_OK and 0
 * otherwise; ZT_ERROR_DST_TOO_SMALL when the result does not fit in
 * capacity.  zt_decompress judges the end of its input as zt_decode_end
 * does: ZT_ERROR_NOT_FORMAT for an input that ends before byte 9 of the
 * header, ZT_ERROR_CUT (since 1.5) for one whose bytes show a cut.  Both
 * answer ZT_ERROR_ARGUMENT for a NULL written, or a NULL dst or src with a
 * size, and ZT_ERROR_NO_MEMORY; zt_compress ZT_ERROR_ARGUMENT for a level
 * outside 0 to 9 too, and zt_decompress ZT_ERROR_NOT_FORMAT for a wrong
 * header byte. */
ZT_API size_t zt_compress_bound(size_t size);
ZT_API int zt_compress(void *dst, size_t capacity, size_t *written, const void *src, size_t size,
                       int level);
ZT_API int zt_decompress(void *dst, size_t capacity, size_t *written, const void *src, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZT_H */

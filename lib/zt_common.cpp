// Version, error texts and the one-shot calls, built on the streaming contexts.
#include <cstdint>

#include "zt.h"
#include "zt_format.h"

// The text takes two macros because # does not expand its operand: ZT_VERSION_TEXT first turns
// ZT_VERSION_MAJOR into 1, and only then does ZT_STR quote it. The adjacent literals join into
// "1.5.0".
#define ZT_STR(x) #x
#define ZT_VERSION_TEXT(a, b, c) ZT_STR(a) "." ZT_STR(b) "." ZT_STR(c)

namespace
{

// Clears *written; false when the arguments cannot describe two buffers and
// a place for the result's size.
bool one_shot_arguments_valid(void *dst, size_t capacity, size_t *written, const void *src,
                              size_t size)
{
    if (written == nullptr)
        return false;
    *written = 0;
    // A null pointer passes only with a size of 0, so empty input or a destination without room
    // needs no dummy buffer.
    return (dst != nullptr || capacity == 0) && (src != nullptr || size == 0);
}

} // namespace

extern "C" {

const char *zt_version(void)
{
    return ZT_VERSION_TEXT(ZT_VERSION_MAJOR, ZT_VERSION_MINOR, ZT_VERSION_PATCH);
}

unsigned zt_version_number(void)
{
    return ZT_VERSION_NUMBER;
}

const char *zt_error_string(int code)
{
    switch (code) {
    case ZT_OK:
        return "no error";
    case ZT_MORE_OUTPUT:
        return "more output to come";
    case ZT_ERROR_NOT_FORMAT:
        return "not a ZT Compressed stream";
    case ZT_ERROR_NO_MEMORY:
        return "out of memory";
    case ZT_ERROR_ARGUMENT:
        return "invalid argument";
    case ZT_ERROR_DST_TOO_SMALL:
        return "destination buffer too small";
    case ZT_ERROR_FORKED:
        return "context used in a child of fork() after its threads started";
    case ZT_ERROR_CUT:
        return "the stream was cut short";
    default:
        return "unknown error";
    }
}

size_t zt_compress_bound(size_t size)
{
    // No parse is larger than all literals: a reference (17 bits) always
    // replaces at least three literals (27 bits).
    const size_t groups = size / zt::kItemsPerGroup + (size % zt::kItemsPerGroup != 0);
    // Compared by subtraction, since the sum below could wrap around for a size near SIZE_MAX.
    if (size > SIZE_MAX - zt::kHeaderSize - groups)
        return 0;
    // One flag byte per started group: 17 bytes make 3 groups, so the bound is 16 + 17 + 3 = 36.
    return zt::kHeaderSize + size + groups;
}

int zt_compress(void *dst, size_t capacity, size_t *written, const void *src, size_t size,
                int level)
{
    if (!one_shot_arguments_valid(dst, capacity, written, src, size))
        return ZT_ERROR_ARGUMENT;
    zt_encoder *e = zt_encoder_new(level, 0);
    // The flags are 0 and known, so a level in range leaves memory as the reason reported.
    if (e == nullptr)
        return level < 0 || level > 9 ? ZT_ERROR_ARGUMENT : ZT_ERROR_NO_MEMORY;
    zt_out out{dst, capacity, 0};
    zt_in in{src, size, 0};
    int rc = zt_encode(e, &out, &in, ZT_FINISH);
    zt_encoder_free(e);
    // The call had all the input and the whole capacity, so wanting more room means the result
    // does not fit.
    if (rc == ZT_MORE_OUTPUT)
        rc = ZT_ERROR_DST_TOO_SMALL;
    if (rc == ZT_OK)
        *written = out.pos;
    return rc;
}

int zt_decompress(void *dst, size_t capacity, size_t *written, const void *src, size_t size)
{
    if (!one_shot_arguments_valid(dst, capacity, written, src, size))
        return ZT_ERROR_ARGUMENT;
    zt_decoder *d = zt_decoder_new(0);
    if (d == nullptr)
        return ZT_ERROR_NO_MEMORY;
    zt_out out{dst, capacity, 0};
    zt_in in{src, size, 0};
    int rc = zt_decode(d, &out, &in);
    // zt_decode also answers ZT_OK when the input stops inside the header or an item; only
    // zt_decode_end tells a cut stream from a whole one.
    if (rc == ZT_OK)
        rc = zt_decode_end(d, &out);
    zt_decoder_free(d);
    if (rc == ZT_MORE_OUTPUT)
        rc = ZT_ERROR_DST_TOO_SMALL;
    // On failure *written stays 0, though dst may already hold part of the output.
    if (rc == ZT_OK)
        *written = out.pos;
    return rc;
}

} // extern "C"

// Decoding, for -d, -t and -l: the library's decoder on one thread (more
// only make it slower on a machine of few cores), with the header checked,
// and nothing else: no stamp.  The format has no end marker, so only a file
// that stops inside its header or inside an item is known to be cut short;
// such a file fails, as a foreign one does.
#include <cerrno>

#include "zt.h"
#include "ztcompress.h"

namespace
{

// The bytes up to the last one compared, and the whole header.
constexpr unsigned long long kComparedHeader = 10;
constexpr unsigned long long kHeader = 16;
constexpr std::size_t kLongestItem = 18;

int not_in_format(const Run &run)
{
    return complain(input_name(run.options->in_path), "not in the ZT Compressed format");
}

int decode_blocks(Run *run, zt_decoder *decoder)
{
    zt_out out{out_block, sizeof out_block, 0};
    struct timespec next_progress = run->start;
    for (;;) {
        const ssize_t got = read_block(run);
        if (got < 0)
            return 1;
        if (got == 0)
            return 0;
        zt_in in{in_block, static_cast<std::size_t>(got), 0};
        int code;
        while ((code = zt_decode(decoder, &out, &in)) == ZT_MORE_OUTPUT) {
            if (write_block(run, out.pos) != 0)
                return 1;
            out.pos = 0;
        }
        if (code == ZT_ERROR_NOT_FORMAT)
            return not_in_format(*run);
        if (code != ZT_OK)
            return library_failure(*run, code);
        // What the block gave goes out now: a reader of a slow pipe waits
        // for no more than one block.
        if (out.pos > 0 && write_block(run, out.pos) != 0)
            return 1;
        out.pos = 0;
        note_progress(run, &next_progress);
    }
}

// Whether the decoder waits for the second byte of a reference: one more
// byte then completes an item of 3 or more bytes, where it would make a
// literal of one byte, or nothing at a flag byte or a reference's start.
bool inside_an_item(zt_decoder *decoder)
{
    const unsigned char probe = 0;
    unsigned char decoded[kLongestItem];
    zt_in in{&probe, 1, 0};
    zt_out out{decoded, sizeof decoded, 0};
    return zt_decode(decoder, &out, &in) == ZT_OK && out.pos >= 3;
}

// After the last byte: a file too short for the compared bytes of the
// header is not in the format (an empty one too), and one that stops
// inside its header or an item is cut short.
int judge_ending(const Run &run, zt_decoder *decoder)
{
    const char *name = input_name(run.options->in_path);
    if (run.bytes_in < kComparedHeader)
        return not_in_format(run);
    if (run.bytes_in < kHeader)
        return complain(name, "ends inside its header: cut short");
    if (inside_an_item(decoder))
        return complain(name, "ends inside an item: cut short");
    return 0;
}

} // namespace

int decode_stream(Run *run)
{
    zt_decoder *decoder = zt_decoder_new(0);
    if (decoder == nullptr)
        return library_failure(*run, ZT_ERROR_NO_MEMORY);
    int status = decode_blocks(run, decoder);
    if (status == 0)
        status = judge_ending(*run, decoder);
    zt_decoder_free(decoder);
    return status;
}

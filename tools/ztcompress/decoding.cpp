// Decoding, for -d, -t and -l: the library's decoder on one thread (more
// only make it slower on a machine of few cores), with the header checked,
// and nothing else: no stamp.  The format has no end marker, but its bytes
// often show a cut, and the library judges the end: a file that stops inside
// its header, inside an item, or short of the items its last flag byte
// announces fails, as a foreign one does.  Decoding to standard output with
// -f (ztcat) passes an input that is not in the format through unchanged,
// as zstdcat does.
#include <algorithm>
#include <cstring>

#include "zt.h"
#include "ztcompress.h"

namespace
{

constexpr unsigned long long kHeader = 16;

// The first bytes of the input, which the decoder took as header bytes
// until it found one wrong.
struct Head {
    unsigned char bytes[kHeader];
    std::size_t size;
};

void keep_head(Head *head, std::size_t got)
{
    const std::size_t room = sizeof head->bytes - head->size;
    const std::size_t kept = std::min(got, room);
    std::memcpy(head->bytes + head->size, in_block, kept);
    head->size += kept;
}

bool passes_through(const Options &options)
{
    return options.mode == Mode::decompress && options.to_stdout && options.force;
}

// Writes the input as it is: the head, the got bytes of the block in hand
// (none once the input has ended), and the rest.
int pass_through(Run *run, const Head &head, std::size_t got)
{
    std::memcpy(out_block, head.bytes, head.size);
    if (write_block(run, head.size) != 0)
        return 1;
    while (got > 0) {
        std::memcpy(out_block, in_block, got);
        if (write_block(run, got) != 0)
            return 1;
        const ssize_t next = read_block(run);
        if (next < 0)
            return 1;
        got = static_cast<std::size_t>(next);
    }
    return 0;
}

int not_in_format(Run *run, const Head &head, std::size_t got)
{
    if (passes_through(*run->options))
        return pass_through(run, head, got);
    return complain(input_name(run->options->in_path), "not in the ZT Compressed format");
}

// After the last byte, the library's judgement of the end.  Every
// zt_decode ended with ZT_OK, which leaves nothing decoded undelivered, so
// zt_decode_end has no output to hand out.
int end_stream(Run *run, zt_decoder *decoder, const Head &head)
{
    zt_out none{nullptr, 0, 0};
    const int code = zt_decode_end(decoder, &none);
    const char *name = input_name(run->options->in_path);
    switch (code) {
    case ZT_OK:
        return 0;
    case ZT_ERROR_NOT_FORMAT:
        return not_in_format(run, head, 0);
    case ZT_ERROR_CUT:
        return complain(name, run->bytes_in < kHeader
                                  ? "ends inside its header: cut short"
                                  : "ends short of the items its last flag byte announces: cut "
                                    "short");
    default:
        return library_failure(*run, code);
    }
}

int decode_blocks(Run *run, zt_decoder *decoder)
{
    zt_out out{out_block, sizeof out_block, 0};
    struct timespec next_progress = run->start;
    Head head{};
    for (;;) {
        const ssize_t got = read_block(run);
        if (got < 0)
            return 1;
        if (got == 0)
            return end_stream(run, decoder, head);
        zt_in in{in_block, static_cast<std::size_t>(got), 0};
        int code;
        while ((code = zt_decode(decoder, &out, &in)) == ZT_MORE_OUTPUT) {
            if (write_block(run, out.pos) != 0)
                return 1;
            out.pos = 0;
        }
        if (code == ZT_ERROR_NOT_FORMAT)
            return not_in_format(run, head, static_cast<std::size_t>(got));
        if (code != ZT_OK)
            return library_failure(*run, code);
        // What the block gave goes out now: a reader of a slow pipe waits
        // for no more than one block.
        if (out.pos > 0 && write_block(run, out.pos) != 0)
            return 1;
        out.pos = 0;
        keep_head(&head, static_cast<std::size_t>(got));
        note_progress(run, &next_progress);
    }
}

} // namespace

int decode_stream(Run *run)
{
    zt_decoder *decoder = zt_decoder_new(0);
    if (decoder == nullptr)
        return library_failure(*run, ZT_ERROR_NO_MEMORY);
    const int status = decode_blocks(run, decoder);
    zt_decoder_free(decoder);
    return status;
}

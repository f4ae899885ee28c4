// The decoder: infile, its header already checked, pumped through the
// library's streaming decoder into outfile.  Both streams are used strictly
// in order through fixed buffers, so pipes work and memory stays flat.
#include "zt.h"
#include "ztdecompress.h"

namespace
{

constexpr std::size_t kInSize = std::size_t{64} * 1024;
constexpr std::size_t kOutSize = std::size_t{128} * 1024;

unsigned char in_buf[kInSize];
unsigned char out_buf[kOutSize];

// Decodes all of in, writing the output each time the buffer fills; false
// when a write failed.
bool decode_block(zt_decoder *d, zt_in *in, std::size_t *used)
{
    int rc;
    do {
        zt_out out{out_buf, kOutSize, *used};
        rc = zt_decode(d, &out, in);
        *used = out.pos;
        if (*used == kOutSize) {
            if (std::fwrite(out_buf, 1, kOutSize, outfile) != kOutSize)
                return false;
            *used = 0;
        }
    } while (rc == ZT_MORE_OUTPUT);
    return rc == ZT_OK;
}

} // namespace

int Decode()
{
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    if (d == nullptr)
        return 1;
    std::size_t used = 0;
    bool ok = true;
    bool read_failed = false;
    for (;;) {
        const std::size_t got = std::fread(in_buf, 1, kInSize, infile);
        zt_in in{in_buf, got, 0};
        ok = decode_block(d, &in, &used);
        if (!ok || got < kInSize) {
            read_failed = std::ferror(infile) != 0;
            break;
        }
    }
    if (ok && used != 0)
        ok = std::fwrite(out_buf, 1, used, outfile) == used;
    zt_decoder_free(d);
    return ok && !read_failed ? 0 : 1;
}

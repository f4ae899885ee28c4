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

// Decodes all of in, writing the output as each buffer fills; false when a
// write fails.
bool decode_block(zt_decoder *d, zt_in *in)
{
    int rc;
    do {
        zt_out out{out_buf, kOutSize, 0};
        rc = zt_decode(d, &out, in);
        if (out.pos != 0 && std::fwrite(out_buf, 1, out.pos, outfile) != out.pos)
            return false;
    } while (rc == ZT_MORE_OUTPUT);
    return rc == ZT_OK;
}

} // namespace

int Decode()
{
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    if (d == nullptr)
        return 1;
    int result = 0;
    for (;;) {
        const std::size_t got = std::fread(in_buf, 1, kInSize, infile);
        zt_in in{in_buf, got, 0};
        if (!decode_block(d, &in)) {
            result = 1;
            break;
        }
        if (got < kInSize) {
            result = std::ferror(infile) != 0 ? 1 : 0;
            break;
        }
    }
    zt_decoder_free(d);
    return result;
}

// The library's worker threads in a program with ZT_TEST_TLS_BYTES bytes of
// thread-local storage, which glibc carves out of every thread's stack: the
// workers start, run and give the bytes of one thread.
#include <gtest/gtest.h>

#include "memfile.h"
#include "samples.h"
#include "streams.h"
#include "tasks.h"
#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_parse.h"

namespace
{

thread_local unsigned char program_data[ZT_TEST_TLS_BYTES];

Bytes compress(const Bytes &plain, int level)
{
    Bytes out(zt_compress_bound(plain.size()));
    std::size_t written = 0;
    EXPECT_EQ(zt_compress(out.data(), out.size(), &written, plain.data(), plain.size(), level),
              ZT_OK);
    out.resize(written);
    return out;
}

} // namespace

TEST(ZtThreadStacks, WorkersRunBesideTheProgramsThreadLocalStorage)
{
    // The program uses its storage, on this thread as on any.
    volatile unsigned char *mine = program_data;
    mine[sizeof program_data - 1] = 1;

    const Bytes plain = text_data(4 * zt::kBlockSize + 5);
    const Bytes file = compress(plain, 9);
    zt_encoder *e = zt_encoder_new(9, 0);
    ASSERT_EQ(zt_encoder_set_threads(e, 3), ZT_OK);
    Bytes encoded(zt_compress_bound(plain.size()));
    zt_out o{encoded.data(), encoded.size(), 0};
    zt_in in{plain.data(), plain.size(), 0};
    EXPECT_EQ(zt_encode(e, &o, &in, ZT_FINISH), ZT_OK);
    EXPECT_GE(tasks_named("zt-encode"), 1u);
    encoded.resize(o.pos);
    EXPECT_TRUE(encoded == file);
    zt_encoder_free(e);

    zt_decoder *d = zt_decoder_new(0);
    ASSERT_EQ(zt_decoder_set_threads(d, 3), ZT_OK);
    zt::decoder_set_chunk(d, std::size_t{64} << 10);
    Bytes decoded(plain.size());
    zt_out out{decoded.data(), decoded.size(), 0};
    zt_in packed{file.data(), file.size(), 0};
    EXPECT_EQ(zt_decode(d, &out, &packed), ZT_OK);
    EXPECT_GE(zt::decoder_chunks_handed_out(d), 2u);
    EXPECT_TRUE(decoded == plain);
    zt_decoder_free(d);
    EXPECT_EQ(mine[sizeof program_data - 1], 1);
}

// The library's worker threads in a program with a large block of
// thread-local storage: in itself or in a library it loads at start, which
// glibc carves out of every thread's stack, or in one it loads with
// dlopen(), whose storage glibc puts elsewhere.  The workers start, run
// and give the bytes of one thread, and their stacks hold only the
// storage that is on them: under a limit of address space below that of
// the loaded library's storage, they still start.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include "memfile.h"
#include "samples.h"
#include "streams.h"
#include "tasks.h"
#include "tls_data.h"
#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_parse.h"

namespace
{

struct Storage {
    unsigned char *(*data)();
    std::size_t (*size)();
};

Storage storage()
{
#ifdef ZT_TEST_TLS_LIBRARY
    void *library = dlopen(ZT_TEST_TLS_LIBRARY, RTLD_NOW);
    if (library == nullptr)
        return {nullptr, nullptr};
    return {reinterpret_cast<unsigned char *(*)()>(dlsym(library, "tls_data")),
            reinterpret_cast<std::size_t (*)()>(dlsym(library, "tls_data_size"))};
#else
    return {tls_data, tls_data_size};
#endif
}

// Encodes and decodes on 3 threads each: 0, or a bit for each check that
// failed.
int workers_run()
{
    const Bytes plain = text_data(4 * zt::kBlockSize + 5);
    const Bytes file = compress(plain, 9);
    int failed = 0;
    zt_encoder *e = zt_encoder_new(9, 0);
    failed |= zt_encoder_set_threads(e, 3) != ZT_OK ? 1 : 0;
    Bytes encoded(zt_compress_bound(plain.size()));
    zt_out o{encoded.data(), encoded.size(), 0};
    zt_in in{plain.data(), plain.size(), 0};
    failed |= zt_encode(e, &o, &in, ZT_FINISH) != ZT_OK ? 2 : 0;
    failed |= tasks_named("zt-encode") < 1 ? 4 : 0;
    encoded.resize(o.pos);
    failed |= encoded != file ? 8 : 0;
    zt_encoder_free(e);

    zt_decoder *d = zt_decoder_new(0);
    failed |= zt_decoder_set_threads(d, 3) != ZT_OK ? 16 : 0;
    zt::decoder_set_chunk(d, std::size_t{64} << 10);
    Bytes decoded(plain.size());
    zt_out out{decoded.data(), decoded.size(), 0};
    zt_in packed{file.data(), file.size(), 0};
    failed |= zt_decode(d, &out, &packed) != ZT_OK ? 32 : 0;
    failed |= zt::decoder_chunks_handed_out(d) < 2 ? 64 : 0;
    failed |= decoded != plain ? 128 : 0;
    zt_decoder_free(d);
    return failed;
}

} // namespace

TEST(ZtThreadStacks, WorkersRunBesideTheProgramsThreadLocalStorage)
{
    // The program uses its storage, on this thread as on any.
    const Storage s = storage();
    ASSERT_NE(s.data, nullptr) << dlerror();
    volatile unsigned char *mine = s.data();
    mine[s.size() - 1] = 1;
    EXPECT_EQ(workers_run(), 0);
    EXPECT_EQ(mine[s.size() - 1], 1);
}

#ifdef ZT_TEST_TLS_LIBRARY
TEST(ZtThreadStacks, WorkersStartWithLessAddressSpaceThanALoadedLibrarysStorage)
{
    const Storage s = storage();
    ASSERT_NE(s.data, nullptr) << dlerror();
    const std::size_t room = std::size_t{32} << 20;
    ASSERT_GT(s.size(), room);
    const int status = in_child([room] {
        const rlimit limit{address_space() + room, RLIM_INFINITY};
        return setrlimit(RLIMIT_AS, &limit) != 0 ? 255 : workers_run();
    });
    EXPECT_EQ(status, 0);
}
#endif

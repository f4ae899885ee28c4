// ZT_TEST_TLS_BYTES bytes of thread-local storage, in the module that this
// file is built into: a program or a library that it loads at start.
#include "tls_data.h"

namespace
{

thread_local unsigned char data[ZT_TEST_TLS_BYTES];

} // namespace

unsigned char *tls_data()
{
    return data;
}

std::size_t tls_data_size()
{
    return sizeof data;
}

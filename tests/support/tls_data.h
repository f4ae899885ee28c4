// A large block of thread-local storage, for the tests of the library's
// worker threads beside it.
#ifndef TLS_DATA_H
#define TLS_DATA_H

#include <cstddef>

// The calling thread's block, and its size.
unsigned char *tls_data();
std::size_t tls_data_size();

#endif

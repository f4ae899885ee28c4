// A large block of thread-local storage, for the tests of the library's
// worker threads beside it.
#ifndef TLS_DATA_H
#define TLS_DATA_H

#include <cstddef>

// The calling thread's block, and its size; by these names in a library
// loaded with dlopen().
extern "C" unsigned char *tls_data();
extern "C" std::size_t tls_data_size();

#endif

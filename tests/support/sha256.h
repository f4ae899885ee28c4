// SHA-256 (FIPS 180-4), to pin streams in the tests by a short text.
#ifndef SHA256_H
#define SHA256_H

#include <string>

#include "memfile.h"

// The digest of bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const Bytes &bytes);

#endif

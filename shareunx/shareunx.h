// Shared byte-string and memory routines.
//
// They work on 8-bit bytes compared as unsigned values and live in their own
// namespace, apart from the standard library's wide-character routines that
// share some of their names.  None of them checks its arguments: callers keep
// to the limits stated beside each declaration.
#ifndef SHAREUNX_H
#define SHAREUNX_H

#include <cstddef>
#include <cstdint>

namespace shareunx {

// Overlap-safe move of count bytes; answers dst.
void *wmemmove(void *dst, const void *src, std::size_t count);
// Like wmemmove, doing nothing for a zero count or dst == src.
void *wmemcpy(void *dst, const void *src, std::uint16_t count);
// 0 when equal, else the difference of the first differing unsigned bytes.
int wstrcmp(const unsigned char *a, const unsigned char *b);
// As wstrcmp over at most count bytes; a count below 1 answers 0.
int wstrncmp(const unsigned char *a, const unsigned char *b, std::int32_t count);
// Copies src and its NUL; dst must hold wstrlen(src) + 1 bytes.
unsigned char *wstrcpy(unsigned char *dst, const unsigned char *src);
// Bytes before the first NUL.
std::int32_t wstrlen(const unsigned char *s);

} // namespace shareunx

#endif

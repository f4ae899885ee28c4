#include <cstring>

#include "shareunx.h"

namespace shareunx
{

namespace
{

int give_up()
{
    std::fputs("ERROR: could not find the search string.\n", stderr);
    return 1;
}

} // namespace

// Horspool search over loads of one buffer.  The held bytes buf[0, held) are
// always the input just before the stream's position, so a find can be turned
// into a seek back; a window cut off at the end of a load is carried to the
// start of the next one, which keeps the first occurrence the one found.
int srchfstr(const unsigned char *text, std::FILE *stream, unsigned char *buf, int size,
             const unsigned char *file_name)
{
    const int n = wstrlen(text);
    const unsigned char last = text[n - 1];
    unsigned char shift[256];
    std::memset(shift, n, sizeof shift);
    for (int k = 0; k < n; ++k)
        shift[text[k]] = static_cast<unsigned char>(n - 1 - k);

    int last_read = static_cast<int>(std::fread(buf, 1, static_cast<std::size_t>(size), stream));
    int held = last_read;
    int pos = 0;
    int errors = 0;

    for (;;) {
        if (pos + n <= held) {
            const unsigned char under_last = buf[pos + n - 1];
            if (under_last != last)
                pos += shift[under_last];
            else if (std::memcmp(buf + pos, text, static_cast<std::size_t>(n)) == 0)
                break;
            else
                ++pos;
        }
        if (pos + n >= held) {
            const int carried = held - pos;
            wmemcpy(buf, buf + pos, static_cast<std::uint16_t>(carried));
            last_read = static_cast<int>(
                std::fread(buf + carried, 1, static_cast<std::size_t>(size - carried), stream));
            pos = 0;
            if (last_read == 0) {
                if (!std::feof(stream)) {
                    std::fprintf(stderr, "ERROR reading \"");
                    std::fprintf(stderr, "%s", reinterpret_cast<const char *>(file_name));
                    std::fprintf(stderr, "\"\n");
                    errors = 2;
                }
                ++errors;
            }
            held = carried + last_read;
        }
        if (errors >= 2)
            return give_up();
    }

    std::fseek(stream, -static_cast<long>(held - pos), SEEK_CUR);
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(last_read), stream);
    if (got < static_cast<std::size_t>(size - n))
        buf[got] = '\0';
    std::fseek(stream, -static_cast<long>(got), SEEK_CUR);
    return 0;
}

} // namespace shareunx

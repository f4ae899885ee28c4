// The stream search on arbitrary streams, texts and buffer sizes within its
// limits, held to a naive search.  Its misses are reported on standard
// error, which the fuzzer closes for it (-close_fd_mask=2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "memstream.h"
#include "shareunx.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0 picks the buffer size (2..257), byte 1 the text's length within
    // the limits; the text follows, then the stream.
    const int buffer_size = 2 + data[0];
    const std::size_t text_len =
        1 + data[1] % static_cast<std::size_t>(std::min(255, buffer_size - 1));
    if (size < 2 + text_len)
        return 0;
    std::vector<unsigned char> text(data + 2, data + 2 + text_len);
    if (std::find(text.begin(), text.end(), 0) != text.end())
        return 0; // a NUL would end the text early
    text.push_back(0);
    const unsigned char *input = data + 2 + text_len;
    const long input_size = static_cast<long>(size - 2 - text_len);

    MemSource source{input, input_size, 0};
    std::FILE *stream = open_memory(&source);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(buffer_size));
    const unsigned char name[] = "fuzz";
    const int result = shareunx::srchfstr(text.data(), stream, buffer.data(), buffer_size, name);
    const long position = std::ftell(stream);
    std::fclose(stream);

    const unsigned char *hit = std::search(input, input + input_size, text.begin(), text.end() - 1);
    if (hit == input + input_size ? result != 1 : (result != 0 || position != hit - input))
        std::abort();
    return 0;
}

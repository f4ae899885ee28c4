/*
 * Moves bytes between memory and stdio streams, which lets fast_decode() run Decode() on a vector
 * through the shared infile and outfile.
 */
#include "memfile.h"

#include "ztdecompress.h"

Bytes as_bytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

std::FILE *stream_of(const Bytes &bytes)
{
    std::FILE *stream = std::tmpfile();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

Bytes contents_of(std::FILE *stream)
{
    std::fflush(stream);
    std::fseek(stream, 0, SEEK_END);
    // The offset at the end is the size, so the stream must be seekable; a short read gives an
    // empty result.
    Bytes bytes(static_cast<std::size_t>(std::ftell(stream)));
    std::rewind(stream);
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        bytes.clear();
    return bytes;
}

Bytes read_whole_file(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return {};
    Bytes bytes = contents_of(f);
    std::fclose(f);
    return bytes;
}

Decoded fast_decode(const Bytes &stream)
{
    infile = stream_of(stream);
    outfile = std::tmpfile();
    Decoded decoded;
    decoded.result = Decode();
    decoded.output = contents_of(outfile);
    std::fclose(infile);
    std::fclose(outfile);
    // The closed streams must not stay reachable through the globals.
    infile = outfile = nullptr;
    return decoded;
}

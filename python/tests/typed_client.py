"""A small client of the zt package with every annotation in place: the
typing test holds it to mypy --strict.  Not a test module of its own."""
import io
from typing import assert_type

import zt


def round_trip(data: bytes, path: str) -> bytes:
    packed = zt.compress(data, 1, threads=0, raw=False)
    assert_type(zt.decompress(memoryview(packed), threads=2), bytes)
    compressor = zt.ZtCompressor(9, threads=1)
    pieces = [compressor.compress(bytearray(data)), compressor.flush()]
    decompressor = zt.ZtDecompressor(raw=False)
    assert_type(decompressor.decompress(b"".join(pieces), max_length=100), bytes)
    assert_type(decompressor.needs_input, bool)
    with zt.open(path, "wb", level=5) as binary:
        assert_type(binary, zt.ZtFile)
        assert_type(binary.write(data), int)
    with zt.open(path, "rt", encoding="utf-8") as text:
        assert_type(text, io.TextIOWrapper)
        lines: list[str] = text.readlines()
    with zt.ZtFile(open(path, "rb")) as f:
        assert_type(f.read(10), bytes)
        f.seek(0)
    try:
        zt.decompress(b"")
    except zt.ZtError as error:
        print(error, len(lines), zt.__version__, zt.LIBRARY_VERSION)
    return packed

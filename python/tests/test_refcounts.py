"""Reference counts stay flat over many calls of every entry point, on its
paths of success and of failure.  Only on a debug build of Python, which
counts all references (scripts/python_tests runs one)."""
import sys

import pytest

import zt

if not hasattr(sys, "gettotalrefcount"):
    pytest.skip("needs a debug build of Python", allow_module_level=True)

PACKED = zt.compress(b"abcabcabd" * 3000)


def compress_incrementally():
    compressor = zt.ZtCompressor(1, threads=2)
    compressor.compress(b"xyz" * 5000)
    compressor.flush(zt.ZtCompressor.FLUSH_BLOCK)
    compressor.flush()


def decompress_in_pieces():
    decompressor = zt.ZtDecompressor()
    decompressor.decompress(PACKED[:100], 10)
    decompressor.decompress(PACKED[100:], 5000)
    while not decompressor.needs_input:
        decompressor.decompress(b"", 5000)
    decompressor.eof, decompressor.unused_data


def flush_after_the_end():
    compressor = zt.ZtCompressor()
    compressor.flush()
    compressor.flush(zt.ZtCompressor.FLUSH_BLOCK)


def refuse(call, error):
    def refused():
        try:
            call()
        except error:
            return
        raise AssertionError("no error")
    return refused


CALLS = {
    "compress": lambda: zt.compress(b"abc" * 1000, threads=2),
    "decompress": lambda: zt.decompress(PACKED, threads=2),
    "compressor": compress_incrementally,
    "decompressor": decompress_in_pieces,
    "foreign header": refuse(lambda: zt.decompress(b"PK\x03\x04" * 8), zt.ZtError),
    "bad level": refuse(lambda: zt.compress(b"", 0), ValueError),
    "bad argument type": refuse(lambda: zt.ZtDecompressor().decompress("text"), TypeError),
    "second init": refuse(lambda: zt.ZtDecompressor().__init__(threads=2), RuntimeError),
    "compressor after its end": refuse(flush_after_the_end, ValueError),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_flat_over_many_calls(call):
    for _ in range(20):  # caches of the interpreter's own fill first
        call()
    before = sys.gettotalrefcount()
    for _ in range(200):
        call()
    # Too few references free what is still in use, as too many leak.
    assert abs(sys.gettotalrefcount() - before) < 50

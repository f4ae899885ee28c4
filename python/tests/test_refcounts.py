"""References and memory around the calls of every entry point, on their
paths of success and of failure.  On any build of Python, a failing call
leaves the objects it was handed with the references they had, and leaves
no memory block behind; what malloc handed out for libzt, the locks and
the input held back comes back.  On a debug build, which counts all
references (scripts/python_tests runs one), the total count stays flat
too."""
import ctypes
import io
import sys

import pytest

import zt

from conftest import CUTS, text_like

PACKED = zt.compress(b"abcabcabd" * 3000)
FOREIGN = b"PK\x03\x04" * 8
# A cut behind some decoded bytes, which the failing call must drop.
CUT = next(stream[:size] for stream, size, expected in CUTS if expected is None and size > 17)


def compress_incrementally():
    compressor = zt.ZtCompressor(1, threads=2)
    compressor.compress(b"xyz" * 5000)
    compressor.flush(zt.ZtCompressor.FLUSH_BLOCK)
    compressor.flush()


def decompress_in_pieces():
    decompressor = zt.ZtDecompressor()
    decompressor.decompress(PACKED[:100], 10)
    decompressor.decompress(PACKED[100:], 5000)
    while not decompressor.eof:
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
    "foreign header": refuse(lambda: zt.decompress(FOREIGN), zt.ZtError),
    "bad level": refuse(lambda: zt.compress(b"", 0), ValueError),
    "bad argument type": refuse(lambda: zt.ZtDecompressor().decompress("text"), TypeError),
    "second init": refuse(lambda: zt.ZtDecompressor().__init__(threads=2), RuntimeError),
    "compressor after its end": refuse(flush_after_the_end, ValueError),
}


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of Python")
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_flat_over_many_calls(call):
    for _ in range(20):  # caches of the interpreter's own fill first
        call()
    before = sys.gettotalrefcount()
    for _ in range(200):
        call()
    # Too few references free what is still in use, as too many leak.
    assert abs(sys.gettotalrefcount() - before) < 50


def fed(data):
    decompressor = zt.ZtDecompressor()
    decompressor.decompress(data)
    return decompressor


def ended():
    decompressor = fed(zt.compress(b""))
    decompressor.decompress(b"")
    return decompressor


def finished():
    compressor = zt.ZtCompressor()
    compressor.flush()
    return compressor


# Each case: the objects a failing call is handed (a new one of each kind
# it takes: the data, the codec object), the call, and its error.
FAILING = {
    "decompress: a foreign header": (lambda: [bytearray(FOREIGN)], zt.decompress, zt.ZtError),
    "decompress: a cut": (lambda: [bytearray(CUT)], zt.decompress, zt.ZtError),
    "decompress: bad threads": (lambda: [bytearray(PACKED)],
                                lambda data: zt.decompress(data, threads=-1), ValueError),
    "compress: bad level": (lambda: [bytearray(b"data")], lambda data: zt.compress(data, 0),
                            ValueError),
    "decompressor: a foreign header": (lambda: [zt.ZtDecompressor(), bytearray(FOREIGN)],
                                       lambda d, data: d.decompress(data, 10), zt.ZtError),
    "decompressor: the end of a cut": (lambda: [fed(CUT)], lambda d: d.decompress(b""),
                                       zt.ZtError),
    "decompressor: data after the end": (lambda: [ended(), bytearray(PACKED)],
                                         lambda d, data: d.decompress(data), EOFError),
    "decompressor: not initialised": (
        lambda: [zt.ZtDecompressor.__new__(zt.ZtDecompressor), bytearray(PACKED)],
        lambda d, data: d.decompress(data), ValueError),
    "decompressor: a second init": (lambda: [zt.ZtDecompressor()],
                                    lambda d: d.__init__(threads=2), RuntimeError),
    "decompressor: bad threads": (lambda: [], lambda: zt.ZtDecompressor(threads=-1), ValueError),
    "decompressor: a bad argument": (lambda: [], lambda: zt.ZtDecompressor(1), TypeError),
    "compressor: a bad level": (lambda: [], lambda: zt.ZtCompressor(0), ValueError),
    "compressor: a bad argument": (lambda: [], lambda: zt.ZtCompressor("9"), TypeError),
    "compressor: a second init": (lambda: [zt.ZtCompressor()], lambda c: c.__init__(),
                                  RuntimeError),
    "compressor: not initialised": (
        lambda: [zt.ZtCompressor.__new__(zt.ZtCompressor), bytearray(b"data")],
        lambda c, data: c.compress(data), ValueError),
    "compressor: not a buffer": (lambda: [zt.ZtCompressor()], lambda c: c.compress("text"),
                                 TypeError),
    "compressor: a bad flush mode": (lambda: [zt.ZtCompressor()], lambda c: c.flush(3),
                                     ValueError),
    "compress: a bad argument": (lambda: [], lambda: zt.compress("text"), TypeError),
    "decompress: a bad argument": (lambda: [], lambda: zt.decompress("text"), TypeError),
    "compressor: data after the end": (lambda: [finished(), bytearray(b"data")],
                                       lambda c, data: c.compress(data), ValueError),
    "compressor: a flush after the end": (lambda: [finished()], lambda c: c.flush(),
                                          ValueError),
}


@pytest.mark.parametrize("case", FAILING.values(), ids=FAILING.keys())
def test_a_failing_call_holds_on_to_nothing(case):
    make, call, error = case
    objects = make()

    def fail():
        try:
            call(*objects)
        except error:
            return
        raise AssertionError("no error")

    for _ in range(20):  # caches of the interpreter's own fill first
        fail()
    # The objects, the objects that results share (b"", True, False), and
    # the extension's module, which its functions are handed.
    shared = objects + [b"", True, False, sys.modules["zt._zt"]]
    references = [sys.getrefcount(item) for item in shared]
    blocks = sys.getallocatedblocks()
    for _ in range(200):
        fail()
    assert [sys.getrefcount(item) for item in shared] == references
    # A block kept by each call would be 200.
    assert sys.getallocatedblocks() - blocks < 50


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


_libc = ctypes.CDLL(None)
_libc.mallinfo2.restype = _Mallinfo2


def malloced():
    """The bytes that malloc has handed out and not had back: libzt's
    contexts, their threads' chunks, the locks and the input held back."""
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


LARGE = zt.compress(text_like(3 << 20), 1)


def every_object():
    compressor = zt.ZtCompressor(1, threads=2)
    compressor.compress(b"xyz" * 50_000)
    compressor.flush()
    zt.ZtCompressor(9).compress(b"dropped with its input taken")
    decompressor = zt.ZtDecompressor(threads=2)
    decompressor.decompress(LARGE)
    decompressor.decompress(b"")
    # Dropped with input held back.
    zt.ZtDecompressor().decompress(LARGE, 10)
    zt.ZtCompressor.__new__(zt.ZtCompressor)


# Calls that free all that they take, on paths of success.
FREEING = {
    "compress": lambda: zt.compress(b"abc" * 1000, threads=2),
    "decompress": lambda: zt.decompress(PACKED),
    "decompress with threads": lambda: zt.decompress(LARGE, threads=2),
    "the objects": every_object,
}


@pytest.mark.parametrize("call", FREEING.values(), ids=FREEING.keys())
def test_the_library_s_memory_comes_back(call):
    """What malloc handed out stays as it was over 100 calls: a context, a
    lock or the input held back of each would be kilobytes."""
    for _ in range(10):
        call()
    before = malloced()
    for _ in range(100):
        call()
    assert malloced() - before < 1024


@pytest.mark.parametrize("make", [
    lambda: zt.ZtFile(io.BytesIO(), "w", level=9, threads=2),
    lambda: zt.ZtFile(io.BytesIO(LARGE), threads=2),
])
def test_closing_a_file_gives_back_its_codec_s_memory(make):
    """At once, not when the file object goes."""
    before = malloced()
    f = make()
    if f.writable():
        f.write(b"x" * 300_000)
    else:
        f.read(1 << 20)
    held = malloced() - before
    f.close()
    assert held > 100_000 and malloced() - before < held / 10

"""Shared fixtures of the zt tests; hypothesis kept short and free of
deadlines, so that a loaded machine passes as an idle one does."""
import os
import shutil

import pytest
from hypothesis import settings

import zt

settings.register_profile("zt", max_examples=40, deadline=None, database=None)
settings.load_profile("zt")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def text_like(size):
    """Numbered lines of words: compressible, as text is."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\xc3\xa9t\xc3\xa9", b"zt"]
    lines = []
    total = 0
    n = 0
    while total < size:
        line = b"%d %s %s\n" % (n, words[n % 6], words[(n * 7) % 6] * (n % 5))
        lines.append(line)
        total += len(line)
        n += 1
    return b"".join(lines)[:size]


@pytest.fixture(scope="session")
def sample():
    """Text-like data over several of the encoder's 128 KiB blocks, with a
    stretch of random bytes in the middle."""
    return text_like(200_000) + os.urandom(50_000) + text_like(150_000)


@pytest.fixture(scope="session")
def ztcompress():
    """The ztcompress program of the checkout's build, when there is one."""
    candidates = [os.environ.get("ZTCOMPRESS", "")] + [
        os.path.join(TOP, build, "ztcompress") for build in ("build", "build-release")]
    for path in candidates:
        if path and os.access(path, os.X_OK):
            return path
    found = shutil.which("ztcompress")
    if found:
        return found
    pytest.skip("no built ztcompress (set ZTCOMPRESS, or build the checkout into build/)")


def classic_decode(stream):
    """The format's decoder as first written, a byte at a time: a flag byte
    for every eight items, literals and 12-bit positions in a ring of 4096
    bytes that starts as 4078 spaces.  stream is a bare one, without the
    header; a last item cut short gives nothing."""
    ring = bytearray(b" " * 4078 + bytes(18))
    at = 4078
    out = bytearray()
    pos = 0
    while pos < len(stream):
        flags = stream[pos]
        pos += 1
        for bit in range(8):
            if flags >> bit & 1:
                if pos >= len(stream):
                    return bytes(out)
                piece = stream[pos:pos + 1]
                pos += 1
            else:
                if pos + 2 > len(stream):
                    return bytes(out)
                low, high = stream[pos], stream[pos + 1]
                pos += 2
                start = low | (high & 0xF0) << 4
                piece = bytearray()
                for k in range((high & 0x0F) + 3):
                    byte = ring[(start + k) & 0xFFF]
                    piece.append(byte)
                    ring[at] = byte
                    at = (at + 1) & 0xFFF
                out += piece
                continue
            out += piece
            ring[at] = piece[0]
            at = (at + 1) & 0xFFF
    return bytes(out)


def _small_streams():
    """Streams whose items are known: their bytes after the header are
    checked here, so that a change of the encoder shows as such."""
    streams = {data: zt.compress(data) for data in (b"abcdefgh", b"abcdefghij", b"abcabcabcabc")}
    assert streams[b"abcdefgh"][16:] == b"\xff" + b"abcdefgh"                # 8 literals
    assert streams[b"abcdefghij"][16:] == b"\xff" + b"abcdefgh" + b"\x03ij"  # and 2 more
    assert streams[b"abcabcabcabc"][16:] == b"\x07abc\xee\xf6"    # 3 literals, a reference
    return streams


_STREAMS = _small_streams()
# (stream, where it is cut, what it decodes to): None where its bytes show
# the cut.
CUTS = [
    (_STREAMS[b"abcdefgh"], 17, None),                 # a flag byte alone
    (_STREAMS[b"abcdefgh"], 20, None),                 # 3 of the 8 literals it announces
    (_STREAMS[b"abcdefgh"], 25, b"abcdefgh"),          # whole
    (_STREAMS[b"abcdefghij"], 25, b"abcdefgh"),        # at the end of a group: looks whole
    (_STREAMS[b"abcdefghij"], 26, None),               # the next flag byte alone
    (_STREAMS[b"abcdefghij"], 27, None),               # 1 of the 2 literals announced
    (_STREAMS[b"abcabcabcabc"], 20, b"abc"),           # next, a reference's 0 bit: looks whole
    (_STREAMS[b"abcabcabcabc"], 21, None),             # inside the reference
    (_STREAMS[b"abcabcabcabc"], 22, b"abcabcabcabc"),  # whole
    (_STREAMS[b"abcdefgh"], 12, None),                 # inside the header, after byte 9
]


def decoded_or_error(call):
    """What call returns, or the type of the error it raises."""
    try:
        return call()
    except Exception as error:  # its type is the answer
        return type(error)

"""Shared fixtures of the zt tests; hypothesis kept short and free of
deadlines, so that a loaded machine passes as an idle one does."""
import os
import shutil

import pytest
from hypothesis import settings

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

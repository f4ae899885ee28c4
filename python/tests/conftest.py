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

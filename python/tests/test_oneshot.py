"""zt.compress and zt.decompress: round trips, the header, the library's and
ztcompress's bytes, and the errors of bad arguments."""
import mmap
import os
import re
import subprocess
import sys

import pytest
from hypothesis import given, strategies as st

import zt

from conftest import CUTS, decoded_or_error, text_like

HEADER = 16
# Any bytes, and bytes that repeat (as real data does), so that both
# literals and references get coded.
data_strategy = st.one_of(
    st.binary(max_size=3000),
    st.builds(lambda parts, times: b"".join(parts) * times,
              st.lists(st.binary(min_size=1, max_size=40), max_size=8), st.integers(1, 300)))


@given(data=data_strategy, level=st.integers(1, 9), threads=st.integers(0, 4),
       raw=st.booleans())
def test_round_trip(data, level, threads, raw):
    packed = zt.compress(data, level, threads=threads, raw=raw)
    assert zt.decompress(packed, raw=raw) == data
    assert packed == zt.compress(data, level, raw=raw)


def test_raw_is_the_file_without_its_header(sample):
    packed = zt.compress(sample)
    assert zt.compress(sample, raw=True) == packed[HEADER:]
    assert zt.decompress(packed[HEADER:], raw=True) == sample


@pytest.mark.parametrize("level", [1, 5, 9])
def test_every_thread_count_gives_the_same_bytes(sample, level):
    one = zt.compress(sample, level)
    assert zt.decompress(one) == sample
    for threads in (0, 2, 3):
        assert zt.compress(sample, level, threads=threads) == one


def test_level_9_is_ztcompress_9(sample, ztcompress, tmp_path):
    plain = tmp_path / "sample"
    plain.write_bytes(sample)
    subprocess.run([ztcompress, "-9", str(plain), str(tmp_path / "sample.zt")], check=True)
    assert zt.compress(sample, 9) == (tmp_path / "sample.zt").read_bytes()
    assert zt.compress(sample) == (tmp_path / "sample.zt").read_bytes()


def test_every_bytes_like_object(sample, tmp_path):
    packed = zt.compress(sample)
    path = tmp_path / "sample.zt"
    path.write_bytes(packed)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert zt.decompress(mapped) == sample
    for kind in (bytearray, memoryview):
        assert zt.compress(kind(sample)) == packed
        assert zt.decompress(kind(packed)) == sample
    assert zt.decompress(memoryview(b"??" + packed)[2:]) == sample


def test_empty_input_is_the_header_alone():
    packed = zt.compress(b"")
    assert len(packed) == HEADER
    assert zt.decompress(packed) == b""
    assert zt.compress(b"", raw=True) == b""
    assert zt.decompress(b"", raw=True) == b""


@pytest.mark.parametrize("stream, size, expected", CUTS)
def test_a_cut_that_the_bytes_show_is_zterror(stream, size, expected):
    if expected is None:
        with pytest.raises(zt.ZtError, match="^the stream was cut short: "):
            zt.decompress(stream[:size])
    else:
        assert zt.decompress(stream[:size]) == expected


@pytest.mark.parametrize("level", range(1, 10))
def test_every_cut_is_refused_or_a_prefix(level):
    """Cut anywhere, a stream of text and random bytes gives ZtError or a
    prefix of its data, never other bytes; whole, it is never refused.  Both
    answers come up, at every level."""
    data = text_like(1500) + os.urandom(300) + text_like(600)
    packed = zt.compress(data, level)
    answers = [decoded_or_error(lambda: zt.decompress(packed[:size]))
               for size in range(16, len(packed))]
    assert zt.decompress(packed) == data
    assert all(answer is zt.ZtError or data.startswith(answer) for answer in answers)
    assert zt.ZtError in answers and any(answer is not zt.ZtError for answer in answers)


@pytest.mark.parametrize("data", [
    b"",                                   # no header at all
    b"\xffKRV",                            # cut short inside the compared bytes
    b"PK\x03\x04" + bytes(40),             # another format
])
def test_foreign_or_missing_header_is_zterror(data):
    with pytest.raises(zt.ZtError):
        zt.decompress(data)


def test_the_header_rule_byte_by_byte():
    """Bytes 0 to 3, 8 and 9 are compared, the others not; an input that
    ends before byte 9 is not the format's, one that ends after it but
    before byte 16 is a header cut short."""
    header = zt.compress(b"")
    for size in range(HEADER):
        with pytest.raises(zt.ZtError, match="^not a ZT" if size < 10 else "^the stream was cut"):
            zt.decompress(header[:size])
    assert zt.decompress(header) == b""
    packed = zt.compress(b"some data")
    for index in range(HEADER):
        changed = packed[:index] + bytes([packed[index] ^ 0x40]) + packed[index + 1:]
        if index in (0, 1, 2, 3, 8, 9):
            with pytest.raises(zt.ZtError):
                zt.decompress(changed)
        else:
            assert zt.decompress(changed) == b"some data"


def test_the_package_s_names_are_its_own():
    """The classes and open, as the documentation shows them: zt.ZtFile,
    not zt._file.ZtFile."""
    assert issubclass(zt.ZtError, Exception)
    for name in ("ZtError", "ZtCompressor", "ZtDecompressor", "ZtFile", "open"):
        assert getattr(zt, name).__module__ == "zt", name


@pytest.mark.parametrize("call, error", [
    (lambda: zt.compress("text"), TypeError),
    (lambda: zt.compress(None), TypeError),
    (lambda: zt.compress(b"", "9"), TypeError),
    (lambda: zt.compress(b"", 9, 2), TypeError),          # threads is keyword-only
    (lambda: zt.compress(b"", threads="2"), TypeError),
    (lambda: zt.compress(b"", 0), ValueError),
    (lambda: zt.compress(b"", 10), ValueError),
    (lambda: zt.compress(b"", threads=-1), ValueError),
    (lambda: zt.compress(b"", threads=1 << 40), ValueError),
    (lambda: zt.compress(b"", bogus=1), TypeError),
    (lambda: zt.decompress("text"), TypeError),
    (lambda: zt.decompress(b"", 1), TypeError),
    (lambda: zt.decompress(b"", threads=-1), ValueError),
    (lambda: zt.decompress(b"", threads=1.0), TypeError),
    (lambda: zt.ZtDecompressor(threads=-1), ValueError),
    (lambda: zt.ZtDecompressor(threads=1 << 40), ValueError),
    (lambda: zt.ZtCompressor(0), ValueError),
    (lambda: zt.ZtCompressor(threads=-2), ValueError),
    (lambda: zt.ZtCompressor().compress("text"), TypeError),
    (lambda: zt.ZtDecompressor(True), TypeError),          # raw is keyword-only
    (lambda: zt.ZtDecompressor().decompress("text"), TypeError),
    (lambda: zt.ZtDecompressor().decompress(b"", "1"), TypeError),
])
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


# Prepares `packed` in a fresh process, then holds its address space to what
# it has plus ROOM bytes.
LIMITED = """
import os, resource, sys, zt
from conftest import text_like
packed = zt.compress({data}, 1)
with open('/proc/self/status') as status:
    vm = next(int(line.split()[1]) for line in status if line.startswith('VmSize:')) << 10
resource.setrlimit(resource.RLIMIT_AS, (vm + {room}, resource.RLIM_INFINITY))
"""


def run_limited(data, room, body):
    script = LIMITED.format(data=data, room=room) + body
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True, cwd=os.path.dirname(__file__))
    return result.stdout


def test_out_of_memory_is_memoryerror_with_a_message():
    """A stream that expands beyond the address space left raises
    MemoryError that says what it could not get, and the interpreter goes
    on."""
    out = run_limited("bytes(64 << 20)", 24 << 20, """
for call in (lambda: zt.decompress(packed), lambda: zt.ZtDecompressor().decompress(packed)):
    try:
        call()
    except MemoryError as error:
        print(error)
print(zt.decompress(packed[:1000]) == bytes(len(zt.decompress(packed[:1000]))))
""")
    lines = out.splitlines()
    assert len(lines) == 3 and lines[2] == "True"
    for line in lines[:2]:
        assert re.fullmatch(r"out of memory: cannot allocate \d+ bytes for the output", line)


# In a process held to the address space it has, takes from malloc every
# free piece of SMALLEST bytes or more, then makes one call and says how
# it went.
STARVED = """
import ctypes, os, resource, zt
from conftest import text_like
packed = zt.compress(text_like(200_000), 1)
fed = zt.ZtDecompressor()
held = zt.ZtDecompressor()
held.decompress(packed, 10)
with open('/proc/self/status') as status:
    vm = next(int(line.split()[1]) for line in status if line.startswith('VmSize:')) << 10
resource.setrlimit(resource.RLIMIT_AS, (vm, resource.RLIM_INFINITY))
malloc = ctypes.CDLL(None).malloc
malloc.restype, malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
for size in range(4096, {smallest} - 1, -8):
    while malloc(size):
        pass
try:
    {call}
    os.write(1, b"made")
except MemoryError as error:
    os.write(1, str(error).encode())
os._exit(0)
"""


@pytest.mark.parametrize("smallest, call, what", [
    (4096, "zt.ZtDecompressor()", "a decoder"),
    (4096, "zt.decompress(packed)", "a decoder"),
    (4096, "zt.ZtCompressor()", "an encoder"),
    (4096, "zt.compress(b'data')", "an encoder"),
    (4096, "fed.decompress(packed, 10)", "the input held back for the next call"),
    (4096, "held.decompress(packed, 10)", "the input held back for the next call"),
    (8, "zt.ZtDecompressor()", "a lock"),
    (8, "zt.ZtCompressor()", "a lock"),
])
def test_what_cannot_be_had_is_memoryerror_that_names_it(smallest, call, what):
    """With malloc starved of every piece of 4 KiB or more (the codec's
    contexts, the input held back), or of every piece at all (a lock),
    each call raises MemoryError that says what it lacked."""
    script = STARVED.format(smallest=smallest, call=call)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True, cwd=os.path.dirname(__file__))
    assert (result.stdout, result.stderr) == (f"out of memory: cannot allocate {what}", "")


@pytest.mark.parametrize("data", ["os.urandom(32 << 20)", "text_like(32 << 20)"])
def test_decompress_needs_about_the_decoded_size(data):
    """The output grows as it is decoded: 32 MiB come out within 48 MiB of
    address space beyond the input (the allocator's moves included), where
    a buffer of four times the input, or one that doubles past 16 MiB, would
    not fit."""
    out = run_limited(data, 48 << 20, """
print(len(zt.decompress(packed)))
""")
    assert out == f"{32 << 20}\n"


@pytest.fixture(scope="module")
def large():
    """Input that the decoder's threads take part in: several of their
    512 KiB chunks, compressible and not."""
    data = text_like(3 << 20) + os.urandom(1 << 20) + text_like(2 << 20)
    return data, zt.compress(data, 1)


@pytest.mark.parametrize("threads", [0, 2, 3])
def test_decoding_threads_give_the_same_data(large, threads):
    data, packed = large
    assert zt.decompress(packed, threads=threads) == data
    assert zt.decompress(packed[16:], threads=threads, raw=True) == data
    for size in (len(packed) // 2, len(packed) // 2 + 1, len(packed) - 1):
        answer = decoded_or_error(lambda: zt.decompress(packed[:size]))
        assert decoded_or_error(lambda: zt.decompress(packed[:size], threads=threads)) == answer


def test_versions():
    assert zt.__version__.count(".") == 2
    assert zt.LIBRARY_VERSION.count(".") == 2


def test_nothing_starts_a_thread_by_default(tmp_path):
    """Where no thread may start (RLIMIT_NPROC of 0, as an unprivileged
    user, since root is not held to it), every entry point codes on the
    caller's thread by default, on input that threads would take part in;
    asking for 2 threads fails as the control."""
    script = """
import io, os, resource, sys, zt
from conftest import text_like
data = text_like(3 << 20)
packed = zt.compress(data, 1)
if os.geteuid() == 0:
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))

def compressed(**threads):
    compressor = zt.ZtCompressor(1, **threads)
    return compressor.compress(data) + compressor.flush()

def decompressed(**threads):
    return zt.ZtDecompressor(**threads).decompress(packed)

def written(**threads):
    with zt.ZtFile(io.BytesIO(), "w", level=1, **threads) as f:
        f.write(data)

def read(**threads):
    with zt.ZtFile(io.BytesIO(packed), **threads) as f:
        return f.read()

for call in (lambda **threads: zt.decompress(packed, **threads),
             lambda **threads: zt.compress(data, 1, **threads),
             compressed, decompressed, written, read):
    call()
    try:
        call(threads=2)
        print("a thread started")
    except MemoryError:
        print("no thread could start")
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True, cwd=os.path.dirname(__file__))
    assert result.stdout == "no thread could start\n" * 6


def test_the_largest_thread_count_is_taken():
    """2**32 - 1 threads, which mean 256, on input too small for any."""
    assert zt.compress(b"abc", threads=(1 << 32) - 1) == zt.compress(b"abc")
    assert zt.ZtDecompressor(threads=(1 << 32) - 1).decompress(zt.compress(b"abc")) == b"abc"

"""zt.compress and zt.decompress: round trips, the header, the library's and
ztcompress's bytes, and the errors of bad arguments."""
import mmap
import subprocess
import sys

import pytest
from hypothesis import given, strategies as st

import zt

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


def test_a_truncated_file_decodes_to_a_prefix(sample):
    packed = zt.compress(sample)
    short = zt.decompress(packed[: len(packed) // 2])
    assert 0 < len(short) < len(sample) and sample.startswith(short)


@pytest.mark.parametrize("data", [
    b"",                                   # no header at all
    b"\xffKRV",                            # cut short inside the compared bytes
    b"PK\x03\x04" + bytes(40),             # another format
])
def test_foreign_or_missing_header_is_zterror(data):
    with pytest.raises(zt.ZtError):
        zt.decompress(data)


def test_zterror_is_an_exception_of_the_package():
    assert issubclass(zt.ZtError, Exception) and zt.ZtError.__module__ == "zt"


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


def test_out_of_memory_is_memoryerror():
    """A stream that expands beyond the address space left raises
    MemoryError, and the interpreter goes on."""
    script = """
import resource, zt
bomb = zt.compress(bytes(64 << 20), 1)
with open('/proc/self/status') as status:
    vm = next(int(line.split()[1]) for line in status if line.startswith('VmSize:')) << 10
resource.setrlimit(resource.RLIMIT_AS, (vm + (24 << 20), resource.RLIM_INFINITY))
try:
    zt.decompress(bomb)
except MemoryError:
    print('MemoryError')
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True)
    assert result.stdout == "MemoryError\n"


def test_versions():
    assert zt.__version__.count(".") == 2
    assert zt.LIBRARY_VERSION.count(".") == 2

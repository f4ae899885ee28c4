"""ZtCompressor and ZtDecompressor: any split of the input and any
max_length give the one-shot bytes; needs_input, eof and unused_data."""
import pickle
import sys
import threading

import pytest
from hypothesis import given, strategies as st

import zt

from test_oneshot import data_strategy


def split(data, cuts):
    points = sorted({cut % (len(data) + 1) for cut in cuts})
    return [data[a:b] for a, b in zip([0] + points, points + [len(data)])]


def decode_in_pieces(pieces, max_length, raw=False, threads=1):
    decompressor = zt.ZtDecompressor(threads=threads, raw=raw)
    out = []
    for piece in pieces:
        out.append(decompressor.decompress(piece, max_length))
        while not decompressor.needs_input:
            out.append(decompressor.decompress(b"", max_length))
        assert max_length < 0 or all(len(chunk) <= max_length for chunk in out)
    assert decompressor.eof is False and decompressor.unused_data == b""
    return b"".join(out)


@given(data=data_strategy, cuts=st.lists(st.integers(0, 1 << 16), max_size=6),
       level=st.integers(1, 9), threads=st.integers(0, 3), raw=st.booleans())
def test_compressor_in_pieces_gives_the_one_shot_bytes(data, cuts, level, threads, raw):
    compressor = zt.ZtCompressor(level, threads=threads, raw=raw)
    packed = b"".join(compressor.compress(piece) for piece in split(data, cuts))
    packed += compressor.flush()
    assert packed == zt.compress(data, level, raw=raw)


@given(data=data_strategy, cuts=st.lists(st.integers(0, 1 << 16), max_size=6),
       max_length=st.one_of(st.just(-1), st.integers(1, 5000)), raw=st.booleans())
def test_decompressor_in_pieces_gives_the_data(data, cuts, max_length, raw):
    packed = zt.compress(data, 1, raw=raw)
    assert decode_in_pieces(split(packed, cuts), max_length, raw) == data


def test_byte_at_a_time_in_and_out(sample):
    data = sample[:20_000]
    packed = zt.compress(data)
    assert decode_in_pieces([packed[i:i + 1] for i in range(len(packed))], 1) == data


def test_max_length_holds_output_back(sample):
    decompressor = zt.ZtDecompressor()
    packed = zt.compress(sample)
    assert decompressor.needs_input
    assert decompressor.decompress(packed, 0) == b""
    assert not decompressor.needs_input
    first = decompressor.decompress(b"", 1000)
    assert first == sample[:1000] and not decompressor.needs_input
    # New input while output is pending queues behind what was held back.
    rest = decompressor.decompress(b"", -1)
    assert first + rest == sample and decompressor.needs_input


def test_flush_ends_the_stream():
    compressor = zt.ZtCompressor()
    packed = compressor.compress(b"abc")
    assert zt.decompress(packed + compressor.flush()) == b"abc"
    with pytest.raises(ValueError):
        compressor.flush()
    with pytest.raises(ValueError):
        compressor.compress(b"more")


def test_foreign_header_is_zterror_and_stays_one():
    decompressor = zt.ZtDecompressor()
    packed = zt.compress(b"data")
    assert decompressor.decompress(packed[:2]) == b""
    with pytest.raises(zt.ZtError):
        decompressor.decompress(b"XX" + packed[4:])
    with pytest.raises(zt.ZtError):
        decompressor.decompress(b"")


def test_python_threads_side_by_side(sample):
    """The codec runs without the GIL: threads at work at once each get
    their own whole result."""
    packed = zt.compress(sample, 1)
    results = [None] * 4

    def work(index):
        decompressor = zt.ZtDecompressor()
        results[index] = (zt.decompress(packed) == sample,
                          decompressor.decompress(packed, 100_000) == sample[:100_000],
                          zt.compress(sample, 1, threads=2) == packed)

    threads = [threading.Thread(target=work, args=(index,)) for index in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [(True, True, True)] * 4


def test_defaults_are_those_of_compress(sample):
    """On data where every level gives other bytes, the compressor's default
    is zt.compress's, level 9."""
    by_level = [zt.compress(sample, level) for level in range(1, 10)]
    assert len(set(by_level)) == 9
    compressor = zt.ZtCompressor()
    assert compressor.compress(sample) + compressor.flush() == zt.compress(sample) == by_level[8]


@pytest.mark.parametrize("threads", [0, 2, 3])
def test_decompressor_threads_in_large_and_limited_pieces(sample, threads):
    data = sample * 12  # several of the threads' 512 KiB chunks
    packed = zt.compress(data, 1)
    assert decode_in_pieces(split(packed, [1 << 20, 3 << 20]), -1, threads=threads) == data
    decompressor = zt.ZtDecompressor(threads=threads)
    out = [decompressor.decompress(packed[:2 << 20], 1 << 20)]
    while not decompressor.needs_input:
        out.append(decompressor.decompress(b"", 1 << 20))
    out.append(decompressor.decompress(packed[2 << 20:]))
    assert b"".join(out) == data


def test_returned_objects_hold_no_extra_reference(sample):
    """A new result is referenced by its name alone; shared ones (False,
    True, b"") keep their counts however often they are returned."""
    packed = zt.compress(sample)
    compressor = zt.ZtCompressor()
    decompressor = zt.ZtDecompressor()
    for call in (lambda: zt.compress(sample), lambda: zt.decompress(packed),
                 lambda: compressor.compress(sample), compressor.flush,
                 lambda: decompressor.decompress(packed, 1000)):
        result = call()
        assert sys.getrefcount(result) == 2  # result, and getrefcount's argument
    for call in (lambda: decompressor.eof, lambda: decompressor.needs_input,
                 lambda: decompressor.unused_data, lambda: decompressor.decompress(b"", 0)):
        shared = call()
        before = sys.getrefcount(shared)
        for _ in range(1000):
            call()
        assert sys.getrefcount(shared) == before


@pytest.mark.parametrize("make, call", [
    (zt.ZtCompressor, lambda c: c.__init__()),
    (zt.ZtDecompressor, lambda d: d.__init__()),
])
def test_init_once_only(make, call):
    codec = make()
    with pytest.raises(RuntimeError, match="already initialised"):
        call(codec)


@pytest.mark.parametrize("make", [zt.ZtCompressor, zt.ZtDecompressor])
def test_not_picklable(make):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError):
            pickle.dumps(make(), protocol)


def test_uninitialised_objects_refuse():
    for codec, call in ((zt.ZtCompressor.__new__(zt.ZtCompressor), lambda c: c.compress(b"")),
                        (zt.ZtDecompressor.__new__(zt.ZtDecompressor),
                         lambda d: d.decompress(b""))):
        with pytest.raises(ValueError, match="not initialised"):
            call(codec)

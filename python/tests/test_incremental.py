"""ZtCompressor and ZtDecompressor: any split of the input and any
max_length give the one-shot bytes; needs_input, eof and unused_data."""
import threading

import pytest
from hypothesis import given, strategies as st

import zt

from test_oneshot import data_strategy


def split(data, cuts):
    points = sorted({cut % (len(data) + 1) for cut in cuts})
    return [data[a:b] for a, b in zip([0] + points, points + [len(data)])]


def decode_in_pieces(pieces, max_length, raw=False):
    decompressor = zt.ZtDecompressor(raw=raw)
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

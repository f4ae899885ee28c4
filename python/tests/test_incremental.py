"""ZtCompressor and ZtDecompressor: any split of the input and any
max_length give the one-shot bytes; needs_input, eof and unused_data; b""
for the end of the stream."""
import pickle
import sys
import threading

import pytest
from hypothesis import given, strategies as st

import zt

from conftest import CUTS, text_like
from test_oneshot import data_strategy


def split(data, cuts):
    points = sorted({cut % (len(data) + 1) for cut in cuts})
    return [data[a:b] for a, b in zip([0] + points, points + [len(data)])]


def decode_in_pieces(pieces, max_length, raw=False, threads=1):
    """Empty pieces are skipped, as a reader that has nothing yet must; the
    end is the loop of bz2's and lzma's documentation."""
    decompressor = zt.ZtDecompressor(threads=threads, raw=raw)
    out = []
    for piece in filter(None, pieces):
        out.append(decompressor.decompress(piece, max_length))
        while not decompressor.needs_input:
            out.append(decompressor.decompress(b"", max_length))
        assert decompressor.eof is False
    while not decompressor.eof:
        out.append(decompressor.decompress(b"", max_length))
    assert max_length < 0 or all(len(chunk) <= max_length for chunk in out)
    assert decompressor.unused_data == b"" and decompressor.needs_input is False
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


def test_max_length_is_filled_while_more_is_to_come():
    """A call hands out max_length bytes when the stream holds more, also
    past the first guess of the output's size (4 times the input)."""
    data = bytes(8 << 20)
    packed = zt.compress(data, 1)
    decompressor = zt.ZtDecompressor()
    for max_length in (6 << 20, 1, 10_000):
        assert decompressor.decompress(packed if max_length == 6 << 20 else b"",
                                       max_length) == bytes(max_length)


@pytest.mark.parametrize("max_length", [1, 2, 3, 100])
@pytest.mark.parametrize("piece", [1, 2, 7, 40, 3000])
def test_new_input_queues_behind_the_input_held_back(max_length, piece):
    """Pieces given while input is still held back (needs_input False)
    join it, whatever part of it the calls before took."""
    data = bytes(range(256)) * 3 + text_like(5000)  # literals, then references
    packed = zt.compress(data)
    decompressor = zt.ZtDecompressor()
    out = [decompressor.decompress(packed[start:start + piece], max_length)
           for start in range(0, len(packed), piece)]
    while not decompressor.eof:
        out.append(decompressor.decompress(b"", max_length))
    assert b"".join(out) == data


def test_flush_ends_the_stream():
    compressor = zt.ZtCompressor()
    packed = compressor.compress(b"abc")
    assert zt.decompress(packed + compressor.flush()) == b"abc"
    with pytest.raises(ValueError):
        compressor.flush()
    with pytest.raises(ValueError):
        compressor.compress(b"more")


def test_the_stdlib_loop_ends(sample):
    """The loop of bz2's and lzma's documentation, after the whole input:
    it hands out what is pending, then b"" with nothing pending ends the
    stream.  After the end, data is an EOFError, as in bz2, b"" gives b"",
    and eof stays True."""
    decompressor = zt.ZtDecompressor()
    out = decompressor.decompress(zt.compress(sample), max_length=10_000)
    calls = 0
    while not decompressor.eof:
        out += decompressor.decompress(b"", max_length=10_000)
        calls += 1
    assert out == sample and calls <= len(sample) // 10_000 + 1  # the end: one call at most
    assert not decompressor.needs_input
    for data in (b"x", bytearray(b"more"), zt.compress(b"")):
        with pytest.raises(EOFError, match="already ended"):
            decompressor.decompress(data)
    assert decompressor.decompress(b"") == b"" and decompressor.eof


@pytest.mark.parametrize("stream, size, expected", CUTS)
def test_the_end_judges_the_stream(stream, size, expected):
    """b"" at the end gives eof for a stream that may be whole, and ZtError
    (with eof still False, and again on every later call) for a visible
    cut, whatever the pieces."""
    for pieces in ([stream[:size]], [stream[:size][i:i + 1] for i in range(size)]):
        decompressor = zt.ZtDecompressor()
        out = b"".join(decompressor.decompress(piece) for piece in pieces)
        if expected is None:
            for _ in range(2):
                with pytest.raises(zt.ZtError, match="cut short"):
                    decompressor.decompress(b"")
            with pytest.raises(zt.ZtError, match="cut short"):
                decompressor.decompress(b"more")
            assert not decompressor.eof
        else:
            assert decompressor.decompress(b"") == b"" and decompressor.eof
            assert out == expected


@pytest.mark.parametrize("raw, given, answer", [
    (False, b"", zt.ZtError),                    # no header: not the format's
    (False, zt.compress(b"")[:9], zt.ZtError),   # ends before byte 9
    (True, b"", True),                           # an empty bare stream is whole
    (False, zt.compress(b""), True),             # the header alone
])
def test_the_end_of_a_short_stream(raw, given, answer):
    decompressor = zt.ZtDecompressor(raw=raw)
    if given:
        decompressor.decompress(given)
    if answer is zt.ZtError:
        with pytest.raises(zt.ZtError, match="not a ZT"):
            decompressor.decompress(b"")
    else:
        assert decompressor.decompress(b"") == b"" and decompressor.eof is answer


def test_an_empty_piece_mid_stream_ends_it(sample):
    """What a caller that passes b"" for "no data yet" gets: the stream ends
    where it stands, when it may be whole there, and the rest of its data
    is an EOFError; with output pending, b"" hands it out instead."""
    packed = zt.compress(b"abcdefghijklmnop" + sample)
    decompressor = zt.ZtDecompressor()
    assert decompressor.decompress(packed[:25]) == b"abcdefgh"   # a whole group
    assert decompressor.decompress(b"") == b"" and decompressor.eof
    with pytest.raises(EOFError):
        decompressor.decompress(packed[25:])
    pending = zt.ZtDecompressor()
    assert pending.decompress(packed, 5) == b"abcde" and not pending.needs_input
    assert pending.decompress(b"", 5) == b"fghij" and not pending.eof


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
    ended = zt.ZtDecompressor(raw=True)
    for call in (lambda: decompressor.eof, lambda: decompressor.needs_input,
                 lambda: decompressor.unused_data, lambda: decompressor.decompress(b"", 0),
                 lambda: zt.ZtDecompressor(raw=True).decompress(b""),   # the end
                 lambda: ended.decompress(b""), lambda: ended.eof):      # after it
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

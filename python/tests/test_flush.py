"""FLUSH_BLOCK and ZtFile.flush(): after a flush all but the last flag
group's few items are out, the stream goes on with the same window, and
the bytes decode alike with our decoder and the classic one."""
import io

import pytest

import zt

from conftest import classic_decode, text_like

HEADER = 16
# A flag group's last 7 items, of at most 18 bytes each.
HELD_BACK = 7 * 18


def flushed_stream(pieces, level, threads, raw=False):
    """The output after each piece and its flush, and the whole stream."""
    compressor = zt.ZtCompressor(level, threads=threads, raw=raw)
    outputs = []
    for piece in pieces:
        outputs.append(compressor.compress(piece) + compressor.flush(zt.ZtCompressor.FLUSH_BLOCK))
    return outputs, b"".join(outputs) + compressor.flush()


@pytest.fixture(scope="module")
def pieces(sample):
    """Pieces of every kind of size, from one byte to several blocks."""
    data = text_like(3 << 20)
    sizes = [1, 2, 64 << 10, 5, 1 << 20, 100, 2 << 20]
    cuts = [sum(sizes[:n]) for n in range(len(sizes) + 1)]
    return [sample[:7]] + [data[a:b] for a, b in zip(cuts, cuts[1:])] + [sample]


@pytest.mark.parametrize("level", [1, 9])
def test_after_each_flush_all_but_a_few_items_decode(pieces, level):
    by_threads = {}
    for threads in (1, 2, 3, 0):
        outputs, whole = flushed_stream(pieces, level, threads)
        written = b""
        so_far = b""
        for piece, output in zip(pieces, outputs):
            written += piece
            so_far += output
            decoded = zt.decompress(so_far)
            assert written.startswith(decoded) and len(written) - len(decoded) <= HELD_BACK
        data = b"".join(pieces)
        assert zt.decompress(whole) == data
        by_threads[threads] = whole
    # Where the flushes fall decides the bytes, not the thread count.
    assert len(set(by_threads.values())) == 1
    assert classic_decode(by_threads[1][HEADER:]) == data


def test_the_window_reaches_back_across_a_flush():
    """Repeated text after a flush is coded as references into what came
    before it, not as literals again."""
    text = text_like(40_000)
    compressor = zt.ZtCompressor()
    first = compressor.compress(text) + compressor.flush(zt.ZtCompressor.FLUSH_BLOCK)
    second = compressor.compress(text[-3000:]) + compressor.flush()
    assert len(second) < 600
    assert zt.decompress(first + second) == text + text[-3000:]
    assert classic_decode((first + second)[HEADER:]) == text + text[-3000:]


@pytest.mark.parametrize("threads", [1, 2])
def test_the_split_between_flushes_does_not_matter(sample, threads):
    whole_pieces = [sample[:150_000], sample[150_000:]]
    split_pieces = [sample[:1], sample[1:150_000], sample[150_000:300_000], sample[300_000:]]
    one = zt.ZtCompressor(threads=threads)
    other = zt.ZtCompressor(threads=threads)
    first = one.compress(whole_pieces[0]) + one.flush(zt.ZtCompressor.FLUSH_BLOCK) + \
        one.compress(whole_pieces[1]) + one.flush()
    second = b"".join(other.compress(piece) for piece in split_pieces[:2])
    second += other.flush(zt.ZtCompressor.FLUSH_BLOCK)
    second += b"".join(other.compress(piece) for piece in split_pieces[2:]) + other.flush()
    assert first == second and zt.decompress(first) == sample


def test_flush_modes_and_their_turns(sample):
    compressor = zt.ZtCompressor(raw=True)
    assert compressor.flush(zt.ZtCompressor.FLUSH_BLOCK) == b""     # nothing yet: no header
    out = compressor.compress(sample[:1000]) + compressor.flush(mode=zt.ZtCompressor.FLUSH_BLOCK)
    assert compressor.flush(zt.ZtCompressor.FLUSH_BLOCK) == b""     # nothing new
    out += compressor.flush(zt.ZtCompressor.FLUSH_FINISH)
    assert zt.decompress(out, raw=True) == sample[:1000]
    for mode in (zt.ZtCompressor.FLUSH_BLOCK, zt.ZtCompressor.FLUSH_FINISH):
        with pytest.raises(ValueError, match="ended"):
            compressor.flush(mode)
    header_only = zt.ZtCompressor()
    assert header_only.flush(zt.ZtCompressor.FLUSH_BLOCK) == zt.compress(b"")
    assert header_only.flush() == b""
    for mode in (0, 3, -1):
        with pytest.raises(ValueError, match="FLUSH_BLOCK"):
            zt.ZtCompressor().flush(mode)
    with pytest.raises(TypeError):
        zt.ZtCompressor().flush("block")
    assert zt.ZtCompressor.FLUSH_FINISH == 2 and zt.ZtCompressor.FLUSH_BLOCK == 1


@pytest.mark.parametrize("threads", [1, 2])
def test_file_flush_puts_nearly_all_on_disk(tmp_path, threads):
    """A log writer: after each flush, another reader of the file decodes
    all but the last few bytes."""
    path = tmp_path / "log.zt"
    written = b""
    with zt.open(path, "wb", threads=threads) as log:
        for n in range(1, 6):
            line = b"entry %d: " % n + text_like(n * 30_000)
            written += line
            log.write(line)
            log.flush()
            decoded = zt.decompress(path.read_bytes())
            assert written.startswith(decoded) and len(written) - len(decoded) <= HELD_BACK
    assert zt.decompress(path.read_bytes()) == written


def test_text_file_flush(tmp_path):
    path = tmp_path / "log.zt"
    with zt.open(path, "wt", encoding="utf-8") as log:
        log.write("ünïcode line\n" * 5000)
        log.flush()
        decoded = zt.decompress(path.read_bytes())
        assert len("ünïcode line\n".encode() * 5000) - len(decoded) <= HELD_BACK
    assert zt.decompress(path.read_bytes()) == "ünïcode line\n".encode() * 5000


def test_file_flush_when_reading_or_closed():
    reader = zt.ZtFile(io.BytesIO(zt.compress(b"data")))
    reader.flush()
    assert reader.read() == b"data"
    reader.close()
    writer = zt.ZtFile(io.BytesIO(), "w")
    writer.close()
    for f in (reader, writer):
        with pytest.raises(ValueError):
            f.flush()

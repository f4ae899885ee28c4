"""ZtFile and zt.open: reading, writing, seeking, text, tar streams, the
errors, and fsspec."""
import array
import io
import os
import subprocess
import sys
import tarfile

import pytest

import zt

from conftest import CUTS, decoded_or_error, text_like


@pytest.fixture
def packed_file(tmp_path, sample):
    path = tmp_path / "sample.zt"
    path.write_bytes(zt.compress(sample))
    return path


def test_write_then_read_by_name_and_by_file_object(tmp_path, sample):
    path = tmp_path / "out.zt"
    with zt.ZtFile(path, "w", level=5, threads=2) as f:
        assert f.mode == "wb" and f.name == str(path) and f.writable() and not f.readable()
        assert f.write(sample[:1000]) == 1000
        assert f.write(memoryview(sample)[1000:]) == len(sample) - 1000
        assert f.tell() == len(sample)
    assert f.closed
    assert path.read_bytes() == zt.compress(sample, 5)
    with open(path, "rb") as raw:
        with zt.ZtFile(raw) as f:
            assert f.mode == "rb" and f.fileno() == raw.fileno() and f.seekable()
            assert f.read() == sample
            assert f.read() == b""
        assert not raw.closed  # a file object given stays open


@pytest.mark.parametrize("threads", [1, 2])
def test_read1_gives_at_most_a_buffer_by_default(packed_file, sample, threads):
    """Also with threads, whose buffer is 8 MiB; read1(0) gives nothing."""
    with zt.open(packed_file, threads=threads) as f:
        assert f.read1(0) == b""
        first = f.read1()
        assert 0 < len(first) <= io.DEFAULT_BUFFER_SIZE and sample.startswith(first)


def test_the_default_encoding_s_warning_points_at_the_caller(tmp_path):
    """With -X warn_default_encoding, text mode without an encoding warns
    at the line that called zt.open, as the built-in open does."""
    script = "import zt\nf = zt.open('t.zt', 'wt')\nf.close()\n"
    result = subprocess.run([sys.executable, "-X", "warn_default_encoding", "-c", script],
                            cwd=tmp_path, capture_output=True, text=True, check=True)
    assert result.stderr.startswith('<string>:2: EncodingWarning: ')


def test_reading_in_every_manner(packed_file, sample):
    with zt.open(packed_file) as f:
        assert f.peek(1)[:1] == sample[:1] and f.tell() == 0
        assert f.read(10) == sample[:10]
        assert f.read1(5) == sample[10:15]
        buffer = bytearray(100)
        assert f.readinto(buffer) == 100 and buffer == sample[15:115]
        line = f.readline()
        assert sample[115:].startswith(line) and line.endswith(b"\n")
        assert f.readline(3) == sample[115 + len(line):118 + len(line)]
        position = f.tell()
        assert position == 118 + len(line)
        rest = list(f)
        assert b"".join(rest) == sample[position:]
        assert f.read(1) == b"" and f.read1() == b"" and f.peek() == b""


def test_seeking_both_ways(packed_file, sample):
    with zt.open(packed_file) as f:
        assert f.seek(300_000) == 300_000 and f.read(10) == sample[300_000:300_010]
        assert f.seek(1000) == 1000 and f.read(10) == sample[1000:1010]          # back
        assert f.seek(50_000, io.SEEK_CUR) == 51_010
        assert f.read(5) == sample[51_010:51_015]
        assert f.seek(-20, io.SEEK_CUR) == 50_995 and f.read(5) == sample[50_995:51_000]
        assert f.seek(-7, io.SEEK_END) == len(sample) - 7 and f.read() == sample[-7:]
        assert f.seek(len(sample) + 99) == len(sample) and f.read() == b""     # past the end
        assert f.seek(0) == 0 and f.read() == sample


def test_a_stream_that_starts_inside_a_file(tmp_path, sample):
    """A stream behind other bytes: seeking back starts again where the
    stream began, not at the file's start, also from beyond the read
    buffer and by every whence."""
    path = tmp_path / "behind"
    path.write_bytes(b"leading bytes" + zt.compress(sample))
    with open(path, "rb") as raw:
        raw.seek(13)
        with zt.ZtFile(raw) as f:
            assert f.read(100) == sample[:100]
            assert f.seek(5) == 5 and f.read(10) == sample[5:15]
            assert f.read(200_000) == sample[15:200_015]
            assert f.seek(5) == 5 and f.read(10) == sample[5:15]
            f.seek(300_000)
            assert f.seek(-299_980, io.SEEK_CUR) == 20 and f.read(5) == sample[20:25]
            assert f.seek(-len(sample) + 30, io.SEEK_END) == 30 and f.read(5) == sample[30:35]


@pytest.mark.parametrize("back_to", [0, 1, 8191, 8192, 100_000])
def test_seeking_back_from_beyond_the_read_buffer(packed_file, sample, back_to):
    """The buffer in front of the decoder holds 8 KiB: these seeks reach the
    decoder itself."""
    with zt.open(packed_file) as f:
        f.read(250_000)
        assert f.seek(back_to) == back_to and f.read(20_000) == sample[back_to:back_to + 20_000]
        assert f.tell() == back_to + 20_000
    with zt.open(packed_file) as f:
        assert f.seek(-5) == 0 and f.read(3) == sample[:3]   # before the start: the start


def test_writing_defaults_are_those_of_compress(tmp_path, sample):
    """On data where the levels give other bytes, ZtFile and open write
    zt.compress's default, level 9."""
    assert zt.compress(sample, 6) != zt.compress(sample)
    for index, make in enumerate((lambda p: zt.ZtFile(p, "w"), lambda p: zt.open(p, "wb"),
                                  lambda p: zt.open(p, "w"))):
        path = tmp_path / f"{index}.zt"
        with make(path) as f:
            f.write(sample)
        assert path.read_bytes() == zt.compress(sample)


def test_write_takes_any_buffer_and_counts_its_bytes(tmp_path):
    """write answers the buffer's size in bytes, not its length in items,
    for wide items and for more than one dimension."""
    wide = array.array("i", range(1000))
    grid = memoryview(bytes(range(256)) * 4).cast("B", (32, 32))
    doubles = memoryview(array.array("d", [0.5] * 60)).cast("B").cast("d", (6, 10))
    path = tmp_path / "buffers.zt"
    with zt.open(path, "wb") as f:
        assert f.write(wide) == 4000
        assert f.write(grid) == 1024
        assert f.write(doubles) == 480
        assert f.tell() == 5504
    assert zt.decompress(path.read_bytes()) == wide.tobytes() + grid.tobytes() + \
        doubles.tobytes()


@pytest.mark.parametrize("threads", [0, 2])
def test_reading_with_decoding_threads(tmp_path, sample, threads):
    data = sample * 12
    path = tmp_path / "large.zt"
    path.write_bytes(zt.compress(data, 1))
    with zt.open(path, threads=threads) as f:
        assert f.read(1000) == data[:1000]
        assert f.read() == data[1000:]
        assert f.seek(123_456) == 123_456 and f.read(10) == data[123_456:123_466]
    with zt.open(path, "rt", encoding="latin-1", newline="", threads=threads) as f:
        assert f.read() == data.decode("latin-1")


def test_memory_stays_flat_on_a_big_stream(tmp_path):
    """Reading 64 MiB in 64 KiB pieces raises a fresh process's peak
    resident memory by a few chunks at most (the benchmark does 256 MiB)."""
    path = tmp_path / "zeros.zt"
    with zt.open(path, "wb", level=1) as f:
        for _ in range(64):
            f.write(bytes(1 << 20))
    script = """
import sys, zt
def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
before, total = peak(), 0
with zt.open(sys.argv[1]) as f:
    while piece := f.read(64 << 10):
        total += len(piece)
print(total, peak() - before)
"""
    result = subprocess.run([sys.executable, "-P", "-c", script, str(path)], check=True,
                            capture_output=True, text=True)
    total, growth_kib = map(int, result.stdout.split())
    assert total == 64 << 20 and growth_kib < 8 << 10


def test_tar_streamed_through_zt_open(tmp_path):
    members = {"a.txt": text_like(100_000), "dir/b.bin": os.urandom(30_000), "empty": b""}
    archive = tmp_path / "files.tar.zt"
    with zt.open(archive, "wb", threads=2) as f, tarfile.open(fileobj=f, mode="w|") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    found = {}
    with zt.open(archive) as f, tarfile.open(fileobj=f, mode="r|") as tar:
        for member in tar:
            found[member.name] = tar.extractfile(member).read()
    assert found == members


def test_text_mode_with_non_ascii(tmp_path):
    text = "".join(f"{n} Grüße, 世界 🎄 naïve façade\n" for n in range(5000))
    path = tmp_path / "text.zt"
    with zt.open(path, "wt", encoding="utf-8") as f:
        f.write(text)
    assert zt.decompress(path.read_bytes()).decode("utf-8") == text
    with zt.open(path, "rt", encoding="utf-8") as f:
        assert f.readline() == "0 Grüße, 世界 🎄 naïve façade\n"
        assert f.read() == text[text.index("\n") + 1:]
    with zt.open(path, "rt", encoding="latin-1", errors="strict", newline="") as f:
        assert f.read() == text.encode("utf-8").decode("latin-1")


def test_exclusive_creation(tmp_path):
    path = tmp_path / "new.zt"
    with zt.open(path, "xb") as f:
        f.write(b"once")
    with pytest.raises(FileExistsError):
        zt.ZtFile(path, "x")
    assert zt.decompress(path.read_bytes()) == b"once"


def test_empty_file_is_an_empty_stream(tmp_path):
    path = tmp_path / "empty.zt"
    path.write_bytes(b"")
    with zt.open(path) as f:
        assert f.read() == b""


@pytest.mark.parametrize("content", [b"\xffK", b"\x1f\x8b\x08\x00" + bytes(100)])
def test_foreign_or_cut_header_is_zterror(tmp_path, content):
    path = tmp_path / "foreign.zt"
    path.write_bytes(content)
    with zt.open(path) as f:
        for _ in range(2):  # and again: the error stays
            with pytest.raises(zt.ZtError):
                f.read()


@pytest.mark.parametrize("mode", ["a", "ab", "at"])
def test_appending_is_refused(tmp_path, mode):
    path = tmp_path / "x.zt"
    with pytest.raises(ValueError, match="append"):
        zt.open(path, mode)
    assert not path.exists()


@pytest.mark.parametrize("call, error", [
    (lambda p: zt.ZtFile(p, "r+"), ValueError),
    (lambda p: zt.ZtFile(p, "rt"), ValueError),
    (lambda p: zt.ZtFile(p, 1), TypeError),
    (lambda p: zt.ZtFile(42), TypeError),
    (lambda p: zt.ZtFile(object(), "w"), TypeError),
    (lambda p: zt.ZtFile(p, "w", level=0), ValueError),
    (lambda p: zt.ZtFile(p, "r", level=10), ValueError),
    (lambda p: zt.ZtFile(p, "r", level=0), ValueError),
    (lambda p: zt.ZtFile(p, "w", level="9"), TypeError),
    (lambda p: zt.ZtFile(p, "w", threads=-1), ValueError),
    (lambda p: zt.open(p, "rbt"), ValueError),
    (lambda p: zt.open(p, "rb", encoding="utf-8"), ValueError),
    (lambda p: zt.open(p, "rb", errors="strict"), ValueError),
    (lambda p: zt.open(p, "rb", newline="\n"), ValueError),
])
def test_bad_arguments(packed_file, call, error):
    with pytest.raises(error):
        call(packed_file)


@pytest.mark.parametrize("make", [zt.open, zt.ZtFile])
def test_a_mode_that_is_not_a_str_is_a_typeerror(packed_file, make):
    with pytest.raises(TypeError, match="mode must be a str, not bytes"):
        make(packed_file, b"rb")


@pytest.mark.parametrize("mode", ["w", "x"])
@pytest.mark.parametrize("arguments, error, message", [
    ({"level": 0}, ValueError, "level must be between 1 and 9"),
    ({"level": "9"}, TypeError, "level must be an integer, not str"),
    ({"threads": -1}, ValueError, "threads must be 0"),
    ({"threads": 2.0}, TypeError, "threads must be an integer, not float"),
])
def test_bad_arguments_of_a_writer_touch_no_file(tmp_path, mode, arguments, error, message):
    """They are refused before the file is opened: an existing one is not
    emptied, a new one not made."""
    old, new = tmp_path / "old.zt", tmp_path / "new.zt"
    old.write_bytes(b"keep")
    for path in (old, new) if mode == "w" else (new,):
        with pytest.raises(error, match=message):
            zt.ZtFile(path, mode, **arguments)
    with pytest.raises(error, match=message):
        zt.open(new, mode + "t", **arguments)
    assert old.read_bytes() == b"keep" and not new.exists()


def test_wrong_direction_and_closed_file(packed_file, tmp_path):
    with zt.open(packed_file) as reader, zt.open(tmp_path / "w.zt", "wb") as writer:
        with pytest.raises(io.UnsupportedOperation):
            reader.write(b"x")
        with pytest.raises(io.UnsupportedOperation):
            writer.read()
        with pytest.raises(io.UnsupportedOperation):
            writer.seek(0)
    for f in (reader, writer):
        assert f.closed
        f.close()  # a second close is harmless
        for operation in (f.read, f.readline, f.peek, f.tell, f.fileno, lambda: f.seek(0),
                          lambda: f.write(b"x"), lambda: f.name, lambda: iter(f),
                          lambda: f.__enter__(), f.readable, f.writable, f.seekable,
                          f.read1, lambda: f.readinto(bytearray(1))):
            # Not the UnsupportedOperation (a ValueError) of the wrong way.
            with pytest.raises(ValueError, match="closed file"):
                operation()


def test_a_file_object_with_read_alone():
    class Reader:
        def __init__(self, data):
            self.read = io.BytesIO(data).read

    with zt.ZtFile(Reader(zt.compress(b"only read"))) as f:
        assert not f.seekable() and f.read() == b"only read"


def test_seeking_needs_a_seekable_file(packed_file):
    read_end, write_end = os.pipe()
    with open(write_end, "wb") as w:
        w.write(zt.compress(b"through a pipe"))
    with open(read_end, "rb") as r, zt.ZtFile(r) as f:
        assert not f.seekable()
        assert f.read(7) == b"through"
        with pytest.raises(io.UnsupportedOperation, match="the underlying file"):
            f.seek(0)
    with zt.open(packed_file) as f:
        with pytest.raises(ValueError, match="invalid whence"):
            f.seek(0, 3)


class TestFsspec:
    fsspec = pytest.importorskip("fsspec")

    def test_registered_for_the_zt_suffix(self):
        assert "zt" in self.fsspec.available_compressions()
        assert self.fsspec.utils.infer_compression("logs/day.zt") == "zt"

    @pytest.mark.parametrize("compression", ["zt", "infer"])
    def test_open_reads_and_writes(self, tmp_path, compression):
        path = str(tmp_path / "lines.zt")
        text = "ünïcode line\n" * 1000
        with self.fsspec.open(path, "wt", compression=compression, encoding="utf-8") as f:
            f.write(text)
        with open(path, "rb") as f:
            assert zt.decompress(f.read()) == text.encode("utf-8")
        with self.fsspec.open(path, "rt", compression=compression, encoding="utf-8") as f:
            assert f.read() == text

    def test_memory_filesystem(self, sample):
        with self.fsspec.open("memory://zt-test/sample.zt", "wb", compression="infer") as f:
            f.write(sample)
        with self.fsspec.open("memory://zt-test/sample.zt", "rb", compression="zt") as f:
            f.seek(123_456)
            assert f.read(100) == sample[123_456:123_556]


class TestWhatBz2AndLzmaCheckToo:
    """Cases that the standard library's own tests hold its bz2 and lzma
    files to, written here for ZtFile."""

    def test_lines_in_and_out_mixed_with_reads(self, tmp_path):
        lines = [b"first\n", b"\n", b"third line\n", b"no newline at the end"]
        path = tmp_path / "lines.zt"
        with zt.open(path, "wb") as f:
            f.writelines(lines)
        with zt.open(path) as f:
            assert f.readlines() == lines and f.readline() == b"" and f.readlines() == []
        with zt.open(path) as f:
            assert next(f) == lines[0] and f.read(1) == b"\n"
            assert f.readline(5) == b"third" and list(f) == [b" line\n", lines[3]]

    def test_reads_of_nothing_and_of_all(self, packed_file, sample):
        with zt.open(packed_file) as f:
            assert f.read(0) == b"" and f.tell() == 0
            assert f.read(None) == sample and f.read(None) == b""

    def test_an_underlying_file_that_gives_one_byte_at_a_time(self, sample):
        class Trickle(io.RawIOBase):
            def __init__(self, data):
                self._data = io.BytesIO(data)

            def readable(self):
                return True

            def readinto(self, buffer):
                return self._data.readinto(memoryview(buffer)[:1])

        with zt.ZtFile(Trickle(zt.compress(sample[:30_000]))) as f:
            assert f.read() == sample[:30_000]

    def test_readinto_a_buffer_of_wide_items(self, packed_file, sample):
        target = array.array("i", bytes(4000))
        with zt.open(packed_file) as f:
            assert f.readinto(target) == 4000 and target.tobytes() == sample[:4000]

    def test_in_memory_files(self, sample):
        buffer = io.BytesIO()
        with zt.ZtFile(buffer, "w") as f:
            f.write(sample)
            with pytest.raises(io.UnsupportedOperation):
                f.fileno()
            with pytest.raises(AttributeError):
                f.name
        assert zt.decompress(buffer.getvalue()) == sample
        buffer.seek(0)
        with zt.ZtFile(buffer) as f:
            assert f.read() == sample

    def test_names_and_descriptors(self, tmp_path, sample):
        path = tmp_path / "named.zt"
        with zt.open(bytes(path), "wb") as f:
            assert f.name == bytes(path)
            f.write(sample)
        with open(os.open(path, os.O_RDONLY), "rb") as raw, zt.ZtFile(raw) as f:
            assert f.name == raw.fileno() and f.read() == sample
        with pytest.raises(FileNotFoundError):
            zt.open(tmp_path / "missing.zt")

    def test_a_cut_file_reads_to_the_cut_then_raises_eoferror(self, tmp_path, sample):
        """As BZ2File does: the data before the cut comes out, then
        EOFError, and again; a cut that looks whole reads as a shorter
        file."""
        packed = zt.compress(sample)
        visible = next(size for size in range(len(packed) // 2, len(packed))
                       if decoded_or_error(lambda: zt.decompress(packed[:size])) is zt.ZtError)
        hidden = next(size for size in range(len(packed) // 2, len(packed))
                      if decoded_or_error(lambda: zt.decompress(packed[:size])) is not zt.ZtError)
        path = tmp_path / "cut.zt"
        path.write_bytes(packed[:visible])
        with zt.open(path) as f:
            head = f.read(len(sample) // 3)
            assert head == sample[:len(head)] and len(head) == len(sample) // 3
            for _ in range(2):
                with pytest.raises(EOFError, match="^the compressed file was cut short"):
                    f.read()
        path.write_bytes(packed[:hidden])
        with zt.open(path) as f:
            assert f.read() == zt.decompress(packed[:hidden])


@pytest.mark.parametrize("stream, size, expected", CUTS)
def test_reading_a_cut_file_agrees_with_decompress(stream, size, expected):
    """By any read, a file that decompress refuses as cut is an EOFError,
    and one it takes reads as decompress gives it."""
    for read in (lambda f: f.read(), lambda f: b"".join(iter(lambda: f.read(1), b""))):
        with zt.ZtFile(io.BytesIO(stream[:size])) as f:
            if expected is None:
                with pytest.raises(EOFError):
                    read(f)
            else:
                assert read(f) == expected


@pytest.mark.parametrize("size, error", [(0, None), (1, zt.ZtError), (9, zt.ZtError),
                                         (10, EOFError), (15, EOFError), (16, None)])
def test_a_file_that_ends_inside_the_header(size, error):
    """Before byte 9 it is not the format's; after it, a cut file."""
    with zt.ZtFile(io.BytesIO(zt.compress(b"")[:size])) as f:
        if error is None:
            assert f.read() == b""
        else:
            with pytest.raises(error):
                f.read()

    def test_empty_writes_change_nothing(self, tmp_path, sample):
        path = tmp_path / "empty-writes.zt"
        with zt.open(path, "wb") as f:
            for piece in (b"", sample[:1000], bytearray(), memoryview(b""), sample[1000:], b""):
                f.write(piece)
        assert path.read_bytes() == zt.compress(sample)

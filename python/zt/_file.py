"""ZtFile and open(): ZT Compressed files as Python file objects."""
from __future__ import annotations

import io
import os
from typing import IO, TYPE_CHECKING, Any, Iterator, Literal, Protocol, cast, overload

from ._zt import ZtCompressor, ZtDecompressor, ZtError

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath, WriteableBuffer

    # Not yet in every type checker's copy of the io module.
    def _text_encoding(encoding: str | None, stacklevel: int = 2, /) -> str: ...
else:
    _text_encoding = io.text_encoding

# Compressed bytes taken from the underlying file at a time: large enough
# that the codec runs without the GIL, small enough that memory stays flat.
_READ_CHUNK = 128 << 10
# With several decoding threads, larger pieces in and out: the threads take
# part only in calls with room for 64 KiB of output or more, in chunks of
# 512 KiB each.
_THREADED_READ_CHUNK = 4 << 20
_THREADED_BUFFER = 8 << 20
# The header's last compared byte: a file that ends before it is not the
# format's (an empty file is an empty stream).
_HEADER_COMPARED = 10
_CUT = ("the compressed file was cut short: its last bytes show that the stream "
        "went on")

_READ_MODES = ("r", "rb")
_WRITE_MODES = ("w", "wb", "x", "xb")

# The forks this process is the child of: a writer opened under another
# count came from a parent process, whose stream it holds.
_forks_seen = 0


def _count_fork() -> None:
    global _forks_seen
    _forks_seen += 1


os.register_at_fork(after_in_child=_count_fork)


class _ReadableFileobj(Protocol):
    def read(self, size: int, /) -> bytes: ...


class _WritableFileobj(Protocol):
    def write(self, data: bytes, /) -> object: ...


def _check_level_and_threads(level: int, threads: int) -> None:
    for name, value in (("level", level), ("threads", threads)):
        if not isinstance(value, int):
            raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not 1 <= level <= 9:
        raise ValueError("level must be between 1 and 9")
    if threads < 0:
        raise ValueError("threads must be 0 (one per core) or a positive number")


class _Decoder(io.RawIOBase):
    """The decoded bytes of a compressed file object, as a raw stream that
    ZtFile buffers.  Seeking forward decodes and drops; seeking backward
    starts the stream again from where it began."""

    def __init__(self, fp: Any, threads: int) -> None:
        self._fp = fp
        self._threads = threads
        self._chunk = _READ_CHUNK if threads == 1 else _THREADED_READ_CHUNK
        # A file object may offer read() alone.
        self._seekable: bool = hasattr(fp, "seekable") and fp.seekable()
        self._start: int = fp.tell() if self._seekable else 0
        self._restart()

    def _restart(self) -> None:
        self._decompressor = ZtDecompressor(threads=self._threads)
        self._taken = 0  # compressed bytes read so far
        self._pos = 0  # decoded bytes handed out so far
        self._at_end = False
        self._refused = False  # the decompressor refused the header

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable

    def tell(self) -> int:
        return self._pos

    def readinto(self, buffer: WriteableBuffer) -> int:
        with memoryview(buffer) as view, view.cast("B") as target:
            data = self.read(len(target))
            target[: len(data)] = data
        return len(data)

    def read(self, size: int | None = -1) -> bytes:
        if size is None or size < 0:
            return self.readall()
        while size > 0 and not self._at_end:
            # b"" hands out what is pending, and only then: with nothing
            # pending it would end the stream.
            chunk = b""
            if self._decompressor.needs_input:
                chunk = self._fp.read(self._chunk)
                if not chunk:
                    self._end_of_input()
                    break
                self._taken += len(chunk)
            try:
                data = self._decompressor.decompress(chunk, size)
            except ZtError:
                self._refused = True
                raise
            if data:
                self._pos += len(data)
                return data
        return b""

    def readall(self) -> bytes:
        pieces = []
        while data := self.read(_READ_CHUNK * 8):
            pieces.append(data)
        return b"".join(pieces)

    def _end_of_input(self) -> None:
        if self._taken > 0:  # an empty file is an empty stream
            try:
                self._decompressor.decompress(b"")
            except ZtError as error:
                # A header refused before, or one that ends before byte 9, is
                # not the format's; anything else is a cut.
                if self._refused or self._taken < _HEADER_COMPARED:
                    raise
                raise EOFError(_CUT) from error
        self._at_end = True

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            # The size is known only by decoding to the end.
            while self.read(_READ_CHUNK * 8):
                pass
            target = self._pos + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < self._pos:
            self._fp.seek(self._start)
            self._restart()
        while self._pos < max(target, 0):
            if not self.read(min(target - self._pos, _READ_CHUNK * 8)):
                break
        return self._pos


class ZtFile(io.BufferedIOBase):
    """A ZT Compressed file, read or written as its plain bytes.

    file is a path (str, bytes or os.PathLike) or a binary file object.
    mode is "r" or "rb" to read, "w" or "wb" to write (replacing the file),
    "x" or "xb" to write a file that must not exist yet.  Appending is not
    offered: a second header in the middle of a file is not a stream.

    level (1 fastest to 9 smallest) applies when writing.  threads is the
    number of coding threads when writing, 0 for one per core, and of
    decoding threads when reading, 0 for as many as pay off (one per core
    from 4 cores on, else 1); the bytes are the same for every count.  Reading
    with threads other than 1 takes the file in pieces of a few MiB, which
    the threads need.

    Reading decodes as it goes, in bounded memory whatever the size.  A
    file whose bytes show that it was cut (see zt.decompress) reads up to
    the cut, then raises EOFError, as BZ2File and LZMAFile do; one that is
    not the format's raises ZtError.  An empty file is an empty stream.
    seek() moves forward by decoding and backward by decoding again from the
    start, so it can be slow; it needs a seekable file.

    A writer that a child process inherits through fork() belongs to the
    parent: in the child, write() raises RuntimeError, and closing it (also
    at exit) writes nothing, not even what the parent had left in the
    buffer of a file that ZtFile opened by name.
    """

    def __init__(self, file: StrOrBytesPath | _ReadableFileobj | _WritableFileobj,
                 mode: str = "r", *, level: int = 9, threads: int = 1) -> None:
        self._fp: Any = None
        self._close_fp = False
        self._buffer: io.BufferedReader | None = None
        self._compressor: ZtCompressor | None = None
        _check_level_and_threads(level, threads)
        if not isinstance(mode, str):
            raise TypeError(f"mode must be a str, not {type(mode).__name__}")
        if mode.startswith("a"):
            raise ValueError(
                "appending is not supported: a second header in the middle of a file "
                "is not a stream")
        if mode not in _READ_MODES + _WRITE_MODES:
            raise ValueError(f"invalid mode: {mode!r}")
        reading = mode in _READ_MODES
        if isinstance(file, (str, bytes, os.PathLike)):
            self._fp = io.open(file, mode[0] + "b")
            self._close_fp = True
        elif hasattr(file, "read" if reading else "write"):
            self._fp = file
        else:
            raise TypeError("file must be a str, bytes or os.PathLike object, "
                            "or a binary file object")
        if reading:
            self._mode = "rb"
            self._buffer = io.BufferedReader(
                _Decoder(self._fp, threads),
                io.DEFAULT_BUFFER_SIZE if threads == 1 else _THREADED_BUFFER)
        else:
            self._mode = "wb"
            self._compressor = ZtCompressor(level, threads=threads)
            self._made_after_forks = _forks_seen
            self._pos = 0

    # -- State ------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once the file is closed."""
        return self._fp is None

    @property
    def mode(self) -> str:
        """"rb" when reading, "wb" when writing."""
        return self._mode

    @property
    def name(self) -> Any:
        """The name of the underlying file."""
        self._check_open()
        return self._fp.name

    def fileno(self) -> int:
        """The file descriptor of the underlying file."""
        self._check_open()
        return int(self._fp.fileno())

    def readable(self) -> bool:
        self._check_open()
        return self._buffer is not None

    def writable(self) -> bool:
        self._check_open()
        return self._compressor is not None

    def seekable(self) -> bool:
        self._check_open()
        return self._buffer is not None and self._buffer.seekable()

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self) -> io.BufferedReader:
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation("file not open for reading")
        return self._buffer

    def _check_writing(self) -> ZtCompressor:
        self._check_open()
        if self._compressor is None:
            raise io.UnsupportedOperation("file not open for writing")
        if self._inherited():
            raise RuntimeError("this ZtFile was opened for writing in the parent process, "
                               "which this one came from through fork(): only the parent "
                               "writes to it")
        return self._compressor

    def _inherited(self) -> bool:
        return self._compressor is not None and self._made_after_forks != _forks_seen

    def close(self) -> None:
        """Finish the stream when writing, and close the file (and the
        underlying file, when it was opened by name).  In a child process
        that inherited a writer, only drop it."""
        if self.closed:
            return
        try:
            if self._inherited():
                if self._close_fp:
                    # Closing the raw file first makes the buffered one
                    # close without writing out the parent's bytes.
                    self._fp.raw.close()
            elif self._compressor is not None:
                self._fp.write(self._compressor.flush())
        finally:
            try:
                if self._buffer is not None:
                    self._buffer.close()
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None
                self._compressor = None

    # -- Reading ----------------------------------------------------------

    def read(self, size: int | None = -1) -> bytes:
        """Read and return up to size decoded bytes; all to the end when size
        is negative or omitted.  b"" at the end of the file."""
        return self._check_reading().read(size)

    def read1(self, size: int = -1) -> bytes:
        """Read up to size decoded bytes, reading the underlying file at most
        once.  b"" at the end of the file."""
        buffer = self._check_reading()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return buffer.read1(size)

    def readinto(self, b: WriteableBuffer) -> int:
        """Read decoded bytes into the writable buffer b; return how many."""
        return self._check_reading().readinto(b)

    def readline(self, size: int | None = -1) -> bytes:
        """Read one line, up to and including b"\\n", or at most size bytes."""
        return self._check_reading().readline(size)

    def peek(self, size: int = 0) -> bytes:
        """Return decoded bytes ahead without moving on: at least one, unless
        at the end of the file; how many is up to the buffer."""
        return self._check_reading().peek(size)

    def __iter__(self) -> Iterator[bytes]:
        """Iterate over the lines, as readline() gives them."""
        return iter(self._check_reading())

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Move to offset in the decoded bytes, counted from the start
        (whence 0), the current position (1) or the end (2); return the new
        position.  Forward by decoding, backward by decoding again from the
        start.  A position past the end stops at the end."""
        buffer = self._check_reading()
        if not buffer.seekable():
            raise io.UnsupportedOperation("the underlying file is not seekable")
        return buffer.seek(offset, whence)

    def tell(self) -> int:
        """The position in the decoded bytes."""
        self._check_open()
        if self._buffer is not None:
            return self._buffer.tell()
        return self._pos

    # -- Writing ----------------------------------------------------------

    def write(self, data: ReadableBuffer) -> int:
        """Compress data (any bytes-like object) into the file; return the
        number of plain bytes taken."""
        compressor = self._check_writing()
        with memoryview(data) as view:
            size = view.nbytes
            self._fp.write(compressor.compress(view))
        self._pos += size
        return size

    def flush(self) -> None:
        """When writing, write out all that the data written so far codes
        to, but for at most 7 items of the last flag group (see
        ZtCompressor.FLUSH_BLOCK), and flush the underlying file (when it
        has flush()), so that a reader decodes nearly all of it; the stream
        goes on.  Nothing when reading."""
        if self._buffer is not None or self.closed:
            self._check_open()
            return
        compressor = self._check_writing()
        self._fp.write(compressor.flush(ZtCompressor.FLUSH_BLOCK))
        if hasattr(self._fp, "flush"):
            self._fp.flush()


class _TextFile(io.TextIOWrapper):
    """zt.open's text files.  Text not yet handed to the ZtFile belongs to
    its writer: in a child process that inherited the writer, closing (also
    at exit, or at the end of a with block left by sys.exit) drops it, as the
    ZtFile drops its own, instead of raising."""

    def close(self) -> None:
        binary = self.buffer
        if isinstance(binary, ZtFile) and not binary.closed and binary._inherited():
            binary.close()
        super().close()


if TYPE_CHECKING:
    _BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb"]
    _TextMode = Literal["rt", "wt", "xt"]
    _File = StrOrBytesPath | _ReadableFileobj | _WritableFileobj


@overload
def open(file: _File, mode: _BinaryMode = "rb", *, level: int = 9, threads: int = 1,
         encoding: None = None, errors: None = None, newline: None = None) -> ZtFile: ...


@overload
def open(file: _File, mode: _TextMode, *, level: int = 9, threads: int = 1,
         encoding: str | None = None, errors: str | None = None,
         newline: str | None = None) -> io.TextIOWrapper: ...


@overload
def open(file: _File, mode: str, *, level: int = 9, threads: int = 1,
         encoding: str | None = None, errors: str | None = None,
         newline: str | None = None) -> ZtFile | io.TextIOWrapper: ...


def open(file: _File, mode: str = "rb", *, level: int = 9, threads: int = 1,
         encoding: str | None = None, errors: str | None = None,
         newline: str | None = None) -> ZtFile | io.TextIOWrapper:
    """Open a ZT Compressed file in binary or text mode.

    file is a path (str, bytes or os.PathLike) or a file object.  mode is
    one of "r", "rb", "w", "wb", "x", "xb" for a ZtFile, or "rt", "wt",
    "xt" for text through io.TextIOWrapper with the given encoding, errors
    and newline.  level (1 to 9) applies when writing, threads (0 for one
    per core) to both directions, as for ZtFile.
    """
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a str, not {type(mode).__name__}")
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("an encoding is only for text mode")
        if errors is not None:
            raise ValueError("errors is only for text mode")
        if newline is not None:
            raise ValueError("newline is only for text mode")
    binary = ZtFile(file, mode.replace("t", ""), level=level, threads=threads)
    if "t" in mode:
        # Any EncodingWarning points at open()'s caller.
        encoding = _text_encoding(encoding)
        return _TextFile(cast(IO[bytes], binary), encoding, errors, newline)
    return binary

"""ZtFile and open(): ZT Compressed files as Python file objects."""
import io
import os

from ._zt import ZtCompressor, ZtDecompressor, ZtError

# Compressed bytes taken from the underlying file at a time: large enough
# that the codec runs without the GIL, small enough that memory stays flat.
_READ_CHUNK = 128 << 10
# The header's last compared byte: a file that ends before it is not the
# format's (an empty file is an empty stream).
_HEADER_COMPARED = 10

_READ_MODES = ("r", "rb")
_WRITE_MODES = ("w", "wb", "x", "xb")


def _check_level_and_threads(level, threads):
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

    def __init__(self, fp):
        self._fp = fp
        # A file object may offer read() alone.
        self._seekable = hasattr(fp, "seekable") and fp.seekable()
        self._start = fp.tell() if self._seekable else 0
        self._restart()

    def _restart(self):
        self._decompressor = ZtDecompressor()
        self._taken = 0  # compressed bytes read so far
        self._pos = 0  # decoded bytes handed out so far
        self._at_end = False

    def readable(self):
        return True

    def seekable(self):
        return self._seekable

    def tell(self):
        return self._pos

    def readinto(self, buffer):
        with memoryview(buffer) as view, view.cast("B") as target:
            data = self.read(len(target))
            target[: len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        while size > 0 and not self._at_end:
            if self._decompressor.needs_input:
                chunk = self._fp.read(_READ_CHUNK)
                if not chunk:
                    self._end_of_input()
                    break
                self._taken += len(chunk)
                data = self._decompressor.decompress(chunk, size)
            else:
                data = self._decompressor.decompress(b"", size)
            if data:
                self._pos += len(data)
                return data
        return b""

    def readall(self):
        pieces = []
        while data := self.read(_READ_CHUNK * 8):
            pieces.append(data)
        return b"".join(pieces)

    def _end_of_input(self):
        self._decompressor.decompress(b"")  # raises again an error met before
        if 0 < self._taken < _HEADER_COMPARED:
            raise ZtError("not a ZT Compressed stream: the file ends inside the header")
        self._at_end = True

    def seek(self, offset, whence=io.SEEK_SET):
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

    level (1 fastest to 9 smallest) and threads (0 for one per core) apply
    when writing; the bytes are the same for every thread count.

    Reading decodes as it goes, in bounded memory whatever the size.
    seek() moves forward by decoding and backward by decoding again from the
    start, so it can be slow; it needs a seekable file.
    """

    def __init__(self, file, mode="r", *, level=9, threads=1):
        self._fp = None
        self._close_fp = False
        self._buffer = None
        self._compressor = None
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
            self._buffer = io.BufferedReader(_Decoder(self._fp))
        else:
            self._mode = "wb"
            self._compressor = ZtCompressor(level, threads=threads)
            self._pos = 0

    # -- State ------------------------------------------------------------

    @property
    def closed(self):
        """True once the file is closed."""
        return self._fp is None

    @property
    def mode(self):
        """"rb" when reading, "wb" when writing."""
        return self._mode

    @property
    def name(self):
        """The name of the underlying file."""
        self._check_open()
        return self._fp.name

    def fileno(self):
        """The file descriptor of the underlying file."""
        self._check_open()
        return self._fp.fileno()

    def readable(self):
        self._check_open()
        return self._buffer is not None

    def writable(self):
        self._check_open()
        return self._compressor is not None

    def seekable(self):
        self._check_open()
        return self.readable() and self._buffer.seekable()

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self):
        self._check_open()
        if self._buffer is None:
            raise io.UnsupportedOperation("file not open for reading")

    def _check_writing(self):
        self._check_open()
        if self._compressor is None:
            raise io.UnsupportedOperation("file not open for writing")

    def close(self):
        """Finish the stream when writing, and close the file (and the
        underlying file, when it was opened by name)."""
        if self.closed:
            return
        try:
            if self._compressor is not None:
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

    def read(self, size=-1):
        """Read and return up to size decoded bytes; all to the end when size
        is negative or omitted.  b"" at the end of the file."""
        self._check_reading()
        return self._buffer.read(size)

    def read1(self, size=-1):
        """Read up to size decoded bytes, reading the underlying file at most
        once.  b"" at the end of the file."""
        self._check_reading()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        """Read decoded bytes into the writable buffer b; return how many."""
        self._check_reading()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        """Read one line, up to and including b"\\n", or at most size bytes."""
        self._check_reading()
        return self._buffer.readline(size)

    def peek(self, size=0):
        """Return decoded bytes ahead without moving on: at least one, unless
        at the end of the file; how many is up to the buffer."""
        self._check_reading()
        return self._buffer.peek(size)

    def __iter__(self):
        """Iterate over the lines, as readline() gives them."""
        self._check_reading()
        return iter(self._buffer)

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to offset in the decoded bytes, counted from the start
        (whence 0), the current position (1) or the end (2); return the new
        position.  Forward by decoding, backward by decoding again from the
        start.  A position past the end stops at the end."""
        self._check_reading()
        if not self._buffer.seekable():
            raise io.UnsupportedOperation("the underlying file is not seekable")
        return self._buffer.seek(offset, whence)

    def tell(self):
        """The position in the decoded bytes."""
        self._check_open()
        if self._buffer is not None:
            return self._buffer.tell()
        return self._pos

    # -- Writing ----------------------------------------------------------

    def write(self, data):
        """Compress data (any bytes-like object) into the file; return the
        number of plain bytes taken."""
        self._check_writing()
        with memoryview(data) as view:
            size = view.nbytes
            self._fp.write(self._compressor.compress(view))
        self._pos += size
        return size


def open(file, mode="rb", *, level=9, threads=1, encoding=None, errors=None, newline=None):
    """Open a ZT Compressed file in binary or text mode.

    file is a path (str, bytes or os.PathLike) or a file object.  mode is
    one of "r", "rb", "w", "wb", "x", "xb" for a ZtFile, or "rt", "wt",
    "xt" for text through io.TextIOWrapper with the given encoding, errors
    and newline.  level (1 to 9) and threads (0 for one per core) apply when
    writing.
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
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary

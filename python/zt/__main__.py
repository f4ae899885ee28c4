"""python3 -m zt: the package's command line, as python3 -m gzip is gzip's.

    python3 -m zt [-d] [-f] [-1 ... -9 | --fast | --best] [FILE ...]

FILE becomes FILE.zt, and with -d FILE.zt becomes FILE; the input is kept.
With no FILE, or for "-", standard input goes to standard output.  An
existing output is left alone, and the file is skipped, unless -f is given;
a failure removes the output it had begun.  The output takes the input's
permission bits and times.
"""
from __future__ import annotations

import argparse
import itertools
import os
import re
import signal
import stat
import sys
from typing import IO, Callable, Sequence, TypeVar

from . import ZtError, ZtFile
from ._file import _ReadableFileobj, _WritableFileobj

# The level without an option.  The library's and zt.compress's default is
# 9; the command line takes the trade of ztcompress's own default.
DEFAULT_LEVEL = 5
SUFFIX = ".zt"
_PROGRAM = "python3 -m zt"
_STDIN, _STDOUT = "standard input", "standard output"
_CHUNK = 1 << 20


class _Refused(Exception):
    """An operand that is not worked on, with the reason; about the file
    path when that is not the operand."""

    def __init__(self, reason: str, path: str | None = None) -> None:
        super().__init__(reason)
        self.path = path


def _arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=_PROGRAM, usage="%(prog)s [-h] [-d] [-f] [-1 ... -9 | --fast | --best] [FILE ...]",
        description="Compress each FILE into FILE.zt, or with -d decompress each FILE.zt "
                    "into FILE, keeping the input; with no FILE, or for -, standard input "
                    f"to standard output.  Levels run from -1 (fastest) to -9 (smallest); "
                    f"the default is {DEFAULT_LEVEL}.")
    parser.add_argument("-d", "--decompress", action="store_true",
                        help="decompress FILE.zt into FILE")
    parser.add_argument("-f", "--force", action="store_true",
                        help="replace an existing output; write compressed data to a terminal "
                             "or read it from one")
    for level in range(1, 10):
        parser.add_argument(f"-{level}", dest="level", action="store_const", const=level,
                            help=argparse.SUPPRESS)
    parser.add_argument("--fast", dest="level", action="store_const", const=1,
                        help="the fastest level, -1")
    parser.add_argument("--best", dest="level", action="store_const", const=9,
                        help="the smallest output, -9")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="a file to compress, or with -d to decompress; - for standard input")
    parser.set_defaults(level=DEFAULT_LEVEL)
    given = sys.argv[1:] if argv is None else list(argv)
    # argparse would take -19 for -1 -9, as it takes -d9 for -d -9.
    for option in itertools.takewhile(lambda option: option != "--", given):
        if re.fullmatch(r"-\d+", option) and not 1 <= int(option[1:]) <= 9:
            parser.error(f"no level {option}: levels run from -1 to -9")
    return parser.parse_args(given)


_Result = TypeVar("_Result")


class _Named:
    """A standard stream whose errors name it, as the errors of a file do."""

    def __init__(self, stream: IO[bytes], name: str) -> None:
        self._stream = stream
        self._name = name

    def _call(self, call: Callable[..., _Result], *args: object) -> _Result:
        try:
            return call(*args)
        except OSError as error:
            error.filename = self._name
            raise

    def read(self, size: int, /) -> bytes:
        return self._call(self._stream.read, size)

    def write(self, data: bytes, /) -> int:
        return self._call(self._stream.write, data)

    def flush(self) -> None:
        self._call(self._stream.flush)


def _copy(source: _ReadableFileobj, target: _WritableFileobj) -> None:
    while chunk := source.read(_CHUNK):
        target.write(chunk)


def _open_input(name: str) -> IO[bytes]:
    # Without waiting for a writer, should it be a FIFO.
    fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise _Refused("not a regular file")
    os.set_blocking(fd, True)
    return open(fd, "rb")


def _write_new(path: str, like: os.stat_result, force: bool,
               fill: Callable[[IO[bytes]], None]) -> None:
    """Makes the file path, which must not exist yet (with force, what is
    there is removed first), of what fill writes into it, with the
    permission bits and times of like.  It is private until it is
    complete, and removed when anything fails."""
    if force and os.path.lexists(path):
        os.unlink(path)
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except FileExistsError:
        raise _Refused("already exists; not overwritten (-f replaces it)", path) from None
    try:
        with open(fd, "wb") as target:
            fill(target)
            target.flush()
            os.fchmod(fd, stat.S_IMODE(like.st_mode) & 0o777)
            os.utime(fd, ns=(like.st_atime_ns, like.st_mtime_ns))
    except BaseException:
        os.unlink(path)
        raise


def _compress_file(name: str, level: int, force: bool) -> None:
    if name.endswith(SUFFIX) and not force:
        raise _Refused(f"already ends in {SUFFIX}; left alone (-f compresses it)")
    with _open_input(name) as source:
        def fill(target: IO[bytes]) -> None:
            with ZtFile(target, "wb", level=level, threads=0) as packed:
                _copy(source, packed)
        _write_new(name + SUFFIX, os.fstat(source.fileno()), force, fill)


def _decompress_file(name: str, force: bool) -> None:
    if not name.endswith(SUFFIX) or not os.path.basename(name)[:-len(SUFFIX)]:
        raise _Refused(f"does not end in {SUFFIX} after a name; left alone")
    with _open_input(name) as raw, ZtFile(raw, threads=0) as source:
        _write_new(name[:-len(SUFFIX)], os.fstat(raw.fileno()), force,
                   lambda target: _copy(source, target))


def _filter(decompress: bool, level: int, force: bool) -> None:
    """Standard input to standard output."""
    stdin = _Named(sys.stdin.buffer, _STDIN)
    stdout = _Named(sys.stdout.buffer, _STDOUT)
    if decompress:
        if sys.stdin.isatty() and not force:
            raise _Refused("compressed data not read from a terminal (-f reads it)", _STDIN)
        with ZtFile(stdin, threads=0) as source:
            _copy(source, stdout)
    else:
        if sys.stdout.isatty() and not force:
            raise _Refused("compressed data not written to a terminal (-f writes it)",
                           _STDOUT)
        with ZtFile(stdout, "wb", level=level, threads=0) as packed:
            _copy(stdin, packed)
    stdout.flush()


def _drop_standard_output() -> None:
    """What standard output could not take stays in its buffer, which
    Python would try again at exit: /dev/null takes it instead."""
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, sys.stdout.fileno())
    os.close(null)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line; the exit status: 0, or 1 when any operand
    failed (the others are still worked on)."""
    args = _arguments(argv)
    # A reader that leaves the pipe ends the program quietly, as it ends
    # gzip; files named on the command line are written through no pipe.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    status = 0
    for name in args.files or ["-"]:
        shown = _STDIN if name == "-" else name
        try:
            if name == "-":
                _filter(args.decompress, args.level, args.force)
            elif args.decompress:
                _decompress_file(name, args.force)
            else:
                _compress_file(name, args.level, args.force)
        except OSError as error:
            what = error.filename if error.filename is not None else shown
            print(f"{_PROGRAM}: {what}: {error.strerror or error}", file=sys.stderr)
            status = 1
            if what == _STDOUT:
                _drop_standard_output()
        except _Refused as error:
            print(f"{_PROGRAM}: {error.path or shown}: {error}", file=sys.stderr)
            status = 1
        except (ZtError, EOFError) as error:
            print(f"{_PROGRAM}: {shown}: {error}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)

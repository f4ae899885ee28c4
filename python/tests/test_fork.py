"""Writers across fork: the child of a process that holds an open writer
cannot write to the parent's stream, and drops it without a byte at any
kind of exit, whatever the thread count; the parent goes on unharmed.

Each case runs in a fresh interpreter of its own, which forks from one
thread, and under a time limit, so that a child that waits for threads
that are not there fails the case instead of hanging the suite."""
import subprocess
import sys
import textwrap

import pytest

import zt

from conftest import text_like

# Long enough for the encoder's worker threads to be at work at the fork.
DATA = text_like(900_000)
# A failure guard only: the cases end in well under a second.
LIMIT = 300


def run_case(body, path, threads, level):
    """Runs body, with path, threads, level, DATA and the child's ways of
    ending at hand; returns the process's stdout."""
    script = textwrap.dedent('''
        import multiprocessing, os, sys, zt
        path, threads, level = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
        with open(sys.argv[4], "rb") as plain:
            DATA = plain.read()

        def fork(child):
            """Runs child in a child process and waits for it; its exit
            status."""
            pid = os.fork()
            if pid == 0:
                child()
                sys.exit(0)  # unless child ended otherwise
            return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

        def try_write(writer, data=b"x"):
            try:
                writer.write(data)
            except RuntimeError as error:
                print("refused:", error, flush=True)
        ''') + textwrap.dedent(body)
    plain = path.parent / "data"
    plain.write_bytes(DATA)
    result = subprocess.run([sys.executable, "-c", script, str(path), str(threads), str(level),
                             str(plain)], capture_output=True, text=True, timeout=LIMIT)
    assert (result.returncode, result.stderr) == (0, "")
    return result.stdout


CASES = [(threads, level) for threads in (1, 2, 0) for level in (1, 9)]


@pytest.mark.parametrize("threads", [1, 2, 0])
# 1000 bytes: the header waits in the buffer of the file that ZtFile opened;
# 600 000: the encoder's workers are at work.
@pytest.mark.parametrize("before_fork", [1000, 600_000])
@pytest.mark.parametrize("ending", [
    "pass",                                # the end of the program
    "sys.exit(0)",
    "raise SystemExit(0)",
    "writer.close()",
    "del writer",
])
def test_a_child_refuses_and_drops_an_inherited_writer(tmp_path, threads, before_fork, ending):
    path = tmp_path / "out.zt"
    level = 9
    out = run_case(f'''
        writer = zt.open(path, "wb", level=level, threads=threads)
        writer.write(DATA[:{before_fork}])

        def child():
            global writer
            try_write(writer)
            {ending}

        assert fork(child) == 0
        writer.write(DATA[{before_fork}:])
        writer.close()
        ''', path, threads, level)
    assert out.startswith("refused: this ZtFile was opened for writing in the parent process")
    assert path.read_bytes() == zt.compress(DATA, level)


@pytest.mark.parametrize("threads, level", CASES)
def test_a_with_block_left_by_sys_exit_in_the_child(tmp_path, threads, level):
    """Also in text mode, where text waits in the wrapper's own buffer."""
    path = tmp_path / "out.zt"
    out = run_case('''
        with zt.open(path, "wt", encoding="latin-1", level=level, threads=threads) as text:
            text.write(DATA[:600_000].decode("latin-1"))
            if os.fork() == 0:
                try_write(text.buffer)
                sys.exit(0)
            assert os.waitstatus_to_exitcode(os.wait()[1]) == 0
            text.write(DATA[600_000:].decode("latin-1"))
        ''', path, threads, level)
    assert out.startswith("refused:")
    assert path.read_bytes() == zt.compress(DATA, level)


@pytest.mark.parametrize("threads, level", CASES)
def test_multiprocessing_workers_started_by_fork(tmp_path, threads, level):
    """Workers of a fork pool and a fork Process, which end without the
    interpreter's exit, see the parent's writer and compressor and cannot
    use them."""
    path = tmp_path / "out.zt"
    out = run_case('''
        writer = zt.open(path, "wb", level=level, threads=threads)
        compressor = zt.ZtCompressor(level, threads=threads)
        writer.write(DATA[:600_000])
        packed = compressor.compress(DATA[:600_000])

        def work(n):
            refused = []
            for call in (lambda: writer.write(b"x"), writer.flush,
                         lambda: compressor.compress(b"x"), compressor.flush):
                try:
                    call()
                except RuntimeError:
                    refused.append(True)
            return n, refused

        context = multiprocessing.get_context("fork")
        with context.Pool(2) as pool:
            print(pool.map(work, range(4)))
        worker = context.Process(target=try_write, args=(writer,))
        worker.start()
        worker.join()
        assert worker.exitcode == 0
        writer.write(DATA[600_000:])
        writer.close()
        packed += compressor.compress(DATA[600_000:]) + compressor.flush()
        assert packed == zt.compress(DATA, level)
        ''', path, threads, level)
    lines = out.splitlines()
    assert lines[0] == str([(n, [True] * 4) for n in range(4)])
    assert lines[1].startswith("refused:")
    assert path.read_bytes() == zt.compress(DATA, level)


@pytest.mark.parametrize("threads, level", CASES)
def test_a_child_makes_and_uses_its_own(tmp_path, threads, level):
    """What a child opens itself is its own, in the child and in a
    grandchild's parent alike; a compressor it inherited raises, and keeps
    no reference of its refusals."""
    path = tmp_path / "out.zt"
    out = run_case('''
        inherited = zt.ZtCompressor(level, threads=threads)
        inherited.compress(DATA[:600_000])

        def child():
            for call in (lambda: inherited.compress(b"x"), inherited.flush):
                try:
                    call()
                except RuntimeError as error:
                    print("refused:", error)
            references = sys.getrefcount(inherited)
            for _ in range(100):
                try:
                    inherited.flush()
                except RuntimeError:
                    pass
            assert sys.getrefcount(inherited) == references
            with zt.open(path, "wb", level=level, threads=threads) as own:
                own.write(DATA[:600_000])
                assert fork(lambda: try_write(own)) == 0
                own.write(DATA[600_000:])
            os._exit(0)

        assert fork(child) == 0
        ''', path, threads, level)
    assert out.splitlines()[0] == ("refused: this ZtCompressor came from the parent process "
                                   "through fork(): its stream is the parent's, and it "
                                   "compresses nothing here")
    assert len(out.splitlines()) == 3
    assert path.read_bytes() == zt.compress(DATA, level)


@pytest.mark.parametrize("threads, in_the_child", [
    (2, "RuntimeError context used in a child of fork() after its threads started"),
    (1, "decoded"),  # with no threads to lose, the child decodes
])
def test_a_reader_whose_threads_started_raises_runtimeerror_in_a_child(tmp_path, threads,
                                                                         in_the_child):
    """ZT_ERROR_FORKED is a RuntimeError, not a ZtError, from every call,
    the end's included, in the child; the parent goes on."""
    out = run_case('''
        import io
        data = DATA * 4
        packed = zt.compress(data, 1)
        half = len(packed) // 2
        reader = zt.ZtDecompressor(threads=threads)
        # More than a chunk of 512 KiB of output: the threads start.
        start = reader.decompress(packed[:half])
        # In memory: a file's offset would be shared with the child.
        file = zt.ZtFile(io.BytesIO(packed), threads=threads)
        file.read(1000)

        def child():
            for call in (lambda: reader.decompress(packed[half:]), lambda: reader.decompress(b""),
                         file.read):
                try:
                    call()
                    print("decoded", flush=True)
                except Exception as error:
                    print(type(error).__name__, error, flush=True)

        assert fork(child) == 0
        assert start + reader.decompress(packed[half:]) == data and reader.decompress(b"") == b""
        assert file.read() == data[1000:]
        ''', tmp_path / "unused", threads, 1)
    assert out == (in_the_child + "\n") * 3

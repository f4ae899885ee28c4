"""python3 -m zt, run as a user runs it: FILE to FILE.zt and back, standard
input to standard output, the levels, and the care it takes of files; its
standard output and error, exit status, and the bytes and modes of the
files it leaves."""
import os
import pty
import signal
import stat
import subprocess
import sys

import pytest

import zt

from conftest import decoded_or_error, text_like

PROGRAM = "python3 -m zt: "
# The level without an option: ztcompress's default (DEFAULT_LEVEL).
DEFAULT = 5
DATA = text_like(300_000)
# Times and permission bits that the outputs take from their inputs.
TIMES = (1_700_000_000_123_456_789, 1_600_000_000_987_654_321)
MODE = 0o640


def run(cwd, *args, stdin=b"", user=None):
    """python3 -m zt ARGS in cwd: (exit status, stdout, stderr); user 65534
    runs it as nobody."""
    command = [sys.executable, "-m", "zt", *args]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + command
    result = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True)
    return result.returncode, result.stdout, result.stderr.decode()


def make(path, data, mode=MODE):
    path.write_bytes(data)
    path.chmod(mode)
    os.utime(path, ns=TIMES)


def assert_file(path, data, mode=MODE):
    """An output: its bytes, and the mode and times of its input as they
    were before it was read."""
    status = path.stat()
    assert path.read_bytes() == data
    assert (stat.S_IMODE(status.st_mode), status.st_atime_ns, status.st_mtime_ns) == \
        (mode, *TIMES)


def assert_input(path, data):
    """An input, still there as it was (but for its time of access)."""
    status = path.stat()
    assert (path.read_bytes(), stat.S_IMODE(status.st_mode), status.st_mtime_ns) == \
        (data, MODE, TIMES[1])


# Large, and small enough that the whole output waits in a buffer until
# the end.
@pytest.mark.parametrize("data", [DATA, b"small"], ids=["large", "small"])
def test_a_file_both_ways_keeps_its_input_mode_and_times(tmp_path, data):
    make(tmp_path / "notes", data)
    assert run(tmp_path, "notes") == (0, b"", "")
    assert_file(tmp_path / "notes.zt", zt.compress(data, DEFAULT))
    assert_input(tmp_path / "notes", data)
    (tmp_path / "notes").unlink()
    os.utime(tmp_path / "notes.zt", ns=TIMES)
    assert run(tmp_path, "-d", "notes.zt") == (0, b"", "")
    assert_file(tmp_path / "notes", data)
    assert_input(tmp_path / "notes.zt", zt.compress(data, DEFAULT))


def test_the_output_takes_the_permission_bits_alone(tmp_path):
    """Not a set-ID bit, which would be the invoker's to give."""
    make(tmp_path / "tool", DATA, 0o6755)
    assert run(tmp_path, "tool") == (0, b"", "")
    assert stat.S_IMODE((tmp_path / "tool.zt").stat().st_mode) == 0o755


@pytest.mark.parametrize("options, level", [
    ([], DEFAULT),
    (["--fast"], 1),
    (["--best"], 9),
    (["-3"], 3),
    (["-1", "-9"], 9),       # the last one counts
    (["--best", "-2"], 2),
])
def test_levels(tmp_path, options, level):
    assert zt.compress(DATA, level) != zt.compress(DATA, level % 9 + 1)
    make(tmp_path / "notes", DATA)
    assert run(tmp_path, *options, "notes") == (0, b"", "")
    assert (tmp_path / "notes.zt").read_bytes() == zt.compress(DATA, level)
    assert run(tmp_path, *options, stdin=DATA) == (0, zt.compress(DATA, level), "")


@pytest.mark.parametrize("option", ["-0", "-10", "-19", "--fast=3"])
def test_a_level_outside_1_to_9_is_refused(tmp_path, option):
    """-19 is not -1 -9, nor -10 a level of ten: each is refused with the
    range, before anything is read."""
    status, out, error = run(tmp_path, option, stdin=DATA)
    assert (status, out) == (2, b"") and error.startswith("usage: python3 -m zt ")
    if option != "--fast=3":
        assert error.endswith(f"python3 -m zt: error: no level {option}: "
                              "levels run from -1 to -9\n")


@pytest.mark.parametrize("operands", [[], ["-"]])
def test_standard_input_to_standard_output(tmp_path, operands):
    packed = zt.compress(DATA, DEFAULT)
    assert run(tmp_path, *operands, stdin=DATA) == (0, packed, "")
    assert run(tmp_path, "-d", *operands, stdin=packed) == (0, DATA, "")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("args, stdin", [([], b"small"), (["-d"], zt.compress(b"small"))])
def test_a_full_standard_output_is_an_error_that_names_it(tmp_path, args, stdin):
    """The output waits in the buffer of standard output until the end (as
    it does but for PYTHONUNBUFFERED), so the error comes from writing it
    out, which the program does itself."""
    env = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
    with open("/dev/full", "wb") as full:
        result = subprocess.run([sys.executable, "-m", "zt", *args], input=stdin,
                                stdout=full, stderr=subprocess.PIPE, cwd=tmp_path, env=env)
    assert (result.returncode, result.stderr.decode()) == \
        (1, PROGRAM + "standard output: No space left on device\n")


def test_many_refused_operands_keep_no_descriptor(tmp_path):
    """Each refused input is closed: 50 folders, under a limit of 20 open
    descriptors, are 50 refusals, not a failure to open."""
    (tmp_path / "folder").mkdir()
    limit = "import resource; resource.setrlimit(resource.RLIMIT_NOFILE, (20, 20))"
    result = subprocess.run(
        [sys.executable, "-c", f"{limit}; import runpy; runpy.run_module('zt', "
         "run_name='__main__')", *["folder"] * 50], cwd=tmp_path, capture_output=True, text=True)
    assert (result.returncode, result.stderr) == \
        (1, (PROGRAM + "folder: not a regular file\n") * 50)


def test_through_a_pipe(tmp_path):
    make(tmp_path / "notes", DATA)
    with open(tmp_path / "notes", "rb") as source:
        pack = subprocess.Popen([sys.executable, "-m", "zt", "--best"], stdin=source,
                                stdout=subprocess.PIPE, cwd=tmp_path)
        unpack = subprocess.run([sys.executable, "-m", "zt", "-d"], stdin=pack.stdout,
                                capture_output=True, cwd=tmp_path)
        pack.stdout.close()
        assert pack.wait() == 0
    assert (unpack.returncode, unpack.stdout, unpack.stderr) == (0, DATA, b"")


def test_a_reader_that_leaves_the_pipe_ends_it_quietly(tmp_path):
    """The output is far more than the pipe holds, so the program is still
    writing when the reader goes: SIGPIPE ends it, without a word."""
    with subprocess.Popen([sys.executable, "-m", "zt", "-d"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path) as program:
        program.stdin.write(zt.compress(DATA * 50, 1))
        program.stdin.close()
        assert program.stdout.read(10) == DATA[:10]
        program.stdout.close()
        assert program.wait() == -signal.SIGPIPE and program.stderr.read() == b""


def visibly_cut(packed):
    return next(packed[:size] for size in range(len(packed) // 2, len(packed))
                if decoded_or_error(lambda: zt.decompress(packed[:size])) is zt.ZtError)


CUT = visibly_cut(zt.compress(DATA))
# (the files there, the command line, its standard error, the files after:
# their names and, for those named, their bytes)
REFUSALS = {
    "an output that exists": (
        {"notes": DATA, "notes.zt": b"old"}, ["notes"],
        "notes.zt: already exists; not overwritten (-f replaces it)\n",
        {"notes": DATA, "notes.zt": b"old"}),
    "a decompressed output that exists": (
        {"notes": b"old", "notes.zt": zt.compress(DATA)}, ["-d", "notes.zt"],
        "notes: already exists; not overwritten (-f replaces it)\n",
        {"notes": b"old", "notes.zt": zt.compress(DATA)}),
    "a name without .zt": ({"notes": DATA}, ["-d", "notes"],
                           "notes: does not end in .zt after a name; left alone\n",
                           {"notes": DATA}),
    "a bare .zt": ({".zt": zt.compress(DATA)}, ["-d", ".zt"],
                   ".zt: does not end in .zt after a name; left alone\n",
                   {".zt": zt.compress(DATA)}),
    "compressing a .zt file": (
        {"notes.zt": DATA}, ["notes.zt"],
        "notes.zt: already ends in .zt; left alone (-f compresses it)\n", {"notes.zt": DATA}),
    "a missing input": ({}, ["missing"], "missing: No such file or directory\n", {}),
    "a folder": ({}, ["."], ".: not a regular file\n", {}),
    # Nodes, which stand as None in the table.
    "a device": ({"null": None}, ["null"], "null: not a regular file\n", {"null": None}),
    "a FIFO, not waited on": ({"fifo": None}, ["fifo"], "fifo: not a regular file\n",
                              {"fifo": None}),
    "a cut file": (
        {"cut.zt": CUT}, ["-d", "cut.zt"],
        "cut.zt: the compressed file was cut short: its last bytes show that the stream "
        "went on\n", {"cut.zt": CUT}),
    "a foreign file": ({"notes.zt": DATA}, ["-d", "notes.zt"],
                       "notes.zt: not a ZT Compressed stream\n", {"notes.zt": DATA}),
    "one bad operand among others": (
        {"a": b"first", "b": b"second"}, ["a", "missing", "b"],
        "missing: No such file or directory\n",
        {"a": b"first", "b": b"second", "a.zt": zt.compress(b"first", DEFAULT),
         "b.zt": zt.compress(b"second", DEFAULT)}),
}


@pytest.mark.parametrize("files, args, error, after", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_leave_the_files_alone(tmp_path, files, args, error, after):
    for name, data in files.items():
        if name == "fifo":
            os.mkfifo(tmp_path / name)
        elif data is None:  # a device that reads as /dev/null does, here
            os.mknod(tmp_path / name, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        else:
            (tmp_path / name).write_bytes(data)
    assert run(tmp_path, *args) == (1, b"", PROGRAM + error)
    assert {path.name: path.read_bytes() if path.is_file() else None
            for path in tmp_path.iterdir()} == after


def test_force_replaces_an_output_and_compresses_a_zt_file(tmp_path):
    make(tmp_path / "notes", DATA)
    (tmp_path / "notes.zt").write_bytes(b"old")
    assert run(tmp_path, "-f", "notes") == (0, b"", "")
    assert_file(tmp_path / "notes.zt", zt.compress(DATA, DEFAULT))
    assert run(tmp_path, "-f", "notes.zt") == (0, b"", "")
    assert (tmp_path / "notes.zt.zt").read_bytes() == zt.compress(zt.compress(DATA, DEFAULT),
                                                                  DEFAULT)


def test_outputs_are_never_written_through_a_link(tmp_path):
    """An output name that is a symbolic link is refused, even when it
    leads nowhere; -f replaces the link itself, not what it leads to."""
    (tmp_path / "victim").write_bytes(b"keep")
    make(tmp_path / "notes", DATA)
    for target in ("victim", "nowhere"):
        (tmp_path / "notes.zt").symlink_to(target)
        assert run(tmp_path, "notes") == \
            (1, b"", PROGRAM + "notes.zt: already exists; not overwritten (-f replaces it)\n")
        (tmp_path / "notes.zt").unlink()
    (tmp_path / "notes.zt").symlink_to("victim")
    assert run(tmp_path, "-f", "notes") == (0, b"", "")
    assert not (tmp_path / "notes.zt").is_symlink()
    assert (tmp_path / "victim").read_bytes() == b"keep"
    assert sorted(os.listdir(tmp_path)) == ["notes", "notes.zt", "victim"]


@pytest.mark.parametrize("args, terminal, error", [
    ([], "stdout", "standard output: compressed data not written to a terminal (-f writes it)"),
    (["-d"], "stdin", "standard input: compressed data not read from a terminal (-f reads it)"),
])
def test_no_compressed_data_to_or_from_a_terminal(tmp_path, args, terminal, error):
    main, other = pty.openpty()
    try:
        streams = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE, terminal: other}
        result = subprocess.run([sys.executable, "-m", "zt", *args], stderr=subprocess.PIPE,
                                cwd=tmp_path, **streams)
        assert (result.returncode, result.stderr.decode()) == (1, PROGRAM + error + "\n")
        # Forced, it reads the terminal up to an end of file typed there
        # (an empty stream), or writes the header of one to it.
        os.write(main, b"\x04")
        forced = subprocess.run([sys.executable, "-m", "zt", "-f", *args],
                                stderr=subprocess.PIPE, cwd=tmp_path, **streams)
        assert (forced.returncode, forced.stderr) == (0, b"")
    finally:
        os.close(main)
        os.close(other)


def test_an_unprivileged_user_gets_the_system_s_refusals(tmp_path):
    """As nobody, in a folder of root's: an input it cannot read, an output
    it cannot make; nothing is left behind."""
    folder = tmp_path / "roots"
    folder.mkdir(mode=0o755)
    folder.chmod(0o755)
    make(folder / "notes", DATA, 0o644)
    make(folder / "secret", DATA, 0o600)
    assert run(folder, "notes", "secret", user=65534) == (
        1, b"", PROGRAM + "notes.zt: Permission denied\n" + PROGRAM +
        "secret: Permission denied\n")
    assert sorted(os.listdir(folder)) == ["notes", "secret"]


@pytest.mark.parametrize("args, output", [(["notes"], "notes.zt"), (["-d", "notes.zt"], "notes")])
def test_an_output_is_private_until_complete_and_ctrl_c_removes_it(tmp_path, args, output):
    """Stopped by strace at its first write, the output exists with mode
    0600 alone; an interrupt then ends the program with status 130, and
    the output is gone."""
    make(tmp_path / "notes", DATA, 0o644)
    make(tmp_path / "notes.zt", zt.compress(DATA), 0o644)
    (tmp_path / output).unlink()
    # SIGINT as the program would have it from a terminal, whatever this
    # process inherited (a shell ignores it for what it starts in the
    # background).
    with subprocess.Popen(
            ["strace", "-f", "-qq", "-e", "trace=write", "-e",
             "inject=write:signal=SIGSTOP:when=1", sys.executable, "-m", "zt", *args],
            cwd=tmp_path, stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)) as program:
        for line in program.stderr:
            if "stopped by SIGSTOP" in line:
                break
        assert stat.S_IMODE((tmp_path / output).stat().st_mode) == 0o600
        with open(f"/proc/{program.pid}/task/{program.pid}/children") as children:
            traced = int(children.read())
        os.kill(traced, signal.SIGINT)
        os.kill(traced, signal.SIGCONT)
        program.stderr.read()
        assert program.wait() == 130  # strace's status is its child's
    assert os.listdir(tmp_path) == [args[-1]]

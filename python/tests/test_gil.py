"""The codec lets the GIL go: while a call works, another Python thread
makes progress, and a second call on the same object waits without holding
the GIL.

The cases run in a fresh interpreter, whose only other thread is a probe,
with a switch interval so long that the GIL changes hands only where a
thread lets it go itself.  The probe counts its turns while the main
thread is inside a call (a flag set just before and cleared just after,
with nothing between that lets the GIL go), so it gets one only from a
call that lets the GIL go: a call that keeps it finds no turn, however
often it is made.  A call that lets it go is made again until the machine
has run the probe during it, which is at the first try unless the machine
is loaded; the tries are bounded only to end a run that keeps the GIL."""
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# A failure guard only: the cases end in a second or two.  A call that
# keeps the GIL while it waits for the object's lock never ends.
LIMIT = 120

PROBE = '''
import os, sys, threading, zt
from conftest import text_like

sys.setswitchinterval(1000)
turns = 0          # the probe's turns while the main thread was in a call
calling = False
stop = False
during = []        # what the probe does in its next turn during a call


def probe():
    global turns
    while not stop:
        if calling:
            turns += 1
            while during:
                during.pop()()
        os.sched_yield()  # lets the GIL go, and the main thread take it


thread = threading.Thread(target=probe)
thread.start()


def tries(prepare, call, most=200):
    """Calls call(prepare()) until the probe had a turn during the call;
    how many calls that took, or 0 if it never had one."""
    global calling
    for tried in range(1, most + 1):
        argument = prepare()
        before = turns
        calling = True
        call(argument)
        calling = False
        if turns > before:
            return tried
    return 0
'''


def run(body):
    script = PROBE + textwrap.dedent(body) + "\nstop = True\nthread.join()\n"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            cwd=HERE, timeout=LIMIT)
    assert (result.returncode, result.stderr) == (0, "")
    return result.stdout


# A call that is long by its work, made on what prepare gives.
CALLS = {
    "compress": ("lambda: None", "lambda _: zt.compress(DATA, 9)"),
    "decompress": ("lambda: None", "lambda _: zt.decompress(PACKED)"),
    "ZtCompressor.compress": ("lambda: zt.ZtCompressor(9)", "lambda c: c.compress(DATA)"),
    # Long by the blocks that its workers are still coding: the input is
    # taken, and the flush has no input, and little room, of its own.
    "ZtCompressor.flush": ("lambda: at_work()", "lambda c: c.flush()"),
    "ZtCompressor.flush(FLUSH_BLOCK)": (
        "lambda: at_work()", "lambda c: c.flush(zt.ZtCompressor.FLUSH_BLOCK)"),
    "freeing a ZtCompressor at work": ("lambda: [at_work()]", "lambda held: held.clear()"),
    # Joins its 7 workers and frees their chunks.
    "freeing a ZtDecompressor with threads": ("lambda: [decoded()]",
                                              "lambda held: held.clear()"),
    "ZtDecompressor.decompress": ("lambda: zt.ZtDecompressor()",
                                  "lambda d: d.decompress(PACKED, 8 << 20)"),
}


@pytest.mark.parametrize("prepare, call", CALLS.values(), ids=CALLS.keys())
def test_another_thread_runs_during_a_long_call(prepare, call):
    out = run(f'''
        DATA = text_like(2 << 20)
        PACKED = zt.compress(text_like(16 << 20), 1)

        def at_work():
            compressor = zt.ZtCompressor(9, threads=2)
            compressor.compress(DATA)
            return compressor

        def decoded():
            decompressor = zt.ZtDecompressor(threads=8)
            decompressor.decompress(PACKED)
            return decompressor

        print(tries({prepare}, {call}) > 0)
        ''')
    assert out == "True\n"


@pytest.mark.parametrize("make, first, second, check", [
    ("zt.ZtCompressor(9)", "shared.compress(DATA)", "shared.compress(b'second')",
     "zt.decompress(b''.join(pieces) + shared.flush()).endswith(DATA + b'second')"),
    ("zt.ZtDecompressor()", "shared.decompress(PACKED[:-40], 1 << 30)",
     "shared.decompress(PACKED[-40:])", "b''.join(pieces) == DATA"),
])
def test_a_second_call_on_the_same_object_waits_for_the_first(make, first, second, check):
    """The probe's call on the object that the main thread is in waits for
    the main thread's call to return, without the GIL, which that call needs
    back at its end: it is not over before the main thread's call, and the
    pieces come in the order of the calls."""
    out = run(f'''
        DATA = text_like(4 << 20)
        PACKED = zt.compress(DATA, 9)
        pieces = []
        second = threading.Event()
        over_during_the_first = []

        def fresh():
            during.clear()
            pieces.clear()
            return {make}

        def in_turn():
            pieces.append({second})
            over_during_the_first.append(calling)
            second.set()

        def first(given):
            global shared
            shared = given
            during.append(in_turn)
            pieces.append({first})

        print(tries(fresh, first) > 0)
        second.wait()
        print(over_during_the_first, {check})
        ''')
    assert out == "True\n[False] True\n"

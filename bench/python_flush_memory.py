"""Two figures of the zt Python package that need no clock:

  1. what a flush leaves held back: for writes of 1 to 16 MiB, the plain
     bytes that the stream written so far does not yet decode to, with
     ZtFile.flush() after the write and without it, and what the flush
     costs in compressed size;
  2. the address space zt.decompress needs: the smallest RLIMIT_AS, in steps
     of 8 MiB, beyond what a fresh process holds with its input in memory,
     under which it decodes 512 MiB of random bytes and 512 MiB of text.

    build-python/venv/bin/python -P bench/python_flush_memory.py [flush|memory]
"""
import io
import os
import subprocess
import sys

import zt

# The tests' text-like data.
TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python",
                     "tests")
sys.path.insert(0, TESTS)
from conftest import text_like  # noqa: E402

MIB = 1 << 20


def held_back(data, flush):
    sink = io.BytesIO()
    with zt.ZtFile(sink, "wb") as f:
        f.write(data)
        if flush:
            f.flush()
        return len(data) - len(zt.decompress(sink.getvalue())), len(sink.getvalue())


def flush_figures():
    print("| write | data | held back, no flush | held back after flush() | "
          "size with a flush in the middle / one-shot size | with a flush every 64 KiB |")
    print("|---|---|---|---|---|---|")
    for size in (1, 2, 4, 8, 16):
        for kind, data in (("text", text_like(size * MIB)), ("random", os.urandom(size * MIB))):
            without, _ = held_back(data, False)
            with_flush, _ = held_back(data, True)
            one_shot = len(zt.compress(data))
            ratios = []
            for step in (len(data) // 2, 64 << 10):
                compressor = zt.ZtCompressor()
                flushed = sum(len(compressor.compress(data[at:at + step]) +
                                  compressor.flush(zt.ZtCompressor.FLUSH_BLOCK))
                              for at in range(0, len(data), step))
                ratios.append((flushed + len(compressor.flush())) / one_shot)
            print(f"| {size} MiB | {kind} | {without} ({100 * without / len(data):.0f}%) | "
                  f"{with_flush} | {ratios[0]:.5f} | {ratios[1]:.4f} |")


LIMITED = """
import os, resource, sys, zt
sys.path.insert(0, {tests!r})
from conftest import text_like
data = {data}
packed = zt.compress(data, 1)
del data
with open('/proc/self/status') as status:
    vm = next(int(line.split()[1]) for line in status if line.startswith('VmSize:')) << 10
resource.setrlimit(resource.RLIMIT_AS, (vm + {room}, resource.RLIM_INFINITY))
try:
    zt.decompress(packed)
except MemoryError:
    sys.exit(1)
"""


def fits(data, room):
    script = LIMITED.format(tests=TESTS, data=data, room=room)
    return subprocess.run([sys.executable, "-c", script]).returncode == 0


def memory_figures():
    print("| input | decoded | least room beyond the input |")
    print("|---|---|---|")
    for data in ("os.urandom(512 << 20)", "text_like(64 << 20) * 8"):
        low, high = 512, 1024  # MiB: the output alone, and twice it
        while not fits(data, high * MIB):
            low, high = high, high * 2
        while high - low > 8:
            middle = (low + high) // 2
            if fits(data, middle * MIB):
                high = middle
            else:
                low = middle
        print(f"| {data} | 512 MiB | {high} MiB |")


if __name__ == "__main__":
    which = sys.argv[1:] or ["flush", "memory"]
    if "flush" in which:
        flush_figures()
    if "memory" in which:
        memory_figures()

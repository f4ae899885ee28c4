"""ztcompress's default level, from measurements: every level beside level
9 on the two corpora, one thread, as interleaved pairs of whole runs (the
order alternating from round to round).  Printed for each level and corpus:
its size, its size over level 9's, the median of the rounds' time ratios
(level / level 9), and whether it meets the rule for the default: within
1.5% of level 9's size and at no more than half its time, on both corpora.
Last, the level that meets the rule with the least time summed over both
corpora, which is the knee.

    python3 bench/knee.py BUILD [ROUNDS]      (default 9)

ztcompress is run as `ztcompress -q -f -LEVEL -T1 INFILE OUTFILE`;
$ZT_COMPRESS names another program that takes the same arguments.  The
corpora are made in BUILD/corpora if missing."""
import os
import statistics
import sys

from corpora import make
from runs import load, run

LEVELS = range(1, 10)
MOST_LARGER = 0.015
MOST_TIME = 0.5


def measure(ztcompress, raw, out, rounds):
    """Answers {level: (size, median time ratio to level 9, median seconds)}."""
    argv = {level: [ztcompress, "-q", "-f", f"-{level}", "-T1", raw, f"{out}.{level}"]
            for level in LEVELS}
    ratios = {level: [] for level in LEVELS}
    seconds = {level: [] for level in LEVELS}
    for k in range(rounds):
        for level in LEVELS:
            pair = (level, 9) if k % 2 == 0 else (9, level)
            taken = {which: run(argv[which], f"{out}.{which}") for which in pair}
            ratios[level].append(taken[level] / taken[9])
            seconds[level].append(taken[level])
    table = {}
    for level in LEVELS:
        size = os.path.getsize(f"{out}.{level}")
        table[level] = (size, statistics.median(ratios[level]), statistics.median(seconds[level]))
    for level in LEVELS:
        os.unlink(f"{out}.{level}")
    return table


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    directory = os.path.join(build, "corpora")
    ztcompress = os.environ.get("ZT_COMPRESS", os.path.join(build, "ztcompress"))
    print(f"load average before: {load()}; {rounds} rounds")
    print(f"{'corpus':8} {'level':>5} {'size':>12} {'/ -9':>7} {'time / -9':>9} {'s':>6}  rule")
    meets = set(LEVELS)
    total = {level: 0.0 for level in LEVELS}
    for name, raw in make(directory):
        table = measure(ztcompress, raw, os.path.join(directory, "knee"), rounds)
        smallest = table[9][0]
        for level in LEVELS:
            size, ratio, seconds = table[level]
            larger = size / smallest - 1
            fits = larger <= MOST_LARGER and ratio <= MOST_TIME
            if not fits:
                meets.discard(level)
            total[level] += seconds
            print(f"{name:8} {level:5} {size:12,} {larger:+7.2%} {ratio:9.3f} {seconds:6.2f}  "
                  f"{'yes' if fits else 'no'}")
    print(f"load average after: {load()}")
    if meets:
        knee = min(meets, key=lambda level: total[level])
        print(f"the knee: level {knee} (meeting the rule: {', '.join(map(str, sorted(meets)))})")
    else:
        print("no level meets the rule")


main()

"""ztcompress against lz4 and gzip in whole runs, on the two corpora:
`ztcompress -1 -T1` beside `lz4 -1`, and `ztcompress -9 -T1` beside
`gzip -9`.  Each round runs the two programs of a pair once, in turns that
alternate from round to round, each writing a new file in the corpora's
directory.  Printed: the median time of each, the ratio of the medians and
the median of the rounds' own ratios, the sizes, and the load average
before and after (whole-process times mean little on a busy machine).

    python3 bench/versus.py BUILD [ROUNDS]

The corpora are made in BUILD/corpora if missing."""
import os
import statistics

from corpora import make
from runs import load, run

PAIRS = (
    ("-1", ["lz4", "-1", "-q", "-f", "{raw}", "{out}"], "lz4 -1"),
    ("-9", ["gzip", "-9", "-c", "{raw}"], "gzip -9"),
)


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    directory = os.path.join(build, "corpora")
    ztcompress = os.environ.get("ZT_COMPRESS", os.path.join(build, "ztcompress"))
    print(f"load average before: {load()}; {rounds} rounds")
    print(f"{'corpus':8} {'pair':22} {'zt size':>11} {'other size':>11} {'zt s':>7} "
          f"{'other s':>7} {'ratio':>6} {'per round':>9}")
    for name, raw in make(directory):
        for level, other, other_name in PAIRS:
            zt_out = os.path.join(directory, "versus.zt")
            other_out = os.path.join(directory, "versus.other")
            zt_argv = [ztcompress, "-q", "-f", level, "-T1", raw, zt_out]
            other_argv = [a.format(raw=raw, out=other_out) for a in other]
            times = {"zt": [], "other": []}
            ratios = []
            for k in range(rounds):
                turns = [("zt", zt_argv, zt_out), ("other", other_argv, other_out)]
                if k % 2:
                    turns.reverse()
                took = {key: run(argv, out) for key, argv, out in turns}
                for key in took:
                    times[key].append(took[key])
                ratios.append(took["zt"] / took["other"])
            zt_med = statistics.median(times["zt"])
            other_med = statistics.median(times["other"])
            pair = f"zt {level} / {other_name}"
            print(f"{name:8} {pair:22} {os.path.getsize(zt_out):11,} "
                  f"{os.path.getsize(other_out):11,} {zt_med:7.3f} {other_med:7.3f} "
                  f"{zt_med / other_med:6.3f} {statistics.median(ratios):9.3f}")
            os.unlink(zt_out)
            os.unlink(other_out)
    print(f"load average after: {load()}")


main()

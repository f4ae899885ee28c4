"""README's Python examples run as written, in a fresh process each: the
flush example prints what its comments say, the loop of the standard
library ends, and the Dask and pandas recipes work (the pandas one on
fsspec's memory:// for its s3:// URL)."""
import os
import re
import subprocess
import sys

import pytest

import zt

README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "README.md")


def recipe(marker):
    """The README's indented code block that holds marker."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"(?:^(?:    .*)?\n)+", text, re.M)
    found = [block for block in blocks if marker in block]
    assert len(found) == 1, marker
    return "\n".join(line[4:] for line in found[0].splitlines()) + "\n"


def run(script, cwd, env=None):
    path = cwd / "recipe.py"
    path.write_text(script)
    return subprocess.run([sys.executable, str(path)], cwd=cwd, capture_output=True, text=True,
                          check=True, env=dict(os.environ, **(env or {}))).stdout


def test_the_flush_example_prints_what_it_says(tmp_path):
    script = recipe("log.flush()")
    said = re.findall(r"^print\(.*\) +# (.*)$", script, re.M)
    assert len(said) == 2
    assert run(script, tmp_path) == "".join(line + "\n" for line in said)


def test_the_stdlib_loop(tmp_path, sample):
    (tmp_path / "sample").write_bytes(sample)
    script = ("import zt\nimport pathlib\npacked = zt.compress(pathlib.Path('sample').read_bytes())\n" +
              recipe("while not decompressor.eof:") +
              "print(data == pathlib.Path('sample').read_bytes(), decompressor.eof)\n")
    assert run(script, tmp_path) == "True True\n"


def test_the_dask_recipe(tmp_path):
    pytest.importorskip("distributed")
    (tmp_path / "logs").mkdir()
    for day, count in enumerate((1000, 2345)):
        with zt.open(tmp_path / "logs" / f"{day}.zt", "wt", encoding="utf-8") as f:
            f.writelines(f"{day} {n}\n" for n in range(count))
    # A loaded machine starts workers slowly: no deadline of Dask's may fail.
    out = run(recipe("LocalCluster("), tmp_path, {
        "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "600s",
        "DASK_DISTRIBUTED__COMM__TIMEOUTS__TCP": "600s"})
    assert out == "3345\n"


def test_the_pandas_recipe(tmp_path):
    pytest.importorskip("pandas")
    csv = "day,count\n2026-12-17,3\n2026-12-18,ü\n"
    with zt.open(tmp_path / "day.csv.zt", "wt", encoding="utf-8") as f:
        f.write(csv)
    script = recipe("pd.read_csv(").replace("s3://bucket/", "memory://readme/")
    script = ("import fsspec\n"
              "with open('day.csv.zt', 'rb') as plain, "
              "fsspec.open('memory://readme/day.csv.zt', 'wb') as remote:\n"
              "    remote.write(plain.read())\n" + script +
              "print(frame.equals(remote), frame.shape)\n")
    assert run(script, tmp_path) == "True (2, 2)\n"
    assert zt.decompress((tmp_path / "out.csv.zt").read_bytes()).decode() == csv
    import pandas
    with pytest.raises(UnicodeDecodeError):
        pandas.read_csv(tmp_path / "day.csv.zt")

"""The package's types: mypy --strict passes a typed client and the package
itself, finds a client's mistake, and stubtest finds the extension's stub
true to the extension."""
import os
import subprocess
import sys

import pytest

pytest.importorskip("mypy")
HERE = os.path.dirname(os.path.abspath(__file__))


def mypy(*args, cwd=HERE):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, *args],
                          capture_output=True, text=True, cwd=cwd)


@pytest.mark.parametrize("checked", ["client", "package"])
def test_strict_mypy_passes(checked):
    import zt
    path = os.path.join(HERE, "typed_client.py") if checked == "client" else \
        os.path.dirname(zt.__file__)
    result = mypy(path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_mistake_is_found(tmp_path):
    client = tmp_path / "wrong.py"
    client.write_text('import zt\nzt.compress("text")\nzt.open("x.zt", "rt").write(b"")\n'
                      'zt.ZtDecompressor(level=1)\n')
    result = mypy(str(client))
    assert result.returncode == 1
    errors = [line for line in result.stdout.splitlines() if ": error: " in line]
    assert [line.split(":")[1] for line in errors] == ["2", "3", "4"]


def test_the_stub_matches_the_extension(tmp_path):
    # In tmp_path, where stubtest leaves its cache.
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist",
                             os.path.join(HERE, "stubtest-allowlist"), "zt._zt"],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr

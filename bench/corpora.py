"""The two 32 MiB benchmark corpora: text, a tarball of /usr/include, and
binary, the start of the largest shared library in /usr/lib/x86_64-linux-gnu,
each repeated to the full size if shorter.  Made once in a directory and
kept there."""
import glob
import os
import tarfile

SIZE = 32 << 20


def fill(data):
    while len(data) < SIZE:
        data += data
    return data[:SIZE]


def make(directory):
    """Makes what is missing; answers [(name, path)] for text and binary."""
    os.makedirs(directory, exist_ok=True)
    text = os.path.join(directory, "text.raw")
    if not os.path.exists(text):
        tar = os.path.join(directory, "include.tar")
        with tarfile.open(tar, "w") as t:
            t.add("/usr/include", arcname="include")
        with open(tar, "rb") as f:
            data = f.read(SIZE)
        os.unlink(tar)
        with open(text, "wb") as f:
            f.write(fill(data))
    binary = os.path.join(directory, "binary.raw")
    if not os.path.exists(binary):
        libs = [p for p in glob.glob("/usr/lib/x86_64-linux-gnu/*.so*") if os.path.isfile(p)]
        largest = max(libs, key=os.path.getsize)
        with open(largest, "rb") as f:
            data = f.read(SIZE)
        with open(binary, "wb") as f:
            f.write(fill(data))
    return [("text", text), ("binary", binary)]

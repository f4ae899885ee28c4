"""The ZT Compressed format, in the manner of the bz2 and lzma modules.

A ZT Compressed file is a 16-byte header followed by an LZSS stream with a
4096-byte window.  The stream has no length, end marker or checksum: it ends
where the file ends.  A cut that its bytes show (one inside an item, say)
raises ZtError in decompress and EOFError when reading a ZtFile; a cut at the
end of a group of items looks whole, and decodes to shorter data.

    compress(data, level=9, *, threads=1, raw=False)   whole buffers
    decompress(data, *, threads=1, raw=False)
    ZtCompressor, ZtDecompressor                       incremental
    ZtFile, open(file, mode="rb", ...)                 file objects
    ZtError                                            a foreign header, a cut

Writing gives the same bytes for every thread count, and level 9 gives the
same bytes as the ztcompress program's -9; reading gives the same data for
every thread count.  The codec runs without the
global interpreter lock, so Python threads compress and decompress side by
side.

When fsspec is installed, importing zt registers the compression "zt" for
files ending in ".zt": fsspec.open(path, compression="zt"), or "infer".  Dask
workers load it with --preload zt.
"""
from ._file import ZtFile, open
from ._zt import LIBRARY_VERSION, ZtCompressor, ZtDecompressor, ZtError, compress, decompress
from ._zt import __version__ as __version__  # exported, though not by import *

__all__ = ["compress", "decompress", "ZtCompressor", "ZtDecompressor", "ZtFile", "open",
           "ZtError", "LIBRARY_VERSION"]


# Shown as the package's own, where they are documented.
ZtFile.__module__ = open.__module__ = __name__


def _register_with_fsspec() -> None:
    try:
        from fsspec.compression import register_compression  # type: ignore[import]
    except ImportError:
        return
    # force: importing zt again (reload, a worker's preload) registers again.
    register_compression("zt", ZtFile, "zt", force=True)


_register_with_fsspec()

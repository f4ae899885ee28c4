"""The Dask recipe: worker processes that preload zt read .zt files through
fsspec's compression "zt"."""
import sys

import pytest

import zt

dask = pytest.importorskip("dask")
bag = pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")


def test_local_cluster_counts_lines_in_worker_processes(tmp_path):
    counts = [1000, 2500, 1]
    for index, count in enumerate(counts):
        with zt.open(tmp_path / f"day{index}.zt", "wt", encoding="utf-8") as f:
            f.writelines(f"{index} {n} ünïcode\n" for n in range(count))
    # A loaded machine starts worker processes slowly: no deadline of Dask's
    # own may fail the test.
    with dask.config.set({"distributed.comm.timeouts.connect": "600s",
                          "distributed.comm.timeouts.tcp": "600s"}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     preload=["zt"], dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        # The workers are other processes, and zt came to them by the preload.
        loaded = client.run(lambda: "zt" in sys.modules and "zt" in
                            __import__("fsspec").compression.compr)
        assert list(loaded.values()) == [True, True]
        lines = bag.read_text(f"{tmp_path}/*.zt", compression="zt")
        assert lines.count().compute() == sum(counts)
        assert lines.filter(lambda line: line.startswith("1 ")).count().compute() == 2500

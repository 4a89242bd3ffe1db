"""A plan and decay_many on a Dask cluster of two worker processes give what they give on
this machine, to the bit: the same chunks, each with the same threads."""

import re

import pytest

import velmora
from test_plan import SETS, TIMES, components

np = pytest.importorskip("numpy")
distributed = pytest.importorskip("distributed", reason="dask.distributed is not installed (pip install "
                                                          "velmora[dask])")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def same_plan(a, b):
    assert a.components == b.components and a.masses == b.masses and a.times == b.times
    assert a.indices.tobytes() == b.indices.tobytes()  # NaN and all, bit for bit
    np.testing.assert_array_equal(a.verdict_codes, b.verdict_codes)
    assert (a.uk, a.nrc, a.problems) == (b.uk, b.nrc, b.problems)
    assert a.clearance_times == b.clearance_times and a.leaves == b.leaves
    assert a.masses_table().to_records() == b.masses_table().to_records()


@pytest.mark.parametrize("chunk_size", [1, 4, 256])
def test_a_plan_on_the_cluster_is_the_plan_here(client, chunk_size):
    here = velmora.plan(components(), TIMES, sets=SETS, threads=1, chunk_size=chunk_size)
    there = velmora.plan(components(), TIMES, sets=SETS, threads=1, chunk_size=chunk_size, client=client)
    same_plan(here, there)


@pytest.mark.parametrize("chunk_size", [1, 3, 1000])
def test_decay_many_on_the_cluster_is_decay_many_here(client, chunk_size):
    rows = np.random.default_rng(11).random((10, 4)) * 1e22
    names = ["Co60", "Am241", "Cs137", "Fe56"]
    here = velmora.decay_many(names, rows, [0.0, "1 d", "30 y"], threads=1)
    there = velmora.decay_many(names, rows, [0.0, "1 d", "30 y"], threads=1, client=client, chunk_size=chunk_size)
    assert here[0] == there[0]
    assert np.asarray(here[1]).tobytes() == np.asarray(there[1]).tobytes()


@pytest.mark.parametrize("times, named", [([0.0, -1.0], "times[1]"), ([float("nan")], "times[0]")])
def test_bad_times_are_refused_before_any_task(client, times, named):
    with pytest.raises(velmora.InvalidInputError, match=re.escape(named)):
        velmora.decay_many(["Co60"], np.ones((2, 1)), times, client=client)

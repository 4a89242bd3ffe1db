"""The Dask mesh example: the pipeline on a local cluster of two workers gives
the serial result, voxel for voxel."""

from pathlib import Path

import numpy as np
import pytest

import velmora

import scripts

pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "mesh_clearance.py"


@pytest.fixture(scope="module")
def example():
    return scripts.load("mesh_clearance", EXAMPLE)


@pytest.mark.parametrize("args, error", [
    (["--voxels", "0"], "argument --voxels: must be at least 1, not 0"),
    (["--chunk", "0"], "argument --chunk: must be at least 1, not 0"),
    (["--chunk", "-5"], "argument --chunk: must be at least 1, not -5"),
    (["--workers", "0"], "argument --workers: must be at least 1, not 0"),
    (["--voxels", "1e3"], "argument --voxels: '1e3' is not a whole number"),
    (["--set", "no_such_set"], "argument --set: invalid choice: 'no_such_set'"),
])
def test_bad_arguments_are_usage_errors_before_any_work(example, capsys, args, error):
    with pytest.raises(SystemExit) as caught:
        example.main(args)
    assert caught.value.code == 2
    assert error in capsys.readouterr().err


def test_the_mesh_on_two_workers_equals_the_serial_assessment(example):
    sets = ["EU_BSS_clearance", "StrlSchV_metal_recycling", "NRC_short_A", "StrlSchV_exemption_activity"]
    mesh, shape = example.synthetic_mesh(3000, 700)
    serial = mesh.compute(scheduler="synchronous")
    assert serial.shape == (3000, len(example.NUCLIDES)) and shape == example.SHAPE

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        result = client.compute(example.assess_mesh(mesh, sets)).result()

    indices, clearable, names = velmora.assess_many(example.NUCLIDES, serial, kind="atom_densities", sets=sets,
                                                    clearable=True)
    assert names == tuple(sets)
    assert np.array_equal(result[:, :len(sets)], indices, equal_nan=True)
    assert np.array_equal(result[:, len(sets):] == 1.0, clearable)
    # The mesh crosses the clearance boundary, and the set in Bq cannot be assessed.
    assert 0 < clearable[:, 0].sum() < 3000 and np.isnan(indices[:, 3]).all()

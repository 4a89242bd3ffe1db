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


def test_the_figure_shows_the_index_on_a_log_scale_with_the_threshold_as_a_contour(example, tmp_path):
    pytest.importorskip("matplotlib")
    from matplotlib.colors import LogNorm
    from matplotlib.contour import ContourSet

    shape = (2, 4, 6)  # the slice drawn is x = 1: the second half of the voxels
    index = np.zeros(48)
    index[24:] = np.geomspace(0.1, 10.0, 24)  # crosses the threshold of 1 inside the slice
    index[24], index[25] = np.nan, 0.0  # no index, and an index of 0: both left blank
    figure = example.draw(index, 1.0, shape, "EU_BSS_clearance", tmp_path / "mesh.png")

    ax = figure.axes[0]
    [image] = ax.images
    assert isinstance(image.norm, LogNorm)
    drawn = image.get_array()
    assert drawn.mask.reshape(-1)[:2].all() and not drawn.mask.reshape(-1)[2:].any()
    np.testing.assert_array_equal(drawn.data.reshape(-1)[2:], index[26:])
    [contour] = [c for c in ax.collections if isinstance(c, ContourSet)]
    assert list(contour.levels) == [1.0]
    assert (tmp_path / "mesh.png").stat().st_size > 0


def test_the_mesh_decayed_on_two_workers_is_the_mesh_decayed_here(example):
    mesh, _ = example.synthetic_mesh(1500, 400)
    rows = mesh.compute(scheduler="synchronous")
    times = [0.0, 3.15e8, 1.6e9]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        nuclides, cooled = example.cool_mesh(rows, times, client, 400)
    here = velmora.decay_many(example.NUCLIDES, rows, times, kind="atom_densities", threads=1)
    assert nuclides == here[0]
    assert cooled.tobytes() == np.asarray(here[1]).tobytes()
    # The activation decays: the share the set clears does not fall as the mesh cools.
    shares = example.cleared_after_cooling(nuclides, cooled, "EU_BSS_clearance")
    assert shares == sorted(shares) and shares[0] < shares[-1]


@pytest.mark.parametrize("text, error", [
    ("-1", "must be finite and not negative"),
    ("soon", "'soon' is not a cooling time"),
])
def test_bad_cooling_times_are_usage_errors(example, capsys, text, error):
    with pytest.raises(SystemExit) as caught:
        example.main(["--times", text])
    assert caught.value.code == 2
    assert error in capsys.readouterr().err

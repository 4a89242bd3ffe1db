"""Warnings: each said once per call, pointing at the caller's line, and only
those about the caller's data (not what a library the readers use says of
velmora's use of it)."""

import subprocess
import sys
import warnings

import pytest

import velmora
import velmora.io
from code_outputs import fixture, write_results

TRUNCATED = "every nuclide in this material is radioactive"
# Every inventory FISPACT prints of this run, from shutdown on, holds radioactive nuclides only.
URANIUM = ("fispact", "test91.out")


def caught(call):
    """What `call` warns of, every warning kept (no registry hides a repeat)."""
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        call()
    return record


def assert_once_here(record, text):
    """One warning matching `text`, pointing at this file (the caller), and nothing else."""
    assert [str(w.message)[:len(text)] for w in record] == [text], [str(w.message) for w in record]
    assert record[0].filename == __file__
    assert record[0].category is UserWarning


@pytest.fixture(scope="module")
def uranium():
    pytest.importorskip("pypact")
    return velmora.io.read_fispact(fixture(URANIUM))


@pytest.mark.parametrize("call", [lambda output: output.cooling_series(), lambda output: output.material(-1)],
                         ids=["cooling_series", "material"])
def test_a_fispact_output_warns_once_per_call_at_the_caller(uranium, call):
    assert len(uranium.cooling_steps) > 1  # a series of many materials, and one warning for it
    assert_once_here(caught(lambda: call(uranium)), TRUNCATED)


def radioactive_only(path):
    np = pytest.importorskip("numpy")
    # Three steps of a material of two radioactive nuclides and nothing stable: each step's material warns alike.
    write_results(path, np.array([[[1e20, 1e20]], [[5e19, 1e20]], [[2e19, 1e20]]]), names=("Co60", "Ni63"))
    return velmora.io.read_openmc_depletion(path)


@pytest.mark.parametrize("call", [lambda results: results.cooling_series("1"),
                                  lambda results: results.material("1", 0)], ids=["cooling_series", "material"])
def test_depletion_results_warn_once_per_call_at_the_caller(tmp_path, call):
    assert_once_here(caught(lambda: call(radioactive_only(tmp_path / "depletion_results.h5"))), TRUNCATED)


def test_each_material_of_the_steps_warns_at_the_caller_s_loop(tmp_path):
    results = radioactive_only(tmp_path / "depletion_results.h5")
    record = caught(lambda: [m for m in results.materials("1")])
    assert [w.filename for w in record] == [__file__] * len(results)  # a material each, made as the loop asks


class OpenMCMaterial:
    """What Material.from_openmc reads of an openmc.Material."""

    name = "pin"
    volume = 2.0

    def get_nuclide_atom_densities(self):
        return {"Co60": 1e-6, "Ni63": 2e-5}


def test_from_openmc_warns_once_at_the_caller():
    # It builds the material twice (atom densities, then atoms in the volume); the caller made one.
    assert_once_here(caught(lambda: velmora.Material.from_openmc(OpenMCMaterial())), TRUNCATED)


def test_what_a_reader_s_library_warns_of_is_dropped(monkeypatch):
    pytest.importorskip("pypact")
    read = velmora.io.fispact._read

    def noisy(*args):
        warnings.warn("this call is deprecated", DeprecationWarning)
        warnings.warn("numpy says something", RuntimeWarning)
        return read(*args)

    monkeypatch.setattr(velmora.io.fispact, "_read", noisy)
    assert caught(lambda: velmora.io.read_fispact(fixture(("fispact", "test31.out")))) == []


def test_a_dropped_nuclide_is_still_warned_of_at_the_caller(tmp_path):
    np = pytest.importorskip("numpy")
    path = tmp_path / "depletion_results.h5"
    write_results(path, np.array([[[1e20, 1e22, 1e10]]]), names=("Co60", "Fe56", "Ti99"))
    record = caught(lambda: velmora.io.read_openmc_depletion(path, drop_unknown=True))
    assert_once_here(record, f"{path}: left out a nuclide")


def test_the_command_line_says_a_warning_once_for_a_whole_series():
    pytest.importorskip("pypact")
    path = fixture(URANIUM)
    out = subprocess.run([sys.executable, "-m", "velmora", "cool", str(path), "--set", "EU_BSS_clearance"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    # Named by the file: the warning is about every inventory of the series, not one step.
    assert out.stderr.splitlines() == [line for line in out.stderr.splitlines()
                                       if line.startswith(f"velmora: warning: {path}: {TRUNCATED}")]
    assert len(out.stderr.splitlines()) == 1

"""velmora's errors: one base class, velmora.Error, under which every error keeps
the built-in class callers already catch; and the bindings' own check that
each reads every argument it declares."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmora
from velmora.io import MaterialNotFoundError, MissingExtraError, ReadError
from velmora.io._common import require

ROOT = Path(__file__).resolve().parent.parent


def raises_unknown_material():
    raise MaterialNotFoundError("no material 7 in depletion_results.h5")


# Each call fails with the class named, which is both a velmora.Error and the built-in class it always was.
FAILURES = [
    (lambda: velmora.normalise("Co-60-61"), velmora.NuclideNameError, ValueError),
    (lambda: velmora.half_life("H99"), velmora.UnknownNuclideError, KeyError),
    (lambda: velmora.Material.from_specific_activities({"Co60": 1.0}).mass, velmora.InsufficientDataError,
     ValueError),
    (lambda: velmora.get_limit_set("no_such_set"), velmora.UnknownLimitSetError, KeyError),
    (lambda: velmora.load_limit_sets(ROOT / "no" / "such.json"), velmora.UnreadableFileError, OSError),
    (lambda: velmora.Material({"Co60": -1.0}), velmora.InvalidInputError, ValueError),
    (lambda: velmora.Material.from_specific_activities({"Co60": 1e10}, density=1e305).activity("Bq/m3"),
     velmora.OutOfRangeError, ValueError),
    (lambda: velmora.clearance_index(velmora.Material.from_specific_activities({"Co60": 1e308, "Cs137": 1e308}),
                                     "EU_BSS_clearance"), velmora.OutOfRangeError, ValueError),
    (lambda: require("velmora_no_such_module", "openmc", "a test"), MissingExtraError, ImportError),
    (raises_unknown_material, MaterialNotFoundError, KeyError),
]


@pytest.mark.parametrize(("call", "error", "builtin"), FAILURES,
                         ids=[error.__name__ + "-" + str(i) for i, (_, error, _) in enumerate(FAILURES)])
def test_every_error_is_a_velmora_error_and_its_builtin(call, error, builtin):
    with pytest.raises(velmora.Error) as caught:
        call()
    assert type(caught.value) is error
    assert isinstance(caught.value, builtin)


def test_a_value_beyond_a_double_is_told_by_its_class_not_its_text():
    # An inconsistent material is invalid, not out of range, though both are ValueErrors.
    with pytest.raises(velmora.InvalidInputError, match="over-determined") as caught:
        velmora.Material.from_masses({"Fe56": 100.0}, density=1e200, volume=1e200).mass
    assert not isinstance(caught.value, velmora.OutOfRangeError)


def test_the_limit_set_reader_refuses_a_file_as_invalid_input(tmp_path):
    path = tmp_path / "limits.json"
    path.write_text('{"sets": [{"name": "z", "label": "Z", "units": "Bq", "limits": {"Co60": 0}}]}')
    with pytest.raises(velmora.InvalidInputError):
        velmora.load_limit_sets(path)


def test_the_reader_errors_are_velmora_errors():
    assert issubclass(ReadError, velmora.Error) and issubclass(ReadError, ValueError)


def test_every_exception_the_module_exports_derives_from_the_base():
    exported = [getattr(velmora, name) for name in velmora.__all__]
    errors = [obj for obj in exported if isinstance(obj, type) and issubclass(obj, BaseException)]
    assert velmora.Error in errors
    assert all(issubclass(error, velmora.Error) for error in errors)


def test_every_binding_reads_every_argument_it_declares():
    # The whole public API, every call and error path of the leak check, once,
    # with the bindings checking that each successful call read every
    # parameter it declares (a SystemError otherwise).
    script = ("import sys, tempfile\n"
              "from pathlib import Path\n"
              f"sys.path.insert(0, {str(ROOT / 'tools')!r})\n"
              "import leak_check\n"
              "with tempfile.TemporaryDirectory() as folder:\n"
              "    table = leak_check.cases(Path(folder))\n"
              "    problems = [(case.covers, p) for case in table if (p := leak_check.outcome_problem(case))]\n"
              "    for covers, problem in problems:\n"
              "        print(covers, problem)\n"
              "    sys.exit(1 if problems else 0)\n")
    env = dict(os.environ, VELMORA_CHECK_ARGUMENTS="1")
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr

"""A short fixed-seed pass of the readers' mutation fuzzer (fuzz/python_readers.py)
and a replay of the inputs it has kept: every damaged copy of the repository's
fixtures is refused with a ReadError or read as a well-formed result, and
nothing crashes, hangs or escapes as another exception."""

from pathlib import Path

import pytest

from code_outputs import FIXTURES, PWR_DAYS, fixture
from scripts import load

pytest.importorskip("h5py")
pytest.importorskip("pypact")

SCRIPT = Path(__file__).resolve().parents[1] / "fuzz" / "python_readers.py"


@pytest.fixture(scope="module")
def fuzzer():
    fixture(PWR_DAYS)  # the fixtures are there
    module = load("python_readers", SCRIPT)
    module.SHARED = FIXTURES.parent
    return module


def test_the_kept_inputs_are_refused_or_read(fuzzer):
    assert list(fuzzer.REGRESSIONS.glob("*.h5"))
    assert fuzzer.replay(log=lambda *_: None) == []


@pytest.mark.parametrize("reader, cases", [("openmc", 100), ("fispact", 50)])
def test_a_fixed_seed_pass_finds_nothing(fuzzer, reader, cases, tmp_path, monkeypatch):
    monkeypatch.setattr(fuzzer, "REGRESSIONS", tmp_path)  # a finding is kept here, not in the repository
    lines = []
    assert fuzzer.fuzz(reader, 0, seed=20261213, cases=cases, log=lines.append) == [], "\n".join(lines)
    assert "refused" in lines[-1]

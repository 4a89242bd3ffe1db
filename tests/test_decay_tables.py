"""The embedded decay tables: regenerated exactly from their sources, with the
expected size, ordering and telling values."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent
DATA = REPO / "core" / "data"
SCRIPT = REPO / "tools" / "build_decay_tables.py"
SOURCES = REPO / "tests" / "data" / "data-sources"  # the primary sources, as the repository keeps them
TABLES = ("half_life.json", "atomic_mass.json", "alpha_fraction.json")
HEADERS = {
    "half_life.json": ["_source", "_url", "_origin", "_note", "_generated_by"],
    "atomic_mass.json": ["_source", "_url", "_origin", "_reference", "_note", "_generated_by"],
    "alpha_fraction.json": ["_source", "_url", "_retrieved", "_note", "_generated_by"],
}


def load(name):
    return json.loads((DATA / name).read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def half_life():
    return load("half_life.json")["values"]


@pytest.fixture(scope="module")
def mass():
    return load("atomic_mass.json")["values"]


@pytest.fixture(scope="module")
def alpha():
    return load("alpha_fraction.json")["values"]


def ground(name):
    return name.split("_m")[0]


def test_committed_tables_match_a_fresh_build(tmp_path):
    for run in ("a", "b"):
        subprocess.run([sys.executable, str(SCRIPT), "--sources", str(SOURCES),
                        "--out", str(tmp_path / run)], check=True, capture_output=True)
    for name in TABLES:
        fresh = (tmp_path / "a" / name).read_bytes()
        assert fresh == (tmp_path / "b" / name).read_bytes(), f"{name} is not reproducible"
        assert (DATA / name).read_bytes() == fresh, f"{name} is stale: rerun {SCRIPT.name}"


def test_missing_sources_fail_cleanly(tmp_path):
    done = subprocess.run([sys.executable, str(SCRIPT), "--sources", str(tmp_path / "none"),
                           "--out", str(tmp_path / "out")], capture_output=True, text=True)
    assert done.returncode == 1
    assert "build_decay_tables:" in done.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("name", TABLES)
def test_document_layout(name):
    text = (DATA / name).read_text(encoding="utf-8")
    doc = json.loads(text)
    assert list(doc) == HEADERS[name] + ["values"]
    assert all(isinstance(doc[key], str) and doc[key] for key in HEADERS[name])
    assert doc["_generated_by"] == "tools/build_decay_tables.py"
    keys = list(doc["values"])
    assert keys == sorted(keys)
    assert all(type(v) is float for v in doc["values"].values())
    # one value per line, so a data change shows up as a one-line diff
    assert f'\n    "{keys[0]}": ' in text and text.endswith("}\n")


def test_half_life_counts_and_range(half_life):
    assert len(half_life) == 3561
    levels = [k.partition("_m")[2] for k in half_life]
    assert (levels.count("1"), levels.count("2"), levels.count("3")) == (670, 66, 1)
    assert "Ag95_m3" in half_life
    assert min(half_life.values()) == half_life["H7"] == 2.3e-23
    assert max(half_life.values()) == half_life["W186"] == 5.36e27


def test_masses_cover_every_half_life_nuclide(half_life, mass):
    assert len(mass) == 4295
    assert len(set(mass) - set(half_life)) == 734  # the stable nuclides: ground states, and Ta180_m1
    assert [n for n in half_life if n not in mass and ground(n) not in mass] == []
    assert all(mass[n] == mass[ground(n)] for n in mass if "_m" in n)
    assert all(0.0 < v < 300.0 for v in mass.values())


def test_alpha_counts(alpha):
    assert len(alpha) == 748
    assert sum(v == 1.0 for v in alpha.values()) == 296
    assert not [n for n in alpha if "_m" in n]
    assert all(0.0 < v <= 1.0 for v in alpha.values())


@pytest.mark.parametrize("name, t_half, amu, fraction", [
    ("H3", 388789600.0, 3.01604928132, None),
    ("C14", 179878000000.0, 14.00324198862, None),
    ("Fe56", None, 55.934935537, None),
    ("Co60", 166344200.0, 59.933815536, None),
    ("Sr90", 908543300.0, 89.90772787, None),
    ("Ag108", 142.92, 107.905950245, None),
    ("Ag108_m1", 13822200000.0, 107.905950245, None),
    ("Cs137", 949252600.0, 136.907089296, None),
    ("Bi212", 3633.0, 211.99128503, 0.3594),
    ("Ra226", 50492200000.0, 226.025408186, 1.0),
    ("Th232", 4.43384e+17, 232.038053606, 1.0),
    ("U238", 1.40999e+17, 238.050786936, 1.0),
    ("Am241", 13651800000.0, 241.056827343, 1.0),
    ("Am242", 57672.0, 242.059547358, 1e-06),
])
def test_telling_rows(half_life, mass, alpha, name, t_half, amu, fraction):
    assert half_life.get(name) == t_half
    assert mass.get(name) == amu
    assert alpha.get(name) == fraction

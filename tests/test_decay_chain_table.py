"""The embedded decay chain document: regenerated exactly from its source,
with the checks of its generator."""

import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

import scripts

REPO = Path(__file__).resolve().parent.parent
DOCUMENT = REPO / "core" / "data" / "decay_chain.json"
SCRIPT = REPO / "tools" / "build_decay_chain.py"
SOURCES = REPO / "tests" / "data" / "data-sources"  # the primary sources, as the repository keeps them


@pytest.fixture(scope="module")
def generator():
    return scripts.load("build_decay_chain", SCRIPT)


def test_the_committed_document_matches_a_fresh_build(tmp_path):
    for run in ("a", "b"):
        subprocess.run([sys.executable, str(SCRIPT), "--sources", str(SOURCES), "--out", str(tmp_path / run)],
                       check=True, capture_output=True)
    fresh = (tmp_path / "a" / DOCUMENT.name).read_bytes()
    assert fresh == (tmp_path / "b" / DOCUMENT.name).read_bytes(), "the document is not reproducible"
    assert DOCUMENT.read_bytes() == fresh, f"{DOCUMENT.name} is stale: rerun {SCRIPT.name}"


def test_missing_sources_fail_cleanly(tmp_path):
    done = subprocess.run([sys.executable, str(SCRIPT), "--sources", str(tmp_path / "none"),
                           "--out", str(tmp_path / "out")], capture_output=True, text=True)
    assert done.returncode == 1
    assert "build_decay_chain:" in done.stderr
    assert not (tmp_path / "out").exists()


def test_document_layout():
    text = DOCUMENT.read_text(encoding="utf-8")
    doc = json.loads(text)
    header = ["_source", "_url", "_origin", "_note", "_generated_by"]
    assert list(doc) == header + ["nuclides"]
    assert all(isinstance(doc[key], str) and doc[key] for key in header)
    assert doc["_generated_by"] == "tools/build_decay_chain.py"
    assert "Es258" in doc["_note"] and "spontaneous fission" in doc["_note"]
    names = list(doc["nuclides"])
    assert names == sorted(names) and len(names) == 3561
    half_lives = json.loads((REPO / "core" / "data" / "half_life.json").read_text(encoding="utf-8"))["values"]
    for name, entry in doc["nuclides"].items():
        assert list(entry) == ["half_life", "branches"]
        assert entry["half_life"] == half_lives[name], name
        assert sum(ratio for _, ratio in entry["branches"]) <= 1.0 + 1e-6, name
        assert all(target != name and ratio > 0.0 for target, ratio in entry["branches"]), name
    # one nuclide per line, so a data change shows up as a one-line diff
    assert '\n    "Co60": {"half_life": 166344200.0, "branches": [["Ni60", 1.0]]},\n' in text


def write_chain(tmp_path, nuclides):
    path = tmp_path / "chain.xml"
    path.write_text(f"<depletion_chain>{nuclides}</depletion_chain>", encoding="utf-8")
    return path


def test_the_branches_kept_and_dropped(generator, tmp_path):
    path = write_chain(tmp_path, """
      <nuclide name="U238" half_life="1.4e17"><decay type="sf" target="U238" branching_ratio="5e-7"/>
        <decay type="alpha" target="Th234" branching_ratio="0.9999995"/></nuclide>
      <nuclide name="He5" half_life="7.6e-22"><decay type="alpha" branching_ratio="1.0"/></nuclide>
      <nuclide name="Es258" half_life="180.0"><decay type="alpha" target="Bk254" branching_ratio="0.5"/>
        <decay type="ec/beta+" target="Es258" branching_ratio="0.5"/></nuclide>
      <nuclide name="Ga82" half_life="0.6"><decay type="beta-" target="Ge82" branching_ratio="1.0"/>
        <decay type="beta-,n,n" target="Ge80" branching_ratio="0.0"/></nuclide>
      <nuclide name="Th234"/>""")
    chain, dropped = generator.read_chain(path)
    assert chain == {"U238": (1.4e17, [("Th234", 0.9999995)]), "He5": (7.6e-22, []),
                     "Es258": (180.0, [("Bk254", 0.5)]), "Ga82": (0.6, [("Ge82", 1.0)])}
    assert dropped == {"sf": 1, "no target": 1, "to itself": 1, "zero ratio": 1}


@pytest.mark.parametrize("nuclides, message", [
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni60" branching_ratio="0.5"/></nuclide>',
     "the branching ratios of Co60 sum to 0.5, not 1"),
    ('<nuclide name="Co60" half_life="5"/>', "the branching ratios of Co60 sum to 0.0, not 1"),
    ('<nuclide name="Co60" half_life="5"><decay type="sf" target="Co60" branching_ratio="0.5"/>'
     '<decay type="beta-" target="Ni60" branching_ratio="0.4"/></nuclide>', "sum to 0.9, not 1"),
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Nx60" branching_ratio="1.0"/></nuclide>',
     "has target 'Nx60', which is not a canonical nuclide name"),
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni-60" branching_ratio="1.0"/></nuclide>',
     "has target 'Ni-60', which is not a canonical nuclide name"),
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni60"/></nuclide>',
     "the beta- decay of Co60 has no branching_ratio"),
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni60" branching_ratio="one"/></nuclide>',
     "has branching_ratio 'one', which is not a number"),
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni60" branching_ratio="nan"/></nuclide>',
     "has branching_ratio 'nan', outside [0, 1]"),
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni60" branching_ratio="1.5"/>'
     '<decay type="beta-" target="Ni61" branching_ratio="-0.5"/></nuclide>', "has branching_ratio '1.5', outside [0, 1]"),
    ('<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni60" branching_ratio="1"/></nuclide>'
     '<nuclide name="Co60" half_life="5"><decay type="beta-" target="Ni60" branching_ratio="1"/></nuclide>',
     "Co60 appears twice"),
    ('<nuclide name="Co60"><decay type="beta-" target="Ni60" branching_ratio="1"/></nuclide>',
     "Co60 has decays but no half-life"),
    ('<nuclide name="co60" half_life="5"/>', "nuclide name 'co60' is not canonical"),
    ('<nuclide name="Ni60"/>', "no radioactive nuclide"),
])
def test_a_source_it_refuses(generator, tmp_path, nuclides, message):
    with pytest.raises(generator.SourceError, match=re.escape(message)):
        generator.read_chain(write_chain(tmp_path, nuclides))

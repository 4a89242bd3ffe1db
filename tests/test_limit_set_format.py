"""The page that documents the limit-set file: its example is the example file
shipped beside the other examples, it loads, and every field of a set is
described; what the page says of a file's errors holds."""
import inspect
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

import velmora

ROOT = Path(__file__).resolve().parent.parent
PAGE = ROOT / "docs" / "limit-set-format.md"
EXAMPLE = ROOT / "examples" / "site_tables.json"


def blocks(language):
    return re.findall(rf"```{language}\n(.*?)```", PAGE.read_text(encoding="utf-8"), flags=re.S)


def field_rows():
    """The first cell of each row of the page's table of fields."""
    return re.findall(r"^\| `(\w+)` \|", PAGE.read_text(encoding="utf-8"), flags=re.M)


def test_the_page_shows_the_example_file_as_it_is():
    assert blocks("json")[0] == EXAMPLE.read_text(encoding="utf-8")


def test_the_example_file_loads_and_registers():
    sets = velmora.load_limit_sets(EXAMPLE)
    assert [s.name for s in sets] == ["site_clearance", "site_drum_acceptance"]
    clearance, drums = sets
    assert clearance.limits["Co60"] == 0.1 and clearance.default_limit == 0.01
    assert clearance.secular_equilibrium == {"Sr90": ("Y90",)} and clearance.unlimited == ("K40",)
    assert (clearance.purpose, drums.purpose, drums.units) == ("clearance", "disposal", "Bq")


def test_the_page_describes_every_field_once_in_declared_order():
    fields = list(inspect.signature(velmora.LimitSet).parameters)
    assert field_rows() == fields


def test_the_page_python_block_runs(tmp_path):
    # In a process of its own: registering a set lasts as long as the process.
    (tmp_path / "examples").mkdir()
    (tmp_path / "examples" / "site_tables.json").write_bytes(EXAMPLE.read_bytes())
    [code] = blocks("python")
    check = "\nassert velmora.get_limit_set('site_clearance').limits['Co60'] == 0.1\n"
    done = subprocess.run([sys.executable, "-W", "error", "-c", code + check], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


RECORD = {"name": "site", "label": "Site", "units": "Bq/g", "limits": {"Co60": 0.1}}


# Each kind of bad file, and the start of the message that names it.
@pytest.mark.parametrize("document, message", [
    ({}, "the file holds no limit set"),
    (RECORD, "the file holds no limit set"),
    ({"sets": [{**RECORD, "limits": {"Co60": "0.1"}}]},
     'limit set data is not valid: invalid type: string "0.1", expected f64 at line 1 column'),
    ({"sets": [{**RECORD, "limits": {"Co60": 0.0}}]}, "site: limits[Co60] is 0.0, but a limit must be positive"),
    ({"sets": [{**RECORD, "units": "Bq/kg"}]}, "site: units 'Bq/kg' is not one of Bq, Bq/g, Ci/m3"),
])
def test_a_bad_file_is_refused_with_its_name_first(tmp_path, document, message):
    path = tmp_path / "site_tables.json"
    path.write_text(json.dumps(document))
    with pytest.raises(velmora.InvalidInputError) as caught:
        velmora.load_limit_sets(path)
    assert str(caught.value).startswith(f"{path}: {message}")
    assert caught.value.__notes__ == [f"in the limit-set file {path}"]


def test_a_name_that_cannot_be_read_names_the_file(tmp_path):
    path = tmp_path / "site_tables.json"
    path.write_text(json.dumps({"sets": [{**RECORD, "limits": {"Co-60-61": 0.1}}]}))
    with pytest.raises(velmora.NuclideNameError) as caught:
        velmora.load_limit_sets(path)
    assert str(caught.value).startswith(f"{path}: ")

"""``velmora plan``: the plan of the components in files, as a page or as tables, with
what a component lacks on stderr, and a clear status for what cannot be read."""

import csv
import io
import json
import math

import pytest

import velmora
from code_outputs import FISPACT_FILES, fixture
from velmora.cli import main

YEAR = velmora.SECONDS_PER_YEAR


@pytest.fixture
def listing(tmp_path):
    (tmp_path / "pipe.csv").write_text("nuclide,amount\nCo60,1e15\nFe56,1e24\n")
    (tmp_path / "block.csv").write_text("nuclide,amount\nCs137,1e14\nSi28,1e24\n")
    path = tmp_path / "components.csv"
    path.write_text("component,file,mass,density\n"
                    "pipe,pipe.csv,5e5,7.9\n"
                    "block,block.csv,2e6,\n"
                    f"core,{fixture(FISPACT_FILES[0])},,\n")
    return path


def run(capsys, *argv):
    status = main(list(map(str, argv)))
    out, err = capsys.readouterr()
    return status, out, err


def test_csv_gives_a_row_per_component_and_time_as_the_library_does(capsys, listing):
    status, out, err = run(capsys, "plan", listing, "--times", "0", "10y", "--set", "EU_BSS_clearance",
                           "NRC_short_A", "--csv")
    assert status == 0
    rows = list(csv.DictReader(io.StringIO(out)))
    want = velmora.plan(str(listing), [0.0, 10 * YEAR], sets=["EU_BSS_clearance", "NRC_short_A"])
    assert list(rows[0]) == list(want.columns())
    assert [(r["component"], float(r["time"])) for r in rows] == [(c, t) for c in want.components for t in want.times]
    for row, record in zip(rows, want.to_records()):
        for column, value in record.items():
            if isinstance(value, float):
                assert (row[column] == "" and math.isnan(value)) or float(row[column]) == value, column
            else:
                assert row[column] == ("" if value is None else str(value)), column
    # The block has no density, and the page says so on stderr, naming it.
    assert "velmora: component block: no density" in err


def test_json_holds_every_table(capsys, listing):
    status, out, _ = run(capsys, "plan", listing, "--times", "0", "1e9", "--json", "--no-transitions")
    assert status == 0
    data = json.loads(out)
    assert set(data) == {"times", "sets", "routes", "rows", "masses", "transitions", "problems"}
    assert data["times"] == [0.0, 1e9] and len(data["rows"]) == 3 * 2 and data["transitions"] == []
    assert {"component": "block", "reason": data["problems"][0]["reason"]} in data["problems"]


def test_the_page_is_written_where_o_says(capsys, listing, tmp_path):
    page = tmp_path / "plan.html"
    status, out, _ = run(capsys, "plan", listing, "--times", "0", "1y", "10y", "-o", page, "--set",
                         "EU_BSS_clearance")
    assert status == 0 and str(page) in out
    html = page.read_text(encoding="utf-8")
    assert html.startswith("<!DOCTYPE html>") and 'data-figure="stacked"' in html and "pipe" in html


@pytest.mark.parametrize("argv, words", [
    (["--times", "0"], "-o PAGE"),
    (["--times", "-1", "--csv"], "times[0]"),
    (["--times", "nan", "--csv"], "times[0]"),
    (["--times", "soon", "--csv"], "'soon' is not a cooling time"),
    (["--times", "0", "--csv", "--set", "no_such_set"], "no limit set 'no_such_set'"),
    (["--times", "0", "--csv", "--threads", "0"], "--threads: must be at least 1, not 0"),
    (["--times", "0", "--csv", "--threads", "2.5"], "--threads: '2.5' is not a whole number"),
])
def test_bad_options_are_usage_errors(capsys, listing, argv, words):
    with pytest.raises(SystemExit) as caught:
        main(["plan", str(listing), *argv])
    assert caught.value.code == 2
    assert words in capsys.readouterr().err


def test_a_component_whose_file_cannot_be_read_names_the_file_and_the_component(capsys, listing, tmp_path):
    (tmp_path / "pipe.csv").write_text("nuclide,amount\nCo60,plenty\n")
    status, out, err = run(capsys, "plan", listing, "--times", "0", "--csv")
    assert status == 1 and out == ""
    assert str(listing) in err and "line 2" in err and "'pipe'" in err and "pipe.csv" in err


def test_a_file_that_is_not_there_is_a_read_error(capsys, tmp_path):
    status, _, err = run(capsys, "plan", tmp_path / "nothing.csv", "--times", "0", "--csv")
    assert status == 1 and "nothing.csv" in err

"""velmora vector and velmora assess --vector: the key limits and the items as
the library gives them, and each bad file refused naming the file and line."""

import json
import re
import subprocess
import sys

import pytest

from test_cli import assert_one_line_error, run, write

from velmora import Measured, NuclideVector

VECTOR = "nuclide,fraction,relative_uncertainty\n# stream B\nCo-60,0.5,0.05\nCs-137,0.3,0.1\nNi-63,0.2,\n"
ITEMS = "item,Co60,Co60_u,Co60_lt\ndrum-1,0.05,0.005,\ndrum-2,0.02,,<\ndrum-3,<0.07,,\ndrum-4,0.06,0.002,\n"
STREAM = NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2}, uncertainties={"Co60": 0.05, "Cs137": 0.1})


def rows(stdout, header):
    lines = stdout.splitlines()
    start = lines.index(next(line for line in lines if line.startswith(header)))
    end = lines.index("", start) if "" in lines[start:] else len(lines)
    return [re.split(r"\s{2,}", line.strip()) for line in lines[start + 1:end]]


def test_vector_prints_the_key_limit_of_each_route(tmp_path):
    path = write(tmp_path, "vec.csv", VECTOR)
    out = run("vector", path, "--key", "Co-60", "--density", "2.4")
    assert out.returncode == 0, out.stderr
    table = {row[0]: row for row in rows(out.stdout, "limit set")}
    # The sets of a fresh process, as the command has them: other tests register sets of their own in this one.
    fresh = subprocess.run([sys.executable, "-c", "import json, velmora; print(json.dumps(velmora.NuclideVector("
                            "{'Co60': 0.5, 'Cs137': 0.3, 'Ni63': 0.2}).key_limits(key='Co60', density=2.4)))"],
                           capture_output=True, text=True, check=True)
    expected = json.loads(fresh.stdout)
    assert set(table) == set(expected)
    for name, limit in expected.items():
        if limit is None:
            assert table[name][2] == "-"
        else:
            assert float(table[name][2]) == pytest.approx(limit, rel=1e-3)
    assert table["EU_BSS_clearance"][2] == "0.06248"  # the worked check
    assert "no verdict" in " ".join(table["UK_IRR17_natural"])
    assert "total mass is unknown" in " ".join(table["StrlSchV_exemption_activity"])


def test_vector_at_a_later_time_and_its_plot(tmp_path):
    path = write(tmp_path, "vec.csv", VECTOR)
    image = tmp_path / "course.png"
    out = run("vector", path, "--key", "Co60", "--at", "3652.5", "--set", "EU_BSS_clearance", "--plot", image)
    assert out.returncode == 0, out.stderr
    [[name, units, limit]] = rows(out.stdout, "limit set")
    assert name == "EU_BSS_clearance" and units == "Bq/g"
    assert float(limit) == pytest.approx(STREAM.key_limit("EU_BSS_clearance", "Co60", at=3652.5 * 86400), rel=1e-3)
    assert image.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_assess_items_through_a_vector_is_the_library_item_by_item(tmp_path):
    vector = write(tmp_path, "vec.csv", VECTOR)
    items = write(tmp_path, "items.csv", ITEMS)
    out = run("assess", items, "--vector", vector, "--set", "StrlSchV_rubble", "--confidence", "0.9")
    assert out.returncode == 0, out.stderr
    printed = rows(out.stdout, "item")
    given = [Measured(0.05, 0.005), Measured(0.02, below_detection_limit=True),
             Measured(0.07, below_detection_limit=True), Measured(0.06, 0.002)]
    assert [row[0] for row in printed] == ["drum-1", "drum-2", "drum-3", "drum-4"]
    for (item, key, index, uncertainty, decision, verdict), measured in zip(printed, given):
        expected = STREAM.assess({"Co60": measured}, "StrlSchV_rubble", confidence=0.9)
        assert key == str(measured)
        assert float(index) == pytest.approx(expected.index, rel=1e-3)
        assert float(uncertainty) == pytest.approx(expected.uncertainty, rel=0.05)
        assert float(decision) == pytest.approx(expected.decision_index, rel=1e-3)
        assert verdict.startswith("clearable" if expected.clearable else "NOT CLEARABLE")
        assert verdict.endswith("(Co60 at the detection limit)") == measured.below_detection_limit


def test_assess_items_without_the_density_a_volumetric_set_needs(tmp_path):
    vector = write(tmp_path, "vec.csv", VECTOR)
    items = write(tmp_path, "items.csv", ITEMS)
    out = run("assess", items, "--vector", vector, "--set", "EU_BSS_clearance", "NRC_short_A")
    assert out.returncode == 0, out.stderr
    assert "1 set not assessed:\n  NRC_short_A: mass density is unknown" in out.stdout
    assert_one_line_error(run("assess", items, "--vector", vector, "--set", "NRC_short_A"), 2)


@pytest.mark.parametrize("vector, items, where, problem", [
    ("", ITEMS, "vec.csv", "no header row"),
    ("nuclide,share\nCo60,1\n", ITEMS, "vec.csv, line 1", "'share', is not a column of a vector"),
    ("nuclide\nCo60\n", ITEMS, "vec.csv, line 1", "no fraction column"),
    ("nuclide,fraction\nCo60,1\nCo-60,2\n", ITEMS, "vec.csv, line 3", "already given on line 2"),
    ("nuclide,fraction\nCo60,1\nSr90+,1\n", ITEMS, "vec.csv, line 3", "names a chain"),
    ("nuclide,fraction\nCo60,1\nXx99,1\n", ITEMS, "vec.csv, line 3", "not a single nuclide"),
    ("nuclide,fraction\nCo60,-1\n", ITEMS, "vec.csv, line 2", "fraction of Co60 is -1"),
    ("nuclide,fraction\nCo60,x\n", ITEMS, "vec.csv, line 2", "'x', is not a number"),
    ("nuclide,fraction\nCo60,0\n", ITEMS, "vec.csv", "every fraction is zero"),
    ("nuclide,fraction\nCo60,1\nFe56,1\n", ITEMS, "vec.csv, line 3", "Fe56 is stable"),
    ("nuclide,fraction,relative_uncertainty\nCo60,1,-0.1\n", ITEMS, "vec.csv, line 2", "relative uncertainty of Co60"),
    (VECTOR, "item,Am241\na,1\n", "items.csv, line 1 column 2", "'Am241' is not in the vector"),
    (VECTOR, "Co60\n1\n", "items.csv, line 1", "no 'item' column"),
    (VECTOR, "item,Co60_u\na,1\n", "items.csv, line 1", "none for its activity"),
    (VECTOR, "item,Co60\na,-0.1\n", "items.csv, line 2", "the activity of Co60 is -0.1"),
    (VECTOR, "item,Co60\na,\n", "items.csv, line 2", "the activity of Co60 is empty"),
    (VECTOR, "item,Co60,Co60_u\na,0.1,-1\n", "items.csv, line 2", "the uncertainty of Co60 is -1"),
    (VECTOR, "item,Co60,Co60_u\na,<0.1,0.01\n", "items.csv, line 2", "marked '<' (a detection limit) and given"),
    (VECTOR, "item,Co60,Co60_lt\na,0.1,yes\n", "items.csv, line 2", "the mark of Co60 is 'yes'"),
    (VECTOR, "item,Co60\na,0.1,3\n", "items.csv, line 2", "3 cells, but the header names 2 columns"),
    (VECTOR, "item,Co60\n", "items.csv", "no items"),
])
def test_bad_files_are_one_line_naming_the_file_and_line(tmp_path, vector, items, where, problem):
    out = run("assess", write(tmp_path, "items.csv", items), "--vector", write(tmp_path, "vec.csv", vector),
              "--set", "EU_BSS_clearance")
    line = assert_one_line_error(out, 1)
    assert line.startswith(f"velmora: {tmp_path / where}") or f"{where}:" in line, line
    assert problem in line, line


@pytest.mark.parametrize("arguments, problem", [
    (["--key", "Am241"], "Am241 is not in the vector"),
    (["--key", "Q"], "--key Q"),
    (["--key", "Co60", "--at", "-1"], "argument --at"),
    (["--key", "Co60", "--plot", "course.txt"], "PNG, PDF or SVG"),
    (["--key", "Co60", "--set", "EU_BSS"], "no limit set is registered as 'EU_BSS'"),
    ([], "the following arguments are required: --key"),
])
def test_vector_usage_errors(tmp_path, arguments, problem):
    out = run("vector", write(tmp_path, "vec.csv", VECTOR), *arguments)
    assert problem in assert_one_line_error(out, 2)


@pytest.mark.parametrize("arguments, problem", [
    (["--confidence", "0.5"], "--confidence must lie strictly between 0.5 and 1"),
    (["--confidence", "1"], "--confidence must lie strictly between 0.5 and 1"),
    (["--kind", "atoms"], "--kind does not go with it"),
    (["--json", "--csv"], "argument --csv: not allowed with argument --json"),
])
def test_assess_vector_usage_errors(tmp_path, arguments, problem):
    out = run("assess", write(tmp_path, "items.csv", ITEMS), "--vector", write(tmp_path, "vec.csv", VECTOR),
              *arguments)
    assert problem in assert_one_line_error(out, 2)


@pytest.mark.parametrize("option", [["--confidence", "0.9"], ["--at", "10"]])
def test_the_options_of_measured_items_go_with_vector(tmp_path, option):
    out = run("assess", write(tmp_path, "drum.csv", "nuclide,amount\nCo60,1\n"), *option)
    assert "go with --vector" in assert_one_line_error(out, 2)


def test_vector_has_help():
    out = run("vector", "--help")
    assert out.returncode == 0
    assert "relative_uncertainty" in out.stdout and "--key" in out.stdout
    out = run("assess", "--help")
    assert "--vector VECTOR" in out.stdout


LEAD = "nuclide,fraction\nPb210,0.5\nPo210,0.5\n"
LEAD_ITEMS = "item,Pb210,Po210,Po210_u\nd1,<10,11,0.5\nd2,12,11,0.5\n"
# The command as a plain install without NumPy runs it: numpy cannot be imported.
WITHOUT_NUMPY = [sys.executable, "-c", "import sys; sys.modules['numpy'] = None; from velmora.cli import main; "
                 "sys.exit(main())"]


@pytest.mark.parametrize("command", [None, WITHOUT_NUMPY], ids=["numpy", "without numpy"])
def test_assess_items_counts_a_key_below_its_limit_where_the_index_is_largest(tmp_path, command):
    vector = write(tmp_path, "vec.csv", LEAD)
    items = write(tmp_path, "items.csv", LEAD_ITEMS)
    arguments = ["assess", items, "--vector", vector, "--set", "StrlSchV_incineration_100"]
    out = run(*arguments) if command is None else run(*arguments, command=command)
    assert out.returncode == 0, out.stderr
    printed = {row[0]: row for row in rows(out.stdout, "item")}
    # Pb210 at its limit of 10 would leave 0.225; at 0 the Po210 is not covered at all.
    assert printed["d1"][3:] == ["1.1", "0.05", "1.182", "NOT CLEARABLE (Pb210 counted at 0, below its detection "
                                                         "limit 10, where the index is largest)"]
    assert printed["d2"][-1] == "clearable"
    expected = NuclideVector({"Pb210": 0.5, "Po210": 0.5}).assess(
        {"Pb210": Measured(10, below_detection_limit=True), "Po210": Measured(11, 0.5)}, "StrlSchV_incineration_100")
    assert float(printed["d1"][3]) == pytest.approx(expected.index, rel=1e-3)
    if command is not None:
        assert out.stdout == run(*arguments).stdout

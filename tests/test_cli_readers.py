"""The velmora command on the activation codes' outputs: OpenMC depletion
results and FISPACT-II output, told by content, one material at one step for
assess and classify, the steps after shutdown for cool."""

import json
import shutil
import subprocess
import sys

import pytest

import velmora
from velmora.io import read_fispact, read_openmc_depletion

from code_outputs import FISPACT_FILES, PWR, STEEL, fixture
from test_cli import assert_one_line_error, run

pytest.importorskip("h5py")
pytest.importorskip("pypact")

TEST31, TEST91, TEST127 = FISPACT_FILES
SETS = ["StrlSchV_unrestricted", "UK_EPR16_exempt_material"]


@pytest.mark.parametrize("parts, options, material", [
    (TEST31, ["--step", "1"], lambda: read_fispact(fixture(TEST31)).material(1)),
    (STEEL, ["--step", "-1"], lambda: read_openmc_depletion(fixture(STEEL)).material("1", 11)),
    (PWR, ["--material", "7", "--step", "2"], lambda: read_openmc_depletion(fixture(PWR)).material("7", 2)),
], ids=["fispact", "openmc", "openmc of many materials"])
def test_assess_reads_one_material_at_one_step(tmp_path, parts, options, material):
    # Copied under a name that says nothing: the file is told by its content.
    path = shutil.copy(fixture(parts), tmp_path / "run.dat")
    out = run("assess", path, *options, "--set", *SETS, "--json")
    assert out.returncode == 0, out.stderr
    document = json.loads(out.stdout)
    expected = material()
    assert document["kind"] == "atoms"
    for name in SETS:
        assert document["results"][name]["index"] == pytest.approx(velmora.clearance_index(expected, name).index,
                                                                   rel=1e-12)


def test_assess_names_the_step_it_read():
    out = run("assess", fixture(TEST31), "--step", "1", "--set", "StrlSchV_unrestricted")
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith(f"{fixture(TEST31)} step 1 (time interval 2, at shutdown): 109 nuclides as atom "
                                  "counts")


def test_report_reads_one_material_at_one_step(tmp_path):
    from test_report import Page

    page = tmp_path / "run.html"
    out = run("report", fixture(TEST31), "--step", "1", "--set", *SETS, "--no-cooling", "-o", page)
    assert out.returncode == 0, out.stderr
    shown = Page(page.read_text()).rows("sets")
    expected = read_fispact(fixture(TEST31)).material(1)
    for name in SETS:
        assert float(shown[name][2][1]) == velmora.clearance_index(expected, name).index  # after "for", "units"


def test_classify_takes_the_density_the_file_gives():
    for parts, step in ((TEST127, "1"), (STEEL, "11")):
        out = run("classify", fixture(parts), "--step", step)
        assert out.returncode == 0, out.stderr
        material = (read_fispact(fixture(parts)).material(int(step)) if parts == TEST127
                    else read_openmc_depletion(fixture(parts)).material("1", int(step)))
        assert f"10 CFR 61.55: {velmora.nrc_waste_class(material)}" in out.stdout


@pytest.mark.parametrize("parts, options, series", [
    (TEST31, [], lambda: read_fispact(fixture(TEST31)).cooling_series()),
    (STEEL, [], lambda: read_openmc_depletion(fixture(STEEL)).cooling_series("1")),
], ids=["fispact", "openmc"])
def test_cool_gives_the_index_at_each_cooling_time_and_the_time_to_clear(parts, options, series):
    limit_set = "UK_EPR16_exempt_material"
    out = run("cool", fixture(parts), "--set", limit_set, *options)
    assert out.returncode == 0, out.stderr
    expected = series()
    lines = out.stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.lstrip().startswith("time ("))
    rows = lines[start + 1: lines.index("", start)]
    assert len(rows) == len(expected)
    indices = velmora.index_series(expected, limit_set)
    assert [float(row.split()[1]) for row in rows] == pytest.approx(list(indices.values()), rel=1e-3)
    assert velmora.time_to_clear(expected, limit_set) is None
    assert "time to clear: not within the series" in out.stdout


def test_cool_of_a_series_that_clears_reports_when(tmp_path):
    # FISPACT's titanium after 30 intervals of cooling, to a million years
    out = run("cool", fixture(TEST127), "--set", "StrlSchV_metal_recycling")
    assert out.returncode == 0, out.stderr
    clear = velmora.time_to_clear(read_fispact(fixture(TEST127)).cooling_series(), "StrlSchV_metal_recycling")
    assert f"({clear:.4g} s)" in out.stdout


USAGE_ERRORS = [
    (["assess", PWR], "holds 72 materials (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ...): choose one with --material ID"),
    (["assess", PWR, "--material", "99", "--step", "0"], "has no material '99'"),
    (["assess", TEST31], "holds 7 inventories: choose one with --step N, 0 to 6 (-1 for the last); step 1 is the "
                         "inventory at shutdown"),
    (["assess", TEST31, "--step", "7"], "has no step 7; it holds steps 0 to 6"),
    (["assess", TEST31, "--step", "1", "--material", "1"], "--material chooses from OpenMC depletion results"),
    (["classify", TEST31, "--step", "1", "--kind", "atoms"], "--kind does not go with FISPACT-II output"),
    (["cool", PWR, "--set", "EU_BSS_clearance"], "holds 72 materials"),
]


@pytest.mark.parametrize("args, problem", USAGE_ERRORS, ids=[" ".join(map(str, a)) for a, _ in USAGE_ERRORS])
def test_options_the_file_cannot_satisfy_are_usage_errors(args, problem):
    args = [fixture(a) if isinstance(a, tuple) else a for a in args]
    line = assert_one_line_error(run(*args), 2)
    assert problem in line


def test_material_and_step_refused_for_a_csv(tmp_path):
    path = tmp_path / "drum.csv"
    path.write_text("nuclide,amount\nCo60,1\n")
    line = assert_one_line_error(run("assess", path, "--step", "0"), 2)
    assert "--material and --step choose from OpenMC depletion results or FISPACT-II output" in line


def cut(parts, tmp_path):
    data = fixture(parts).read_bytes()
    path = tmp_path / "cut"
    path.write_bytes(data[: len(data) // 2])
    return path


@pytest.mark.parametrize("command, make, problem", [
    (["assess"], lambda d: cut(PWR, d), "a truncated or damaged HDF5 file"),
    (["assess"], lambda d: cut(TEST31, d), "truncated: it stops in time interval 4, before the lines that close a "
                                           "run"),
    (["cool", "--set", "EU_BSS_clearance"], lambda d: fixture(("openmc", "pwr_pin_no_transport_days.h5")),
     "a cooling series needs at least two times, and the file holds 1 inventory from shutdown on"),
], ids=["openmc cut short", "fispact cut short", "one inventory after shutdown"])
def test_a_bad_file_is_one_line_naming_it(tmp_path, command, make, problem):
    path = make(tmp_path)
    line = assert_one_line_error(run(command[0], path, *command[1:]), 1)
    assert line == f"velmora: {path}: {problem}" or line.startswith(f"velmora: {path}: {problem}")


@pytest.mark.parametrize("module, parts, extra", [("h5py", STEEL, "openmc"), ("pypact", TEST31, "fispact")])
def test_a_missing_extra_is_one_line_naming_it(module, parts, extra):
    code = (f"import sys; sys.modules[{module!r}] = None; from velmora.cli import main; "
            f"sys.exit(main(['assess', {str(fixture(parts))!r}, '--step', '0']))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    line = assert_one_line_error(out, 1)
    assert line.startswith(f"velmora: {fixture(parts)}: reading ") and line.endswith(f"pip install velmora[{extra}]")

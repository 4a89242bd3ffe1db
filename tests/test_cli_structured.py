"""--json and --csv of every command: the data printed is the library's own,
unrounded, and the CSV's header row names the columns the help lists."""

import csv
import io
import json
import math

import pytest

import velmora
from velmora import Material, NuclideVector
from test_cli import run, write

DRUM = {"Co60": 0.32, "Cs137": 1.5, "Am241": 0.05}
SETS = ["EU_BSS_clearance", "NRC_long", "Fetter"]  # a clearance set, and two that need the density
VECTOR = {"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2}


@pytest.fixture
def files(tmp_path):
    write(tmp_path, "drum.csv", "nuclide,amount\n" + "".join(f"{n},{a}\n" for n, a in DRUM.items()))
    write(tmp_path, "series.csv", "time_y,Co60,Cs137\n0,12.0,1.5\n10,3.0,1.2\n30,0.02,0.01\n")
    write(tmp_path, "vector.csv", "nuclide,fraction\n" + "".join(f"{n},{f}\n" for n, f in VECTOR.items()))
    write(tmp_path, "items.csv", "item,Co60,Co60_u,Co60_lt\ndrum-1,0.05,0.005,\ndrum-2,0.02,,<\n")
    return tmp_path


def drum(density=None):
    return Material.from_specific_activities(DRUM, **({} if density is None else {"density": density}))


def result_row(name, material):
    """A set's row as the library gives it, or why it is not assessed."""
    limit_set = velmora.get_limit_set(name)
    row = {"limit_set": name, "purpose": limit_set.purpose, "units": limit_set.units}
    try:
        r = velmora.clearance_index(material, name)
    except velmora.InsufficientDataError as error:
        return {**row, "not_assessed": str(error)}
    return {**row, "index": r.index, "threshold": r.threshold, "uncovered_fraction": r.uncovered_fraction,
            "verdict": r.verdict}


def sets_rows():
    rows = []
    for name in SETS:
        s = velmora.get_limit_set(name)
        rows.append({"name": name, "jurisdiction": s.jurisdiction, "purpose": s.purpose, "units": s.units,
                     "nuclides": len(s), "default_limit": s.default_limit, "threshold": s.threshold,
                     "label": s.label})
    return rows


def classify_rows():
    material = drum(2.0)
    nrc, uk = velmora.nrc_classification(material), velmora.uk_waste_category(material)
    return [{"nrc_class": nrc.waste_class, "nrc_reason": nrc.reason, "nrc_long_lived": nrc.long_lived,
             "nrc_short_a": nrc.short_a, "nrc_short_b": nrc.short_b, "nrc_short_c": nrc.short_c,
             "uk_category": uk.category, "uk_reason": uk.reason, "uk_alpha_bq_per_g": uk.alpha,
             "uk_beta_gamma_bq_per_g": uk.beta_gamma, "uk_tritium_and_c14_bq_per_g": uk.tritium_and_c14,
             "uk_total_bq_per_g": uk.total}]


def cool_rows():
    year = velmora.SECONDS_PER_YEAR
    series = {t * year: Material.from_specific_activities({"Co60": co, "Cs137": cs})
              for t, co, cs in ((0, 12.0, 1.5), (10, 3.0, 1.2), (30, 0.02, 0.01))}
    clear = velmora.time_to_clear(series, "EU_BSS_clearance")
    assert clear is not None  # the series clears: the column is filled
    rows = []
    for time, material in series.items():
        r = velmora.clearance_index(material, "EU_BSS_clearance")
        rows.append({"limit_set": "EU_BSS_clearance", "time_s": time, "index": r.index, "threshold": r.threshold,
                     "uncovered_fraction": r.uncovered_fraction, "verdict": r.verdict, "time_to_clear_s": clear})
    return rows


def vector_rows():
    limits = NuclideVector(VECTOR).key_limits(SETS, key="Co60")
    return [{"limit_set": name, "units": velmora.get_limit_set(name).units, "key": "Co60",
             "key_limit": limits[name] if limits[name] is not None and math.isfinite(limits[name]) else None}
            for name in SETS]


def items_rows():
    vector = NuclideVector(VECTOR)
    many = vector.assess_many({"Co60": [0.05, 0.02]}, "EU_BSS_clearance", uncertainties={"Co60": [0.005, 0.0]},
                              below_detection_limit={"Co60": [False, True]})
    rows = [{"limit_set": "EU_BSS_clearance", "item": f"drum-{i + 1}", "index": item.index,
             "uncertainty": item.uncertainty, "decision_index": item.decision_index,
             "coverage_factor": item.coverage_factor, "threshold": item.threshold,
             "verdict": "clearable" if item.clearable else "not clearable"} for i, item in enumerate(many)]
    return rows + [{"limit_set": name, "not_assessed": result_row(name, drum())["not_assessed"]} for name in SETS[1:]]


def report_rows():
    material = drum(2.0)
    page = velmora.report(material, SETS)
    return [{**result_row(name, material), "clearance_time_s": page.cooling.times.get(name),
             "nrc_class": page.nrc.waste_class, "uk_category": page.uk.category} for name in SETS]


COMMANDS = {
    "sets": (["sets", "--jurisdiction", "EU"], lambda: [r for r in sets_rows() if r["name"] == "EU_BSS_clearance"]),
    "assess": (["assess", "drum.csv", "--set", *SETS], lambda: [result_row(name, drum()) for name in SETS]),
    "classify": (["classify", "drum.csv", "--density", "2"], classify_rows),
    "cool": (["cool", "series.csv", "--set", "EU_BSS_clearance"], cool_rows),
    "vector": (["vector", "vector.csv", "--key", "Co60", "--set", *SETS], vector_rows),
    "assess --vector": (["assess", "items.csv", "--vector", "vector.csv", "--set", *SETS], items_rows),
    "report": (["report", "drum.csv", "--density", "2", "--set", *SETS], report_rows),
}


def same(printed, expected):
    """A printed value (CSV text, or JSON) equal to the library's: numbers exactly, nothing as empty or null."""
    if expected is None:
        return printed in (None, "")
    if isinstance(printed, str) and not isinstance(expected, str):
        return float(printed) == expected
    return printed == expected


# assess --json keeps the shape it had: test_assess_json_keeps_its_shape.
@pytest.mark.parametrize("command, form", [(command, form) for command in COMMANDS for form in ("--json", "--csv")
                                           if (command, form) != ("assess", "--json")])
def test_the_data_printed_is_the_library_s(files, command, form):
    arguments, expected = COMMANDS[command]
    out = run(*arguments, form, cwd=files)
    assert out.returncode == 0, out.stderr
    if form == "--csv":
        rows = list(csv.DictReader(io.StringIO(out.stdout)))
    else:
        document = json.loads(out.stdout)
        rows = [document] if isinstance(document, dict) else document
    wanted = expected()
    assert len(rows) == len(wanted)
    for row, want in zip(rows, wanted):
        for column, value in want.items():
            assert same(row[column], value), (column, row[column], value)
        if form == "--json":  # every column is there, filled or not
            assert set(row) >= set(want)


@pytest.mark.parametrize("command", COMMANDS)
def test_json_and_csv_go_one_at_a_time_and_are_documented(files, command):
    arguments, _ = COMMANDS[command]
    out = run(*arguments, "--json", "--csv", cwd=files)
    assert out.returncode == 2 and "not allowed with argument" in out.stderr
    help_text = run(*arguments[:1], "--help").stdout
    assert "--json" in help_text and "--csv" in help_text


def test_assess_json_keeps_its_shape(files):
    document = json.loads(run("assess", "drum.csv", "--set", *SETS, "--json", cwd=files).stdout)
    assert set(document) == {"material", "kind", "results", "not_assessed", "strictest"}
    expected = velmora.clearance_index(drum(), "EU_BSS_clearance").to_dict()
    assert document["results"]["EU_BSS_clearance"] == {**expected, "material": "drum.csv"}


def test_the_report_prints_its_data_or_writes_its_page(files):
    assert run("report", "drum.csv", "--csv", "-o", "page.html", cwd=files).returncode == 2
    assert not (files / "page.html").exists()
    out = run("report", "drum.csv", cwd=files)
    assert out.returncode == 2 and "-o/--output" in out.stderr

"""velmora assess ITEMS --vector VECTOR with a key measured by counting: each
item's counting data evaluated as the library evaluates them, the method's
detection limit set against the key limit, and bad counting data refused
naming the file, the line and the column."""

import re

import pytest

from test_cli import assert_one_line_error, run, write

from velmora import NuclideVector, characteristic_limits

VECTOR = "nuclide,fraction\nCo60,0.5\nCs137,0.3\nNi63,0.2\n"
STREAM = NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2})
HEADER = "item,Co60_gross,Co60_gross_time,Co60_background,Co60_background_time,Co60_calibration,Co60_calibration_u\n"
COUNTS = {"drum-1": (600, 1000, 4000, 10000, 0.05, 0.0025), "drum-2": (410, 1000, 4000, 10000, 0.05, 0.0025),
          "drum-3": (3, 10, 4, 10, 0.1, 0.0)}
ITEMS = HEADER + "".join(f"{name},{','.join(map(str, row))}\n" for name, row in COUNTS.items())


def rows(stdout):
    lines = stdout.splitlines()
    start = lines.index(next(line for line in lines if line.startswith("item ")))
    end = lines.index("", start) if "" in lines[start:] else len(lines)
    return {cells[0]: cells for cells in (re.split(r"\s{2,}", line.strip()) for line in lines[start + 1:end])}


@pytest.mark.parametrize("preset", ["time", "counts"])
def test_items_from_counts_are_assessed_as_the_library_assesses_them(tmp_path, preset):
    out = run("assess", write(tmp_path, "items.csv", ITEMS), "--vector", write(tmp_path, "vec.csv", VECTOR),
              "--set", "EU_BSS_clearance", *(["--preset", preset] if preset == "counts" else []))
    assert out.returncode == 0, out.stderr
    table = rows(out.stdout)
    largest = 0.0
    for name, row in COUNTS.items():
        limits = characteristic_limits(*row, preset=preset)
        item = STREAM.assess({"Co60": limits}, "EU_BSS_clearance")
        cells = table[name]
        assert float(cells[2]) == pytest.approx(item.index, rel=1e-3)
        if limits.recognised:
            assert cells[1].startswith(f"{limits.value:.4g} ± ")
            assert cells[-1] == "clearable" if item.clearable else "NOT CLEARABLE"
        else:
            assert float(cells[1].lstrip("<")) == pytest.approx(limits.detection_limit, rel=1e-3)
            assert "Co60 at the detection limit" in cells[-1]
        largest = max(largest, limits.detection_limit)
    fit = STREAM.fit_for_purpose(largest, "EU_BSS_clearance", key="Co60")
    line = next(line for line in out.stdout.splitlines() if line.startswith("Co60 counted"))
    assert f"{fit.ratio:.3g} of the key limit 0.06248 Bq/g" in line
    assert line.endswith("NOT FIT FOR PURPOSE" if not fit.fit else "fit for purpose")


def test_a_short_count_is_not_fit_for_purpose(tmp_path):
    items = HEADER + "drum-3,3,10,4,10,0.1,0.005\n"
    out = run("assess", write(tmp_path, "items.csv", items), "--vector", write(tmp_path, "vec.csv", VECTOR),
              "--set", "EU_BSS_clearance")
    assert out.returncode == 0, out.stderr
    assert rows(out.stdout)["drum-3"][-1].startswith("NOT CLEARABLE (Co60 at the detection limit")
    assert "Bq/g: NOT FIT FOR PURPOSE" in out.stdout


def test_counts_and_activities_of_two_keys_in_one_file(tmp_path):
    vector = "nuclide,fraction\nCo60,0.5\nCs137,0.3\nNi63,0.2\n"
    items = ("item,Cs137,Cs137_u,Co60_gross,Co60_gross_time,Co60_background,Co60_background_time,Co60_calibration\n"
             "drum-1,0.01,0.001,600,1000,4000,10000,0.05\n")
    out = run("assess", write(tmp_path, "items.csv", items), "--vector", write(tmp_path, "vec.csv", vector),
              "--set", "EU_BSS_clearance")
    assert out.returncode == 0, out.stderr
    limits = characteristic_limits(600, 1000, 4000, 10000, 0.05)
    item = STREAM.assess({"Cs137": 0.01, "Co60": limits}, "EU_BSS_clearance")
    assert float(rows(out.stdout)["drum-1"][3]) == pytest.approx(item.index, rel=1e-3)


@pytest.mark.parametrize("items, problem", [
    (HEADER + "d,-5,1000,4000,10000,0.05,0\n", "line 2: Co60: gross_counts must be a finite number, not negative, got -5.0"),
    (HEADER + "d,600,0,4000,10000,0.05,0\n", "line 2: Co60: gross_time must be a positive, finite number of "
                                             "seconds, got 0.0"),
    (HEADER + "d,600,1000,4000,10000,0,0\n", "line 2: Co60: calibration must be a positive, finite number"),
    (HEADER + "d,600,1000,,10000,0.05,0\n", "line 2: Co60_background is empty"),
    (HEADER + "d,600,1000,4000,10000,0.05,x\n", "line 2: Co60_calibration_u, 'x', is not a number"),
    (HEADER + "d,410,1000,4000,10000,0.05,0.04\n", "line 2: Co60: the effect is not recognised"),
    (HEADER.replace(",Co60_background_time", "") + "d,600,1000,4000,0.05,0\n",
     "line 1: the header has counting data of Co60 but no column Co60_background_time"),
    ("item,Co60,Co60_gross,Co60_gross_time,Co60_background,Co60_background_time,Co60_calibration\n"
     "d,0.1,600,1000,4000,10000,0.05\n", "line 1: the header gives both the activity and the counting data of Co60"),
])
def test_bad_counting_data(tmp_path, items, problem):
    out = run("assess", write(tmp_path, "items.csv", items), "--vector", write(tmp_path, "vec.csv", VECTOR),
              "--set", "EU_BSS_clearance")
    line = assert_one_line_error(out, 1)
    assert "items.csv, " + problem in line, line


def test_preset_counts_needs_counts_in_the_file(tmp_path):
    items = HEADER + "d,600,1000,0,10000,0.05,0\n"
    out = run("assess", write(tmp_path, "items.csv", items), "--vector", write(tmp_path, "vec.csv", VECTOR),
              "--set", "EU_BSS_clearance", "--preset", "counts")
    assert "line 2: Co60: background_counts must be positive with preset='counts'" in assert_one_line_error(out, 1)


def test_the_help_describes_the_counting_columns():
    out = run("vector", "--help")
    assert out.returncode == 0
    for column in ("K_gross", "K_gross_time", "K_background", "K_background_time", "K_calibration",
                   "K_calibration_u"):
        assert column in out.stdout
    assert "--preset" in run("assess", "--help").stdout

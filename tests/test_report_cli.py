"""velmora report FILE -o PAGE, run as a user runs it: the page of the same
inputs as velmora assess, and an output it cannot write is a clear error with
the exit status 1."""

import os
import subprocess
import sys

import pytest

import velmora
from test_report import Page
from velmora._presentation import verdict

COMMAND = [sys.executable, "-m", "velmora"]
DRUM = "nuclide,amount\n# drum 17, gamma spectrometry, Bq/g\nCo-60,0.32\nCs-137,1.5\n\nAm-241,0.05\n"


def run(*args, cwd=None):
    return subprocess.run([*COMMAND, *map(str, args)], capture_output=True, text=True, timeout=300, cwd=cwd)


@pytest.fixture
def drum(tmp_path):
    path = tmp_path / "drum-17.csv"
    path.write_text(DRUM)
    return path


def test_the_page_holds_what_assess_prints(tmp_path, drum):
    sets = ["StrlSchV_unrestricted", "StrlSchV_landfill_100", "UK_EPR16_norm", "NRC_short_A"]
    done = run("report", drum, "-o", tmp_path / "drum.html", "--set", *sets, "--no-cooling")
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{tmp_path / 'drum.html'}: the report of {drum} against 4 sets\n"
    page = Page((tmp_path / "drum.html").read_text(encoding="utf-8"))
    rows = page.rows("sets")
    assert list(rows) == sets
    material = velmora.Material.from_specific_activities({"Co60": 0.32, "Cs137": 1.5, "Am241": 0.05})
    for name in sets[:3]:
        assert rows[name][-1][0] == verdict(velmora.clearance_index(material, name))
    # the row assess prints for the set it cannot assess, word for word
    assessed = run("assess", drum, "--set", *sets)
    line = next(line for line in assessed.stdout.splitlines() if line.startswith("NRC_short_A"))
    assert line.endswith(rows["NRC_short_A"][-1][0])
    assert 'id="cooling"' not in (tmp_path / "drum.html").read_text()
    facts = page.rows("material")
    assert facts["Input file"][0][0] == "drum-17.csv" and facts["Amounts given as"][0][0].startswith("specific")


def test_cooling_is_in_the_page_by_default(tmp_path, drum):
    done = run("report", drum, "-o", tmp_path / "drum.html", "--set", "StrlSchV_unrestricted", "EU_BSS_clearance")
    assert done.returncode == 0, done.stderr
    text = (tmp_path / "drum.html").read_text()
    assert 'id="cooling"' in text and "<svg" in text


@pytest.mark.parametrize("output, reason", [
    ("missing/drum.html", "No such file or directory"),
    (".", "Is a directory"),
])
def test_an_output_that_cannot_be_written_is_an_error_with_status_1(tmp_path, drum, output, reason):
    done = run("report", drum, "-o", output, "--set", "EU_BSS_clearance", "--no-cooling", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr == f"velmora: cannot write the report to {output}: {reason}\n"
    assert done.stdout == ""


def test_a_read_only_directory_is_an_error_with_status_1(tmp_path, drum):
    if os.geteuid() == 0:  # root writes to a directory of mode 0500; not to sysfs, which takes no new files
        done = run("report", drum, "-o", "/sys/drum.html", "--no-cooling")
        assert done.returncode == 1 and ("Permission denied" in done.stderr
                                         or "Read-only file system" in done.stderr), done.stderr
        return
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o500)
    try:
        done = run("report", drum, "-o", locked / "drum.html", "--no-cooling")
    finally:
        locked.chmod(0o700)
    assert done.returncode == 1 and "Permission denied" in done.stderr


def test_the_inventory_is_never_written_over(drum):
    done = run("report", drum, "-o", drum, "--no-cooling")
    assert done.returncode == 2 and "is the inventory itself" in done.stderr
    assert drum.read_text() == DRUM


@pytest.mark.parametrize("args, error", [
    (["report", "drum-17.csv"], "the following arguments are required: -o/--output"),
    (["report", "drum-17.csv", "-o", "x.html", "--set", "no_such_set"], "no limit set is registered as 'no_such_set'"),
])
def test_usage_errors(tmp_path, drum, args, error):
    done = run(*args, cwd=tmp_path)
    assert done.returncode == 2 and error in done.stderr


def test_a_bad_file_is_reported_as_assess_reports_it(tmp_path):
    bad = tmp_path / "bad.csv"
    bad.write_text("nuclide,amount\nCo60,-0.5\n")
    done = run("report", bad, "-o", tmp_path / "bad.html")
    assert done.returncode == 1
    assert done.stderr == run("assess", bad).stderr
    assert not (tmp_path / "bad.html").exists()

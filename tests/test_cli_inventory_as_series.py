"""An inventory file given where a cooling series is needed is told for what it
is, with the columns a series needs and the command that reads an inventory."""
import subprocess
import sys

import pytest

COMMAND = [sys.executable, "-m", "velmora"]
TOLD = ("this is an inventory (a nuclide column), not a cooling series: a cooling series has a time column "
        "('time' in seconds, or time_s, time_h, time_d or time_y) and a column per nuclide, one row per cooling "
        "time. 'velmora assess' assesses a single inventory")


@pytest.mark.parametrize("content, line", [
    ("nuclide,activity\nCo-60,0.32\nCs-137,1.5\n", 1),
    ("nuclide,amount\nCo-60,0.32\n", 1),
    ("# drum 17\nNuclide,bq-per-g\nCo-60,0.32\n", 2),
])
def test_cool_on_an_inventory_says_what_the_file_is(tmp_path, content, line):
    (tmp_path / "drum-17.csv").write_text(content)
    done = subprocess.run([*COMMAND, "cool", "drum-17.csv", "--set", "EU_BSS_clearance"], capture_output=True,
                          text=True, cwd=tmp_path, timeout=300)
    assert (done.returncode, done.stderr) == (1, f"velmora: drum-17.csv, line {line}: {TOLD}\n")


def test_a_series_with_a_nuclide_column_named_so_is_still_read_by_its_time_column(tmp_path):
    # Only a header without a time column is an inventory; a time column makes it a series.
    (tmp_path / "series.csv").write_text("time_y,nuclide\n0,1\n1,1\n")
    done = subprocess.run([*COMMAND, "cool", "series.csv", "--set", "EU_BSS_clearance"], capture_output=True,
                          text=True, cwd=tmp_path, timeout=300)
    assert done.stderr.startswith("velmora: series.csv, line 1 column 2: 'nuclide' is not a nuclide")

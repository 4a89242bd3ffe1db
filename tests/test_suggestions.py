"""A name that is not quite a known one gets a "did you mean" note, for
nuclides as for limit sets: where a name cannot be read, or the decay data do
not know it, and a known nuclide is a few keystrokes away. The command line
puts the same suggestion in its one line."""
import subprocess
import sys

import pytest

import velmora

COMMAND = [sys.executable, "-m", "velmora"]


def notes(error):
    return getattr(error, "__notes__", [])


# A call, the error it raises and the note it carries (None: no note at all).
CASES = [
    (lambda: velmora.normalise("Co-61x"), velmora.NuclideNameError, "did you mean 'Co61'?"),
    (lambda: velmora.normalise("Co600"), velmora.NuclideNameError, "did you mean 'Co60'?"),
    (lambda: velmora.normalise("Cs-137x"), velmora.NuclideNameError, "did you mean 'Cs137'?"),
    (lambda: velmora.half_life("Cs173"), velmora.UnknownNuclideError, "did you mean 'Cs137'?"),
    (lambda: velmora.half_life("Am421"), velmora.NuclideNameError, "did you mean 'Am241'?"),
    # a material of a mistyped nuclide, when it is weighed, assessed or decayed
    (lambda: velmora.Material({"Cs173": 1.0e20}).activity("Bq/g"), velmora.UnknownNuclideError,
     "did you mean 'Cs137'?"),
    (lambda: velmora.clearance_index(velmora.Material({"Cs173": 1.0e20, "Fe56": 1.0e24}), "EU_BSS_clearance"),
     velmora.UnknownNuclideError, "did you mean 'Cs137'?"),
    (lambda: velmora.Material({"Cs173": 1.0e20}).decay(10.0), velmora.UnknownNuclideError,
     "did you mean 'Cs137'?"),
    (lambda: velmora.Material({"Co-61x": 1.0}), velmora.NuclideNameError, "did you mean 'Co61'?"),
    (lambda: velmora.LimitSet("s", "S", "Bq/g", {"Co600": 0.1}), velmora.NuclideNameError, "did you mean 'Co60'?"),
    # nothing close: no note
    (lambda: velmora.normalise("hello world"), velmora.NuclideNameError, None),
    (lambda: velmora.normalise("Fe"), velmora.NuclideNameError, None),  # an element: its own hint
    (lambda: velmora.normalise("Xx60"), velmora.NuclideNameError, None),
    # set names, as before
    (lambda: velmora.get_limit_set("EU_BSS_clearence"), velmora.UnknownLimitSetError,
     "did you mean 'EU_BSS_clearance'?"),
]


@pytest.mark.parametrize(("call", "error", "note"), CASES)
def test_a_near_miss_is_pointed_out_in_a_note(call, error, note):
    with pytest.raises(error) as caught:
        call()
    assert notes(caught.value) == ([] if note is None else [note])


@pytest.mark.parametrize(("name", "content", "args", "message"), [
    ("drum.csv", "nuclide,amount\nCs173,1.0\n", ["assess"],
     "drum.csv, line 2: 'Cs173' is not in velmora's decay tables, so it is neither known stable nor known "
     "radioactive (check the spelling: did you mean 'Cs137'?)"),
    ("drum.csv", "nuclide,amount\nCo-61x,1.0\n", ["assess"],
     "drum.csv, line 2: 'Co-61x' is not a nuclide: cannot read 'Co-61x' as a nuclide name; did you mean 'Co61'?"),
    ("drum.csv", "nuclide,amount\nQq99,1.0\n", ["assess"],
     "drum.csv, line 2: 'Qq99' is not a nuclide: unknown element symbol 'Qq' in 'Qq99'"),
    ("series.csv", "time_y,Cs173\n0,1\n1,1\n", ["cool", "--set", "EU_BSS_clearance"],
     "series.csv, line 1 column 2: 'Cs173' is not in velmora's decay tables, so it is neither known stable nor "
     "known radioactive (check the spelling: did you mean 'Cs137'?)"),
])
def test_the_command_line_suggests_in_its_one_line(tmp_path, name, content, args, message):
    (tmp_path / name).write_text(content)
    done = subprocess.run([*COMMAND, args[0], name, *args[1:]], capture_output=True, text=True, cwd=tmp_path,
                          timeout=300)
    assert (done.returncode, done.stderr) == (1, f"velmora: {message}\n")

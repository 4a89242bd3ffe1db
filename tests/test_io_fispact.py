"""FISPACT-II output read as materials: each interval's inventory against the
activity FISPACT printed for it, the cooling times of single, multi-phase and
pulsed schedules, velmora's decay of the shutdown inventory against FISPACT's
own cooling, and every bad file refused with a message that names it."""

import math
import re
import sys

import pytest

import velmora
from velmora.io import MissingExtraError, ReadError, read_fispact

from code_outputs import assert_names_the_file_and_problem, FISPACT_FILES, fixture

pytest.importorskip("pypact")

TEST31, TEST91, TEST127 = FISPACT_FILES
HEADER = "* * * TIME INTERVAL"


def relative(ours, theirs):
    return abs(ours / theirs - 1)


@pytest.mark.parametrize("parts, steps, cooling, shutdown", [
    # one irradiation (after the zero-length interval of the initial inventory), then cooling
    (TEST31, 7, (0.0, 0.0, 60.0, 3660.0, 90060.0, 694860.0, 32252860.0), 1),
    # six irradiation intervals: the cooling counts from the end of the last
    (TEST91, 15, (0.0,) * 7 + (60.0, 86460.0, 2629860.0, 15778860.0, 31557860.0, 94672860.0, 157787860.0,
                               315577860.0), 6),
    (TEST127, 30, (0.0, 0.0, 1.0, 3.2, 10.0, 32.0, 100.0), 1),
], ids=["test31", "test91", "test127"])
def test_intervals_and_their_times(parts, steps, cooling, shutdown):
    output = read_fispact(fixture(parts))
    assert len(output) == steps and output.intervals == tuple(range(1, steps + 1))
    assert output.cooling_times[:len(cooling)] == pytest.approx(cooling, rel=1e-12)
    assert output.shutdown_step == shutdown
    irradiated = output.irradiation_times[shutdown]
    assert output.irradiation_times[shutdown:] == (irradiated,) * (steps - shutdown)
    assert list(output.cooling_series()) == list(output.cooling_times[shutdown:])


def test_irradiation_times_add_up_the_intervals_under_flux():
    output = read_fispact(fixture(TEST91))
    # 30.4, 60.9, 91.3 days and three half years, as the headers print them (five figures)
    assert output.irradiation_times[:7] == pytest.approx(
        (0.0, 2.6298e6, 7.8894e6, 1.5779e7, 3.1558e7, 4.7337e7, 6.3116e7), rel=1e-4)


# The tightest tolerance that holds on each file: FISPACT's decay data is not
# velmora's (ENDF/B-VIII.0), and it prints atoms to six figures.
# test91: Pa234m (1.159 min against FISPACT's 1.17 min); test127: Ca41 (99400
# against about 102000 years) and Sc45m once the steel has cooled.
ACTIVITY_TOLERANCE = {TEST31: 1e-3, TEST91: 3e-3, TEST127: 1e-2}


@pytest.mark.parametrize("parts", FISPACT_FILES, ids=lambda p: p[1])
def test_each_inventory_has_the_activity_fispact_printed(parts):
    output = read_fispact(fixture(parts))
    for step in range(len(output)):
        printed = output.activities(step)
        column = math.fsum(printed.values())
        assert output.total_activities[step] == pytest.approx(column, rel=3e-4)  # the total is the column's sum
        ours = output.material(step).activity("Bq")
        if column == 0:
            assert ours == 0  # the unirradiated metal
            continue
        assert relative(ours, column) < ACTIVITY_TOLERANCE[parts], output.intervals[step]


# velmora's decay of the shutdown inventory to each cooling time FISPACT printed,
# against FISPACT's total there. Outside the tolerance only where the two decay
# libraries disagree: test127 at 3.2e9 s (FISPACT's H3 falls 2.2 half-lives in
# what is 5.7 of them after its own previous interval) and at 1e13 s (Ca41's
# half-life, over 3e5 years).
COOLING_TOLERANCE = {TEST31: 2e-4, TEST91: 2e-3, TEST127: 2e-2}
LIBRARIES_DISAGREE = {TEST127: {3.2e9, 1e13}}


@pytest.mark.parametrize("parts", FISPACT_FILES, ids=lambda p: p[1])
def test_velmoras_decay_of_the_shutdown_inventory_agrees_with_fispacts_cooling(parts):
    output = read_fispact(fixture(parts))
    series = output.cooling_series()
    shutdown = series[0.0]
    checked = 0
    for step in range(output.shutdown_step + 1, len(output)):
        seconds = output.cooling_times[step]
        ours = shutdown.decay(seconds).activity("Bq")
        theirs = math.fsum(output.activities(step).values())
        if any(seconds == pytest.approx(t, rel=1e-9) for t in LIBRARIES_DISAGREE.get(parts, ())):
            assert relative(ours, theirs) < 0.1
            continue
        assert relative(ours, theirs) < COOLING_TOLERANCE[parts], seconds
        checked += 1
    assert checked >= 5


def test_fispact_spellings_become_velmoras():
    output = read_fispact(fixture(TEST31))
    atoms = output.atoms(1)
    assert {"Sc44_m1", "Cl34_m1", "Ti46", "H3"} <= set(atoms)  # printed "Sc 44m", "Cl 34m", "Ti 46", "H   3"
    assert atoms["Ti46"] == 1.03779e24
    assert "Pa234_m1" in read_fispact(fixture(TEST91)).atoms(6)  # printed "Pa234m"
    assert all(velmora.normalise(name) == name for name in atoms)


def test_the_density_printed_goes_with_the_material():
    titanium = read_fispact(fixture(TEST127)).material(1)
    assert titanium.density == 4.54
    assert titanium.mass == pytest.approx(997.972, rel=1e-5)  # FISPACT prints 9.97972E-01 kg
    assert titanium.name == "test127.out interval 2"
    unknown = read_fispact(fixture(TEST31)).material(1)
    with pytest.raises(velmora.InsufficientDataError):
        unknown.density


def test_cooling_series_feeds_time_to_clear_and_clearance_times():
    series = read_fispact(fixture(TEST31)).cooling_series()
    with pytest.raises(velmora.NoVerdictError):  # no limit for any of the activity: no time, not "now"
        velmora.time_to_clear(series, "UK_EPR16_norm")
    assert velmora.time_to_clear(series, "UK_EPR16_exempt_material") is None  # not within the year printed
    when = velmora.clearance_times(series[0.0], ["UK_EPR16_exempt_material"], threads=1)["UK_EPR16_exempt_material"]
    year = velmora.SECONDS_PER_YEAR
    assert 50 * year < when < 100 * year
    assert velmora.clearance_index(series[0.0].decay(when * 1.01), "UK_EPR16_exempt_material").clearable


def test_a_nuclide_velmora_does_not_know_is_an_error_naming_it_unless_dropped(tmp_path):
    path = tmp_path / "odd.out"
    path.write_text(fixture(TEST31).read_text().replace("  Ti 51       4.43712E+13", "  Ti 99       4.43712E+13"))
    with pytest.raises(velmora.UnknownNuclideError, match=r"odd\.out: velmora's decay data does not know Ti99 "
                                                          r"\(3\.53e-12 of the atoms\)") as caught:
        read_fispact(path)
    assert caught.value.name == "Ti99"
    with pytest.warns(UserWarning, match=r"left out a nuclide velmora's decay data does not know: Ti99") as warned:
        output = read_fispact(path, drop_unknown=True)
    assert warned[0].filename == __file__
    assert "Ti99" not in output.atoms(1) and output.atoms(1)["Ti50"] == 6.51377e23


# ---------------------------------------------------------------- schedules made from a real output

def blocks(text):
    """The text before the first interval, and each interval's lines (header first)."""
    lines = text.splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if HEADER in line]
    head = "".join(lines[: starts[0]])
    return head, ["".join(lines[a:b]) for a, b in zip(starts, starts[1:] + [len(lines)])]


def with_header(block, number, seconds, flux, cooling):
    when = f"COOLING TIME IS {seconds:11.4E} SECS" if cooling else f"* * * * TIME IS {seconds:11.4E} SECS"
    header = (f"1 * * * TIME INTERVAL{number:4d} * * * {when} * * * ELAPSED TIME IS   0.000 s   * * * "
              f"FLUX AMP IS {flux:11.4E} /cm^2/s  * * *\n")
    return header + block.split("\n", 1)[1]


def test_a_pulsed_schedule_counts_cooling_from_the_end_of_the_last_pulse(tmp_path):
    head, parts = blocks(fixture(TEST31).read_text())
    inventory = parts[1]  # any printed inventory will do: the times are what is read here
    schedule = [(3600.0, 1e13, False), (600.0, 0.0, False), (3600.0, 1e13, False), (600.0, 0.0, False),
                (3600.0, 1e13, False), (60.0, 0.0, True), (3600.0, 0.0, True), (86400.0, 0.0, True)]
    text = head + "".join(with_header(inventory, i + 1, *step) for i, step in enumerate(schedule))
    path = tmp_path / "pulsed.out"
    path.write_text(text + parts[-1].split("\n", 1)[1])
    output = read_fispact(path)
    assert output.cooling_times == (0.0, 600.0, 0.0, 600.0, 0.0, 60.0, 3660.0, 90060.0)
    assert output.irradiation_times == (3600.0, 3600.0, 7200.0, 7200.0, 10800.0, 10800.0, 10800.0, 10800.0)
    assert output.shutdown_step == 4
    assert list(output.cooling_series()) == [0.0, 60.0, 3660.0, 90060.0]


# ---------------------------------------------------------------- bad input

def text_of(parts):
    return fixture(parts).read_text()


def cut_in_last_table(text):
    return text[: text.rindex("TOTAL NUMBER OF NUCLIDES PRINTED") - 400]


BAD_FILES = [
    ("neither kind", lambda: "nuclide,amount\nCo60,1\n", "not FISPACT-II output"),
    ("no inventory", lambda: text_of(TEST31)[: text_of(TEST31).index(HEADER)],
     "FISPACT-II output with no inventory"),
    ("truncated in a table", lambda: cut_in_last_table(text_of(TEST31)), "truncated: time interval 7 stops before"),
    ("truncated in the middle", lambda: text_of(TEST31)[: text_of(TEST31).index("TIME INTERVAL   4") + 2000],
     "truncated: time interval 4 stops before"),
    ("truncated between intervals", lambda: text_of(TEST31)[: text_of(TEST31).index("1 * * * TIME INTERVAL   5")],
     "truncated: it stops in time interval 4, before the lines that close a run"),
    ("negative atoms", lambda: text_of(TEST31).replace("  Ti 51       4.43712E+13", "  Ti 51      -4.43712E+13"),
     "time interval 2 prints -4.43712e+13 atoms of Ti51"),
    ("a number too wide for its field", lambda: text_of(TEST31).replace("  Ti 51       4.43712E+13",
                                                                          "  Ti 51       ***********"),
     "time interval 2 prints a number that does not fit its field: 'Ti 51       ***********"),
    ("an unreadable density",
     lambda: text_of(TEST127).replace("DENSITY   4.54E+00 gm/cc", "DENSITY   -4.5E+00 gm/cc", 1),
     "prints the density '-4.5E+00', not a positive number"),
]


@pytest.mark.parametrize("make, problem", [case[1:] for case in BAD_FILES], ids=[case[0] for case in BAD_FILES])
def test_a_bad_file_is_a_read_error_naming_the_file_and_the_problem(tmp_path, make, problem):
    path = tmp_path / "run.out"
    path.write_text(make())
    with pytest.raises(ReadError) as caught:
        read_fispact(path)
    assert_names_the_file_and_problem(caught.value, path, problem)


def test_a_step_the_file_lacks_is_named_with_what_it_holds():
    path = fixture(TEST31)
    with pytest.raises(IndexError, match=rf"^{re.escape(str(path))}: there is no step 7; the file holds steps 0 to 6$"):
        read_fispact(path).material(7)


def test_without_pypact_the_error_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "pypact", None)
    with pytest.raises(MissingExtraError, match=r"pip install velmora\[fispact\]"):
        read_fispact(fixture(TEST91))


# ---------------------------------------------------------------- shutdown

@pytest.mark.parametrize("parts", FISPACT_FILES, ids=lambda p: p[1])
def test_the_shutdown_inventory_is_the_last_interval_that_lasts_under_a_flux(parts):
    text = text_of(parts)
    # From the file's own headers: each interval's number, length and flux.
    headers = re.findall(r"TIME INTERVAL\s+(\d+) \* \* \* (?:\* \* \* \* |COOLING )TIME IS\s+(\S+) SECS.*FLUX AMP IS\s+"
                         r"(\S+)", text)
    last = max(int(n) for n, seconds, flux in headers
               if float(flux) > 0 and float(seconds) > 0 and f"TIME INTERVAL{int(n):4d} * * * COOLING" not in text)
    output = read_fispact(fixture(parts))
    assert output.shutdown_interval == last and output.intervals[output.shutdown_step] == last
    assert output.cooling_times[output.shutdown_step] == 0.0
    assert output.cooling_series()[0.0].atoms == output.atoms(output.shutdown_step)


def schedule_file(tmp_path, schedule, printed=None):
    """A FISPACT-II output of `schedule` ((seconds, flux, cooling) per interval), every interval printing
    the inventory of test31's second, or, where `printed` is False, its header alone."""
    head, parts = blocks(fixture(TEST31).read_text())
    inventory = parts[1]
    texts = []
    for i, step in enumerate(schedule):
        block = with_header(inventory, i + 1, *step)
        if printed is not None and not printed[i]:
            block = block.split("\n", 1)[0] + "\n\n"
        texts.append(block)
    path = tmp_path / "schedule.out"
    path.write_text(head + "".join(texts) + parts[-1].split("\n", 1)[1])
    return path


def test_pulses_with_printing_off_hold_no_inventory_at_shutdown(tmp_path):
    # The material as loaded, three pulses unprinted, then cooling printed.
    schedule = [(0.0, 1e13, False), (3600.0, 1e13, False), (600.0, 0.0, False), (3600.0, 1e13, False),
                (60.0, 0.0, True), (3600.0, 0.0, True)]
    path = schedule_file(tmp_path, schedule, printed=[True, False, False, False, True, True])
    output = read_fispact(path)
    assert output.intervals == (1, 5, 6)
    assert output.shutdown_step is None and output.shutdown_interval == 4 and output.first_cooling_step == 1
    assert list(output.cooling_series()) == [60.0, 3660.0]
    html = output._repr_html_()
    assert "the file holds no inventory at shutdown; step 1 is the first after it" in html


def test_an_interval_of_no_length_under_a_flux_after_cooling_keeps_the_cooling_clock(tmp_path):
    # Interval 4 lasts no time: it irradiates nothing and prints the inventory again, 60 s after shutdown.
    schedule = [(0.0, 1e13, False), (3600.0, 1e13, False), (60.0, 0.0, True), (0.0, 1e13, False),
                (3600.0, 0.0, True)]
    output = read_fispact(schedule_file(tmp_path, schedule))
    assert output.shutdown_step == 1 and output.shutdown_interval == 2
    assert output.cooling_times == (0.0, 0.0, 60.0, 60.0, 3660.0)
    assert output.irradiation_times == (0.0, 3600.0, 3600.0, 3600.0, 3600.0)
    assert output.cooling_steps == (1, 2, 4) and list(output.cooling_series()) == [0.0, 60.0, 3660.0]


def test_no_interval_with_a_flux_has_no_shutdown(tmp_path):
    output = read_fispact(schedule_file(tmp_path, [(0.0, 1e13, False), (60.0, 0.0, True), (600.0, 0.0, True)]))
    assert output.shutdown_step is None and output.shutdown_interval is None
    assert list(output.cooling_series()) == [0.0, 60.0, 660.0]


def test_materials_take_the_users_half_lives():
    data = velmora.DecayData().with_overrides({"V48": velmora.half_life("V48") * 2})
    path = fixture(TEST31)
    ours, theirs = read_fispact(path), read_fispact(path, decay_data=data)
    a, b = ours.material(1).activity("Bq", by_nuclide=True), theirs.material(1).activity("Bq", by_nuclide=True)
    assert b["V48"] == pytest.approx(a["V48"] / 2, rel=1e-12)
    assert {k: v for k, v in a.items() if k != "V48"} == {k: v for k, v in b.items() if k != "V48"}


# ---------------------------------------------------------------- damaged files

def edit(parts, old, new, count=1):
    def make():
        text = text_of(parts)
        assert old in text
        return text.replace(old, new, count)
    return make


def two_intervals_numbered_2():
    text = text_of(TEST31)
    return text.replace("TIME INTERVAL   3 * * * COOLING", "TIME INTERVAL   2 * * * COOLING", 1)


DAMAGED_FILES = [
    ("a malformed number of atoms", edit(TEST31, "  H   3       3.87956E+19", "  H   3       3.8795GE+19"),
     "time interval 2 prints the atoms of H3 as '3.8795GE+19', which is not a number (line 109)"),
    ("a flux amplitude too wide for its field",
     edit(TEST31, "FLUX AMP IS  1.0000E+13 /cm^2/s  * * *\n", "FLUX AMP IS  ********** /cm^2/s  * * *\n"),
     "time interval 2 prints a number that does not fit its field: '1 * * * TIME INTERVAL   2"),
    ("a malformed time", edit(TEST31, "TIME IS   3.1558E+07 SECS", "TIME IS   3.1558X+07 SECS"),
     "time interval 2 prints its time as '3.1558X+07', which is not a number (line 103)"),
    ("two intervals of one number", two_intervals_numbered_2,
     "time interval 2 follows time interval 2; each interval's number is larger than the one before (line 356)"),
    ("a line that is no nuclide row", edit(TEST31, "  Cl 35    #  1.23564E+15", "rubbish\n  Cl 35    #  1.23564E+15"),
     "has a line in its nuclide table that is not a nuclide row: 'rubbish'"),
    ("atoms that do not weigh their grams", edit(TEST31, "  H   3       3.87956E+19", "  H   3       3.87956E+29"),
     "the row of H3 prints 3.87956e+29 atoms and 0.0001943 g"),
    ("activities that do not add up to the total",
     edit(TEST31, "TOTAL ACTIVITY FOR ALL MATERIALS     5.78871E+13 Bq", "TOTAL ACTIVITY FOR ALL MATERIALS     5.78871E+14 Bq"),
     "time interval 2 (from line 103): the activities printed add up to 5.78"),
    ("a count of nuclides that is not the table's",
     edit(TEST31, "TOTAL NUMBER OF NUCLIDES PRINTED IN INVENTORY =  109", "TOTAL NUMBER OF NUCLIDES PRINTED IN INVENTORY =  108"),
     "says it printed 108 nuclides, and its table holds 109 rows"),
    ("a negative time", edit(TEST31, "COOLING TIME IS   6.0000E+01", "COOLING TIME IS  -6.0000E+01"),
     "time interval 3 prints a negative time"),
]


@pytest.mark.parametrize("make, problem", [case[1:] for case in DAMAGED_FILES], ids=[case[0] for case in DAMAGED_FILES])
def test_a_damaged_file_is_a_read_error_naming_the_interval_and_the_line(tmp_path, make, problem):
    path = tmp_path / "run.out"
    path.write_text(make())
    with pytest.raises(ReadError) as caught:
        read_fispact(path)
    assert_names_the_file_and_problem(caught.value, path, problem)

"""Times with units: every time argument takes a number of seconds or a str of
a number and a unit ("30 d", "100 y"), read by one conversion (velmora.seconds),
and refuses every other form naming the argument; the errors a Python user
meets name what to do (a near set name, a series that is no mapping)."""

import datetime
import math

import pytest

import velmora
from velmora import (InvalidInputError, Material, NuclideVector, UnknownLimitSetError, clearance_index,
                     clearance_time, clearance_times, cooling_series, get_limit_set, index_series, seconds,
                     time_to_clear)

YEAR = velmora.SECONDS_PER_YEAR


@pytest.mark.parametrize(("given", "expected"), [
    (100, 100.0),
    (2.5, 2.5),
    (0, 0.0),
    ("5 s", 5.0),
    ("15 min", 900.0),
    ("12 h", 43200.0),
    ("30 d", 30 * 86400.0),
    ("100 y", 100 * YEAR),
    ("1 y", 365.25 * 86400.0),
    ("100y", 100 * YEAR),
    ("  2 d\t", 2 * 86400.0),
    ("1.5e3 h", 1.5e3 * 3600.0),
    ("+0.5 d", 43200.0),
    ("-1 d", -86400.0),  # read as written; a decay time refuses it (below)
])
def test_the_forms_a_time_takes(given, expected):
    assert seconds(given) == expected


@pytest.mark.parametrize(("given", "error", "says"), [
    ("100", TypeError, "'100', a str without a unit"),  # a number written as a str
    ("100 years", InvalidInputError, "unit 'years' in '100 years', which is no unit of time here"),
    ("100 Y", InvalidInputError, "unit 'Y'"),
    ("5 mins", InvalidInputError, "unit 'mins'"),
    ("1 a", InvalidInputError, "unit 'a'"),
    ("inf y", InvalidInputError, "got 'inf y'"),
    ("nan s", InvalidInputError, "got 'nan s'"),
    ("0x10 s", InvalidInputError, "got '0x10 s'"),
    ("1,5 d", InvalidInputError, "got '1,5 d'"),
    ("", InvalidInputError, "got ''"),
    ("d", InvalidInputError, "got 'd'"),
    ("1 d 2 h", InvalidInputError, "got '1 d 2 h'"),
    ((100, "y"), TypeError, "not 'tuple'"),
    ([100, "y"], TypeError, "not 'list'"),
    (datetime.timedelta(days=1), TypeError, "not 'timedelta'"),
    (True, TypeError, "not 'bool'"),
    (None, TypeError, "not 'NoneType'"),
    (b"1 d", TypeError, "not 'bytes'"),
    (1j, TypeError, "not 'complex'"),
])
def test_other_forms_are_refused_with_the_forms_a_time_takes(given, error, says):
    with pytest.raises(error) as info:
        seconds(given, name="horizon")
    message = str(info.value)
    assert message.startswith("horizon ") and says in message
    assert "'100 y'" in message and "s, min, h, d or y" in message


@pytest.fixture(scope="module")
def cobalt():
    return Material.from_specific_activities({"Co60": 50.0}, name="cobalt")


# Each time argument, called with a time given in the unit and in seconds alike.
CALLS = {
    "Material.decay": lambda m, t: m.decay(t).specific_activity(),
    "Material.decay by name": lambda m, t: m.decay(seconds=t).specific_activity(),
    "cooling_series": lambda m, t: [x.specific_activity() for x in cooling_series(m, [0, t]).values()],
    "clearance_time": lambda m, t: clearance_time(m, "EU_BSS_clearance", horizon=t),
    "clearance_times": lambda m, t: dict(clearance_times(m, ["EU_BSS_clearance"], horizon=t)),
    "index_series": lambda m, t: index_series({0: m, t: m.decay(t)}, "EU_BSS_clearance"),
    "time_to_clear": lambda m, t: time_to_clear({0: m, t: m.decay(t)}, "EU_BSS_clearance"),
    "NuclideVector.at": lambda m, t: NuclideVector({"Co60": 1.0, "Ni63": 1.0}).at(t).fractions,
    "NuclideVector reference_time": lambda m, t: NuclideVector({"Co60": 1.0}, reference_time=t).reference_time,
    "key_limit": lambda m, t: NuclideVector({"Co60": 1.0, "Ni63": 1.0}).key_limit("EU_BSS_clearance", "Co60", at=t),
    "key_limits": lambda m, t: NuclideVector({"Co60": 1.0, "Ni63": 1.0}).key_limits(["EU_BSS_clearance"],
                                                                                       key="Co60", at=t),
    "assess": lambda m, t: NuclideVector({"Co60": 1.0, "Ni63": 1.0}).assess({"Co60": 0.05}, "EU_BSS_clearance",
                                                                            at=t).index,
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize(("text", "value"), [("30 d", 30 * 86400.0), ("25 y", 25 * YEAR)])
def test_every_time_argument_reads_a_unit_as_its_seconds(cobalt, call, text, value):
    assert call(cobalt, text) == call(cobalt, value)


@pytest.mark.parametrize(("call", "argument"), [
    (lambda m: m.decay((1, "y")), "seconds"),
    (lambda m: cooling_series(m, [0, "1 year"]), "each of times"),
    (lambda m: cooling_series(m, "1 y"), "times must be an iterable of numbers of seconds or of strs"),
    (lambda m: clearance_time(m, "EU_BSS_clearance", horizon=(100, "y")), "horizon"),
    (lambda m: clearance_times(m, horizon="100"), "horizon"),
    (lambda m: index_series({(1, "d"): m}, "EU_BSS_clearance"), "each time of series"),
    (lambda m: NuclideVector({"Co60": 1.0}).at(datetime.timedelta(days=3)), "seconds"),
    (lambda m: NuclideVector({"Co60": 1.0}).key_limit("EU_BSS_clearance", "Co60", at="3 days"), "at"),
    (lambda m: NuclideVector({"Co60": 1.0}).assess({"Co60": 1.0}, "EU_BSS_clearance", at=(3, "d")), "at"),
])
def test_a_refused_time_names_its_argument(cobalt, call, argument):
    with pytest.raises((TypeError, ValueError)) as info:
        call(cobalt)
    assert str(info.value).startswith(argument)


@pytest.mark.parametrize(("call", "says"), [
    (lambda m: m.decay("-1 d"), "negative"),
    (lambda m: clearance_time(m, "EU_BSS_clearance", horizon="0 y"), "horizon must be positive"),
    (lambda m: clearance_times(m, horizon="-5 d"), "horizon must be positive"),
])
def test_a_time_in_a_unit_is_checked_as_its_seconds_are(cobalt, call, says):
    with pytest.raises(ValueError, match=says):
        call(cobalt)


def test_the_report_and_the_plot_read_a_horizon_in_a_unit(cobalt):
    made = velmora.report(cobalt, ["EU_BSS_clearance"], horizon="50 y")
    assert made.cooling.horizon == 50 * YEAR
    with pytest.raises(TypeError, match=r"^horizon must be .*not 'tuple'"):
        velmora.report(cobalt, ["EU_BSS_clearance"], horizon=(50, "y"))


@pytest.mark.parametrize("series", [[Material.from_specific_activities({"Co60": 1.0})], "0 s", 5, None])
@pytest.mark.parametrize("function", [index_series, time_to_clear])
def test_a_series_that_is_no_mapping_says_what_a_series_is(function, series):
    with pytest.raises(TypeError, match=r"^series must be a mapping from cooling time to Material, such as "
                                        r"cooling_series returns, not '(list|str|int|NoneType)'"):
        function(series, "EU_BSS_clearance")


@pytest.mark.parametrize(("asked", "meant"), [
    ("EU_BSS_clearence", "EU_BSS_clearance"),
    ("eu_bss_clearance", "EU_BSS_clearance"),
    ("nrc_long", "NRC_long"),
    ("NRC-long", "NRC_long"),
])
@pytest.mark.parametrize("call", [
    lambda name: get_limit_set(name),
    lambda name: clearance_index(Material.from_specific_activities({"Co60": 1.0}), name),
    lambda name: velmora.clearance_indices(Material.from_specific_activities({"Co60": 1.0}), [name]),
    lambda name: clearance_times(Material.from_specific_activities({"Co60": 1.0}), [name]),
    lambda name: index_series({0: Material.from_specific_activities({"Co60": 1.0})}, name),
], ids=["get_limit_set", "clearance_index", "clearance_indices", "clearance_times", "index_series"])
def test_a_near_set_name_is_pointed_out(call, asked, meant):
    with pytest.raises(UnknownLimitSetError) as info:
        call(asked)
    # The message still lists every name; the near one is a note under it.
    assert info.value.args[0].startswith(f"unknown limit set '{asked}'. Available: ")
    assert f"did you mean '{meant}'?" in info.value.__notes__


def test_a_name_near_none_gets_no_guess():
    with pytest.raises(UnknownLimitSetError) as info:
        get_limit_set("zzzz")
    assert not any(note.startswith("did you mean") for note in getattr(info.value, "__notes__", []))


def test_the_readers_views_show_times_in_a_unit_for_their_size():
    pytest.importorskip("h5py")
    from code_outputs import PWR, fixture
    from test_report import Page
    from velmora.io import read_openmc_depletion

    results = read_openmc_depletion(str(fixture(PWR)))
    view = results._repr_html_()
    assert "start (s)" not in view and "end (s)" not in view
    unit = "y" if max(results.end_times) >= YEAR else "d"
    assert f"start ({unit})" in view
    per = YEAR if unit == "y" else 86400.0
    for row, start in zip(Page(view).tables["#1"], results.times):
        assert math.isclose(float(row[1][0]), start / per, rel_tol=1e-5)


@pytest.mark.parametrize("read", [velmora.DecayData.from_chain_xml, velmora.DecayChain.from_chain_xml])
@pytest.mark.parametrize(("text", "error"), [
    ('<depletion_chain><nuclide name="Co60" half_life="abc"/></depletion_chain>', InvalidInputError),
    ("not xml", InvalidInputError),
    (None, OSError),  # no such file
])
def test_a_chain_file_that_fails_is_named(tmp_path, read, text, error):
    path = tmp_path / "site_chain.xml"
    if text is not None:
        path.write_text(text)
    with pytest.raises(error, match="site_chain.xml"):
        read(str(path))

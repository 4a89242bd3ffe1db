"""velmora.plot draws a cooling series with its threshold and time to clear."""

import subprocess
import sys

import pytest

import velmora
from velmora import SECONDS_PER_YEAR, LimitSet, Material

UNIT = LimitSet("unit", "index = Co60 activity", "Bq/g", {"Co60": 1.0})
YEAR = SECONDS_PER_YEAR


def test_index_series_renders_with_threshold_and_time_to_clear(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    from velmora import plot

    series = {t * YEAR: Material.from_specific_activities({"Co60": i})
              for t, i in [(0, 8.0), (1, 4.0), (2, 2.0), (4, 0.5)]}
    ax = plot.index_series(series, UNIT)
    line = ax.get_lines()[0]
    assert list(line.get_xdata()) == [1.0, 2.0, 4.0]  # the time 0 cannot sit on a log axis
    assert list(line.get_ydata()) == [4.0, 2.0, 0.5]
    threshold, clear = ax.get_lines()[1], ax.get_lines()[2]
    assert list(threshold.get_ydata()) == [1.0, 1.0]
    assert clear.get_xdata()[0] == pytest.approx(3.0)  # log-interpolated between 2 y and 4 y
    assert ax.get_xscale() == ax.get_yscale() == "log"
    path = tmp_path / "series.png"
    ax.figure.savefig(path)
    assert path.read_bytes().startswith(b"\x89PNG")

    with pytest.raises(ValueError, match="time_unit"):
        plot.index_series(series, UNIT, time_unit="weeks")


def test_a_clear_error_without_matplotlib():
    code = (
        "import sys; sys.modules['matplotlib'] = None; sys.modules['matplotlib.pyplot'] = None\n"
        "import velmora, velmora.plot\n"
        "s = velmora.LimitSet('u', 'u', 'Bq/g', {'Co60': 1.0})\n"
        "m = velmora.Material.from_specific_activities({'Co60': 2.0})\n"
        "try:\n"
        "    velmora.plot.index_series({1.0: m, 2.0: m}, s)\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "pip install velmora[plot]" in out


def test_routes_are_drawn_with_their_clearance_times(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import velmora
    from velmora import plot

    steel = velmora.Material.from_specific_activities({"Co60": 10.0, "Ni63": 50.0, "Fe56": 0.0}, name="steel")
    routes = ["IAEA_GSR3_clearance", "StrlSchV_metal_recycling", "NRC_short_A"]  # the last needs a density
    ax = plot.clearance_routes(steel, routes, points=20)
    lines = ax.get_lines()
    labels = [line.get_label() for line in lines]
    assert labels[:1] == ["IAEA_GSR3_clearance"] and "NRC_short_A" not in labels
    times = velmora.clearance_times(steel, routes)
    marks = [line for line in lines if line.get_linestyle() == ":"]
    assert sorted(m.get_xdata()[0] for m in marks) == pytest.approx(
        sorted(t / plot.TIME_UNITS["y"] for t in times.values() if t))
    ax.figure.savefig(tmp_path / "routes.png")
    with pytest.raises(ValueError, match="points"):
        plot.clearance_routes(steel, routes, points=1)


@pytest.fixture
def plot():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    from velmora import plot
    return plot


def test_a_set_with_no_verdict_draws_no_clearance_and_says_why(tmp_path, plot):
    # UK_EPR16_norm has no limit for Co60: its index of 0 is no verdict, not a clearance.
    co = Material.from_specific_activities({"Co60": 1.0})
    ax = plot.index_series({1.0: co, 2.0: co}, "UK_EPR16_norm")
    assert [line.get_label() for line in ax.get_lines()] == ["UK_EPR16_norm", "threshold 1"]
    assert ax.get_title() == "UK_EPR16_norm has no limit for any of the activity, so no verdict"
    ax.figure.savefig(tmp_path / "series.png")

    steel = Material({"Co60": 1e20, "Fe56": 1e24}, name="steel")
    ax = plot.clearance_routes(steel, ["UK_EPR16_norm", "EU_BSS_clearance"], points=10)
    marks = [line for line in ax.get_lines() if line.get_linestyle() == ":"]
    assert len(marks) == 1  # EU_BSS_clearance's only
    assert ax.get_title().endswith("\nUK_EPR16_norm: no limit for any of the activity, so no verdict")
    ax.figure.savefig(tmp_path / "routes.png")


def test_degenerate_plots_are_refused_up_front(plot):
    co = Material.from_specific_activities({"Co60": 1.0})
    cases = [
        (lambda: plot.index_series({}, UNIT), "the series is empty: there is no index to draw"),
        (lambda: plot.index_series({0.0: co}, UNIT), "the series has no cooling time above 0, and the time axis is "
                                                     "logarithmic"),
        (lambda: plot.clearance_routes(co, ["NRC_long", "Fetter"], points=5),
         "the material cannot be assessed against any of NRC_long, Fetter: mass density is unknown"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()


def _plan_of_steel():
    import velmora

    steel = Material.from_specific_activities({"Co60": 1.0}, name="steel")
    return velmora.plan([{"name": "steel", "material": steel, "mass": 1e6}], ["1 y", "10 y"],
                        sets=["IAEA_GSR3_clearance"], transitions=False)


CO60 = Material.from_specific_activities({"Co60": 1.0}, name="Co60")
DRAWINGS = {  # each drawing function, given its `ax`
    "index_series": lambda plot, ax: plot.index_series({YEAR: CO60, 2 * YEAR: CO60}, UNIT, ax),
    "clearance_routes": lambda plot, ax: plot.clearance_routes(CO60, ["IAEA_GSR3_clearance"], ax, points=5),
    "plan_masses": lambda plot, ax: plot.plan_masses(_plan_of_steel(), ax),
    "Plan.plot": lambda plot, ax: _plan_of_steel().plot(ax, scheme="route"),
    "NuclideVector.plot_key_limits": lambda plot, ax: velmora.NuclideVector({"Co60": 1.0, "Cs137": 1.0})
    .plot_key_limits("Co60", ["IAEA_GSR3_clearance"], ax, points=3),
}


@pytest.mark.parametrize("drawing", DRAWINGS)
@pytest.mark.parametrize("ax", ["x", 3, 0, False, ["axes"], object()],
                         ids=["str", "int", "zero", "bool", "list", "object"])
def test_an_ax_that_is_no_axes_is_refused_naming_it(plot, drawing, ax):
    # Not an AttributeError from deep inside matplotlib: the argument and the type it must be.
    with pytest.raises(TypeError, match=rf"^ax must be a matplotlib Axes \(matplotlib.axes.Axes\) or None, "
                                        rf"not {type(ax).__name__}$"):
        DRAWINGS[drawing](plot, ax)


@pytest.mark.parametrize("drawing", DRAWINGS)
def test_the_axes_given_are_drawn_on(plot, drawing):
    figure = plot.pyplot().figure()
    try:
        ax = figure.add_subplot()
        assert DRAWINGS[drawing](plot, ax) is ax
        assert ax.get_lines() or ax.collections  # a line, or the stacked areas
    finally:
        plot.pyplot().close(figure)

"""Characteristic limits of a counting measurement: the published reference
results of a worked alpha-counting example, the uncertainty function they
rest on, many measurements at once, the Monte Carlo evaluation, and the
refusal of bad input."""

import math
import statistics

import pytest

import velmora
from velmora import characteristic_limits

# The alpha activity concentration of a water sample, counted with a preset time:
# w = 1 / (V eps f), V = 0.5 ± 0.005 L, eps = 0.3 ± 0.015 1/(Bq s), f = 0.6 ± 0.115470054
# (f spread evenly over 0.4 to 0.8).
V, U_V, EPS, U_EPS, F, U_F = 0.5, 0.005, 0.3, 0.015, 0.6, 0.115470054
W = 1 / (V * EPS * F)
U_W = W * math.sqrt((U_V / V) ** 2 + (U_EPS / EPS) ** 2 + (U_F / F) ** 2)
EXAMPLE = dict(gross_counts=2591, gross_time=360, background_counts=41782, background_time=7200, calibration=W,
               calibration_uncertainty=U_W)

# The reference results, to the digits they are published with.
REFERENCE = {"value": "15.4907", "uncertainty": "3.47550", "best_estimate": "15.4908",
             "best_estimate_uncertainty": "3.47535", "lower": "8.67912", "upper": "22.3026",
             "decision_threshold": "2.37791", "detection_limit": "5.42076"}


def agrees(value, published):
    """``value`` rounds to ``published`` at its last digit."""
    places = len(published.split(".")[1])
    return abs(value - float(published)) <= 0.5 * 10 ** -places * (1 + 1e-9)


@pytest.mark.parametrize("name", REFERENCE)
def test_the_reference_example(name):
    result = characteristic_limits(**EXAMPLE)
    assert agrees(getattr(result, name), REFERENCE[name]), (name, getattr(result, name))
    assert result.recognised and result.detection_limit_note == ""


def test_the_reference_example_in_an_array_and_through_the_package():
    many = velmora.characteristic_limits(*([value] * 3 for value in EXAMPLE.values()))
    assert len(many) == 3 and list(many.recognised) == [True] * 3
    for name, published in REFERENCE.items():
        assert all(agrees(v, published) for v in getattr(many, name)), name
    assert isinstance(many[1], velmora.CharacteristicLimits) and agrees(many[1].detection_limit, "5.42076")


def uncertainty_function(true, *, preset="time", n_g=2591, t_g=360, n_0=41782, t_0=7200, w=W, u_w=U_W):
    """ũ(ỹ) written out: the gross rate the true value gives, its variance by the preset, the background's."""
    r_0 = n_0 / t_0
    r_g = true / w + r_0
    var_g = r_g / t_g if preset == "time" else r_g ** 2 / n_g
    return math.sqrt(w ** 2 * (var_g + n_0 / t_0 ** 2) + true ** 2 * (u_w / w) ** 2)


@pytest.mark.parametrize("preset", ["time", "counts"])
@pytest.mark.parametrize("k_alpha, k_beta", [(1.645, 1.645), (2.326, 1.645), (1.282, 3.0)])
def test_the_limits_solve_their_defining_equations(preset, k_alpha, k_beta):
    result = characteristic_limits(**EXAMPLE, preset=preset, k_alpha=k_alpha, k_beta=k_beta)
    assert result.decision_threshold == pytest.approx(k_alpha * uncertainty_function(0.0, preset=preset), rel=1e-12)
    limit = result.detection_limit
    assert limit == pytest.approx(result.decision_threshold + k_beta * uncertainty_function(limit, preset=preset),
                                  rel=1e-12)
    assert result.uncertainty == pytest.approx(uncertainty_function(result.value, preset=preset), rel=1e-12)


def test_preset_counts_gives_the_same_result_and_different_limits():
    """Both presets give u²(R) = n / t² for the rates measured; they differ in
    how the gross rate's variance grows with a true value (R / t_g against R² / n_g)."""
    by_time = characteristic_limits(**EXAMPLE)
    by_counts = characteristic_limits(**EXAMPLE, preset="counts")
    assert by_counts.value == by_time.value
    assert by_counts.uncertainty == pytest.approx(by_time.uncertainty, rel=1e-12)
    assert by_counts.decision_threshold != pytest.approx(by_time.decision_threshold, rel=1e-6)


def test_the_best_estimate_and_interval_of_a_value_near_zero():
    """Cut off at zero: the best estimate lies above a negative y, the interval within [0, inf)."""
    result = characteristic_limits(120, 600, 1300, 6000, 2.0, 0.1)  # R_g 0.2 < R_0 0.2167: y < 0
    y, u = result.value, result.uncertainty
    assert y < 0 and not result.recognised
    omega = statistics.NormalDist().cdf(y / u)
    density = math.exp(-(y / u) ** 2 / 2) / math.sqrt(2 * math.pi)
    assert result.best_estimate == pytest.approx(y + u * density / omega, rel=1e-12)
    assert result.best_estimate_uncertainty == pytest.approx(
        math.sqrt(u * u - (result.best_estimate - y) * result.best_estimate), rel=1e-12)
    normal = statistics.NormalDist(y, u)
    # Of the part above zero, gamma/2 lies below the lower limit and gamma/2 above the upper.
    assert (normal.cdf(result.lower) - normal.cdf(0)) / omega == pytest.approx(0.025, rel=1e-9)
    assert (1 - normal.cdf(result.upper)) / omega == pytest.approx(0.025, rel=1e-9)
    assert 0 < result.lower < result.best_estimate < result.upper


@pytest.mark.parametrize("y_over_u", [-60.0, -38.0])
def test_far_below_zero_the_interval_stays_finite(y_over_u):
    # w exact, background alone well known: y = -y_over_u * u(y) with u(y) from the counts.
    result = characteristic_limits(0, 1e6, y_over_u ** 2, 100, 1.0, 0.0)
    assert result.value / result.uncertainty == pytest.approx(y_over_u, rel=0.02)
    for name in ("best_estimate", "best_estimate_uncertainty", "lower", "upper"):
        value = getattr(result, name)
        assert math.isfinite(value) and value >= 0, name
    assert result.lower < result.best_estimate < result.upper < result.uncertainty


def test_nothing_counted_and_w_exact():
    result = characteristic_limits(0, 100, 0, 100, 3.0, 0.0)
    assert (result.value, result.uncertainty, result.decision_threshold) == (0.0, 0.0, 0.0)
    assert (result.best_estimate, result.lower, result.upper) == (0.0, 0.0, 0.0)
    # One count in the gross time is already an effect; the detection limit is k² w / t_g.
    assert result.detection_limit == pytest.approx(1.645 ** 2 * 3.0 / 100, rel=1e-12)


@pytest.mark.parametrize("preset, u_w, n_g", [("time", 0.62, 2591), ("counts", 0.55, 10)])
def test_no_detection_limit_when_w_is_too_uncertain(preset, u_w, n_g):
    result = characteristic_limits(n_g, 360, 41782, 7200, 1.0, u_w, preset=preset)
    assert result.detection_limit is None and not result.has_detection_limit
    assert result.detection_limit_note.startswith("the detection limit does not exist: k_beta x")
    assert "detection limit none" in str(result)
    many = characteristic_limits([n_g, n_g], 360, 41782, 7200, 1.0, [u_w, 0.01], preset=preset)
    assert math.isnan(many.detection_limit[0]) and math.isfinite(many.detection_limit[1])
    assert list(many.has_detection_limit) == [False, True]
    assert many[0].detection_limit is None and many[1].detection_limit_note == ""
    assert many.detection_limit_note.startswith("1 of 2 items have no detection limit")


def test_the_correction_is_subtracted_with_its_own_variance():
    plain = characteristic_limits(**EXAMPLE)
    corrected = characteristic_limits(**EXAMPLE, correction=0.3, correction_uncertainty=0.05)
    assert corrected.value == pytest.approx(plain.value - W * 0.3, rel=1e-12)
    # ũ²(0) gains w² (x / t_g + u²(x)): x sits in the gross rate, u(x) beside the background.
    background = plain.decision_threshold ** 2 / 1.645 ** 2
    assert corrected.decision_threshold ** 2 / 1.645 ** 2 == pytest.approx(
        background + W ** 2 * (0.3 / 360 + 0.05 ** 2), rel=1e-12)


def test_numpy_scalars_are_one_measurement():
    np = pytest.importorskip("numpy")
    one = characteristic_limits(np.int64(2591), np.float32(360), np.int64(41782), 7200, W, U_W)
    assert isinstance(one.value, float) and agrees(one.detection_limit, REFERENCE["detection_limit"])


def test_many_measurements_are_each_the_one_alone():
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(3)
    gross = rng.poisson(40, 300)
    background = rng.poisson(400, 300)
    w = rng.uniform(1, 20, 300)
    many = characteristic_limits(gross, 100.0, background, 1000.0, w, 0.1 * w)
    assert 0 < many.recognised.sum() < 300  # both kinds among them
    for i in range(0, 300, 7):
        alone = characteristic_limits(int(gross[i]), 100.0, int(background[i]), 1000.0, float(w[i]), float(0.1 * w[i]))
        item = many[i]
        for name in REFERENCE:
            assert getattr(item, name) == pytest.approx(getattr(alone, name), rel=1e-12, abs=1e-12), (i, name)
        assert item.recognised == alone.recognised


# Bad input: each a ValueError naming the argument.

GOOD = dict(EXAMPLE)


@pytest.mark.parametrize("argument, value", [
    ("gross_counts", -1), ("background_counts", -0.5), ("gross_counts", math.nan),
    ("gross_time", 0), ("background_time", -7200), ("gross_time", math.inf),
    ("calibration", 0), ("calibration", -11.1), ("calibration", math.nan),
    ("calibration_uncertainty", -1.0),
    ("k_alpha", 0), ("k_beta", -1.645), ("k_alpha", math.inf), ("k_beta", math.nan),
    ("gamma", 0), ("gamma", 1), ("gamma", 1.5), ("gamma", -0.05),
    ("correction_uncertainty", -0.1), ("preset", "live"), ("method", "bootstrap"), ("gross_counts", True),
    ("k_alpha", True), ("calibration", "11.1"),
])
def test_bad_input_names_the_argument(argument, value):
    with pytest.raises(ValueError, match=argument):
        characteristic_limits(**{**GOOD, argument: value})


@pytest.mark.parametrize("argument, values", [("gross_counts", [10, -1, 3]), ("background_time", [10.0, 0.0, 5.0]),
                                              ("calibration", [1.0, 2.0, -3.0])])
def test_bad_input_in_arrays_names_the_argument_and_the_item(argument, values):
    pytest.importorskip("numpy")
    with pytest.raises(ValueError, match=f"{argument} .* for item [12]"):
        characteristic_limits(**{**GOOD, argument: values})


def test_preset_counts_needs_counts():
    with pytest.raises(ValueError, match="background_counts must be positive with preset='counts'"):
        characteristic_limits(10, 100, 0, 100, preset="counts")


def test_arrays_of_different_lengths_are_refused():
    pytest.importorskip("numpy")
    with pytest.raises(ValueError, match="different lengths"):
        characteristic_limits([1, 2, 3], 100, [1, 2], 100)


# Monte Carlo

def test_monte_carlo_agrees_with_the_analytic_limits_where_w_is_well_known():
    pytest.importorskip("numpy")
    draws = 200_000
    inputs = {**EXAMPLE, "calibration_uncertainty": 0.01 * W}
    analytic = characteristic_limits(**inputs)
    drawn = characteristic_limits(**inputs, method="monte-carlo", draws=draws, seed=11)
    assert (drawn.method, drawn.draws, drawn.seed) == ("monte-carlo", draws, 11)
    # The mean of the draws within four of its standard errors; the quantiles within a few per cent.
    assert abs(drawn.value - analytic.value) < 4 * analytic.uncertainty / math.sqrt(draws)
    assert drawn.uncertainty == pytest.approx(analytic.uncertainty, rel=0.01)
    for name in ("decision_threshold", "detection_limit", "lower", "upper", "best_estimate"):
        assert getattr(drawn, name) == pytest.approx(getattr(analytic, name), rel=0.02), name
    assert drawn.recognised


def test_monte_carlo_is_repeatable_by_its_seed():
    pytest.importorskip("numpy")
    first = characteristic_limits(**EXAMPLE, method="monte-carlo", draws=20_000, seed=5)
    assert first == characteristic_limits(**EXAMPLE, method="monte-carlo", draws=20_000, seed=5)
    assert first != characteristic_limits(**EXAMPLE, method="monte-carlo", draws=20_000, seed=6)


def test_monte_carlo_parts_from_the_analytic_limits_where_w_is_skewed():
    """f spread evenly over 0.4 to 0.8 makes w = 1/(V eps f) skewed, with a long
    upper tail and a short lower one; the analytic limits see only u(w) and
    take y normal. The draws put the upper end of the interval higher, and the
    detection limit, set by the beta quantile of y at a true value, where the
    short lower tail of w puts it, lower."""
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(2)
    draws = 200_000
    w = 1 / (rng.normal(V, U_V, draws) * rng.normal(EPS, U_EPS, draws) * rng.uniform(0.4, 0.8, draws))
    analytic = characteristic_limits(**{**EXAMPLE, "calibration": float(w.mean()),
                                        "calibration_uncertainty": float(w.std(ddof=1))})
    drawn = characteristic_limits(**EXAMPLE, method="monte-carlo", draws=draws, seed=3, calibration_draws=w)
    # Near zero w hardly matters: the decision thresholds agree.
    assert drawn.decision_threshold == pytest.approx(analytic.decision_threshold, rel=0.03)
    # Parting by far more than the draws' own scatter (well under 1 % for these quantiles).
    assert drawn.upper > 1.03 * analytic.upper
    assert drawn.lower > 1.03 * analytic.lower
    assert drawn.detection_limit < 0.95 * analytic.detection_limit


def test_monte_carlo_without_a_detection_limit():
    pytest.importorskip("numpy")
    result = characteristic_limits(**{**EXAMPLE, "calibration_uncertainty": 0.9 * W}, method="monte-carlo",
                                   draws=20_000, seed=1)
    assert result.detection_limit is None
    assert result.detection_limit_note.startswith("the detection limit does not exist")


@pytest.mark.parametrize("argument, value", [("draws", 10), ("draws", 1.5e5), ("seed", "abc"), ("seed", 1.5)])
def test_monte_carlo_arguments(argument, value):
    pytest.importorskip("numpy")
    with pytest.raises(ValueError, match=argument):
        characteristic_limits(**EXAMPLE, method="monte-carlo", **{argument: value})


def test_calibration_draws_go_with_monte_carlo():
    with pytest.raises(ValueError, match="calibration_draws"):
        characteristic_limits(**EXAMPLE, calibration_draws=[1.0, 2.0])


def test_monte_carlo_of_many_measurements_is_each_alone():
    pytest.importorskip("numpy")
    many = characteristic_limits([2591, 2000], 360, 41782, 7200, W, [U_W, 0.9 * W], method="monte-carlo",
                                 draws=2000, seed=4)
    first = characteristic_limits(2591, 360, 41782, 7200, W, U_W, method="monte-carlo", draws=2000, seed=4)
    assert many[0] == first
    assert math.isnan(many.detection_limit[1]) and many[1].detection_limit is None
    assert many.detection_limit_note.startswith("1 of 2 items have no detection limit")

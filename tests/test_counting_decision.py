"""From counts to a clearance decision: the characteristic limits of a key
nuclide's counting measurement feed the nuclide vector's assessment, and the
method's detection limit is set against the key limit of each set."""

import math

import pytest

import velmora
from velmora import Measured, NuclideVector, characteristic_limits

SET = "EU_BSS_clearance"  # Bq/g, threshold 1: Co60 0.1, Cs137 0.1, Ni63 100
K = 1.645
VECTOR = NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2})
# Per Bq/g of Co60 the item holds 0.6 Bq/g Cs137 and 0.4 Bq/g Ni63: an index of
# 1/0.1 + 0.6/0.1 + 0.4/100 = 16.004 per Bq/g of Co60.
INDEX_PER_CO60 = 16.004
W, U_W = 0.05, 0.0025  # Bq/g per count per second, 5 %
BACKGROUND = dict(background_counts=4000, background_time=10_000)


def by_hand(gross, gross_time, n_0=4000, t_0=10_000, w=W, u_w=U_W):
    """y, u(y), y* and y# of the basic counting model, written out."""
    r_g, r_0 = gross / gross_time, n_0 / t_0
    y = w * (r_g - r_0)
    u = math.sqrt(w ** 2 * (r_g / gross_time + r_0 / t_0) + (y * u_w / w) ** 2)
    threshold = K * w * math.sqrt(r_0 / gross_time + r_0 / t_0)
    limit = (2 * threshold + K ** 2 * w / gross_time) / (1 - K ** 2 * (u_w / w) ** 2)
    return y, u, threshold, limit


def test_a_recognised_effect_is_assessed_with_its_value_and_uncertainty():
    y, u, threshold, _ = by_hand(600, 1000)
    limits = characteristic_limits(600, 1000, calibration=W, calibration_uncertainty=U_W, **BACKGROUND)
    assert limits.recognised and y > threshold
    given = Measured.from_limits(limits)
    assert not given.below_detection_limit
    assert (given.value, given.uncertainty) == (pytest.approx(y, rel=1e-12), pytest.approx(u, rel=1e-12))
    item = VECTOR.assess({"Co60": limits}, SET)
    assert item.index == pytest.approx(INDEX_PER_CO60 * y, rel=1e-9)
    assert item.uncertainty == pytest.approx(INDEX_PER_CO60 * u, rel=1e-6)
    assert item.decision_index == pytest.approx(INDEX_PER_CO60 * (y + item.coverage_factor * u), rel=1e-6)
    assert item.clearable and item.below_detection_limit == ()


def test_an_effect_not_recognised_counts_at_the_detection_limit():
    y, _, threshold, limit = by_hand(410, 1000)
    limits = characteristic_limits(410, 1000, calibration=W, calibration_uncertainty=U_W, **BACKGROUND)
    assert not limits.recognised and 0 < y < threshold
    given = Measured.from_limits(limits)
    assert given.below_detection_limit and given.uncertainty == 0
    assert given.value == pytest.approx(limit, rel=1e-12)
    item = VECTOR.assess({"Co60": limits}, SET)
    assert item.below_detection_limit == ("Co60",)
    assert item.counted_at["Co60"] == pytest.approx(limit, rel=1e-12)
    assert item.index == pytest.approx(INDEX_PER_CO60 * limit, rel=1e-9) and item.uncertainty == 0
    # Counted at y#, not at the (smaller) value measured nor at the decision threshold.
    assert item.index > INDEX_PER_CO60 * threshold > INDEX_PER_CO60 * y


def test_the_count_decides_the_clearance_of_an_item():
    """A longer count of the same item: first not recognised, and the
    detection limit alone already fails the threshold; then measured, and clear."""
    vector = NuclideVector({"Co60": 0.5, "Cs137": 0.5})  # 20 per Bq/g of Co60: the key limit is 0.05 Bq/g
    short = characteristic_limits(3, 10, 4, 10, calibration=0.1, calibration_uncertainty=0.005)
    assert not short.recognised and short.detection_limit > 0.05
    assert not vector.assess({"Co60": short}, SET).clearable
    long = characteristic_limits(1300, 1000, 12_000, 10_000, calibration=0.1, calibration_uncertainty=0.005)
    y, u = long.value, long.uncertainty
    assert long.recognised and 20 * (y + K * u) < 1
    assert vector.assess({"Co60": long}, SET).clearable


def test_without_a_detection_limit_an_unrecognised_effect_is_refused():
    limits = characteristic_limits(410, 1000, calibration=W, calibration_uncertainty=0.7 * W, **BACKGROUND)
    assert not limits.recognised and limits.detection_limit is None
    with pytest.raises(ValueError, match="the effect is not recognised .* the detection limit does not exist"):
        Measured.from_limits(limits)
    with pytest.raises(ValueError, match="^Co60: the effect is not recognised"):
        VECTOR.assess({"Co60": limits}, SET)
    # Recognised, the same calibration gives a value: its uncertainty carries the calibration's.
    seen = characteristic_limits(900, 1000, calibration=W, calibration_uncertainty=0.7 * W, **BACKGROUND)
    assert seen.recognised and seen.detection_limit is None
    assert Measured.from_limits(seen).uncertainty == pytest.approx(seen.uncertainty)


def test_from_limits_takes_one_measurement():
    pytest.importorskip("numpy")
    many = characteristic_limits([600, 410], 1000, calibration=W, calibration_uncertainty=U_W, **BACKGROUND)
    with pytest.raises(TypeError, match="limits of 2 measurements"):
        Measured.from_limits(many)
    with pytest.raises(TypeError, match="from_limits takes"):
        Measured.from_limits(0.3)


def test_many_items_from_counts_are_each_the_item_alone():
    np = pytest.importorskip("numpy")
    gross = np.array([600, 410, 380, 2000, 455])
    many = characteristic_limits(gross, 1000, calibration=W, calibration_uncertainty=U_W, **BACKGROUND)
    assessed = VECTOR.assess_many({"Co60": many}, SET)
    for i, count in enumerate(gross):
        alone = VECTOR.assess({"Co60": characteristic_limits(int(count), 1000, calibration=W,
                                                             calibration_uncertainty=U_W, **BACKGROUND)}, SET)
        assert assessed[i].index == pytest.approx(alone.index, rel=1e-12)
        assert assessed[i].uncertainty == pytest.approx(alone.uncertainty, rel=1e-6, abs=1e-15)
        assert assessed[i].below_detection_limit == alone.below_detection_limit
        assert bool(assessed.clearable[i]) == alone.clearable
    with pytest.raises(ValueError, match="carry its uncertainty"):
        VECTOR.assess_many({"Co60": many}, SET, uncertainties={"Co60": [0.0] * 5})
    unbounded = characteristic_limits(gross, 1000, calibration=W, calibration_uncertainty=0.7 * W, **BACKGROUND)
    with pytest.raises(ValueError, match="Co60, item 1: the effect is not recognised"):
        VECTOR.assess_many({"Co60": unbounded}, SET)


# Fitness for purpose

@pytest.mark.parametrize("gross_time, fit", [(1000, True), (1, False)])
def test_the_detection_limit_against_the_key_limit(gross_time, fit):
    _, _, _, limit = by_hand(410 * gross_time // 1000, gross_time)
    limits = characteristic_limits(410 * gross_time // 1000, gross_time, calibration=W, calibration_uncertainty=U_W,
                                   **BACKGROUND)
    answer = VECTOR.fit_for_purpose(limits, SET, key="Co60")
    assert answer.key_limit == pytest.approx(1 / INDEX_PER_CO60, rel=1e-12)
    assert answer.detection_limit == pytest.approx(limit, rel=1e-12)
    assert answer.ratio == pytest.approx(limit * INDEX_PER_CO60, rel=1e-12)
    assert answer.fit is fit
    assert ("NOT FIT FOR PURPOSE" in str(answer)) is not fit
    # The same from the detection limit as a number.
    assert VECTOR.fit_for_purpose(limit, SET, key="co-60").fit is fit


def test_fitness_in_the_sets_units_and_over_many_measurements():
    np = pytest.importorskip("numpy")
    # A set per volume: its key limit (Ci/m3) is read back to Bq/g through the density.
    in_units = VECTOR.key_limit("NRC_short_A", "Co60", density=2.5)
    answer = VECTOR.fit_for_purpose(0.001, "NRC_short_A", key="Co60", density=2.5)
    bq_per_g_in_ci_per_m3 = 2.5 * 1e6 / velmora.BECQUEREL_PER_CURIE
    assert answer.key_limit == pytest.approx(in_units / bq_per_g_in_ci_per_m3, rel=1e-12)
    assert answer.fit and answer.ratio == pytest.approx(0.001 / answer.key_limit)
    many = VECTOR.fit_for_purpose(np.array([0.001, 0.05, 0.1]), SET, key="Co60")
    assert list(many.fit) == [True, True, False]
    assert str(many).startswith(f"{SET}: 2 of 3 detection limits for Co60 below the key limit")


def test_a_method_without_a_detection_limit_is_not_fit():
    limits = characteristic_limits(410, 1000, calibration=W, calibration_uncertainty=0.7 * W, **BACKGROUND)
    answer = VECTOR.fit_for_purpose(limits, SET, key="Co60")
    assert answer.fit is False and math.isnan(answer.ratio)
    assert "the detection limit does not exist" in str(answer)


@pytest.mark.parametrize("bad", [-0.1, True])
def test_a_detection_limit_is_a_number_not_negative(bad):
    with pytest.raises(ValueError, match="a detection limit is a number"):
        VECTOR.fit_for_purpose(bad, SET, key="Co60")

"""Waste classification and the cooling-time analysis from Python."""

import collections

import pytest

import velmora
from velmora import (IngrowthError, InsufficientDataError, LimitSet, Material, UKWasteCategory,
                     alpha_activity, beta_gamma_activity, index_series, nrc_waste_class, time_to_clear,
                     uk_waste_category)

BQ_PER_G_PER_CI_M3 = 3.7e10 / 1e6  # at 1 g/cm3


def ci_m3(activities):
    return Material.from_specific_activities({k: v * BQ_PER_G_PER_CI_M3 for k, v in activities.items()},
                                             density=1.0)


def bq_per_g(activities, **kwargs):
    return Material.from_specific_activities(activities, **kwargs)


@pytest.mark.parametrize("activities, metal, expected", [
    ({"Cl36": 1.0, "Fe56": 0.0}, False, "Class A"),
    ({"Cs137": 0.5}, False, "Class A"),
    ({"Cs137": 10.0}, False, "Class B"),
    ({"Cs137": 100.0}, False, "Class C"),
    ({"Cs137": 5000.0}, False, "GTCC"),
    ({"Cs137": 10.0, "C14": 4.0}, False, "Class C"),
    ({"Cs137": 10.0, "C14": 0.4}, False, "Class B"),
    ({"Ni63": 20.0}, True, "Class A"),
    ({"Ni63": 20.0}, False, "Class B"),
    ({"Fe55": 1000.0}, False, "Class B"),
])
def test_nrc_class(activities, metal, expected):
    assert nrc_waste_class(ci_m3(activities), metal=metal) == expected


def test_nrc_class_needs_a_density_and_a_bool():
    with pytest.raises(InsufficientDataError, match="mass density is unknown"):
        nrc_waste_class(bq_per_g({"Cs137": 1.0}))
    with pytest.raises(TypeError, match="'int' object is not an instance of 'bool'"):
        nrc_waste_class(ci_m3({"Cs137": 1.0}), metal=1)
    assert nrc_waste_class(ci_m3({"Ni63": 20.0}), metal=True) == "Class A"


NRC_SETS = ("NRC_long", "NRC_short_A", "NRC_short_B", "NRC_short_C")


@pytest.mark.parametrize("activities, metal, expected, decided_by, reason", [
    ({"Cl36": 1.0, "Fe56": 0.0}, False, "Class A", None, "none of the nuclides of Tables 1 and 2 is present"),
    ({"C14": 0.4}, False, "Class A", "NRC_long",
     "only Table 1 nuclides are present, and their sum of fractions {l} is below 0.1"),
    ({"C14": 4.0}, False, "Class C", "NRC_long",
     "only Table 1 nuclides are present, and their sum of fractions {l} is below 1"),
    ({"C14": 80.0}, False, "GTCC", "NRC_long",
     "only Table 1 nuclides are present, and their sum of fractions {l} is 1 or more"),
    ({"Cs137": 0.5}, False, "Class A", "NRC_short_A",
     "the Table 1 sum of fractions {l} is below 0.1 and the Table 2 column 1 sum {a} below 1"),
    ({"Cs137": 10.0}, False, "Class B", "NRC_short_B",
     "the Table 2 column 1 sum of fractions {a} is 1 or more and the column 2 sum {b} below 1"),
    ({"Cs137": 100.0}, False, "Class C", "NRC_short_C",
     "the Table 2 column 2 sum of fractions {b} is 1 or more and the column 3 sum {c} below 1"),
    ({"Cs137": 5000.0}, False, "GTCC", "NRC_short_C", "the Table 2 column 3 sum of fractions {c} is 1 or more"),
    ({"Cs137": 10.0, "C14": 4.0}, False, "Class C", "NRC_long",
     "the Table 1 sum of fractions {l} is 0.1 or more, so no lower class than C, and it and the Table 2 column 3 "
     "sum {c} are below 1"),
    ({"Cs137": 10.0, "C14": 80.0}, False, "GTCC", "NRC_long",
     "the Table 1 sum of fractions {l} is 0.1 or more, and it or the Table 2 column 3 sum {c} is 1 or more"),
    ({"Cs137": 5000.0, "C14": 4.0}, False, "GTCC", "NRC_short_C",
     "the Table 1 sum of fractions {l} is 0.1 or more, and it or the Table 2 column 3 sum {c} is 1 or more"),
    ({"Ni63": 20.0}, True, "Class A", "NRC_short_A",
     "the Table 1 sum of fractions {l} is below 0.1 and the Table 2 column 1 sum {a} below 1"),
])
def test_nrc_classification_gives_the_class_its_sums_and_why(activities, metal, expected, decided_by, reason):
    material = ci_m3(activities)
    c = velmora.nrc_classification(material, metal=metal)
    assert isinstance(c, velmora.NRCClassification)
    assert c.waste_class == expected == nrc_waste_class(material, metal=metal)
    assert c.decided_by == decided_by
    sums = [velmora.clearance_index(material, name, metal=metal).index for name in NRC_SETS]
    assert [c.long_lived, c.short_a, c.short_b, c.short_c] == sums
    assert c.reason == reason.format(**{k: f"{v:.4g}" for k, v in zip("labc", sums)})
    assert str(c) == f"{expected}: {c.reason}"


def test_nrc_classification_refuses_what_nrc_waste_class_refuses():
    with pytest.raises(InsufficientDataError, match="mass density is unknown"):
        velmora.nrc_classification(bq_per_g({"Cs137": 1.0}))
    with pytest.raises(TypeError, match="'int' object is not an instance of 'bool'"):
        velmora.nrc_classification(ci_m3({"Cs137": 1.0}), metal=1)
    with pytest.raises(TypeError):
        velmora.NRCClassification()


def test_uk_category():
    c = uk_waste_category(bq_per_g({"H3": 30.0, "Co60": 3.0}))
    assert isinstance(c, UKWasteCategory)
    assert (c.category, c.tritium_and_c14, c.total) == ("VLLW", 30.0, 33.0)
    assert str(c) == ("VLLW: total activity 3 Bq/g excluding tritium and carbon-14 is within the high volume "
                      "VLLW limit of 4 Bq/g (4 MBq/te)")
    assert str(c).split(":")[0] == c.category
    assert repr(c) == "UKWasteCategory('VLLW', total=33 Bq/g)"
    assert repr(uk_waste_category(bq_per_g({"Co60": 1e-7}))) == "UKWasteCategory('VLLW', total=0.0000001 Bq/g)"
    assert uk_waste_category(bq_per_g({"H3": 45.0, "Co60": 3.0})).category == "LLW"
    assert uk_waste_category(bq_per_g({"H3": 20000.0})).category == "ILW"
    alpha = uk_waste_category(bq_per_g({"U238": 5000.0}))
    assert alpha.reason == "alpha activity 5e+03 Bq/g exceeds the LLW limit of 4000 Bq/g (4 GBq/te)"
    assert uk_waste_category(bq_per_g({"U238": 4000.0})).category == "LLW"
    with pytest.raises(TypeError):
        UKWasteCategory()
    assert c != uk_waste_category(bq_per_g({"H3": 30.0, "Co60": 3.0}))  # compared by identity
    assert (velmora.UK_LLW_ALPHA_BQ_PER_G, velmora.UK_LLW_BETA_GAMMA_BQ_PER_G, velmora.UK_HIGH_VOLUME_VLLW_BQ_PER_G,
            velmora.UK_HIGH_VOLUME_VLLW_TRITIUM_AND_C14_BQ_PER_G) == (4000.0, 12000.0, 4.0, 40.0)


def test_alpha_and_beta_gamma():
    m = bq_per_g({"Bi212": 100.0, "Am242m": 50.0}, density=2.0)
    assert alpha_activity(m) == pytest.approx(35.94)
    assert beta_gamma_activity(m) == pytest.approx(114.06)
    assert alpha_activity(m, "Bq/kg") == 1000 * alpha_activity(m)
    assert alpha_activity(m, "Bq/cm3") + beta_gamma_activity(m, "Bq/cm3") == pytest.approx(m.activity("Bq/cm3"))
    with pytest.raises(ValueError, match="unknown activity units 'bq/g'"):
        alpha_activity(m, "bq/g")
    with pytest.raises(InsufficientDataError):
        alpha_activity(bq_per_g({"Bi212": 1.0}), "Ci/m3")


UNIT = LimitSet("unit", "index = Co60 activity", "Bq/g", {"Co60": 1.0})


def series(points):
    return {t: bq_per_g({"Co60": i}) for t, i in points.items()}


class Pairs:
    """A mapping-like series that can hold equal times, as a dict cannot."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return iter(self._items)


def test_time_to_clear():
    s = series({0: 4.0, 100: 2.0, 200: 0.5})
    assert time_to_clear(s, UNIT) == 150.0
    assert index_series(s, UNIT) == {0.0: 4.0, 100.0: 2.0, 200.0: 0.5}
    out_of_order = series({200: 0.5, 0: 4.0, 100: 2.0})
    assert list(index_series(out_of_order, UNIT)) == [0.0, 100.0, 200.0]
    assert time_to_clear(out_of_order, UNIT) == 150.0
    climbs = series({0: 4.0, 100: 2.0, 200: 0.5, 300: 1.2})
    with pytest.raises(IngrowthError) as caught:
        time_to_clear(climbs, UNIT)
    assert str(caught.value) == ("the index first falls below 1 at 150 s but climbs back to 1.2 at 300 s, so the "
                                 "material does not stay clear. Pass allow_ingrowth to take the first crossing anyway.")
    assert time_to_clear(climbs, UNIT, allow_ingrowth=True) == 150.0
    assert time_to_clear(series({1e6: 0.5, 2e6: 0.1}), UNIT) == 1e6
    assert time_to_clear(series({0: 2.0, 100: 1.0}), UNIT) is None
    assert time_to_clear(series({0: 2.0, 100: 0.0}), UNIT) == 50.0
    assert isinstance(time_to_clear(series({3600: 0.5, 7200: 0.1}), UNIT), float)
    assert time_to_clear(collections.OrderedDict(series({0: 4.0, 100: 0.5})), UNIT) == pytest.approx(200 / 3)


def test_cooling_bad_input():
    m = bq_per_g({"Co60": 1.0})
    cases = [
        (lambda: time_to_clear(series({0: 0.5}), UNIT), ValueError,
         "a cooling series needs at least two times to interpolate between"),
        (lambda: index_series(Pairs([(-0.0, m), (0.0, m)]), UNIT), ValueError,
         "cooling time -0.0 appears more than once in the series"),
        (lambda: index_series(Pairs([(2 ** 53 + 1, m), (float(2 ** 53), m)]), UNIT), ValueError,
         "cooling time 9007199254740992.0 appears more than once in the series"),
        (lambda: index_series({float("inf"): m}, UNIT), ValueError, "cooling time inf is not finite"),
        (lambda: index_series([(0, m)], UNIT), TypeError, "series must be a mapping from cooling time to Material"),
        (lambda: index_series(Pairs([[0, m]]), UNIT), TypeError, "'list' object is not an instance of 'tuple'"),
        (lambda: index_series(Pairs([(0, m, 1)]), UNIT), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda: index_series({0: "steel"}, UNIT), TypeError, "'str' object is not an instance of 'Material'"),
        (lambda: index_series({"0": m}, UNIT), TypeError, ""),
        (lambda: index_series({0: m}, 42), TypeError, "limit_set must be a registered name or a LimitSet"),
        (lambda: index_series({0: m}, "nope"), KeyError, "unknown limit set 'nope'"),
        (lambda: index_series({0: m}, "NRC_short_A"), InsufficientDataError, "mass density is unknown"),
        (lambda: time_to_clear({0: m, 1: m}, UNIT, allow_ingrowth=1), TypeError,
         "'int' object is not an instance of 'bool'"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as caught:
            call()
        assert text in str(caught.value)
    # The flags are read before the limit set, the limit set before the series.
    with pytest.raises(TypeError) as caught:
        index_series(None, 42, metal="no")
    assert caught.value.__notes__ == ["while processing 'metal'"]
    with pytest.raises(TypeError) as caught:
        index_series(None, 42)
    assert caught.value.__notes__ == ["while processing 'limit_set'"]
    assert index_series({}, UNIT) == {}
    assert index_series({3600: m}, UNIT) == {3600.0: 1.0}

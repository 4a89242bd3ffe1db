"""The clearance assessment from Python: ClearanceResult and the three functions."""

import collections.abc
import json

import pytest

import velmora
from velmora import (ClearanceResult, InsufficientDataError, LimitSet, Material, UnknownNuclideError,
                     clearable_routes, clearance_index, clearance_indices, get_limit_set, limit_sets,
                     register_limit_set)

VOLUMETRIC = {"Fetter", "NRC_long", "NRC_short_A", "NRC_short_B", "NRC_short_C"}


def bq_per_g(activities, **kwargs):
    return Material.from_specific_activities(activities, **kwargs)


def test_activities_whose_total_is_beyond_a_double_are_refused_not_judged():
    # Each amount is finite, their sum is not: every share of it would be NaN,
    # and a set with no limit for either would call the material clearable.
    m = bq_per_g({"Co60": 1e308, "Cs137": 1e308}, density=1.0)
    beyond = "the total activity of this material in {} is beyond the range of a double"
    for call, units in ((lambda: clearance_index(m, "UK_EPR16_norm"), "Bq/g"),
                        (lambda: clearance_index(m, "EU_BSS_clearance"), "Bq/g"),
                        (lambda: clearance_indices(m), "Bq/g"),
                        (lambda: clearable_routes(m), "Bq/g"),
                        (lambda: velmora.uk_waste_category(m), "Bq/g")):
        with pytest.raises(ValueError, match=beyond.format(units)):
            call()
    assert clearance_index(bq_per_g({"Co60": 1e308}), "UK_EPR16_norm").uncovered_fraction == 1.0
    assert clearance_index(m, "NRC_short_A").index > 1  # 2.7e303 Ci/m3 each: a total within range


def test_name_and_set_object_give_equal_results():
    m = bq_per_g({"U238": 1.0, "Th234": 1.0, "Pa234m": 1.0, "Ra226": 0.5}, name="drum")
    by_name = clearance_index(m, "UK_EPR16_out_of_scope")
    by_object = clearance_index(m, get_limit_set("UK_EPR16_out_of_scope"))
    assert by_name.to_dict() == by_object.to_dict()
    assert by_name.by_nuclide == {"U238": 100.0}
    assert by_name.limits_used == {"U238": 0.01}
    assert set(by_name.excluded) == {"Th234", "Pa234_m1", "Ra226"}
    assert by_name.excluded["Ra226"] == "in secular equilibrium with U238, whose limit already accounts for it"
    assert (by_name.index, by_name.threshold, by_name.units) == (100.0, 1.0, "Bq/g")
    assert (by_name.clearable, by_name.out_of_scope, by_name.material_name) == (False, False, "drum")
    assert str(by_name).startswith("drum  UK_EPR16_out_of_scope: index 100 of 1  [NOT CLEARABLE]\n")


def test_result_accessors():
    notification = get_limit_set("UK_IRR17_notification")
    limit = notification.limits["Co60"]
    r = clearance_index(bq_per_g({"Co60": 0.5 * limit, "Fe56": 0.0}), notification)
    assert repr(r) == "ClearanceResult('UK_IRR17_notification', index=0.5, clearable=True)"
    assert r.dominant(0) == [] and r.dominant(100) == [("Co60", 0.5)] and r.dominant() == [("Co60", 0.5)]
    assert r.dominant(2**70) == r.dominant()  # more than there are: all of them
    assert r.assessed_activity("Co60") == 0.5 * limit
    assert r.assessed_activity("Co-60") == 0.0 and r.assessed_activity("Cs137") == 0.0
    assert r.activities == {"Co60": 0.5 * limit, "Fe56": 0.0}  # a zero activity is listed, nothing else
    assert r.by_nuclide == {"Co60": 0.5}

    # Fresh containers on every access.
    r.by_nuclide["Co60"] = 9.0
    assert r.by_nuclide == {"Co60": 0.5}

    d = r.to_dict()
    assert list(d) == ["limit_set", "material", "index", "threshold", "units", "clearable", "verdict", "out_of_scope",
                       "by_nuclide", "activities", "limits_used", "defaulted", "excluded", "credited",
                       "uncovered", "unlimited", "uncovered_fraction"]
    assert isinstance(d["defaulted"], list) and isinstance(r.defaulted, tuple)
    assert isinstance(d["unlimited"], list) and isinstance(r.unlimited, tuple)
    assert json.loads(json.dumps(d)) == d

    with pytest.raises(TypeError):
        ClearanceResult()


def test_credit_catch_all_and_uncovered():
    own = LimitSet("own", "own", "Bq/g", {"Sr90": 1.0, "Y90": 1000.0}, default_limit=0.01,
                   secular_equilibrium={"Sr90": ["Y90"]})
    m = bq_per_g({"Sr90": 1.0, "Y90": 3.0, "Mn54": 0.001})
    r = clearance_index(m, own)
    assert r.credited == {"Y90": 1.0}
    assert r.assessed_activity("Y90") == 2.0
    assert r.defaulted == ("Mn54",)
    strict = clearance_index(m, own, apply_default_limit=False)
    assert strict.uncovered == {"Mn54": 0.001} and strict.defaulted == ()
    assert strict.uncovered_activity == 0.001
    assert strict.uncovered_fraction == pytest.approx(0.001 / 4.001)
    off = clearance_index(m, own, exclude_daughters=False)
    assert off.credited == {} and off.excluded == {}


def test_many_sets():
    steel = Material({"Fe56": 8.4e22, "Co60": 1.2e12})
    results = clearance_indices(steel)
    assert list(results) == [n for n in limit_sets() if n not in VOLUMETRIC]
    assert all(isinstance(r, ClearanceResult) and r.limit_set == n for n, r in results.items())
    assert clearance_indices(steel, []) == {}
    assert list(clearance_indices(steel, ("EU_BSS_clearance", "EU_BSS_clearance"))) == ["EU_BSS_clearance"]

    dense = Material({"Fe56": 8.4e22, "Co60": 1.2e12}, density=7.9)
    assert set(clearance_indices(dense)) == set(limit_sets())
    routes = clearable_routes(dense)
    margins = [clearance_index(dense, n).index / get_limit_set(n).threshold for n in routes]
    assert margins == sorted(margins)
    assert all(clearance_index(dense, n).clearable for n in routes)
    assert isinstance(routes, list)


def test_routes_keep_the_order_of_equal_margins():
    for name, limit, threshold in [("route_a", 5.0, 1.0), ("route_b", 10.0, 1.0), ("route_c", 10.0, 1.0),
                                   ("route_d", 2.0, 0.4)]:
        register_limit_set(LimitSet(name, name, "Bq/g", {"Co60": limit}, threshold=threshold))
    m = bq_per_g({"Co60": 1.0})
    assert clearable_routes(m, ["route_a", "route_c", "route_d", "route_b"]) == ["route_c", "route_b", "route_a"]


class Renaming(collections.abc.Sequence):
    """A list of names that renames the material while it is read."""

    def __init__(self, material):
        self.material = material

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i != 0:
            raise IndexError(i)
        self.material.name = "renamed"
        return "EU_BSS_clearance"


def test_bad_input():
    m = bq_per_g({"Co60": 1.0})
    cases = [
        (lambda: clearance_indices(m, ["EU_BSS_clearance", "no_such_set"]), KeyError, "unknown limit set 'no_such_set'"),
        (lambda: clearance_index(m, "no_such_set"), KeyError, "unknown limit set 'no_such_set'"),
        (lambda: clearance_index(m, "NRC_short_A"), InsufficientDataError, "mass density is unknown"),
        (lambda: clearance_index(bq_per_g({"Pu241": 1.0}), "NRC_long"), InsufficientDataError, "mass density is unknown"),
        (lambda: clearance_index(bq_per_g({"He100": 1.0}, density=1.0), "NRC_short_A"), UnknownNuclideError,
         "no decay data for 'He100'"),
        (lambda: clearance_index(bq_per_g({"He100": 1.0}), "UK_EPR16_out_of_scope"), UnknownNuclideError,
         "no decay data for 'He100'"),
        (lambda: clearance_index(m, 42), TypeError, "limit_set must be a registered name or a LimitSet"),
        (lambda: clearance_indices(m, "EU_BSS_clearance"), TypeError, "expected a sequence of names, not a single str"),
        (lambda: clearance_indices(m, 5), TypeError, "'int' object is not an instance of 'Sequence'"),
        (lambda: clearance_index({"Co60": 1.0}, 42), TypeError, "'dict' object is not an instance of 'Material'"),
        (lambda: clearance_index(m, "EU_BSS_clearance", metal=1), TypeError,
         "'int' object is not an instance of 'bool'"),
        (lambda: clearance_indices(m, Renaming(m)), RuntimeError, "Already borrowed"),
        (lambda: clearance_index(m, "EU_BSS_clearance").dominant(-1), OverflowError,
         "count must be a non-negative integer"),
        (lambda: clearance_index(m, "EU_BSS_clearance").dominant(1.5), TypeError, ""),
        (lambda: clearance_index(m, "EU_BSS_clearance").assessed_activity(60), TypeError, "not an instance of 'str'"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as caught:
            call()
        assert text in str(caught.value)
    assert m.name == ""  # the rename was refused

    # The unknown nuclide's canonical name travels with the error.
    with pytest.raises(UnknownNuclideError) as caught:
        clearance_index(bq_per_g({"He-100": 1.0}, density=1.0), "NRC_short_A")
    assert caught.value.name == "He100"

    # Conversion errors name the argument; the flags come before the limit set.
    with pytest.raises(TypeError) as caught:
        clearance_index(m, 42, exclude_daughters="yes")
    assert caught.value.__notes__ == ["while processing 'exclude_daughters'"]


def test_signatures():
    import inspect
    assert str(inspect.signature(clearance_index)) == (
        "(material, limit_set, *, metal=False, apply_default_limit=True, exclude_daughters=True)")
    assert str(inspect.signature(clearance_indices)) == (
        "(material, names=None, *, metal=False, apply_default_limit=True, exclude_daughters=True)")
    assert velmora.EQUILIBRIUM_TOLERANCE == 0.1

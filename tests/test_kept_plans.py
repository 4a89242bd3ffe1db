"""A material assessed again against a registered set: what is made ready once
for its nuclides, half-lives, the set and the options is kept and reused, and
never stands in for another set, other decay data or other options."""

import pickle
import struct

import pytest

import velmora
from velmora import (LimitSet, Material, clearable_routes, clearance_index, clearance_indices, get_limit_set,
                     register_limit_set)

# Chains with "+" and whole-chain daughters, listed and unlisted nuclides.
DRUM = {"U238": 1.0, "Th234": 0.05, "Pa234m": 3.0, "U234": 0.05, "Th230": 3.0, "Ra226": 2.0, "Rn222": 0.1,
        "Pb210": 6.0, "Po210": 0.1, "Sr90": 4.0, "Y90": 12.0, "Cs137": 3.0, "Ba137m": 0.15, "Co60": 0.2,
        "Fe55": 7.0, "H3": 5.0, "Ag108m": 0.3}

SETS = ["EU_BSS_clearance", "StrlSchV_unrestricted", "UK_EPR16_out_of_scope", "UK_IRR17_notification",
        "NRC_short_A", "Fetter"]

OPTIONS = [{}, {"metal": True}, {"apply_default_limit": False}, {"exclude_daughters": False}]


def bits(x):
    return struct.pack("<d", x)


def fresh(name):
    """The registered set as another object: a set no earlier call has seen."""
    return pickle.loads(pickle.dumps(get_limit_set(name)))


def drum(scale=1.0, **kwargs):
    """The drum with every other amount scaled: the same nuclides, other decisions."""
    return Material.from_specific_activities(
        {n: a * (scale if k % 2 else 1.0) for k, (n, a) in enumerate(DRUM.items())}, density=2.5, **kwargs)


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: ",".join(o) or "defaults")
def test_a_material_assessed_again_reads_as_one_assessed_afresh(options):
    # One nuclide list at several amounts, each assessed twice through each
    # call, in turn with the options; daughters near and far from
    # equilibrium take different decisions from one material to the next.
    for scale in (1.0, 40.0, 0.01, 1.0):
        m = drum(scale)
        many = clearance_indices(m, SETS, **options)
        for name in SETS:
            expected = clearance_index(m, fresh(name), **options)
            for got in (many[name], clearance_index(m, name, **options), clearance_index(m, name, **options)):
                assert bits(got.index) == bits(expected.index), name
                assert got.to_dict() == expected.to_dict(), name


@pytest.mark.parametrize("call", [
    lambda m, name: clearance_index(m, name).index,
    lambda m, name: clearance_indices(m, [name])[name].index,
    lambda m, name: float(clearable_routes(m, [name]) == [name]),
], ids=["clearance_index", "clearance_indices", "clearable_routes"])
def test_a_set_registered_again_under_its_name_is_assessed_afresh(call):
    m = Material.from_specific_activities({"Co60": 2.0, "Cs137": 5.0})
    results = []
    for limit in (1.0, 40.0, 1.0, 40.0):
        register_limit_set(LimitSet("kept_plans_again", "a set replaced", "Bq/g", {"Co60": limit, "Cs137": 10.0}))
        results.append((call(m, "kept_plans_again"), call(m, "kept_plans_again")))
    first, second = results[0][0], results[1][0]
    assert first != second
    assert results == [(first, first), (second, second)] * 2


def test_other_decay_data_for_the_same_nuclides_is_assessed_with_its_own_half_lives():
    # Fe55 is not listed by NRC_short_A; under five years it takes the Class A
    # limit of short-lived nuclides, over it none.
    longer = velmora.default_decay_data().with_overrides({"Fe55": 3.0e8})
    for _ in range(2):
        by_default = clearance_index(drum(), "NRC_short_A")
        by_longer = clearance_index(drum(decay_data=longer), "NRC_short_A")
        assert "Fe55" in dict(by_default.by_nuclide)
        assert "Fe55" not in dict(by_longer.by_nuclide)
        assert by_longer.to_dict() == clearance_index(drum(decay_data=longer), fresh("NRC_short_A")).to_dict()
        assert by_default.to_dict() == clearance_index(drum(), fresh("NRC_short_A")).to_dict()


def test_the_materials_of_a_cooling_series_read_as_each_assessed_afresh():
    series = velmora.cooling_series(drum(), [0.0, 3.15e7, 3.15e8, 3.15e9])
    for name in SETS:
        for m in series.values():
            assert clearance_index(m, name).to_dict() == clearance_index(m, fresh(name)).to_dict()

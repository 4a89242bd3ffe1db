"""Pickling and copying: work shipped to other processes comes back the same."""

import copy
import pickle
import subprocess
import sys
import warnings

import pytest

import velmora
from velmora import DecayData, LimitSet, Material, clearance_index, default_decay_data, get_limit_set

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def round_trips(obj):
    """The object through every pickle protocol, copy and deepcopy."""
    return [pickle.loads(pickle.dumps(obj, protocol)) for protocol in PROTOCOLS] + [copy.copy(obj), copy.deepcopy(obj)]


def material_state(m):
    """Everything a Material shows, as plain values (an error as its text)."""
    def value(read):
        try:
            return read()
        except (velmora.InsufficientDataError, ValueError) as error:
            return f"{type(error).__name__}: {error}"
    return (type(m), m.nuclides, m.name, m.volume, value(lambda: m.density), value(lambda: m.mass),
            value(lambda: m.atoms), value(lambda: m.activity("Bq/g", by_nuclide=True)),
            value(lambda: m.activity("Ci/m3", by_nuclide=True)))


class Tagged(Material):
    """A caller's subclass, with attributes of its own."""


MATERIALS = [
    Material({"Co60": 1e15, "Fe56": 8e25, "Ni58": 1e24}, density=7.8, volume=1e3, name="rebar"),
    Material.from_atom_densities({"Co60": 1e-9, "Fe56": 0.08}, volume=2.0),
    Material.from_masses({"Cs137": 1e-9, "O16": 10.0}),
    Material.from_mass_fractions({"Sr90": 1e-12, "Ca40": 0.4, "O16": 0.6}, density=2.3),
    Material.from_specific_activities({"U238": 1.0, "Th234": 1.0, "Pa234m": 1.0}, name="soil"),
]


@pytest.mark.parametrize("material", MATERIALS, ids=[repr(m) for m in MATERIALS])
def test_materials_come_back_with_every_amount_and_property(material):
    for twin in round_trips(material):
        assert twin is not material
        assert material_state(twin) == material_state(material)


def test_a_material_keeps_its_own_decay_data_and_its_subclass():
    data = default_decay_data().with_overrides({"Co60": 1000.0, "Fe56": None})
    material = Material.from_specific_activities({"Co60": 1.0, "Fe56": 0.0}, decay_data=data)

    tagged = Tagged({"Co60": 1e15, "Fe56": 1e25})
    tagged.tag = "drum 7"
    for twin in round_trips(material):
        assert twin.decay_data.half_life("Co60") == 1000.0
    for twin in [pickle.loads(pickle.dumps(tagged)), copy.deepcopy(tagged)]:
        assert type(twin) is Tagged and twin.tag == "drum 7"
    # A pickle of a truncated-looking inventory warns when built, not when loaded.
    with pytest.warns(UserWarning):
        radioactive = Material({"Co60": 1e15, "Cs137": 1e15})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pickle.loads(pickle.dumps(radioactive))


def test_decay_data_travels_by_its_tables():
    chain_free = default_decay_data().with_overrides({"Co60": 1e6, "Xe135": None})
    names = ["Co60", "Xe135", "Fe56", "U238", "Tc99m", "H3"]
    for data in [default_decay_data(), chain_free, DecayData({"Co60": 2.0}, {"Co60": 59.9})]:
        for twin in round_trips(data):
            assert repr(twin) == repr(data)
            for name in names:
                assert twin.knows(name) == data.knows(name)
                if data.knows(name):
                    assert twin.half_life(name) == data.half_life(name)
    # The shared default pickles as a reference to it, not as its tables.
    assert len(pickle.dumps(default_decay_data())) < 100


def test_limit_sets_travel_by_value():
    own = LimitSet("own", "a caller's set", "Ci/m3", {"Co60": 0.1, "Ra226_sec": 0.01}, limits_per_gram={"Pu239": 10},
                   metal_overrides={"Co60": 1.0}, unlimited=["H3"], default_limit=0.5, threshold=0.9,
                   dynamic_rule="nrc_short_lived_class_a", min_half_life_scope=100.0)
    for limit_set in [get_limit_set("UK_EPR16_out_of_scope"), get_limit_set("NRC_short_A"), own]:
        for twin in round_trips(limit_set):
            assert twin == limit_set and hash(twin) == hash(limit_set) and twin is not limit_set
    # A registered set arrives whole in a process where it is not registered.
    script = "import pickle, sys; s = pickle.loads(sys.stdin.buffer.read()); print(s.name, sorted(s.limits))"
    out = subprocess.run([sys.executable, "-c", script], input=pickle.dumps(own), capture_output=True, check=True)
    assert out.stdout.decode().strip() == f"own {sorted(own.limits)}"


def test_clearance_results_keep_every_decision():
    material = Material.from_specific_activities(
        {"U238": 1.0, "Th234": 1.0, "Pa234m": 1.0, "Ra226": 0.5, "Sr90": 2.0, "Y90": 3.0, "Xe135": 1.0,
         "Fe56": 0.0}, name="drum")
    results = [clearance_index(material, name) for name in ("UK_EPR16_out_of_scope", "StrlSchV_unrestricted")]
    assert any(r.excluded for r in results) and any(r.credited or r.uncovered for r in results)
    for result in results:
        for twin in round_trips(result):
            assert type(twin) is type(result)
            assert twin.to_dict() == result.to_dict()
            assert str(twin) == str(result) and repr(twin) == repr(result)


def test_restoring_refuses_what_is_not_a_pickle_of_ours():
    with pytest.raises(TypeError, match="cls must be Material"):
        velmora._core._restore_material(dict, "atoms", {"Co60": 1.0}, None, None, "", None)
    with pytest.raises(ValueError, match="negative amount"):
        velmora._core._restore_material(Material, "atoms", {"Co60": -1.0}, None, None, "", None)
    result = clearance_index(Material.from_specific_activities({"Co60": 1.0, "Fe56": 0.0}), "EU_BSS_clearance")
    _, arguments = result.__reduce__()
    with pytest.raises(velmora.NuclideNameError):
        velmora._core._restore_clearance_result(*arguments[:6], [("Xx", 1.0)], *arguments[7:])

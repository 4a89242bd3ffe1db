"""The LimitSet class, the limit-set registry functions and load_limit_sets.

Registration changes the state of the whole process: every test registers
names of its own, and a test that replaces a shipped set puts it back.
"""
from __future__ import annotations

import collections.abc
import inspect
import math
import re
import threading
import warnings
from pathlib import Path

import pytest

import velmora._core as core

SHIPPED = (
    "EU_BSS_clearance", "Fetter", "IAEA_GSR3_clearance", "NRC_long", "NRC_short_A",
    "NRC_short_B", "NRC_short_C", "StrlSchV_exemption_activity", "StrlSchV_incineration_100",
    "StrlSchV_incineration_1000", "StrlSchV_landfill_100", "StrlSchV_landfill_1000",
    "StrlSchV_metal_recycling", "StrlSchV_rubble", "StrlSchV_soil", "StrlSchV_unrestricted",
    "UK_IRR17_natural",
)

LIMIT_TAIL = (", but a limit must be positive and finite. Zero cannot be expressed as a ratio, "
              "and an infinite limit divides every activity to nothing, so both would be read as "
              "no limit at all. A nuclide the source places no limit on belongs in unlimited.")
SCOPE_TAIL = (", but it must be positive and finite. It is not a ratio, it decides whether the "
              "material is in scope at all, so an infinite value would put every material out of "
              "scope and report it clearable whatever its index.")
DUPLICATE_TAIL = (" Whichever came last would silently win. Put the secular equilibrium variant in "
                  "limits_secular_equilibrium, or under a _sec key.")


def make(name="x", **fields):
    fields.setdefault("label", "X")
    fields.setdefault("units", "Bq/g")
    fields.setdefault("limits", {"Co60": 0.1})
    return core.LimitSet(name, **fields)


def shipped_warning(name):
    return re.escape(f"replacing the limit set '{name}', which came from the shipped regulatory "
                     "data. Results will report that name while using the new table.")


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


# ------------------------------------------------------------------ construction

def test_constructor_signature():
    sig = inspect.signature(core.LimitSet)
    assert list(sig.parameters) == [
        "name", "label", "units", "limits", "jurisdiction", "default_limit", "unlimited",
        "secular_equilibrium", "secular_equilibrium_sec", "limits_secular_equilibrium",
        "metal_overrides", "limits_per_gram", "limits_upper", "dynamic_rule",
        "min_half_life_scope", "threshold", "source", "url", "retrieved", "notes", "purpose"]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert [n for n, p in sig.parameters.items() if p.default is p.empty] == [
        "name", "label", "units", "limits"]
    assert sig.parameters["threshold"].default == 1.0
    assert str(inspect.signature(core.LimitSet("s", "S", "Bq", {}).daughters_of)) == "(parent)"


def test_minimal_set_takes_the_defaults():
    ls = core.LimitSet("x", "X", "Bq/g", {"Co-60": 0.1})
    assert ls.limits == {"Co60": 0.1}
    assert len(ls) == 1
    assert ls.covered_nuclides == frozenset({"Co60"})
    assert (ls.name, ls.label, ls.units, ls.threshold) == ("x", "X", "Bq/g", 1.0)
    assert (ls.jurisdiction, ls.source, ls.url, ls.retrieved, ls.notes) == ("",) * 5
    assert ls.default_limit is None and ls.dynamic_rule is None and ls.min_half_life_scope is None
    assert ls.unlimited == ()
    for empty in (ls.secular_equilibrium, ls.secular_equilibrium_sec, ls.limits_secular_equilibrium,
                  ls.metal_overrides, ls.limits_per_gram, ls.limits_upper):
        assert empty == {}
    assert repr(ls) == "LimitSet('x', 1 nuclides, Bq/g)"


def test_every_field_given_by_position_is_canonicalised():
    ls = core.LimitSet(
        "full", "Full", "Ci/m3", {"Co-60": 2.0, "U-238_sec": 0.5, "Th232+": 3}, "Testland", 7,
        ("h-3", "Cs-135", "h3"), {"Sr-90": ["Y-90"], "Th-232": ("Ra-228", "Ac-228", "Th-228")},
        {"U-238": ["Th-234", "Pa-234m"]}, {"Th-232": 0.01}, {"Ni-63": 35.0}, {"Pu-241": 3500},
        {"C-14": -6000.0}, "nrc_short_lived_class_a", 100, 0.5, "src", "https://u", "2026-01-01",
        "n")
    assert list(ls.limits.items()) == [("Co60", 2.0), ("Th232", 3.0), ("U238", 0.5), ("U238_sec", 0.5)]
    assert ls.jurisdiction == "Testland" and ls.default_limit == 7.0
    assert ls.unlimited == ("H3", "Cs135", "H3")
    assert ls.secular_equilibrium == {"Sr90": ("Y90",), "Th232": ("Ra228", "Ac228", "Th228")}
    assert ls.secular_equilibrium_sec == {"U238": ("Th234", "Pa234_m1")}
    assert ls.limits_secular_equilibrium == {"Th232": 0.01}
    assert ls.metal_overrides == {"Ni63": 35.0}
    assert ls.limits_per_gram == {"Pu241": 3500.0}
    assert ls.limits_upper == {"C14": -6000.0}  # kept for reference, never range-checked
    assert ls.dynamic_rule == "nrc_short_lived_class_a"
    assert ls.min_half_life_scope == 100.0 and ls.threshold == 0.5
    assert (ls.source, ls.url, ls.retrieved, ls.notes) == ("src", "https://u", "2026-01-01", "n")
    # len: limits keys without _sec; covered: limits, unlimited and per-gram keys, no _sec.
    assert len(ls) == 3
    assert ls.covered_nuclides == frozenset({"Co60", "Th232", "U238", "H3", "Cs135", "Pu241"})
    assert repr(ls) == "LimitSet('full', 3 nuclides, Ci/m3)"
    assert ls.daughters_of("Th232") == ("Ra228", "Ac228", "Th228")
    assert ls.daughters_of("Th-232") == ()   # not normalised
    assert ls.daughters_of("U238") == ()     # the sec rows are not consulted


@pytest.mark.parametrize("limits, expected, length", [
    ({"U238_sec": 1.0}, {"U238": 1.0, "U238_sec": 1.0}, 1),
    ({"U238": 1.0, "U238_sec": 0.01}, {"U238": 1.0, "U238_sec": 0.01}, 1),
    ({"Co-60": 1.0, "Co60": 1.0, "co60": 1}, {"Co60": 1.0}, 1),
    ({}, {}, 0),
])
def test_limits_completion_and_duplicates(limits, expected, length):
    ls = make(limits=limits)
    assert ls.limits == expected and len(ls) == length


def test_containers_are_fresh_objects():
    ls = make(limits={"Co60": 1.0}, secular_equilibrium={"Sr90": ["Y90"]})
    ls.limits["Co60"] = 5.0
    ls.limits["Cs137"] = 1.0
    ls.secular_equilibrium["Sr90"] = ()
    assert ls.limits == {"Co60": 1.0}
    assert ls.secular_equilibrium == {"Sr90": ("Y90",)}
    assert isinstance(ls.covered_nuclides, frozenset)
    with pytest.raises(AttributeError):
        ls.name = "y"


def test_bool_follows_len_and_subclasses_work():
    class Site(core.LimitSet):
        pass

    site = Site("sub_site", "S", "Bq", {})
    assert not site and len(site) == 0
    assert type(site) is Site and site == core.LimitSet("sub_site", "S", "Bq", {})
    assert core.get_limit_set(site) == site


# ------------------------------------------------------------------ validation

SUBNORMAL = ", and not subnormal (below 2.2250738585072014e-308), which has no reciprocal within the range of a double"


def subnormal(tail):
    """A message tail that says a value must be positive and finite, with the subnormal clause added."""
    return tail.replace("positive and finite", "positive and finite" + SUBNORMAL, 1)


VALIDATION_CASES = [
    # (fields, message)
    ({"units": "Bq/kg"}, "x: units 'Bq/kg' is not one of Bq, Bq/g, Ci/m3"),
    ({"units": "bq/g"}, "x: units 'bq/g' is not one of Bq, Bq/g, Ci/m3"),
    ({"units": "Ci"}, "x: units 'Ci' is not one of Bq, Bq/g, Ci/m3"),
    ({"threshold": 0}, "x: threshold must be positive, got 0.0"),
    ({"threshold": -1}, "x: threshold must be positive, got -1.0"),
    ({"threshold": math.nan}, "x: threshold must be positive, got NaN"),
    ({"threshold": math.inf}, "x: threshold must be positive, got inf"),
    # A subnormal number has no reciprocal within the range of a double.
    ({"threshold": 5e-324}, "x: threshold must be positive, got 5e-324" + SUBNORMAL),
    ({"default_limit": 1e-310}, "x: default_limit must be positive, got 1e-310" + SUBNORMAL),
    ({"min_half_life_scope": 1e-310}, "x: min_half_life_scope is 1e-310" + subnormal(SCOPE_TAIL)),
    ({"limits": {"Co60": 1e-310}}, "x: limits[Co60] is 1e-310" + subnormal(LIMIT_TAIL)),
    ({"metal_overrides": {"Ni63": 5e-324}}, "x: metal_overrides[Ni63] is 5e-324" + subnormal(LIMIT_TAIL)),
    ({"min_half_life_scope": math.inf}, "x: min_half_life_scope is inf" + SCOPE_TAIL),
    ({"min_half_life_scope": -0.0}, "x: min_half_life_scope is -0.0" + SCOPE_TAIL),
    ({"default_limit": 0}, "x: default_limit must be positive, got 0.0"),
    ({"default_limit": 1e-5 * -1}, "x: default_limit must be positive, got -1e-5"),
    ({"limits": {"Co-60": 0}}, "x: limits[Co60] is 0.0" + LIMIT_TAIL),
    ({"limits": {"Co60": 1, "H3": math.nan}}, "x: limits[H3] is NaN" + LIMIT_TAIL),
    ({"limits": {"U238_sec": -1}}, "x: limits[U238] is -1.0" + LIMIT_TAIL),  # completed entry first
    ({"metal_overrides": {"Ni63": -35}}, "x: metal_overrides[Ni63] is -35.0" + LIMIT_TAIL),
    ({"limits_per_gram": {"Pu-241": -3500}}, "x: limits_per_gram[Pu241] is -3500.0" + LIMIT_TAIL),
    ({"limits_secular_equilibrium": {"Th232": math.inf}},
     "x: limits_secular_equilibrium[Th232] is inf" + LIMIT_TAIL),
    ({"limits": {"Co-60": 1, "Co60": 2}},
     "x.limits: 'Co60' and an earlier key both normalise to 'Co60' but give different values, "
     "1.0 and 2.0." + DUPLICATE_TAIL),
    ({"metal_overrides": {"Ni-63": 1, "Ni63": 2}},
     "x.metal_overrides: 'Ni63' and an earlier key both normalise to 'Ni63' but give different "
     "values, 1.0 and 2.0." + DUPLICATE_TAIL),
    ({"limits_per_gram": {"Pu-241": 1, "Pu241": 2}},
     "x.limits_per_gram: 'Pu241' and an earlier key both normalise to 'Pu241' but give "
     "different values, 1.0 and 2.0." + DUPLICATE_TAIL),
    ({"limits_upper": {"C-14": 1, "C14": 2}},
     "x.limits_upper: 'C14' and an earlier key both normalise to 'C14' but give different "
     "values, 1.0 and 2.0." + DUPLICATE_TAIL),
    ({"limits_secular_equilibrium": {"Th-232": 1, "Th232": 2}},
     "x.limits_secular_equilibrium: 'Th232' and an earlier key both normalise to 'Th232' but "
     "give different values, 1.0 and 2.0." + DUPLICATE_TAIL),
    ({"dynamic_rule": "NRC_short_lived_class_a"},
     "unknown dynamic rule 'NRC_short_lived_class_a', expected one of nrc_short_lived_class_a"),
    # Checks run in a fixed order: units before the limit values, threshold before
    # default_limit.
    ({"units": "Bq/kg", "limits": {"Co60": 0}}, "x: units 'Bq/kg' is not one of Bq, Bq/g, Ci/m3"),
    ({"threshold": 0, "default_limit": 0}, "x: threshold must be positive, got 0.0"),
]


@pytest.mark.parametrize("fields, message", VALIDATION_CASES)
def test_validation_messages(fields, message):
    with pytest.raises(ValueError) as exc_info:
        make(**fields)
    assert type(exc_info.value) is core.InvalidInputError
    assert str(exc_info.value) == message


@pytest.mark.parametrize("fields", [
    {"limits": {"Fe": 1.0}},
    {"limits": {"U-238sec": 1.0}},
    {"limits": {"Xx99": 1.0}, "units": "Bq/kg"},  # the key is reported before the units
    {"metal_overrides": {"Co-60+": 1.0, "nonsense": 1.0}},
    {"limits_upper": {"": 1.0}},
    {"unlimited": ["H3", "H"]},
    {"secular_equilibrium": {"Sr90": ["Y-90", "Y"]}},
    {"secular_equilibrium_sec": {"U": ["Th234"]}},
])
def test_unreadable_names_raise_nuclide_name_error(fields):
    with pytest.raises(core.NuclideNameError):
        make(**fields)


def test_accepted_edge_values():
    assert make(units="Bq").units == "Bq"
    assert make(units="Ci/m3").units == "Ci/m3"
    assert make(limits_upper={"C14": -1.0, "H3": 0.0}).limits_upper == {"C14": -1.0, "H3": 0.0}
    assert make(default_limit=None).default_limit is None
    assert make(threshold=2.2250738585072014e-308).threshold == 2.2250738585072014e-308  # the least normal


# ------------------------------------------------------------------ argument types

ARGUMENT_CASES = [
    # (fields, exception, message, parameter)
    ({"unlimited": "H3"}, TypeError, "expected a sequence of names, not a single str", "unlimited"),
    ({"unlimited": {"H3"}}, TypeError, "'set' object is not an instance of 'Sequence'", "unlimited"),
    ({"unlimited": ["H3", 3]}, TypeError, "'int' object is not an instance of 'str'", "unlimited"),
    ({"secular_equilibrium": {"Sr90": "Y90"}}, TypeError, "expected a sequence of names, not a single str",
     "secular_equilibrium"),
    ({"secular_equilibrium_sec": [("U238", ["Th234"])]}, TypeError,
     "'list' object is not an instance of 'dict'", "secular_equilibrium_sec"),
    ({"limits": [("Co60", 1.0)]}, TypeError, "'list' object is not an instance of 'dict'", "limits"),
    ({"limits": {60: 1.0}}, TypeError, "'int' object is not an instance of 'str'", "limits"),
    ({"metal_overrides": {"Ni63": "35"}}, TypeError, "must be real number, not str",
     "metal_overrides"),
    ({"limits_per_gram": {"Pu241": None}}, TypeError, "must be real number, not NoneType",
     "limits_per_gram"),
    ({"threshold": True}, TypeError, "must be real number, not bool", "threshold"),
    ({"threshold": None}, TypeError, "must be real number, not NoneType", "threshold"),
    ({"default_limit": "1"}, TypeError, "must be real number, not str", "default_limit"),
    ({"units": b"Bq"}, TypeError, "'bytes' object is not an instance of 'str'", "units"),
    ({"jurisdiction": None}, TypeError, "'NoneType' object is not an instance of 'str'",
     "jurisdiction"),
    ({"dynamic_rule": 1}, TypeError, "'int' object is not an instance of 'str'", "dynamic_rule"),
    ({"notes": 1}, TypeError, "'int' object is not an instance of 'str'", "notes"),
    # The first bad argument in parameter order is the one reported.
    ({"threshold": "1", "limits": 1}, TypeError, "'int' object is not an instance of 'dict'",
     "limits"),
]


@pytest.mark.parametrize("fields, exception, message, parameter", ARGUMENT_CASES)
def test_argument_conversion_errors_name_the_parameter(fields, exception, message, parameter):
    with pytest.raises(exception) as exc_info:
        make(**fields)
    assert str(exc_info.value) == message
    assert notes(exc_info) == [f"while processing '{parameter}'"]


@pytest.mark.parametrize("call, message", [
    (lambda: core.LimitSet("x", "X", "Bq/g"),
     "LimitSet.__new__() missing 1 required positional argument: 'limits'"),
    (lambda: core.LimitSet(*range(22)),
     "LimitSet.__new__() takes from 4 to 21 positional arguments but 22 were given"),
    (lambda: core.LimitSet("x", "X", "Bq/g", {}, name="y"),
     "LimitSet.__new__() got multiple values for argument 'name'"),
    (lambda: core.LimitSet("x", "X", "Bq/g", {}, comment="c"),
     "LimitSet.__new__() got an unexpected keyword argument 'comment'"),
    (lambda: make().daughters_of(232), "'int' object is not an instance of 'str'"),
    (lambda: make().daughters_of(), "LimitSet.daughters_of() missing 1 required positional "
                                    "argument: 'parent'"),
])
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError) as exc_info:
        call()
    assert str(exc_info.value) == message


# ------------------------------------------------------------------ equality

BASE = dict(label="L", units="Bq/g", limits={"Co60": 1.0}, jurisdiction="J", default_limit=None,
            unlimited=["H3"], secular_equilibrium={"Sr90": ["Y90"]},
            secular_equilibrium_sec={"U238": ["Th234"]},
            limits_secular_equilibrium={"Th232": 0.01}, metal_overrides={"Ni63": 35.0},
            limits_per_gram={"Pu241": 3500.0}, limits_upper={"C14": 6000.0}, dynamic_rule=None,
            min_half_life_scope=None, threshold=1.0, source="S", url="U", retrieved="R", notes="N")


@pytest.mark.parametrize("field, value", [
    ("name", "eq_other"), ("label", "L2"), ("units", "Bq"), ("limits", {"Co60": 2.0}),
    ("jurisdiction", "K"), ("default_limit", 1.0), ("unlimited", ["H3", "H3"]),
    ("secular_equilibrium", {"Sr90": ["Y90", "Y90"]}),
    ("secular_equilibrium_sec", {"U238": ["Th234", "Pa234"]}),
    ("limits_secular_equilibrium", {"Th232": 0.02}), ("metal_overrides", {"Ni63": 36.0}),
    ("limits_per_gram", {"Pu241": 3600.0}), ("limits_upper", {"C14": 6001.0}),
    ("dynamic_rule", "nrc_short_lived_class_a"), ("min_half_life_scope", 100.0),
    ("threshold", 0.5), ("source", "S2"), ("url", "U2"), ("retrieved", "R2"), ("notes", "N2"),
])
def test_equality_covers_every_field(field, value):
    a = core.LimitSet("eq", **BASE)
    b = core.LimitSet(**{"name": "eq", **BASE, field: value})
    assert a == core.LimitSet("eq", **BASE) and not a != core.LimitSet("eq", **BASE)
    assert a != b and not a == b


def test_comparison_with_other_types():
    ls = make()
    for other in (42, "x", None, ls.limits):
        assert (ls == other) is False
        assert (ls != other) is True
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"ls {op} ls")


# ------------------------------------------------------------------ the registry

def test_catalogue_names_in_byte_order():
    names = core.limit_sets()
    assert isinstance(names, tuple)
    assert tuple(n for n in names if n in SHIPPED) == SHIPPED
    assert list(names) == sorted(names, key=lambda n: n.encode())


@pytest.mark.parametrize("jurisdiction, expected", [
    ("Germany", tuple(n for n in SHIPPED if n.startswith("StrlSchV_"))),
    ("germany", tuple(n for n in SHIPPED if n.startswith("StrlSchV_"))),
    ("US", ("Fetter", "NRC_long", "NRC_short_A", "NRC_short_B", "NRC_short_C")),
    ("DE", ()),
    ("Germ", ()),
    (" Germany", ()),
])
def test_jurisdiction_filter(jurisdiction, expected):
    assert core.limit_sets(jurisdiction) == expected
    assert core.limit_sets(jurisdiction=jurisdiction) == expected


def test_limit_sets_argument_type():
    assert core.limit_sets(None) == core.limit_sets()
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'") as exc_info:
        core.limit_sets(1)
    assert notes(exc_info) == ["while processing 'jurisdiction'"]


def test_get_limit_set_by_name():
    nrc = core.get_limit_set("NRC_long")
    assert repr(nrc) == "LimitSet('NRC_long', 3 nuclides, Ci/m3)"
    assert nrc.limits == {"C14": 8.0, "I129": 0.08, "Tc99": 3.0}
    assert nrc.metal_overrides == {"C14": 80.0, "Nb94": 0.2, "Ni59": 220.0}
    assert nrc == core.get_limit_set(name="NRC_long") and nrc is not core.get_limit_set("NRC_long")


@pytest.mark.parametrize("name", ["nrc_long", "NRC_long ", "", "NRC-long", "\udc80"])
def test_unknown_name_lists_every_registered_name(name):
    with pytest.raises(KeyError) as exc_info:
        core.get_limit_set(name)
    assert type(exc_info.value) is core.UnknownLimitSetError
    message = exc_info.value.args[0]
    shown = name.encode("utf-8", "backslashreplace").decode()
    assert message == f"unknown limit set '{shown}'. Available: " + ", ".join(core.limit_sets())


@pytest.mark.parametrize("argument", [42, None, b"NRC_long", ["NRC_long"]])
def test_get_limit_set_refuses_other_types(argument):
    with pytest.raises(TypeError) as exc_info:
        core.get_limit_set(argument)
    assert str(exc_info.value) == "limit_set must be a registered name or a LimitSet"


def test_get_limit_set_of_an_unregistered_object_shares_it():
    ls = make("get_unregistered", limits={"Cs137": 2.0})
    again = core.get_limit_set(ls)
    assert again == ls and again is not ls
    with pytest.raises(KeyError):
        core.get_limit_set("get_unregistered")


def test_register_user_set_appears_in_byte_order_and_replaces_silently():
    first = make("zz_test_site", limits={"Co60": 1.0}, jurisdiction="Testland")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert core.register_limit_set(first) is None
        second = make("zz_test_site", limits={"Co60": 2.0}, jurisdiction="Testland")
        core.register_limit_set(limit_set=second)
    names = core.limit_sets()
    assert "zz_test_site" in names
    assert list(names) == sorted(names, key=lambda n: n.encode())
    assert names.index("zz_test_site") > names.index("UK_IRR17_natural")  # lower case sorts last
    assert core.limit_sets("TESTLAND") == ("zz_test_site",)
    assert core.get_limit_set("zz_test_site") == second
    assert core.get_limit_set("zz_test_site") != first
    assert "zz_test_site" in str(pytest.raises(KeyError, core.get_limit_set, "nope").value)


@pytest.mark.parametrize("argument, message", [
    ("NRC_long", "'str' object is not an instance of 'LimitSet'"),
    (None, "'NoneType' object is not an instance of 'LimitSet'"),
    ({"name": "x"}, "'dict' object is not an instance of 'LimitSet'"),
])
def test_register_refuses_non_limit_sets(argument, message):
    with pytest.raises(TypeError) as exc_info:
        core.register_limit_set(argument)
    assert str(exc_info.value) == message
    assert notes(exc_info) == ["while processing 'limit_set'"]


@pytest.fixture
def restore_shipped():
    """Puts back the shipped sets a test replaces."""
    saved = {}

    def save(name):
        saved.setdefault(name, core.get_limit_set(name))

    yield save
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for original in saved.values():
            core.register_limit_set(original)


def test_replacing_a_shipped_set_warns_and_takes_effect(restore_shipped):
    restore_shipped("NRC_short_C")
    before = core.get_limit_set("NRC_short_C")
    mine = core.LimitSet("NRC_short_C", "mine", "Ci/m3", {"Ni63": 1.0})
    with pytest.warns(UserWarning, match="^" + shipped_warning("NRC_short_C") + "$"):
        core.register_limit_set(mine)
    assert core.get_limit_set("NRC_short_C") == mine
    assert before.limits == {"Cs137": 4600.0, "Ni63": 700.0, "Sr90": 7000.0}  # held reference unchanged
    # Every replacement of a shipped name warns again, even by the shipped table itself.
    with pytest.warns(UserWarning, match=shipped_warning("NRC_short_C")):
        core.register_limit_set(before)
    assert core.get_limit_set("NRC_short_C") == before


def test_warning_turned_into_error_keeps_the_registration(restore_shipped):
    restore_shipped("NRC_short_B")
    mine = core.LimitSet("NRC_short_B", "mine", "Ci/m3", {"Ni63": 2.0})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=shipped_warning("NRC_short_B")):
            core.register_limit_set(mine)
    assert core.get_limit_set("NRC_short_B") == mine


def test_registry_keeps_its_own_copy():
    class Site(core.LimitSet):
        pass

    site = Site("copy_site", "S", "Bq/g", {"Co60": 1.0})
    core.register_limit_set(site)
    registered = core.get_limit_set("copy_site")
    assert type(registered) is core.LimitSet and registered == site


def test_registration_from_many_threads():
    threads_count, per_thread = 8, 25
    barrier = threading.Barrier(threads_count)
    errors = []

    def work(t):
        try:
            barrier.wait()
            for i in range(per_thread):
                core.register_limit_set(make(f"thr_{t:02d}_{i:02d}", limits={"Co60": float(i + 1)}))
                core.register_limit_set(make("thr_shared", limits={"Co60": float(t + 1)}))
                core.get_limit_set("NRC_long")
                core.limit_sets()
        except BaseException as exc:  # reported in the main thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(threads_count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    names = core.limit_sets()
    expected = {f"thr_{t:02d}_{i:02d}" for t in range(threads_count) for i in range(per_thread)}
    assert expected <= set(names)
    assert list(names) == sorted(names, key=lambda n: n.encode())
    for t in range(threads_count):
        assert core.get_limit_set(f"thr_{t:02d}_07").limits == {"Co60": 8.0}
    assert core.get_limit_set("thr_shared").limits["Co60"] in {float(t + 1) for t in range(threads_count)}


# ------------------------------------------------------------------ load_limit_sets

GOOD_FILE = """{
  "_generated_by": "hand",
  "sets": [
    {"name": "file_site_b", "label": "B", "units": "Bq", "limits": {"Co-60": 1.0},
     "secular_equilibrium": {"Sr-90": ["Y-90"]}, "threshold": 0.5},
    ["file_site_a", "A", "Ci/m3", {"U238_sec": 2}, "Testland"]
  ]
}
"""


@pytest.mark.parametrize("as_path", [str, Path])
def test_load_limit_sets_returns_unregistered_sets_in_file_order(tmp_path, as_path):
    path = tmp_path / "sets.json"
    path.write_text(GOOD_FILE, encoding="utf-8")
    sets = core.load_limit_sets(as_path(path))
    assert isinstance(sets, list) and [type(s) for s in sets] == [core.LimitSet] * 2
    b, a = sets
    assert b == core.LimitSet("file_site_b", "B", "Bq", {"Co60": 1.0},
                              secular_equilibrium={"Sr90": ["Y90"]}, threshold=0.5)
    assert a == core.LimitSet("file_site_a", "A", "Ci/m3", {"U238_sec": 2.0}, "Testland")
    for name in ("file_site_a", "file_site_b"):
        with pytest.raises(KeyError):
            core.get_limit_set(name)


# A file that yields no set is refused, naming the file: a bare set object or
# a misspelt "sets" would otherwise read as a site with no limits at all.
@pytest.mark.parametrize("text", ['{"sets": []}', "{}", " {} \n", "[]", "[[]]",
                                  '{"name": "x", "label": "X", "units": "Bq", "limits": {"Co60": 0.1}}',
                                  '{"set": [{"name": "x", "label": "X", "units": "Bq", "limits": {"Co60": 0.1}}]}'])
def test_load_limit_sets_of_a_file_of_no_set(tmp_path, text):
    path = tmp_path / "empty.json"
    path.write_text(text)
    with pytest.raises(core.InvalidInputError) as exc_info:
        core.load_limit_sets(path)
    assert str(exc_info.value).startswith(f"{path}: the file holds no limit set: a limit-set file is an object "
                                          'whose "sets" lists the sets')
    assert notes(exc_info) == [f"in the limit-set file {path}"]


def test_load_limit_sets_unreadable(tmp_path):
    missing = tmp_path / "missing.json"
    with pytest.raises(OSError) as exc_info:
        core.load_limit_sets(missing)
    assert str(exc_info.value) == f"cannot read {missing}: No such file or directory"
    with pytest.raises(OSError) as exc_info:
        core.load_limit_sets(str(tmp_path))
    assert str(exc_info.value) == f"cannot read {tmp_path}: Is a directory"
    latin1 = tmp_path / "latin1.json"
    latin1.write_bytes('{"sets": [{"name": "Grenzwerte f\u00fcr B\u00f6den"}]}'.encode("latin-1"))
    with pytest.raises(OSError) as exc_info:
        core.load_limit_sets(latin1)
    assert str(exc_info.value) == f"cannot read {latin1}: stream did not contain valid UTF-8"


@pytest.mark.parametrize("text, message", [
    ('{"sets": [\n  {"name": "a", "label": "A", "limits": {}}\n]}',
     r"missing field `units` at line 2 column \d+"),
    ("{}\nx", "trailing characters at line 2 column 1"),
    ('{"sets": [\n {"name": "a", "label": "A", "units": "Bq", "limits": {"Co60": "1"}}]}',
     r"invalid type: string \"1\", expected .* at line 2 column \d+"),
    ('{"sets": [{"name": "a", "label": "A", "units": "Bq", "limits": {}, "comment": ""}]}',
     r"unknown field `comment`, expected one of `name`, .* at line 1 column \d+"),
    ('{"sets": [', r".* at line 1 column \d+"),
    # a key given twice: whichever came last would silently win
    ('{"sets":[{"name":"a","label":"x","units":"Bq/g","limits":{"Co60":0.1,"Co60":10}}]}',
     "duplicate key `Co60` at line 1 column 75"),
    ('{"sets":[{"name":"a","label":"x","units":"Bq/g","limits":{},\n"secular_equilibrium":{"Sr90":["Y90"],"Sr90":[]}}]}',
     "duplicate key `Sr90` at line 2 column 44"),
    ('[[["a", "x", "Bq/g"]]]', "invalid length 3, expected a limit-set record of 4 to 21 elements at line 1 column 20"),
])
def test_load_limit_sets_malformed(tmp_path, text, message):
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(ValueError) as exc_info:
        core.load_limit_sets(path)
    assert re.fullmatch(re.escape(f"{path}: ") + "limit set data is not valid: " + message, str(exc_info.value))


def test_load_limit_sets_invalid_record_keeps_its_own_message(tmp_path):
    path = tmp_path / "zero.json"
    path.write_text('{"sets": [{"name": "z", "label": "Z", "units": "Bq", "limits": {"Co60": 0}}]}')
    with pytest.raises(ValueError) as exc_info:
        core.load_limit_sets(path)
    assert str(exc_info.value) == f"{path}: z: limits[Co60] is 0.0" + LIMIT_TAIL


def test_load_limit_sets_argument_type():
    with pytest.raises(TypeError) as exc_info:
        core.load_limit_sets(42)
    assert notes(exc_info) == ["while processing 'path'"]
    assert str(inspect.signature(core.load_limit_sets)) == "(path)"


def test_any_registered_sequence_serves_as_a_name_list():
    class Names:
        def __init__(self, *names):
            self.names = names

        def __len__(self):
            return len(self.names)

        def __getitem__(self, i):
            return self.names[i]

    collections.abc.Sequence.register(Names)
    s = core.LimitSet("seq", "S", "Bq/g", {"Co60": 1.0}, unlimited=Names("H-3", "C14"),
                      secular_equilibrium={"Sr-90": Names("Y-90")})
    assert s.unlimited == ("H3", "C14")
    assert s.secular_equilibrium == {"Sr90": ("Y90",)}

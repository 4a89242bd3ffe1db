"""The Material class: construction, bad input, properties and activities."""

import collections
import inspect
import math
import re
import types
import warnings

import numpy
import pytest

import velmora._core as core

M = core.Material
LN2 = 0.6931471805599453
CO60 = 166344200.0
TRUNCATION = ("every nuclide in this material is radioactive, so the total mass used for Bq/g is only the "
              "radioactive mass. If this inventory was filtered to its radioactive nuclides, add the stable ones "
              "back or the specific activity will be far too high.")
DENSITY_UNKNOWN = ("mass density is unknown, and volumetric limits (Ci/m3) need it. Give the material a density "
                   "in g/cm3, or build it from atom densities, which derives it.")
MASS_UNKNOWN = ("total mass is unknown. This material holds relative amounts, so give it a volume, or build it "
                "from atom counts or masses.")
STEEL = {"Fe56": 8.4e22, "Co60": 1.2e12}


def not_positive(what, value):
    return (f"{what} must be greater than zero, got {value}. A non-positive {what} would make every volumetric "
            "activity zero and so report the material as clearable.")


@pytest.mark.parametrize("obj, signature", [
    (M, "(atoms=None, *, density=None, volume=None, name=Ellipsis, decay_data=None)"),
    (M.from_atom_counts, "(atoms, *, density=None, volume=None, name=Ellipsis, decay_data=None)"),
    (M.from_atom_densities, "(densities, *, volume=None, density=None, name=Ellipsis, decay_data=None)"),
    (M.from_masses, "(masses, *, density=None, volume=None, name=Ellipsis, decay_data=None)"),
    (M.from_mass_fractions, "(fractions, *, density=None, volume=None, name=Ellipsis, decay_data=None)"),
    (M.from_specific_activities, "(activities, *, density=None, volume=None, name=Ellipsis, decay_data=None)"),
    (M.activity, "(self, /, units='Bq/g', by_nuclide=False)"),
    (M.specific_activity, "(self, /, by_nuclide=False)"),
])
def test_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


@pytest.mark.parametrize("call, message", [
    (lambda: M({}, 1.0), "Material.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: M(atoms={}, atoms2={}), "Material.__new__() got an unexpected keyword argument 'atoms2'"),
    (lambda: M.from_masses(), "Material.from_masses() missing 1 required positional argument: 'masses'"),
    (lambda: M({}).activity("Bq", False, 1), "Material.activity() takes from 0 to 2 positional arguments but 3 "
                                             "were given"),
])
def test_argument_matching(call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call()


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("build, warns", [
    (lambda: M(STEEL), False),
    (lambda: M({"Co60": 1.2e12, "Cs137": 3e12}), True),
    (lambda: M({"Co60": 1.0}), False),
    (lambda: M({"Co60": 1.0, "Cs137": 0.0}), True),
    (lambda: M({"Co60": 1.0, "H99": 1.0}), False),  # an unknown nuclide ends the check
    (lambda: M.from_masses({"Co60": 1.0, "Cs137": 1.0}), True),
    (lambda: M.from_atom_densities({"Co60": 1.0, "Cs137": 1.0}), True),
    (lambda: M.from_specific_activities({"Co60": 5.0, "Cs137": 2.0}), False),
    # The material's own decay data decides.
    (lambda: M({"Co60": 1.0, "Cs137": 1.0}, decay_data=core.default_decay_data().with_overrides({"Co60": None})),
     False),
])
def test_truncation_warning(build, warns):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        material = build()
    assert [(w.category, str(w.message)) for w in caught] == ([(UserWarning, TRUNCATION)] if warns else [])
    assert isinstance(material, M)
    if warns:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(UserWarning, match=re.escape(TRUNCATION)):
                build()


def test_constructors_and_kinds():
    m = M({"Co-60": 1.0, "Fe56": 5.0}, name="slab")
    assert repr(m) == "Material('slab', 2 nuclides)" and m.nuclides == ("Co60", "Fe56")
    assert repr(M({})) == "Material(0 nuclides)" and M({}).nuclides == ()
    # Spellings of one nuclide are summed; dict subclasses, ints and NumPy floats are read.
    summed = M(collections.OrderedDict([("Co60", 2), ("Co-60", numpy.float64(1.0))]))
    assert summed.atoms == {"Co60": 3.0}
    assert M.from_atom_counts({"Co60": 3.0}).atoms == summed.atoms

    assert M({"Fe56": 8.4e22}).mass == pytest.approx(7.802100237039295, rel=1e-12)
    iron = M.from_atom_densities({"Fe56": 0.0848})
    assert iron.density == pytest.approx(7.876405953582528, rel=1e-12)
    with pytest.raises(core.InsufficientDataError, match=re.escape(MASS_UNKNOWN)):
        iron.mass
    assert M.from_atom_densities({"Fe56": 0.0848}, volume=10.0).mass == pytest.approx(78.76405953582528)
    assert M.from_masses({"Fe56": 55.934935537}).atoms["Fe56"] == pytest.approx(6.02214076e23, rel=1e-12)
    fractions = M.from_mass_fractions({"Fe56": 0.5, "Co60": 0.5}, density=2.0)
    assert fractions.density == 2.0
    with pytest.raises(core.InsufficientDataError, match=re.escape(MASS_UNKNOWN)):
        fractions.mass

    # Static constructors always build a plain Material; the constructor honours a subclass.
    class Sub(M):
        pass

    assert type(Sub(STEEL)) is Sub and type(Sub.from_masses({"Fe56": 1.0})) is M


def test_material_needs_atoms():
    message = "a material needs atom amounts. Use from_specific_activities to build one from Bq/g values instead."
    for call in (lambda: M(), lambda: M(None), lambda: M(density=1.0)):
        with pytest.raises(ValueError, match=re.escape(message)):
            call()


def test_atom_densities_refuse_density():
    message = ("from_atom_densities derives the mass density from the atom densities and the atomic masses, so "
               "passing density= could only contradict the inventory. Drop it, or use from_specific_activities if "
               "the density is the value you trust.")
    with pytest.raises(TypeError, match=re.escape(message)):
        M.from_atom_densities({"Fe56": 0.0848}, density=7.8)
    assert M.from_atom_densities({"Fe56": 0.0848}, density=None).nuclides == ("Fe56",)
    # Conversion comes first, in parameter order: volume before density.
    with pytest.raises(TypeError) as info:
        M.from_atom_densities({"Fe56": 0.0848}, density="x", volume="y")
    assert info.value.__notes__ == ["while processing 'volume'"]


class Mutating:
    """A value whose conversion to float changes the dict being read."""

    def __init__(self, target, change):
        self.target, self.change = target, change

    def __float__(self):
        self.change(self.target)
        return 1.0


def mutated(change):
    amounts = {"Co60": 1.0}
    amounts["Fe56"] = Mutating(amounts, change)
    return amounts


@pytest.mark.parametrize("call, exc, message, note", [
    (lambda: M({"Co60": math.nan}), ValueError, "amount for Co60 is NaN", None),
    (lambda: M({"Co-60": -1.0}), ValueError, "negative amount -1.0 for Co60", None),
    (lambda: M({"Co-60": -math.inf}), ValueError, "negative amount -inf for Co60", None),
    (lambda: M.from_masses({"Co60": math.inf}), ValueError, "amount for Co60 is infinite", None),
    (lambda: M({"Fe": 1.0}), core.NuclideNameError, "Fe", None),
    (lambda: M({"Co60": "1.0"}), TypeError, "must be real number, not str", "atoms"),
    (lambda: M({"Co60": True}), TypeError, "must be real number, not bool", "atoms"),
    (lambda: M({"Co60": None}), TypeError, "must be real number, not NoneType", "atoms"),
    (lambda: M({60: 1.0}), TypeError, "'int' object is not an instance of 'str'", "atoms"),
    (lambda: M([("Co60", 1.0)]), TypeError, "'list' object is not an instance of 'dict'", "atoms"),
    (lambda: M(types.MappingProxyType({"Co60": 1.0})), TypeError,
     "'mappingproxy' object is not an instance of 'dict'", "atoms"),
    (lambda: M.from_masses(None), TypeError, "'NoneType' object is not an instance of 'dict'", "masses"),
    (lambda: M(mutated(lambda d: d.__setitem__("H3", 1.0))), RuntimeError,
     "dictionary changed size during iteration", "atoms"),
    (lambda: M(mutated(lambda d: (d.pop("Co60"), d.__setitem__("H3", 1.0)))), RuntimeError,
     "dictionary keys changed during iteration", "atoms"),
    (lambda: M(STEEL, density=0), ValueError, not_positive("density", "0.0"), None),
    (lambda: M(STEEL, density=-1.0), ValueError, not_positive("density", "-1.0"), None),
    (lambda: M(STEEL, density=math.nan), ValueError, not_positive("density", "NaN"), None),
    (lambda: M(STEEL, density=math.inf), ValueError, not_positive("density", "inf"), None),
    (lambda: M.from_mass_fractions({"Fe56": 1.0}, volume=0.0), ValueError, not_positive("volume", "0.0"), None),
    (lambda: M(STEEL, volume=-math.inf), ValueError, not_positive("volume", "-inf"), None),
    (lambda: M(STEEL, density=True), TypeError, "must be real number, not bool", "density"),
    (lambda: M(STEEL, volume="10"), TypeError, "must be real number, not str", "volume"),
    (lambda: M(STEEL, name=None), TypeError, "'NoneType' object is not an instance of 'str'", "name"),
    (lambda: M(STEEL, decay_data={}), TypeError, "'dict' object is not an instance of 'DecayData'", "decay_data"),
    # The first bad argument in parameter order is the one reported.
    (lambda: M({"Co60": "x"}, density="y"), TypeError, "not str", "atoms"),
    (lambda: M(STEEL, volume="y", density="x"), TypeError, "not str", "density"),
])
def test_bad_input(call, exc, message, note):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing here gets as far as warning
        with pytest.raises(exc, match=re.escape(message)) as info:
            call()
    assert getattr(info.value, "__notes__", [None]) == [f"while processing '{note}'" if note else None]


# ---------------------------------------------------------------- properties

def test_name_and_volume():
    m = M.from_masses({"Fe56": 100.0}, density=7.8, volume=10.0)
    over = ("this material is over-determined and inconsistent: the atom amounts weigh 100 g, but density times "
            "volume gives 78 g. Drop whichever of the two is not meant to describe this material.")
    with pytest.raises(ValueError, match=re.escape(over)):
        m.mass
    m.volume = None  # the setter does not re-check: clearing the volume resolves it
    assert m.volume is None and m.mass == 100.0
    m.volume = 12.5
    assert m.volume == 12.5 and type(m.volume) is float
    m.volume = numpy.float64(12.9)
    assert m.mass == 100.0  # 100.62 g agrees within 1 percent
    m.volume = 20  # the setter does not re-check either
    with pytest.raises(ValueError, match="over-determined"):
        m.mass
    m.name = "slab"
    assert m.name == "slab" and repr(m) == "Material('slab', 1 nuclides)"
    m.name = "it's"
    assert repr(m) == "Material('it's', 1 nuclides)"


@pytest.mark.parametrize("attr, value, exc, message", [
    ("volume", 0, ValueError, not_positive("volume", "0.0")),
    ("volume", -1.0, ValueError, not_positive("volume", "-1.0")),
    ("volume", math.nan, ValueError, not_positive("volume", "NaN")),
    ("volume", math.inf, ValueError, not_positive("volume", "inf")),
    ("volume", True, TypeError, "must be real number, not bool"),
    ("volume", "1", TypeError, "must be real number, not str"),
    ("name", 5, TypeError, "'int' object is not an instance of 'str'"),
    ("name", None, TypeError, "'NoneType' object is not an instance of 'str'"),
])
def test_bad_setters_leave_the_material_alone(attr, value, exc, message):
    m = M(STEEL, volume=3.0, name="kept")
    with pytest.raises(exc, match=re.escape(message)):
        setattr(m, attr, value)
    assert (m.volume, m.name) == (3.0, "kept")


@pytest.mark.parametrize("attr", ["name", "volume", "density", "mass", "atoms", "nuclides", "decay_data"])
def test_properties_cannot_be_deleted_or_set_read_only(attr):
    m = M(STEEL, volume=1.0)
    if attr in ("name", "volume"):
        with pytest.raises(AttributeError, match="^property has no deleter$"):
            delattr(m, attr)
    else:
        with pytest.raises(AttributeError):
            setattr(m, attr, 1.0)
        with pytest.raises(AttributeError):
            delattr(m, attr)


def test_derived_properties():
    m = M(STEEL, volume=2.0)
    assert m.density == pytest.approx(m.mass / 2.0)
    atoms = m.atoms
    atoms["Co60"] = 0.0  # a fresh dict each read
    assert m.atoms == {"Co60": 1.2e12, "Fe56": 8.4e22} and list(m.atoms) == ["Co60", "Fe56"]
    first, second = m.decay_data, m.decay_data
    assert first is not second and isinstance(first, core.DecayData)
    assert first.half_life("Co60") == second.half_life("Co60") == CO60
    class OwnData(core.DecayData):
        pass

    own = OwnData(half_lives={"Co60": 1.0})
    assert repr(M(STEEL, decay_data=own).decay_data) == "DecayData(1 half-lives, 4295 masses)"
    with pytest.raises(core.InsufficientDataError, match=re.escape(DENSITY_UNKNOWN)):
        M(STEEL).density
    # Unknown nuclides build, and fail only when a quantity needs them.
    unknown = M({"H99": 1.0, "Fe56": 1.0})
    with pytest.raises(core.UnknownNuclideError) as info:
        unknown.mass
    assert info.value.name == "H99"


# ---------------------------------------------------------------- activities

def test_activities():
    m = M(STEEL, volume=2.0)
    per_nuclide = m.activity("Bq/g", by_nuclide=True)
    assert list(per_nuclide) == ["Co60", "Fe56"] and per_nuclide["Fe56"] == 0.0
    assert per_nuclide["Co60"] == pytest.approx(1.2e12 * LN2 / CO60 / m.mass, rel=1e-12)
    assert m.specific_activity() == m.activity() == m.activity("Bq/g", False) == sum(per_nuclide.values())
    assert m.specific_activity(by_nuclide=True) == per_nuclide
    expected = {"Bq": m.mass, "Bq/kg": 1000.0, "Bq/cm3": m.density, "Bq/m3": m.density * 1e6,
                "Ci": m.mass / 3.7e10, "Ci/m3": m.density * 1e6 / 3.7e10}
    for units, factor in expected.items():
        assert m.activity(units=units) == pytest.approx(per_nuclide["Co60"] * factor, rel=1e-12)
    assert set(expected) | {"Bq/g"} == set(core.ACTIVITY_UNITS)

    s = M.from_specific_activities({"Co60": 5.0, "Cs137": 2.0})
    assert s.specific_activity() == 7.0 and s.activity("Bq/kg") == 7000.0
    with pytest.raises(core.InsufficientDataError,
                       match="this material was built from specific activities, which do not determine atom counts"):
        s.atoms
    with pytest.raises(core.InsufficientDataError, match=re.escape(DENSITY_UNKNOWN)):
        s.activity(units="Ci/m3")
    with pytest.raises(core.InsufficientDataError, match="^material has zero mass$"):
        M({}).specific_activity()
    with pytest.raises(core.InsufficientDataError, match=re.escape(MASS_UNKNOWN)):
        M.from_mass_fractions({"Co60": 1.0}).activity("Bq")
    # The material's own decay data is used.
    slow = M(STEEL, decay_data=core.default_decay_data().with_overrides({"Co60": 2 * CO60}))
    assert slow.specific_activity() == pytest.approx(M(STEEL).specific_activity() / 2, rel=1e-12)


def test_an_over_determined_material_is_refused_wherever_its_mass_or_density_is_used():
    m = M({"Co60": 1e20}, density=1.0, volume=2.0)  # the atoms weigh 0.00995 g, not 2 g
    over = "this material is over-determined and inconsistent: the atom amounts weigh 0.00995224 g, but density"
    for units in ("Bq", "Ci", "Bq/cm3", "Bq/m3", "Ci/m3"):
        for call in (lambda: m.activity(units), lambda: m.activity(units, by_nuclide=True)):
            with pytest.raises(ValueError, match=re.escape(over)):
                call()
    for limit_set in ("NRC_long", "NRC_short_A", "Fetter", "StrlSchV_exemption_activity"):
        with pytest.raises(ValueError, match=re.escape(over)):
            core.clearance_index(m, limit_set)
    with pytest.raises(ValueError, match=re.escape(over)):
        core.nrc_waste_class(m)
    with pytest.raises(ValueError, match=re.escape(over)):
        m.density
    assert m.activity("Bq/g") > 0  # a specific activity needs neither
    m.volume = None
    assert m.density == 1.0 and m.activity("Bq/cm3") == m.activity("Bq/g")


def test_a_specific_activity_of_a_stable_nuclide_is_refused():
    # Fe56 for Fe55 would otherwise be judged by a catch-all limit, without a word.
    for amounts, value in (({"Fe56": 5.0}, "5.0"), ({"Co60": 1.0, "fe-56": 1, "Fe56": 2.0}, "3.0")):
        with pytest.raises(ValueError, match=re.escape(f"Fe56 is stable in velmora's decay tables, so it cannot have "
                                                       f"the activity {value} Bq/g")):
            M.from_specific_activities(amounts)
    assert M.from_specific_activities({"Co60": 1.0, "Fe56": 0.0}).nuclides == ("Co60", "Fe56")
    # Stable by the material's own decay data.
    stable_co60 = core.default_decay_data().with_overrides({"Co60": None})
    with pytest.raises(ValueError, match="Co60 is stable"):
        M.from_specific_activities({"Co60": 1.0}, decay_data=stable_co60)


@pytest.mark.parametrize("flag, expected_type", [
    (True, dict), (False, float), (numpy.bool_(True), dict), (numpy.bool_(False), float),
])
def test_by_nuclide_flags(flag, expected_type):
    m = M(STEEL)
    assert type(m.activity("Bq", by_nuclide=flag)) is expected_type
    assert type(m.specific_activity(flag)) is expected_type


# A unit text that is a str but no unit is the method's own finding, not a
# failed conversion of the argument: no note.
@pytest.mark.parametrize("call, exc, message, note", [
    (lambda m: m.activity("bq/g"), ValueError,
     "unknown activity units 'bq/g', expected one of Bq, Bq/g, Bq/kg, Bq/cm3, Bq/m3, Ci, Ci/m3", None),
    (lambda m: m.activity(" Bq"), ValueError, "unknown activity units ' Bq'", None),
    (lambda m: m.activity(None), TypeError, "'NoneType' object is not an instance of 'str'", "units"),
    (lambda m: m.activity("Bq", 1), TypeError, "'int' object is not an instance of 'bool'", "by_nuclide"),
    (lambda m: m.specific_activity(by_nuclide=0), TypeError, "'int' object is not an instance of 'bool'",
     "by_nuclide"),
    (lambda m: m.specific_activity(None), TypeError, "'NoneType' object is not an instance of 'bool'",
     "by_nuclide"),
])
def test_bad_activity_arguments(call, exc, message, note):
    with pytest.raises(exc, match=re.escape(message)) as info:
        call(M(STEEL))
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)

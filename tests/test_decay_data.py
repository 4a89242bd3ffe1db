"""The DecayData class and the decay lookups on the shared default tables."""

import collections
import inspect
import math
import pathlib
import re
import xml.etree.ElementTree as ET

import numpy
import pytest

import velmora._core as core

CO60 = 166344200.0
CHAINS = pathlib.Path(__file__).resolve().parent / "data" / "data-sources" / "decay" / "chains"
UNKNOWN = "H-99"  # well formed, in no table, no ground-state mass


@pytest.mark.parametrize("obj, signature", [
    (core.DecayData, "(half_lives=None, atomic_masses=None)"),
    (core.DecayData.from_chain_xml, "(path)"),
    (core.DecayData.with_overrides, "(self, /, half_lives)"),
    (core.DecayData.knows, "(self, /, name)"),
    (core.DecayData.half_life, "(self, /, name)"),
    (core.DecayData.decay_constant, "(self, /, name)"),
    (core.DecayData.atomic_mass, "(self, /, name)"),
    (core.DecayData.is_radioactive, "(self, /, name)"),
    (core.DecayData.alpha_fraction, "(self, /, name)"),
    (core.default_decay_data, "()"),
    (core.half_life, "(name)"),
    (core.decay_constant, "(name)"),
    (core.atomic_mass, "(name)"),
    (core.is_radioactive, "(name)"),
    (core.alpha_fraction, "(name)"),
])
def test_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


def test_class_identity():
    assert core.DecayData.__module__ == "velmora._core"
    assert core.DecayData.__qualname__ == "DecayData"
    a, b = core.default_decay_data(), core.default_decay_data()
    assert a is not b and a != b  # identity equality, distinct wrappers


# The same questions asked of the module functions, of DecayData() and of
# default_decay_data(): all three are the shared default.
SOURCES = {
    "module": lambda fn: getattr(core, fn),
    "constructor": lambda fn: getattr(core.DecayData(), fn),
    "default": lambda fn: getattr(core.default_decay_data(), fn),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("fn, name, expected", [
    ("half_life", "co 60", CO60),
    ("half_life", "Fe-56", None),
    ("half_life", "Ag108m", 13822200000.0),
    ("half_life", "Ag108", 142.92),
    ("decay_constant", "Fe56", 0.0),
    ("decay_constant", "Co-60", 0.6931471805599453 / CO60),
    ("atomic_mass", "Co60", 59.933815536),
    ("atomic_mass", "U238", 238.050786936),
    ("is_radioactive", "Co60", True),
    ("is_radioactive", "Fe56", False),
    ("alpha_fraction", "Bi212", 0.3594),
    ("alpha_fraction", "Ag108_m1", 0.0),
    ("alpha_fraction", UNKNOWN, 0.0),
])
def test_lookups(source, fn, name, expected):
    result = SOURCES[source](fn)(name)
    assert result == expected and type(result) is type(expected)


def test_knows():
    data = core.default_decay_data()
    assert data.knows("Co-60") is True and data.knows("Fe56") is True
    assert data.knows(UNKNOWN) is False


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("fn, what", [
    ("half_life", "decay data"),
    ("decay_constant", "decay data"),
    ("is_radioactive", "decay data"),
    ("atomic_mass", "atomic mass"),
])
def test_unknown_nuclide(source, fn, what):
    with pytest.raises(core.UnknownNuclideError) as info:
        SOURCES[source](fn)(UNKNOWN)
    assert info.value.name == "H99"
    assert str(info.value.args[0]).startswith(f"no {what} for 'H99'. It parses as a nuclide")
    assert isinstance(info.value, KeyError)


LOOKUPS = ["knows", "half_life", "decay_constant", "atomic_mass", "is_radioactive", "alpha_fraction"]


@pytest.mark.parametrize("source, fn", [(s, f) for s in SOURCES for f in LOOKUPS if (s, f) != ("module", "knows")])
def test_name_errors(source, fn):
    call = SOURCES[source](fn)
    with pytest.raises(core.NuclideNameError):
        call("Fe")
    # A lone surrogate is an unreadable name, not an encoding failure.
    with pytest.raises(core.NuclideNameError):
        call("Co60\ud800")
    with pytest.raises(TypeError, match=re.escape("'int' object is not an instance of 'str'")) as info:
        call(60)
    assert info.value.__notes__ == ["while processing 'name'"]
    with pytest.raises(TypeError, match=re.escape("'bytes' object is not an instance of 'str'")):
        call(b"Co60")


@pytest.mark.parametrize("call, message", [
    (lambda: core.half_life(), "half_life() missing 1 required positional argument: 'name'"),
    (lambda: core.default_decay_data(1), "default_decay_data() takes 0 positional arguments but 1 was given"),
    (lambda: core.DecayData().half_life(nam="Co60"),
     "DecayData.half_life() got an unexpected keyword argument 'nam'"),
    (lambda: core.DecayData({}, {}, {}),
     "DecayData.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: core.DecayData().with_overrides(),
     "DecayData.with_overrides() missing 1 required positional argument: 'half_lives'"),
])
def test_argument_matching(call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call()


@pytest.mark.parametrize("kwargs, text", [
    ({}, "DecayData(3561 half-lives, 4295 masses)"),
    ({"half_lives": {"Co60": 1.0}}, "DecayData(1 half-lives, 4295 masses)"),
    ({"half_lives": {"Co-60": 2.0, "Co60": 2, "Cs137": numpy.float64(3.0)}}, "DecayData(2 half-lives, 4295 masses)"),
    ({"atomic_masses": {"Co60": 59.9}}, "DecayData(3561 half-lives, 1 masses)"),
    ({"half_lives": None, "atomic_masses": None}, "DecayData(3561 half-lives, 4295 masses)"),
])
def test_repr(kwargs, text):
    assert repr(core.DecayData(**kwargs)) == text


def test_user_tables():
    # Two spellings of one nuclide may give it one value; ints and NumPy floats are numbers.
    data = core.DecayData(half_lives=collections.OrderedDict([("Co60", 2), ("Co-60", 2.0)]))
    assert data.half_life("Co60") == 2.0
    assert core.DecayData(half_lives={"Co60": numpy.float64(5.5)}).half_life("Co60") == 5.5

    masses_only = core.DecayData(atomic_masses={"Co60": 59.9})
    assert masses_only.is_radioactive("Co60") is True
    assert masses_only.half_life("Cs137") == 949252600.0  # embedded half-lives kept
    with pytest.raises(core.UnknownNuclideError):
        masses_only.is_radioactive("Fe56")
    with pytest.raises(core.UnknownNuclideError):
        masses_only.atomic_mass("Fe56")

    no_half_lives = core.DecayData(half_lives={})
    assert no_half_lives.half_life("Co60") is None
    assert no_half_lives.is_radioactive("Co60") is False
    assert no_half_lives.alpha_fraction("U238") == 1.0  # the embedded alpha table is shared


class Mutating:
    """A value whose conversion to float changes the dict being read."""

    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target["Zz"] = 1.0
        return 1.0


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"half_lives": {"Co60": 0.0}}, ValueError, "half-life for Co60 is 0.0, but it must be positive and finite"),
    ({"half_lives": {"Co-60": -1.0}}, ValueError, "half-life for Co60 is -1.0, but it must be positive and finite"),
    ({"half_lives": {"Co60": math.nan}}, ValueError, "half-life for Co60 is NaN, but it must be positive and finite"),
    ({"half_lives": {"Co60": math.inf}}, ValueError, "half-life for Co60 is inf, but it must be positive and finite"),
    ({"atomic_masses": {"Fe56": -0.0}}, ValueError, "atomic mass for Fe56 is -0.0, but it must be positive and finite"),
    ({"half_lives": {"Co60": 0.0}, "atomic_masses": {"Fe56": 0.0}}, ValueError, "half-life for Co60 is 0.0"),
    # a subnormal half-life or mass has no reciprocal within the range of a double
    ({"half_lives": {"Co60": 1e-320}}, ValueError, "half-life for Co60 is 1e-320, but it must be positive and finite, "
                                                   "and not subnormal (below 2.2250738585072014e-308)"),
    ({"atomic_masses": {"Fe56": 5e-324}}, ValueError, "atomic mass for Fe56 is 5e-324, but it must be positive and "
                                                      "finite, and not subnormal"),
    # two spellings of one nuclide with different values: neither is taken
    ({"half_lives": {"Co-60": 1e20, "Co60": 1.0}}, ValueError, "'Co-60' and 'Co60' both name Co60 but give different "
                                                              "half-life values, 1e20 and 1.0. Whichever came last "
                                                              "would silently win; give each nuclide once."),
    ({"atomic_masses": {"Fe56": 55.9, "fe-56": 56.0}}, ValueError, "'Fe56' and 'fe-56' both name Fe56 but give "
                                                                  "different atomic mass values, 55.9 and 56.0."),
    ({"half_lives": {"Fe": 1.0}}, core.NuclideNameError, "Fe"),
    ({"half_lives": {"Co60": "1.0"}}, TypeError, "must be real number, not str"),
    ({"half_lives": {"Co60": True}}, TypeError, "must be real number, not bool"),
    ({"half_lives": {60: 1.0}}, TypeError, "'int' object is not an instance of 'str'"),
    ({"half_lives": [("Co60", 1.0)]}, TypeError, "'list' object is not an instance of 'dict'"),
    ({"atomic_masses": "Co60"}, TypeError, "'str' object is not an instance of 'dict'"),
])
def test_bad_tables(kwargs, exc, message):
    with pytest.raises(exc, match=re.escape(message)):
        core.DecayData(**kwargs)


def test_table_changed_while_read():
    table = {"Co60": 1.0}
    table["Cs137"] = Mutating(table)
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        core.DecayData(half_lives=table)


def test_with_overrides():
    base = core.default_decay_data()
    stable = base.with_overrides({"Co-60": None})
    assert stable.half_life("Co60") is None and stable.is_radioactive("Co60") is False
    assert base.half_life("Co60") == CO60
    changed = base.with_overrides(half_lives={"Co60": 5, "H99": None, "Fe56": numpy.float64(7.0)})
    assert (changed.half_life("Co60"), changed.half_life("Fe56")) == (5.0, 7.0)
    assert repr(changed) == "DecayData(3562 half-lives, 4295 masses)"
    with pytest.raises(ValueError, match=re.escape(
            "half-life for Co60 is 0.0, but it must be positive and finite. Pass None to mark it stable.")):
        base.with_overrides({"Co60": 0.0})
    with pytest.raises(ValueError, match=re.escape("half-life for Co60 is 1e-320, but it must be positive and finite, "
                                                   "and not subnormal")):
        base.with_overrides({"Co60": 1e-320})
    # Two spellings of one nuclide: one value is kept, two are refused, naming both.
    assert base.with_overrides({"Co60": 5.0, "Co-60": 5}).half_life("Co60") == 5.0
    assert base.with_overrides({"Co60": None, "Co-60": None}).half_life("Co60") is None
    for overrides, values in (({"Co60": None, "Co-60": 1e20}, "1e20 and None"), ({"Co60": 1.0, "co-60": 2.0},
                                                                                 "1.0 and 2.0")):
        first, second = sorted(overrides)
        with pytest.raises(ValueError, match=re.escape(f"'{first}' and '{second}' both name Co60 but give different "
                                                       f"half-life values, {values}.")):
            base.with_overrides(overrides)
    with pytest.raises(TypeError, match="'NoneType' object is not an instance of 'dict'"):
        base.with_overrides(None)
    with pytest.raises(TypeError, match="must be real number, not str"):
        base.with_overrides({"Co60": "stable"})


# ---------------------------------------------------------------- chain files

def expected_chain_half_lives(path):
    """The half-lives a chain file gives, read independently."""
    out = {}
    for element in ET.parse(path).iter():
        if element.tag.rsplit("}", 1)[-1] != "nuclide" or "name" not in element.attrib:
            continue
        if not core.is_valid(element.attrib["name"]):
            continue
        value = element.attrib.get("half_life")
        out[core.normalise(element.attrib["name"])] = None if value is None else float(value)
    return out


@pytest.mark.parametrize("name", sorted(p.name for p in CHAINS.glob("*.xml")))
def test_real_chain_files(name):
    path = CHAINS / name
    expected = expected_chain_half_lives(path)
    assert expected
    for given in (str(path), path):
        data = core.DecayData.from_chain_xml(given)
        for nuclide, half_life in expected.items():
            assert data.half_life(nuclide) == half_life, nuclide
        # Nuclides the chain does not mention keep the embedded half-lives.
        if "Cs137" not in expected:
            assert data.half_life("Cs137") == 949252600.0


CHAIN = '<depletion_chain><nuclide name="Co60" half_life="1.0e8"/><nuclide name="Cs-137"/></depletion_chain>'


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("wrap", [str, pathlib.Path, lambda p: PathLike(str(p))])
def test_chain_file(tmp_path, wrap):
    path = tmp_path / "chain é.xml"
    path.write_text(CHAIN, encoding="utf-8")
    data = core.DecayData.from_chain_xml(path=wrap(path))
    assert data.half_life("Co60") == 1.0e8
    assert data.half_life("Cs137") is None
    assert data.half_life("H3") == 388789600.0


def os_error(path, cause):
    return re.escape(f"cannot read {path}: {cause}")


def test_unreadable_chain_files(tmp_path):
    missing = tmp_path / "missing.xml"
    with pytest.raises(OSError, match=os_error(missing, "No such file or directory")):
        core.DecayData.from_chain_xml(str(missing))
    with pytest.raises(OSError, match=os_error(missing, "No such file or directory")):
        core.DecayData.from_chain_xml(PathLike(str(missing)))
    with pytest.raises(OSError, match=os_error(tmp_path, "Is a directory")):
        core.DecayData.from_chain_xml(tmp_path)
    latin1 = tmp_path / "latin1.xml"
    latin1.write_bytes(CHAIN.replace("Cs-137", "Cs-137 \xe9").encode("latin-1"))
    with pytest.raises(OSError, match=os_error(latin1, "")):
        core.DecayData.from_chain_xml(latin1)
    surrogate = tmp_path / "surrogate.xml"
    surrogate.write_bytes(b'<c><nuclide name="Co60" half_life="1" a="\xed\xa0\x80"/></c>')
    with pytest.raises(OSError, match=os_error(surrogate, "")):
        core.DecayData.from_chain_xml(surrogate)
    # A NUL would make the operating system open a shorter path.
    (tmp_path / "a").write_text(CHAIN, encoding="utf-8")
    with pytest.raises(OSError, match=re.escape("cannot read ")):
        core.DecayData.from_chain_xml(str(tmp_path / "a") + "\0b")


@pytest.mark.parametrize("text, message", [
    ("not xml", "{} is not readable as a depletion chain: "),
    ('<c><nuclide name="Co60" half_life="five"/></c>', "{}: Co60 has half_life 'five', which is not a number"),
    ('<c><nuclide name="Fe"/></c>', "{} contains no readable nuclide entries"),
    ('<!DOCTYPE c [<!ENTITY a "b">]><c><nuclide name="Co60"/></c>', "{} is not readable as a depletion chain: "),
])
def test_unusable_chain_files(tmp_path, text, message):
    path = tmp_path / "chain.xml"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError, match=re.escape(message.format(path))):
        core.DecayData.from_chain_xml(path)


@pytest.mark.parametrize("path", [b"/tmp/chain.xml", 7, None])
def test_chain_path_types(path):
    with pytest.raises(TypeError) as info:
        core.DecayData.from_chain_xml(path)
    assert info.value.__notes__ == ["while processing 'path'"]


def test_chain_data_is_a_plain_decay_data(tmp_path):
    class Sub(core.DecayData):
        pass

    path = tmp_path / "chain.xml"
    path.write_text(CHAIN, encoding="utf-8")
    assert type(Sub.from_chain_xml(path)) is core.DecayData
    assert type(Sub()) is Sub and repr(Sub(half_lives={})) == "DecayData(0 half-lives, 4295 masses)"


@pytest.mark.parametrize("name", ["Co60_m2", "H3_m2", "co-60m5", "Cs137_m1"])
def test_an_isomer_absent_from_the_tables_is_unknown_not_stable(name):
    """The tables know Co60 and H3; that says nothing of isomers they lack, which are unknown, so an inventory
    holding one is refused rather than read as a stable nuclide of no activity."""
    data = core.default_decay_data()
    assert data.knows(name) is False
    for lookup in (data.half_life, data.decay_constant, core.half_life):
        with pytest.raises(core.UnknownNuclideError):
            lookup(name)
    with pytest.raises(core.UnknownNuclideError):
        core.Material.from_atom_counts({name: 1e20, "Fe56": 1e24}).activity("Bq/g")


def test_an_isomer_is_known_by_its_own_entry():
    data = core.default_decay_data()
    assert data.half_life("Co60_m1") == 628.02
    assert data.knows("Ta180_m1") and data.half_life("Ta180_m1") is None  # stable: no decay ever seen
    marked = data.with_overrides({"Co60_m2": None})  # an isomer the tables lack, marked stable
    assert marked.knows("Co60_m2") and marked.half_life("Co60_m2") is None
    assert marked.atomic_mass("Co60_m2") == data.atomic_mass("Co60")
    chain = core.DecayData.from_chain_xml(CHAINS / "chain_endf_viii.0.xml")
    assert chain.knows("Ta180_m1") and chain.half_life("Ta180_m1") is None
    assert not chain.knows("Co60_m2")


def test_a_stable_chain_entry_is_known_by_a_mass_and_unknown_without_one(tmp_path):
    path = tmp_path / "chain.xml"
    path.write_text('<depletion_chain><nuclide name="Co60_m2" reactions="0"/>'
                    '<nuclide name="Og300" reactions="0"/></depletion_chain>')
    data = core.DecayData.from_chain_xml(path)
    default = core.default_decay_data()
    assert data.knows("Co60_m2") and data.atomic_mass("Co60_m2") == default.atomic_mass("Co60")
    assert not data.knows("Og300")  # no mass and no half-life: nothing makes it known

"""The DecayChain class: the embedded ENDF/B-VIII.0 chain and chains read from OpenMC files."""

import copy
import inspect
import pathlib
import pickle
import re

import pytest

import velmora
import velmora._core as core
from velmora import DecayChain, NuclideNameError, default_decay_chain

CHAINS = pathlib.Path(__file__).resolve().parent / "data" / "data-sources" / "decay" / "chains"
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)

CHAIN = """<depletion_chain>
  <nuclide name="Cs137" half_life="9.5e8">
    <decay type="beta-" target="Ba137_m1" branching_ratio="0.95"/>
    <decay type="beta-" target="Ba-137" branching_ratio="0.05"/>
  </nuclide>
  <nuclide name="Ba137_m1" half_life="153.12"><decay type="IT" target="Ba137" branching_ratio="1.0"/></nuclide>
  <nuclide name="Ba137"/>
  <nuclide name="U238" half_life="1.4e17">
    <decay type="sf" target="U238" branching_ratio="5e-7"/>
    <decay type="alpha" target="Th234" branching_ratio="0.9999995"/>
  </nuclide>
</depletion_chain>
"""


def round_trips(obj):
    """The object through every pickle protocol, copy and deepcopy."""
    return [pickle.loads(pickle.dumps(obj, protocol)) for protocol in PROTOCOLS] + [copy.copy(obj), copy.deepcopy(obj)]


@pytest.fixture
def own_chain(tmp_path):
    path = tmp_path / "chain.xml"
    path.write_text(CHAIN, encoding="utf-8")
    return DecayChain.from_chain_xml(path)


class Tagged(DecayChain):
    """A caller's subclass, with attributes of its own."""


@pytest.mark.parametrize("obj, signature", [
    (core.DecayChain, "()"),
    (core.DecayChain.from_chain_xml, "(path)"),
    (core.DecayChain.branches, "(self, /, name)"),
    (core.DecayChain.half_life, "(self, /, name)"),
    (core.default_decay_chain, "()"),
])
def test_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


def test_the_embedded_chain():
    chain = default_decay_chain()
    assert repr(chain) == "DecayChain(3561 nuclides, 5044 branches)"  # 8 targets listed twice in the file
    assert len(chain) == 3561
    assert "DecayChain" in velmora.__all__ and "default_decay_chain" in velmora.__all__
    # DecayChain() is the same chain, in a wrapper of its own.
    assert DecayChain() == chain and DecayChain() is not chain
    assert hash(DecayChain()) == hash(chain)


@pytest.mark.parametrize("name, branches", [
    ("Co60", [("Ni60", 1.0)]),
    ("cs-137", [("Ba137", 0.05300549), ("Ba137_m1", 0.94699451)]),
    ("Ba-137m", [("Ba137", 1.0)]),
    ("U238", [("Th234", 0.999999454)]),           # spontaneous fission dropped
    ("Pu241", [("U237", 2.45e-05), ("Am241", 0.9999755)]),
    ("He5", []),                                  # its alpha has no target
    ("Es258", [("Bk254", 0.5)]),                  # its branch to itself dropped
    ("Bk238", [("Cm238", 0.99952 + 0.00048)]),     # two decay modes to one target: one entry, summed
    ("Tl180", [("Hg180", 0.929999 + 1e-06), ("Au176", 0.07)]),
    ("Es246", [("Bk242", 0.09899703), ("Cf246", 0.9009729 + 3.0069999999993158e-05)]),
    ("Fe56", []),                                 # stable: not listed
    ("H-99", []),                                 # in no table at all
])
def test_branches(name, branches):
    assert default_decay_chain().branches(name) == branches


@pytest.mark.parametrize("name, half_life, listed", [
    ("Co-60", 166344200.0, True),
    ("Ba137m", 153.12, True),
    ("He5", 7.595e-22, True),
    ("Fe56", None, False),
    ("H-99", None, False),
])
def test_half_life_and_membership(name, half_life, listed):
    chain = default_decay_chain()
    assert chain.half_life(name) == half_life
    assert (name in chain) is listed


@pytest.mark.parametrize("key", ["Fe", "", "Co60\ud800", 60, None, b"Co60", ("Co60",)])
def test_membership_of_what_is_no_nuclide(key):
    assert key not in default_decay_chain()


@pytest.mark.parametrize("method", ["branches", "half_life"])
@pytest.mark.parametrize("args, error", [
    (("Fe",), NuclideNameError),
    (("Co-60-",), NuclideNameError),
    (("Co60\ud800",), NuclideNameError),
    ((60,), TypeError),
    ((), TypeError),
    (("Co60", "Ni60"), TypeError),
])
def test_lookup_errors(method, args, error):
    with pytest.raises(error):
        getattr(default_decay_chain(), method)(*args)


def test_immutable():
    chain = default_decay_chain()
    with pytest.raises(AttributeError):
        chain.extra = 1
    with pytest.raises(TypeError):
        DecayChain(chain)


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("wrap", [str, pathlib.Path, lambda p: PathLike(str(p))])
def test_chain_file(tmp_path, wrap):
    path = tmp_path / "chain é.xml"
    path.write_text(CHAIN, encoding="utf-8")
    chain = DecayChain.from_chain_xml(path=wrap(path))
    assert repr(chain) == "DecayChain(3 nuclides, 4 branches)"
    assert chain.branches("Cs137") == [("Ba137_m1", 0.95), ("Ba137", 0.05)]
    assert chain.branches("U238") == [("Th234", 0.9999995)]
    assert chain.half_life("Ba137_m1") == 153.12
    assert chain.half_life("Ba137") is None and "Ba137" not in chain
    assert chain.half_life("Co60") is None and chain.branches("Co60") == []
    assert chain != default_decay_chain()


@pytest.mark.parametrize("text, message", [
    ('<c><nuclide name="Co60" half_life="5"><decay target="Ni60" branching_ratio="0.5"/></nuclide></c>',
     "{}: the branching ratios of Co60 sum to 0.5; they must sum to 1"),
    ('<c><nuclide name="Co60" half_life="5"/></c>',
     "{}: Co60 has a half-life but no decay; the branching ratios of a radioactive nuclide must sum to 1"),
    ('<c><nuclide name="Co60" half_life="5"><decay target="Ni60"/></nuclide></c>',
     "{}: Co60 decays to 'Ni60' with no branching_ratio"),
    ('<c><nuclide name="Co60" half_life="5"><decay target="Ni60" branching_ratio="-1"/></nuclide></c>',
     "{}: Co60 decays to 'Ni60' with branching_ratio '-1'; a branching ratio must be finite and not negative"),
    ('<c><nuclide name="Co60" half_life="5"><decay target="Nix" branching_ratio="1"/></nuclide></c>',
     "{}: Co60 decays to 'Nix', which is not a nuclide name"),
    ('<c><nuclide name="Co60" half_life="5"><decay target="Ni60" branching_ratio="1"/></nuclide>'
     '<nuclide name="Ni60" half_life="5"><decay target="Co60" branching_ratio="1"/></nuclide></c>',
     "{}: the decays of Co60 lead back to it (Co60 -> Ni60 -> Co60)"),
    ("not xml", "{} is not readable as a depletion chain: syntax error at line 1 column 1"),
    ('<c><nuclide name="Fe"/></c>', "{} contains no readable nuclide entries"),
])
def test_unusable_chain_files(tmp_path, text, message):
    path = tmp_path / "chain.xml"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError, match="^" + re.escape(message.format(path)) + "$"):
        DecayChain.from_chain_xml(path)


def test_unreadable_chain_files(tmp_path):
    missing = tmp_path / "missing.xml"
    with pytest.raises(OSError, match=re.escape(f"cannot read {missing}: No such file or directory")):
        DecayChain.from_chain_xml(missing)
    latin1 = tmp_path / "latin1.xml"
    latin1.write_bytes(CHAIN.replace("Ba137", "Ba137 \xe9").encode("latin-1"))
    with pytest.raises(OSError, match=re.escape(f"cannot read {latin1}")):
        DecayChain.from_chain_xml(latin1)
    with pytest.raises(TypeError):
        DecayChain.from_chain_xml(b"chain.xml")


def test_the_endf_file_is_the_embedded_chain():
    path = CHAINS / "chain_endf_viii.0.xml"
    chain = DecayChain.from_chain_xml(path)
    assert chain == default_decay_chain()
    assert hash(chain) == hash(default_decay_chain())


def test_equality_is_by_value(own_chain, tmp_path):
    path = tmp_path / "other.xml"
    path.write_text(CHAIN.replace('half_life="153.12"', 'half_life="153.13"'), encoding="utf-8")
    changed = DecayChain.from_chain_xml(path)
    path.write_text(CHAIN, encoding="utf-8")
    same = DecayChain.from_chain_xml(path)
    assert own_chain == same and hash(own_chain) == hash(same) and not own_chain != same
    assert own_chain != changed
    assert own_chain != "DecayChain(3 nuclides, 4 branches)"


def test_pickling_and_copying(own_chain):
    default = default_decay_chain()
    for twin in round_trips(own_chain):
        assert type(twin) is DecayChain
        assert twin == own_chain and twin.branches("Cs137") == own_chain.branches("Cs137")
    for twin in round_trips(default):
        assert twin == default
    # The embedded chain pickles as a reference to it, not as its entries.
    assert len(pickle.dumps(default)) < 100
    assert b"default_decay_chain" in pickle.dumps(default)


def test_a_subclass_keeps_its_class_and_attributes(own_chain):
    tagged = Tagged()
    tagged.tag = "site chain"
    for twin in round_trips(tagged):
        assert type(twin) is Tagged and twin.tag == "site chain" and twin == default_decay_chain()
    restored = core._restore_decay_chain(Tagged, (("Co60", 5.0, (("Ni-60", 1.0),)),))
    assert type(restored) is Tagged and restored.branches("Co60") == [("Ni60", 1.0)]
    for twin in round_trips(restored):
        assert type(twin) is Tagged and twin == restored


@pytest.mark.parametrize("cls, entries, error, message", [
    (DecayChain, (("Co60", 5.0, (("Co60", 1.0),)),), ValueError, "pickled decay chain: Co60 decays to itself"),
    (DecayChain, (("Co60", 5.0, ()), ("Co-60", 6.0, ())), ValueError,
     "pickled decay chain: Co60 is listed more than once"),
    (DecayChain, (("Co60", 0.0, ()),), ValueError, "half-life must be positive"),
    (DecayChain, (("Co60", 5.0, (("Ni60", 0.6), ("Ni61", 0.6))),), ValueError, "sum to 1.2, more than 1"),
    (DecayChain, (("Co60", 5.0, (("Ni60", 1.0),)), ("Ni60", 5.0, (("Co60", 1.0),))), ValueError, "lead back"),
    (DecayChain, (("Co60", 5.0, (("Ni", 1.0),)),), NuclideNameError, "Ni"),
    (DecayChain, (("Co60", 5.0),), ValueError, "an entry (name, half_life, branches) must have 3 items"),
    (DecayChain, (("Co60", 5.0, (("Ni60",),)),), ValueError, "a branch (target, ratio) must have 2 items"),
    (DecayChain, [("Co60", 5.0, ())], TypeError, "tuple"),
    (DecayChain, (("Co60", "5", ()),), TypeError, "must be real number, not str"),
    (DecayChain, (("Co60", 5.0, [("Ni60", 1.0)]),), TypeError, "tuple"),
    (core.DecayData, (), TypeError, "cls must be DecayChain or a subclass of it"),
    ("DecayChain", (), TypeError, "cls must be DecayChain or a subclass of it"),
])
def test_restoring_refuses_what_a_chain_cannot_be(cls, entries, error, message):
    with pytest.raises(error, match=re.escape(message)):
        core._restore_decay_chain(cls, entries)


def test_every_target_once_with_its_ratios_summed():
    chain = default_decay_chain()
    for name in ["Tl180", "Bi184", "Am232", "Bk238", "Bk240", "Es246", "Md254", "Bh262"]:
        targets = [target for target, _ in chain.branches(name)]
        assert len(targets) == len(set(targets)), name
    assert dict(chain.branches("Bk238"))["Cm238"] == pytest.approx(1.0)
    assert dict(chain.branches("Md254")) == {"Fm254": 1.0}

"""Repeats every public call of velmora, and every error path, many times and
watches the process's memory: it fails (exit status 1) when memory grows
steadily.

    .venv/bin/python tools/leak_check.py                  # 10^6 rounds, about half an hour
    .venv/bin/python tools/leak_check.py --rounds 6000    # the short run scripts/run-tests.sh makes

One round makes every call of the table below once. Three measures are
taken at even intervals, after a full garbage collection, and printed:

- the resident set size, from /proc/self/statm;
- the bytes malloc has handed out and not had back (glibc's mallinfo2): a
  std::string or table the C++ core never frees shows here, to the byte;
- the blocks CPython's allocator holds (sys.getallocatedblocks): a Python
  object whose reference the module never gives back shows here exactly,
  however small it is.

The first fifth of the rounds (at least 2000, or half a short run) is a
warm-up and is not measured. The interpreter's free lists and caches go on
filling slowly for a few thousand rounds more, so the verdict is taken on the
second half of the measured rounds. Memory grows steadily when it gained
more there than a quarter of what one object (or one allocation) lost in a
single call would add up to, and gained in at least half of the intervals: a
cache or a table that grows does so in a step or two, a leak at every step. The resident size, which moves by whole
pages, only has to stay within an allowance (2 MiB).

Every call's outcome (a value or the exception expected) is checked in the
first round, so that a path which stopped failing, or fails differently, is
reported rather than silently measured as something else (exit status 2).
And the table must name every public function, class, method and property
of the module: a new one that is not added here fails the check the same way.
This tool lives in tools/ rather than bench/ because it gives a verdict, not
a timing: scripts/run-tests.sh runs it, scripts/run-bench.sh does not.
"""
from __future__ import annotations

import argparse
import array
import collections.abc
import ctypes
import gc
import math
import os
import pickle
import sys
import tempfile
import time
import warnings
from pathlib import Path

import velmora as v
from velmora import _core
from velmora import (DecayChain, DecayData, IngrowthError, InsufficientDataError, LimitSet, Material, NuclideNameError,
                     UnknownNuclideError)

CHAIN = ('<?xml version="1.0"?>\n<depletion_chain>\n'
         '  <nuclide name="Co60" half_life="1.0e8" decay_modes="1"><decay type="beta-" target="Ni60"/></nuclide>\n'
         '  <nuclide name="Cs-137"/>\n</depletion_chain>\n')
DECAY_CHAIN = ('<depletion_chain>\n'
               '  <nuclide name="Cs137" half_life="9.5e8"><decay type="beta-" target="Ba137_m1" branching_ratio="0.95"/>'
               '<decay type="beta-" target="Ba-137" branching_ratio="0.05"/></nuclide>\n'
               '  <nuclide name="Ba137_m1" half_life="153.12"><decay type="IT" target="Ba137" branching_ratio="1"/>'
               '</nuclide>\n  <nuclide name="U238" half_life="1.4e17"><decay type="sf" target="U238" '
               'branching_ratio="5e-7"/><decay type="alpha" target="Th234" branching_ratio="0.9999995"/></nuclide>\n'
               '  <nuclide name="Ba137"/>\n</depletion_chain>\n')
LIMIT_FILE = ('{"_generated_by": "leak_check", "sets": [\n'
              ' {"name": "leak_file_a", "label": "A", "units": "Bq/g", "limits": {"Co-60": 0.1, "U238_sec": 1.0},\n'
              '  "secular_equilibrium": {"Sr-90": ["Y-90"]}, "default_limit": 0.01, "notes": "n\\u00e9"},\n'
              ' ["leak_file_b", "B", "Ci/m3", {"Ni63": 35.0}, "Testland"]]}\n')

FIELDS = ["name", "label", "units", "limits", "jurisdiction", "default_limit", "unlimited", "secular_equilibrium",
          "secular_equilibrium_sec", "limits_secular_equilibrium", "metal_overrides", "limits_per_gram",
          "limits_upper", "dynamic_rule", "min_half_life_scope", "threshold", "source", "url", "retrieved", "notes",
          "purpose"]
RESULT_PROPERTIES = ["limit_set", "index", "threshold", "units", "clearable", "verdict", "out_of_scope", "by_nuclide",
                     "activities", "limits_used", "defaulted", "excluded", "credited", "uncovered", "unlimited",
                     "uncovered_activity", "uncovered_fraction", "material_name"]
CATEGORY_PROPERTIES = ["category", "alpha", "beta_gamma", "tritium_and_c14", "total", "reason"]
NRC_PROPERTIES = ["waste_class", "reason", "decided_by", "long_lived", "short_a", "short_b", "short_c"]


class Case:
    """One call: what it covers ("Material.activity"), the call, and the
    exception it must raise (None when it must return)."""

    __slots__ = ("covers", "call", "raises")

    def __init__(self, covers: str, call, raises: type[BaseException] | None = None):
        self.covers, self.call, self.raises = covers, call, raises


class SubDecayData(DecayData):
    pass


class SubDecayChain(DecayChain):
    pass


class SubMaterial(Material):
    pass


class SubLimitSet(LimitSet):
    pass


class Names:
    """A sequence by registration only, as a user's own container would be."""

    def __init__(self, *names):
        self.names = names

    def __len__(self):
        return len(self.names)

    def __getitem__(self, i):
        return self.names[i]


collections.abc.Sequence.register(Names)


class Series:
    """A cooling series that is not a dict: anything with items()."""

    def __init__(self, pairs):
        self.pairs = pairs

    def items(self):
        return iter(self.pairs)


class Renaming(collections.abc.Sequence):
    """Set names whose reading renames the material being assessed: refused, as it is borrowed."""

    def __init__(self, material):
        self.material = material

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i != 0:
            raise IndexError(i)
        self.material.name = "renamed"
        return "EU_BSS_clearance"


class Growing:
    """An amount whose conversion to float adds to the dict being read."""

    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target[f"H{len(self.target) + 3}"] = 1.0
        return 1.0


def growing_amounts():
    amounts = {"Co60": 1.0}
    amounts["Fe56"] = Growing(amounts)
    return amounts


def warns_as_error(call):
    """call() with warnings turned into exceptions."""
    def run():
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return call()
    return run


def quiet(call):
    def run():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return call()
    return run


def cases(folder: Path) -> list[Case]:
    chain = folder / "chain.xml"
    chain.write_text(CHAIN, encoding="utf-8")
    bad_chain = folder / "bad_chain.xml"
    bad_chain.write_text('<c><nuclide name="Co60" half_life="five"/></c>', encoding="utf-8")
    not_xml = folder / "not.xml"
    not_xml.write_text("not xml", encoding="utf-8")
    limits = folder / "limits.json"
    limits.write_text(LIMIT_FILE, encoding="utf-8")
    malformed = folder / "malformed.json"
    malformed.write_text('{"sets": [\n {"name": "a", "label": "A", "limits": {}}\n]}', encoding="utf-8")
    repeated = folder / "repeated.json"
    repeated.write_text('{"sets": [{"name": "r", "label": "R", "units": "Bq", "limits": {"Co60": 1, "Co60": 2}}]}')
    invalid = folder / "invalid.json"
    invalid.write_text('{"sets": [{"name": "z", "label": "Z", "units": "Bq", "limits": {"Co60": 0}}]}')
    decay_chain = folder / "decay_chain.xml"
    decay_chain.write_text(DECAY_CHAIN, encoding="utf-8")
    unsummed_chain = folder / "unsummed_chain.xml"
    unsummed_chain.write_text('<c><nuclide name="Co60" half_life="5"><decay target="Ni60" branching_ratio="0.5"/>'
                              '</nuclide></c>', encoding="utf-8")
    looping_chain = folder / "looping_chain.xml"
    looping_chain.write_text('<c><nuclide name="Co60" half_life="5"><decay target="Ni60" branching_ratio="1"/>'
                             '</nuclide><nuclide name="Ni60" half_life="5"><decay target="Co60" branching_ratio="1"/>'
                             '</nuclide></c>', encoding="utf-8")
    latin1 = folder / "latin1.json"
    latin1.write_bytes('{"sets": [{"name": "B\u00f6den"}]}'.encode("latin-1"))
    missing = folder / "missing"

    data = DecayData()
    own_data = DecayData(half_lives={"Co60": 1.0e8, "Cs-137": 9.5e8}, atomic_masses={"Co60": 59.9})
    default_chain = v.default_decay_chain()
    own_chain = DecayChain.from_chain_xml(decay_chain)
    tagged_chain = SubDecayChain()
    tagged_chain.tag = "drum 17"
    steel = Material({"Fe56": 8.4e22, "Co60": 1.2e12, "Ni63": 3.0e12}, density=7.9, volume=10.0, name="steel")
    no_density = Material({"Fe56": 8.4e22, "Co60": 1.2e12})
    drum = Material.from_specific_activities({"U238": 1.0, "Th234": 1.0, "Pa234m": 1.0, "Cs137": 0.05,
                                              "Mn54": 0.001}, density=1.6, volume=2.0,
                                             name="drum")
    unknown = Material({"H99": 1.0, "Fe56": 1.0})
    mine = LimitSet("leak_site", "Site", "Bq/g", {"Co60": 0.1, "Cs137": 0.1}, jurisdiction="Leakland",
                    default_limit=0.01, secular_equilibrium={"Sr90": ["Y90"]})
    full = LimitSet("leak_full", "Full", "Ci/m3", {"Co-60": 2.0, "U-238_sec": 0.5, "Th232+": 3}, "Testland", 7,
                    ("h-3", "Cs-135"), {"Sr-90": ["Y-90"], "Th-232": ("Ra-228", "Ac-228")},
                    {"U-238": ["Th-234", "Pa-234m"]}, {"Th-232": 0.01}, {"Ni-63": 35.0}, {"Pu-241": 3500},
                    {"C-14": 6000.0}, "nrc_short_lived_class_a", 100, 0.5, "src", "https://u", "2026-01-01", "n")
    shipped = v.get_limit_set("NRC_short_C")
    result = v.clearance_index(drum, "UK_EPR16_out_of_scope")
    category = v.uk_waste_category(drum)
    nrc = v.nrc_classification(drum)
    cooling = {0.0: drum, 3.0e7: Material.from_specific_activities({"Cs137": 0.01}, density=1.6),
               6.0e7: Material.from_specific_activities({"Cs137": 0.001}, density=1.6)}
    climbs = {0.0: drum, 1.0: Material.from_specific_activities({"Cs137": 0.001}),
              2.0: Material.from_specific_activities({"Cs137": 10.0})}
    unit = LimitSet("leak_unit", "U", "Bq/g", {"Cs137": 1.0})

    out: list[Case] = []

    def add(covers, call, raises=None):
        out.append(Case(covers, call, raises))

    # Nuclide names.
    for function, good in [("parse", "Ag-108m"), ("normalise", "co 60 +"), ("parse_regulatory", "U-238 sec"),
                           ("element", "Co60"), ("mass_number", "Co60"), ("metastable_state", "Tc99m5"),
                           ("atomic_number", "Og294")]:
        f = getattr(v, function)
        add(function, lambda f=f, good=good: f(good))
        add(function, lambda f=f: f("Sr-90++"), NuclideNameError)
        add(function, lambda f=f: f("Fe"), NuclideNameError)
        add(function, lambda f=f: f("Co\ud83660"), NuclideNameError)
        add(function, lambda f=f: f(60), NuclideNameError)
        add(function, lambda f=f: f(), TypeError)
        add(function, lambda f=f: f("Co60", name="Co60"), TypeError)
    add("is_valid", lambda: v.is_valid("Co-60"))
    add("is_valid", lambda: v.is_valid("\ud800"))
    add("is_valid", lambda: v.is_valid(b"Co60"))
    add("is_valid", lambda: v.is_valid(), TypeError)

    # Decay data.
    add("DecayData", lambda: DecayData())
    add("DecayData", lambda: DecayData({"Co-60": 2.0, "Co60": 2}, {"Co60": 59.9}))
    add("DecayData", lambda: DecayData({"Co-60": 1.0, "Co60": 2}), ValueError)
    add("DecayData", lambda: DecayData({"Co60": 1e-320}), ValueError)
    add("DecayData", lambda: SubDecayData(half_lives={}))
    add("DecayData", lambda: repr(own_data))
    add("DecayData", lambda: DecayData(half_lives={"Co60": 0.0}), ValueError)
    add("DecayData", lambda: DecayData(half_lives={"Fe": 1.0}), NuclideNameError)
    add("DecayData", lambda: DecayData(half_lives={"Co60": "1"}), TypeError)
    add("DecayData", lambda: DecayData(atomic_masses=[("Co60", 1.0)]), TypeError)
    add("DecayData", lambda: DecayData({}, {}, {}), TypeError)
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(chain))
    add("DecayData.from_chain_xml", lambda: SubDecayData.from_chain_xml(str(chain)))
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(bad_chain), ValueError)
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(not_xml), ValueError)
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(missing), OSError)
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(folder), OSError)
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(latin1), OSError)
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(str(chain) + "\0x"), OSError)
    add("DecayData.from_chain_xml", lambda: DecayData.from_chain_xml(b"chain.xml"), TypeError)
    add("DecayData.with_overrides", lambda: data.with_overrides({"Co-60": None, "H99": 5.0}))
    add("DecayData.with_overrides", lambda: data.with_overrides({"Co60": -1.0}), ValueError)
    add("DecayData.with_overrides", lambda: data.with_overrides({"Co60": None, "Co-60": 1e20}), ValueError)
    add("DecayData.with_overrides", lambda: data.with_overrides(None), TypeError)
    for method in ("knows", "half_life", "decay_constant", "atomic_mass", "is_radioactive", "alpha_fraction"):
        for source, other in [(data, "Fe56"), (own_data, "Cs137")]:
            f = getattr(source, method)
            prefix = "DecayData."
            add(prefix + method, lambda f=f: f("Co-60"))
            if method != "atomic_mass" or source is data:
                add(prefix + method, lambda f=f, other=other: f(other))
            add(prefix + method, lambda f=f: f("Fe"), NuclideNameError)
            add(prefix + method, lambda f=f: f(60), TypeError)
            if method not in ("knows", "alpha_fraction"):
                add(prefix + method, lambda f=f: f("H-99"), UnknownNuclideError)
        if method != "knows":
            f = getattr(v, method)
            add(method, lambda f=f: f("U238"))
            add(method, lambda f=f: f("Co60\ud800"), NuclideNameError)
            add(method, lambda f=f: f(b"Co60"), TypeError)
    add("default_decay_data", lambda: v.default_decay_data())
    add("default_decay_data", lambda: v.default_decay_data(1), TypeError)
    add("data_sources", lambda: v.data_sources())
    add("data_sources", lambda: v.data_sources(1), TypeError)

    # Decay chains.
    add("DecayChain", lambda: DecayChain())
    add("DecayChain", lambda: SubDecayChain())
    add("DecayChain", lambda: DecayChain(own_chain), TypeError)
    add("DecayChain", lambda: (repr(own_chain), len(default_chain), "Co-60" in default_chain, "Fe" in own_chain,
                               5 in own_chain, "Co60\ud800" in own_chain))
    add("DecayChain", lambda: (own_chain == default_chain, own_chain != own_chain, own_chain == 1, hash(own_chain)))
    add("DecayChain.from_chain_xml", lambda: DecayChain.from_chain_xml(decay_chain))
    add("DecayChain.from_chain_xml", lambda: SubDecayChain.from_chain_xml(str(decay_chain)))
    add("DecayChain.from_chain_xml", lambda: DecayChain.from_chain_xml(unsummed_chain), ValueError)
    add("DecayChain.from_chain_xml", lambda: DecayChain.from_chain_xml(looping_chain), ValueError)
    add("DecayChain.from_chain_xml", lambda: DecayChain.from_chain_xml(chain), ValueError)  # no branching_ratio
    add("DecayChain.from_chain_xml", lambda: DecayChain.from_chain_xml(not_xml), ValueError)
    add("DecayChain.from_chain_xml", lambda: DecayChain.from_chain_xml(missing), OSError)
    add("DecayChain.from_chain_xml", lambda: DecayChain.from_chain_xml(b"chain.xml"), TypeError)
    for method in ("branches", "half_life"):
        for source in (default_chain, own_chain):
            f = getattr(source, method)
            add("DecayChain." + method, lambda f=f: f("Cs-137"))
            add("DecayChain." + method, lambda f=f: f("Fe56"))
            add("DecayChain." + method, lambda f=f: f("Fe"), NuclideNameError)
            add("DecayChain." + method, lambda f=f: f(60), TypeError)
            add("DecayChain." + method, lambda f=f: f(), TypeError)
    add("default_decay_chain", lambda: v.default_decay_chain())
    add("default_decay_chain", lambda: v.default_decay_chain(1), TypeError)

    # Materials.
    atoms = {"Fe56": 8.4e22, "Co-60": 1.2e12, "Co60": 1.0e12}
    add("Material", lambda: Material(atoms, density=7.9, volume=2.0, name="slab", decay_data=own_data))
    add("Material", quiet(lambda: Material({"Co60": 1.0, "Cs137": 1.0})))
    add("Material", warns_as_error(lambda: Material({"Co60": 1.0, "Cs137": 1.0})), UserWarning)
    add("Material", lambda: SubMaterial(atoms))
    add("Material", lambda: repr(steel))
    add("Material", lambda: Material(), ValueError)
    add("Material", lambda: Material({"Co60": math.nan}), ValueError)
    add("Material", lambda: Material({"Co60": -1.0}), ValueError)
    add("Material", lambda: Material({"Fe": 1.0}), NuclideNameError)
    add("Material", lambda: Material({"Co60": "1"}), TypeError)
    add("Material", lambda: Material({60: 1.0}), TypeError)
    add("Material", lambda: Material([("Co60", 1.0)]), TypeError)
    add("Material", lambda: Material(atoms, density=0.0), ValueError)
    add("Material", lambda: Material(atoms, volume=math.inf), ValueError)
    add("Material", lambda: Material(atoms, density=True), TypeError)
    add("Material", lambda: Material(atoms, decay_data={}), TypeError)
    add("Material", lambda: Material({}, 1.0), TypeError)
    add("Material", lambda: Material(atoms, atoms2={}), TypeError)
    add("Material", lambda: Material(growing_amounts()), RuntimeError)
    add("Material.from_atom_counts", lambda: Material.from_atom_counts(atoms, density=7.9))
    add("Material.from_atom_counts", lambda: Material.from_atom_counts({"Co60": math.inf}), ValueError)
    add("Material.from_atom_densities", lambda: Material.from_atom_densities({"Fe56": 0.0848}, volume=10.0))
    add("Material.from_atom_densities", lambda: Material.from_atom_densities({"Fe56": 0.0848}, density=7.8),
        TypeError)
    add("Material.from_masses", lambda: Material.from_masses({"Fe56": 100.0, "Co60": 1e-9}, name="m"))
    add("Material.from_masses", lambda: Material.from_masses(None), TypeError)
    add("Material.from_masses", lambda: Material.from_masses(), TypeError)
    add("Material.from_mass_fractions", lambda: Material.from_mass_fractions({"Fe56": 0.99, "Co60": 0.01},
                                                                              density=7.9))
    add("Material.from_mass_fractions", lambda: Material.from_mass_fractions({"Fe56": 1.0}, volume=0.0),
        ValueError)
    add("Material.from_specific_activities", lambda: Material.from_specific_activities({"Co60": 5.0}))
    add("Material.from_specific_activities", lambda: Material.from_specific_activities({"Co60": -5.0}),
        ValueError)
    add("Material.from_specific_activities", lambda: Material.from_specific_activities({"Fe56": 5.0}),
        ValueError)

    class OpenMCMaterial:  # what Material.from_openmc reads of an openmc.Material
        def __init__(self, volume, densities):
            self.name, self.volume, self.densities = "steel", volume, densities

        def get_nuclide_atom_densities(self):
            return self.densities

        def get_mass_density(self):
            return 7.9

    add("Material.from_openmc", lambda: Material.from_openmc(OpenMCMaterial(None, {"Fe56": 0.08, "Co60": 1e-9})))
    add("Material.from_openmc", lambda: Material.from_openmc(OpenMCMaterial(10.0, {"Fe56": 0.08, "Co60": 1e-9})))
    add("Material.from_openmc", lambda: Material.from_openmc(OpenMCMaterial(10.0, {"Fe56": -0.08})), ValueError)
    add("Material.from_openmc", lambda: Material.from_openmc(object()), TypeError)
    add("Material.from_openmc", lambda: Material.from_openmc(), TypeError)

    def set_attribute(obj, name, value):
        setattr(obj, name, value)

    scratch = Material(atoms, volume=1.0)
    add("Material.name", lambda: steel.name)
    add("Material.name", lambda: set_attribute(scratch, "name", "renamed"))
    add("Material.name", lambda: set_attribute(scratch, "name", None), TypeError)
    add("Material.name", lambda: delattr(scratch, "name"), AttributeError)
    add("Material.volume", lambda: steel.volume)
    add("Material.volume", lambda: set_attribute(scratch, "volume", 2.0))
    add("Material.volume", lambda: set_attribute(scratch, "volume", -1.0), ValueError)
    add("Material.volume", lambda: set_attribute(scratch, "volume", "1"), TypeError)
    add("Material.density", lambda: Material.from_mass_fractions({"Fe56": 1.0}, density=7.9).density)
    add("Material.density", lambda: steel.density, ValueError)  # over-determined
    add("Material.density", lambda: no_density.density, InsufficientDataError)
    add("Material.mass", lambda: no_density.mass)
    add("Material.mass", lambda: steel.mass, ValueError)  # over-determined
    add("Material.mass", lambda: unknown.mass, UnknownNuclideError)
    add("Material.mass", lambda: Material.from_mass_fractions({"Co60": 1.0}).mass, InsufficientDataError)
    add("Material.atoms", lambda: steel.atoms)
    add("Material.atoms", lambda: Material.from_masses({"Fe56": 1.0}).atoms)
    add("Material.atoms", lambda: drum.atoms, InsufficientDataError)
    add("Material.nuclides", lambda: steel.nuclides)
    add("Material.decay_data", lambda: steel.decay_data)
    for units in v.ACTIVITY_UNITS:
        add("Material.activity", lambda units=units: drum.activity(units))
        add("Material.activity", lambda units=units: drum.activity(units, by_nuclide=True))
        if units not in ("Bq/cm3", "Bq/m3", "Ci/m3"):
            add("Material.activity", lambda units=units: no_density.activity(units, True))
    add("Material.activity", lambda: no_density.activity("Ci/m3"), InsufficientDataError)
    add("Material.activity", lambda: drum.activity("bq/g"), ValueError)
    add("Material.activity", lambda: drum.activity(None), TypeError)
    add("Material.activity", lambda: drum.activity("Bq", 1), TypeError)
    add("Material.activity", lambda: drum.activity("Bq", False, 1), TypeError)
    add("Material.activity", lambda: drum.activity(unit="Bq"), TypeError)
    add("Material.activity", lambda: unknown.activity(), UnknownNuclideError)
    add("Material.activity", lambda: Material({}).activity(), InsufficientDataError)
    add("Material.specific_activity", lambda: no_density.specific_activity())
    add("Material.specific_activity", lambda: no_density.specific_activity(by_nuclide=True))
    add("Material.specific_activity", lambda: no_density.specific_activity(None), TypeError)

    # Limit sets and the registry.
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {"Co-60": 0.1}))
    add("LimitSet", lambda: SubLimitSet("x", "X", "Bq", {}))
    add("LimitSet", lambda: LimitSet("full", "Full", "Ci/m3", {"Co-60": 2.0, "U-238_sec": 0.5}, "T", 7,
                                     ("h-3",), {"Sr-90": Names("Y-90")}, {"U-238": ["Th-234"]}, {"Th-232": 0.01},
                                     {"Ni-63": 35.0}, {"Pu-241": 3500}, {"C-14": -6000.0},
                                     "nrc_short_lived_class_a", 100, 0.5, "s", "u", "r", "n"))
    add("LimitSet", lambda: (repr(full), len(full), bool(mine), hash(full), full == mine, full != mine))
    add("LimitSet", lambda: full < mine, TypeError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/kg", {}), ValueError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {"Co-60": 1, "Co60": 2}), ValueError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {"Co60": 0}), ValueError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {}, threshold=math.nan), ValueError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {}, dynamic_rule="nope"), ValueError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {"U-238sec": 1.0}), NuclideNameError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {}, unlimited="H3"), TypeError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {}, unlimited={"H3"}), TypeError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {"Co60": None}), TypeError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g"), TypeError)
    add("LimitSet", lambda: LimitSet("x", "X", "Bq/g", {}, comment=""), TypeError)
    for field in FIELDS + ["covered_nuclides"]:
        add("LimitSet." + field, lambda field=field: getattr(full, field))
    add("LimitSet.daughters_of", lambda: full.daughters_of("Th232"))
    add("LimitSet.daughters_of", lambda: full.daughters_of("Th-232"))
    add("LimitSet.daughters_of", lambda: full.daughters_of(232), TypeError)
    add("limit_sets", lambda: v.limit_sets())
    add("limit_sets", lambda: v.limit_sets("UK"))
    add("limit_sets", lambda: v.limit_sets(jurisdiction=None))
    add("limit_sets", lambda: v.limit_sets(1), TypeError)
    add("get_limit_set", lambda: v.get_limit_set("NRC_long"))
    add("get_limit_set", lambda: v.get_limit_set(mine))
    add("get_limit_set", lambda: v.get_limit_set("nrc_long"), KeyError)
    add("get_limit_set", lambda: v.get_limit_set("\udc80"), KeyError)
    add("get_limit_set", lambda: v.get_limit_set(42), TypeError)
    add("register_limit_set", lambda: v.register_limit_set(mine))
    add("register_limit_set", lambda: v.register_limit_set(SubLimitSet("leak_sub", "S", "Bq", {"Co60": 1.0})))
    add("register_limit_set", quiet(lambda: v.register_limit_set(shipped)))
    add("register_limit_set", warns_as_error(lambda: v.register_limit_set(shipped)), UserWarning)
    add("register_limit_set", lambda: v.register_limit_set("NRC_long"), TypeError)
    add("register_limit_set", lambda: v.register_limit_set(LimitSet(" NRC_long", "L", "Bq", {"Co60": 1.0})),
        ValueError)
    add("load_limit_sets", lambda: v.load_limit_sets(limits))
    add("load_limit_sets", lambda: v.load_limit_sets(str(limits)))
    add("load_limit_sets", lambda: v.load_limit_sets(malformed), ValueError)
    add("load_limit_sets", lambda: v.load_limit_sets(invalid), ValueError)
    add("load_limit_sets", lambda: v.load_limit_sets(repeated), ValueError)
    add("load_limit_sets", lambda: v.load_limit_sets(latin1), OSError)
    add("load_limit_sets", lambda: v.load_limit_sets(missing), OSError)
    add("load_limit_sets", lambda: v.load_limit_sets(folder), OSError)
    add("load_limit_sets", lambda: v.load_limit_sets(42), TypeError)

    # Clearance.
    add("clearance_index", lambda: v.clearance_index(drum, "UK_EPR16_out_of_scope"))
    add("clearance_index", lambda: v.clearance_index(steel, mine, metal=True, apply_default_limit=False,
                                                     exclude_daughters=False))
    add("clearance_index", lambda: v.clearance_index(no_density, "NRC_short_A"), InsufficientDataError)
    add("clearance_index", lambda: v.clearance_index(drum, "no_such_set"), KeyError)
    add("clearance_index", lambda: v.clearance_index(unknown, "EU_BSS_clearance"), UnknownNuclideError)
    add("clearance_index", lambda: v.clearance_index(drum, 42), TypeError)
    add("clearance_index", lambda: v.clearance_index({"Co60": 1.0}, "EU_BSS_clearance"), TypeError)
    add("clearance_index", lambda: v.clearance_index(drum, "EU_BSS_clearance", metal=1), TypeError)
    add("clearance_indices", lambda: v.clearance_indices(no_density))
    add("clearance_indices", lambda: v.clearance_indices(drum, Names("EU_BSS_clearance", "UK_IRR17_natural")))
    add("clearance_indices", lambda: v.clearance_indices(drum, ["EU_BSS_clearance", "no_such_set"]), KeyError)
    add("clearance_indices", lambda: v.clearance_indices(drum, "EU_BSS_clearance"), TypeError)
    add("clearance_indices", lambda: v.clearance_indices(scratch, Renaming(scratch)), RuntimeError)
    add("clearable_routes", lambda: v.clearable_routes(drum))
    add("clearable_routes", lambda: v.clearable_routes(drum, ["EU_BSS_clearance"], metal=True))
    add("clearable_routes", lambda: v.clearable_routes(drum, 5), TypeError)
    add("daughter_comparisons", lambda: v.daughter_comparisons(["U238", "Th234", "Pa234m", "Ra226"],
                                                                "UK_EPR16_out_of_scope"))
    add("daughter_comparisons", lambda: v.daughter_comparisons(["Sr90", "Y90"], "EU_BSS_clearance",
                                                                exclude_daughters=False))
    add("daughter_comparisons", lambda: v.daughter_comparisons(["Sr90", "Sr-90"], "EU_BSS_clearance"), ValueError)
    add("daughter_comparisons", lambda: v.daughter_comparisons(["Xx999"], "EU_BSS_clearance"), NuclideNameError)
    names = ["Co60", "Cs137", "U238", "Fe56"]
    grid = memoryview(array.array("d", [1.0, 0.5, 2.0, 0.0] * 3)).cast("B").cast("d", (3, 4))
    negative = memoryview(array.array("d", [1.0, -0.5, 2.0, 0.0] * 3)).cast("B").cast("d", (3, 4))
    add("assess_many", lambda: v.assess_many(names, grid, kind="specific_activities", density=2.0,
                                             sets=["EU_BSS_clearance", mine], clearable=True))
    add("assess_many", lambda: v.assess_many(names, grid, kind="masses", threads=2))
    add("assess_many", lambda: v.assess_many(names, grid, kind="masses", sets=["UK_EPR16_norm", "EU_BSS_clearance"],
                                             clearable=True, verdicts=True).to_records())
    add("assess_many", lambda: v.assess_many(["Co60", "Cs137", "U238", "Co-60"], grid, kind="masses"), ValueError)
    add("assess_many", lambda: v.assess_many(names, negative, kind="masses"), ValueError)
    add("assess_many", lambda: v.assess_many(names, [[1.0] * 4], kind="masses"), TypeError)
    add("assess_many", lambda: v.assess_many(names, grid, kind="masses", sets=["no_such_set"]), KeyError)
    add("decay_many", lambda: v.decay_many(names, grid, [0.0, "30 d", 3.15e9], kind="masses", threads=2))
    add("decay_many", lambda: v.decay_many(names, grid, [1e6], kind="specific_activities", chain=v.DecayChain()))
    add("decay_many", lambda: v.decay_many(names, negative, [1.0]), ValueError)
    add("decay_many", lambda: v.decay_many(names, grid, [-1.0]), ValueError)
    add("decay_many", lambda: v.decay_many(["Co60", "H99", "U238", "Fe56"], grid, [1.0]), UnknownNuclideError)
    add("decay_many", lambda: v.decay_many(names, [[1.0] * 4], [1.0]), TypeError)
    add("classify_many", lambda: v.classify_many(names, grid, kind="masses", density=2.0, metal=True, threads=2))
    add("classify_many", lambda: v.classify_many(names, grid, kind="masses"))
    add("classify_many", lambda: v.classify_many(names, negative, kind="masses"), ValueError)
    add("classify_many", lambda: v.classify_many(names, grid, kind="masses", density=[1.0]), TypeError)
    add("ClearanceResult", lambda: (repr(result), str(result)))
    # Decay with ingrowth.
    add("Material.decay", lambda: drum.decay(3.15e7))
    add("Material.decay", lambda: drum.decay(-1.0), ValueError)
    shifted = DecayData().with_overrides({"Co60": 1e6})
    add("Material.decay", warns_as_error(lambda: Material({"Co60": 1e15, "Fe56": 1e25}, decay_data=shifted)
                                          .decay(10.0)), UserWarning)
    add("cooling_series", lambda: v.cooling_series(drum, [0.0, 1e3, 3.15e9]))
    add("cooling_series", lambda: v.cooling_series(drum, [1.0, float("nan")]), ValueError)
    cobalt = Material.from_specific_activities({"Co60": 10.0, "Fe56": 0.0})
    add("clearance_time", lambda: v.clearance_time(cobalt, "EU_BSS_clearance"))
    add("clearance_time", lambda: v.clearance_time(no_density, "NRC_short_A"), InsufficientDataError)
    add("clearance_times", lambda: v.clearance_times(cobalt, ["EU_BSS_clearance", "NRC_short_A"], horizon=3.15e9))
    add("clearance_times", lambda: v.clearance_times(cobalt, horizon=0.0), ValueError)
    add("seconds", lambda: v.seconds("30 d"))
    add("seconds", lambda: v.seconds(12.5, name="at"))
    add("seconds", lambda: v.seconds("30 days"), ValueError)
    add("seconds", lambda: v.seconds((30, "d")), TypeError)
    add("clearance_times", lambda: v.clearance_times(cobalt, ["EU_BSS_clearance"], horizon="10 y"))
    add("get_limit_set", lambda: v.get_limit_set("EU_BSS_clearence"), KeyError)
    # Pickling, which goes through each class's __reduce__ and the private restorers.
    add("Material", lambda: pickle.loads(pickle.dumps(drum)))
    add("Material", lambda: pickle.loads(pickle.dumps(Material({"Co60": 1e15, "Fe56": 1e25}, decay_data=own_data))))
    add("LimitSet", lambda: pickle.loads(pickle.dumps(mine)))
    add("DecayData", lambda: pickle.loads(pickle.dumps(own_data)))
    add("DecayData", lambda: pickle.loads(pickle.dumps(data)))
    add("DecayChain", lambda: pickle.loads(pickle.dumps(own_chain)))
    add("DecayChain", lambda: pickle.loads(pickle.dumps(default_chain)))
    add("DecayChain", lambda: pickle.loads(pickle.dumps(tagged_chain)))
    restore = _core._restore_decay_chain
    add("DecayChain", lambda: restore(SubDecayChain, (("Co60", 5.0, (("Ni-60", 1.0),)),)))
    add("DecayChain", lambda: restore(DecayChain, (("Co60", 5.0, (("Co60", 1.0),)),)), ValueError)
    add("DecayChain", lambda: restore(DecayChain, (("Co60", 5.0, (("Ni", 1.0),)),)), NuclideNameError)
    add("DecayChain", lambda: restore(DecayChain, (("Co60", 5.0),)), ValueError)
    add("DecayChain", lambda: restore(DecayChain, [("Co60", 5.0, ())]), TypeError)
    add("DecayChain", lambda: restore(DecayChain, (("Co60", "5", ()),)), TypeError)
    add("DecayChain", lambda: restore(DecayData, ()), TypeError)
    add("ClearanceResult", lambda: pickle.loads(pickle.dumps(result)))
    # A result whose lists are never read, and one whose lists are built by the first read.
    add("ClearanceResult", lambda: v.clearance_index(drum, "StrlSchV_unrestricted").index)
    add("ClearanceResult", lambda: v.clearance_index(drum, "StrlSchV_unrestricted").uncovered_fraction)
    add("ClearanceResult", lambda: [r.by_nuclide for r in v.clearance_indices(drum).values()])
    add("ClearanceResult", lambda: v.ClearanceResult(), TypeError)
    for name in RESULT_PROPERTIES:
        add("ClearanceResult." + name, lambda name=name: getattr(result, name))
    add("ClearanceResult.assessed_activity", lambda: result.assessed_activity("U238"))
    add("ClearanceResult.assessed_activity", lambda: result.assessed_activity(60), TypeError)
    add("ClearanceResult.dominant", lambda: result.dominant())
    add("ClearanceResult.dominant", lambda: result.dominant(1))
    add("ClearanceResult.dominant", lambda: result.dominant(-1), OverflowError)
    add("ClearanceResult.to_dict", lambda: result.to_dict())

    # Waste classification.
    add("nrc_waste_class", lambda: v.nrc_waste_class(drum))
    add("nrc_waste_class", lambda: v.nrc_waste_class(drum, metal=True))
    add("nrc_waste_class", lambda: v.nrc_waste_class(no_density), InsufficientDataError)
    add("nrc_waste_class", lambda: v.nrc_waste_class(drum, metal=1), TypeError)
    add("nrc_classification", lambda: v.nrc_classification(drum))
    add("nrc_classification", lambda: v.nrc_classification(drum, metal=True))
    add("nrc_classification", lambda: v.nrc_classification(no_density), InsufficientDataError)
    add("nrc_classification", lambda: v.nrc_classification(drum, metal=1), TypeError)
    add("uk_waste_category", lambda: v.uk_waste_category(drum))
    add("uk_waste_category", lambda: v.uk_waste_category(unknown), UnknownNuclideError)
    add("uk_waste_category", lambda: v.uk_waste_category(None), TypeError)
    add("UKWasteCategory", lambda: (repr(category), str(category)))
    add("UKWasteCategory", lambda: v.UKWasteCategory(), TypeError)
    for name in CATEGORY_PROPERTIES:
        add("UKWasteCategory." + name, lambda name=name: getattr(category, name))
    add("NRCClassification", lambda: (repr(nrc), str(nrc)))
    add("NRCClassification", lambda: v.NRCClassification(), TypeError)
    for name in NRC_PROPERTIES:
        add("NRCClassification." + name, lambda name=name: getattr(nrc, name))
    for function in ("alpha_activity", "beta_gamma_activity"):
        f = getattr(v, function)
        add(function, lambda f=f: f(drum))
        add(function, lambda f=f: f(drum, "Ci/m3"))
        add(function, lambda f=f: f(drum, "bq/g"), ValueError)
        add(function, lambda f=f: f(no_density, "Bq/cm3"), InsufficientDataError)

    # Cooling time.
    add("index_series", lambda: v.index_series(cooling, unit))
    add("index_series", lambda: v.index_series(Series(list(cooling.items())), "EU_BSS_clearance"))
    add("index_series", lambda: v.index_series({math.inf: drum}, unit), ValueError)
    add("index_series", lambda: v.index_series(Series([(0.0, drum), (-0.0, drum)]), unit), ValueError)
    add("index_series", lambda: v.index_series({0.0: "steel"}, unit), TypeError)
    add("index_series", lambda: v.index_series([(0.0, drum)], unit), TypeError)
    add("index_series", lambda: v.index_series({0.0: no_density}, "NRC_short_A"), InsufficientDataError)
    add("time_to_clear", lambda: v.time_to_clear(cooling, unit))
    add("time_to_clear", lambda: v.time_to_clear(climbs, unit, allow_ingrowth=True))
    add("time_to_clear", lambda: v.time_to_clear(climbs, unit), IngrowthError)
    add("time_to_clear", lambda: v.time_to_clear({0.0: drum}, unit), ValueError)
    add("time_to_clear", lambda: v.time_to_clear(cooling, "no_such_set"), KeyError)
    add("time_to_clear", lambda: v.time_to_clear(cooling, unit, allow_ingrowth=1), TypeError)

    # The report and the notebook views (the classes' _repr_html_ call back into the package).
    add("report", lambda: v.report(drum, ["EU_BSS_clearance", "NRC_short_A"], cooling=False))
    add("report", lambda: v.report(cobalt, ["EU_BSS_clearance", "UK_EPR16_norm"], horizon=3.15e9))
    add("report", lambda: v.report(drum, ["no_such_set"]), KeyError)
    page = v.report(cobalt, ["EU_BSS_clearance"], cooling=False)
    written = Path(tempfile.mkdtemp(prefix="velmora-leak-")) / "report.html"
    add("Report", lambda: (repr(page), page._repr_html_()))
    add("Report.html", lambda: page.html)
    add("Report.version", lambda: page.version)
    add("Report.to_html", lambda: page.to_html(written))
    add("Report.to_html", lambda: page.to_html(written.parent / "missing" / "report.html"), OSError)
    add("Material", lambda: drum._repr_html_())
    add("LimitSet", lambda: mine._repr_html_())
    add("ClearanceResult", lambda: result._repr_html_())
    add("ClearanceResult", lambda: result._repr_html_(1), TypeError)
    add("UKWasteCategory", lambda: category._repr_html_())
    add("UKWasteCategory", lambda: category._repr_html_(1), TypeError)

    # Nuclide vectors, on top of the module.
    stream = v.NuclideVector({"Co-60": 0.5, "Cs137": 0.3, "Ni63": 0.2}, uncertainties={"Ni63": 0.3}, name="stream")
    chained = v.NuclideVector({"Co60": 0.4, "Cs137": 0.3, "Sr90": 0.15, "Y90": 0.15})
    key = v.Measured(0.05, 0.005)
    below = v.Measured(0.02, below_detection_limit=True)
    single = stream.assess({"Co60": key}, "EU_BSS_clearance")
    batch = stream.assess_many({"Co60": [0.05, 0.02]}, "EU_BSS_clearance", uncertainties={"Co60": [0.005, 0.0]},
                               below_detection_limit={"Co60": [False, True]})
    add("NuclideVector", lambda: v.NuclideVector({"Co60": 1.0}, reference_time=5.0))
    add("NuclideVector", lambda: v.NuclideVector({"Sr90+": 1.0}), ValueError)
    add("NuclideVector", lambda: v.NuclideVector({"Co60": -1.0}), ValueError)
    for member in ("fractions", "uncertainties", "reference_time", "name"):
        add(f"NuclideVector.{member}", lambda member=member: getattr(stream, member))
    add("NuclideVector.at", lambda: stream.at(3.0e7))
    add("NuclideVector.nuclide_name", lambda: v.NuclideVector.nuclide_name("Co-60"))
    add("NuclideVector.nuclide_name", lambda: v.NuclideVector.nuclide_name("Sr90+"), ValueError)
    add("NuclideVector.ties", lambda: chained.ties(["Co60", "Cs137"], {"Sr90": "Cs137"}))
    add("NuclideVector.ties", lambda: chained.ties(["Co60"], {"Sr90": "Cs137"}), ValueError)
    add("NuclideVector.ratios", lambda: chained.ratios(["Co60", "Cs137"]))
    add("NuclideVector.material", lambda: stream.material({"Co60": below}, density=2.0))
    add("NuclideVector.material", lambda: stream.material({"Am241": 1.0}), ValueError)
    add("NuclideVector.key_limit", lambda: stream.key_limit("NRC_short_A", "Co60", density=2.0, at=1.0e7))
    add("NuclideVector.key_limit", lambda: stream.key_limit("NRC_short_A", "Co60"), InsufficientDataError)
    add("NuclideVector.key_limits", lambda: stream.key_limits(key="Co60"))
    add("NuclideVector.assess", lambda: chained.assess({"Co60": key, "Cs137": 0.03}, "StrlSchV_rubble",
                                                      scaling={"Sr90": "Cs137"}))
    add("NuclideVector.assess", lambda: stream.assess({"Co60": key}, "EU_BSS_clearance", confidence=1.0), ValueError)
    add("NuclideVector.assess_many", lambda: chained.assess_many({"Co60": [0.1, 0.2], "Cs137": [0.0, 0.1]},
                                                                "StrlSchV_rubble", scaling={"Y90": "Cs137"}))
    add("NuclideVector.assess_many", lambda: stream.assess_many({"Co60": [-1.0]}, "EU_BSS_clearance"), ValueError)
    add("NuclideVector.plot_key_limits", lambda: stream.plot_key_limits("Co60", points=1), ValueError)
    add("Measured", lambda: v.Measured(1.0, 0.1))
    add("Measured", lambda: v.Measured(1.0, 0.1, below_detection_limit=True), ValueError)
    add("Measured.uncertainty", lambda: key.uncertainty)
    add("Measured.below_detection_limit", lambda: below.below_detection_limit)
    add("VectorAssessment", lambda: str(single))
    for member in ("decision_index", "clearable", "verdict", "no_verdict", "note", "below_detection_limit", "result"):
        add(f"VectorAssessment.{member}", lambda member=member: getattr(single, member))
    add("VectorAssessments", lambda: list(batch))
    for member in ("decision_index", "clearable", "no_verdict"):
        add(f"VectorAssessments.{member}", lambda member=member: getattr(batch, member))
    add("VectorAssessments.to_records", lambda: batch.to_records())
    add("Material.to_records", lambda: drum.to_records())
    add("Material.to_dict", lambda: drum.to_dict())
    add("Material.to_dataframe", lambda: drum.to_dataframe())
    add("clearable_routes", lambda: v.clearable_routes(drum, purpose="disposal"))
    add("clearable_routes", lambda: v.clearable_routes(drum, purpose="route"), ValueError)
    add("clearance_time", lambda: v.clearance_time(cobalt, "UK_EPR16_norm", horizon=1e8), v.NoVerdictError)

    # Counting measurements: their characteristic limits, and what they give a vector.
    counted = v.characteristic_limits(2591, 360, 41782, 7200, 11.1, 2.2)
    not_seen = v.characteristic_limits(41, 360, 41782, 7200, 0.01, 0.001)
    add("characteristic_limits", lambda: str(counted))
    add("characteristic_limits", lambda: v.characteristic_limits(-1, 360, 41782, 7200, 11.1, 2.2), ValueError)
    add("characteristic_limits", lambda: v.characteristic_limits(2591, 360, 41782, 7200, 11.1, 2.2,
                                                                method="monte-carlo", draws=1000, seed=1))
    add("CharacteristicLimits", lambda: counted.value)
    for member in ("recognised", "has_detection_limit", "k_alpha", "k_beta", "gamma", "preset", "method", "draws",
                   "seed", "detection_limit_note"):
        add(f"CharacteristicLimits.{member}", lambda member=member: getattr(counted, member))
    add("Measured.from_limits", lambda: v.Measured.from_limits(not_seen))
    fit = stream.fit_for_purpose(not_seen, "EU_BSS_clearance", key="Co60")
    add("NuclideVector.fit_for_purpose", lambda: str(stream.fit_for_purpose(not_seen, "EU_BSS_clearance", key="Co60")))
    add("FitForPurpose", lambda: str(fit))
    add("FitForPurpose.note", lambda: fit.note)

    # The waste plan of many components, on top of the module.
    parts = [{"name": "cobalt part", "material": cobalt, "mass": 2.0e5, "density": 7.9}, drum]
    two = ["EU_BSS_clearance", "NRC_short_A"]
    planned = v.plan(parts, [0.0, "10 y"], sets=two)
    add("plan", lambda: v.plan(parts, [0.0, 3.15e8], sets=two, transitions=False, threads=1))
    add("plan", lambda: v.plan(parts[:1], [1.0e6], sets=["EU_BSS_clearance"], horizon="1 y"))
    add("plan", lambda: v.plan(parts, [-1.0], sets=two), ValueError)
    add("plan", lambda: v.plan([42], [0.0]), TypeError)
    add("plan", lambda: v.plan(parts, [0.0], sets=["no_such_set"]), KeyError)
    add("Plan", lambda: repr(planned))
    add("Plan.horizon", lambda: planned.horizon)
    add("Plan.verdict", lambda: planned.verdict(1, 0, "EU_BSS_clearance"))
    add("Plan.to_records", lambda: planned.to_records())
    add("Plan.columns", lambda: planned.columns())
    add("Plan.mass_in", lambda: planned.mass_in(0, "UK", "LLW"))
    add("Plan.categories", lambda: planned.categories("NRC"))
    add("Plan.masses_table", lambda: planned.masses_table().to_dict())
    add("Plan.transitions", lambda: planned.transitions().to_records())
    add("Plan.to_json_data", lambda: planned.to_json_data())
    add("Plan.to_json", lambda: planned.to_json())
    add("Plan.plot", lambda: planned.plot(scheme="nothing"), ValueError)
    add("Plan.report", lambda: planned.report().html)
    add("report", lambda: v.report(planned)._repr_html_())
    return out


def public_api() -> set[str]:
    """Every public function and class of the module, and every public member of its classes."""
    names = set()
    for name in v.__all__:
        obj = getattr(v, name)
        if isinstance(obj, type):
            if issubclass(obj, BaseException):
                continue
            names.add(name)
            names.update(f"{name}.{member}" for member in vars(obj) if not member.startswith("_"))
        elif callable(obj):
            names.add(name)
    return names


def outcome_problem(case: Case) -> str | None:
    """What is wrong with the outcome of one call, or None."""
    try:
        case.call()
    except BaseException as error:  # noqa: BLE001 - any outcome is judged here
        if case.raises is not None and isinstance(error, case.raises):
            return None
        return f"raised {type(error).__name__}: {error}"
    return None if case.raises is None else f"returned instead of raising {case.raises.__name__}"


def round_of(table: list[tuple]) -> None:
    for call, raises in table:
        try:
            call()
        except raises:
            pass


class NoException(Exception):
    """Never raised: the 'except' of a call that must return."""


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_meter():
    """A function giving the bytes malloc has handed out and not had back
    (glibc's mallinfo2), or None where there is no such call."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = MallInfo2
    mallinfo2.argtypes = []

    def in_use() -> int:
        info = mallinfo2()
        return info.uordblks + info.hblkhd
    return in_use


def rises_in_most_steps(samples) -> bool:
    """A leak gains at every step; a cache filling up or a table resizing, once or twice."""
    rises = sum(b > a for a, b in zip(samples, samples[1:]))
    return rises >= (len(samples) - 1) / 2


def main(argv=None, extra_cases=()) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=1_000_000,
                        help="times every call is made (default 10^6)")
    parser.add_argument("--reports", type=int, default=20, help="memory reports over the run (default 20)")
    parser.add_argument("--rss-allowance", type=float, default=2.0,
                        help="MiB the resident size may gain after the warm-up (default 2)")
    args = parser.parse_args(argv)
    if args.rounds < 100 or args.reports < 4:
        parser.error("give at least 100 rounds and 4 reports")

    heap_in_use = heap_meter()
    with tempfile.TemporaryDirectory(prefix="velmora-leak-") as folder:
        table = cases(Path(folder)) + list(extra_cases)

        missing = sorted(public_api() - {case.covers for case in table})
        if missing:
            print("leak check: these public names are not exercised; add them to tools/leak_check.py:",
                  ", ".join(missing), file=sys.stderr)
            return 2
        problems = [(case.covers, problem) for case in table if (problem := outcome_problem(case))]
        if problems:
            for covers, problem in problems:
                print(f"leak check: {covers}: {problem}", file=sys.stderr)
            return 2

        calls = [(case.call, case.raises or NoException) for case in table]
        # The interpreter's own caches and free lists take a thousand rounds or so to settle.
        warm_up = max(args.rounds // 5, min(2000, args.rounds // 2))
        interval = max(1, (args.rounds - warm_up) // args.reports)
        checkpoints = sorted({warm_up + k * interval for k in range(args.reports)} | {args.rounds})
        print(f"leak check: {len(calls)} calls a round, {args.rounds} rounds, {warm_up} of them warm-up")
        print(f"{'round':>10} {'seconds':>9} {'resident MiB':>13} {'heap bytes':>12} {'blocks':>8}")
        started = time.monotonic()
        # Kept as C numbers, so that the samples add no Python objects of their own.
        rss, heap, blocks = array.array("q"), array.array("q"), array.array("q")
        done = 0
        for checkpoint in checkpoints:
            while done < checkpoint:
                round_of(calls)
                done += 1
            gc.collect()  # garbage that waits for a full collection is not kept memory
            rss.append(resident_bytes())
            heap.append(heap_in_use() if heap_in_use else 0)
            blocks.append(sys.getallocatedblocks())
            print(f"{done:>10} {time.monotonic() - started:>9.1f} {rss[-1] / 2**20:>13.2f} {heap[-1]:>12} "
                  f"{blocks[-1]:>8}", flush=True)

    # Judged on the second half of the measured rounds: what the interpreter fills
    # up slowly (free lists, caches) has stopped growing by then, and a leak has not.
    half = len(checkpoints) // 2
    judged = args.rounds - checkpoints[half]
    leaks = []
    gained = rss[-1] - rss[half]
    if gained > args.rss_allowance * 2**20:
        leaks.append(f"the resident size gained {gained / 2**20:.2f} MiB")
    gained = heap[-1] - heap[half]
    if heap_in_use and gained > max(16 * 1024, 8 * judged) and rises_in_most_steps(heap[half:]):
        leaks.append(f"the C heap gained {gained} bytes, {gained / judged:.1f} a round")
    gained = blocks[-1] - blocks[half]
    if gained > max(64, judged / 4) and rises_in_most_steps(blocks[half:]):
        leaks.append(f"Python's allocator gained {gained} blocks, {gained / judged:.2f} a round")
    measured = args.rounds - warm_up
    summary = (f"resident size {(rss[-1] - rss[0]) / 2**20:+.2f} MiB, C heap {heap[-1] - heap[0]:+d} bytes, "
               f"blocks {blocks[-1] - blocks[0]:+d} over the {measured} rounds after the warm-up")
    if leaks:
        print(f"leak check FAILED, memory grows steadily: {'; '.join(leaks)} ({summary})", file=sys.stderr)
        return 1
    print(f"leak check passed: {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

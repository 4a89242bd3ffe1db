"""Properties of the module that must hold for every input, checked with
Hypothesis: nuclide names, activities in every unit, the limit-set file round
trip, and the file readers fed bytes that are anything at all.

The example counts are modest so that the file runs in seconds. Set
VELMORA_HYPOTHESIS_PROFILE=thorough for a run twenty times as long.
"""
from __future__ import annotations

import json
import math
import os
import sys
import warnings
from pathlib import Path

import pytest
from hypothesis import HealthCheck, example, given, note, reject, settings
from hypothesis import strategies as st

import velmora as v

settings.register_profile(
    "quick", deadline=None, database=None, print_blob=True,
    suppress_health_check=[HealthCheck.too_slow])
settings.register_profile(
    "thorough", settings.get_profile("quick"), suppress_health_check=list(HealthCheck))
PROFILE = os.environ.get("VELMORA_HYPOTHESIS_PROFILE", "quick")
SCALE = {"quick": 1, "thorough": 20}[PROFILE]


def examples(count: int) -> settings:
    """The profile chosen for this run, with `count` examples per test (scaled)."""
    return settings(settings.get_profile(PROFILE), max_examples=count * SCALE)


REPO = Path(__file__).resolve().parent.parent

# ---------------------------------------------------------------- nuclide names

SYMBOLS = v.ELEMENTS
HEAVIEST = 300
# Unicode White_Space: what a name may be padded with, and one of which may
# separate its parts.
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


def test_the_element_table_is_the_committed_one_hydrogen_to_oganesson():
    """The module's symbols are those of core/data/elements.json, which the
    tools read; each is the symbol of its proton number."""
    listed = json.loads((REPO / "core" / "data" / "elements.json").read_text())["symbols"]
    assert list(SYMBOLS) == listed and len(SYMBOLS) == 118 and len(set(SYMBOLS)) == 118
    for z, symbol in [(1, "H"), (26, "Fe"), (27, "Co"), (92, "U"), (118, "Og")]:
        assert SYMBOLS[z - 1] == symbol and v.atomic_number(f"{symbol}{max(z, 2 * z)}") == z


def canonical(symbol: str, mass: int, level: int) -> str:
    return f"{symbol}{mass}" + (f"_m{level}" if level else "")


@st.composite
def nuclides(draw):
    """(symbol, mass number, metastable level) of a nuclide the names accept."""
    z = draw(st.integers(1, 118))
    return SYMBOLS[z - 1], draw(st.integers(z, HEAVIEST)), draw(st.integers(0, 9))


def any_case(text: str):
    return st.tuples(*(st.sampled_from(sorted({c.lower(), c.upper()})) for c in text)).map("".join)


@st.composite
def spellings(draw):
    """A way of writing a nuclide that the names accept, with what it stands for."""
    symbol, mass, level = draw(nuclides())
    padding = st.text(st.sampled_from(WHITE_SPACE), max_size=2)
    one_space = st.sampled_from(WHITE_SPACE)
    digits = str(mass).rjust(draw(st.integers(len(str(mass)), 3)), "0")
    text = draw(padding) + draw(any_case(symbol)) + draw(st.one_of(st.sampled_from(["", " ", "-"]), one_space))
    text += digits
    if level or draw(st.booleans()):
        if level in (1, 2) and draw(st.booleans()):
            state = draw(any_case("m" if level == 1 else "n"))  # a bare m is level 1, a bare n level 2
        else:
            state = draw(st.sampled_from("mMnN")) + str(level)
        text += draw(st.one_of(st.sampled_from(["", " ", "_"]), one_space)) + state
    return text + draw(padding), (symbol, mass, level)


# Texts near the grammar, in pieces, and anything at all.
NAME_PIECES = st.sampled_from(
    ["Co", "co", "U", "Ag", "X", "xX", "60", "108", "238", "0", "300", "301", "999", "1000", "-", " ", "_",
     "m", "n", "M", "m1", "n2", "9", "+", " +", "sec", "_sec", "\u00a0", "\u3000", "\x00", "\ud800", "\ufe0f",
     "\uff16", "\u0660", "e", "."])
NAME_TEXTS = st.one_of(
    spellings().map(lambda s: s[0]),
    spellings().map(lambda s: s[0] + "+"),
    st.lists(NAME_PIECES, max_size=6).map("".join),
    st.text(max_size=8),
    st.text(st.characters(codec="ascii"), max_size=8),
)


def without_one_plus(text: str) -> str:
    stripped = text.rstrip(WHITE_SPACE)
    return stripped[:-1] if stripped.endswith("+") else text


def parse_or_error(text):
    try:
        return v.parse(text)
    except v.NuclideNameError as error:
        return error


@examples(300)
@given(spellings())
def test_every_accepted_spelling_reads_as_its_nuclide(spelling):
    text, (symbol, mass, level) = spelling
    name = canonical(symbol, mass, level)
    assert v.parse(text) == (symbol, mass, level)
    assert v.is_valid(text) is True
    assert v.normalise(text) == name
    assert v.normalise(text + "+") == name
    assert v.parse_regulatory(text) == (name, None)
    for marker, suffix in [("+", "+"), ("+", " + "), ("sec", " sec"), ("sec", "SEC"), ("sec", "sec ")]:
        assert v.parse_regulatory(text + suffix) == (name, marker), suffix
    assert (v.element(text), v.mass_number(text), v.metastable_state(text)) == (symbol, mass, level)
    assert v.atomic_number(text) == SYMBOLS.index(symbol) + 1


@examples(150)
@given(nuclides())
def test_canonical_names_read_back_as_themselves(parts):
    name = canonical(*parts)
    assert v.parse(name) == parts
    assert v.normalise(name) == name
    assert v.is_valid(name)


@examples(400)
@given(NAME_TEXTS)
@example("Co60")
@example("Sr-90 +")
@example("Co60m0")
@example("\ud800")
def test_normalise_is_idempotent_and_agrees_with_parse(text):
    parsed = parse_or_error(text)
    assert v.is_valid(text) is not isinstance(parsed, Exception)
    try:
        name = v.normalise(text)
    except v.NuclideNameError:
        # Refused by both; a trailing "+" is the only thing normalise drops.
        assert isinstance(parse_or_error(without_one_plus(text)), v.NuclideNameError)
        return
    note(f"normalise -> {name!r}, parse -> {parsed!r}")
    assert v.normalise(name) == name
    assert canonical(*v.parse(name)) == name
    assert v.parse(without_one_plus(text)) == v.parse(name)
    if not isinstance(parsed, Exception):
        assert name == canonical(*parsed)


@examples(300)
@given(st.one_of(spellings().map(lambda s: s[0]), NAME_TEXTS))
def test_a_valid_name_round_trips_through_parse(text):
    if not v.is_valid(text):
        assert isinstance(parse_or_error(text), v.NuclideNameError)
        return
    parts = v.parse(text)
    symbol, mass, level = parts
    assert symbol in SYMBOLS and SYMBOLS.index(symbol) + 1 <= mass <= HEAVIEST and 0 <= level <= 9
    assert v.parse(canonical(*parts)) == parts
    assert v.normalise(text) == canonical(*parts)


# ---------------------------------------------------------------- activities

RADIOACTIVE = ["Co60", "Cs137", "H3", "C14", "Ni63", "Sr90", "Y90", "U238", "Am241", "Pu241", "Ag108_m1",
               "Tc99_m1", "K40", "Ra226", "Fe55", "Eu152", "Hf178_m2", "Cm244"]
STABLE = ["Fe56", "O16", "Pb208"]
SPELLINGS = RADIOACTIVE + STABLE + ["Co-60", "co 60", "Ag-108m", "Fe 56"]

BQ_PER_CI = v.BECQUEREL_PER_CURIE


def positive(low, high):
    return st.floats(low, high, allow_nan=False, allow_infinity=False)


# What each way of building a material reads, in ordinary ranges.
ORDINARY_AMOUNTS = {
    "atoms": positive(1e-3, 1e30),
    "atom_counts": positive(1e-3, 1e30),
    "masses": positive(1e-12, 1e9),
    "mass_fractions": positive(0.0, 1.0),
    "atom_densities": positive(1e-12, 1.0),
    "specific_activities": positive(0.0, 1e12),
}
ANY_AMOUNT = st.floats(0.0, allow_nan=False, allow_infinity=False)


def build(kind, amounts, density, volume):
    options = {"volume": volume}
    if kind != "atom_densities":
        options["density"] = density
    make = v.Material if kind == "atoms" else getattr(v.Material, f"from_{kind}")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a wholly radioactive inventory warns that it looks truncated
        return make(amounts, **options)


@st.composite
def inventories(draw, amount=None, quantity=None):
    """(kind, amounts, density, volume): what a material is built from."""
    kind = draw(st.sampled_from(sorted(ORDINARY_AMOUNTS)))
    values = ORDINARY_AMOUNTS[kind] if amount is None else amount
    amounts = draw(st.dictionaries(st.sampled_from(SPELLINGS), values, max_size=6))
    density = draw(st.none() | (positive(1e-3, 30.0) if quantity is None else quantity))
    volume = draw(st.none() | (positive(1e-3, 1e9) if quantity is None else quantity))
    return kind, amounts, density, volume


def material_of(inventory):
    try:
        return build(*inventory)
    except ValueError:
        reject()  # refused when built: what the tests ask of a material that was built does not apply


def outcome(call):
    """The value of call(), or the exception it raised."""
    try:
        return call()
    except (ValueError, KeyError) as error:
        return error


# The quantity each unit scales Bq/g by, read from the material's properties.
UNIT_FACTORS = {
    "Bq/g": lambda m: 1.0,
    "Bq/kg": lambda m: 1000.0,
    "Bq": lambda m: m.mass,
    "Ci": lambda m: m.mass / BQ_PER_CI,
    "Bq/cm3": lambda m: m.density,
    "Bq/m3": lambda m: m.density * 1e6,
    "Ci/m3": lambda m: m.density * 1e6 / BQ_PER_CI,
}


def test_the_unit_table_names_every_unit():
    assert sorted(UNIT_FACTORS) == sorted(v.ACTIVITY_UNITS)


def sum_in_order(values):
    total = 0.0
    for value in values:
        total += value
    return total


@examples(150)
@given(inventories())
def test_activity_in_every_unit_is_the_specific_activity_scaled(inventory):
    material = material_of(inventory)
    per_gram = outcome(lambda: material.activity("Bq/g", by_nuclide=True))
    for unit in v.ACTIVITY_UNITS:
        factor = outcome(lambda: UNIT_FACTORS[unit](material))
        by_nuclide = outcome(lambda: material.activity(unit, by_nuclide=True))
        total = outcome(lambda: material.activity(unit))
        failures = [r for r in (factor, per_gram) if isinstance(r, Exception)]
        if failures:
            # Refused exactly when the quantity the unit needs, or Bq/g itself, is unknown.
            for result in (by_nuclide, total):
                assert isinstance(result, tuple(type(f) for f in failures)), (unit, result, failures)
            continue
        assert isinstance(by_nuclide, dict) and isinstance(total, float), (unit, by_nuclide, total)
        assert list(by_nuclide) == list(per_gram) == sorted(per_gram, key=str.encode)
        for nuclide, value in by_nuclide.items():
            assert math.isfinite(value) and value >= 0.0
            assert math.isclose(value, per_gram[nuclide] * factor, rel_tol=1e-12), (unit, nuclide)
        assert total == sum_in_order(by_nuclide.values()), unit
    if not isinstance(per_gram, Exception):
        assert material.specific_activity(by_nuclide=True) == per_gram
        assert material.specific_activity() == material.activity()


@examples(150)
@given(inventories())
def test_mass_density_and_volume_agree(inventory):
    material = material_of(inventory)
    mass, density, volume = outcome(lambda: material.mass), outcome(lambda: material.density), material.volume
    for quantity in (mass, density):
        assert isinstance(quantity, Exception) or (math.isfinite(quantity) and quantity >= 0.0)
    if volume is not None and not isinstance(mass, Exception) and not isinstance(density, Exception):
        assert math.isclose(mass, density * volume, rel_tol=0.01)


def true_mass(kind, amounts):
    """The grams that atom counts or masses stand for, computed so that no step
    overflows, or None when the spellings of one nuclide already add up to infinity."""
    by_nuclide = {}
    for name, amount in amounts.items():
        by_nuclide[v.normalise(name)] = by_nuclide.get(v.normalise(name), 0.0) + amount
    if not all(math.isfinite(x) for x in by_nuclide.values()):
        return None
    try:
        if kind == "masses":
            return math.fsum(by_nuclide.values())
        return math.fsum(x * (v.atomic_mass(n) / v.AVOGADRO) for n, x in by_nuclide.items())
    except OverflowError:  # the total itself is beyond a double
        return math.inf


@examples(150)
@given(inventories(amount=ANY_AMOUNT, quantity=st.floats(0.0, exclude_min=True, allow_infinity=False)))
# Cases whose intermediate products overflow where the answer does not.
@example(("masses", {"Fe56": 1e290, "Co60": 1.0}, None, None))                   # grams times Avogadro
@example(("atoms", {"Fe56": 1e22, "Co60": 1.0}, 1e305, None))                    # density times 1e6
@example(("atoms", {"Co60": 1e307}, None, None))                                  # atoms times atomic mass
@example(("masses", {"Fe56": 100.0}, 1e200, 1e200))                             # density times volume
@example(("specific_activities", {"Co60": 1e308, "Co-60": 1e308}, None, None))  # two spellings summed
@example(("masses", {"Co60": sys.float_info.max}, None, 3.0))                    # mass / volume * volume
@example(("atom_densities", {"Co60": 2.220446049250313e-16}, None, 2.2250738585e-313))  # a mass that underflows
def test_a_finite_answer_or_a_refusal_never_inf_or_nan(inventory):
    kind, amounts, density, volume = inventory
    material = material_of(inventory)
    mass, mass_density = outcome(lambda: material.mass), outcome(lambda: material.density)
    for quantity in (mass, mass_density):
        assert isinstance(quantity, Exception) or math.isfinite(quantity), quantity
    if (volume is not None and not isinstance(mass, Exception) and not isinstance(mass_density, Exception)
            and mass_density >= sys.float_info.min):  # a subnormal density keeps only a few digits
        product = mass_density * volume
        # Where density times volume overflows (and the mass does not), compared as logarithms.
        agree = (math.isclose(mass, product, rel_tol=0.01) if math.isfinite(product) else
                 mass > 0.0 and math.isclose(math.log(mass), math.log(mass_density) + math.log(volume), abs_tol=0.01))
        assert agree, "over-determined, yet accepted"
    if kind in ("atoms", "atom_counts", "masses") and density is None and volume is None:
        expected = true_mass(kind, amounts)
        if expected is not None and math.isfinite(expected):
            assert not isinstance(mass, Exception), f"a mass of {expected} g refused: {mass}"
            assert math.isclose(mass, expected, rel_tol=1e-9)
    # An inf or NaN activity would be summed into a clearance index.
    for unit in v.ACTIVITY_UNITS:
        by_nuclide = outcome(lambda: material.activity(unit, by_nuclide=True))
        total = outcome(lambda: material.activity(unit))
        if not isinstance(by_nuclide, Exception):
            assert all(math.isfinite(x) for x in by_nuclide.values()), (unit, by_nuclide)
        if not isinstance(total, Exception):
            assert math.isfinite(total), (unit, total)


# ---------------------------------------------------------------- the limit-set file round trip

FIELDS = [
    "name", "label", "units", "limits", "jurisdiction", "default_limit", "unlimited",
    "secular_equilibrium", "secular_equilibrium_sec", "limits_secular_equilibrium",
    "metal_overrides", "limits_per_gram", "limits_upper", "dynamic_rule",
    "min_half_life_scope", "threshold", "source", "url", "retrieved", "notes",
]

PLAIN_NAMES = nuclides().map(lambda parts: canonical(*parts))
KEYS = st.one_of(PLAIN_NAMES, PLAIN_NAMES.map(lambda name: name + "_sec"))
LIMIT = st.floats(2.2250738585072014e-308, allow_infinity=False)  # positive, finite and normal
FINITE = st.floats(allow_nan=False, allow_infinity=False)
TABLE = st.dictionaries(KEYS, LIMIT, max_size=5)
DAUGHTERS = st.dictionaries(PLAIN_NAMES, st.lists(PLAIN_NAMES, max_size=4), max_size=3)


@st.composite
def limit_sets(draw):
    fields = {
        "name": draw(st.text(max_size=12)),
        "label": draw(st.text(max_size=12)),
        "units": draw(st.sampled_from(["Bq", "Bq/g", "Ci/m3"])),
        "limits": draw(TABLE),
        "jurisdiction": draw(st.text(max_size=6)),
        "default_limit": draw(st.none() | LIMIT),
        "unlimited": draw(st.lists(PLAIN_NAMES, max_size=4)),
        "secular_equilibrium": draw(DAUGHTERS),
        "secular_equilibrium_sec": draw(DAUGHTERS),
        "limits_secular_equilibrium": draw(TABLE),
        "metal_overrides": draw(TABLE),
        "limits_per_gram": draw(TABLE),
        "limits_upper": draw(st.dictionaries(KEYS, FINITE, max_size=3)),  # never range-checked
        "dynamic_rule": draw(st.sampled_from([None, *v.DYNAMIC_RULES])),
        "min_half_life_scope": draw(st.none() | LIMIT),
        "threshold": draw(LIMIT),
        "source": draw(st.text(max_size=8)),
        "url": draw(st.text(max_size=8)),
        "retrieved": draw(st.text(max_size=8)),
        "notes": draw(st.text(max_size=20)),
    }
    return v.LimitSet(**fields)


def record(limit_set) -> dict:
    """A limit set as a record of the file format, from its properties."""
    out = {}
    for field in FIELDS:
        value = getattr(limit_set, field)
        if isinstance(value, tuple):
            value = list(value)
        elif isinstance(value, dict):
            value = {k: list(x) if isinstance(x, tuple) else x for k, x in value.items()}
        out[field] = value
    return out


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("properties")


@examples(100)
@given(st.lists(limit_sets(), max_size=3), st.booleans(), st.sampled_from([None, 1, "\t"]))
def test_a_limit_set_survives_the_file_round_trip(scratch, sets, ascii_only, indent):
    path = scratch / "round_trip.json"
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"_generated_by": "test_properties", "sets": [record(s) for s in sets]}, f,
                  ensure_ascii=ascii_only, allow_nan=False, indent=indent)
    if not sets:
        with pytest.raises(v.InvalidInputError, match="the file holds no limit set"):
            v.load_limit_sets(path)
        return
    read = v.load_limit_sets(path)
    assert len(read) == len(sets)
    for original, again in zip(sets, read):
        for field in FIELDS:
            assert getattr(again, field) == getattr(original, field), field
        assert again == original and hash(again) == hash(original)
        # The constructor reads the same record as the file does.
        assert v.LimitSet(**record(original)) == original


# ---------------------------------------------------------------- bytes of any kind into the readers

LIMIT_FILE = (b'{"_generated_by": "hand", "sets": [\n'
              b' {"name": "a", "label": "A", "units": "Bq/g", "limits": {"Co-60": 1.0, "U238_sec": 0.5},\n'
              b'  "default_limit": null, "secular_equilibrium": {"Sr-90": ["Y-90"]}, "threshold": 0.5,\n'
              b'  "notes": "caf\\u00e9 \xc3\xa9"},\n'
              b' ["b", "B", "Ci/m3", {"Ni63": 3.5e1}, "Testland", 1e-2, ["H3"]]]}\n')
CHAIN = (b'<?xml version="1.0"?>\n<depletion_chain>\n  <nuclide name="Co60" half_life="1.0e8" decay_modes="1">'
         b'<decay type="beta-" target="Ni60"/></nuclide>\n  <nuclide name="Cs-137"/>\n'
         b'  <!-- comment --><nuclide name="H3" half_life="388789600.0"/>\n</depletion_chain>\n')
SEEDS = [LIMIT_FILE, CHAIN, b'{"sets": []}', b"<c/>", (REPO / "core" / "data" / "limits" / "us.json").read_bytes()]


@st.composite
def mutated(draw):
    """A seed document with a few bytes inserted, deleted, replaced or repeated."""
    data = bytearray(draw(st.sampled_from(SEEDS)))
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(data)))
        end = draw(st.integers(at, min(len(data), at + 16)))
        edit = draw(st.sampled_from(["insert", "delete", "replace", "repeat"]))
        if edit == "insert":
            data[at:at] = draw(st.binary(min_size=1, max_size=8))
        elif edit == "delete":
            del data[at:end]
        elif edit == "replace":
            data[at:end] = draw(st.binary(max_size=end - at + 2))
        else:
            data[at:at] = data[at:end] * draw(st.integers(1, 3))
    return bytes(data)


@examples(200)
@given(st.one_of(st.binary(max_size=256), mutated()))
@example(b"")
@example(b"\xff\xfe")
@example(b"\xef\xbb\xbf{}")
@example(b'{"sets": [{"name": "\\ud800", "label": "", "units": "Bq", "limits": {}}]}')
@example(b'<c><nuclide name="Co60" half_life="nan(1)"/></c>')
def test_any_bytes_are_read_or_refused_with_value_or_os_error(scratch, data):
    path = scratch / "any.bin"
    path.write_bytes(data)
    for read in (v.load_limit_sets, v.DecayData.from_chain_xml):
        try:
            read(path)
        except (ValueError, OSError):
            pass

"""The six shipped UK limit sets: EPR 2016 Schedule 23 and IRR 2017 Schedule 7.

Expected values are copied by hand from the transcribed tables in
tests/data/data-sources/uk (the CSVs and the progeny lists), never from the
generated JSON, so a generator that misreads a row fails here. The sets are
checked both as written in the embedded files and as the module loads them.
"""
from __future__ import annotations

import json
from pathlib import Path

import pytest

import velmora._core as core

LIMITS = Path(__file__).resolve().parent.parent / "core" / "data" / "limits"

CATALOGUE = (
    "EU_BSS_clearance", "Fetter", "IAEA_GSR3_clearance", "NRC_long", "NRC_short_A",
    "NRC_short_B", "NRC_short_C", "StrlSchV_exemption_activity", "StrlSchV_incineration_100",
    "StrlSchV_incineration_1000", "StrlSchV_landfill_100", "StrlSchV_landfill_1000",
    "StrlSchV_metal_recycling", "StrlSchV_rubble", "StrlSchV_soil", "StrlSchV_unrestricted",
    "UK_EPR16_exempt_material", "UK_EPR16_norm", "UK_EPR16_out_of_scope", "UK_IRR17_natural",
    "UK_IRR17_notification", "UK_IRR17_registration",
)

EPR = "Environmental Permitting (England and Wales) Regulations 2016, Schedule 23, "
IRR = "Ionising Radiations Regulations 2017, Schedule 7, "

# name: (file, label, default_limit, min_half_life_scope, source,
#        limits keys as written, of them _sec, "+" parents, "sec" parents,
#        limits_secular_equilibrium, len() once loaded)
SETS = {
    "UK_EPR16_out_of_scope": (
        "uk_epr16.json", "UK out of scope concentration, artificial radionuclides in solids",
        0.01, 100.0, EPR + "Part 3 Table 2", 282, 3, 57, 3, {"Cf253": 1.0}, 279),
    "UK_EPR16_norm": (
        "uk_epr16.json", "UK out of scope concentration, NORM industrial activities in solids",
        None, None, EPR + "Part 3 Table 1", 15, 3, 57, 3, {}, 12),
    # Th-232 appears only as "Th-232 sec", so loading adds a plain Th232.
    "UK_EPR16_exempt_material": (
        "uk_epr16.json", "UK exemption concentration for keeping and using radioactive material",
        None, None, EPR + "Part 6 Table 5", 297, 2, 30, 2, {"U240": 10.0}, 296),
    "UK_IRR17_notification": (
        "uk_irr17.json", "UK exemption from notification, artificial radionuclides",
        0.01, None, IRR + "Part 1 column 2", 300, 0, 56, 0, {"U240": 100.0}, 300),
    "UK_IRR17_registration": (
        "uk_irr17.json", "UK exemption from registration, amounts up to 1000 kg",
        0.1, None, IRR + "Part 1 column 4", 300, 0, 56, 0, {"U240": 10.0}, 300),
    "UK_IRR17_natural": (
        "uk_irr17.json", "UK exemption from notification, unprocessed natural radionuclides",
        None, None, IRR + "Part 2 column 2", 9, 2, 4, 0, {}, 9),
}


@pytest.fixture(scope="module")
def written() -> dict[str, dict]:
    """Every set of the two UK files as written, by name."""
    out = {}
    for file in ("uk_epr16.json", "uk_irr17.json"):
        for s in json.loads((LIMITS / file).read_text(encoding="utf-8"))["sets"]:
            out[s["name"]] = dict(s, _file=file)
    return out


# --- the listing -------------------------------------------------------------

def test_the_catalogue_lists_all_22_sets_in_byte_order():
    # Other tests may have registered sets of their own; they have lower-case
    # names and sort after the catalogue.
    names = core.limit_sets()
    assert names[:len(CATALOGUE)] == CATALOGUE
    assert tuple(sorted(CATALOGUE, key=str.encode)) == CATALOGUE
    uk = tuple(n for n in CATALOGUE if n.startswith("UK_"))
    assert core.limit_sets("uk") == core.limit_sets("UK") == uk == tuple(sorted(SETS))


def test_the_uk_files_hold_their_sets_in_table_order(written):
    assert [(n, s["_file"]) for n, s in written.items()] == [(n, SETS[n][0]) for n in SETS]


# --- header and counts -------------------------------------------------------

@pytest.mark.parametrize("name", list(SETS))
def test_header_and_counts(written, name):
    (_, label, default, scope, source, n_limits, n_sec_keys, n_se, n_sec, lse,
     n_loaded) = SETS[name]
    s = written[name]
    assert (s["label"], s["jurisdiction"], s["units"], s["threshold"]) == (label, "UK", "Bq/g", 1.0)
    assert (s["default_limit"], s["min_half_life_scope"]) == (default, scope)
    assert s["source"] == source
    assert s["url"].startswith("https://www.legislation.gov.uk/uksi/")
    # The EPR 2016 tables were retrieved with the German ones, the IRR 2017 ones with the rest.
    assert s["retrieved"] == ("2026-09-18" if name.startswith("UK_EPR16_") else "2026-09-10")
    assert len(s["limits"]) == n_limits
    assert sum(k.endswith("_sec") for k in s["limits"]) == n_sec_keys
    assert (len(s["secular_equilibrium"]), len(s["secular_equilibrium_sec"])) == (n_se, n_sec)
    assert s["limits_secular_equilibrium"] == lse
    assert (s["unlimited"], s["metal_overrides"], s["limits_per_gram"], s["limits_upper"],
            s["dynamic_rule"]) == ([], {}, {}, {}, None)

    loaded = core.get_limit_set(name)
    assert len(loaded) == n_loaded
    assert (loaded.default_limit, loaded.min_half_life_scope) == (default, scope)
    assert loaded.limits_secular_equilibrium == lse


# --- values ------------------------------------------------------------------

# (set, key, value): values as printed in the source tables, the printed label
# in the comment where the key does not show it.
SPOT_VALUES = [
    ("UK_EPR16_out_of_scope", "H3", 100.0),
    ("UK_EPR16_out_of_scope", "Co60", 0.1),
    ("UK_EPR16_out_of_scope", "Eu152_m1", 100.0),    # corrected value, printed 10²
    ("UK_EPR16_out_of_scope", "Sr90", 1.0),          # Sr-90+
    ("UK_EPR16_out_of_scope", "Ra226", 0.01),        # Ra-226+
    ("UK_EPR16_out_of_scope", "Th232", 0.01),        # Th-232 and Th-232+, both 0.01
    ("UK_EPR16_out_of_scope", "Th232_sec", 0.01),    # Th-232sec
    ("UK_EPR16_out_of_scope", "U238", 1.0),          # U-238+
    ("UK_EPR16_out_of_scope", "U238_sec", 0.01),
    ("UK_EPR16_out_of_scope", "Cf253", 100.0),       # plain; Cf-253+ is 1
    ("UK_EPR16_norm", "U238_sec", 1.0),              # raised from 0.5 in 2018
    ("UK_EPR16_norm", "U238", 5.0),
    ("UK_EPR16_norm", "Ra226", 1.0),                 # raised from 0.5 in 2018
    ("UK_EPR16_norm", "Th232", 5.0),                 # not raised
    ("UK_EPR16_norm", "Th232_sec", 1.0),
    ("UK_EPR16_norm", "Ra228", 1.0),
    ("UK_EPR16_exempt_material", "H3", 1000000.0),
    ("UK_EPR16_exempt_material", "Co60", 10.0),
    ("UK_EPR16_exempt_material", "Zr95", 10.0),      # printed without "+"
    ("UK_EPR16_exempt_material", "Th232_sec", 1.0),  # Th-232 sec
    ("UK_EPR16_exempt_material", "Th232", 1.0),      # added by loading
    ("UK_EPR16_exempt_material", "U238", 10.0),      # U-238+
    ("UK_EPR16_exempt_material", "U238_sec", 1.0),   # U-238 sec
    ("UK_EPR16_exempt_material", "U240", 1000.0),    # plain; U-240+ is 10
    ("UK_IRR17_notification", "H3", 100.0),          # H-3 (tritiated compounds)
    ("UK_IRR17_notification", "C11", 0.01),          # plain, monoxide and dioxide alike
    ("UK_IRR17_notification", "K40", 1.0),
    ("UK_IRR17_notification", "Co60", 0.1),
    ("UK_IRR17_notification", "Ra226", 0.01),        # Ra-226+
    ("UK_IRR17_notification", "U240", 0.01),         # plain; U-240+ is 100
    ("UK_IRR17_registration", "H3", 1000000.0),
    ("UK_IRR17_registration", "C11", 10.0),
    ("UK_IRR17_registration", "K40", 100.0),
    ("UK_IRR17_registration", "Ni63", 100000.0),
    ("UK_IRR17_registration", "U240", 1000.0),       # plain; U-240+ is 10
    ("UK_IRR17_natural", "K40", 10.0),
    ("UK_IRR17_natural", "U238", 1.0),               # added by loading from U-238 sec
]


@pytest.mark.parametrize("name, key, value", SPOT_VALUES)
def test_spot_values(name, key, value):
    assert core.get_limit_set(name).limits[key] == value


@pytest.mark.parametrize("name, first_keys", [
    ("UK_EPR16_out_of_scope", ["H3", "Be7", "C14", "F18"]),
    ("UK_EPR16_norm", ["U238_sec", "U238", "U234", "Th230", "Ra226"]),
    # C-11 is printed three times and keeps the place of its first row.
    ("UK_IRR17_notification", ["H3", "Be7", "C11", "C14", "O15"]),
])
def test_limits_keep_the_order_of_the_table(written, name, first_keys):
    assert list(written[name]["limits"])[:len(first_keys)] == first_keys


# --- daughter lists ------------------------------------------------------------

EPR_U238_SEC = ["Th234", "Pa234_m1", "Pa234", "U234", "Th230", "Ra226", "Rn222", "Po218",
                "Pb214", "Bi214", "Po214", "Pb210", "Bi210", "Po210"]
# Part 6 Table 8 as reordered in 2018: no Pa-234, Po-214 after Bi-214.
EPR_TABLE8_U238_SEC = ["Th234", "Pa234_m1", "U234", "Th230", "Ra226", "Rn222", "Po218",
                       "Pb214", "Bi214", "Po214", "Pb210", "Bi210", "Po210"]


@pytest.mark.parametrize("name, plus, sec", [
    ("UK_EPR16_out_of_scope", ["Th234", "Pa234_m1", "Pa234"], EPR_U238_SEC),
    ("UK_EPR16_norm", ["Th234", "Pa234_m1", "Pa234"], EPR_U238_SEC),
    ("UK_EPR16_exempt_material", ["Th234", "Pa234_m1", "Pa234"], EPR_TABLE8_U238_SEC),
    ("UK_IRR17_notification", ["Th234", "Pa234_m1"], None),
    ("UK_IRR17_registration", ["Th234", "Pa234_m1"], None),
])
def test_u238_daughters_differ_between_the_regulations(name, plus, sec):
    s = core.get_limit_set(name)
    assert s.daughters_of("U238") == tuple(plus)
    assert s.secular_equilibrium_sec.get("U238") == (tuple(sec) if sec else None)


TH232_PLUS = ["Ra228", "Ac228", "Th228", "Ra224", "Rn220", "Po216", "Pb212", "Bi212", "Tl208"]
TH232_SEC = ["Ra228", "Ac228", "Th228", "Ra224", "Rn220", "Po216", "Pb212", "Bi212", "Po212",
             "Tl208"]


@pytest.mark.parametrize("name, field, parent, daughters", [
    ("UK_EPR16_out_of_scope", "secular_equilibrium", "Th232", TH232_PLUS),
    ("UK_EPR16_out_of_scope", "secular_equilibrium_sec", "Th232", TH232_SEC),
    ("UK_EPR16_out_of_scope", "secular_equilibrium", "Cf253", ["Cm249"]),
    ("UK_EPR16_out_of_scope", "secular_equilibrium", "Zr95", ["Nb95_m1"]),
    ("UK_EPR16_out_of_scope", "secular_equilibrium", "Es254_m1", ["Fm254"]),
    # Table 8 gives Ra-224+ and Ra-226+ a list for Table 5 and a shorter one
    # for Table 7; the set is Table 5.
    ("UK_EPR16_exempt_material", "secular_equilibrium", "Ra224",
     ["Rn220", "Po216", "Pb212", "Bi212", "Tl208", "Po212"]),
    ("UK_EPR16_exempt_material", "secular_equilibrium", "Ra226",
     ["Rn222", "Po218", "Pb214", "Bi214", "Po214", "Pb210", "Bi210", "Po210"]),
    ("UK_EPR16_exempt_material", "secular_equilibrium", "Zr95", ["Nb95"]),
    ("UK_EPR16_exempt_material", "secular_equilibrium", "U240", ["Np240"]),
    ("UK_EPR16_exempt_material", "secular_equilibrium_sec", "Th232", TH232_SEC),
    ("UK_IRR17_notification", "secular_equilibrium", "U240", ["Np240_m1", "Np240"]),
    ("UK_IRR17_notification", "secular_equilibrium", "Am242_m1", ["Am242", "Np238"]),
])
def test_daughter_lists(name, field, parent, daughters):
    assert getattr(core.get_limit_set(name), field)[parent] == tuple(daughters)


@pytest.mark.parametrize("first, second", [
    ("UK_EPR16_out_of_scope", "UK_EPR16_norm"),
    ("UK_IRR17_notification", "UK_IRR17_registration"),
])
def test_sets_of_one_regulation_share_their_progeny_table(first, second):
    a, b = core.get_limit_set(first), core.get_limit_set(second)
    assert a.secular_equilibrium == b.secular_equilibrium
    assert a.secular_equilibrium_sec == b.secular_equilibrium_sec


# --- notes -------------------------------------------------------------------

@pytest.mark.parametrize("name, facts", [
    ("UK_EPR16_out_of_scope", ["S.I. 2018/428", "Cf253", "100 s"]),
    ("UK_EPR16_norm", ["0.5 to 1", "Th232, printed without '+'"]),
    ("UK_EPR16_exempt_material", ["1 Bq/g", "no default_limit", "Zr95", "U240"]),
    ("UK_IRR17_notification", ["H-3 (tritiated compounds)", "C-11 (monoxide)", "U240"]),
    ("UK_IRR17_registration", ["H-3 (tritiated compounds)", "C-11 (dioxide)", "U240"]),
    ("UK_IRR17_natural", ["no member list"]),
])
def test_notes_name_the_rows_that_needed_a_decision(name, facts):
    notes = core.get_limit_set(name).notes
    for fact in facts:
        assert fact in notes
    assert "not shipped" not in notes

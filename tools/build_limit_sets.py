#!/usr/bin/env python3
"""Regenerate the embedded limit-set files from the transcribed source tables.

    python3 tools/build_limit_sets.py [--sources DIR] [--out DIR]

DIR for --sources is the reference-data folder (default: ../shared/data-sources
beside the repository); --out is where the six JSON files go (default:
core/data/limits in the repository). Standard library only. The output is a
pure function of the sources: running the script twice gives identical bytes.

Every key is written canonical (Co60, Ag108_m1, Tb156_m2, U238_sec), every
number with a decimal point, every map in the order of its source table. Any
surprise in the sources (an unreadable label, a count that moved, two rows
fighting over one key) stops the script with a message instead of writing a
file that is silently different.
"""
from __future__ import annotations

import argparse
import csv
import decimal
import json
import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DEFAULT_SOURCES = REPO.parent / "shared" / "data-sources"
DEFAULT_OUT = REPO / "core" / "data" / "limits"
GENERATED_BY = "tools/build_limit_sets.py"

RETRIEVED_DE = "2026-09-18"  # also the UK EPR 2016 tables, retrieved on the same day
RETRIEVED_OTHER = "2026-09-10"

DATA = REPO / "core" / "data"
# The element symbols by proton number and the limit-set files the library
# compiles in, as the core reads them.
ELEMENTS = tuple(json.loads((DATA / "elements.json").read_text(encoding="utf-8"))["symbols"])
CATALOGUE = [Path(path).name for path in json.loads((DATA / "catalogue.json").read_text(encoding="utf-8"))["files"]]
Z_OF = {sym: z for z, sym in enumerate(ELEMENTS, start=1)}

FIELDS = (
    "name", "label", "units", "limits", "jurisdiction", "default_limit",
    "unlimited", "secular_equilibrium", "secular_equilibrium_sec",
    "limits_secular_equilibrium", "metal_overrides", "limits_per_gram",
    "limits_upper", "dynamic_rule", "min_half_life_scope", "threshold",
    "source", "url", "retrieved", "notes", "purpose",
)


# What a set is for: release from regulatory control (clearance), exemption of a
# practice, near-surface disposal class, naturally occurring radioactive material.
PURPOSES = ("clearance", "exemption", "disposal", "norm")


class SourceError(Exception):
    """The source tables are not what this script was written against."""


def require(ok: bool, message: str) -> None:
    if not ok:
        raise SourceError(message)


# --- labels and numbers ------------------------------------------------------

# Printed label forms: "Co-60", "Ag-108m", "Tb-156n", "Sr-90+", "U-238sec",
# "Th-232 sec", and the already canonical "Nb93_m1" of the Fetter table.
LABEL = re.compile(
    r"^(?P<sym>[A-Z][a-z]?)-?(?P<a>\d{1,3})(?:(?P<state>[mn])|_m(?P<level>[1-9]))?"
    r"(?P<marker>\+| ?sec)?$"
)


def read_label(label: str) -> tuple[str, str]:
    """Return (canonical name, marker) for a printed label; marker is '', '+' or 'sec'."""
    m = LABEL.match(label)
    require(m is not None, f"cannot read label {label!r}")
    sym, a = m["sym"], int(m["a"])
    require(sym in Z_OF, f"unknown element in label {label!r}")
    require(Z_OF[sym] <= a <= 300, f"impossible mass number in label {label!r}")
    level = {"m": 1, "n": 2}[m["state"]] if m["state"] else int(m["level"] or 0)
    name = f"{sym}{a}" + (f"_m{level}" if level else "")
    marker = (m["marker"] or "").strip()
    return name, marker


def limit_key(label: str) -> tuple[str, str]:
    """Key under which a row's value goes into `limits`, and the row's marker."""
    name, marker = read_label(label)
    return (name + "_sec" if marker == "sec" else name), marker


def plain_name(label: str) -> str:
    name, marker = read_label(label)
    require(marker == "", f"daughter label {label!r} carries a marker")
    return name


def number(text: str) -> float:
    """A table cell as a double; cells are plain decimals or Python 'g' output."""
    try:
        value = float(decimal.Decimal(text.strip()))
    except decimal.InvalidOperation:
        raise SourceError(f"not a number: {text!r}") from None
    require(value > 0 and value != float("inf"), f"not a positive finite limit: {text!r}")
    return value


def format_number(value: float) -> str:
    """Shortest round-trip digits, written positionally, always with a '.'.

    1e-05 becomes 0.00001 and 1e+16 becomes 10000000000000000.0; json reads
    back the very same double.
    """
    text = format(decimal.Decimal(repr(value)), "f")
    return text if "." in text else text + ".0"


# --- JSON writer -------------------------------------------------------------

def dump(value, indent: int = 0) -> str:
    """Objects one member per line, arrays of scalars on one line."""
    pad, inner = "  " * indent, "  " * (indent + 1)
    if value is None or isinstance(value, (bool, str)):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, float):
        return format_number(value)
    if isinstance(value, int):
        raise TypeError(f"integer {value} in output: every number is written as a double")
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [f"{inner}{json.dumps(k, ensure_ascii=False)}: {dump(v, indent + 1)}"
                 for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        if all(not isinstance(v, (dict, list)) for v in value):
            return "[" + ", ".join(dump(v) for v in value) + "]"
        items = [inner + dump(v, indent + 1) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    raise TypeError(f"cannot write {type(value).__name__}")


def record(**fields) -> dict:
    """A limit-set record with every field, in declared order; `purpose` is required here,
    so that every shipped set says what it is for."""
    defaults = {
        "jurisdiction": "", "default_limit": None, "unlimited": [],
        "secular_equilibrium": {}, "secular_equilibrium_sec": {},
        "limits_secular_equilibrium": {}, "metal_overrides": {},
        "limits_per_gram": {}, "limits_upper": {}, "dynamic_rule": None,
        "min_half_life_scope": None, "threshold": 1.0,
    }
    unknown = set(fields) - set(FIELDS)
    if unknown:
        raise TypeError(f"unknown fields {sorted(unknown)}")
    if fields.get("purpose") not in PURPOSES:
        raise TypeError(f"{fields.get('name')}: purpose {fields.get('purpose')!r} is not one of {PURPOSES}")
    return {f: fields[f] if f in fields else defaults[f] for f in FIELDS}


def read_csv(path: Path) -> list[dict]:
    require(path.is_file(), f"missing source file {path}")
    with path.open(newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def daughters_table(rows: list[dict], parent_col: str = "parent") -> dict:
    """Parent ("X+" label) to its daughter list, in table order."""
    out = {}
    for row in rows:
        name, marker = read_label(row[parent_col])
        require(marker == "+", f"progeny parent {row[parent_col]!r} is not a '+' row")
        require(name not in out, f"progeny parent {name} listed twice")
        out[name] = [plain_name(d) for d in row["daughters"].split()]
    return out


def single_value_limits(rows: list[dict], value_col: str) -> dict:
    """A table with one row per key: every row becomes one `limits` entry."""
    limits = {}
    for row in rows:
        key, _ = limit_key(row["nuclide"])
        require(key not in limits, f"{key} appears twice in {value_col}")
        limits[key] = number(row[value_col])
    return limits


def check_counts(name: str, got: dict, expected: dict) -> None:
    for what, n in expected.items():
        require(len(got[what]) == n, f"{name}: {len(got[what])} {what}, expected {n}")


# --- Germany: StrlSchV 2018 Anlage 4 -----------------------------------------

DE_URL = "https://www.gesetze-im-internet.de/strlschv_2018/anlage_4.html"

# (set, Spalte, units, label, German heading, limits keys, limits_secular_equilibrium)
DE_SETS = [
    ("StrlSchV_unrestricted", 3, "Bq/g",
     "Unrestricted clearance of solid and liquid substances",
     "Freigrenze, uneingeschränkte Freigabe von festen u. flüssigen Stoffen in Bq/g",
     763, {"Th232": 0.01}),
    ("StrlSchV_rubble", 6, "Bq/g", "Building rubble, more than 1000 t per year",
     "spezifische Freigabe von Bauschutt von mehr als 1000 Mg/a in Bq/g", 279, {}),
    ("StrlSchV_soil", 7, "Bq/g", "Soil surfaces",
     "spezifische Freigabe von Bodenflächen in Bq/g", 113, {}),
    ("StrlSchV_landfill_100", 8, "Bq/g", "Landfill, site taking up to 100 t per year",
     "spezifische Freigabe von festen Stoffen bis zu 100 Mg/a zur Beseitigung auf "
     "Deponien in Bq/g", 157, {}),
    ("StrlSchV_incineration_100", 9, "Bq/g",
     "Incineration, plant taking up to 100 t per year",
     "spezifische Freigabe von Stoffen bis zu 100 Mg/a zur Beseitigung in "
     "Verbrennungsanlagen in Bq/g", 175, {"Th232": 1.0}),
    ("StrlSchV_landfill_1000", 10, "Bq/g", "Landfill, site taking up to 1000 t per year",
     "spezifische Freigabe von festen Stoffen bis zu 1000 Mg/a zur Beseitigung auf "
     "Deponien in Bq/g", 157, {}),
    ("StrlSchV_incineration_1000", 11, "Bq/g",
     "Incineration, plant taking up to 1000 t per year",
     "spezifische Freigabe von Stoffen bis zu 1000 Mg/a zur Beseitigung in "
     "Verbrennungsanlagen in Bq/g", 175, {"Th232": 0.1}),
    ("StrlSchV_metal_recycling", 14, "Bq/g", "Metal scrap for recycling",
     "spezifische Freigabe von Metallschrott zum Recycling in Bq/g", 283, {"Th232": 0.1}),
    ("StrlSchV_exemption_activity", 2, "Bq",
     "German exemption limit on total activity (Freigrenze in Bq)",
     "Freigrenze in Bq", 755, {"Pb212": 100000.0, "Th232": 1000.0}),
]
DE_PARENTS = 187
# The German columns that exempt a practice rather than clear material: the
# Freigrenze on total activity. Spalte 3 is both the Freigrenze in Bq/g and
# unrestricted clearance; it is shipped as clearance.
DE_EXEMPTION = {"StrlSchV_exemption_activity"}


def de_column(rows: list[dict], col: str) -> tuple[dict, dict, list[str], list[str]]:
    """One Spalte as (limits, limits_secular_equilibrium, chemical-form notes, doubles)."""
    plain, plus, order = {}, {}, []
    chemical = []
    for row in rows:
        label, cell = row["nuclide"], row[col].strip()
        if " " in label and not label.endswith("sec"):
            # A chemical-form row ("C-14 Monoxid, Dioxid"): its value is kept
            # only in the notes; the plain row of the nuclide gives the limit.
            base, form = label.split(" ", 1)
            if cell:
                require(plain_name(base) in plain,
                        f"{col}: chemical form {label!r} without a plain row value")
                chemical.append(f"{base} ({form}) {format_number(number(cell))}")
            continue
        if not cell:
            continue
        name, marker = read_label(label)
        require(marker in ("", "+"), f"unexpected marker in {label!r}")
        target = plus if marker == "+" else plain
        require(name not in target, f"{col}: {label} printed twice")
        target[name] = number(cell)
        if name not in order:
            order.append(name)
    limits, lse, doubles = {}, {}, []
    for name in order:
        if name in plain and name in plus:
            doubles.append(name)
            if plain[name] != plus[name]:
                lse[name] = plus[name]
        limits[name] = plain.get(name, plus.get(name))
    return limits, lse, chemical, doubles


def build_de(src: Path) -> dict:
    folder = src / "de-strlschv"
    t1 = read_csv(folder / "strlschv_anlage4_tabelle1.csv")
    t2 = read_csv(folder / "strlschv_anlage4_tabelle2.csv")
    se = daughters_table(t2)
    require(len(se) == DE_PARENTS, f"Tabelle 2 has {len(se)} parents, expected {DE_PARENTS}")
    plus_rows = [read_label(r["nuclide"])[0] for r in t1 if r["nuclide"].endswith("+")]
    require(plus_rows == list(se), "the '+' rows of Tabelle 1 and the parents of Tabelle 2 differ")

    sets = []
    for name, spalte, units, label, heading, n_limits, want_lse in DE_SETS:
        limits, lse, chemical, doubles = de_column(t1, f"spalte{spalte}")
        require(len(limits) == n_limits,
                f"{name}: {len(limits)} limits, expected {n_limits}")
        require(lse == want_lse, f"{name}: limits_secular_equilibrium {lse}, expected {want_lse}")
        sets.append(record(
            name=name, label=label, units=units, limits=limits, jurisdiction="Germany",
            purpose="exemption" if name in DE_EXEMPTION else "clearance",
            secular_equilibrium={p: list(d) for p, d in se.items()},
            limits_secular_equilibrium=lse,
            source=f"Strahlenschutzverordnung (StrlSchV) 2018, Anlage 4 Tabelle 1, Spalte {spalte}",
            url=DE_URL, retrieved=RETRIEVED_DE,
            notes=de_notes(spalte, heading, units, limits, lse, chemical, doubles),
        ))
    return {
        "_generated_by": GENERATED_BY,
        "_url": DE_URL,
        "_extracted_from": "Strahlenschutzverordnung (StrlSchV) 2018, Anlage 4 Tabellen 1 und 2, "
                           "current consolidated text (Stand 23.10.2024)",
        "sets": sets,
    }


def de_notes(spalte, heading, units, limits, lse, chemical, doubles) -> str:
    parts = [
        f"Spalte {spalte} of Anlage 4 Tabelle 1 (\"{heading}\"), transcribed from the current "
        "consolidated text on gesetze-im-internet.de (latest amendment listed: 23.10.2024), "
        "which revised the 2018 printing in a few rows (among them H-3, C-14, Ta-180/Ta-180m, "
        "Np-236/Np-236m and Ir-194/Ir-194n, plus nine added rows). Printed values are powers "
        "of ten or plain decimals and were carried over exactly; an empty cell means the "
        "nuclide is not in this set.",
        "The 187 parents of Tabelle 2 ('+' rows) are secular_equilibrium parents with their "
        "daughters in printed order; a suffix 'n' on an isomer (Tb-156n, Hf-178n+, Ir-194n) "
        "is the second metastable state (_m2).",
    ]
    if doubles:
        equal = [d for d in doubles if d not in lse]
        text = "Printed twice (plain row, then '+' row) with values in this column: " + \
            ", ".join(doubles) + "."
        if lse:
            text += " Where the two differ, the plain value is in limits and the '+' value " \
                "in limits_secular_equilibrium (" + ", ".join(
                    f"{k} {format_number(limits[k])} plain, {format_number(v)} with daughters"
                    for k, v in lse.items()) + ")."
        if equal:
            text += " Equal values give one limits entry (" + ", ".join(equal) + ")."
        parts.append(text)
    if chemical:
        parts.append("Chemical-form rows are not separate keys; the plain row of the nuclide "
                     f"gives the limit. Their own values in {units}: " + "; ".join(chemical) + ".")
    if spalte == 2:
        parts.append("Ten rows have no Freigrenze in Bq and are not in this set (Zr-97, Nb-91, "
                     "Nb-91m, Tc-98, Nd-140+, Eu-150m, Re-183, Pt-190, Au-196, Bi-208); Zr-97 "
                     "is covered by its '+' row.")
    if spalte == 3:
        parts.append("Eu-150m has no value in this column.")
    parts.append("Known gap: the amending instrument that rewrote Anlage 4 after 2021 has not "
                 "been identified, and gesetze-im-internet.de is an unofficial consolidation.")
    return " ".join(parts)


# --- EU BSS and IAEA ---------------------------------------------------------

EU_URL = "https://eur-lex.europa.eu/legal-content/EN/TXT/?uri=CELEX:32013L0059"
IAEA_URL = "https://www-pub.iaea.org/MTCD/publications/PDF/Pub1578_web-57265295.pdf"
EU_ROWS, EU_PARENTS = 257, 36


def eu_rows(src: Path) -> tuple[dict, dict]:
    folder = src / "eu-iaea"
    rows = read_csv(folder / "eu_bss_annex7_tableA_part1.csv")
    limits = single_value_limits(rows, "bq_per_g")
    se = daughters_table(read_csv(folder / "plus_parents.csv"))
    require(len(limits) == EU_ROWS, f"EU Table A Part 1 has {len(limits)} rows, expected {EU_ROWS}")
    require(len(se) == EU_PARENTS, f"EU progeny list has {len(se)} parents, expected {EU_PARENTS}")
    marked = [read_label(r["nuclide"])[0] for r in rows if r["nuclide"].endswith("+")]
    require(marked == list(se), "EU '+' rows and progeny parents differ")
    # The two other transpositions must give the same values (their parent
    # marks differ, and the Czech table adds the natural rows).
    for other, extra in (("EL", set()), ("CZ", {"K40", "Th232", "U238"})):
        got = {read_label(r["nuclide"])[0]: number(r["bq_per_g"]) for r in
               read_csv(folder / f"eu_bss_annex7_tableA_part1_crosscheck_{other}.csv")}
        require({k: v for k, v in got.items() if k not in extra} == limits,
                f"EU table differs from the {other} transposition")
    return limits, se


# Table A Part 2 gives one value per natural series ("U-238 series", "Th-232
# series") and one for K-40, and the text applies a series value to each
# radionuclide of the series. The members are those of the Spanish
# transposition's Table C ("U-sec", "Th-sec"), the parent first.
EU_SERIES = {
    "U-238 series": ("U238", "Th234", "Pa234_m1", "U234", "Th230", "Ra226", "Rn222", "Po218", "Pb214",
                     "Bi214", "Po214", "Pb210", "Bi210", "Po210"),
    "Th-232 series": ("Th232", "Ra228", "Ac228", "Th228", "Ra224", "Rn220", "Po216", "Pb212", "Bi212",
                      "Po212", "Tl208"),
}
EU_PART2_KEYS = 26


def eu_natural(src: Path, part1: dict) -> tuple[dict, dict]:
    """Table A Part 2 per nuclide: (limits, secular_equilibrium_sec). Each member of a
    series gets the series value; the parent also gets it as a whole-chain value under
    `{parent}_sec`, with the rest of the series as its "sec" daughters, so that a series
    in equilibrium counts once, at its parent, and a member in excess of its parent is
    counted against its own value (Part 2 applies to each radionuclide individually when
    the series is not in equilibrium)."""
    rows = read_csv(src / "eu-iaea" / "eu_bss_annex7_tableA_part2.csv")
    limits, sec = {}, {}
    for row in rows:
        label, value = row["nuclide"].strip(), number(row["bq_per_g"])
        members = EU_SERIES.get(label) or (plain_name(label),)
        for member in members:
            require(member not in part1 and member not in limits, f"EU Table A Part 2: {member} listed twice")
            limits[member] = value
        if len(members) > 1:
            limits[f"{members[0]}_sec"] = value
            sec[members[0]] = list(members[1:])
    require(sorted(label.strip() for label in (r["nuclide"] for r in rows)) ==
            sorted(list(EU_SERIES) + ["K-40"]), "EU Table A Part 2 rows are not the two series and K-40")
    plain = [k for k in limits if not k.endswith("_sec")]
    require(len(plain) == EU_PART2_KEYS, f"EU Table A Part 2 gives {len(plain)} nuclides, expected {EU_PART2_KEYS}")
    return limits, sec


def check_against_rsg17(src: Path, limits: dict) -> None:
    proxy = {}
    for row in read_csv(src / "eu-iaea" / "iaea_rsg17_proxy_CA_NSRDR_schedule2.csv"):
        if row["nuclide"] in ("Th-nat", "U-nat"):
            continue
        proxy[read_label(row["nuclide"])[0]] = number(row["bq_per_g"])
    differ = [k for k, v in limits.items() if proxy.get(k) != v]
    require(not differ, f"EU values differ from RS-G-1.7 for {differ}")


EU_NOTES = (
    "Values of the 257 artificial radionuclides of Annex VII Table A Part 1, transcribed from "
    "the Spanish transposition (Real Decreto 1217/2024, Anexo IV Tabla A1) and identical in "
    "nuclides, order and values to the Greek (PD 101/2018) and Czech (422/2016 Sb.) "
    "transpositions; the English Official Journal text has not been compared yet. kBq/kg is "
    "carried over as Bq/g. The 257 printed rows of Part 1 are shipped. The 36 parents of the "
    "table footnote are secular_equilibrium parents with their printed progeny. Ce-144 is the "
    "parent, not U-231: the footnote list, the Czech text, RS-G-1.7 and the decay data agree, "
    "while the Spanish and Greek table bodies mark U-231 by mistake. U-232's progeny end at "
    "Tl-208 as printed (no Po-212). Table A Part 2, natural radionuclides in solid materials, "
    "adds 1 Bq/g for each radionuclide of the U-238 series (U-238 and its 13 progeny Th-234, "
    "Pa-234m, U-234, Th-230, Ra-226, Rn-222, Po-218, Pb-214, Bi-214, Po-214, Pb-210, Bi-210, "
    "Po-210) and of the Th-232 series (Th-232 and its 10 progeny Ra-228, Ac-228, Th-228, "
    "Ra-224, Rn-220, Po-216, Pb-212, Bi-212, Po-212, Tl-208), and 10 Bq/g for K-40: 26 "
    "nuclides, the series as the Spanish transposition's Table C lists them, so 283 in all. "
    "The text applies a series value to each radionuclide of the series; U238_sec and "
    "Th232_sec carry the series value for a series in equilibrium, so that the progeny a "
    "parent supports count once, at the parent, and a member in excess of its parent is "
    "counted against its own value. An earlier description of this catalogue counted 291 "
    "nuclides; no primary text gives that number."
)

IAEA_NOTES = (
    "The official text of GSR Part 3 Schedule I was not available when this set was "
    "transcribed. Table I.2 takes its values from IAEA Safety Guide RS-G-1.7, so the row set "
    "and the 36 secular_equilibrium parents were taken from the EU Basic Safety Standards "
    "Annex VII Table A Part 1 (257 artificial radionuclides, Bq/g), and every one of the 257 "
    "values was checked against RS-G-1.7 as transposed by Canada (SOR/2000-207 Schedule 2): "
    "no differences. Still to be checked against GSR Part 3 itself: the row count and the "
    "parent list (the Canadian schedule marks a different set of parents). Natural "
    "radionuclides (Table I.3) are not part of this set."
)


def build_eu_iaea(src: Path) -> tuple[dict, dict]:
    limits, se = eu_rows(src)
    check_against_rsg17(src, limits)
    natural, natural_sec = eu_natural(src, limits)
    eu = record(
        name="EU_BSS_clearance", purpose="clearance",
        label="EU Basic Safety Standards exemption and clearance concentration",
        units="Bq/g", limits={**limits, **natural}, jurisdiction="EU",
        secular_equilibrium={p: list(d) for p, d in se.items()},
        secular_equilibrium_sec=natural_sec,
        source="Council Directive 2013/59/Euratom, Annex VII Table A Parts 1 and 2",
        url=EU_URL, retrieved=RETRIEVED_OTHER, notes=EU_NOTES,
    )
    iaea = record(
        name="IAEA_GSR3_clearance", purpose="clearance",
        label="IAEA clearance of solid material, artificial radionuclides",
        units="Bq/g", limits=dict(limits), jurisdiction="IAEA",
        secular_equilibrium={p: list(d) for p, d in se.items()},
        source="IAEA GSR Part 3 (2014), Schedule I, Table I.2",
        url=IAEA_URL, retrieved=RETRIEVED_OTHER, notes=IAEA_NOTES,
    )
    return (
        {"_generated_by": GENERATED_BY, "_url": EU_URL,
         "_extracted_from": "Council Directive 2013/59/Euratom, Annex VII Table A Parts 1 and 2, "
                            "as transposed by Spain (RD 1217/2024), Greece and the Czech Republic",
         "sets": [eu]},
        {"_generated_by": GENERATED_BY, "_url": IAEA_URL,
         "_extracted_from": "IAEA GSR Part 3 (2014), Schedule I, Table I.2; rows from the EU "
                            "Annex VII Table A Part 1, values checked against IAEA RS-G-1.7",
         "sets": [iaea]},
    )


# --- UK ----------------------------------------------------------------------

EPR16_URL = "https://www.legislation.gov.uk/uksi/2016/1154/schedule/23"
EPR16_AMENDMENT_URL = "https://www.legislation.gov.uk/uksi/2018/428/schedule/made"
EPR16_TABLE1_URL = "https://www.legislation.gov.uk/uksi/2016/1154/schedule/23/part/3/paragraph/1"
EPR16_TABLE2_URL = "https://www.legislation.gov.uk/uksi/2018/428/schedule/paragraph/9/made"
EPR16_TABLE5_URL = "https://www.legislation.gov.uk/uksi/2016/1154/schedule/23/paragraph/26"
IRR17_PART1_URL = "https://www.legislation.gov.uk/uksi/2017/1075/schedule/7/part/1/made"
IRR17_URL = "https://www.legislation.gov.uk/uksi/2017/1075/schedule/7/part/2/made"
EPR16_SOURCE = "Environmental Permitting (England and Wales) Regulations 2016, Schedule 23, "
IRR17_SOURCE = "Ionising Radiations Regulations 2017, Schedule 7, "

# What each UK set must come to: keys of `limits` (the `_sec` keys included),
# how many of them are `_sec` keys, "+" parents, "sec" parents, and the whole
# limits_secular_equilibrium map. A source change that moves any of these
# stops the build.
UK_EXPECTED = {
    "UK_EPR16_out_of_scope": (282, 3, 57, 3, {"Cf253": 1.0}),
    "UK_EPR16_norm": (15, 3, 57, 3, {}),
    "UK_EPR16_exempt_material": (297, 2, 30, 2, {"U240": 10.0}),
    "UK_IRR17_notification": (300, 0, 56, 0, {"U240": 100.0}),
    "UK_IRR17_registration": (300, 0, 56, 0, {"U240": 10.0}),
    "UK_IRR17_natural": (9, 2, 4, 0, {}),
}

# Progeny tables, by the `table` column of the progeny files. EPR Part 6
# Table 8 prints Ra-224+ and Ra-226+ twice, one list for use with Table 5 and
# one for Table 7; only Table 5 is shipped, so the Table 7 lists stay out.
EPR_TABLE3 = ("Part 3 Table 3",)
EPR_TABLE8 = ("Part 6 Table 8", "Part 6 Table 8 (where referred to in Table 5)")
EPR_PROGENY = EPR_TABLE3 + EPR_TABLE8 + ("Part 6 Table 8 (where referred to in Table 7)",)
IRR_PART1 = ("Schedule 7 Part 1",)
IRR_PART2 = ("Schedule 7 Part 2",)
IRR_PROGENY = IRR_PART1 + IRR_PART2

# "H-3 (tritiated compounds)", "C-11 (monoxide)": a nuclide in a chemical form.
QUALIFIED = re.compile(r"^(?P<base>\S+) \((?P<form>[^()]+)\)$")


class UkColumn:
    """One value column of a UK table, folded into `limits` keys.

    limits: key to value, in table order (a nuclide at the place of its first
    row); lse: the "+" value of a nuclide printed plain and with "+" where the
    two differ; same: such nuclides whose two values are equal; forms: the
    chemical-form rows as (printed label, key, value); form_only: keys printed
    only with a chemical form; plus: keys of the "+" rows; rows: printed rows.
    """

    def __init__(self, rows: list[dict], col: str, table: str):
        plain, plus, form_values, order = {}, {}, {}, []
        self.forms, self.rows = [], len(rows)
        for row in rows:
            label, cell = row["nuclide"].strip(), row[col].strip()
            require(cell != "", f"{table}: no value for {label!r}")
            value = number(cell)
            qualified = QUALIFIED.match(label)
            if qualified:
                key = plain_name(qualified["base"])
                self.forms.append((label, key, value))
                form_values.setdefault(key, set()).add(value)
            else:
                key, marker = limit_key(label)
                target = plus if marker == "+" else plain
                require(key not in target, f"{table}: {label} printed twice")
                target[key] = value
            if key not in order:
                order.append(key)
        self.limits, self.lse, self.same, self.form_only = {}, {}, [], []
        for key in order:
            if key in plain and key in plus:
                if plain[key] != plus[key]:
                    self.lse[key] = plus[key]
                else:
                    self.same.append(key)
            if key in plain or key in plus:
                self.limits[key] = plain.get(key, plus.get(key))
                continue
            # Printed only with a chemical form: that row gives the nuclide.
            require(len(form_values[key]) == 1,
                    f"{table}: the chemical forms of {key} give different values and no "
                    "plain row says which is the nuclide's")
            self.limits[key] = next(iter(form_values[key]))
            self.form_only.append(key)
        self.plus = list(plus)

    def note(self) -> str:
        """How the printed rows became keys, in words."""
        n_sec = sum(k.endswith("_sec") for k in self.limits)
        parts = [f"{self.rows} printed rows give {len(self.limits)} keys"
                 + (f", {n_sec} of them whole-chain _sec keys." if n_sec else ".")]
        for key, value in self.lse.items():
            parts.append(f"{key} is printed plain at {shown(self.limits[key])} and with '+' at "
                         f"{shown(value)}: the plain value is in limits and the '+' value in "
                         "limits_secular_equilibrium.")
        for key in self.same:
            parts.append(f"{key} is printed plain and with '+' at the same value "
                         f"({shown(self.limits[key])}): one limits entry.")
        by_key: dict[str, list[str]] = {}
        for label, key, value in self.forms:
            by_key.setdefault(key, []).append(f"'{label}' {shown(value)}")
        for key, labels in by_key.items():
            if key in self.form_only:
                parts.append(f"{key} is printed only with a chemical form ({', '.join(labels)}); "
                             f"that row gives {key}.")
            else:
                parts.append(f"The chemical-form rows of {key} ({', '.join(labels)}) are folded "
                             f"into {key}, whose plain row gives {shown(self.limits[key])}.")
        completed = [k[:-4] for k in self.limits if k.endswith("_sec")
                     and k[:-4] not in self.limits]
        if completed:
            parts.append("No plain row for " + ", ".join(completed) + ": loading adds the plain "
                         "entry at the _sec value.")
        return " ".join(parts)


def progeny(rows: list[dict], tables: tuple[str, ...], known: tuple[str, ...]) -> tuple[dict, dict]:
    """The "+" and "sec" daughter lists of the named progeny tables, in table order."""
    se, sec = {}, {}
    for row in rows:
        require(row["table"] in known, f"unknown progeny table {row['table']!r}")
        if row["table"] not in tables:
            continue
        name, marker = read_label(row["parent"].strip())
        require(marker in ("+", "sec"),
                f"progeny parent {row['parent']!r} is not a '+' or 'sec' row")
        target = se if marker == "+" else sec
        require(name not in target, f"{tables[0]}: progeny parent {row['parent']} listed twice")
        target[name] = [plain_name(d) for d in row["daughters"].split()]
        require(bool(target[name]), f"{tables[0]}: progeny parent {row['parent']} has no daughters")
    return se, sec


def check_uk_set(s: dict, column: UkColumn) -> None:
    """The counts the set must come to, and the joins between table and progeny lists."""
    name = s["name"]
    n_limits, n_sec_keys, n_se, n_sec, lse = UK_EXPECTED[name]
    check_counts(name, {"limits": s["limits"],
                        "_sec keys": [k for k in s["limits"] if k.endswith("_sec")],
                        "'+' parents": s["secular_equilibrium"],
                        "'sec' parents": s["secular_equilibrium_sec"]},
                 {"limits": n_limits, "_sec keys": n_sec_keys, "'+' parents": n_se,
                  "'sec' parents": n_sec})
    require(s["limits_secular_equilibrium"] == lse,
            f"{name}: limits_secular_equilibrium {s['limits_secular_equilibrium']}, expected {lse}")
    unlisted = [k for k in column.plus if k not in s["secular_equilibrium"]]
    require(not unlisted, f"{name}: '+' rows without a progeny list: {unlisted}")
    for parent in s["secular_equilibrium_sec"]:
        require(parent + "_sec" in s["limits"],
                f"{name}: 'sec' progeny list for {parent} but no {parent}_sec row")


def uk_set(column: UkColumn, se: dict, sec: dict, **fields) -> dict:
    retrieved = RETRIEVED_DE if fields["name"].startswith("UK_EPR16_") else RETRIEVED_OTHER
    s = record(limits=column.limits, jurisdiction="UK", units="Bq/g",
               secular_equilibrium={p: list(d) for p, d in se.items()},
               secular_equilibrium_sec={p: list(d) for p, d in sec.items()},
               limits_secular_equilibrium=column.lse, retrieved=retrieved, **fields)
    check_uk_set(s, column)
    return s


def names_of(keys) -> str:
    return ", ".join(keys)


def shown(value: float) -> str:
    """A value for the notes: 100 rather than 100.0, 0.01 as it is."""
    text = format_number(value)
    return text[:-2] if text.endswith(".0") else text


def build_epr(src: Path) -> dict:
    folder = src / "uk"
    t1 = UkColumn(read_csv(folder / "epr16_part3_table1.csv"), "bq_per_g", "EPR Part 3 Table 1")
    t2 = UkColumn(read_csv(folder / "epr16_part3_table2.csv"), "bq_per_g", "EPR Part 3 Table 2")
    t5 = UkColumn(read_csv(folder / "epr16_part6_table5.csv"), "bq_per_g", "EPR Part 6 Table 5")
    lists = read_csv(folder / "epr16_plus_parents.csv")
    se3, sec3 = progeny(lists, EPR_TABLE3, EPR_PROGENY)
    se8, sec8 = progeny(lists, EPR_TABLE8, EPR_PROGENY)
    # Table 3 was written for Table 2: the same parents, and one 'sec' list
    # for every 'sec' row of Tables 1 and 2. Table 8 may list parents Table 5
    # prints plain (its lists also serve Table 7), but not the other way round.
    require(sorted(t2.plus) == sorted(se3), "EPR Table 2 '+' rows and Table 3 parents differ")
    for column, sec in ((t1, sec3), (t2, sec3), (t5, sec8)):
        whole_chain = [k[:-4] for k in column.limits if k.endswith("_sec")]
        require(sorted(whole_chain) == sorted(sec),
                f"EPR 'sec' rows {whole_chain} and 'sec' progeny lists {list(sec)} differ")

    table3 = (
        f"secular_equilibrium holds the {len(se3)} '+' parents of Part 3 Table 3 and "
        f"secular_equilibrium_sec its {len(sec3)} 'sec' lists ({names_of(sec3)}), daughters in "
        "printed order; Table 3 serves Tables 1 and 2 alike. Table 3 was read from the text as "
        "made; later amendments to it, if any, were not checked."
    )
    out_of_scope = uk_set(
        t2, se3, sec3,
        name="UK_EPR16_out_of_scope", purpose="clearance",
        label="UK out of scope concentration, artificial radionuclides in solids",
        default_limit=0.01, min_half_life_scope=100.0,
        source=EPR16_SOURCE + "Part 3 Table 2", url=EPR16_TABLE2_URL,
        notes=" ".join([
            "Schedule 23 Part 3 Table 2 as substituted by S.I. 2018/428 (Schedule paragraph "
            "9), read from the text of that instrument on legislation.gov.uk; rows 158 onwards "
            "were read again from the revised text of the 2016 Regulations, and the two agree. "
            "The 2016 Table 2 is superseded and not used. Printed powers of ten were carried "
            "over exactly (Eu-152m is 100).",
            t2.note(),
            "The 'sec' rows (U-238sec and the like) are the whole-chain keys, such as U238_sec.",
            table3,
            "default_limit is the 0.01 Bq/g the table gives for radionuclides it does not list; "
            "its alternative, the concentration that gives 10 microsievert a year by reference "
            "to IAEA RS-G-1.7, is not something a table can carry. min_half_life_scope is 100 "
            "s: under Part 2 paragraph 7 a substance none of whose radionuclides has a "
            "half-life over 100 seconds is out of scope.",
        ]),
    )
    unmarked = [p for p in se3 if p not in t1.plus and p in t1.limits]
    norm = uk_set(
        t1, se3, sec3,
        name="UK_EPR16_norm", purpose="norm",
        label="UK out of scope concentration, NORM industrial activities in solids",
        source=EPR16_SOURCE + "Part 3 Table 1", url=EPR16_TABLE1_URL,
        notes=" ".join([
            "The solid column of Schedule 23 Part 3 Table 1 (NORM industrial activities), as "
            "amended by S.I. 2018/428 (Schedule paragraph 8), which raises exactly four entries "
            "from 0.5 to 1 Bq/g: U-238sec, Ra-226+, Th-232sec and Th-228+; Th-232 stays 5 and "
            "Ra-228+ stays 1.",
            t1.note(),
            "The 'sec' rows are the whole-chain keys U238_sec, U235_sec and Th232_sec.",
            table3,
            f"Table 1 itself marks only {len(t1.plus)} rows with '+' ({names_of(t1.plus)}); the "
            "parents it does not list cover no daughters"
            + (f", while {names_of(unmarked)}, printed without '+', "
               f"{'is a parent' if len(unmarked) == 1 else 'are parents'} here too, so "
               "daughters present count as covered by the plain value unless the 'sec' value "
               "applies" if unmarked else "")
            + ". No catch-all: radionuclides not in the table are reported as not covered.",
        ]),
    )
    extra = [p for p in se8 if p not in t5.plus]
    require(all(p in t5.limits for p in extra),
            f"EPR Table 8 parents missing from Table 5: {[p for p in extra if p not in t5.limits]}")
    exempt = uk_set(
        t5, se8, sec8,
        name="UK_EPR16_exempt_material", purpose="exemption",
        label="UK exemption concentration for keeping and using radioactive material",
        source=EPR16_SOURCE + "Part 6 Table 5", url=EPR16_TABLE5_URL,
        notes=" ".join([
            "Column 3 (maximum concentration, Bq/g) of Schedule 23 Part 6 Table 5, read from "
            "the text as made on legislation.gov.uk and checked against the revised text.",
            t5.note(),
            "The 'sec' rows are printed with a space ('Th-232 sec', 'U-238 sec') and are the "
            "whole-chain keys Th232_sec and U238_sec.",
            f"secular_equilibrium holds the {len(se8)} '+' parents of Part 6 Table 8 and "
            f"secular_equilibrium_sec its {len(sec8)} 'sec' lists ({names_of(sec8)}), "
            "daughters in printed order; S.I. 2018/428 (Schedule paragraph 35) reorders the "
            "members of the U-238 sec list and of the Ra-226+ list without changing them, and "
            "the amended order is kept. Table 8 gives Ra-224+ and Ra-226+ one list for use "
            "with Table 5 and a shorter one for Table 7; this set has the Table 5 lists."
            + (f" Table 8 also lists {names_of(extra)}, which Table 5 prints without '+' (Table "
               "8 serves Table 7 as well); "
               + ("it is a parent" if len(extra) == 1 else "they are parents")
               + " here like the others, so daughters present count as covered by the plain "
               "value." if extra else ""),
            "Table 5 gives radionuclides it does not list 1 Bq/g, or the value in the "
            "publication the Regulations name; the set carries no default_limit, because which "
            "of the two applies cannot be told from the table, so such nuclides are reported "
            "as not covered.",
        ]),
    )
    return {
        "_generated_by": GENERATED_BY,
        "_url": [EPR16_URL, EPR16_AMENDMENT_URL],
        "_extracted_from": "Environmental Permitting (England and Wales) Regulations 2016 "
                           "(S.I. 2016/1154), Schedule 23 Part 3 Tables 1 to 3 and Part 6 "
                           "Tables 5 and 8, as amended by S.I. 2018/428",
        "sets": [out_of_scope, norm, exempt],
    }


IRR17_PART1_NOTES = (
    "Column {col} of Schedule 7 Part 1 ({what}), read from the text of S.I. 2017/1075 on "
    "legislation.gov.uk; the table rests on one reading. {reading} The {n_se} '+' parents come "
    "from the progeny table under Part 1, which prints them without '+'; their daughters are in "
    "printed order (U238: {u238}). Part 1 has no 'sec' rows. default_limit "
    "is the {default} Bq/g the Schedule gives column {col} for radionuclides not listed. K-40 "
    "carries a footnote on potassium salts; its mark is dropped from the label."
)

IRR17_NOTES = (
    "Column 2 of Schedule 7 Part 2 (unprocessed natural radionuclides), complete: 9 rows. "
    "The page prints 'Th-232 sec' and 'U-238 sec' with a space; they are the whole-chain "
    "keys Th232_sec and U238_sec, and loading adds plain Th232 and U238 at the same value. "
    "The page gives no member list for the two 'sec' chains, so secular_equilibrium_sec is "
    "empty. The progeny table under Part 2 names Pb-210, Ra-226, Ra-228 and Th-228 as the '+' "
    "parents; their daughters are in printed order. K-40 carries a footnote mark whose text "
    "was not available."
)


def build_irr(src: Path) -> dict:
    folder = src / "uk"
    part1_rows = read_csv(folder / "irr17_schedule7_part1.csv")
    lists = read_csv(folder / "irr17_plus_parents.csv")
    se1, sec1 = progeny(lists, IRR_PART1, IRR_PROGENY)
    se2, sec2 = progeny(lists, IRR_PART2, IRR_PROGENY)
    # The progeny table under Part 1 lists exactly the parents Part 1 marks '+'.
    marked = [read_label(r["nuclide"])[0] for r in part1_rows if r["nuclide"].endswith("+")]
    require(marked == list(se1), "IRR Part 1 '+' rows and progeny parents differ")

    sets = []
    for name, col, label, default, what in [
        ("UK_IRR17_notification", 2, "UK exemption from notification, artificial radionuclides",
         0.01, "concentration in Bq/g up to which notification is not required, and "
               "registration of more than 1000 kg"),
        ("UK_IRR17_registration", 4, "UK exemption from registration, amounts up to 1000 kg",
         0.1, "concentration in Bq/g up to which registration of 1000 kg or less is not "
              "required"),
    ]:
        column = UkColumn(part1_rows, f"col{col}_bq_per_g", f"IRR Schedule 7 Part 1 column {col}")
        sets.append(uk_set(
            column, se1, sec1, name=name, label=label, default_limit=default, purpose="exemption",
            source=IRR17_SOURCE + f"Part 1 column {col}", url=IRR17_PART1_URL,
            notes=IRR17_PART1_NOTES.format(col=col, what=what, reading=column.note(),
                                           n_se=len(se1), default=shown(default),
                                           u238=names_of(se1["U238"])),
        ))
    natural = UkColumn(read_csv(folder / "irr17_schedule7_part2.csv"), "bq_per_g",
                       "IRR Schedule 7 Part 2")
    sets.append(uk_set(
        natural, se2, sec2,
        name="UK_IRR17_natural", purpose="exemption",
        label="UK exemption from notification, unprocessed natural radionuclides",
        source=IRR17_SOURCE + "Part 2 column 2", url=IRR17_URL, notes=IRR17_NOTES,
    ))
    return {
        "_generated_by": GENERATED_BY,
        "_url": [IRR17_PART1_URL, IRR17_URL],
        "_extracted_from": "Ionising Radiations Regulations 2017 (S.I. 2017/1075), "
                           "Schedule 7 Parts 1 and 2 and their progeny tables",
        "sets": sets,
    }


# --- US: Fetter 1990 and 10 CFR 61.55 ----------------------------------------

FETTER_URL = "https://doi.org/10.1016/0920-3796(90)90104-E"
NRC_URL = "https://www.ecfr.gov/current/title-10/chapter-I/part-61/subpart-D/section-61.55"
NRC_SOURCE = "10 CFR 61.55"

FETTER_NOTES = (
    "Table 2 of the study: class C specific-activity limits for activated metal, for nuclides "
    "with half-lives between 5 years and 1e12 years, in Ci/m3. The paper itself was not "
    "available; the values come from two independent code data sets that reproduce it (OpenMC "
    "and ALARA), which agree on every value they share. Where the paper gives a range, limits "
    "holds the conservative lower end and limits_upper the upper end; 15 upper ends are known "
    "and 7 are still unknown (probably Pd107, Sm151, Gd150 and Dy154, whose upper end may be "
    "'no limit', and three among the transuranics, which the ALARA data do not cover). The 20 "
    "nuclides the table gives no limit (theoretical maximum specific activity) are in "
    "unlimited; that list is not confirmed from the paper. Three isomers are keyed by their "
    "long-lived states, Eu150, Hf178_m2 and Ir192_m2, which are the states inside the paper's "
    "5-year to 1e12-year range (OpenMC keys them Eu150_m1, Hf178_m1 and Ir192_m1). Ho163 and "
    "Cm247 lie in that range but are in neither list. Row order: ascending Z, then A."
)

NRC_LONG_NOTES = (
    "Table 1 of 10 CFR 61.55 (long-lived radionuclides), as confirmed against the eCFR text "
    "and state copies. C-14, Ni-59 and Nb-94 in activated metal are metal_overrides (Ni-59 "
    "and Nb-94 are metal-only rows). The nCi/g rows are in limits_per_gram: Pu-241 3500, "
    "Cm-242 20000, and 100 for the alpha-emitting transuranics with half-life over 5 years. "
    "The regulation names no nuclides for that row; the 18 listed are the customary ones, "
    "and Am242_m1, Np236, Cm250 and Bk248 (half-lives over 5 years, alpha branches not "
    "checked) are not among them."
)

NRC_SHORT_NOTES = (
    "Table 2 of 10 CFR 61.55 (short-lived radionuclides), column {col}. Ni-63 in activated "
    "metal is a metal_overrides entry.{extra}"
)
NRC_SHORT_A_EXTRA = (
    " The row 'Total of all nuclides with less than 5 year half-life' (700 Ci/m3) is applied "
    "by the dynamic rule nrc_short_lived_class_a."
)
NRC_SHORT_BC_EXTRA = (
    " H-3, Co-60 and the total of nuclides under 5 years have no column {col} limit "
    "(practical limits such as external radiation and heat govern), so they are not listed."
)

NRC_TRU = ["Np237", "Pu238", "Pu239", "Pu240", "Pu242", "Pu244", "Am241", "Am243", "Cm243",
           "Cm244", "Cm245", "Cm246", "Cm247", "Cm248", "Bk247", "Cf249", "Cf250", "Cf251"]


def nrc_sets() -> list[dict]:
    """The four 10 CFR 61.55 sets, small enough to write out in full."""
    common = dict(units="Ci/m3", jurisdiction="US", source=NRC_SOURCE, url=NRC_URL,
                  retrieved=RETRIEVED_OTHER, purpose="disposal")
    per_gram = {n: 100.0 for n in NRC_TRU}
    per_gram.update({"Pu241": 3500.0, "Cm242": 20000.0})
    short = [  # (column, class, limits, Ni-63 in activated metal)
        (1, "A", {"H3": 40.0, "Co60": 700.0, "Ni63": 3.5, "Sr90": 0.04, "Cs137": 1.0}, 35.0),
        (2, "B", {"Ni63": 70.0, "Sr90": 150.0, "Cs137": 44.0}, 700.0),
        (3, "C", {"Ni63": 700.0, "Sr90": 7000.0, "Cs137": 4600.0}, 7000.0),
    ]
    sets = [record(
        name="NRC_long", label="10 CFR 61.55 Table 1, long lived radionuclides",
        limits={"C14": 8.0, "Tc99": 3.0, "I129": 0.08},
        metal_overrides={"C14": 80.0, "Ni59": 220.0, "Nb94": 0.2},
        limits_per_gram=per_gram, notes=NRC_LONG_NOTES, **common)]
    for col, cls, limits, metal in short:
        extra = NRC_SHORT_A_EXTRA if cls == "A" else NRC_SHORT_BC_EXTRA.format(col=col)
        sets.append(record(
            name=f"NRC_short_{cls}", label=f"10 CFR 61.55 Table 2 column {col}, Class {cls}",
            limits=limits, metal_overrides={"Ni63": metal},
            dynamic_rule="nrc_short_lived_class_a" if cls == "A" else None,
            notes=NRC_SHORT_NOTES.format(col=col, extra=extra), **common))
    return sets


def build_us(src: Path) -> dict:
    rows = read_csv(src / "us" / "fetter_table2.csv")
    limits, upper, unlimited = {}, {}, []
    for row in rows:
        name = plain_name(row["nuclide"])
        require(name not in limits and name not in unlimited, f"Fetter: {name} twice")
        if row["no_limit"].strip() == "1":
            require(not row["limit_ci_per_m3"].strip(), f"Fetter: {name} has a limit and no limit")
            unlimited.append(name)
            continue
        limits[name] = number(row["limit_ci_per_m3"])
        if row["upper_ci_per_m3"].strip():
            upper[name] = number(row["upper_ci_per_m3"])
            require(upper[name] > limits[name], f"Fetter: {name} range runs backwards")
    check_counts("Fetter", {"limits": limits, "upper": upper, "unlimited": unlimited},
                 {"limits": 81, "upper": 15, "unlimited": 20})
    fetter = record(
        name="Fetter", label="Fetter class C disposal limits", units="Ci/m3", purpose="disposal",
        limits=limits, jurisdiction="US", unlimited=unlimited, limits_upper=upper,
        source="Fetter, Cheng and Mann, Fusion Engineering and Design 13(2) (1990) 239-246, "
               "Table 2",
        url=FETTER_URL, retrieved=RETRIEVED_OTHER, notes=FETTER_NOTES,
    )
    return {
        "_generated_by": GENERATED_BY,
        "_url": [FETTER_URL, NRC_URL],
        "_extracted_from": "Fetter, Cheng and Mann (1990), Table 2; 10 CFR 61.55 Tables 1 and 2",
        "sets": [fetter] + nrc_sets(),
    }


# --- main --------------------------------------------------------------------

def build_all(src: Path) -> dict[str, dict]:
    eu, iaea = build_eu_iaea(src)
    documents = {
        "de_strlschv.json": build_de(src),
        "eu_bss.json": eu,
        "iaea.json": iaea,
        "uk_epr16.json": build_epr(src),
        "uk_irr17.json": build_irr(src),
        "us.json": build_us(src),
    }
    require(list(documents) == CATALOGUE,
            f"the files built, {list(documents)}, are not those core/data/catalogue.json lists, {CATALOGUE}")
    return documents


def render(document: dict) -> str:
    text = dump(document) + "\n"
    # The writer and the json module must agree on every value.
    require(json.loads(text) == document, "written JSON does not read back the same")
    return text


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sources", type=Path, default=DEFAULT_SOURCES,
                        help="reference-data folder (default: %(default)s)")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT,
                        help="output folder (default: %(default)s)")
    args = parser.parse_args(argv)
    try:
        files = {name: render(doc) for name, doc in build_all(args.sources).items()}
    except SourceError as err:
        print(f"build_limit_sets: {err}", file=sys.stderr)
        return 1
    args.out.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (args.out / name).write_text(text, encoding="utf-8", newline="\n")
    print(f"wrote {len(files)} files to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Regenerate the three embedded decay tables from their primary sources.

    python3 tools/build_decay_tables.py [--sources DIR] [--out DIR]

DIR for --sources is the data-sources folder (the one holding decay/); it
defaults to <repo>/../shared/data-sources. The tables are written to --out,
default <repo>/core/data:

- half_life.json      OpenMC's ENDF/B-VIII.0 half-lives, keys canonicalised
- atomic_mass.json    AME2020 ground-state masses, plus every metastable state
                      of the half-life table, and every one the ENDF/B-VIII.0
                      chain holds stable, carrying its ground-state mass
- alpha_fraction.json alpha branching of IAEA Livechart ground states

Standard library only. The output depends on the sources alone, so running
the script twice gives byte-identical files.
"""

from __future__ import annotations

import argparse
import csv
import json
import re
import sys
import xml.etree.ElementTree as ET
from decimal import Decimal
from pathlib import Path

GENERATED_BY = "tools/build_decay_tables.py"

HALF_LIFE_FILE = "openmc_half_life.json"
MASS_FILE = "ame2020_mass_1.mas20.txt"
LIVECHART_FILE = "livechart_ground_states.csv"
CHAIN_FILE = "chains/chain_endf_viii.0.xml"  # the chain whose half-lives the half-life table gives

OPENMC_COMMIT = "3f06a42abb89a9b09cb3f2e86680a31bae90cc08"

_SOURCE_KEY = re.compile(r"([a-z]{1,3})(\d+)(_m[1-9]\d*)?")
_CANONICAL = re.compile(r"[A-Z][a-z]{0,2}\d+(_m[1-9]\d*)?")


class SourceError(Exception):
    """A source file does not look the way this script expects."""


def _canonical_from_lower(key: str) -> str:
    match = _SOURCE_KEY.fullmatch(key)
    if match is None:
        raise SourceError(f"{HALF_LIFE_FILE}: unexpected nuclide key {key!r}")
    symbol, mass_number, level = match.groups()
    return symbol.capitalize() + mass_number + (level or "")


def _ground_state(name: str) -> str:
    return name.split("_m", 1)[0]


def _check_name(name: str, where: str) -> str:
    if _CANONICAL.fullmatch(name) is None:
        raise SourceError(f"{where}: {name!r} is not a canonical nuclide name")
    return name


def _insert(table: dict[str, float], name: str, value: float, where: str) -> None:
    if name in table:
        raise SourceError(f"{where}: {name} appears twice")
    table[name] = value


# --- half-lives --------------------------------------------------------------

def read_half_lives(path: Path) -> dict[str, float]:
    raw = json.loads(path.read_text(encoding="utf-8"))
    if not isinstance(raw, dict):
        raise SourceError(f"{path.name}: expected one JSON object")
    table: dict[str, float] = {}
    for key, value in raw.items():
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise SourceError(f"{path.name}: {key} has a non-numeric half-life")
        value = float(value)
        if not (0.0 < value < float("inf")):
            raise SourceError(f"{path.name}: {key} has half-life {value!r}")
        _insert(table, _canonical_from_lower(key), value, path.name)
    return table


# --- atomic masses -----------------------------------------------------------

def read_ame_masses(path: Path) -> dict[str, float]:
    """Ground-state atomic masses in u for every AME2020 line with Z >= 1."""
    lines = path.read_text(encoding="ascii").splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if "(micro-u)" in line) + 1
    except StopIteration:
        raise SourceError(f"{path.name}: column header not found") from None
    table: dict[str, float] = {}
    for number, line in enumerate(lines[start:], start + 1):
        if not line.strip():
            continue
        try:
            n, z, a = int(line[4:9]), int(line[9:14]), int(line[14:19])
        except ValueError:
            raise SourceError(f"{path.name}:{number}: not a data line") from None
        if n + z != a:
            raise SourceError(f"{path.name}:{number}: N + Z != A")
        if z == 0:
            continue  # the free neutron
        name = _check_name(line[20:23].strip() + str(a), f"{path.name}:{number}")
        # '#' in place of the decimal point marks an estimated value; it is
        # still the evaluation's number.
        whole = line[106:109].strip()
        micro = line[110:123].strip().replace("#", ".")
        try:
            # Exact decimal arithmetic, then one correctly rounded conversion.
            mass = float(Decimal(whole) + Decimal(micro) / Decimal(1_000_000))
        except ArithmeticError:
            raise SourceError(f"{path.name}:{number}: bad atomic mass") from None
        if not mass > 0.0:
            raise SourceError(f"{path.name}:{number}: bad atomic mass")
        _insert(table, name, mass, path.name)
    return table


def read_stable_isomers(path: Path) -> list[str]:
    """The metastable states the chain holds stable (a nuclide with no half_life): the half-life table
    leaves them out as it does every stable nuclide, and only a mass of their own makes them known
    (Ta180_m1, whose decay has never been seen)."""
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as exc:
        raise SourceError(f"{path.name}: not readable as XML: {exc}") from None
    names = [_check_name(e.get("name", ""), path.name) for e in root.iter("nuclide")
             if "half_life" not in e.attrib and "_m" in e.get("name", "")]
    return sorted(set(names))


def build_masses(ame: dict[str, float], half_lives: dict[str, float],
                 stable_isomers: list[str]) -> dict[str, float]:
    table = dict(ame)
    for name in [*half_lives, *stable_isomers]:
        ground = _ground_state(name)
        if ground == name:
            continue
        if ground not in ame:
            raise SourceError(f"{MASS_FILE}: no mass for {ground}, ground state of {name}")
        _insert(table, name, ame[ground], "metastable masses")
    return table


# --- alpha fractions ---------------------------------------------------------

def read_livechart(path: Path) -> tuple[list[dict[str, str]], str]:
    with path.open(encoding="utf-8", newline="") as fh:
        rows = list(csv.DictReader(fh))
    dates = {row["Extraction_date"] for row in rows}
    if len(dates) != 1:
        raise SourceError(f"{path.name}: mixed extraction dates {sorted(dates)}")
    return rows, dates.pop()


def build_alpha_fractions(rows: list[dict[str, str]]) -> dict[str, float]:
    """Alpha branching fraction of every ground state that has one.

    Only the mode code `A` counts (B-A, B+A and ECA are beta-delayed alpha
    emission). An `A` listed without a percentage takes 100 minus the other
    listed modes when all of those have a number, and is skipped otherwise.
    """
    table: dict[str, float] = {}
    for row in rows:
        z, n = int(float(row["z"])), int(float(row["n"]))
        if z < 1:
            continue
        name = _check_name(row["symbol"].strip().capitalize() + str(z + n), LIVECHART_FILE)
        modes = []
        for k in (1, 2, 3):
            code = row[f"decay_{k}"].strip()
            if code:
                text = row[f"decay_{k}_%"].strip()
                modes.append((code, Decimal(text) if text else None))
        percent = Decimal(0)
        for i, (code, value) in enumerate(modes):
            if code != "A":
                continue
            if value is None:
                others = [v for j, (_, v) in enumerate(modes) if j != i]
                if all(v is not None for v in others):
                    value = Decimal(100) - sum(others, Decimal(0))
                else:
                    continue
            percent += value
        if percent <= 0:
            continue
        if percent > 100:
            raise SourceError(f"{LIVECHART_FILE}: {name} has alpha branch {percent} %")
        _insert(table, name, float(percent / Decimal(100)), LIVECHART_FILE)
    return table


# --- output ------------------------------------------------------------------

def render(header: dict[str, str], values: dict[str, float]) -> str:
    doc: dict[str, object] = dict(header)
    doc["_generated_by"] = GENERATED_BY
    doc["values"] = {name: values[name] for name in sorted(values)}
    return json.dumps(doc, indent=2, ensure_ascii=False, allow_nan=False) + "\n"


def build(sources: Path) -> dict[str, str]:
    """Return {file name: document text} for the three tables."""
    decay = sources / "decay"
    if not decay.is_dir() and (sources / HALF_LIFE_FILE).is_file():
        decay = sources  # pointed straight at the decay folder
    half_lives = read_half_lives(decay / HALF_LIFE_FILE)
    masses = build_masses(read_ame_masses(decay / MASS_FILE), half_lives, read_stable_isomers(decay / CHAIN_FILE))
    rows, extracted = read_livechart(decay / LIVECHART_FILE)
    alpha = build_alpha_fractions(rows)

    openmc = f"https://github.com/openmc-dev/openmc/blob/{OPENMC_COMMIT}"
    return {
        "half_life.json": render({
            "_source": "ENDF/B-VIII.0 decay sublibrary half-lives, as shipped by OpenMC",
            "_url": f"{openmc}/openmc/data/half_life.json",
            "_origin": (f"openmc-dev/openmc openmc/data/half_life.json at commit {OPENMC_COMMIT}; "
                        "lower-case keys given canonical capitalisation, values unchanged"),
            "_note": ("Half-lives in seconds. Nuclides absent from this table are stable "
                      "when they have an atomic mass."),
        }, half_lives),
        "atomic_mass.json": render({
            "_source": "AME2020 atomic mass evaluation (mass.mas20)",
            "_url": "https://www-nds.iaea.org/amdc/ame2020/mass_1.mas20.txt",
            "_origin": (f"openmc-dev/openmc openmc/data/mass_1.mas20.txt at commit {OPENMC_COMMIT}, "
                        "an unchanged copy of the AMDC file"),
            "_reference": ("W.J. Huang, M. Wang, F.G. Kondev, G. Audi, S. Naimi, "
                           "Chinese Physics C 45 (2021) 030002 and 030003"),
            "_note": ("Relative atomic masses in u for every ground state with Z >= 1, "
                      "estimated (#) values included. Each metastable state of the half-life "
                      "table, and each the ENDF/B-VIII.0 chain holds stable, carries the mass of "
                      "its ground state."),
        }, masses),
        "alpha_fraction.json": render({
            "_source": "IAEA Nuclear Data Section Livechart, ground-state table",
            "_url": "https://nds.iaea.org/relnsd/v1/data?fields=ground_states&nuclides=all",
            "_retrieved": extracted,
            "_note": ("Fraction of decays by alpha emission for ground states with a non-zero "
                      "alpha branch: the sum of the 'A' mode percentages over 100 (beta-delayed "
                      "alpha modes excluded). An 'A' listed without a percentage takes 100 minus "
                      "the other listed modes when those all have one; this gives Dy161 and "
                      "Tl183 1.0 from blank branching in the source. No metastable entries."),
        }, alpha),
    }


def main(argv: list[str] | None = None) -> int:
    repo = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sources", type=Path, default=repo.parent / "shared" / "data-sources",
                        help="data-sources folder holding decay/ (default: %(default)s)")
    parser.add_argument("--out", type=Path, default=repo / "core" / "data",
                        help="output folder (default: %(default)s)")
    args = parser.parse_args(argv)
    try:
        documents = build(args.sources)
    except (OSError, SourceError, ValueError, KeyError) as exc:
        print(f"build_decay_tables: {exc}", file=sys.stderr)
        return 1
    args.out.mkdir(parents=True, exist_ok=True)
    for file_name, text in documents.items():
        (args.out / file_name).write_bytes(text.encode("utf-8"))
        print(f"wrote {args.out / file_name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

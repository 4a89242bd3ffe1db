#!/usr/bin/env python3
"""Regenerate the embedded decay chain from OpenMC's ENDF/B-VIII.0 depletion chain.

    python3 tools/build_decay_chain.py [--sources DIR] [--out DIR]

DIR for --sources is the data-sources folder (the one holding decay/); it
defaults to <repo>/../shared/data-sources. The chain is written to --out,
default <repo>/core/data, as decay_chain.json: for each radioactive nuclide
its half-life in seconds and the branches it keeps, [target, ratio], in the
order of the source file.

A branch that produces nothing the chain tracks is dropped: spontaneous
fission, a decay without a target, a decay to the nuclide itself, and a
branch whose ratio is zero. The checks below run on every branch of the
source before that: the script fails when a ratio is not a finite number in
[0, 1], when a nuclide's ratios do not sum to 1 within 1e-6, when a kept
target is not a canonical nuclide name, or when a half-life differs from
OpenMC's half-life table beside the chain.

Standard library only. The output depends on the sources alone, so running
the script twice gives byte-identical files.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import math
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

GENERATED_BY = "tools/build_decay_chain.py"

CHAIN_FILE = "chains/chain_endf_viii.0.xml"
HALF_LIFE_FILE = "openmc_half_life.json"
OUTPUT_FILE = "decay_chain.json"

# The file the header describes; another file needs a new header.
DATA_COMMIT = "edb6ef181746d742209e7de404c67d8f1a2e6aeb"
CHAIN_SHA256 = "71d56f84b72a19869d12a5bdb0bf4209278daddbef59cd34281170747006a744"

RATIO_SUM_TOLERANCE = 1e-6

# The element symbols by proton number, as the core reads them.
ELEMENTS = tuple(json.loads((Path(__file__).resolve().parent.parent / "core" / "data" / "elements.json")
                            .read_text(encoding="utf-8"))["symbols"])
MAX_MASS_NUMBER = 300

# Symbol, mass number without leading zero, optional metastable level 1 to 9.
_CANONICAL = re.compile(r"([A-Z][a-z]{0,2})([1-9]\d*)(_m[1-9])?")
_LOWER_KEY = re.compile(r"([a-z]{1,3})(\d+)(_m[1-9]\d*)?")


class SourceError(Exception):
    """A source file does not look the way this script expects."""


def is_canonical(name: str) -> bool:
    match = _CANONICAL.fullmatch(name)
    if match is None:
        return False
    symbol, mass_number, _ = match.groups()
    return symbol in ELEMENTS and int(mass_number) <= MAX_MASS_NUMBER


def _ratio(text: str | None, where: str) -> float:
    if text is None:
        raise SourceError(f"{where} has no branching_ratio")
    try:
        value = float(text)
    except ValueError:
        raise SourceError(f"{where} has branching_ratio {text!r}, which is not a number") from None
    if not (math.isfinite(value) and 0.0 <= value <= 1.0):
        raise SourceError(f"{where} has branching_ratio {text!r}, outside [0, 1]")
    return value


def read_chain(path: Path) -> tuple[dict[str, tuple[float, list[tuple[str, float]]]], dict[str, int]]:
    """The radioactive nuclides with their kept branches, and how many
    branches of each kind were dropped."""
    root = ET.parse(path).getroot()
    chain: dict[str, tuple[float, list[tuple[str, float]]]] = {}
    dropped = {"sf": 0, "no target": 0, "to itself": 0, "zero ratio": 0}
    for element in root.iter("nuclide"):
        name = element.get("name")
        if name is None or not is_canonical(name):
            raise SourceError(f"{path.name}: nuclide name {name!r} is not canonical")
        decays = element.findall("decay")
        half_life_text = element.get("half_life")
        if half_life_text is None:
            if decays:
                raise SourceError(f"{path.name}: {name} has decays but no half-life")
            continue
        half_life = float(half_life_text)
        if not (math.isfinite(half_life) and half_life > 0.0):
            raise SourceError(f"{path.name}: {name} has half-life {half_life_text!r}")
        if name in chain:
            raise SourceError(f"{path.name}: {name} appears twice")

        total = 0.0
        kept: list[tuple[str, float]] = []
        for decay in decays:
            kind, target = decay.get("type"), decay.get("target")
            where = f"{path.name}: the {kind} decay of {name}"
            ratio = _ratio(decay.get("branching_ratio"), where)
            total += ratio
            if kind == "sf":
                dropped["sf"] += 1
            elif target is None:
                dropped["no target"] += 1
            elif target == name:
                dropped["to itself"] += 1
            elif ratio == 0.0:
                dropped["zero ratio"] += 1
            elif not is_canonical(target):
                raise SourceError(f"{where} has target {target!r}, which is not a canonical nuclide name")
            else:
                kept.append((target, ratio))
        if abs(total - 1.0) > RATIO_SUM_TOLERANCE:
            raise SourceError(f"{path.name}: the branching ratios of {name} sum to {total!r}, not 1")
        chain[name] = (half_life, kept)
    if not chain:
        raise SourceError(f"{path.name}: no radioactive nuclide")
    return chain, dropped


def check_half_lives(chain: dict[str, tuple[float, list[tuple[str, float]]]], path: Path) -> None:
    """The chain's half-lives must be those of the embedded half-life table's source."""
    raw = json.loads(path.read_text(encoding="utf-8"))
    table: dict[str, float] = {}
    for key, value in raw.items():
        match = _LOWER_KEY.fullmatch(key)
        if match is None:
            raise SourceError(f"{path.name}: unexpected nuclide key {key!r}")
        symbol, mass_number, level = match.groups()
        table[symbol.capitalize() + mass_number + (level or "")] = float(value)
    if set(table) != set(chain):
        extra = sorted(set(chain) - set(table))[:5]
        missing = sorted(set(table) - set(chain))[:5]
        raise SourceError(f"{path.name} and the chain list different nuclides: "
                          f"only in the chain {extra}, only in the table {missing}")
    for name, (half_life, _) in chain.items():
        if table[name] != half_life:
            raise SourceError(f"{name}: half-life {half_life!r} in the chain, {table[name]!r} in {path.name}")


def render(header: dict[str, str], chain: dict[str, tuple[float, list[tuple[str, float]]]]) -> str:
    """One line per nuclide, in byte order of the names."""
    lines = ["{"]
    for key, value in header.items():
        lines.append(f"  {json.dumps(key)}: {json.dumps(value, ensure_ascii=False)},")
    lines.append(f'  "_generated_by": {json.dumps(GENERATED_BY)},')
    lines.append('  "nuclides": {')
    names = sorted(chain)
    for i, name in enumerate(names):
        half_life, branches = chain[name]
        entry = {"half_life": half_life, "branches": [[target, ratio] for target, ratio in branches]}
        text = json.dumps(entry, separators=(", ", ": "), allow_nan=False)
        lines.append(f"    {json.dumps(name)}: {text}{',' if i + 1 < len(names) else ''}")
    lines.append("  }")
    lines.append("}")
    return "\n".join(lines) + "\n"


def build(sources: Path) -> dict[str, str]:
    """Return {file name: document text}."""
    decay = sources / "decay"
    if not decay.is_dir() and (sources / CHAIN_FILE).is_file():
        decay = sources  # pointed straight at the decay folder
    path = decay / CHAIN_FILE
    digest = hashlib.sha256(path.read_bytes()).hexdigest()
    if digest != CHAIN_SHA256:
        raise SourceError(f"{path.name} has sha256 {digest}, not that of the file at commit {DATA_COMMIT}")
    chain, dropped = read_chain(path)
    check_half_lives(chain, decay / HALF_LIFE_FILE)

    branches = sum(len(kept) for _, kept in chain.values())
    return {
        OUTPUT_FILE: render({
            "_source": "ENDF/B-VIII.0 decay sublibrary, as OpenMC's depletion chain chain_endf_viii.0.xml",
            "_url": f"https://github.com/openmc-dev/data/blob/{DATA_COMMIT}/openmc_data/depletion/chain_endf_viii.0.xml",
            "_origin": (f"openmc-dev/data openmc_data/depletion/chain_endf_viii.0.xml at commit {DATA_COMMIT} "
                        f"(sha256 {CHAIN_SHA256}): every nuclide with a half-life, its half-life and its "
                        "<decay> children as [target, branching_ratio] in file order; names and values unchanged"),
            "_note": (f"{len(chain)} radioactive nuclides, {branches} branches; half-lives in seconds, equal to "
                      "half_life.json. A branch that produces nothing tracked is dropped, so a nuclide's ratios "
                      "may sum to less than 1: the dropped share of its decays leaves the chain. Dropped: "
                      f"spontaneous fission ({dropped['sf']} branches, whatever target the file gives), "
                      f"decays without a target ({dropped['no target']}: He5's alpha), decays to the nuclide "
                      f"itself ({dropped['to itself']}: Es258's ec/beta+ branch, 0.5, a slip in the data) and "
                      f"branches with ratio 0 ({dropped['zero ratio']}). Before dropping, every nuclide's ratios "
                      "were checked to sum to 1 within 1e-6."),
        }, chain),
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
    except (OSError, SourceError, ValueError, KeyError, ET.ParseError) as exc:
        print(f"build_decay_chain: {exc}", file=sys.stderr)
        return 1
    args.out.mkdir(parents=True, exist_ok=True)
    for file_name, text in documents.items():
        (args.out / file_name).write_bytes(text.encode("utf-8"))
        print(f"wrote {args.out / file_name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

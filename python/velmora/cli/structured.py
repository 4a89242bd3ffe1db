"""``--json`` and ``--csv``: what a command found as data rather than text.

Each command gives records, one per row, with the columns its help lists; the
numbers are the library's, unrounded. JSON is a list of the records (an object
for a command of one row); CSV has a header row naming the columns. A value
that is not there (a set not assessed has no index) is null in JSON and an
empty cell in CSV; a number beyond any (an infinite limit) is null as well,
and the record says why."""

from __future__ import annotations

import argparse
import csv
import json
import math
import sys
from collections.abc import Mapping, Sequence
from typing import Any


def add_format_options(parser: argparse.ArgumentParser, columns: Sequence[str], what: str,
                       json_help: str | None = None) -> None:
    """--json and --csv, one or the other, with the columns they give."""
    group = parser.add_mutually_exclusive_group()
    listed = ", ".join(columns)
    group.add_argument("--json", action="store_true",
                       help=json_help or f"print {what} as JSON, a list of objects with the keys: {listed}")
    group.add_argument("--csv", action="store_true",
                       help=f"print {what} as CSV with a header row; the columns: {listed}")


def structured(args: argparse.Namespace) -> bool:
    return bool(getattr(args, "json", False) or getattr(args, "csv", False))


def plain(value: Any) -> Any:
    """A value JSON can hold: no infinity or NaN (null)."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def cell(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return "" if not math.isfinite(value) else repr(value)  # repr gives the double back exactly
    return str(value)


def emit(args: argparse.Namespace, columns: Sequence[str], records: Sequence[Mapping[str, Any]],
         single: bool = False) -> None:
    """Prints the records as --json or --csv asks (`single`: JSON gives the one record as an object)."""
    if args.csv:
        writer = csv.writer(sys.stdout, lineterminator="\n")
        writer.writerow(columns)
        for record in records:
            writer.writerow([cell(record.get(column)) for column in columns])
        return
    rows = [{column: plain(record.get(column)) for column in columns} for record in records]
    print(json.dumps(rows[0] if single else rows, indent=2, allow_nan=False))


# The columns of each command, as their help and README.md list them.
SETS = ("name", "jurisdiction", "purpose", "units", "nuclides", "default_limit", "threshold", "label")
ASSESS = ("limit_set", "purpose", "units", "index", "threshold", "uncovered_fraction", "verdict", "not_assessed")
CLASSIFY = ("nrc_class", "nrc_reason", "nrc_long_lived", "nrc_short_a", "nrc_short_b", "nrc_short_c",
            "uk_category", "uk_reason", "uk_alpha_bq_per_g", "uk_beta_gamma_bq_per_g",
            "uk_tritium_and_c14_bq_per_g", "uk_total_bq_per_g")
COOL = ("limit_set", "time_s", "index", "threshold", "uncovered_fraction", "verdict", "time_to_clear_s")
VECTOR = ("limit_set", "units", "key", "key_limit", "note")
ITEMS = ("limit_set", "item", "index", "uncertainty", "decision_index", "coverage_factor", "threshold", "verdict",
         "not_assessed")
REPORT = ("limit_set", "purpose", "units", "index", "threshold", "uncovered_fraction", "verdict", "not_assessed",
          "clearance_time_s", "nrc_class", "uk_category")


def result_record(name: str, result: Any, units: str, purpose: str, reason: str | None) -> dict[str, Any]:
    """A set's row: its index and verdict (the library's), or why it was not assessed."""
    if result is None:
        return {"limit_set": name, "purpose": purpose, "units": units, "not_assessed": reason}
    return {"limit_set": name, "purpose": purpose, "units": units, "index": result.index,
            "threshold": result.threshold, "uncovered_fraction": result.uncovered_fraction,
            "verdict": result.verdict}

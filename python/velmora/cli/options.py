"""The options several commands share, and the help texts on their input files."""

from __future__ import annotations

import argparse
import math

from velmora.cli.inputs import DEFAULT_KIND, KINDS, number


def positive(text: str) -> float:
    try:
        value = number(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be a positive number, not {text}")
    return value


def add_material_options(parser: argparse.ArgumentParser, default: str) -> None:
    """What the amounts are, and what the material is besides them."""
    kinds = "; ".join(f"{kind}: {what}" for kind, (_, what, _) in KINDS.items())
    parser.add_argument("--kind", choices=KINDS, default=None,
                        help=f"what the amounts are ({kinds}). Default: {default}")
    add_bulk_options(parser)


def add_bulk_options(parser: argparse.ArgumentParser) -> None:
    """The density, volume and metal of a material whose amounts say nothing of them."""
    parser.add_argument("--density", type=positive, metavar="D",
                        help="the mass density in g/cm3; limits per volume (Ci/m3) need it")
    parser.add_argument("--volume", type=positive, metavar="V",
                        help="the volume in cm3; limits on total activity (Bq) need the total mass")
    parser.add_argument("--metal", action="store_true",
                        help="the material is activated metal (sets with limits of their own for metal use them)")


def add_code_options(parser: argparse.ArgumentParser, step: bool) -> None:
    """Which material (and step) of an activation code's output."""
    parser.add_argument("--material", metavar="ID",
                        help="the material of OpenMC depletion results (its id, as the file spells it); needed when "
                             "the file holds more than one")
    if step:
        parser.add_argument("--step", type=int, metavar="N",
                            help="the step of OpenMC depletion results or FISPACT-II output (0 for the first, -1 for "
                                 "the last); needed when the file holds more than one")


CODE_FILES = """\
FILE may also be OpenMC depletion results (depletion_results.h5) or FISPACT-II
output (the .out file), told by their content: the atoms of one material at
one step (--material, --step), with the volume or density the file gives.
"""


KIND_DEFAULT = f"the kind the CSV file's amount column is headed with, else {DEFAULT_KIND}"
INVENTORY_FILES = """\
FILE is a CSV file or a JSON file. The CSV file's first row names its columns:
'nuclide' (or 'radionuclide', 'isotope') and 'amount' (or the kind of the
amounts: atoms, atom-densities, masses, mass-fractions, bq-per-g or Bq/g),
letter case ignored; blank lines and lines starting with '#' are skipped.
The JSON file is an object of nuclide name to amount. Each nuclide is given
once, under any spelling velmora reads (Co60, Co-60, Am242m). FILE '-' is
standard input; a pipe or a FIFO is read as well.

example:
  nuclide,amount
  # drum 17, gamma spectrometry, Bq/g
  Co-60,0.32
  Cs-137,1.5
"""

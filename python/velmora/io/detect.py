"""Telling an activation code's output by its content: the HDF5 signature of
OpenMC's depletion results, the banner at the head of FISPACT-II's output."""

from __future__ import annotations

import os
from typing import Literal

HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
# FISPACT-II prints its name, letter-spaced under the banner, in the first lines of every output.
FISPACT_MARKS = (b"F I S P A C T - I I", b"FISPACT-II")
HEAD = 8192  # bytes in which the marks are looked for

Kind = Literal["openmc", "fispact"]


def content_kind(data: bytes) -> Kind | None:
    """The kind of a file from its bytes (its first HEAD bytes are enough): as `file_kind`."""
    head = data[:HEAD]
    if head.startswith(HDF5_SIGNATURE):
        return "openmc"
    if any(mark in head for mark in FISPACT_MARKS):
        return "fispact"
    return None


def file_kind(path: str | os.PathLike[str]) -> Kind | None:
    """"openmc" for an HDF5 file (read as OpenMC depletion results), "fispact" for
    FISPACT-II output, None for anything else (or a file that cannot be read).

    It reads the head of the file: a pipe or a FIFO given here loses those bytes
    for whoever reads it next, so a stream is read whole and told by `content_kind`.

    Parameters
    ----------
    path : str or os.PathLike
        The file.

    Returns
    -------
    {"openmc", "fispact"} or None
        What the file holds.
    """
    try:
        with open(path, "rb") as f:
            head = f.read(HEAD)
    except OSError:
        return None
    return content_kind(head)

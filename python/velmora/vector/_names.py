"""The nuclide names of a vector and of the mappings given with it, read
once each, and the key a nuclide is scaled from by default."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from velmora import _core


def read_nuclide(text: object, spelled: dict[str, str], what: str) -> str:
    """The canonical name of one nuclide of the vector, refusing chains and repeats."""
    if not isinstance(text, str):
        raise TypeError(f"a nuclide name is a str, not {type(text).__name__}")
    try:
        label, marker = _core.parse_regulatory(text)
    except ValueError as error:
        raise ValueError(f"{text!r} is not a single nuclide: {error}") from None
    if marker is not None:
        raise ValueError(f"{text!r} names a chain ('{marker}'), not a single nuclide: give the {what} of the parent "
                         "and of each daughter on its own")
    nuclide = _core.normalise(text)
    if nuclide in spelled:
        raise ValueError(f"{text!r} is {nuclide}, already given as {spelled[nuclide]!r}: give each nuclide once")
    spelled[nuclide] = text
    if not _core.default_decay_data().knows(nuclide):
        raise ValueError(f"{nuclide} is not in velmora's decay tables, so it cannot be decayed or scaled")
    return nuclide


def once(mapping: Mapping[Any, Any], what: str) -> dict[str, Any]:
    """``mapping`` by canonical nuclide name, refusing two spellings of one nuclide
    (the later one would otherwise silently replace the earlier)."""
    if not isinstance(mapping, Mapping):
        raise TypeError(f"{what} is a mapping of nuclide name to value, not {type(mapping).__name__}")
    out: dict[str, Any] = {}
    spelled: dict[str, str] = {}
    for text, value in mapping.items():
        if not isinstance(text, str):
            raise TypeError(f"{what}: a nuclide name is a str, not {type(text).__name__}")
        nuclide = _core.normalise(text)
        if nuclide in spelled:
            raise ValueError(f"{what}: {text!r} is {nuclide}, already given as {spelled[nuclide]!r}: give each "
                             "nuclide once")
        spelled[nuclide] = text
        out[nuclide] = value
    return out


def closest_key(nuclide: str, keys: Sequence[str]) -> str:
    """The default tie: a key of the same element, else the key closest in atomic number."""
    z = _core.atomic_number(nuclide)
    return min(sorted(keys), key=lambda key: abs(_core.atomic_number(key) - z))

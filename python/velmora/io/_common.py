"""What the readers of activation-code outputs share: their errors, the import
of an optional extra, and the reading of a code's nuclide names as ours."""

from __future__ import annotations

import operator
import os
import warnings
from collections.abc import Iterable, Mapping
from types import ModuleType
from typing import Any

import velmora
from velmora import _extras
from velmora._extras import MissingExtraError as MissingExtraError  # the readers' error too


class ReadError(velmora.Error, ValueError):
    """A file that cannot be read as the output it is taken for; the message
    names the file and the problem."""


class MaterialNotFoundError(velmora.Error, KeyError):
    """A material id that the file does not hold."""

    def __str__(self) -> str:  # the message, not KeyError's quoted repr of it
        return str(self.args[0]) if self.args else ""


def file_path(path: Any) -> str:
    """The path a reader was given, as a str; a TypeError naming the argument for anything else."""
    try:
        return os.fspath(path)
    except TypeError:
        raise TypeError(f"path must be a str or an os.PathLike, not {type(path).__name__}") from None


def shown(path: str | os.PathLike[str]) -> str:
    """The file as messages name it."""
    return os.fspath(path)


def require(module: str, extra: str, what: str) -> ModuleType:
    """Imports `module` for reading `what`, or says which extra of velmora installs it."""
    return _extras.require(module, extra, f"reading {what}")


def step_index(path: str | os.PathLike[str], step: int, count: int, what: str = "step") -> int:
    """`step` as an index into `count` steps (negative counts from the end); IndexError when out of range."""
    if isinstance(step, bool):
        raise TypeError(f"the {what} must be an int, not bool")
    try:
        step = operator.index(step)  # an int, or NumPy's
    except TypeError:
        raise TypeError(f"the {what} must be an int, not {type(step).__name__}") from None
    if not -count <= step < count:
        held = f"{what}s 0 to {count - 1}" if count else f"no {what}s"
        raise IndexError(f"{shown(path)}: there is no {what} {step}; the file holds {held}")
    return step % count


def canonical_names(names: Iterable[str], path: str | os.PathLike[str]) -> list[str]:
    """The codes' nuclide names in ours (Co60, Ag110_m1); a name velmora cannot
    read is an error naming the file."""
    result = []
    for name in names:
        try:
            result.append(velmora.normalise(name))
        except velmora.NuclideNameError as error:
            raise ReadError(f"{shown(path)}: the nuclide {name!r} cannot be read: {error}") from None
    return result


def unknown_nuclides(names: Iterable[str], decay_data: velmora.DecayData | None = None) -> list[str]:
    """The names that the decay data (velmora's own by default) knows neither as stable nor as radioactive."""
    data = decay_data or velmora.default_decay_data()
    return [name for name in names if not data.knows(name)]


def refuse_or_drop_unknown(path: str | os.PathLike[str], shares: Mapping[str, float], drop_unknown: bool) -> None:
    """Refuses the nuclides velmora's decay data does not know (`shares`: each one's
    largest share of a material's atoms), or, with `drop_unknown`, warns that they
    are left out."""
    if not shares:
        return
    listed = ", ".join(f"{name} ({share:.3g} of the atoms)" for name, share in shares.items())
    if not drop_unknown:
        error = velmora.UnknownNuclideError(
            f"{shown(path)}: velmora's decay data does not know {listed}; pass drop_unknown=True to leave "
            f"{'it' if len(shares) == 1 else 'them'} out")
        error.name = next(iter(shares))
        raise error
    warnings.warn(f"{shown(path)}: left out {'a nuclide' if len(shares) == 1 else 'nuclides'} velmora's decay data "
                  f"does not know: {listed} (the largest share of any material's atoms)", UserWarning, stacklevel=4)

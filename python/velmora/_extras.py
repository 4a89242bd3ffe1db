"""The optional packages velmora uses, imported when first needed, and the
error that names the extra installing one that is missing."""

from __future__ import annotations

import importlib
from types import ModuleType

from velmora import _core


class MissingExtraError(_core.Error, ImportError):
    """The package a task needs is not installed; the message names the extra
    that installs it."""


def require(module: str, extra: str, what: str) -> ModuleType:
    """Imports `module` for `what` (a task, "reading OpenMC depletion results"), or
    says which extra of velmora installs it."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise MissingExtraError(f"{what} needs the package {module}, which is not installed: "
                                f"pip install velmora[{extra}]") from error

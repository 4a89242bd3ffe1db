"""The readers' warnings: each said once per call, at the caller's line.

Reading one file builds a material per step, and each may give the same
warning (a series whose every step holds only radioactive nuclides warns at
every step); what the caller did was one call. A warning that is not
velmora's own (a library the readers use, about its use by velmora) says
nothing of the caller's data and is dropped."""

from __future__ import annotations

import warnings
from collections.abc import Callable
from typing import TypeVar

T = TypeVar("T")


def once_per_call(work: Callable[[], T], stacklevel: int = 2) -> T:
    """Runs `work` and gives each of velmora's warnings it raised once, `stacklevel`
    frames above the function calling this one (2: that function's caller)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = work()
    seen: set[str] = set()
    for warning in caught:
        text = str(warning.message)
        # velmora warns with UserWarning itself; subclasses and other categories come from elsewhere.
        if warning.category is not UserWarning or text in seen:
            continue
        seen.add(text)
        warnings.warn(text, UserWarning, stacklevel=stacklevel + 1)
    return result

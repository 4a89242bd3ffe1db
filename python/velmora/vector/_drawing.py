"""The key limits of a vector drawn over cooling time (matplotlib)."""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

from velmora import _core

if TYPE_CHECKING:
    from matplotlib.axes import Axes


def draw_key_limits(vector: Any, key: str, names: Sequence[str] | None, ax: Axes | None, *, horizon: float | str,
                    points: int, time_unit: str, density: float | None, volume: float | None, metal: bool,
                    chain: _core.DecayChain | None = None) -> Axes:
    """:meth:`NuclideVector.plot_key_limits` of ``vector``."""
    from velmora._presentation import TIME_UNITS
    from velmora.plot import pyplot as _pyplot
    from velmora.plot import refuse_bad_axes

    refuse_bad_axes(ax)

    if time_unit not in TIME_UNITS:
        raise ValueError(f"time_unit must be one of {', '.join(TIME_UNITS)}, got {time_unit!r}")
    if points < 2:
        raise ValueError(f"points must be at least 2, got {points}")
    horizon = _core.seconds(horizon, name="horizon")
    first = horizon * 1e-4
    grid = [first * (horizon / first) ** (i / (points - 1)) for i in range(points)]
    courses: dict[str, list[tuple[float, float]]] = {}
    for seconds in grid:
        limits = vector.key_limits(names, key=key, at=seconds, density=density, volume=volume, metal=metal,
                                   chain=chain)
        for name, limit in limits.items():
            if limit is not None and math.isfinite(limit) and limit > 0:
                courses.setdefault(name, []).append((seconds / TIME_UNITS[time_unit], limit))
    if not courses:
        raise ValueError(f"no set gives a finite limit for {key} in this vector over the times drawn")
    if ax is None:
        _, ax = _pyplot().subplots()
    else:
        _pyplot()
    units = set()
    for name, course in courses.items():
        units.add(_core.get_limit_set(name).units)
        ax.plot([t for t, _ in course], [v for _, v in course], label=name)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel(f"time after the reference ({time_unit})")
    ax.set_ylabel(f"{_core.normalise(key)} limit ({', '.join(sorted(units))})")
    ax.set_title(f"{vector.name or 'vector'}: the {_core.normalise(key)} activity at which each set "
                 "reaches its threshold", fontsize="small")
    ax.legend(fontsize="x-small", ncol=2)
    return ax

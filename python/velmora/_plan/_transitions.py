"""When each component of a chunk moves to a better place: the proven time from which a
release route clears it (clearance_times), and the time at which it leaves each waste
class (ILW, LLW; GTCC, Class C, Class B).

A class is left where the plan's times first show the component below it: the bracket
of the two times around that change is narrowed by bisection, each step a decay of the
component (Material.decay) and its single classification, until it is narrower than a
millionth of its upper end. The time given is the upper end, where the component is
shown below the class. A component below the class at shutdown leaves it at 0; one that
stays in it to the last time gives None."""

from __future__ import annotations

import math
from collections.abc import Callable

from velmora import _core
from velmora._plan._engine import ABSOLUTE_UNITS, LEVELS, RANKS, RELATIVE_TOLERANCE, Chunk, ChunkResult, Settings, material_of

# Bisection steps at most: each at least halves the bracket, or its ratio when geometric.
MAX_STEPS = 200


def _classifier(scheme: str, metal: bool) -> Callable[[_core.Material], str | None]:
    def uk(material: _core.Material) -> str | None:
        return _core.uk_waste_category(material).category

    def nrc(material: _core.Material) -> str | None:
        try:
            return _core.nrc_waste_class(material, metal=metal)
        except _core.InsufficientDataError:
            return None

    return uk if scheme == "uk" else nrc


def _midpoint(low: float, high: float) -> float:
    # Geometric where the bracket spans a factor of more than two (cooling times span decades),
    # arithmetic otherwise and from 0.
    if low > 0 and high > 2 * low:
        return math.sqrt(low * high)
    return low + (high - low) / 2


def _refine(low: float, high: float, below: Callable[[float], bool]) -> float:
    """The upper end of the narrowed bracket [low, high], where `below(low)` is false and
    `below(high)` true."""
    for _ in range(MAX_STEPS):
        if high - low <= RELATIVE_TOLERANCE * high:
            break
        middle = _midpoint(low, high)
        if not (low < middle < high):
            break
        if below(middle):
            high = middle
        else:
            low = middle
    return high


def leave_times(start: _core.Material, grid: list[tuple[float, dict[str, str | None]]], settings: Settings
                ) -> list[float | None]:
    """For each level of LEVELS, when the component leaves it (see the module)."""
    out: list[float | None] = []
    for scheme, level in LEVELS:
        rank = RANKS[scheme]
        limit = rank[level]
        classify = _classifier(scheme, settings.metal)
        known = [(t, classes[scheme]) for t, classes in grid if classes[scheme] is not None]
        found: float | None = None
        if known and rank[known[0][1]] < limit:
            found = known[0][0]
        else:
            def below(t: float, rank: dict[str, int] = rank, limit: int = limit,
                      classify: Callable[[_core.Material], str | None] = classify) -> bool:
                got = classify(start.decay(t, chain=settings.chain))
                return got is not None and rank[got] < limit

            for (t0, c0), (t1, c1) in zip(known, known[1:]):
                if rank[c0] >= limit > rank[c1]:
                    found = _refine(t0, t1, below)
                    break
        out.append(found)
    return out


def _clearance_times(start: _core.Material, settings: Settings) -> list[float | None]:
    """The proven time from which each route clears the material, None where it does not within the
    horizon or gives no verdict."""
    if not settings.routes or settings.horizon <= 0:
        return [None] * len(settings.routes)
    options = {"horizon": settings.horizon, "metal": settings.metal, "chain": settings.chain,
               "threads": settings.threads}
    try:
        times = _core.clearance_times(start, list(settings.routes), **options)
        return [times.get(route) for route in settings.routes]
    except _core.UnknownLimitSetError:
        pass  # a set of the caller's own, not registered where this runs: each route by its object
    out: list[float | None] = []
    for limit_set in (s for s in settings.sets if s.name in settings.routes):
        try:
            out.append(_core.clearance_time(start, limit_set, **options))
        except (_core.NoVerdictError, _core.InsufficientDataError):
            out.append(None)
    return out


def transitions(chunk: Chunk, settings: Settings, result: ChunkResult) -> None:
    """Fills `result.clearance_times` and `result.leaves` for every row of the chunk."""
    order = sorted(range(len(settings.times)), key=lambda k: settings.times[k])
    for i, name in enumerate(chunk.names):
        start = material_of(chunk.nuclides, chunk.rows[i], chunk.densities[i], chunk.kind, name)
        times = _clearance_times(start, settings)
        if chunk.massless and chunk.massless[i]:
            # Relative amounts only: a route limiting total activity cannot be timed.
            absolute = {s.name for s in settings.sets if s.units in ABSOLUTE_UNITS}
            times = [None if route in absolute else t for route, t in zip(settings.routes, times)]
        result.clearance_times.append(times)
        grid = [(settings.times[k], {"uk": result.uk[k][i], "nrc": result.nrc[k][i]}) for k in order]
        if not grid or grid[0][0] > 0:
            nrc = _classifier("nrc", settings.metal)(start)
            grid.insert(0, (0.0, {"uk": _core.uk_waste_category(start).category, "nrc": nrc}))
        result.leaves.append(leave_times(start, grid, settings))

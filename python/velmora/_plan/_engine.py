"""One chunk of a plan, start to end: its components' rows decayed to every time at
once, assessed against every set and classified under both schemes per time, and the
times at which each component clears by a route or leaves a waste class.

Every number comes from the module (decay_many, assess_many, classify_many,
clearance_index, clearance_times and the single classification functions); this file
only moves rows between them. A chunk is plain data in and plain data out, so that it
runs the same on this machine and on a Dask worker."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any

from velmora import _core
from velmora._extras import require

# The verdict of each code of the result's arrays, as assess_many writes them (None: not assessed).
VERDICTS = _core.VERDICT_CODES

# The classes of each scheme, best first, and the levels a component can leave, worst first.
UK_ORDER = ("VLLW", "LLW", "ILW")
NRC_ORDER = ("Class A", "Class B", "Class C", "GTCC")
LEVELS = (("uk", "ILW"), ("uk", "LLW"), ("nrc", "GTCC"), ("nrc", "Class C"), ("nrc", "Class B"))
RANKS = {"uk": {c: i for i, c in enumerate(UK_ORDER)}, "nrc": {c: i for i, c in enumerate(NRC_ORDER)}}

# The units of sets that limit a whole item's activity, which a component of unknown mass does not have.
ABSOLUTE_UNITS = ("Bq", "Ci")

# A time of leaving a class is refined until the bracket is this narrow, relative to its upper end.
RELATIVE_TOLERANCE = 1e-6


@dataclass
class Chunk:
    """Rows of components, as one piece of work: their names, the nuclides of the columns, the
    atoms of each (scaled to the component's mass when it has one), and each density or None."""

    names: list[str]
    nuclides: tuple[str, ...]
    rows: Any  # float64, len(names) x len(nuclides)
    densities: list[float | None]
    kind: str = "atoms"  # or "specific_activities" (Bq/g), for components measured rather than computed
    positions: list[int] = field(default_factory=list)  # each row's place among the plan's components
    massless: list[bool] = field(default_factory=list)  # rows of components whose mass nothing gives


@dataclass
class Settings:
    """What every chunk of one plan shares."""

    times: tuple[float, ...]
    sets: tuple[Any, ...]  # LimitSet objects: a worker need not have the caller's own sets registered
    set_names: tuple[str, ...]
    routes: tuple[str, ...]  # the clearance sets among them: the release routes
    metal: bool = False
    chain: Any = None
    threads: int | None = None
    horizon: float = 0.0
    transitions: bool = True


@dataclass
class ChunkResult:
    indices: Any  # times x rows x sets
    verdicts: Any  # times x rows x sets, verdict codes
    uk: list[list[str | None]]  # times x rows
    nrc: list[list[str | None]]
    clearance_times: list[list[float | None]] = field(default_factory=list)  # rows x routes
    leaves: list[list[float | None]] = field(default_factory=list)  # rows x LEVELS
    problems: list[tuple[str, str]] = field(default_factory=list)


def numpy_module() -> Any:
    return require("numpy", "arrays", "a facility's waste plan")


def material_of(nuclides: tuple[str, ...], row: Any, density: float | None, kind: str, name: str = ""
                ) -> _core.Material:
    """The material of one row of atoms, or of specific activities."""
    np = numpy_module()
    present = np.flatnonzero(row > 0).tolist()
    amounts = dict(zip([nuclides[j] for j in present], row[present].tolist()))
    if kind == "specific_activities":
        return _core.Material.from_specific_activities(amounts, density=density, name=name)
    return _core.Material.from_atom_counts(amounts, density=density, name=name)


def _split_by_density(densities: list[float | None]) -> tuple[Any, Any, Any]:
    """The rows with a density, their densities, and the rows without one."""
    np = numpy_module()
    with_density = np.array([i for i, d in enumerate(densities) if d is not None], dtype=np.intp)
    without = np.array([i for i, d in enumerate(densities) if d is None], dtype=np.intp)
    values = np.array([d for d in densities if d is not None], dtype=np.float64)
    return with_density, values, without


def _assess(nuclides: tuple[str, ...], amounts: Any, densities: list[float | None], kind: str,
            settings: Settings) -> Any:
    """Indices and verdict codes of every row against every set, rows with and without a density
    assessed apart (a row without one gets NaN against the volumetric sets)."""
    np = numpy_module()
    rows = amounts.shape[0]
    count = len(settings.sets)
    indices = np.full((rows, count), math.nan)
    verdicts = np.zeros((rows, count), dtype=np.uint8)
    with_density, values, without = _split_by_density(densities)
    for part, density in ((with_density, values), (without, None)):
        if len(part) == 0:
            continue
        block = np.ascontiguousarray(amounts[part])
        got = _core.assess_many(nuclides, block, kind=kind, density=density, sets=settings.sets,
                                metal=settings.metal, threads=settings.threads, verdicts=True)
        indices[part] = got[0]
        verdicts[part] = got[1]
    return indices, verdicts


def _classify(nuclides: tuple[str, ...], amounts: Any, densities: list[float | None], kind: str,
              settings: Settings) -> tuple[list[str | None], list[str | None]]:
    """The NRC class and UK category of every row (None where a row cannot be classified)."""
    np = numpy_module()
    rows = amounts.shape[0]
    nrc: list[str | None] = [None] * rows
    uk: list[str | None] = [None] * rows
    with_density, values, without = _split_by_density(densities)
    for part, density in ((with_density, values), (without, None)):
        if len(part) == 0:
            continue
        block = np.ascontiguousarray(amounts[part])
        classes, categories = _core.classify_many(nuclides, block, kind=kind, density=density,
                                                  metal=settings.metal, threads=settings.threads)
        for place, i in enumerate(part.tolist()):
            nrc[i] = classes[place]
            uk[i] = categories[place]
    return nrc, uk


def run_chunk(chunk: Chunk, settings: Settings) -> ChunkResult:
    """The indices, verdicts and classes of one chunk of components at every time."""
    np = numpy_module()
    out_nuclides, amounts = _core.decay_many(chunk.nuclides, chunk.rows, settings.times, kind=chunk.kind,
                                             chain=settings.chain, threads=settings.threads)
    out_nuclides = tuple(out_nuclides)
    amounts = np.asarray(amounts)
    times, rows, count = len(settings.times), len(chunk.names), len(settings.sets)
    indices = np.empty((times, rows, count))
    verdicts = np.empty((times, rows, count), dtype=np.uint8)
    uk: list[list[str | None]] = []
    nrc: list[list[str | None]] = []
    for k in range(times):
        at = np.ascontiguousarray(amounts[k])
        indices[k], verdicts[k] = _assess(out_nuclides, at, chunk.densities, chunk.kind, settings)
        if any(chunk.massless):
            # The row holds the component's relative amounts only: no total activity to assess.
            absolute = [j for j, s in enumerate(settings.sets) if s.units in ABSOLUTE_UNITS]
            rows_without = [i for i, m in enumerate(chunk.massless) if m]
            indices[k][np.ix_(rows_without, absolute)] = math.nan
            verdicts[k][np.ix_(rows_without, absolute)] = VERDICTS.index(None)
        classes, categories = _classify(out_nuclides, at, chunk.densities, chunk.kind, settings)
        nrc.append(classes)
        uk.append(categories)
    return ChunkResult(indices, verdicts, uk, nrc)

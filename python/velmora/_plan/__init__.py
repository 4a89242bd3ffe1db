"""The waste plan of a whole facility: for every component and cooling time, the
index and verdict of every limit set, the UK waste category and the 10 CFR 61.55
class; the mass in each release route and waste class per time; and when each
component clears by a route or leaves a class.

    import velmora
    result = velmora._plan([steel, concrete], ["0 y", "10 y", "100 y"])
    result.to_dataframe()            # one row per component and time
    result.masses_table().to_dataframe()   # mass per time and category
    result.report("plan.html")

The components are decayed together (``decay_many``), assessed together
(``assess_many``) and classified together (``classify_many``), a chunk of components
at a time; with ``client=`` (a ``dask.distributed.Client``) the chunks run on its
workers, with the same results to the bit."""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from typing import Any

from velmora import _core
from velmora._presentation import escaped
from velmora._plan._components import Component, ComponentError, as_components, read_components
from velmora._plan._distribute import run_chunks
from velmora._plan._engine import Chunk, Settings, numpy_module
from velmora._plan._many import decay_many, plain_times
from velmora._plan._result import MassTable, Plan, TransitionTable

__all__ = ["Component", "ComponentError", "MassTable", "Plan", "TransitionTable", "decay_many", "plan",
           "read_components"]

CHUNK_SIZE = 256  # components per piece of work: on this machine's threads, or one Dask task


def _rows(components: Sequence[Component], sets: Sequence[Any]) -> tuple[list[tuple[Component, dict[str, float],
                                                                                    float | None]],
                                                                         list[tuple[str, str]]]:
    """Each component with its atoms (scaled to its mass where it has one) and its density, and
    the problems of each: what it lacks for some of the plan."""
    volumetric = [s.name for s in sets if s.units in ("Bq/cm3", "Bq/m3", "Ci/m3")]
    out = []
    problems = []
    for item in components:
        try:
            atoms = item.material.atoms
        except _core.InsufficientDataError as error:
            raise ComponentError(f"component {escaped(item.name)!r}: {error}; a plan decays its components, "
                                 "so each needs atoms, masses or atom densities") from error
        mass = item.resolved_mass()
        density = item.resolved_density()
        if mass is None:
            problems.append((item.name, "no mass: give its mass, or its density and volume; it is assessed and "
                                        "classified, but counted in no mass total"))
        else:
            own = item.material.mass
            if own > 0 and mass != own:
                atoms = {n: a * (mass / own) for n, a in atoms.items()}
        if density is None:
            lost = (", ".join(volumetric) + " and the " if volumetric else "the ")
            problems.append((item.name, f"no density: give its density, or its mass and volume; {lost}"
                                        "10 CFR 61.55 class need one, so it has none of them"))
        out.append((item, atoms, density))
    return out, problems


def _chunks(rows: list[tuple[Component, dict[str, float], float | None]], size: int) -> list[Chunk]:
    np = numpy_module()
    chunks = []
    for start in range(0, len(rows), size):
        part = rows[start:start + size]
        nuclides = tuple(sorted({n for _, atoms, _ in part for n in atoms}))
        column = {n: j for j, n in enumerate(nuclides)}
        matrix = np.zeros((len(part), len(nuclides)))
        for i, (_, atoms, _) in enumerate(part):
            for n, a in atoms.items():
                matrix[i, column[n]] = a
        chunks.append(Chunk([c.name for c, _, _ in part], nuclides, matrix, [d for _, _, d in part]))
    return chunks


def plan(components: Any, times: Iterable[Any], *, sets: Iterable[str | _core.LimitSet] | None = None,
         metal: bool = False, chain: _core.DecayChain | None = None, threads: int | None = None,
         client: Any = None, horizon: Any = None, transitions: bool = True, chunk_size: int = CHUNK_SIZE) -> Plan:
    """The waste plan of `components` at each cooling time of `times` after shutdown.

    `components`: Materials, ``Component`` objects, mappings (name, material, mass, density,
    volume) or file names (OpenMC depletion results: every material at shutdown; FISPACT-II
    output: its inventory at shutdown; a CSV list of components: see ``read_components``), or
    a list of any of them. A component's mass is its own (``mass=``, or density times volume)
    or its material's; its inventory is scaled to it.
    `times`: seconds or quantities ("10 y"), finite and not negative. `sets`: names or
    LimitSet objects (every registered set by default); the clearance sets among them are the
    release routes. `metal` marks activated metal; `chain` decays through another chain.
    `threads` is used by every chunk alike; `client` (``dask.distributed.Client``) runs the
    chunks on its workers. `horizon` bounds the search for clearance times (default: the last
    time); ``transitions=False`` leaves out the per-component clearance times and class changes,
    which cost a decay per step of their search.

    A component that lacks a mass or a density is kept and named in ``problems`` with what it
    misses; one whose file cannot be read fails the call, naming the file and the component."""
    if not isinstance(metal, bool):
        raise TypeError(f"metal must be True or False, not {metal!r}")
    if not (isinstance(chunk_size, int) and chunk_size > 0):
        raise ValueError(f"chunk_size must be a positive whole number, not {chunk_size!r}")
    seconds = plain_times(times)
    if not seconds:
        raise ValueError("a plan needs at least one cooling time")
    resolved = [_core.get_limit_set(s) for s in (_core.limit_sets() if sets is None else sets)]
    items = as_components(components)
    end = max(seconds) if horizon is None else _core.seconds(horizon, name="horizon")
    if not (math.isfinite(end) and end >= 0):
        raise ValueError(f"the horizon must be a finite number of seconds, not negative: {horizon!r}")
    rows, problems = _rows(items, resolved)
    settings = Settings(times=tuple(seconds), sets=tuple(resolved), set_names=tuple(s.name for s in resolved),
                        routes=tuple(s.name for s in resolved if s.purpose == "clearance"), metal=metal, chain=chain,
                        threads=threads, horizon=end, transitions=transitions)
    results = run_chunks(_chunks(rows, chunk_size), settings, client)
    np = numpy_module()
    count = len(items)
    shape = (len(seconds), count, len(resolved))
    indices = np.concatenate([r.indices for r in results], axis=1) if results else np.empty(shape)
    codes = np.concatenate([r.verdicts for r in results], axis=1) if results else np.zeros(shape, dtype=np.int8)
    uk = [[c for r in results for c in r.uk[t]] for t in range(len(seconds))]
    nrc = [[c for r in results for c in r.nrc[t]] for t in range(len(seconds))]
    for r in results:
        problems.extend(r.problems)
    return Plan(components=tuple(c.name for c in items), masses=tuple(c.resolved_mass() for c in items),
                densities=tuple(d for _, _, d in rows), times=tuple(seconds), set_names=settings.set_names,
                routes=settings.routes, indices=indices, verdict_codes=codes, uk=uk, nrc=nrc,
                clearance_times=[t for r in results for t in r.clearance_times] if transitions else None,
                leaves=[t for r in results for t in r.leaves] if transitions else None, problems=problems,
                horizon=end)

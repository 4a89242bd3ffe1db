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
from collections.abc import Iterable, Iterator, Sequence
from typing import Any

from velmora import _core
from velmora._presentation import escaped
from velmora._plan._components import Component, ComponentError, as_components, read_components
from velmora._plan._distribute import run_chunks
from velmora._plan._engine import ABSOLUTE_UNITS, Chunk, ChunkResult, Settings, numpy_module
from velmora._plan._many import decay_many, plain_times
from velmora._plan._result import MassTable, Plan, TransitionTable

__all__ = ["Component", "ComponentError", "MassTable", "Plan", "TransitionTable", "decay_many", "plan",
           "read_components"]

# Components per piece of work (on this machine's threads, or one Dask task) unless the caller
# says: as many as keep a chunk's decayed amounts near CHUNK_BYTES, within these bounds. Each call
# of the module on a chunk makes every set ready for its nuclides once, so larger chunks spread
# that over more rows; the bound on memory keeps inventories of thousands of nuclides in small ones.
CHUNK_BYTES = 16 * 2**20
CHUNK_ROWS = (256, 16384)


def chunk_rows(nuclides: int, times: int) -> int:
    """The default chunk size for components of about `nuclides` nuclides (counted twice, for the
    daughters they decay into) at `times` cooling times: the same wherever the plan runs."""
    rows = CHUNK_BYTES // (8 * max(1, times) * 2 * max(1, nuclides))
    return max(CHUNK_ROWS[0], min(CHUNK_ROWS[1], rows))


Row = tuple[Component, "float | None", "float | None", str]  # component, mass, density, kind of amounts


def _rows(components: Sequence[Component], sets: Sequence[Any]) -> tuple[list[Row], list[tuple[str, str]]]:
    """Each component with its mass, its density and the kind of its amounts (atoms, or the specific
    activities it was measured as); and the problems of each: what it lacks for some of the plan."""
    volumetric = [s.name for s in sets if s.units in ("Bq/cm3", "Bq/m3", "Ci/m3")]
    absolute = [s.name for s in sets if s.units in ABSOLUTE_UNITS]
    out: list[Row] = []
    problems = []
    for item in components:
        mass = item.resolved_mass()
        density = item.resolved_density()
        try:
            item.material.atoms
            kind = "atoms"
        except _core.InsufficientDataError:
            kind = "specific_activities"  # measured: they decay as they are, and weigh nothing of their own
        if mass is None:
            lost = f"it is not assessed against {', '.join(absolute)} (limits on total activity), and " \
                if absolute else "it is assessed and classified, but "
            problems.append((item.name, f"no mass: give its mass, or its density and volume; {lost}counted in no "
                                        "mass total"))
        if density is None:
            lost = (", ".join(volumetric) + " and the " if volumetric else "the ")
            problems.append((item.name, f"no density: give its density, or its mass and volume; {lost}"
                                        "10 CFR 61.55 class need one, so it has none of them"))
        out.append((item, mass, density, kind))
    return out, problems


def _amounts(row: Row) -> dict[str, float]:
    """A component's amounts: its atoms scaled to its mass where it has one, or its specific activities."""
    item, mass, _, kind = row
    if kind == "specific_activities":
        return item.material.activity("Bq/g", by_nuclide=True)
    atoms = item.material.atoms
    if mass is None:
        return atoms
    own = item.material.mass
    if own > 0 and mass != own:
        return {n: a * (mass / own) for n, a in atoms.items()}
    return atoms


def _chunks(rows: list[Row], size: int | None, times: int) -> Iterator[Chunk]:
    """The rows in chunks of `size` (chunk_rows() of the first component's nuclides when None), each
    of one kind of amounts, made one at a time (the amounts of a component are read when its chunk
    is made, and dropped with it)."""
    np = numpy_module()
    for kind in ("atoms", "specific_activities"):
        places = [p for p, row in enumerate(rows) if row[3] == kind]
        if not places:
            continue
        if size is None:
            size = chunk_rows(len(rows[places[0]][0].material.nuclides), times)
        for start in range(0, len(places), size):
            part = places[start:start + size]
            amounts = [_amounts(rows[p]) for p in part]
            nuclides = tuple(sorted({n for each in amounts for n in each}))
            column = {n: j for j, n in enumerate(nuclides)}
            matrix = np.zeros((len(part), len(nuclides)))
            for i, each in enumerate(amounts):
                for n, a in each.items():
                    matrix[i, column[n]] = a
            yield Chunk([rows[p][0].name for p in part], nuclides, matrix, [rows[p][2] for p in part], kind, part,
                        [rows[p][1] is None for p in part])


def _merge(results: Iterable[tuple[Chunk, ChunkResult]], count: int, times: int, sets: int,
           transitions: bool) -> dict[str, Any]:
    """The chunks' results as the plan's, each row back in its component's place."""
    np = numpy_module()
    indices = np.full((times, count, sets), math.nan)
    codes = np.zeros((times, count, sets), dtype=np.int8)
    uk: list[list[str | None]] = [[None] * count for _ in range(times)]
    nrc: list[list[str | None]] = [[None] * count for _ in range(times)]
    clearance_times: list[Any] = [None] * count
    leaves: list[Any] = [None] * count
    problems = []
    for chunk, result in results:
        where = np.array(chunk.positions, dtype=np.intp)
        indices[:, where] = result.indices
        codes[:, where] = result.verdicts
        for t in range(times):
            for i, p in enumerate(chunk.positions):
                uk[t][p] = result.uk[t][i]
                nrc[t][p] = result.nrc[t][i]
        for i, p in enumerate(chunk.positions):
            if transitions:
                clearance_times[p] = result.clearance_times[i]
                leaves[p] = result.leaves[i]
        problems.extend(result.problems)
    return {"indices": indices, "verdict_codes": codes, "uk": uk, "nrc": nrc,
            "clearance_times": clearance_times if transitions else None, "leaves": leaves if transitions else None,
            "extra": problems}


def plan(components: Any, times: Iterable[Any], *, sets: Iterable[str | _core.LimitSet] | None = None,
         metal: bool = False, chain: _core.DecayChain | None = None, threads: int | None = None,
         client: Any = None, horizon: Any = None, transitions: bool = True, chunk_size: int | None = None) -> Plan:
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
    misses; one whose file cannot be read fails the call, naming the file and the component.

    Parameters
    ----------
    components : Material, Component, mapping, str or os.PathLike, or a list of them
        The components. A mapping has the keys ``name``, ``material`` and optionally ``mass``
        [g], ``density`` [g/cm3] and ``volume`` [cm3], each given one positive and finite.
    times : iterable of float or str
        [s] The cooling times after shutdown: seconds, or quantities such as "10 y"; at least
        one, each finite and not negative.
    sets : iterable of str or LimitSet, optional
        The sets to assess against; every registered set when None.
    metal : bool, optional
        The components are activated metal: a set's metal limits and the NRC tables'
        activated-metal limits apply.
    chain : DecayChain, optional
        The chain the components decay through; the embedded chain when None.
    threads : int, optional
        Worker threads of every chunk; every core when None.
    client : dask.distributed.Client, optional
        Runs the chunks on its workers; on this machine when None.
    horizon : float or str, optional
        [s] The latest cooling time searched for clearance times, seconds or a quantity such
        as "100 y"; the last of `times` when None.
    transitions : bool, optional
        Search when each component clears by a route and leaves each class (``transitions()``).
    chunk_size : int, optional
        Components per piece of work (one Dask task with `client`); by default as many as keep a
        chunk's decayed amounts near 16 MiB (256 to 16384, from the first component's nuclides).

    Returns
    -------
    Plan
        Per component and time the index and verdict of every set, the UK category and the NRC
        class; the masses per category (``masses_table``), the transitions
        (``transitions``) and the ``problems``.

    Raises
    ------
    TypeError
        `metal` is not a bool, `times` is not a list of times, or a component is of none of the
        kinds above.
    ValueError
        No time, a time or `horizon` that is negative or not finite (velmora.InvalidInputError
        for a time, naming it), `chunk_size` not a positive whole number, a mapping with other
        keys, a mass, density or volume that is not a positive finite number, or two components
        of one name.
    velmora.UnknownLimitSetError
        A set name is not registered (a KeyError).
    ComponentError
        A component file, or a list of components, cannot be read; the message names the file,
        its line and the component (a ValueError).
    velmora.UnknownNuclideError
        A nuclide the decay data does not know (a KeyError).
    ImportError
        NumPy is not installed: ``pip install velmora[arrays]``.
    """
    if not isinstance(metal, bool):
        raise TypeError(f"metal must be True or False, not {metal!r}")
    if chunk_size is not None and not (isinstance(chunk_size, int) and chunk_size > 0):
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
    chunks = _chunks(rows, chunk_size, len(seconds))
    merged = _merge(run_chunks(chunks, settings, client), len(items), len(seconds), len(resolved), transitions)
    problems.extend(merged.pop("extra"))
    return Plan(components=tuple(c.name for c in items), masses=tuple(c.resolved_mass() for c in items),
                densities=tuple(row[2] for row in rows), times=tuple(seconds), set_names=settings.set_names,
                routes=settings.routes, problems=problems, horizon=end, **merged)

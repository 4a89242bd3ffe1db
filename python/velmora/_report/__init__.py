"""A clearance report as one self-contained HTML page: what was assessed, the
verdict of every limit set, the strictest and the best route in full, the
waste classification, the cooling time each route needs and where every
number comes from. Print it to PDF for signing and filing; in a notebook it
shows itself.

    import velmora
    velmora.report(material).to_html("drum-17.html")

Every number and every reason in it comes from the library; this package only
arranges them (see `_sections`)."""

from __future__ import annotations

import datetime
import hashlib
import math
import os
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

from velmora import _core
from velmora._presentation import assess_sets, is_route, message, no_verdict, shown, strictest
from velmora._report import _sections
from velmora._report._html import fragment, page
from velmora._report._plan import PlanReport, plan_report

__all__ = ["Report", "PlanReport", "report", "COOLING_POINTS"]

COOLING_POINTS = 61  # cooling times of the figure: ten a decade over the six decades up to the horizon


@dataclass(frozen=True)
class InputFile:
    """The file an inventory was read from: its name as shown and the SHA-256 of its bytes."""

    name: str
    sha256: str


@dataclass
class Cooling:
    """The cooling analysis: when each route clears, and the index at each time of the figure."""

    horizon: float  # s
    times: dict[str, float | None]  # set name to the cooling time from which it clears [s], or None
    without_verdict: dict[str, str]  # sets that would clear only for want of any limit, with the reason
    grid: list[float]  # s
    series: dict[str, list[float]]  # set name to its index at each time of `grid`
    own_chain: bool = False  # decayed through a chain the caller gave, not the embedded one
    failure: str | None = None  # why there is no cooling analysis


@dataclass
class Report:
    """A clearance report of one material: `to_html(path)` writes it, `html` is the page."""

    material: _core.Material
    names: list[str]
    metal: bool
    results: dict[str, _core.ClearanceResult]
    not_assessed: dict[str, str]
    routes: list[str]  # the clearable routes (clearance sets), best margin first; never a set with no verdict
    strictest: _core.ClearanceResult | None  # among the routes (the clearance sets)
    best: _core.ClearanceResult | None
    nrc: _core.NRCClassification | str  # the class, or why there is none
    uk: _core.UKWasteCategory | str
    cooling: Cooling | None
    source: InputFile | None
    made: datetime.datetime
    version: str = _core.__version__
    html: str = field(default="", repr=False)

    def to_html(self, path: str | os.PathLike[str]) -> None:
        """Writes the page to `path` (UTF-8); OSError when it cannot be written.

        Parameters
        ----------
        path : str or os.PathLike
            The HTML file written.

        Raises
        ------
        OSError
            The file cannot be written.
        """
        data = self.html.encode("utf-8")
        with open(path, "wb") as f:
            f.write(data)

    def _repr_html_(self) -> str:
        return fragment(_sections.body(self))

    def __repr__(self) -> str:
        name = self.material.name or "material"
        return f"<velmora report of {name!r}: {len(self.results)} sets assessed, {len(self.not_assessed)} not>"


def _input_file(path: str | os.PathLike[str]) -> InputFile:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return InputFile(shown(os.path.basename(os.fspath(path)) or os.fspath(path)), digest.hexdigest())


def _best(results: dict[str, _core.ClearanceResult], routes: Sequence[str]) -> _core.ClearanceResult | None:
    """The route with the best margin: the first clearable route, else the set with a verdict that comes
    closest to its threshold."""
    if routes:
        return results[routes[0]]
    judged = [r for r in results.values() if not no_verdict(r)]
    return min(judged, key=lambda r: r.index / r.threshold, default=None)


def _cooling(material: _core.Material, results: dict[str, _core.ClearanceResult], metal: bool, horizon: float,
             chain: _core.DecayChain | None, threads: int | None) -> Cooling:
    names = list(results)
    first = horizon * 1e-6
    grid = [first * (horizon / first) ** (k / (COOLING_POINTS - 1)) for k in range(COOLING_POINTS)]
    try:
        times = _core.clearance_times(material, names, horizon=horizon, metal=metal, chain=chain, threads=threads)
        decayed = _core.cooling_series(material, grid, chain=chain, threads=threads)
    except ValueError as error:
        return Cooling(horizon, {}, {}, [], {}, chain is not None, message(error))
    series = {}
    for name in names:
        index = _core.index_series(decayed, name, metal=metal)
        series[name] = [index[t] for t in sorted(index)]
    grid = sorted(decayed)
    # A set with no limit for any of the activity gives no time (its index of 0 is no clearance).
    return Cooling(horizon, dict(times), dict(times.no_verdict), grid, series, chain is not None)


def report(material: Any, sets: Sequence[str] | None = None, *, cooling: bool = True,
           metal: bool = False, source: str | os.PathLike[str] | None = None,
           horizon: float | str = _core.DEFAULT_CLEARANCE_HORIZON, chain: _core.DecayChain | None = None,
           threads: int | None = None) -> Report | PlanReport:
    """The clearance report of `material` against the registered sets named in `sets` (every one when None).

    A set the material cannot be assessed against (a volumetric set and no density) is shown as not
    assessed, with the library's reason. With `cooling`, the report gives the cooling time from which each
    route clears (decay with ingrowth through `chain`, the embedded chain by default, up to `horizon`:
    seconds, or a str such as "100 y") and draws the index against cooling time. `metal` marks activated metal. `source` is the file
    the inventory was read from: the report names it and gives its SHA-256.

    Given the result of ``velmora.plan`` instead of a material, the page is the plan's: the mass in each
    waste class and release route against cooling time and when each component moves (the other arguments
    do not apply to it).

    Raises the library's errors for a material that cannot be assessed at all (KeyError for an
    unregistered set name, UnknownNuclideError, ValueError), and OSError when `source` cannot be read.

    Parameters
    ----------
    material : Material
        The material reported on.
    sets : sequence of str, optional
        Registered set names; every registered set when None.
    cooling : bool, optional
        Give the cooling time from which each route clears, and its figure.
    metal : bool, optional
        The material is activated metal: a set's metal limits replace its plain ones.
    source : str or os.PathLike, optional
        The file the inventory was read from, named with its SHA-256.
    horizon : float or str, optional
        [s] The latest cooling time, a number of seconds or a str such as "100 y".
    chain : DecayChain, optional
        The chain the daughters grow in through; the embedded chain when None.
    threads : int, optional
        Worker threads for the cooling times; every core when None.

    Returns
    -------
    Report
        The page (``html``, ``to_html``) and the values it shows.

    Raises
    ------
    KeyError
        A set name is not registered.
    velmora.UnknownNuclideError
        The decay data do not know a nuclide (a KeyError).
    ValueError
        The material cannot be assessed.
    OSError
        `source` cannot be read.
    """
    if not isinstance(material, _core.Material) and hasattr(material, "masses_table"):
        return plan_report(material)
    names = list(dict.fromkeys(_core.limit_sets() if sets is None else sets))
    for name in names:
        _core.get_limit_set(name)  # an unregistered name fails here, before any work
    input_file = None if source is None else _input_file(source)
    results, not_assessed = assess_sets(material, names, metal=metal)
    # Routes are the release sets: a disposal class, an exemption or a NORM level is no way out of control.
    route_results = {name: r for name, r in results.items() if is_route(name)}
    routes = _core.clearable_routes(material, list(route_results), metal=metal)
    nrc: _core.NRCClassification | str
    uk: _core.UKWasteCategory | str
    try:
        nrc = _core.nrc_classification(material, metal=metal)
    except _core.InsufficientDataError as error:
        nrc = message(error)
    try:
        uk = _core.uk_waste_category(material)
    except _core.InsufficientDataError as error:
        uk = message(error)
    analysis = None
    if cooling:
        horizon = _core.seconds(horizon, name="horizon")
        if not (math.isfinite(horizon) and horizon > 0):
            raise ValueError(f"the horizon must be a positive number of seconds, not {horizon!r}")
        analysis = (_cooling(material, results, metal, horizon, chain, threads) if results else
                    Cooling(horizon, {}, {}, [], {}, chain is not None, "no set could be assessed"))
    made = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    result = Report(material, names, metal, results, not_assessed, routes, strictest(route_results),
                    _best(route_results, routes), nrc, uk, analysis, input_file, made)
    result.html = page(_sections.title(result), _sections.body(result))
    return result


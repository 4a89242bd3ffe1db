"""Plots of clearance against cooling time (matplotlib: ``pip install velmora[plot]``)."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

from velmora import _core
from velmora._presentation import TIME_UNITS, no_verdict

if TYPE_CHECKING:
    from matplotlib.axes import Axes


def pyplot() -> Any:
    """matplotlib.pyplot, imported on first use; ImportError naming the extra when it is not installed.

    Returns
    -------
    module
        matplotlib.pyplot.

    Raises
    ------
    ImportError
        matplotlib is not installed: ``pip install velmora[plot]``.
    """
    try:
        import matplotlib.pyplot as pyplot
    except ImportError as error:
        raise ImportError(
            "velmora.plot draws with matplotlib, which is not installed: pip install velmora[plot]"
        ) from error
    return pyplot


def refuse_bad_axes(ax: Any) -> None:
    """Refuses, before any work, an `ax` that is neither None nor a matplotlib Axes: a str or a
    number would otherwise fail deep inside the drawing with an AttributeError that names no argument.

    Parameters
    ----------
    ax : matplotlib.axes.Axes or None
        The axes a drawing function was given.

    Raises
    ------
    TypeError
        `ax` is not None and not a matplotlib Axes.
    ImportError
        matplotlib is not installed: ``pip install velmora[plot]``.
    """
    if ax is None:
        return
    pyplot()
    from matplotlib.axes import Axes

    if not isinstance(ax, Axes):
        raise TypeError(f"ax must be a matplotlib Axes (matplotlib.axes.Axes) or None, not {type(ax).__name__}")


NO_VERDICT = "no limit for any of the activity, so no verdict"


def _log_times(times: list[float]) -> tuple[float, float]:
    """Limits of a logarithmic time axis that shows every one of `times` (all positive)."""
    low, high = min(times), max(times)
    return (low / 10, high * 10) if low == high else (low, high)


def index_series(series: Any, limit_set: str | _core.LimitSet, ax: Axes | None = None, *,
                 allow_ingrowth: bool = False, metal: bool = False, apply_default_limit: bool = True,
                 exclude_daughters: bool = True, time_unit: str = "y", label: str | None = None) -> Axes:
    """Draw the clearance index of a cooling series against cooling time.

    ``series`` maps cooling times (seconds, or strs such as ``"30 d"``) to materials, as for
    :func:`velmora.index_series`. Both axes are logarithmic, so times and
    indices that are not positive are left out of the line. The set's
    threshold is drawn as a horizontal line, and the interpolated time to
    clear, when there is one, as a vertical line. Returns the Axes drawn on
    (a new figure's when ``ax`` is None).

    Parameters
    ----------
    series : mapping of float or str to Material
        [s] Cooling time to material.
    limit_set : str or LimitSet
        A registered set's name, or a set.
    ax : matplotlib.axes.Axes, optional
        The axes to draw on; a new figure's when None.
    allow_ingrowth : bool, optional
        Mark the time to clear even where the index climbs back later.
    metal : bool, optional
        The material is activated metal: a set's metal limits replace its plain ones.
    apply_default_limit : bool, optional
        Apply a set's catch-all limit to nuclides it does not list.
    exclude_daughters : bool, optional
        Let a parent's "+" or "sec" limit cover its daughters.
    time_unit : str, optional
        The unit of the time axis: "s", "h", "d" or "y" (years of 365.25 days).
    label : str, optional
        The line's label; the material's name or the set's by default.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Raises
    ------
    ValueError
        `time_unit` is not a unit, or the series cannot be assessed.
    TypeError
        `ax` is neither None nor a matplotlib Axes.
    ImportError
        matplotlib is not installed: ``pip install velmora[plot]``.
    """
    refuse_bad_axes(ax)
    if time_unit not in TIME_UNITS:
        raise ValueError(f"time_unit must be one of {', '.join(TIME_UNITS)}, got {time_unit!r}")
    options = dict(metal=metal, apply_default_limit=apply_default_limit, exclude_daughters=exclude_daughters)
    points = _core.index_series(series, limit_set, **options)
    if not points:
        raise ValueError("the series is empty: there is no index to draw")
    if not any(t > 0 for t in points):
        raise ValueError("the series has no cooling time above 0, and the time axis is logarithmic: give materials "
                         "at cooling times above 0")
    threshold = (limit_set if isinstance(limit_set, _core.LimitSet) else _core.get_limit_set(limit_set)).threshold
    name = limit_set.name if isinstance(limit_set, _core.LimitSet) else limit_set
    note = None  # what the title says of the time to clear
    try:
        clear = _core.time_to_clear(series, limit_set, allow_ingrowth=allow_ingrowth, **options)
    except _core.IngrowthError:
        clear, note = None, "the index climbs back above the threshold"
    except _core.NoVerdictError:  # an index of 0 for want of any limit is not a material that clears
        clear, note = None, f"{name} has {NO_VERDICT}"
    except ValueError:  # fewer than two samples
        clear = None

    if ax is None:
        _, ax = pyplot().subplots()
    else:
        pyplot()

    scale = TIME_UNITS[time_unit]
    shown = [(t / scale, i) for t, i in points.items() if t > 0 and i > 0]
    ax.plot([t for t, _ in shown], [i for _, i in shown], marker="o", label=label or name)
    ax.axhline(threshold, color="grey", linestyle="--", linewidth=1, label=f"threshold {threshold:g}")
    if clear is not None and clear > 0:
        ax.axvline(clear / scale, color="tab:green", linestyle=":", linewidth=1.5,
                   label=f"clears at {clear / scale:.3g} {time_unit}")
    if note:
        ax.set_title(note, fontsize="small")
    ax.set_xscale("log")
    ax.set_yscale("log")
    if not shown and (clear is None or clear <= 0):  # nothing on the time axis to scale it by
        ax.set_xlim(*_log_times([t / scale for t in points if t > 0]))
    ax.set_xlabel(f"cooling time ({time_unit})")
    ax.set_ylabel(f"clearance index, {name}")
    ax.legend(fontsize="small")
    return ax


def clearance_routes(material: _core.Material, names: Sequence[str] | None = None, ax: Axes | None = None, *,
                     horizon: float | str = _core.DEFAULT_CLEARANCE_HORIZON, points: int = 80, time_unit: str = "y",
                     metal: bool = False, apply_default_limit: bool = True, exclude_daughters: bool = True,
                     chain: _core.DecayChain | None = None) -> Axes:
    """Draw the clearance index of a material decaying with ingrowth, route by route.

    The material is decayed through ``chain`` (the embedded decay chain by
    default) to ``points`` cooling times spread evenly on a logarithmic scale
    over six decades up to ``horizon`` (seconds, or a str such as ``"100 y"``), and its index against each
    named set (every registered set by default; one it cannot be assessed
    against is left out) is drawn against cooling time, with the time each
    set clears it (:func:`velmora.clearance_time`) marked as a dotted line of
    the same colour. Both axes are logarithmic; indices that are not positive
    are left out. Returns the Axes drawn on (a new figure's when ``ax`` is None).

    Parameters
    ----------
    material : Material
        The material at shutdown.
    names : sequence of str, optional
        Registered set names; every registered set when None.
    ax : matplotlib.axes.Axes, optional
        The axes to draw on; a new figure's when None.
    horizon : float or str, optional
        [s] The latest cooling time, a number of seconds or a str such as "100 y".
    points : int, optional
        How many cooling times are drawn.
    time_unit : str, optional
        The unit of the time axis: "s", "h", "d" or "y" (years of 365.25 days).
    metal : bool, optional
        The material is activated metal: a set's metal limits replace its plain ones.
    apply_default_limit : bool, optional
        Apply a set's catch-all limit to nuclides it does not list.
    exclude_daughters : bool, optional
        Let a parent's "+" or "sec" limit cover its daughters.
    chain : DecayChain, optional
        The chain the daughters grow in through; the embedded chain when None.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Raises
    ------
    ValueError
        `time_unit`, `horizon` or `points` out of range.
    TypeError
        `ax` is neither None nor a matplotlib Axes.
    ImportError
        matplotlib is not installed: ``pip install velmora[plot]``.
    """
    refuse_bad_axes(ax)
    if time_unit not in TIME_UNITS:
        raise ValueError(f"time_unit must be one of {', '.join(TIME_UNITS)}, got {time_unit!r}")
    if points < 2:
        raise ValueError(f"points must be at least 2, got {points}")
    horizon = _core.seconds(horizon, name="horizon")
    flags = dict(metal=metal, apply_default_limit=apply_default_limit, exclude_daughters=exclude_daughters)
    found = _core.clearance_times(material, names, horizon=horizon, chain=chain, **flags)
    # A set with no limit for any of the activity gives no time: it is drawn, and the title says why.
    times = {**found, **{name: None for name in found.no_verdict}}
    if not times:  # nothing to draw: say why before drawing
        requested = list(_core.limit_sets() if names is None else names)
        reason = "no set is named"
        for name in requested:
            try:
                _core.clearance_index(material, name, **flags)
            except _core.InsufficientDataError as error:
                reason = str(error)
                break
        raise ValueError(f"{material.name or 'the material'} cannot be assessed against any of "
                         f"{', '.join(requested) or 'the sets'}: {reason}")
    first = horizon * 1e-6
    grid = [first * (horizon / first) ** (k / (points - 1)) for k in range(points)]
    series = _core.cooling_series(material, grid, chain=chain)

    if ax is None:
        _, ax = pyplot().subplots()
    else:
        pyplot()
    scale = TIME_UNITS[time_unit]
    thresholds = set()
    without_verdict = list(found.no_verdict)
    for name, clear in times.items():
        thresholds.add(_core.get_limit_set(name).threshold)
        results = [(t, _core.clearance_index(m, name, **flags)) for t, m in series.items()]
        shown = [(t / scale, r.index) for t, r in results if r.index > 0]
        if not shown:
            continue
        (line,) = ax.plot([t for t, _ in shown], [i for _, i in shown], label=name)
        if clear is not None and clear > 0:
            ax.axvline(clear / scale, color=line.get_color(), linestyle=":", linewidth=1.2)
    for threshold in sorted(thresholds):
        ax.axhline(threshold, color="grey", linestyle="--", linewidth=1)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlim(grid[0] / scale, grid[-1] / scale)
    ax.set_xlabel(f"cooling time ({time_unit})")
    ax.set_ylabel("clearance index")
    title = f"{material.name or 'material'}: dotted lines mark when each route clears"
    if without_verdict:
        title += f"\n{', '.join(without_verdict)}: {NO_VERDICT}"
    ax.set_title(title, fontsize="small")
    if ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize="x-small", ncol=2)
    return ax


PLAN_SCHEMES = {"UK": "UK waste category", "NRC": "10 CFR 61.55 class", "route": "release route"}


def plan_masses(plan: Any, ax: Axes | None = None, *, scheme: str = "UK", time_unit: str = "y",
                mass_unit: str = "t") -> Axes:
    """Draw the mass in each category of a waste plan (``velmora.plan``) against cooling time.

    ``scheme`` is "UK" (VLLW, LLW, ILW) or "NRC" (Class A to GTCC), drawn as stacked areas (a
    component is in one category of each at a time, "unclassified" where it cannot be classified),
    or "route", drawn as one line per release route (a component counts under every route that
    clears it, so routes do not stack). The time axis is logarithmic: the time 0 is left out of
    it. ``mass_unit`` is "t", "kg" or "g". Returns the Axes drawn on (a new figure's when ``ax``
    is None).

    Parameters
    ----------
    plan : Plan
        What ``velmora.plan`` returned.
    ax : matplotlib.axes.Axes, optional
        The axes to draw on; a new figure's when None.
    scheme : str, optional
        "UK" (the default), "NRC" or "route".
    time_unit : str, optional
        The unit of the time axis: "s", "h", "d" or "y" (years of 365.25 days).
    mass_unit : str, optional
        The unit of the mass axis: "t" (10^6 g, the default), "kg" or "g".

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Raises
    ------
    ValueError
        `scheme`, `time_unit` or `mass_unit` is not one of its choices, or the plan has no cooling
        time above 0.
    TypeError
        `ax` is neither None nor a matplotlib Axes.
    ImportError
        matplotlib is not installed: ``pip install velmora[plot]``.
    """
    refuse_bad_axes(ax)
    if time_unit not in TIME_UNITS:
        raise ValueError(f"time_unit must be one of {', '.join(TIME_UNITS)}, got {time_unit!r}")
    if scheme not in PLAN_SCHEMES:
        raise ValueError(f"scheme must be one of {', '.join(PLAN_SCHEMES)}, got {scheme!r}")
    grams = {"t": 1e6, "kg": 1e3, "g": 1.0}
    if mass_unit not in grams:
        raise ValueError(f"mass_unit must be one of {', '.join(grams)}, got {mass_unit!r}")
    scale = TIME_UNITS[time_unit]
    kept = [k for k, t in enumerate(plan.times) if t > 0]
    if not kept:
        raise ValueError("the plan has no cooling time above 0, and the time axis is logarithmic: plan at "
                         "cooling times above 0")
    kept.sort(key=lambda k: plan.times[k])
    times = [plan.times[k] / scale for k in kept]
    categories = plan.categories(scheme)
    masses = [[plan.mass_in(k, scheme, c) / grams[mass_unit] for k in kept] for c in categories]
    if ax is None:
        _, ax = pyplot().subplots()
    else:
        pyplot()
    if scheme == "route":
        for category, row in zip(categories, masses):
            ax.plot(times, row, marker="o", label=category)
    else:
        ax.stackplot(times, masses, labels=categories, alpha=0.85)
    ax.set_xscale("log")
    if len(times) == 1:
        ax.set_xlim(*_log_times(times))
    ax.set_xlabel(f"cooling time ({time_unit})")
    ax.set_ylabel(f"mass ({mass_unit})")
    ax.set_title(f"Mass in each {PLAN_SCHEMES[scheme]}", fontsize="small")
    if categories:
        ax.legend(fontsize="x-small", ncol=2)
    return ax

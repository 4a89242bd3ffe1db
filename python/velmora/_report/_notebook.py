"""How velmora's objects show themselves in a notebook: a compact table each.
The _repr_html_ methods of Material, LimitSet, ClearanceResult,
NRCClassification and UKWasteCategory call `repr_html` here; the Python classes (the readers' results,
the collections of results, nuclide vectors) call the function drawn for each."""

from __future__ import annotations

import os
from typing import Any

from velmora import _core
from velmora._presentation import PURPOSE_NAMES, TIME_UNITS, percent, purpose_of
from velmora._report._html import (Cell, CellLike, dash, facts, fragment, g, link, not_assessed_cell, number, plain,
                                   table, text, verdict_cell)

SHOWN = 10  # nuclides (and materials of a results file) listed at most
STEPS = 40  # steps of a results file listed at most


def _material(m: _core.Material) -> str:
    rows = [("Material", plain(m.name or "(no name)")), ("Nuclides", plain(len(m.nuclides)))]
    for what, units in (("mass", "g"), ("density", "g/cm3")):
        try:
            rows.append((f"{what.capitalize()} ({units})", number(getattr(m, what))))
        except ValueError:  # not known, or beyond a double
            pass
    if m.volume is not None:
        rows.append(("Volume (cm3)", number(m.volume)))
    out = ""
    try:
        rows.append(("Activity (Bq/g)", number(m.activity("Bq/g"))))
        active = [(n, a) for n, a in m.activity("Bq/g", by_nuclide=True).items() if a > 0]
        active.sort(key=lambda item: -item[1])
        if active:
            out = table(("nuclide", "activity (Bq/g)"), ([n, number(a)] for n, a in active[:SHOWN]),
                        caption=f"The {min(len(active), SHOWN)} most active of {len(active)}")
    except ValueError:
        pass
    return facts(rows) + out


def _limit_set(s: _core.LimitSet) -> str:
    rows = [("Limit set", plain(s.name)), ("Label", plain(s.label)), ("Jurisdiction", plain(s.jurisdiction or "-")),
            ("Purpose", plain(PURPOSE_NAMES[s.purpose])),
            ("Units", plain(s.units)), ("Nuclides with a limit", plain(len(s))),
            ("Catch-all limit", dash() if s.default_limit is None else number(s.default_limit)),
            ("Threshold", number(s.threshold))]
    if s.source:
        rows.append(("Source", plain(s.source)))
    if s.url:
        rows.append(("Address", Cell(link(s.url))))
    if s.retrieved:
        rows.append(("Retrieved", plain(s.retrieved)))
    return facts(rows)


def _result(r: _core.ClearanceResult) -> str:
    head = (f"<p><strong>{text(r.material_name + '  ' if r.material_name else '')}{text(r.limit_set)}</strong>: "
            f"index {text(f'{r.index:.4g}')} of {text(f'{r.threshold:g}')}, {verdict_cell(r).html}</p>")
    rows: list[list[Cell | str]] = []
    for nuclide, ratio in list(r.by_nuclide.items())[:SHOWN]:
        limit = r.limits_used.get(nuclide)
        rows.append([nuclide, number(r.assessed_activity(nuclide)), number(limit) if limit is not None else dash(),
                     plain(percent(ratio / r.index) if r.index > 0 else "-")])
    out = head
    if rows:
        caption = None if len(r.by_nuclide) <= SHOWN else f"The {SHOWN} largest of {len(r.by_nuclide)}"
        out += table(("nuclide", f"activity ({r.units})", f"limit ({r.units})", "share"), rows, caption=caption)
    if r.uncovered:
        out += (f"<p>{len(r.uncovered)} nuclide(s) with no limit, {text(percent(r.uncovered_fraction))} of the "
                "activity, left out of the index</p>")
    return out


def _steps(rows: list[list[Cell | str]], what: str) -> tuple[list[list[Cell | str]], str | None]:
    """At most STEPS rows of a list of steps, with a caption saying so when some are left out."""
    if len(rows) <= STEPS:
        return rows, None
    return rows[:STEPS], f"The first {STEPS} of {len(rows)} {what}"


def _shutdown(step: int | None, irradiated: bool, source: str, after: str | None) -> CellLike:
    """The shutdown as the command line says it: the step of the inventory at shutdown, or why there is none."""
    if step is not None:
        return plain(f"step {step} is the inventory at shutdown")
    if not irradiated:
        return plain(f"no {source}, so none is at shutdown")
    return plain("the file holds no inventory at shutdown" + (f"; step {after} is the first after it" if after else ""))


def _time_unit(seconds: float) -> str:
    """The unit a time of `seconds`, or a column of times up to it, reads best in, as the command line
    chooses: years from a year on, then days, hours, seconds."""
    return next(unit for unit in ("y", "d", "h", "s") if abs(seconds) >= TIME_UNITS[unit] or unit == "s")


def _time(seconds: float, unit: str) -> Cell:
    """A time shown in `unit`; its data value stays the time in seconds, as the reader gives it."""
    return Cell(text(g(seconds / TIME_UNITS[unit])), seconds, numeric=True)


def _mark(step: int, shutdown: int | None) -> CellLike:
    return plain("at shutdown" if step == shutdown else "")


def depletion_html(r: Any) -> str:  # a velmora.io.openmc.DepletionResults, which imports this module
    """The notebook view of OpenMC depletion results: the file, its steps (the shutdown step
    marked) and its materials."""
    after = r.first_cooling_step if r.first_cooling_step < len(r) else None
    facts_rows: list[tuple[str, CellLike]] = [
        ("File", plain(os.path.basename(r.path))), ("Format version", plain(".".join(map(str, r.version)))),
        ("Materials", plain(len(r.material_ids))), ("Steps", plain(len(r))),
        ("Nuclides with atoms", plain(len(r.nuclides))),
        ("Shutdown", _shutdown(r.shutdown_step, r.last_irradiation_step is not None, "step has a source", after))]
    if r.last_irradiation_step is not None:
        shutdown_unit = _time_unit(r.shutdown)
        facts_rows.append((f"Shutdown ({shutdown_unit} from the start)", _time(r.shutdown, shutdown_unit)))
    unit = _time_unit(max([*r.times, *r.end_times], key=abs, default=0.0))
    steps, caption = _steps([[plain(i), _time(start, unit), _time(end, unit), number(rate), _mark(i, r.shutdown_step)]
                             for i, (start, end, rate) in enumerate(zip(r.times, r.end_times, r.source_rates))],
                            "steps")
    out = facts(facts_rows) + table(("step", f"start ({unit})", f"end ({unit})", "source rate", ""), steps,
                                    caption=caption)
    materials = [[plain(m), dash() if r.volumes.get(m) is None else number(r.volumes[m])] for m in r.material_ids]
    caption = None if len(materials) <= SHOWN else f"The first {SHOWN} of {len(materials)} materials"
    out += table(("material", "volume (cm3)"), materials[:SHOWN], caption=caption)
    return fragment(out)


def fispact_html(f: Any) -> str:  # a velmora.io.fispact.FispactOutput, which imports this module
    """The notebook view of FISPACT-II output: the file and each inventory's times and printed
    activity, the shutdown step marked."""
    after = f.first_cooling_step if f.first_cooling_step < len(f) else None
    facts_rows: list[tuple[str, CellLike]] = [
        ("File", plain(os.path.basename(f.path))), ("Inventories", plain(len(f))),
        ("Shutdown", _shutdown(f.shutdown_step, f.shutdown_interval is not None, "interval has a flux", after))]
    if f.shutdown_interval is not None:
        facts_rows.append(("Last interval with a flux", plain(f.shutdown_interval)))
    irradiation_unit = _time_unit(max(f.irradiation_times, key=abs, default=0.0))
    cooling_unit = _time_unit(max(f.cooling_times, key=abs, default=0.0))
    steps, caption = _steps([[plain(i), plain(interval), _time(irradiated, irradiation_unit),
                              _time(cooled, cooling_unit), number(activity), _mark(i, f.shutdown_step)]
                             for i, (interval, irradiated, cooled, activity) in enumerate(
                                 zip(f.intervals, f.irradiation_times, f.cooling_times, f.total_activities))],
                            "inventories")
    return fragment(facts(facts_rows) + table(
        ("step", "interval", f"irradiation ({irradiation_unit})", f"cooling ({cooling_unit})",
         "activity (Bq, as printed)", ""), steps,
        caption=caption))


def _duration(seconds: float) -> str:
    """A time in the unit its size reads best in: 0 s, 45 s, 3.5 h, 12 d, 31.7 y."""
    unit = next(unit for unit in ("y", "d", "h", "s") if abs(seconds) >= TIME_UNITS[unit] or unit == "s")
    return f"{seconds / TIME_UNITS[unit]:.4g} {unit}"


def _purpose(name: str) -> CellLike:
    return plain(PURPOSE_NAMES.get(purpose_of(name), purpose_of(name)))


def results_html(results: Any) -> str:  # a velmora._tables.ClearanceResults, which imports this module
    """The notebook view of the results against many sets: a row per set with its purpose,
    index, threshold and verdict."""
    rows = [[plain(name), _purpose(name), number(r.index), number(r.threshold), plain(r.units), verdict_cell(r)]
            for name, r in results.items()]
    return fragment(table(("limit set", "purpose", "index", "threshold", "units", "verdict"), rows,
                          caption=f"{len(rows)} limit set{'' if len(rows) == 1 else 's'}"))


def times_html(times: Any) -> str:  # a velmora._times.ClearanceTimes, which imports this module
    """The notebook view of clearance times: a row per set asked about, with its time to
    clear (in a unit chosen for its size), or why it has none."""
    rows: list[list[Cell | str]] = []
    for name, seconds in times.items():
        when = plain("clearable now" if seconds == 0 else "not within the horizon" if seconds is None
                     else f"after {_duration(seconds)}")
        rows.append([plain(name), _purpose(name), when, plain("not clearable" if seconds is None else "clearable")])
    for name, reason in times.no_verdict.items():
        rows.append([plain(name), _purpose(name), dash(), Cell(f'<span class="verdict none">no verdict: '
                                                                f'{text(reason)}</span>')])
    for name, reason in times.not_assessed.items():
        rows.append([plain(name), _purpose(name), dash(), not_assessed_cell(reason)])
    return fragment(table(("limit set", "purpose", "time to clear", "verdict"), rows))


def cooling_html(series: Any) -> str:  # a velmora._tables.CoolingSeries, which imports this module
    """The notebook view of a cooling series: a row per cooling time with the material's
    activity (Bq/g where it has a mass) and its most active nuclide."""
    rows: list[list[Cell | str]] = []
    for seconds, material in list(series.items())[:STEPS]:
        try:
            by_nuclide = material.activity("Bq/g", by_nuclide=True)
            top = max(by_nuclide.items(), key=lambda item: item[1], default=("-", 0.0))
            rows.append([plain(_duration(seconds)), number(material.activity("Bq/g")),
                         plain(top[0] if top[1] > 0 else "-")])
        except ValueError:  # no mass: activities per gram cannot be given
            rows.append([plain(_duration(seconds)), dash(), dash()])
    caption = None if len(series) <= STEPS else f"The first {STEPS} of {len(series)} times"
    return fragment(table(("cooling time", "activity (Bq/g)", "most active"), rows, caption=caption))


def index_series_html(series: Any) -> str:  # a velmora._tables.IndexSeries, which imports this module
    """The notebook view of an index series: the set, and a row per cooling time."""
    rows = [[plain(_duration(seconds)), number(index)] for seconds, index in list(series.items())[:STEPS]]
    caption = None if len(series) <= STEPS else f"The first {STEPS} of {len(series)} times"
    return fragment(facts([("Limit set", plain(series.limit_set)),
                           ("Purpose", plain(PURPOSE_NAMES.get(series.purpose, series.purpose))),
                           ("Threshold", number(series.threshold))])
                    + table(("cooling time", "index"), rows, caption=caption))


def vector_html(vector: Any) -> str:  # a velmora.vector.NuclideVector, which imports this module
    """The notebook view of a nuclide vector: its name and reference time, and each
    nuclide's fraction of the activity with its relative uncertainty."""
    uncertainties = vector.uncertainties
    rows = [[plain(n), plain(percent(f)), plain(percent(uncertainties[n])) if n in uncertainties else dash()]
            for n, f in sorted(vector.fractions.items(), key=lambda item: (-item[1], item[0]))]
    return fragment(facts([("Nuclide vector", plain(vector.name or "(no name)")),
                           ("Reference time (s)", number(vector.reference_time)), ("Nuclides", plain(len(rows)))])
                    + table(("nuclide", "fraction of activity", "relative uncertainty"), rows))


def records_html(records: list[dict[str, Any]], columns: tuple[str, ...], what: str) -> str:
    """The notebook view of a table's rows (the first STEPS of them): each value as a number or a word."""
    def cell(value: object) -> CellLike:
        if value is None:
            return dash()
        if isinstance(value, float):
            return number(value)
        return plain(value)
    rows = [[cell(row[c]) for c in columns] for row in records[:STEPS]]
    caption = None if len(records) <= STEPS else f"The first {STEPS} of {len(records)} {what}"
    return fragment(table(columns, rows, caption=caption))


def _nrc(c: _core.NRCClassification) -> str:
    rows: list[tuple[str, CellLike]] = [
        ("10 CFR 61.55 class", plain(c.waste_class)), ("Reason", plain(c.reason)),
        ("Decided by", plain(c.decided_by) if c.decided_by else dash()),
        ("Sum of fractions, long lived (Table 1)", number(c.long_lived)),
        ("Sum of fractions, Class A (Table 2)", number(c.short_a)),
        ("Sum of fractions, Class B (Table 2)", number(c.short_b)),
        ("Sum of fractions, Class C (Table 2)", number(c.short_c))]
    return facts(rows)


def _uk(c: _core.UKWasteCategory) -> str:
    rows: list[tuple[str, CellLike]] = [
        ("UK waste category", plain(c.category)), ("Reason", plain(c.reason)),
        ("Alpha (Bq/g)", number(c.alpha)), ("Beta and gamma (Bq/g)", number(c.beta_gamma)),
        ("Tritium and C14 (Bq/g)", number(c.tritium_and_c14)), ("Total (Bq/g)", number(c.total))]
    return facts(rows)


def repr_html(obj: object) -> str:
    """The notebook view of a Material, LimitSet, ClearanceResult, NRCClassification or UKWasteCategory."""
    if isinstance(obj, _core.Material):
        body = _material(obj)
    elif isinstance(obj, _core.LimitSet):
        body = _limit_set(obj)
    elif isinstance(obj, _core.ClearanceResult):
        body = _result(obj)
    elif isinstance(obj, _core.NRCClassification):
        body = _nrc(obj)
    elif isinstance(obj, _core.UKWasteCategory):
        body = _uk(obj)
    else:
        raise TypeError(f"no notebook view for {type(obj).__name__}")
    return fragment(body)

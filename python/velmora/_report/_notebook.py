"""How a Material, a LimitSet and a ClearanceResult show themselves in a
notebook: a compact table each. The classes' _repr_html_ methods call
`repr_html` here."""

from __future__ import annotations

from velmora import _core
from velmora._presentation import percent
from velmora._report._html import Cell, dash, facts, fragment, link, number, plain, table, text, verdict_cell

SHOWN = 10  # nuclides listed at most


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


def repr_html(obj: object) -> str:
    """The notebook view of a Material, LimitSet or ClearanceResult."""
    if isinstance(obj, _core.Material):
        body = _material(obj)
    elif isinstance(obj, _core.LimitSet):
        body = _limit_set(obj)
    elif isinstance(obj, _core.ClearanceResult):
        body = _result(obj)
    else:
        raise TypeError(f"no notebook view for {type(obj).__name__}")
    return fragment(body)

"""The sections of the report page, each from a Report's library values:
what was assessed, every set, the strictest and the best route, the
classification, cooling and provenance."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

from velmora import _core
from velmora._presentation import (PURPOSE_NAMES, TIME_UNITS, is_route, no_verdict, percent, purpose_of,
                                   short_reason)
from velmora._report._figure import Curve, cooling_figure
from velmora._report._html import (Cell, dash, facts, link, not_assessed_cell, number, plain, share, table, text,
                                  verdict_cell)

# The values of a velmora._report.Report, which imports this module to lay itself out.
Report = Any

TIME_UNIT = "y"  # cooling times are shown in years of 365.25 days
DOMINANT = 10  # nuclides listed as the dominant ones

# What each kind of amount is, by the name a pickled Material gives it.
KINDS = {
    "atoms": "atom counts",
    "atom_densities": "atom densities (atoms per barn-cm)",
    "masses": "masses (g)",
    "mass_fractions": "mass fractions",
    "specific_activities": "specific activities (Bq/g)",
}


def _pickled(material: _core.Material) -> tuple[str, bool]:
    """The material's kind of amount and whether it uses the shared default decay data, as its pickling
    records them: (cls, kind, amounts, density, volume, name, decay data or None for the default)."""
    fields = material.__reduce__()[1]
    return str(fields[1]), fields[6] is None


def title(report: Report) -> str:
    return f"Clearance report: {report.material.name or 'unnamed material'}"


def body(report: Report) -> str:
    parts = [f"<header><h1>{text(title(report))}</h1>",
             f'<p class="meta">Made {text(report.made.strftime("%Y-%m-%d %H:%M UTC"))} with velmora '
             f"{text(report.version)}.</p></header>",
             _assessed(report), _every_set(report), _routes(report), _classification(report)]
    if report.cooling is not None:
        parts.append(_cooling(report))
    parts.append(_provenance(report))
    return "\n".join(parts)


def section(key: str, heading: str, content: str) -> str:
    return f'<section id="{key}"><h2>{text(heading)}</h2>\n{content}\n</section>'


def _quantity(material: _core.Material, what: str) -> float | None:
    try:
        return float(getattr(material, what))
    except ValueError:  # not known (InsufficientDataError), or beyond a double
        return None


def _activities(material: _core.Material) -> tuple[str, float | None, dict[str, float]]:
    """The unit the material's activities are shown in (Bq/g when its mass per gram is known, else Bq),
    the total and each nuclide's."""
    for units in ("Bq/g", "Bq"):
        try:
            return units, material.activity(units), material.activity(units, by_nuclide=True)
        except ValueError:
            continue
    return "Bq/g", None, {}


def _assessed(report: Report) -> str:
    m = report.material
    kind, _ = _pickled(m)
    rows: list[tuple[str, Cell | str]] = [("Material", plain(m.name or "(no name)")),
                                          ("Amounts given as", plain(KINDS.get(kind, kind)))]
    if report.source is not None:
        rows.append(("Input file", plain(report.source.name)))
        rows.append(("SHA-256 of the input file", Cell(f"<code>{text(report.source.sha256)}</code>")))
    for what, label, units in (("mass", "Mass", "g"), ("density", "Density", "g/cm3"), ("volume", "Volume", "cm3")):
        value = _quantity(m, what) if what != "volume" else m.volume
        rows.append((f"{label} ({units})", number(value) if value is not None else plain("not known")))
    units, total, by_nuclide = _activities(m)
    rows.append((f"Total activity ({units})", number(total) if total is not None else plain("not known")))
    if units == "Bq/g":
        try:
            rows.append(("Total activity (Bq)", number(m.activity("Bq"))))
        except ValueError:
            pass
    rows.append(("Nuclides", plain(f"{len(m.nuclides)}, {sum(1 for v in by_nuclide.values() if v > 0)} of them "
                                   "with activity")))
    rows.append(("Activated metal", plain("yes: sets with limits for metal use them" if report.metal else "no")))
    dominant = sorted(((n, a) for n, a in by_nuclide.items() if a > 0), key=lambda item: -item[1])[:DOMINANT]
    content = facts(rows, name="material")
    if dominant and total:
        content += table(("nuclide", f"activity ({units})", "share of the activity"),
                         ([n, number(a), share(a / total)] for n, a in dominant),
                         caption=f"Dominant nuclides (the {len(dominant)} most active)", name="dominant")
    return section("assessed", "What was assessed", content)


def _set_rows(report: Report) -> Iterator[list[Cell | str]]:
    for name in report.names:
        if name in report.results:
            r = report.results[name]
            yield [name, plain(PURPOSE_NAMES[purpose_of(name)]), plain(r.units), number(r.index),
                   number(r.threshold), share(r.uncovered_fraction), verdict_cell(r)]
        else:
            units = _core.get_limit_set(name).units
            reason = short_reason(report.not_assessed[name])
            yield [name, plain(PURPOSE_NAMES[purpose_of(name)]), plain(units), dash(), dash(), dash(),
                   not_assessed_cell(reason)]


def _every_set(report: Report) -> str:
    content = table(("limit set", "for", "units", "index", "threshold", "no limit", "verdict"), _set_rows(report),
                    name="sets")
    content = content.replace("<table ", '<table class="long" ', 1)
    notes = ['A set judges only the nuclides it lists: "no limit" is the share of the activity it has no limit '
             "(and no catch-all) for, which its index leaves out. A set with no limit for any of the activity gives "
             'no verdict, and is never a route.',
             "Routes are the release (clearance) sets: the ways the material can leave regulatory control. An "
             "exemption or NORM level is no route, and the disposal classes are under Classification."]
    if report.routes:
        listed = ", ".join(f'<strong>{text(n)}</strong> (index <span data-value="{report.results[n].index!r}">'
                           f"{text(f'{report.results[n].index:.4g}')}</span>)" for n in report.routes)
        notes.append(f"Clearable routes, best margin first: {listed}.")
    else:
        notes.append("No release route clears the material now.")
    content += "".join(f'<p class="note">{note}</p>' for note in notes)
    return section("sets", "Every limit set", content)


def _breakdown(result: _core.ClearanceResult, key: str) -> str:
    """A route in full: each nuclide's assessed activity, limit, ratio and share of the index, then what the
    set left out of its index and why."""
    u = result.units
    rows: list[list[Cell | str]] = []
    for nuclide, ratio in result.by_nuclide.items():
        limit = result.limits_used.get(nuclide)
        note = "catch-all limit" if nuclide in result.defaulted else ""
        if nuclide in result.credited:
            note = (note + "; " if note else "") + "less what its parent accounts for"
        rows.append([nuclide, number(result.assessed_activity(nuclide)),
                     number(limit) if limit is not None else dash(), number(ratio),
                     share(ratio / result.index if result.index > 0 else 0.0), plain(note)])
    out = [table(("nuclide", f"activity ({u})", f"limit ({u})", "activity / limit", "share of the index", "note"),
                 rows, name=f"{key}-nuclides")] if rows else ['<p class="note">No nuclide is assessed.</p>']
    if result.excluded:
        out.append(table(("nuclide", f"activity ({u})", "why it is left out"),
                         ([n, number(result.activities.get(n, 0.0)), plain(why)]
                          for n, why in result.excluded.items()),
                         caption='Daughters a parent\'s limit accounts for ("+" and "sec")', name=f"{key}-excluded"))
    if result.credited:
        out.append(table(("nuclide", f"activity accounted for by its parent ({u})"),
                         ([n, number(a)] for n, a in result.credited.items()),
                         caption="Credited to a parent (the rest is assessed)", name=f"{key}-credited"))
    if result.uncovered:
        out.append(table(("nuclide", f"activity ({u})"), ([n, number(a)] for n, a in result.uncovered.items()),
                         caption=f"No limit in the set: {percent(result.uncovered_fraction)} of the activity, "
                                 "left out of the index", name=f"{key}-uncovered"))
    if result.unlimited:
        out.append(f'<p class="note">Left unlimited by the set: {text(", ".join(result.unlimited))}.</p>')
    return "".join(out)


def _route(result: _core.ClearanceResult, what: str, key: str) -> str:
    head = (f'<h3>{text(what)}: {text(result.limit_set)}, index <span data-value="{result.index!r}">'
            f"{text(f'{result.index:.4g}')}</span> of {text(f'{result.threshold:g}')}, {verdict_cell(result).html}"
            "</h3>")
    return head + _breakdown(result, key)


def _routes(report: Report) -> str:
    parts = []
    if report.strictest is not None:
        parts.append(_route(report.strictest, "Strictest route (the largest index over threshold)", "strictest"))
    if report.best is not None:
        what = ("Best route (the clearable route with the best margin)" if report.routes
                else "Best route (none clears; the set with a verdict closest to its threshold)")
        if report.strictest is not None and report.best.limit_set == report.strictest.limit_set:
            parts.append(f'<p class="note">{text(what)}: {text(report.best.limit_set)}, the same set.</p>')
        else:
            parts.append(_route(report.best, what, "best"))
    if not parts:
        parts.append('<p class="note">No release (clearance) set could be assessed.</p>')
    return section("routes", "The strictest and the best route", "".join(parts))


def _classification(report: Report) -> str:
    parts = []
    if isinstance(report.nrc, str):
        parts.append(facts([("10 CFR 61.55 class", Cell(f'<span class="verdict na">not assessed: '
                                                        f"{text(report.nrc)}</span>"))], name="nrc"))
    else:
        n = report.nrc
        parts.append(facts([("10 CFR 61.55 class", plain(n.waste_class + (" (activated metal)" if report.metal
                                                                           else ""))),
                            ("Reason", plain(n.reason)),
                            ("Table 1 (long lived), sum of fractions", number(n.long_lived)),
                            ("Table 2 column 1 (Class A), sum of fractions", number(n.short_a)),
                            ("Table 2 column 2 (Class B), sum of fractions", number(n.short_b)),
                            ("Table 2 column 3 (Class C), sum of fractions", number(n.short_c))], name="nrc"))
    if isinstance(report.uk, str):
        parts.append(facts([("UK waste category", Cell(f'<span class="verdict na">not assessed: '
                                                       f"{text(report.uk)}</span>"))], name="uk"))
    else:
        k = report.uk
        parts.append(facts([("UK waste category", plain(k.category)), ("Reason", plain(k.reason)),
                            ("Alpha (Bq/g)", number(k.alpha)), ("Beta and gamma (Bq/g)", number(k.beta_gamma)),
                            ("Tritium and carbon-14 (Bq/g)", number(k.tritium_and_c14)),
                            ("Total (Bq/g)", number(k.total))], name="uk"))
    disposal = [name for name in report.names if purpose_of(name) == "disposal"]
    if disposal:
        rows: list[list[Cell | str]] = []
        for name in disposal:
            if name in report.results:
                r = report.results[name]
                rows.append([name, plain(r.units), number(r.index), number(r.threshold), share(r.uncovered_fraction),
                             verdict_cell(r)])
            else:
                rows.append([name, plain(_core.get_limit_set(name).units), dash(), dash(), dash(),
                             not_assessed_cell(short_reason(report.not_assessed[name]))])
        parts.append(table(("disposal limits", "units", "sum of fractions", "threshold", "no limit", "class"), rows,
                           caption="Near-surface disposal limits (a class, never a route)", name="disposal"))
    return section("classification", "Classification", "".join(parts))


def _clears(report: Report, name: str) -> Cell:
    cooling = report.cooling
    assert cooling is not None
    scale = TIME_UNITS[TIME_UNIT]
    clear = cooling.times.get(name)
    if name in cooling.without_verdict:
        return plain("no verdict: the set has no limit for any of the activity")
    if clear is None:
        return plain(f"not within {cooling.horizon / scale:g} years")
    if clear == 0:
        return Cell("now, and stays clearable" if is_route(name) else "now, and stays within its limits", 0.0)
    return Cell(text(f"{clear / scale:.4g}"), clear / scale, numeric=True)


def _cooling(report: Report) -> str:
    cooling = report.cooling
    assert cooling is not None
    if cooling.failure is not None:
        return section("cooling", "Cooling", f'<p class="note">Not possible: {text(cooling.failure)}</p>')
    scale = TIME_UNITS[TIME_UNIT]
    judged = [n for n in report.results if not no_verdict(report.results[n])]
    order = sorted(judged, key=lambda n: (cooling.times.get(n) is None or n in cooling.without_verdict,
                                          cooling.times.get(n) or 0.0))
    rows: list[list[Cell | str]] = [[n, plain(PURPOSE_NAMES[purpose_of(n)]), verdict_cell(report.results[n]),
                                     _clears(report, n)] for n in order]
    rows += [[n, plain(PURPOSE_NAMES[purpose_of(n)]), verdict_cell(report.results[n]), plain("no verdict")]
             for n in report.results if n not in judged]
    content = table(("limit set", "for", "verdict now", "meets the set after (years)"), rows, name="cooling")
    content = content.replace("<table ", '<table class="long" ', 1)
    content += (f'<p class="note">The cooling time from which the material stays within each set\'s limits '
                f"(clearable, for a release route), decayed with its daughters growing in, up to "
                f"{text(f'{cooling.horizon / scale:g}')} years.</p>")
    curves = []
    for name in (n for n in judged if is_route(n)):
        points = [(t / scale, i) for t, i in zip(cooling.grid, cooling.series[name]) if t > 0 and i > 0]
        if not points:
            continue
        clear = cooling.times.get(name)
        curves.append(Curve(name, points, report.results[name].threshold,
                            None if clear is None or name in cooling.without_verdict else clear / scale))
    if curves:
        caption = ("Clearance index against cooling time, release route by release route, with each route's "
                   "threshold (dashed); a dot marks where a route comes to clear.")
        figure = cooling_figure(curves, (cooling.grid[0] / scale, cooling.grid[-1] / scale), "years", caption)
        content += f"<figure>{figure}<figcaption>{text(caption)}</figcaption></figure>"
    return section("cooling", "Cooling", content)


def _provenance(report: Report) -> str:
    rows: list[list[Cell | str]] = []
    for name in report.names:
        s = _core.get_limit_set(name)
        rows.append([name, plain(s.source or "not given"), Cell(link(s.url)) if s.url else plain("not given"),
                     Cell(text(s.retrieved), numeric=True) if s.retrieved else plain("not given")])
    content = table(("limit set", "source", "address", "retrieved"), rows, caption="Limit sets", name="set-sources")
    content = content.replace("<table ", '<table class="long" ', 1)
    _, default_data = _pickled(report.material)
    cited = {d["data"]: d for d in _core.data_sources()}  # as the compiled tables' documents state them

    def row(what: str) -> list[Cell | str]:
        d = cited[what]
        return [what, plain(d["source"]), Cell(link(d["url"])), Cell(text(d["retrieved"]), numeric=True)
                if d["retrieved"] else plain("not given")]

    data: list[list[Cell | str]]
    if default_data:
        data = [row(what) for what in ("half-lives", "atomic masses", "alpha fractions")]
    else:
        data = [["decay data", plain("given with the material, not velmora's own tables"), dash(), dash()]]
    if report.cooling is not None and report.cooling.own_chain:
        data.append(["decay chain", plain("given by the caller, not velmora's own chain"), dash(), dash()])
    elif report.cooling is not None:
        data.append(row("decay chain"))
    content += table(("data", "source", "address", "retrieved"), data, caption="Decay data", name="data-sources")
    rows2: list[tuple[str, Cell | str]] = [("velmora", plain(report.version)),
                                           ("Report made", plain(report.made.strftime("%Y-%m-%d %H:%M:%S UTC")))]
    if report.source is not None:
        rows2 += [("Input file", plain(report.source.name)),
                  ("SHA-256", Cell(f"<code>{text(report.source.sha256)}</code>"))]
    content += facts(rows2, name="made")
    return section("provenance", "Provenance", content)

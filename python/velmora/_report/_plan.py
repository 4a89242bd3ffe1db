"""The waste plan of a facility as a page: what was planned, the components that lack
something, the mass in each waste class against cooling time (stacked areas over a
logarithmic time axis, one figure per scheme) and in each release route, and when each
component clears by a route or leaves a class.

It lays out a plan's own tables (``Plan.masses_table``, ``Plan.transitions``) without
importing the plan's package, which imports this one."""

from __future__ import annotations

import datetime
import math
import os
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

from velmora import _core
from velmora._presentation import TIME_UNITS
from velmora._report._figure import COLOURS, decades, tick
from velmora._report._html import Cell, dash, facts, fragment, number, page, plain, table, text

TIME_UNIT = "y"
WIDTH, HEIGHT = 720, 340
LEFT, RIGHT, TOP, BOTTOM = 80, 20, 16, 46
LEGEND_ROW = 18
TONNE = 1e6  # g


@dataclass
class PlanReport:
    """A plan as one HTML page: `to_html(path)` writes it, `html` is the page."""

    plan: Any
    made: datetime.datetime
    version: str = _core.__version__
    html: str = field(default="", repr=False)

    def to_html(self, path: str | os.PathLike[str]) -> None:
        """Writes the page to `path` (UTF-8); OSError when it cannot be written."""
        with open(path, "wb") as f:
            f.write(self.html.encode("utf-8"))

    def _repr_html_(self) -> str:
        return fragment(body(self))

    def __repr__(self) -> str:
        return f"<velmora plan report: {len(self.plan.components)} components, {len(self.plan.times)} times>"


def plan_report(plan: Any) -> PlanReport:
    made = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    result = PlanReport(plan, made)
    result.html = page(title(result), body(result))
    return result


def title(report: PlanReport) -> str:
    return f"Waste plan: {len(report.plan.components)} components"


def _section(key: str, heading: str, content: str) -> str:
    return f'<section id="{key}"><h2>{text(heading)}</h2>\n{content}\n</section>'


def _years(seconds: float | None) -> Cell:
    if seconds is None or (isinstance(seconds, float) and math.isnan(seconds)):
        return dash()
    return number(seconds / TIME_UNITS[TIME_UNIT])


def body(report: PlanReport) -> str:
    plan = report.plan
    head = (f"<header><h1>{text(title(report))}</h1>"
            f'<p class="meta">Made {text(report.made.strftime("%Y-%m-%d %H:%M UTC"))} with velmora '
            f"{text(report.version)}.</p></header>")
    return "\n".join([head, _planned(plan), _problems(plan), _classes(plan), _routes(plan), _transitions(plan)])


def _planned(plan: Any) -> str:
    known = [m for m in plan.masses if m is not None]
    scale = TIME_UNITS[TIME_UNIT]
    rows: list[tuple[str, Cell | str]] = [
        ("Components", plain(len(plan.components))),
        ("Total mass (t)", number(math.fsum(known) / TONNE)),
        ("Cooling times (years)", plain(", ".join(f"{t / scale:g}" for t in plan.times))),
        ("Limit sets", plain(len(plan.set_names))),
        ("Release routes", plain(", ".join(plan.routes) or "none")),
    ]
    return _section("planned", "What was planned", facts(rows, name="planned"))


def _problems(plan: Any) -> str:
    if not plan.problems:
        return _section("problems", "Components that lack something",
                        '<p class="note">Every component has a mass and a density.</p>')
    content = table(("component", "what it lacks"), [[c, plain(r)] for c, r in plan.problems], name="problems")
    return _section("problems", "Components that lack something", content)


def _mass_rows(plan: Any, scheme: str) -> tuple[list[str], list[list[float]]]:
    """The categories of a scheme and, per time, the mass in each (t)."""
    records = [r for r in plan.masses_table().to_records() if r["scheme"] == scheme]
    categories = list(dict.fromkeys(r["category"] for r in records))
    by_time: dict[float, list[float]] = {}
    for r in records:
        by_time.setdefault(r["time"], []).append(r["mass"] / TONNE)
    return categories, [by_time[t] for t in plan.times]


def _classes(plan: Any) -> str:
    scale = TIME_UNITS[TIME_UNIT]
    content = ""
    for scheme, caption in (("UK", "UK waste category"), ("NRC", "10 CFR 61.55 class")):
        categories, masses = _mass_rows(plan, scheme)
        rows = [[Cell(text(f"{t / scale:g}"), t, numeric=True)] + [number(m) for m in row]
                for t, row in zip(plan.times, masses)]
        content += table(["years"] + categories, rows, caption=f"Mass (t) in each {caption}",
                         name=f"mass-{scheme.lower()}")
        figure = stacked_figure(plan.times, categories, masses, f"Mass in each {caption} against cooling time")
        if figure:
            words = f"Mass (t) in each {caption}, stacked, against cooling time (years, logarithmic)."
            content += f"<figure>{figure}<figcaption>{text(words)}</figcaption></figure>"
    content += ('<p class="note">A component is counted in one category of each scheme at each time; '
                "\"unclassified\" holds those the scheme cannot classify (the 10 CFR 61.55 class needs a density), "
                "and a component of unknown mass is counted nowhere.</p>")
    return _section("classes", "Waste classes", content)


def _routes(plan: Any) -> str:
    if not plan.routes:
        return _section("routes", "Release routes", '<p class="note">No release route was assessed.</p>')
    scale = TIME_UNITS[TIME_UNIT]
    categories, masses = _mass_rows(plan, "route")
    rows = [[route] + [number(masses[t][k]) for t in range(len(plan.times))] for k, route in enumerate(categories)]
    content = table(["release route"] + [f"{t / scale:g} y" for t in plan.times], rows,
                    caption="Mass (t) each release route clears, at each cooling time", name="mass-route")
    content += ('<p class="note">A component counts under every route that clears it, so the routes do not add '
                "up to the total.</p>")
    return _section("routes", "Release routes", content)


def _first_route(record: dict[str, Any], routes: Sequence[str]) -> Cell:
    """The route that clears the component first, with the time, or a dash."""
    found = [(record[f"clearance_time[{r}]"], r) for r in routes if record[f"clearance_time[{r}]"] is not None]
    if not found:
        return dash()
    when, route = min(found)
    return Cell(text(f"{route} from {when / TIME_UNITS[TIME_UNIT]:.4g} y"), when)


def _transitions(plan: Any) -> str:
    records = plan.transitions().to_records()
    if not records:
        return _section("transitions", "When each component moves",
                        '<p class="note">Not searched (the plan was made without transitions).</p>')
    levels = [h for h in plan.transitions().columns() if h.startswith("leaves[")]
    rows = [[r["component"], number(r["mass"] / TONNE) if r["mass"] is not None else dash()]
            + [_years(r[h]) for h in levels] + [_first_route(r, plan.routes)] for r in records]
    names = [h.replace("leaves[", "leaves ").rstrip("]") + " (years)" for h in levels]
    content = table(["component", "mass (t)"] + names + ["first route to clear it"], rows, name="transitions")
    content = content.replace("<table ", '<table class="long" ', 1)
    content += ('<p class="note">The time a route clears a component is the proven cooling time from which it stays '
                "clearable (decayed with its daughters growing in), up to the plan's horizon; each route's time "
                "is in the plan's tables (--csv, --json, Plan.transitions()). The time a component leaves a class "
                "is found between the plan's times and narrowed by bisection; 0 where it is below the class at "
                "shutdown. A dash: not within the plan's times.</p>")
    return _section("transitions", "When each component moves", content)


def stacked_figure(times: Sequence[float], categories: Sequence[str], masses: Sequence[Sequence[float]],
                   title_text: str) -> str:
    """The SVG of the masses of each category stacked against cooling time (years, logarithmic); the
    times of 0 are left out of a logarithmic axis. Empty when fewer than one positive time is left."""
    scale = TIME_UNITS[TIME_UNIT]
    points = sorted((t / scale, row) for t, row in zip(times, masses) if t > 0)
    if not points:
        return ""
    low, high = points[0][0], points[-1][0]
    x_low, x_high = decades(low, high)
    if x_low == x_high:
        x_high += 1
    top = max((math.fsum(row) for _, row in points), default=0.0) or 1.0
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(t: float) -> float:
        return LEFT + (math.log10(t) - x_low) / (x_high - x_low) * plot_w

    def y(m: float) -> float:
        return TOP + (1 - m / top) * plot_h

    legend_rows = -(-len(categories) // 3)
    height = HEIGHT + 8 + legend_rows * LEGEND_ROW
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {WIDTH} {height}" width="{WIDTH}" '
           f'height="{height}" role="img" aria-label="{text(title_text)}" '
           'font-family="DejaVu Sans, Arial, sans-serif" font-size="11" data-figure="stacked">',
           f"<title>{text(title_text)}</title>"]
    for e in range(x_low, x_high + 1):
        px = x(10.0 ** e)
        out.append(f'<line x1="{px:.1f}" y1="{TOP}" x2="{px:.1f}" y2="{TOP + plot_h}" stroke="#ddd"/>')
        out.append(f'<text x="{px:.1f}" y="{TOP + plot_h + 14}" text-anchor="middle">{tick(e)}</text>')
    for k in range(5):
        m = top * k / 4
        out.append(f'<text x="{LEFT - 6}" y="{y(m) + 4:.1f}" text-anchor="end">{m:.3g}</text>')
    out.append(f'<text x="{LEFT + plot_w / 2:.1f}" y="{HEIGHT - 10}" text-anchor="middle">cooling time (years)</text>')
    out.append(f'<text transform="translate(16 {TOP + plot_h / 2:.1f}) rotate(-90)" text-anchor="middle">'
               "mass (t)</text>")
    below = [0.0] * len(points)
    for k, category in enumerate(categories):
        above = [b + row[k] for b, (_, row) in zip(below, points)]
        if len(points) == 1:  # one time: a band across the plot
            edge = [(LEFT, y(above[0])), (LEFT + plot_w, y(above[0])), (LEFT + plot_w, y(below[0])),
                    (LEFT, y(below[0]))]
        else:
            edge = ([(x(t), y(a)) for (t, _), a in zip(points, above)] +
                    [(x(t), y(b)) for (t, _), b in reversed(list(zip(points, below)))])
        path = " ".join(f"{px:.1f},{py:.1f}" for px, py in edge)
        colour = COLOURS[k % len(COLOURS)]
        out.append(f'<polygon points="{path}" fill="{colour}" fill-opacity="0.8" stroke="{colour}" '
                   f'data-category="{text(category)}"><title>{text(category)}</title></polygon>')
        row, column = k % legend_rows, k // legend_rows
        lx, ly = LEFT + column * (plot_w / 3), HEIGHT + 8 + row * LEGEND_ROW + LEGEND_ROW / 2
        out.append(f'<rect x="{lx:.1f}" y="{ly - 6:.1f}" width="18" height="12" fill="{colour}"/>')
        out.append(f'<text x="{lx + 24:.1f}" y="{ly + 4:.1f}">{text(category)}</text>')
        below = above
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="none" stroke="#444"/>')
    out.append("</svg>")
    return "".join(out)

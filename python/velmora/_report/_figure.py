"""The figure of the clearance index against cooling time, route by route, as
inline SVG written directly: logarithmic axes, one line per route, each
route's threshold as a dashed line and the time it clears as a mark on its
line. No plotting library is needed, and nothing is fetched to show it."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

from velmora._report._html import text

# Ten colours told apart also by those who see few colours, and dash patterns
# for the routes beyond ten.
COLOURS = ("#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9", "#000000", "#8c564b", "#7f7f7f",
           "#bcbd22")
DASHES = ("", "6 3", "2 2", "8 3 2 3")

WIDTH, PLOT_HEIGHT = 720, 380
LEFT, RIGHT, TOP, BOTTOM = 70, 20, 16, 46
LEGEND_ROW = 18


@dataclass(frozen=True)
class Curve:
    name: str
    points: Sequence[tuple[float, float]]  # (cooling time in the figure's unit, index), index > 0
    threshold: float
    clears: float | None  # the cooling time from which the route clears, in the figure's unit


def decades(low: float, high: float) -> tuple[int, int]:
    return math.floor(math.log10(low)), math.ceil(math.log10(high))


def tick(exponent: int) -> str:
    return f"{10.0 ** exponent:g}" if -3 <= exponent <= 4 else f"1e{exponent}"


def cooling_figure(curves: Sequence[Curve], time_range: tuple[float, float], time_unit: str, title: str) -> str:
    """The SVG of `curves` over `time_range` (both ends positive), times in `time_unit`."""
    indices = [i for c in curves for _, i in c.points] + [c.threshold for c in curves]
    y_low, y_high = decades(min(indices), max(indices))
    y_low = max(y_low, y_high - 14)  # an index that decays away is not followed below 14 decades under the top
    if y_low == y_high:
        y_low -= 1
    x_low, x_high = decades(*time_range)
    plot_w, plot_h = WIDTH - LEFT - RIGHT, PLOT_HEIGHT - TOP - BOTTOM

    def x(t: float) -> float:
        return LEFT + (math.log10(t) - x_low) / (x_high - x_low) * plot_w

    def y(v: float) -> float:
        v = max(v, 10.0 ** y_low)
        return TOP + (y_high - math.log10(v)) / (y_high - y_low) * plot_h

    columns = 2
    legend_rows = -(-len(curves) // columns)
    height = PLOT_HEIGHT + 8 + legend_rows * LEGEND_ROW
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {WIDTH} {height}" width="{WIDTH}" '
           f'height="{height}" role="img" aria-label="{text(title)}" font-family="DejaVu Sans, Arial, sans-serif" '
           'font-size="11">',
           f"<title>{text(title)}</title>",
           f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="none" stroke="#444"/>']
    for e in range(x_low, x_high + 1):
        px = x(10.0 ** e)
        out.append(f'<line x1="{px:.1f}" y1="{TOP}" x2="{px:.1f}" y2="{TOP + plot_h}" stroke="#ddd"/>')
        out.append(f'<text x="{px:.1f}" y="{TOP + plot_h + 14}" text-anchor="middle">{tick(e)}</text>')
    step = max(1, -(-(y_high - y_low) // 8))
    for e in range(y_low, y_high + 1, step):
        py = y(10.0 ** e)
        out.append(f'<line x1="{LEFT}" y1="{py:.1f}" x2="{LEFT + plot_w}" y2="{py:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{LEFT - 6}" y="{py + 4:.1f}" text-anchor="end">{tick(e)}</text>')
    out.append(f'<text x="{LEFT + plot_w / 2:.1f}" y="{PLOT_HEIGHT - 10}" text-anchor="middle">'
               f"cooling time ({text(time_unit)})</text>")
    out.append(f'<text transform="translate(16 {TOP + plot_h / 2:.1f}) rotate(-90)" text-anchor="middle">'
               "clearance index</text>")
    for threshold in sorted({c.threshold for c in curves}):
        py = y(threshold)
        out.append(f'<line x1="{LEFT}" y1="{py:.1f}" x2="{LEFT + plot_w}" y2="{py:.1f}" stroke="#333" '
                   'stroke-width="1.2" stroke-dasharray="5 4"/>')
        out.append(f'<text x="{LEFT + plot_w - 4}" y="{py - 4:.1f}" text-anchor="end">threshold {threshold:g}</text>')
    out.append(f'<clipPath id="plot-area"><rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}"/></clipPath>')
    for k, curve in enumerate(curves):
        colour, dash = COLOURS[k % len(COLOURS)], DASHES[(k // len(COLOURS)) % len(DASHES)]
        style = f'stroke="{colour}" stroke-width="1.6" fill="none"' + (f' stroke-dasharray="{dash}"' if dash else "")
        if len(curve.points) > 1:
            path = " ".join(f"{x(t):.1f},{y(v):.1f}" for t, v in curve.points)
            out.append(f'<polyline clip-path="url(#plot-area)" points="{path}" {style}>'
                       f"<title>{text(curve.name)}</title></polyline>")
        if curve.clears is not None and time_range[0] <= curve.clears <= time_range[1]:
            cx, cy = x(curve.clears), y(curve.threshold)
            out.append(f'<circle cx="{cx:.1f}" cy="{cy:.1f}" r="3.5" fill="{colour}">'
                       f"<title>{text(curve.name)} clears at {curve.clears:.4g} {text(time_unit)}</title></circle>")
        row, column = k % legend_rows, k // legend_rows
        lx, ly = LEFT + column * (plot_w / columns), PLOT_HEIGHT + 8 + row * LEGEND_ROW + LEGEND_ROW / 2
        out.append(f'<line x1="{lx:.1f}" y1="{ly:.1f}" x2="{lx + 26:.1f}" y2="{ly:.1f}" {style}/>')
        out.append(f'<text x="{lx + 32:.1f}" y="{ly + 4:.1f}">{text(curve.name)}</text>')
    out.append("</svg>")
    return "".join(out)

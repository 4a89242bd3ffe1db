"""The pieces of HTML the report and the notebook views are made of: escaped
text, numbers that carry the value they show, tables with header cells,
verdicts in words and colour, and the page with its screen and print styles.

Every text that comes from outside (names of materials, sets and files, the
library's messages) goes through `text`; markup is only ever built here."""

from __future__ import annotations

import html
import re
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from urllib.parse import urlsplit

from velmora import _core
from velmora._presentation import CONTROL, escaped, no_verdict, percent, verdict


# What `escaped` escapes, except tabs and line breaks (group 1): a page shows them as spaces.
UNSAFE = re.compile(f"([\t\n\r])|{CONTROL.pattern}")


def text(value: object) -> str:
    """`value` as HTML text: &, <, >, and both quotes escaped; control characters and bidirectional controls
    written as \\xHH and \\uHHHH, as the command line writes them, so that a name holding U+202E cannot
    reverse the rest of its line."""
    return html.escape(UNSAFE.sub(lambda m: m.group(1) or escaped(m.group()), str(value)), quote=True)


def g(x: float) -> str:
    """A number as the tables show it: 4 significant digits."""
    return f"{x:.4g}"


@dataclass(frozen=True)
class Cell:
    """A table cell: `html` is its content, already markup; `value`, when given, is the number it shows,
    kept whole in the cell's data-value so that the page can be checked against the library."""

    html: str
    value: float | None = None
    numeric: bool = False

    def render(self, header: bool = False) -> str:
        attributes = ' scope="row"' if header else ""
        if self.value is not None:
            attributes += f' data-value="{self.value!r}"'
        if self.numeric:
            attributes += ' class="num"'
        tag = "th" if header else "td"
        return f"<{tag}{attributes}>{self.html}</{tag}>"


def number(x: float) -> Cell:
    return Cell(text(g(x)), x, numeric=True)


def share(fraction: float) -> Cell:
    """A share of activity (0 to 1) as a percentage, '-' for none."""
    return Cell(text(percent(fraction)), fraction, numeric=True)


def plain(value: object) -> Cell:
    return Cell(text(value))


def dash() -> Cell:
    return Cell("-", numeric=True)


CellLike = Cell | str


def table(headers: Sequence[str], rows: Iterable[Sequence[CellLike]], *, caption: str | None = None,
          name: str | None = None, row_headers: bool = True) -> str:
    """A table with a header row of `headers` and, when `row_headers`, each row's first cell as its header.
    `name` goes into data-table, to find the table again."""
    out = [f'<table data-table="{text(name)}">' if name else "<table>"]
    if caption:
        out.append(f"<caption>{text(caption)}</caption>")
    out.append("<thead><tr>" + "".join(f'<th scope="col">{text(h)}</th>' for h in headers) + "</tr></thead>")
    out.append("<tbody>")
    for row in rows:
        cells = [c if isinstance(c, Cell) else Cell(text(c)) for c in row]
        out.append("<tr>" + "".join(c.render(header=row_headers and i == 0) for i, c in enumerate(cells))
                   + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def facts(pairs: Iterable[tuple[str, CellLike]], name: str | None = None) -> str:
    """A table of what and value, a row each, headed by what."""
    out = [f'<table class="facts" data-table="{text(name)}">' if name else '<table class="facts">', "<tbody>"]
    for what, value in pairs:
        cell = value if isinstance(value, Cell) else Cell(text(value))
        out.append(f'<tr><th scope="row">{text(what)}</th>{cell.render()}</tr>')
    out.append("</tbody></table>")
    return "".join(out)


# The verdict's colour class; the words are always there too.
def verdict_class(result: _core.ClearanceResult) -> str:
    if result.out_of_scope:
        return "out"
    if no_verdict(result):
        return "none"
    return "yes" if result.clearable else "no"


def verdict_cell(result: _core.ClearanceResult) -> Cell:
    return Cell(f'<span class="verdict {verdict_class(result)}">{text(verdict(result))}</span>')


def not_assessed_cell(reason: str) -> Cell:
    return Cell(f'<span class="verdict na">not assessed: {text(reason)}</span>')


def link(url: str) -> str:
    """A link to a web address; anything but http or https is shown as text only, never made a link."""
    try:
        scheme = urlsplit(url).scheme.lower()
    except ValueError:
        scheme = ""
    if scheme in ("http", "https"):
        return f'<a href="{text(url)}" rel="noopener noreferrer">{text(url)}</a>'
    return text(url)


# One style sheet for the page and the notebook views: every rule is under .velmora, so that a view in a
# notebook styles only itself.
STYLE = """
.velmora { --yes: #1b7a3a; --no: #b3261e; --none: #5f5f5f; --out: #1f5fa8; --na: #8a5a00;
           font: 11pt/1.4 "DejaVu Sans", "Helvetica Neue", Arial, sans-serif; color: #111; }
body.velmora { margin: 2em auto; max-width: 60em; padding: 0 1.5em; }
.velmora h1 { font-size: 1.6em; margin-bottom: 0.2em; }
.velmora h2 { font-size: 1.25em; border-bottom: 1px solid #999; padding-bottom: 0.15em; margin-top: 1.6em; }
.velmora h3 { font-size: 1.05em; margin-bottom: 0.3em; }
.velmora p.meta { color: #444; margin-top: 0; }
.velmora table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.92em; }
.velmora caption { text-align: left; font-weight: bold; padding-bottom: 0.3em; white-space: nowrap; }
.velmora th, .velmora td { border: 1px solid #bbb; padding: 0.2em 0.5em; vertical-align: top; text-align: left; }
.velmora thead th { background: #eee; }
.velmora tbody th { font-weight: normal; white-space: nowrap; }
.velmora table.facts tbody th { font-weight: bold; background: #f6f6f6; }
.velmora td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.velmora .verdict { font-weight: bold; }
.velmora .verdict.yes { color: var(--yes); } .velmora .verdict.no { color: var(--no); }
.velmora .verdict.none { color: var(--none); } .velmora .verdict.out { color: var(--out); }
.velmora .verdict.na { color: var(--na); }
.velmora .verdict::before { content: ""; display: inline-block; width: 0.7em; height: 0.7em; margin-right: 0.35em;
                            border-radius: 50%; background: currentColor; }
.velmora .note { color: #333; font-size: 0.92em; }
.velmora figure { margin: 0.5em 0; } .velmora figcaption { font-size: 0.9em; color: #333; }
.velmora svg { max-width: 100%; height: auto; }
.velmora code { font-size: 0.95em; word-break: break-all; }
.velmora a { color: #1f5fa8; word-break: break-all; }
@page { size: A4; margin: 15mm 14mm; }
@media print {
  body.velmora { margin: 0; max-width: none; padding: 0; font-size: 9.5pt; }
  .velmora section { break-before: page; }
  .velmora section:first-of-type { break-before: auto; }
  .velmora h2, .velmora h3 { break-after: avoid; }
  .velmora figure, .velmora table { break-inside: avoid; }
  .velmora table.long { break-inside: auto; }
  .velmora tr { break-inside: avoid; }
  .velmora thead { display: table-header-group; }
  .velmora a { color: inherit; text-decoration: none; }
}
"""


def fragment(body: str) -> str:
    """HTML to put inside another page (a notebook's output): the styles and `body` in one element."""
    return f'<div class="velmora"><style>{STYLE}</style>{body}</div>'


def page(title: str, body: str) -> str:
    """A whole, self-contained HTML document: styles inline, nothing to fetch."""
    return ("<!DOCTYPE html>\n"
            '<html lang="en"><head><meta charset="utf-8">'
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            f"<title>{text(title)}</title><style>{STYLE}</style></head>\n"
            f'<body class="velmora">\n{body}\n</body></html>\n')

"""The plan's page in a browser: it logs no error and asks the network for nothing, its
stacked figures show each category's mass as the tables give it, and printed, each
section starts a page. Skipped, with the reason, where Chromium cannot start."""

import re

import pytest

import browser
import velmora
from test_plan import SETS, TIMES, components


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    path = tmp_path_factory.mktemp("plan") / "plan.html"
    result = velmora.plan(components(), TIMES, sets=SETS, threads=1)
    report = velmora.report(result)
    report.to_html(path)
    return path, result, report


# Each stacked figure: per category, the polygon's vertical extent at each time (the upper edge first,
# left to right, then the lower edge right to left), in the figure's own units.
FIGURES = """(() => [...document.querySelectorAll('svg[data-figure="stacked"]')].map(svg => ({
  label: svg.getAttribute("aria-label"),
  height: svg.getBoundingClientRect().height,
  areas: [...svg.querySelectorAll("polygon")].map(p => ({
    category: p.dataset.category,
    points: p.getAttribute("points").trim().split(/\\s+/).map(xy => xy.split(",").map(Number)),
  })),
})))()"""


def test_the_page_logs_no_error_and_requests_nothing(page, tmp_path):
    path, _, _ = page
    seen = browser.visit(path)
    assert seen.console_errors == []
    assert [url for url in seen.requests if not url.startswith(("file:", "data:", "about:"))] == []
    assert seen.screenshot.startswith(b"\x89PNG") and len(seen.screenshot) > 10_000
    (tmp_path / "plan.png").write_bytes(seen.screenshot)


def test_each_stacked_area_is_as_thick_as_its_categorys_mass(page):
    path, result, _ = page
    figures = browser.visit(path, measure=FIGURES).measured
    assert [f["label"] for f in figures] == ["Mass in each UK waste category against cooling time",
                                             "Mass in each 10 CFR 61.55 class against cooling time"]
    later = [k for k, t in enumerate(result.times) if t > 0]  # time 0 is off a logarithmic axis
    for figure, scheme in zip(figures, ("UK", "NRC")):
        assert figure["height"] > 100
        assert [a["category"] for a in figure["areas"]] == list(result.categories(scheme))
        # Pixels per tonne, from the whole stack at the first time shown.
        n = len(later)
        tops = [a["points"][0][1] for a in figure["areas"]]
        bottom = figure["areas"][0]["points"][-1][1]
        total = sum(result.mass_in(later[0], scheme, c) for c in result.categories(scheme)) / 1e6
        scale = (bottom - min(tops)) / total
        for area, category in zip(figure["areas"], result.categories(scheme)):
            upper, lower = area["points"][:n], area["points"][n:][::-1]
            for (_, top), (_, base), k in zip(upper, lower, later):
                assert (base - top) / scale == pytest.approx(result.mass_in(k, scheme, category) / 1e6,
                                                             rel=1e-2, abs=total * 2e-3), (scheme, category, k)


def test_printed_each_section_starts_a_page(page, tmp_path):
    path, _, report = page
    pdf = tmp_path / "plan.pdf"
    browser.print_to_pdf(path, pdf)
    assert browser.pdf_pages(pdf) >= len(re.findall(r"<section\b", report.html)) == 5

"""The report is a page: opened in headless Chromium it logs no error and asks
the network for nothing, and printed to PDF it starts each section on a page
of its own. Skipped, with the reason, where Chromium cannot start."""

import math
import re
import subprocess
import sys

import pytest

import browser
import velmora
from test_report import example_material


# The shipped sets, as a fresh process has them: other tests register sets of their own in this one.
SHIPPED = subprocess.run([sys.executable, "-c", "import velmora; print(*velmora.limit_sets())"],
                         capture_output=True, text=True, check=True).stdout.split()


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    path = tmp_path_factory.mktemp("report") / "steel.html"
    report = velmora.report(example_material(), SHIPPED)
    report.to_html(path)
    return path, report


def test_the_page_logs_no_error_and_requests_nothing(page, tmp_path):
    path, _ = page
    seen = browser.visit(path)
    assert seen.console_errors == []
    assert [url for url in seen.requests if not url.startswith(("file:", "data:", "about:"))] == []
    assert seen.screenshot.startswith(b"\x89PNG") and len(seen.screenshot) > 10_000
    (tmp_path / "steel.png").write_bytes(seen.screenshot)


# The height of each section laid out for print, the page's header counted with the first: from the top of one
# section to the top of the next (or the end of the page).
SECTION_HEIGHTS = """(() => {
  const tops = [...document.querySelectorAll("section")].map(s => s.getBoundingClientRect().top + scrollY);
  const end = document.documentElement.scrollHeight;
  return tops.map((top, k) => (k + 1 < tops.length ? tops[k + 1] : end) - (k === 0 ? 0 : top));
})()"""


def test_printed_each_section_starts_a_page_and_takes_the_pages_it_needs(page, tmp_path):
    path, report = page
    heights = browser.visit(path, measure=SECTION_HEIGHTS).measured
    assert len(heights) == len(re.findall(r"<section\b", report.html)) == 6
    needed = sum(math.ceil(h / browser.A4_CONTENT_HEIGHT) for h in heights)
    pdf = tmp_path / "steel.pdf"
    browser.print_to_pdf(path, pdf)
    pages = browser.pdf_pages(pdf)
    # A page break before each section, and no more pages than its content needs. A section of several pages
    # may differ by one: a row or a figure that does not fit the rest of a page moves to the next, and the
    # measure on screen is not the printer's to the pixel.
    several = sum(1 for h in heights if h > browser.A4_CONTENT_HEIGHT)
    assert len(heights) <= needed - several <= pages <= needed + several, (heights, pages)


def test_printed_short_sections_take_a_page_each(tmp_path):
    # Together they would fit on one page: each page break shows.
    material = velmora.Material.from_specific_activities({"Co60": 0.5}, density=2.4, name="small")
    report = velmora.report(material, ["EU_BSS_clearance", "StrlSchV_rubble"], cooling=False)
    path, pdf = tmp_path / "small.html", tmp_path / "small.pdf"
    report.to_html(path)
    browser.print_to_pdf(path, pdf)
    assert browser.pdf_pages(pdf) == len(re.findall(r"<section\b", report.html)) == 5


def test_a_page_that_asks_the_network_is_caught(tmp_path):
    # The harness itself: what the tests above rely on to see a fault.
    bad = tmp_path / "bad.html"
    bad.write_text('<!DOCTYPE html><img src="http://192.0.2.1/x.png"><script>console.error("x")</script>')
    seen = browser.visit(bad)
    assert any("192.0.2.1" in url for url in seen.requests)
    assert seen.console_errors

"""The report is a page: opened in headless Chromium it logs no error and asks
the network for nothing, and printed to PDF it starts each section on a page
of its own. Skipped, with the reason, where Chromium cannot start."""

import re

import pytest

import browser
import velmora
from test_report import example_material


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    path = tmp_path_factory.mktemp("report") / "steel.html"
    report = velmora.report(example_material())
    report.to_html(path)
    return path, report


def test_the_page_logs_no_error_and_requests_nothing(page, tmp_path):
    path, _ = page
    seen = browser.visit(path)
    assert seen.console_errors == []
    assert [url for url in seen.requests if not url.startswith(("file:", "data:", "about:"))] == []
    assert seen.screenshot.startswith(b"\x89PNG") and len(seen.screenshot) > 10_000
    (tmp_path / "steel.png").write_bytes(seen.screenshot)


def test_printed_each_section_starts_a_page_and_none_runs_away(page, tmp_path):
    path, report = page
    pdf = tmp_path / "steel.pdf"
    browser.print_to_pdf(path, pdf)
    sections = len(re.findall(r"<section\b", report.html))
    assert sections == 6  # what was assessed, every set, routes, classification, cooling, provenance
    pages = browser.pdf_pages(pdf)
    # A page break before each section, and no section of the example needs more than two pages.
    assert sections <= pages <= 2 * sections, pages


def test_a_page_that_asks_the_network_is_caught(tmp_path):
    # The harness itself: what the tests above rely on to see a fault.
    bad = tmp_path / "bad.html"
    bad.write_text('<!DOCTYPE html><img src="http://192.0.2.1/x.png"><script>console.error("x")</script>')
    seen = browser.visit(bad)
    assert any("192.0.2.1" in url for url in seen.requests)
    assert seen.console_errors

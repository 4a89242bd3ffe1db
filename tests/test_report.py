"""velmora.report: every number the page shows is the library's value for its
cell, a set that judges none of the activity is never a route, sets that
cannot be assessed say why, and names from outside are escaped."""

import html.parser
import json
import re
from pathlib import Path

import pytest

import velmora
from velmora._presentation import PURPOSE_NAMES, percent, short_reason, verdict

ROOT = Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "activated_steel.json"
YEAR = velmora.SECONDS_PER_YEAR


def example_material():
    inventory = json.loads(EXAMPLE.read_text())
    return velmora.Material(inventory["atoms"], density=inventory["density"], name=inventory["name"])


class Page(html.parser.HTMLParser):
    """The tables of a page by their data-table name: each row a list of cells (text, data-value or None),
    the row's header cell first; the text of every element with a data-value; and every tag seen."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tables, self.values, self.tags = {}, [], []
        self._table = self._row = self._cell = None
        self._valued = []  # open elements with a data-value: [value, text so far, tag]
        self._head = False
        self.text = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        if tag == "table":
            self._table = self.tables.setdefault(attrs.get("data-table") or f"#{len(self.tables)}", [])
        elif tag == "thead":
            self._head = True
        elif tag == "tr" and self._table is not None and not self._head:
            self._row = []
        elif tag in ("td", "th") and self._row is not None:
            self._cell = [tag, "", attrs.get("data-value")]
        if "data-value" in attrs:
            self._valued.append([attrs["data-value"], "", tag])

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._row.append((self._cell[1].strip(), self._cell[2]))
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self._table.append(self._row)
            self._row = None
        elif tag == "table":
            self._table = None
        elif tag == "thead":
            self._head = False
        if self._valued and self._valued[-1][2] == tag:
            value, text, _ = self._valued.pop()
            self.values.append((float(value), text.strip()))

    def handle_data(self, data):
        self.text.append(data)
        if self._cell is not None:
            self._cell[1] += data
        for open_element in self._valued:
            open_element[1] += data

    def rows(self, name):
        """The body rows of table `name` by their header cell."""
        return {row[0][0]: row[1:] for row in self.tables[name]}


@pytest.fixture(scope="module")
def drum():
    """Measured Bq/g and no density: the sets in Ci/m3 cannot be assessed, and UK_EPR16_norm lists none of it.
    Cs137 brings its daughter Ba137m, which the "+" sets leave to their parent."""
    material = velmora.Material.from_specific_activities(
        {"Co60": 0.32, "Cs137": 1.5, "Ba137m": 1.42, "Am241": 0.05, "H3": 4.0}, name="drum 17")
    return material, velmora.report(material)


@pytest.fixture(scope="module")
def steel():
    material = example_material()
    return material, velmora.report(material, source=EXAMPLE)


@pytest.mark.parametrize("which", ["drum", "steel"])
def test_every_number_shown_is_the_value_its_cell_carries(request, which):
    _, report = request.getfixturevalue(which)
    page = Page(report.html)
    assert page.values
    for value, text in page.values:
        assert text in (f"{value:.4g}", percent(value)) or text.startswith(f"{value:.4g}") or (
            text in ("now, and stays clearable", "now, and stays within its limits") and value == 0), (value, text)
    # and no number in a table cell goes without the value it shows
    for name, rows in page.tables.items():
        for row in rows:
            for text, value in row:
                try:
                    float(text.rstrip("%"))
                except ValueError:
                    continue
                assert value is not None, (name, row)


@pytest.mark.parametrize("which", ["drum", "steel"])
def test_each_set_row_is_the_library_result(request, which):
    material, report = request.getfixturevalue(which)
    page = Page(report.html)
    rows = page.rows("sets")
    assert list(rows) == report.names == list(velmora.limit_sets())
    results = velmora.clearance_indices(material)
    for name, cells in rows.items():
        purpose, units, index, threshold, uncovered, shown_verdict = cells
        assert units[0] == velmora.get_limit_set(name).units
        assert purpose[0] == PURPOSE_NAMES[velmora.get_limit_set(name).purpose]
        if name in results:
            r = results[name]
            assert (float(index[1]), float(threshold[1]), float(uncovered[1])) == (
                r.index, r.threshold, r.uncovered_fraction)
            assert shown_verdict[0] == verdict(r)
        else:
            with pytest.raises(velmora.InsufficientDataError) as error:
                velmora.clearance_index(material, name)
            assert shown_verdict[0] == f"not assessed: {short_reason(str(error.value))}"


def test_a_set_that_judges_none_of_the_activity_is_no_verdict_and_never_a_route(steel):
    material, report = steel
    # The NORM sets meet steel with an index of 0 for want of any limit: no verdict, and never a route,
    # whatever purpose is asked for.
    for purpose in velmora.LIMIT_SET_PURPOSES:
        listed = velmora.clearable_routes(material, purpose=purpose)
        assert "UK_EPR16_norm" not in listed and "UK_IRR17_natural" not in listed
    assert "UK_EPR16_norm" not in report.routes and "UK_IRR17_natural" not in report.routes
    assert report.routes == velmora.clearable_routes(material)
    assert all(velmora.get_limit_set(n).purpose == "clearance" for n in report.routes)
    page = Page(report.html)
    assert page.rows("sets")["UK_EPR16_norm"][-1][0].startswith("no verdict")
    if report.routes:
        listed = re.search(r"Clearable routes, best margin first: (.*?)</p>", report.html).group(1)
        assert re.findall(r"<strong>(\w+)</strong>", listed) == report.routes
    cooling = page.rows("cooling")
    assert cooling["UK_EPR16_norm"][-1][0] == "no verdict"


def test_a_material_no_set_clears_has_a_best_route_that_gives_a_verdict():
    material = velmora.Material.from_specific_activities({"Co60": 1e6}, name="hot")
    report = velmora.report(material, ["UK_EPR16_norm", "EU_BSS_clearance", "StrlSchV_rubble"], cooling=False)
    assert report.routes == []
    assert report.best.limit_set == min(("EU_BSS_clearance", "StrlSchV_rubble"),
                                        key=lambda n: report.results[n].index)


def test_the_routes_in_full_are_the_library_results(drum):
    material, report = drum
    page = Page(report.html)
    for key, result in (("strictest", report.strictest), ("best", report.best)):
        assert result.limit_set == (velmora._presentation.strictest(velmora.clearance_indices(material)).limit_set
                                    if key == "strictest" else report.routes[0])
        rows = page.rows(f"{key}-nuclides")
        assert list(rows) == list(result.by_nuclide)
        for nuclide, (activity, limit, ratio, share, _) in rows.items():
            assert float(activity[1]) == result.assessed_activity(nuclide)
            assert float(limit[1]) == result.limits_used[nuclide]
            assert float(ratio[1]) == result.by_nuclide[nuclide]
            assert float(share[1]) == result.by_nuclide[nuclide] / result.index
        if result.excluded:
            excluded = page.rows(f"{key}-excluded")
            assert {n: cells[-1][0] for n, cells in excluded.items()} == result.excluded
        if result.uncovered:
            assert {n: float(c[0][1]) for n, c in page.rows(f"{key}-uncovered").items()} == result.uncovered
    # Ba137m goes with its parent Cs137 in the strictest set, and the page says why.
    assert "Ba137_m1" in report.strictest.excluded


def test_what_was_assessed_classification_and_cooling_are_the_library_values(steel):
    material, report = steel
    page = Page(report.html)
    facts = page.rows("material")
    assert facts["Material"][0][0] == "activated steel, 1 kg"
    assert facts["Amounts given as"][0][0] == "atom counts"
    assert float(facts["Mass (g)"][0][1]) == material.mass
    assert float(facts["Density (g/cm3)"][0][1]) == material.density
    assert facts["Volume (cm3)"][0][0] == "not known"
    assert float(facts["Total activity (Bq/g)"][0][1]) == material.activity("Bq/g")
    assert facts["Input file"][0][0] == "activated_steel.json"
    import hashlib
    assert facts["SHA-256 of the input file"][0][0] == hashlib.sha256(EXAMPLE.read_bytes()).hexdigest()
    by_nuclide = material.activity("Bq/g", by_nuclide=True)
    dominant = page.rows("dominant")
    assert list(dominant) == sorted((n for n, a in by_nuclide.items() if a > 0), key=lambda n: -by_nuclide[n])[:10]
    for nuclide, (activity, _) in dominant.items():
        assert float(activity[1]) == by_nuclide[nuclide]

    nrc, uk = velmora.nrc_classification(material), velmora.uk_waste_category(material)
    shown = page.rows("nrc")
    assert shown["10 CFR 61.55 class"][0][0] == nrc.waste_class and shown["Reason"][0][0] == nrc.reason
    assert float(shown["Table 1 (long lived), sum of fractions"][0][1]) == nrc.long_lived
    shown = page.rows("uk")
    assert shown["UK waste category"][0][0] == uk.category and shown["Reason"][0][0] == uk.reason
    assert float(shown["Total (Bq/g)"][0][1]) == uk.total

    times = velmora.clearance_times(material)
    for name, (_, _, clears) in page.rows("cooling").items():
        t = times.get(name)
        if clears[1] is not None:
            assert float(clears[1]) == (0.0 if t == 0 else t / YEAR), name
        elif name not in ("UK_EPR16_norm", "UK_IRR17_natural"):
            assert t is None and clears[0] == "not within 1000 years", name

    sources = page.rows("set-sources")
    assert list(sources) == report.names
    for name in report.names:
        s = velmora.get_limit_set(name)
        assert [c[0] for c in sources[name]] == [s.source or "not given", s.url or "not given",
                                                  s.retrieved or "not given"]
    made = page.rows("made")
    assert made["velmora"][0][0] == velmora.__version__


def test_without_a_density_the_classification_and_volumetric_sets_say_why(drum):
    material, report = drum
    page = Page(report.html)
    with pytest.raises(velmora.InsufficientDataError) as error:
        velmora.nrc_classification(material)
    assert page.rows("nrc")["10 CFR 61.55 class"][0][0] == f"not assessed: {error.value}"
    assert set(report.not_assessed) == {"Fetter", "NRC_long", "NRC_short_A", "NRC_short_B", "NRC_short_C",
                                        "StrlSchV_exemption_activity"}  # in Bq: it needs the mass


def test_no_cooling_leaves_the_section_out():
    material = velmora.Material.from_specific_activities({"Co60": 0.5}, name="small")
    report = velmora.report(material, ["EU_BSS_clearance"], cooling=False)
    assert report.cooling is None
    assert 'id="cooling"' not in report.html and "<svg" not in report.html


def test_the_page_is_self_contained(steel):
    _, report = steel
    page = Page(report.html)
    for tag, attrs in page.tags:
        assert tag not in ("script", "link", "img", "iframe", "object", "embed"), tag
        for attribute in ("src", "srcset"):
            assert attribute not in attrs
    assert "@import" not in report.html and "url(http" not in report.html
    assert sum(1 for tag, _ in page.tags if tag == "svg") == 1
    # verdicts in words, tables with header cells
    assert all(any(tag == "th" for tag, _ in page.tags) for _ in [0])
    assert "<th scope=\"col\">" in report.html and "<th scope=\"row\"" in report.html


def test_names_of_materials_and_files_are_escaped(tmp_path):
    name = '<script>alert("velmora")</script> & drum'
    source = tmp_path / "<script>drum.csv"
    source.write_text("nuclide,amount\nCo60,0.5\n")
    material = velmora.Material.from_specific_activities({"Co60": 0.5}, name=name)
    report = velmora.report(material, ["EU_BSS_clearance"], cooling=False, source=source)
    assert "<script" not in report.html.lower()
    page = Page(report.html)
    assert not any(tag == "script" for tag, _ in page.tags)
    assert page.rows("material")["Material"][0][0] == name
    assert page.rows("material")["Input file"][0][0] == "<script>drum.csv"
    assert "<script" not in report._repr_html_().lower()
    for obj in (material, velmora.clearance_index(material, "EU_BSS_clearance")):
        view = obj._repr_html_()
        assert "<script" not in view.lower() and "&lt;script&gt;" in view


def test_to_html_writes_the_page_and_an_unwritable_path_is_an_oserror(tmp_path, drum):
    _, report = drum
    report.to_html(tmp_path / "r.html")
    assert (tmp_path / "r.html").read_text(encoding="utf-8") == report.html
    with pytest.raises(OSError):
        report.to_html(tmp_path / "missing" / "r.html")


def test_a_set_name_that_is_not_registered_fails_before_any_work():
    material = velmora.Material.from_specific_activities({"Co60": 0.5})
    with pytest.raises(KeyError, match="no_such_set"):
        velmora.report(material, ["EU_BSS_clearance", "no_such_set"])


def test_the_cited_sources_of_the_decay_data_are_those_of_the_tables(steel):
    # The compiled tables carry what their documents in core/data state, and the page cites just that.
    data = ROOT / "core" / "data"
    sources = velmora.data_sources()
    assert [d["data"] for d in sources] == ["half-lives", "atomic masses", "alpha fractions", "decay chain"]
    for d in sources:
        document = json.loads((data / d["file"]).read_text())
        assert (d["source"], d["url"], d["retrieved"]) == (
            document["_source"], document["_url"], document.get("_retrieved", "")), d["file"]
    cited = Page(steel[1].html).rows("data-sources")
    assert {what: (row[0][0], row[1][0]) for what, row in cited.items()} == {
        d["data"]: (d["source"], d["url"]) for d in sources}


def test_a_material_no_named_set_can_assess_gets_a_page_that_says_why():
    material = velmora.Material.from_specific_activities({"Co60": 0.5}, name="no density")
    report = velmora.report(material, ["NRC_short_A"])
    assert report.results == {} and report.strictest is None and report.best is None
    page = Page(report.html)
    assert page.rows("sets")["NRC_short_A"][-1][0].startswith("not assessed: mass density is unknown")
    assert "No release (clearance) set could be assessed." in report.html
    assert "Not possible: no set could be assessed" in report.html and "<svg" not in report.html


def test_the_example_script_lists_no_set_without_a_verdict_as_a_route(capsys):
    import scripts

    example = scripts.load("assess_example", ROOT / "examples" / "assess.py")
    example.main(str(EXAMPLE))
    printed = capsys.readouterr().out
    cooling = printed.split("Cooling time from which each release route clears")[1].split("\n\n")[0]
    assert "UK_EPR16_norm" not in cooling and "UK_IRR17_natural" not in cooling  # no verdict, not "now"
    assert "Fetter" not in cooling and "NRC_" not in cooling  # disposal classes are no routes
    out = printed.split("Clearable routes, best margin first:\n")[1]
    listed = [line.split()[0] for line in out.splitlines() if line.startswith("  ") and line.split()[0] != "none"]
    report = velmora.report(example_material(), cooling=False)
    assert listed == report.routes
    classified = printed.split("Classification:\n")[1].split("\n\n")[0]
    assert "Fetter: within its limits" in classified

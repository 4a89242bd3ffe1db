"""The notebook views: Material, LimitSet and ClearanceResult show themselves
as a compact table (_repr_html_), with the library's numbers, while their
plain repr stays as it is."""

import pytest

import velmora
from test_report import Page
from velmora._presentation import verdict


@pytest.fixture(scope="module")
def material():
    return velmora.Material.from_specific_activities({"Co60": 0.32, "Cs137": 1.5, "Am241": 0.05, "H3": 2.0},
                                                     density=2.4, name="drum 17")


def test_the_plain_reprs_do_not_change(material):
    result = velmora.clearance_index(material, "EU_BSS_clearance")
    assert repr(material) == "Material('drum 17', 4 nuclides)"
    assert repr(velmora.get_limit_set("EU_BSS_clearance")).startswith("LimitSet('EU_BSS_clearance', ")
    assert repr(result) == f"ClearanceResult('EU_BSS_clearance', index={result.index!r}, clearable=False)"


def test_a_material_shows_its_amounts_and_most_active_nuclides(material):
    page = Page(material._repr_html_())
    facts = page.tables["#0"]
    shown = {row[0][0]: row[1] for row in facts}
    assert shown["Material"][0] == "drum 17"
    assert float(shown["Density (g/cm3)"][1]) == material.density
    assert float(shown["Activity (Bq/g)"][1]) == material.activity("Bq/g")
    nuclides = {row[0][0]: float(row[1][1]) for row in page.tables["#1"]}
    by_nuclide = material.activity("Bq/g", by_nuclide=True)
    assert list(nuclides) == sorted(by_nuclide, key=lambda n: -by_nuclide[n])
    assert nuclides == by_nuclide


def test_a_result_shows_its_verdict_and_breakdown(material):
    for name in ("EU_BSS_clearance", "UK_EPR16_norm"):
        result = velmora.clearance_index(material, name)
        view = result._repr_html_()
        assert verdict(result) in view
        page = Page(view)
        rows = {row[0][0]: row[1:] for row in page.tables.get("#0", [])}
        assert list(rows) == list(result.by_nuclide)[:10]
        for nuclide, (activity, limit, _) in rows.items():
            assert float(activity[1]) == result.assessed_activity(nuclide)
            assert float(limit[1]) == result.limits_used[nuclide]


def test_a_limit_set_shows_where_it_comes_from_and_links_only_to_the_web():
    shipped = velmora.get_limit_set("UK_EPR16_out_of_scope")
    view = shipped._repr_html_()
    assert f'href="{shipped.url}"' in view and shipped.source in view
    odd = velmora.LimitSet("odd_links", "Odd", "Bq/g", {"Co60": 0.1}, url="javascript:alert(1)")
    view = odd._repr_html_()
    assert "href" not in view and "javascript:alert(1)" in view


def test_a_report_in_a_notebook_is_a_fragment_that_styles_only_itself():
    material = velmora.Material.from_specific_activities({"Co60": 0.5}, name="small")
    view = velmora.report(material, ["EU_BSS_clearance"], cooling=False)._repr_html_()
    assert view.startswith('<div class="velmora">') and "<html" not in view and "<body" not in view
    style = view[view.index("<style>") + 7:view.index("</style>")]
    rules = [line for line in style.splitlines() if "{" in line and not line.startswith(("@", " "))]
    assert all(line.startswith((".velmora", "body.velmora")) for line in rules), rules


def test_the_readers_results_show_their_steps_with_the_values_they_read():
    pytest.importorskip("h5py")
    pytest.importorskip("pypact")
    from code_outputs import PWR, fixture
    from velmora.io import read_fispact, read_openmc_depletion

    results = read_openmc_depletion(str(fixture(PWR)))
    page = Page(results._repr_html_())
    facts = page.rows("#0")
    assert facts["Materials"][0][0] == str(len(results.material_ids)) and facts["Steps"][0][0] == str(len(results))
    steps = page.tables["#1"]
    assert [float(row[1][1]) for row in steps] == list(results.times)
    assert [float(row[3][1]) for row in steps] == list(results.source_rates)
    materials = page.rows("#2")
    assert list(materials) == list(results.material_ids[:10])  # the first ten of 72, said in the caption
    assert all(float(v[0][1]) == results.volumes[m] for m, v in materials.items())
    assert "The first 10 of 72 materials" in results._repr_html_()

    output = read_fispact(str(fixture(("fispact", "test127.out"))))
    page = Page(output._repr_html_())
    rows = page.tables["#1"]
    assert len(rows) == min(len(output), 40)
    for row, cooled, activity in zip(rows, output.cooling_times, output.total_activities):
        assert (float(row[3][1]), float(row[4][1])) == (cooled, activity)

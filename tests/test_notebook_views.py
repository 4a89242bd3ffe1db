"""Every object a notebook user meets shows itself as a compact table; the UK
waste category with the activities it was decided on."""
from pathlib import Path

import pytest

import velmora
import velmora.io
from test_report import Page

FIXTURES = Path(__file__).resolve().parent / "data" / "fixtures"


@pytest.fixture(scope="module")
def drum():
    return velmora.Material.from_specific_activities({"Co60": 0.32, "Cs137": 1.5, "Am241": 0.05, "H3": 2.0},
                                                     density=2.4, name="drum 17")


def test_the_uk_category_shows_the_activities_it_was_decided_on(drum):
    category = velmora.uk_waste_category(drum)
    page = Page(category._repr_html_())
    shown = {row[0][0]: row[1] for row in page.tables["#0"]}
    assert shown["UK waste category"][0] == category.category
    assert shown["Reason"][0] == category.reason
    for label, value in [("Alpha (Bq/g)", category.alpha), ("Beta and gamma (Bq/g)", category.beta_gamma),
                         ("Tritium and C14 (Bq/g)", category.tritium_and_c14), ("Total (Bq/g)", category.total)]:
        assert float(shown[label][1]) == value, label
    assert repr(category).startswith("UKWasteCategory('")  # the plain repr stays


def views(drum):
    series = velmora.cooling_series(drum, [0.0, 3.156e8])
    stream = velmora.NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2})
    return {
        "Material": drum,
        "LimitSet": velmora.get_limit_set("EU_BSS_clearance"),
        "ClearanceResult": velmora.clearance_index(drum, "EU_BSS_clearance"),
        "NRCClassification": velmora.nrc_classification(drum),
        "UKWasteCategory": velmora.uk_waste_category(drum),
        "ClearanceResults": velmora.clearance_indices(drum, ["EU_BSS_clearance", "StrlSchV_rubble"]),
        "ClearanceTimes": velmora.clearance_times(drum, ["EU_BSS_clearance"]),
        "CoolingSeries": series,
        "IndexSeries": velmora.index_series(series, "EU_BSS_clearance"),
        "NuclideVector": stream,
        "VectorAssessments": stream.assess_many({"Co60": [0.05, 0.02]}, "EU_BSS_clearance"),
        "FispactOutput": velmora.io.read_fispact(FIXTURES / "fispact" / "test127.out"),
        "DepletionResults": velmora.io.read_openmc_depletion(FIXTURES / "openmc" / "activated_steel_depletion.h5"),
    }


@pytest.mark.parametrize("kind", ["Material", "LimitSet", "ClearanceResult", "NRCClassification", "UKWasteCategory",
                                  "ClearanceResults", "ClearanceTimes", "CoolingSeries", "IndexSeries",
                                  "NuclideVector", "VectorAssessments", "FispactOutput", "DepletionResults"])
def test_each_shows_itself_as_a_table(drum, kind):
    shown = views(drum)[kind]
    assert type(shown).__name__ == kind
    page = Page(shown._repr_html_())
    assert page.tables and any(page.tables.values())

"""Results as tables: each collection's records, columns and DataFrame hold exactly the
objects' own values, the collections stay the dicts and tuples callers unpack, and
without pandas the records give the same content and the DataFrame asks for the extra."""
import math
import pickle
import sys

import pytest

import velmora
from velmora import Material
from velmora.io import read_fispact, read_openmc_depletion
from velmora.vector import NuclideVector

from code_outputs import FISPACT_FILES, OPENMC_FILES, STEEL, fixture

YEAR = velmora.SECONDS_PER_YEAR


@pytest.fixture(scope="module")
def steel():
    # Dense enough for the volumetric sets; with an activation product that decays away.
    return Material({"Fe56": 8.4e22, "Co60": 1.2e12, "Fe55": 3e13, "H3": 1e11}, density=7.9, name="steel")


@pytest.fixture(scope="module")
def undense():
    # No density: the sets of limits per volume cannot assess it.
    return Material({"Fe56": 8.4e22, "Co60": 1.2e12}, name="no density")


def same(a, b):
    """Equal values, NaN equal to NaN and to None (pandas' missing value)."""
    missing = lambda v: v is None or (isinstance(v, float) and math.isnan(v))  # noqa: E731
    if missing(a) or missing(b):
        return missing(a) and missing(b)
    return a == b


def frame_equals_records(frame, records, columns):
    """The DataFrame has exactly `columns`, in order, and row by row the records' values."""
    assert list(frame.columns) == list(columns)
    assert len(frame) == len(records)
    for i, row in enumerate(records):
        for column in columns:
            value = frame[column].iloc[i]
            value = value.item() if hasattr(value, "item") else value
            assert same(value, row[column]), (i, column, value, row[column])


def check_forms(table, *args, **kwargs):
    """to_dict is the records as columns, to_dataframe the same content (when pandas is here)."""
    records = table.to_records(*args, **kwargs)
    columns = table.to_dict(*args, **kwargs)
    assert all(list(row) == list(columns) for row in records)
    assert all(same(row[c], columns[c][i]) for c in columns for i, row in enumerate(records))
    assert all(len(values) == len(records) for values in columns.values())
    pd = pytest.importorskip("pandas")
    frame = table.to_dataframe(*args, **kwargs)
    assert isinstance(frame, pd.DataFrame)
    frame_equals_records(frame, records, list(columns))
    return records


# ---------------------------------------------------------------- results against many sets

def test_clearance_indices_tabulate_each_sets_result_with_its_purpose_and_verdict(undense):
    results = velmora.clearance_indices(undense)
    assert isinstance(results, dict) and type(results).__name__ == "ClearanceResults"
    records = check_forms(results)
    assert [row["limit set"] for row in records] == list(results)
    for row in records:
        r = results[row["limit set"]]
        assert (row["index"], row["threshold"], row["units"], row["verdict"], row["clearable"],
                row["out of scope"], row["uncovered fraction"], row["material"]) == (
            r.index, r.threshold, r.units, r.verdict, r.clearable, r.out_of_scope, r.uncovered_fraction,
            "no density")
        assert row["purpose"] == velmora.get_limit_set(row["limit set"]).purpose
    assert {row["purpose"] for row in records} > {"clearance"}
    # The volumetric sets, which cannot assess it, are not among its rows, as they are not among its keys.
    assert "NRC_long" not in {row["limit set"] for row in records}


def test_the_collections_stay_what_callers_used(steel):
    results = velmora.clearance_indices(steel, ["EU_BSS_clearance", "UK_EPR16_out_of_scope"])
    assert results == {name: results[name] for name in results}
    assert pickle.loads(pickle.dumps(results)).keys() == results.keys()
    series = velmora.cooling_series(steel, [0.0, YEAR])
    assert list(series) == [0.0, YEAR] and isinstance(series[YEAR], Material)
    indices = velmora.index_series(series, "EU_BSS_clearance")
    assert indices == {t: velmora.clearance_index(m, "EU_BSS_clearance").index for t, m in series.items()}
    assert pickle.loads(pickle.dumps(indices)) == indices
    np = pytest.importorskip("numpy")
    many = velmora.assess_many(["Co60", "Cs137"], np.array([[1.0, 1e3], [1e6, 1.0]]), kind="specific_activities")
    indices_, names = many
    assert names == many.set_names and indices_ is many.indices and many.clearable is None
    again = pickle.loads(pickle.dumps(many))
    assert again.thresholds == many.thresholds and again.set_names == names


# ---------------------------------------------------------------- times and series

def test_clearance_times_tabulate_every_set_asked_about(undense, steel):
    names = ["EU_BSS_clearance", "NRC_long", "UK_EPR16_out_of_scope"]
    times = velmora.clearance_times(undense, names, horizon=100 * YEAR)
    records = check_forms(times)
    by_set = {row["limit set"]: row for row in records}
    assert set(by_set) == set(names)
    for name, seconds in times.items():
        assert by_set[name]["time [s]"] == seconds
        assert by_set[name]["verdict"] == ("not clearable" if seconds is None else "clearable")
    for name, reason in times.not_assessed.items():
        assert (by_set[name]["verdict"], by_set[name]["reason"], by_set[name]["time [s]"]) == (None, reason, None)
    assert by_set["NRC_long"]["purpose"] == "disposal"


def test_a_cooling_series_tabulates_the_activity_at_each_time_in_the_units_named(steel):
    series = velmora.cooling_series(steel, [0.0, YEAR, 10 * YEAR])
    records = check_forms(series, "Bq/kg", by_nuclide=True)
    assert [row["time [s]"] for row in records] == list(series)
    for row, material in zip(records, series.values()):
        assert row["activity [Bq/kg]"] == material.activity("Bq/kg")
        for nuclide, activity in material.activity("Bq/kg", by_nuclide=True).items():
            if activity > 0:
                assert row[f"{nuclide} [Bq/kg]"] == activity
    assert list(check_forms(series)[0]) == ["time [s]", "activity [Bq/g]"]


def test_an_index_series_tabulates_its_set_with_each_index(steel):
    series = velmora.cooling_series(steel, [0.0, YEAR])
    indices = velmora.index_series(series, "NRC_long")
    records = check_forms(indices)
    assert [(row["time [s]"], row["index"]) for row in records] == list(indices.items())
    assert {(row["limit set"], row["purpose"], row["threshold"]) for row in records} == {
        ("NRC_long", "disposal", velmora.get_limit_set("NRC_long").threshold)}


# ---------------------------------------------------------------- many materials

@pytest.mark.parametrize("clearable", [False, True])
def test_assess_many_tabulates_each_material_against_each_set(clearable):
    np = pytest.importorskip("numpy")
    amounts = np.array([[1e-3, 1e3], [1e6, 1.0], [0.0, 1.0]])
    sets = ["EU_BSS_clearance", velmora.get_limit_set("NRC_long")]
    many = velmora.assess_many(["Co60", "Cs137"], amounts, kind="specific_activities", sets=sets,
                               clearable=clearable)
    records = check_forms(many)
    assert len(records) == 3 * 2
    for row in records:
        i, j = row["row"], many.set_names.index(row["limit set"])
        assert same(row["index"], float(many.indices[i, j]))
        limit_set = velmora.get_limit_set(row["limit set"])
        assert (row["purpose"], row["threshold"], row["units"]) == (limit_set.purpose, limit_set.threshold,
                                                                    limit_set.units)
        if clearable:
            expected = None if math.isnan(row["index"]) else bool(many.clearable[i, j])
            assert row["clearable"] == expected
        else:
            assert "clearable" not in row
    # No density: the volumetric set's indices are NaN, and so is their clearable.
    assert all(math.isnan(row["index"]) for row in records if row["limit set"] == "NRC_long")


def test_vector_assessments_tabulate_each_item_with_its_keys():
    np = pytest.importorskip("numpy")
    vector = NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2}, uncertainties={"Ni63": 0.2})
    many = vector.assess_many({"Co60": np.array([0.01, 0.5, 0.02])}, "EU_BSS_clearance",
                              uncertainties={"Co60": np.array([0.001, 0.05, 0.0])},
                              below_detection_limit={"Co60": np.array([False, False, True])})
    records = check_forms(many)
    for row, item in zip(records, many):
        assert (row["index"], row["uncertainty"], row["decision index"], row["threshold"], row["verdict"],
                row["clearable"]) == (item.index, item.uncertainty, item.decision_index, item.threshold,
                                      item.verdict, item.clearable)
        assert row["Co60 below detection limit"] == ("Co60" in item.below_detection_limit)
        assert row["Co60 counted at [Bq/g]"] == item.counted_at.get("Co60", item.key_activities["Co60"])
        assert row["purpose"] == "clearance"


# ---------------------------------------------------------------- the readers and a material

@pytest.mark.parametrize("parts", OPENMC_FILES, ids=lambda p: p[1])
def test_openmc_steps_tabulate_the_files_times(parts):
    results = read_openmc_depletion(fixture(parts))
    records = check_forms(results)
    assert [(r["start [s]"], r["end [s]"], r["source rate"]) for r in records] == list(
        zip(results.times, results.end_times, results.source_rates))
    series = results.cooling_series(results.material_ids[0])
    assert [r["after shutdown [s]"] for r in records if r["after shutdown [s]"] is not None] == list(series)
    assert [r["step"] for r in records if r["at shutdown"]] == (
        [] if results.shutdown_step is None else [results.shutdown_step])


@pytest.mark.parametrize("parts", FISPACT_FILES, ids=lambda p: p[1])
def test_fispact_steps_tabulate_each_inventory(parts):
    output = read_fispact(fixture(parts))
    records = check_forms(output)
    assert [(r["interval"], r["irradiation [s]"], r["cooling [s]"], r["activity [Bq]"], r["density [g/cm3]"])
            for r in records] == [(output.intervals[s], output.irradiation_times[s], output.cooling_times[s],
                                   output.total_activities[s], output.density(s)) for s in range(len(output))]


def test_a_material_tabulates_its_nuclides_by_activity(steel):
    records = check_forms(steel, "Bq/g")
    activities = steel.activity("Bq/g", by_nuclide=True)
    assert [row["nuclide"] for row in records] == sorted(steel.nuclides, key=lambda n: (-activities[n], n))
    total = steel.activity("Bq/g")
    for row in records:
        assert row["activity [Bq/g]"] == activities[row["nuclide"]]
        assert row["atoms"] == steel.atoms[row["nuclide"]]
        assert row["fraction of activity"] == pytest.approx(activities[row["nuclide"]] / total)
    assert records[-1]["nuclide"] == "Fe56" and records[-1]["activity [Bq/g]"] == 0.0
    assert list(steel.to_records("Bq")[0]) == ["nuclide", "activity [Bq]", "fraction of activity", "atoms"]


@pytest.mark.parametrize("call, error", [
    (lambda m: m.to_records("bq/g"), ValueError),
    (lambda m: m.to_dict(units=1), TypeError),
    (lambda m: velmora.cooling_series(m, [0.0]).to_records("Bq/cm3"), velmora.InsufficientDataError),
])
def test_a_table_in_units_the_material_cannot_give_is_refused(call, error):
    with pytest.raises(error):
        call(Material({"Co60": 1e12}, name="no volume"))


# ---------------------------------------------------------------- without pandas

def test_without_pandas_the_records_stand_and_the_dataframe_names_the_extra(monkeypatch, steel):
    monkeypatch.setitem(sys.modules, "pandas", None)
    results = velmora.clearance_indices(steel, ["EU_BSS_clearance"])
    assert results.to_records()[0]["limit set"] == "EU_BSS_clearance"
    assert steel.to_dict()["nuclide"]
    for table in (results, steel, read_openmc_depletion(fixture(STEEL))):
        with pytest.raises(ImportError, match=r"pandas.*pip install velmora\[tables\]"):
            table.to_dataframe()


# ---------------------------------------------------------------- notebook views

def test_the_collections_show_as_tables_in_a_notebook(steel):
    series = velmora.cooling_series(steel, [0.0, 30 * 86400.0, 10 * YEAR])
    results = velmora.clearance_indices(steel, ["EU_BSS_clearance", "NRC_long"])
    times = velmora.clearance_times(Material({"Co60": 1.2e12, "Fe56": 8.4e22}), ["EU_BSS_clearance", "NRC_long"],
                                    horizon=100 * YEAR)
    views = {
        "results": results._repr_html_(), "times": times._repr_html_(), "series": series._repr_html_(),
        "indices": velmora.index_series(series, "EU_BSS_clearance")._repr_html_(),
        "vector": NuclideVector({"Co60": 3, "Cs137": 1}, uncertainties={"Co60": 0.1}, name="A<B")._repr_html_(),
        "nrc": velmora.nrc_classification(steel)._repr_html_(),
    }
    np = pytest.importorskip("numpy")
    views["many"] = velmora.assess_many(["Co60"], np.array([[0.05], [5.0]]), kind="specific_activities",
                                        sets=["EU_BSS_clearance"], clearable=True)._repr_html_()
    views["items"] = NuclideVector({"Co60": 1.0}).assess_many({"Co60": [0.05, 5.0]}, "EU_BSS_clearance")._repr_html_()
    assert "not clearable" in views["items"] and "EU_BSS_clearance" in views["many"]
    for html in views.values():
        assert html.lstrip().startswith("<") and "<table" in html
    assert "release (clearance)" in views["results"] and "disposal class" in views["results"]
    assert "not assessed" in views["times"]  # NRC_long: no density
    assert "30 d" in views["series"] and "10 y" in views["series"]
    assert "A&lt;B" in views["vector"] and "75.0%" in views["vector"]
    assert velmora.nrc_classification(steel).waste_class in views["nrc"]


def test_a_material_of_specific_activities_tabulates_without_atoms():
    m = velmora.Material.from_specific_activities({"Co60": 2.0, "Cs137": 1.0})
    rows = m.to_records()
    assert [r["nuclide"] for r in rows] == ["Co60", "Cs137"]
    assert [r["activity [Bq/g]"] for r in rows] == [2.0, 1.0]
    assert all(r["atoms"] is None for r in rows)

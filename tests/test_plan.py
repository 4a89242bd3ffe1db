"""The waste plan of a facility against the loop a user would write: every component
decayed with Material.decay, assessed with clearance_indices, classified with
nrc_waste_class and uk_waste_category, and its clearance times from clearance_time;
then the masses per time and category added up from those by hand."""

import math
import re
import subprocess
import sys

import numpy as np
import pytest

import velmora
import velmora.io
from code_outputs import FISPACT_FILES, STEEL, fixture

np = pytest.importorskip("numpy")

YEAR = velmora.SECONDS_PER_YEAR
TIMES = [0.0, 86400.0, YEAR, 10 * YEAR, 100 * YEAR]
CO60_HALF_LIFE = velmora.half_life("Co60")


def atoms_for(activities, base):
    """Atoms of each nuclide for the given activity in Bq per gram of `base` (1 g of it)."""
    atoms = {n: a / velmora.decay_constant(n) for n, a in activities.items()}
    atoms[base] = velmora.AVOGADRO / velmora.atomic_mass(base)
    return atoms


def components():
    """Components that between them reach every UK category and NRC class, and lack a mass or a density."""
    hot = velmora.Material.from_atom_counts(atoms_for({"Co60": 1.2e5, "Ni63": 5e5, "Nb94": 2.0}, "Fe56"),
                                            density=7.9, name="hot steel")
    concrete = velmora.Material.from_atom_counts(atoms_for({"Eu152": 30.0, "H3": 60.0, "Cs137": 3.0}, "Si28"),
                                                 density=2.3, name="concrete")
    barely = velmora.Material.from_atom_counts(atoms_for({"Co60": 0.02}, "Fe56"), density=7.9, name="barely")
    alpha = velmora.Material.from_atom_counts(atoms_for({"Am241": 3e3, "Pu239": 2e3, "Cs137": 2e4}, "Si28"),
                                              density=2.3, name="alpha")
    pipe = velmora.Material.from_atom_counts(atoms_for({"Co60": 100.0}, "Fe56"), name="pipe")
    # Atom densities give a density but no mass, as nothing gives the volume.
    slab = velmora.Material.from_atom_densities({"Co60": 1e-12, "Fe56": 0.08}, name="slab")
    return [
        {"name": "vessel", "material": hot, "mass": 2.0e8},
        {"name": "shield", "material": concrete, "mass": 5.0e8},
        {"name": "rail", "material": barely, "density": 7.9, "volume": 1.0e5},
        {"name": "glovebox", "material": alpha, "mass": 3.0e5},
        {"name": "pipe", "material": pipe, "mass": 1.0e6},  # no density
        {"name": "slab", "material": slab},  # no mass
    ]


# The shipped sets, as a fresh process has them: other tests register sets of their own in this one.
SETS = tuple(subprocess.run([sys.executable, "-c", "import velmora; print(*velmora.limit_sets())"],
                            capture_output=True, text=True, check=True).stdout.split())


@pytest.fixture(scope="module")
def result():
    return velmora.plan(components(), TIMES, sets=SETS, threads=1)


def reference_material(item):
    """The component's material as the loop builds it: its atoms scaled to its mass, with its density."""
    material = item["material"]
    mass = item.get("mass")
    if mass is None and "volume" in item:
        mass = item["density"] * item["volume"]
    density = item.get("density")
    if density is None:
        try:
            density = material.density
        except velmora.InsufficientDataError:
            density = None
    if mass is None:  # relative amounts: the material as it is
        return material, mass
    atoms = {n: a * (mass / material.mass) for n, a in material.atoms.items()}
    return velmora.Material.from_atom_counts(atoms, density=density), mass


def reference():
    """Per component and time: (indices, verdicts, nrc, uk), by the loop of single calls."""
    out = {}
    for item in components():
        start, mass = reference_material(item)
        for k, t in enumerate(TIMES):
            material = start.decay(t)
            indices, verdicts = {}, {}
            for name in SETS:
                try:
                    r = velmora.clearance_index(material, name)
                    indices[name], verdicts[name] = r.index, r.verdict
                except velmora.InsufficientDataError:
                    indices[name], verdicts[name] = math.nan, None
            try:
                nrc = velmora.nrc_waste_class(material)
            except velmora.InsufficientDataError:
                nrc = None
            out[item["name"], k] = (indices, verdicts, nrc, velmora.uk_waste_category(material).category, mass)
    return out


@pytest.fixture(scope="module")
def expected():
    return reference()


def test_every_index_verdict_class_and_category_is_the_single_functions(result, expected):
    assert result.components == tuple(c["name"] for c in components())
    assert result.set_names == SETS
    for c, name in enumerate(result.components):
        for k in range(len(TIMES)):
            indices, verdicts, nrc, uk, _ = expected[name, k]
            got = result.indices[k, c]
            for s, set_name in enumerate(SETS):
                want = indices[set_name]
                if math.isnan(want):
                    assert math.isnan(got[s]), (name, k, set_name)
                else:
                    assert got[s] == pytest.approx(want, rel=1e-11, abs=1e-300), (name, k, set_name)
                assert result.verdict(k, c, set_name) == verdicts[set_name], (name, k, set_name)
            assert (result.nrc[k][c], result.uk[k][c]) == (nrc, uk), (name, k)


def test_the_components_reach_every_category_and_class(expected):
    # The fixture is worth its name only if it shows every category and class.
    seen_uk = {v[3] for v in expected.values()}
    seen_nrc = {v[2] for v in expected.values()}
    assert seen_uk == {"VLLW", "LLW", "ILW"}
    assert {"Class A", "Class C", "GTCC", None} <= seen_nrc
    verdicts = {v for row in expected.values() for v in row[1].values()}
    assert verdicts == {"clearable", "not clearable", "no verdict", None}


def test_the_mass_per_time_and_category_adds_up_the_components(result, expected):
    masses = {}
    for (name, k), (_, verdicts, nrc, uk, mass) in expected.items():
        if mass is None:
            continue
        masses.setdefault((k, "UK", uk), []).append(mass)
        masses.setdefault((k, "NRC", nrc or "unclassified"), []).append(mass)
        for route in result.routes:
            if verdicts[route] == "clearable":
                masses.setdefault((k, "route", route), []).append(mass)
    table = result.masses_table().to_records()
    assert {r["scheme"] for r in table} == {"route", "UK", "NRC"}
    for row in table:
        k = TIMES.index(row["time"])
        assert row["mass"] == math.fsum(masses.get((k, row["scheme"], row["category"]), [])), row
    # Every known mass is in exactly one category of each scheme at each time.
    total = math.fsum(m for m in result.masses if m is not None)
    for k in range(len(TIMES)):
        for scheme in ("UK", "NRC"):
            assert math.fsum(r["mass"] for r in table if r["time"] == TIMES[k] and r["scheme"] == scheme) == \
                pytest.approx(total, rel=1e-15)


def test_the_routes_are_the_clearance_sets(result):
    assert result.routes == tuple(n for n in SETS if velmora.get_limit_set(n).purpose == "clearance")


@pytest.mark.parametrize("call, words", [
    (lambda plan: plan.mass_in(0, "uk", "VLLW"), "the scheme must be one of 'route', 'UK', 'NRC', not 'uk'"),
    (lambda plan: plan.categories("nrc"), "not 'nrc'"),
    (lambda plan: plan.mass_in(0, "UK", "Class A"), "'Class A' is not a category of the scheme 'UK'"),
    (lambda plan: plan.mass_in(0, "route", "Fetter"), "'Fetter' is not a category of the scheme 'route'"),
    (lambda plan: plan.verdict(0, 0, "no such set"), "the plan assessed no set named 'no such set'"),
])
def test_a_scheme_category_or_set_the_plan_does_not_have_is_refused(result, call, words):
    # Never a mass of 0.0 for a misspelt scheme, nor a disposal set's components summed as a route.
    with pytest.raises(ValueError, match=re.escape(words)):
        call(result)


def test_the_chunks_change_no_number(result):
    # The default chunks (as many components as fit its bound on memory) and chunks of two give one plan.
    again = velmora.plan(components(), TIMES, sets=SETS, threads=1, chunk_size=2, transitions=False)
    assert np.array_equal(again.indices, result.indices, equal_nan=True)
    assert np.array_equal(again.verdict_codes, result.verdict_codes)
    assert (again.uk, again.nrc) == (result.uk, result.nrc)


@pytest.mark.parametrize("nuclides, times, rows", [(46, 20, 1139), (2, 20, 16384), (1650, 20, 256)])
def test_a_chunk_holds_more_components_the_fewer_nuclides_they_have(nuclides, times, rows):
    from velmora._plan import chunk_rows
    assert chunk_rows(nuclides, times) == rows


def test_the_table_has_a_row_per_component_and_time(result):
    records = result.to_records()
    assert len(records) == len(result.components) * len(TIMES)
    columns = result.columns()
    assert columns[:5] == ("component", "time", "mass", "uk_category", "nrc_class")
    assert columns[5:] == tuple(c for s in SETS for c in (f"index[{s}]", f"verdict[{s}]"))
    assert [(r["component"], r["time"]) for r in records] == [(c, t) for c in result.components for t in TIMES]
    frame = result.to_dataframe()
    assert list(frame.columns) == list(columns) and len(frame) == len(records)
    assert result.to_dict()["mass"][:len(TIMES)] == [2.0e8] * len(TIMES)


def test_clearance_times_are_the_proven_ones(result):
    table = result.transitions().to_records()
    for item, row in zip(components(), table):
        start, _ = reference_material(item)
        for route in result.routes:
            try:
                want = velmora.clearance_time(start, route, horizon=max(TIMES))
            except (velmora.NoVerdictError, velmora.InsufficientDataError):
                want = None
            assert row[f"clearance_time[{route}]"] == want, (item["name"], route)


@pytest.mark.parametrize("activity, level, expected_years", [
    # Co60 alone, in Bq/g: ILW above 12000 beta-gamma, LLW above 4 (VLLW below).
    (1.2e5, "ILW", math.log2(1.2e5 / 1.2e4) * CO60_HALF_LIFE / YEAR),
    (1.2e5, "LLW", math.log2(1.2e5 / 4.0) * CO60_HALF_LIFE / YEAR),
    (100.0, "LLW", math.log2(100.0 / 4.0) * CO60_HALF_LIFE / YEAR),
    (2.0, "LLW", 0.0),  # VLLW at shutdown already
    (2.0, "ILW", 0.0),
])
def test_a_component_leaves_a_category_when_its_activity_crosses_the_limit(activity, level, expected_years):
    material = velmora.Material.from_atom_counts(atoms_for({"Co60": activity}, "Fe56"), density=7.9, name="co")
    got = velmora.plan([material], [0.0, YEAR, 30 * YEAR, 300 * YEAR]).transitions().to_records()[0]
    assert got[f"leaves[{level}]"] / YEAR == pytest.approx(expected_years, rel=1e-5, abs=1e-12)


def test_a_component_that_stays_in_a_category_never_leaves_it():
    material = velmora.Material.from_atom_counts(atoms_for({"Nb94": 1e5}, "Fe56"), density=7.9)
    got = velmora.plan([material], [0.0, 100 * YEAR]).transitions().to_records()[0]
    assert got["leaves[ILW]"] is None


def test_transitions_can_be_left_out(result):
    quick = velmora.plan(components(), TIMES, sets=SETS, transitions=False, threads=1)
    assert quick.transitions().to_records() == []
    np.testing.assert_array_equal(quick.indices, result.indices)
    assert quick.uk == result.uk and quick.nrc == result.nrc


# ---------------------------------------------------------------- what a component lacks

def test_a_component_without_a_mass_is_kept_and_named(result):
    slab = result.components.index("slab")
    assert result.masses[slab] is None
    reasons = dict(result.problems)
    assert "no mass" in reasons["slab"] and "StrlSchV_exemption_activity" in reasons["slab"]
    # Not assessed against a limit on total activity, which needs the whole component.
    total_activity = SETS.index("StrlSchV_exemption_activity")
    assert all(math.isnan(result.indices[k, slab, total_activity]) for k in range(len(TIMES)))
    # Still assessed and classified; counted in no mass.
    assert result.uk[0][slab] is not None
    total = math.fsum(m for m in result.masses if m is not None)
    uk = [r for r in result.masses_table().to_records() if r["scheme"] == "UK" and r["time"] == 0.0]
    assert math.fsum(r["mass"] for r in uk) == pytest.approx(total, rel=1e-15)


def test_a_component_without_a_density_is_named_with_what_it_misses(result):
    pipe = result.components.index("pipe")
    reasons = dict(result.problems)
    assert "no density" in reasons["pipe"] and "NRC_long" in reasons["pipe"] and "61.55" in reasons["pipe"]
    assert all(result.nrc[k][pipe] is None for k in range(len(TIMES)))
    nrc_long = SETS.index("NRC_long")
    assert math.isnan(result.indices[0, pipe, nrc_long]) and result.verdict(0, pipe, "NRC_long") is None
    unclassified = result.mass_in(0, "NRC", "unclassified")
    assert unclassified == 1.0e6


@pytest.mark.parametrize("times, named", [
    ([0.0, -1.0], "times[1]"),
    ([math.nan], "times[0]"),
    ([0.0, 1.0, math.inf], "times[2]"),
    (["-1 y"], "times[0]"),
])
def test_times_that_are_not_finite_or_are_negative_are_refused(times, named):
    with pytest.raises(ValueError, match=re.escape(named)):
        velmora.plan(components()[:1], times)


@pytest.mark.parametrize("call, error, words", [
    (lambda: velmora.plan(components()[:1], []), ValueError, "at least one cooling time"),
    (lambda: velmora.plan([components()[0], components()[0]], [0.0]), ValueError, "two components are named"),
    (lambda: velmora.plan([{"name": "x", "material": components()[0]["material"], "mass": -1.0}], [0.0]),
     ValueError, "mass"),
    (lambda: velmora.plan([{"name": "x", "material": "steel"}], [0.0]), TypeError, "must be a Material"),
    (lambda: velmora.plan([42], [0.0]), TypeError, "component 0"),
    (lambda: velmora.plan(components()[:1], [0.0], sets=["no such set"]), KeyError, "no such set"),
])
def test_bad_calls_say_what_is_wrong(call, error, words):
    with pytest.raises(error, match=re.escape(words)):
        call()


def test_a_measured_component_decays_as_its_specific_activities():
    # Measured in Bq/g: no atoms, so nothing to scale; it decays, is assessed and classified as it is.
    measured = velmora.Material.from_specific_activities({"Co60": 10.0, "Cs137": 2.0, "Am241": 0.5}, density=2.3)
    computed = components()[0]
    got = velmora.plan([computed, {"name": "drum", "material": measured, "mass": 1e5}], TIMES, sets=SETS, threads=1)
    assert got.components == ("vessel", "drum") and got.masses[1] == 1e5
    for k, t in enumerate(TIMES):
        material = measured.decay(t)
        for s, name in enumerate(SETS):
            try:
                want = velmora.clearance_index(material, name)
            except velmora.InsufficientDataError:  # a set in Bq: a measurement per gram has no total
                assert math.isnan(got.indices[k, 1, s]) and got.verdict(k, 1, name) is None
                continue
            assert got.indices[k, 1, s] == pytest.approx(want.index, rel=1e-11, abs=1e-300)
            assert got.verdict(k, 1, name) == want.verdict
        assert got.uk[k][1] == velmora.uk_waste_category(material).category
        assert got.nrc[k][1] == velmora.nrc_waste_class(material)
    assert got.transitions().to_records()[1]["leaves[ILW]"] == 0.0


# ---------------------------------------------------------------- components from files

def test_every_material_of_depletion_results_at_shutdown_is_a_component():
    path = fixture(STEEL)
    results = velmora.io.read_openmc_depletion(path)
    step = results.shutdown_step if results.shutdown_step is not None else results.first_cooling_step
    got = velmora.plan(str(path), [0.0], transitions=False)
    assert len(got.components) == len(results.material_ids)
    for c, key in enumerate(results.material_ids):
        material = results.material(key, step)
        assert got.masses[c] == material.mass
        assert got.uk[0][c] == velmora.uk_waste_category(material).category


@pytest.mark.parametrize("parts", FISPACT_FILES[:1])
def test_a_fispact_run_is_one_component_at_shutdown(parts):
    path = fixture(parts)
    output = velmora.io.read_fispact(path)
    got = velmora.plan([str(path)], [0.0], transitions=False)
    assert got.components == (path.stem,)
    step = output.shutdown_step if output.shutdown_step is not None else output.first_cooling_step
    assert got.uk[0][0] == velmora.uk_waste_category(output.material(step)).category


def write_list(tmp_path, rows, inventory="nuclide,amount\nCo60,1e15\nFe56,1e22\n"):
    (tmp_path / "inv.csv").write_text(inventory)
    listing = tmp_path / "components.csv"
    listing.write_text("component,file,mass,density\n" + "".join(f"{r}\n" for r in rows))
    return listing


def test_a_list_of_components_reads_each_inventory_beside_it(tmp_path):
    fispact = fixture(FISPACT_FILES[0])
    listing = write_list(tmp_path, ["pipe,inv.csv,5e5,7.9", f"core,{fispact},2e3,"])
    got = velmora.plan(str(listing), [0.0, YEAR], transitions=False)
    assert got.components == ("pipe", "core")
    assert got.masses == (5e5, 2e3)
    material = velmora.Material.from_atom_counts({"Co60": 1e15, "Fe56": 1e22})
    scaled = velmora.Material.from_atom_counts({n: a * 5e5 / material.mass for n, a in material.atoms.items()},
                                               density=7.9)
    assert got.uk[1][0] == velmora.uk_waste_category(scaled.decay(YEAR)).category


@pytest.mark.parametrize("row, inventory, words", [
    ("pipe,missing.csv,5e5,7.9", None, "missing.csv"),
    ("pipe,inv.csv,5e5,7.9", "nuclide,amount\nCo60,lots\n", "inv.csv"),
    ("pipe,inv.csv,5e5,7.9", "nuclide,amount\nXx999,1\n", "inv.csv"),
    ("pipe,inv.csv,-5,7.9", None, "mass"),
])
def test_a_component_file_that_fails_names_the_list_the_line_and_the_component(tmp_path, row, inventory, words):
    listing = write_list(tmp_path, [row], **({} if inventory is None else {"inventory": inventory}))
    with pytest.raises(velmora.Error) as caught:
        velmora.plan(str(listing), [0.0])
    message = str(caught.value)
    assert str(listing) in message and "line 2" in message and "'pipe'" in message and words in message


# ---------------------------------------------------------------- decay_many

def test_decay_many_is_the_wrapper_and_gives_the_modules_result():
    assert velmora.decay_many.__module__ == "velmora._plan._many"
    rows = np.array([[1e20, 1e24], [3e18, 0.0]])
    out, amounts = velmora.decay_many(["Co60", "Fe56"], rows, [0.0, "1 y"])
    base_out, base = velmora._core.decay_many(["Co60", "Fe56"], rows, [0.0, YEAR])
    assert out == tuple(base_out)
    np.testing.assert_array_equal(np.asarray(amounts), np.asarray(base))



# ---------------------------------------------------------------- the figure

@pytest.mark.parametrize("scheme", ["UK", "NRC"])
def test_the_stacked_areas_are_the_mass_of_each_category(result, scheme):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    ax = result.plot(scheme=scheme, mass_unit="kg")
    later = sorted((t, k) for k, t in enumerate(TIMES) if t > 0)
    areas = ax.collections
    assert [a.get_label() for a in areas] == list(result.categories(scheme))
    assert ax.get_xscale() == "log"
    below = [0.0] * len(later)
    for area, category in zip(areas, result.categories(scheme)):
        # A stackplot's polygon: its upper edge left to right, then its lower edge back.
        edges: dict[float, list[float]] = {}
        for x, y in area.get_paths()[0].vertices:
            edges.setdefault(float(x), []).append(float(y))
        for i, (t, k) in enumerate(later):
            top = below[i] + result.mass_in(k, scheme, category) / 1e3
            drawn = sorted(edges[t / YEAR])
            assert (drawn[0], drawn[-1]) == (pytest.approx(below[i], rel=1e-12), pytest.approx(top, rel=1e-12))
            below[i] = top
    matplotlib.pyplot.close("all")


def test_the_routes_are_lines_as_they_overlap(result):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    ax = result.plot(scheme="route")
    lines = {line.get_label(): line for line in ax.get_lines()}
    assert list(lines) == list(result.routes)
    later = sorted((t, k) for k, t in enumerate(TIMES) if t > 0)
    for route, line in lines.items():
        assert list(line.get_ydata()) == [result.mass_in(k, "route", route) / 1e6 for _, k in later]
    matplotlib.pyplot.close("all")


@pytest.mark.parametrize("options, words", [
    ({"scheme": "EU"}, "scheme must be one of"),
    ({"time_unit": "fortnight"}, "time_unit must be one of"),
    ({"mass_unit": "lb"}, "mass_unit must be one of"),
])
def test_the_figure_refuses_what_it_cannot_draw(result, options, words):
    pytest.importorskip("matplotlib")
    with pytest.raises(ValueError, match=words):
        result.plot(**options)


def test_a_plan_at_shutdown_only_has_no_logarithmic_figure():
    pytest.importorskip("matplotlib")
    at_shutdown = velmora.plan(components()[:1], [0.0], transitions=False)
    with pytest.raises(ValueError, match="no cooling time above 0"):
        at_shutdown.plot()

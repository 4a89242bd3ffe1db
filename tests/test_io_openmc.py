"""OpenMC depletion results and openmc.Material objects read as materials: the
atoms against the file's own datasets, the times, volumes and cooling series,
and every bad file refused with a message that names it."""

import math
import subprocess
import sys
import warnings

import pytest

import velmora
from velmora import Material
from velmora.io import MaterialNotFoundError, MissingExtraError, ReadError, read_openmc_depletion

from code_outputs import assert_names_the_file_and_problem, OPENMC_FILES, PWR, PWR_DAYS, STEEL, fixture, write_results

h5py = pytest.importorskip("h5py")
np = pytest.importorskip("numpy")


def file_contents(path):
    """What the file holds, read the plain h5py way: the first stage's atoms
    (steps x materials x nuclides), the nuclide names in column order, each material's
    index and volume, and the time and source-rate datasets."""
    with h5py.File(path, "r") as f:
        number = f["number"][()]
        number = number[:, 0] if number.ndim == 4 else number
        names = [None] * len(f["nuclides"])
        for name, group in f["nuclides"].items():
            names[int(group.attrs["atom number index"])] = name
        materials = {key: (int(g.attrs["index"]), float(g.attrs["volume"])) for key, g in f["materials"].items()}
        sources = f["source_rate"][()]
        return number, names, materials, f["time"][()], sources[:, 0] if sources.ndim == 2 else sources


@pytest.mark.parametrize("parts", OPENMC_FILES, ids=lambda p: p[1])
def test_atoms_are_the_files_number_dataset(parts):
    path = fixture(parts)
    number, names, materials, time, sources = file_contents(path)
    results = read_openmc_depletion(path)
    assert results.version in ((1, 1), (1, 2))
    assert sorted(results.material_ids) == sorted(materials)
    assert results.volumes == {key: volume for key, (_, volume) in materials.items()}
    assert results.times == tuple(time[:, 0])  # the start of each step, as Results.get_times gives them
    assert results.end_times == tuple(time[:, 1])
    assert results.source_rates == tuple(sources)
    assert len(results) == number.shape[0]
    for key, (index, _) in materials.items():
        for step in range(len(results)):
            row = number[step, index]
            expected = {velmora.normalise(names[i]): row[i] for i in np.flatnonzero(row > 0)}
            atoms = results.atoms(key, step)
            assert atoms == expected
            assert len(atoms) == np.count_nonzero(row > 0)
            assert math.fsum(atoms.values()) == pytest.approx(math.fsum(row[row > 0]), rel=1e-15)


def test_a_material_carries_the_files_volume_so_its_density_follows_from_its_mass():
    path = fixture(STEEL)
    results = read_openmc_depletion(path)
    steel = results.material("1", -1)
    assert steel.volume == 126.6
    assert steel.atoms == results.atoms(1, 11)  # an int id is the id the file spells "1"
    assert steel.density == pytest.approx(7.9, rel=1e-4)  # the file's steel: 126.6 cm3 at 7.9 g/cm3
    assert steel.density == pytest.approx(steel.mass / 126.6, rel=1e-15)
    assert steel.name == "activated_steel_depletion.h5 material 1 step 11"
    # OpenMC spells isomers Ag110_m1, as velmora does.
    assert any("_m1" in name for name in results.nuclides)
    assert all(velmora.normalise(name) == name for name in results.nuclides)


def test_the_solvers_round_off_is_no_atoms_and_a_material_holds_no_nuclide_without_atoms():
    path = fixture(STEEL)
    number, names, _, _, _ = file_contents(path)
    assert (number < 0).any()  # the solver's round-off: a few hundred thousand atoms below zero in 1e25
    results = read_openmc_depletion(path)
    for step in range(len(results)):
        assert min(results.atoms("1", step).values()) > 0


def test_the_cooling_series_runs_from_the_end_of_the_last_step_with_a_source():
    path = fixture(STEEL)
    _, _, _, time, _ = file_contents(path)
    results = read_openmc_depletion(path)
    # A year at source rate 1 in steps 0 to 3: the inventory at shutdown is the start of step 4.
    assert results.last_irradiation_step == 3 and results.shutdown == time[3, 1]
    assert results.shutdown_step == results.first_cooling_step == 4 and results.times[4] == results.shutdown
    series = results.cooling_series("1")
    assert list(series) == [start - time[3, 1] for start in time[4:, 0]]
    assert series[0.0].atoms == results.material("1", 4).atoms
    assert list(series)[:2] == [0.0, 86400.0]
    # OpenMC's decay-only steps against velmora's decay of the shutdown inventory (one chain, two solvers).
    shutdown = series[0.0]
    for seconds, material in series.items():
        assert shutdown.decay(seconds).activity("Bq") == pytest.approx(material.activity("Bq"), rel=1e-3)


@pytest.mark.parametrize("sources, times, expected", [
    ([1.0, 0.0, 0.0], [[0, 10], [10, 20], [20, 20]], [0.0, 10.0]),
    # pulses: the cooling counts from the end of the last one
    ([1.0, 0.0, 2.0, 0.0, 0.0], [[0, 10], [10, 20], [20, 30], [30, 40], [40, 40]], [0.0, 10.0]),
    # the run's final entry lasts no time: its source rate irradiates nothing
    ([1.0, 1.0, 1.0], [[0, 10], [10, 20], [20, 20]], [0.0]),
    # no source at all: a decay from the start of the run
    ([0.0, 0.0, 0.0], [[5, 10], [10, 20], [20, 20]], [0.0, 5.0, 15.0]),
], ids=["one irradiation", "pulsed", "irradiated to the end", "decay only"])
def test_cooling_series_of_schedules(tmp_path, sources, times, expected):
    steps = len(sources)
    number = [[[1e20 * (i + 1), 1e24, 0.0]] for i in range(steps)]
    path = write_results(tmp_path / "results.h5", number, times=times, sources=sources)
    results = read_openmc_depletion(path)
    series = results.cooling_series("1")
    assert list(series) == expected
    assert [m.atoms["Co60"] for m in series.values()] == [1e20 * (i + 1) for i in range(steps - len(expected), steps)]


def test_cooling_series_feeds_time_to_clear_and_clearance_times():
    results = read_openmc_depletion(fixture(STEEL))
    series = results.cooling_series("1")
    shutdown = series[0.0]
    indices = velmora.index_series(series, "NRC_short_C")
    assert list(indices.values()) == sorted(indices.values(), reverse=True)
    assert velmora.time_to_clear(series, "NRC_short_C") is None  # not within the file's 100 years
    when = velmora.clearance_times(shutdown, ["NRC_short_C", "StrlSchV_metal_recycling"], threads=1)
    assert when["StrlSchV_metal_recycling"] is None
    year = velmora.SECONDS_PER_YEAR
    assert 300 * year < when["NRC_short_C"] < 500 * year
    later = velmora.cooling_series(shutdown, [0.0, 300 * year, 500 * year], threads=1)
    assert 300 * year < velmora.time_to_clear(later, "NRC_short_C") < 500 * year


def test_step_arrays_assess_every_material_as_each_material_alone():
    results = read_openmc_depletion(fixture(PWR))
    arrays = results.step_arrays(2)
    assert arrays.material_ids == results.material_ids and arrays.atoms.shape == (72, len(arrays.nuclides))
    sets = ["StrlSchV_unrestricted", "NRC_short_A"]
    indices, names = velmora.assess_many(arrays.nuclides, arrays.atoms, kind="atoms", density=arrays.densities,
                                         sets=sets, threads=1)
    for row, key in enumerate(results.material_ids):
        material = results.material(key, 2)
        assert arrays.densities[row] == pytest.approx(material.density, rel=1e-12)
        for column, name in enumerate(names):
            assert indices[row, column] == pytest.approx(velmora.clearance_index(material, name).index, rel=1e-12)


def test_both_format_versions_read():
    assert read_openmc_depletion(fixture(STEEL)).version == (1, 2)
    days = read_openmc_depletion(fixture(PWR_DAYS))
    assert days.version == (1, 1) and days.material_ids == ("1",) and days.times == (0.0, 432000.0)


# ---------------------------------------------------------------- nuclides velmora does not know

def test_a_nuclide_velmora_does_not_know_is_an_error_naming_it_unless_dropped(tmp_path):
    number = [[[1e10, 1e24, 1e12, 3e20]], [[1e10, 1e24, 1e12, 0.0]]]
    path = write_results(tmp_path / "odd.h5", number, names=("Co60", "Fe56", "Ag110_m1", "Fe299"))
    with pytest.raises(velmora.UnknownNuclideError, match=r"odd\.h5: .*Fe299") as caught:
        read_openmc_depletion(path)
    assert caught.value.name == "Fe299"
    with pytest.warns(UserWarning, match=r"Fe299 \(0\.0003 of the atoms\)") as caught:
        results = read_openmc_depletion(path, drop_unknown=True)
    assert caught[0].filename == __file__  # the warning points at the caller
    assert results.atoms("1", 0) == {"Co60": 1e10, "Fe56": 1e24, "Ag110_m1": 1e12}


# ---------------------------------------------------------------- bad input

def truncated(tmp_path):
    source = fixture(PWR)
    data = source.read_bytes()
    path = tmp_path / "cut.h5"
    path.write_bytes(data[: len(data) // 2])
    return path


BAD_FILES = [
    ("neither kind", lambda d: (d / "x.h5").write_text("nuclide,amount\nCo60,1\n") and d / "x.h5",
     "not an HDF5 file"),
    ("wrong filetype", lambda d: write_results(d / "x.h5", [[[1.0, 1.0, 1.0]]], filetype=b"statepoint"),
     "not OpenMC depletion results (its filetype is 'statepoint')"),
    ("no filetype", lambda d: write_results(d / "x.h5", [[[1.0, 1.0, 1.0]]], filetype=None),
     "not OpenMC depletion results (it has no filetype)"),
    ("unknown version", lambda d: write_results(d / "x.h5", [[[1.0, 1.0, 1.0]]], version=(2, 0)),
     "format version 2.0, which velmora does not read"),
    ("negative atoms", lambda d: write_results(d / "x.h5", [[[1e10, 1e24, -1e20]]]),
     "has -1e+20 atoms of Ag110_m1; a negative amount beyond the solver's round-off"),
    ("non-finite atoms", lambda d: write_results(d / "x.h5", [[[1e10, math.nan, 0.0]]]),
     "has nan atoms of Fe56, not a finite number"),
    ("datasets that do not fit", lambda d: write_results(d / "x.h5", [[[1e10, 1e24]]]),
     "whose datasets do not fit together"),
    ("truncated", truncated, "a truncated or damaged HDF5 file"),
]


@pytest.mark.parametrize("make, problem", [case[1:] for case in BAD_FILES], ids=[case[0] for case in BAD_FILES])
def test_a_bad_file_is_a_read_error_naming_the_file_and_the_problem(tmp_path, make, problem):
    path = make(tmp_path)
    with pytest.raises(ReadError) as caught:
        read_openmc_depletion(path)
    assert_names_the_file_and_problem(caught.value, path, problem)


def test_a_material_or_step_the_file_lacks_is_named_with_what_it_holds():
    path = fixture(PWR_DAYS)
    results = read_openmc_depletion(path)
    with pytest.raises(MaterialNotFoundError) as caught:
        results.material("9", 0)
    assert str(caught.value) == f"{path}: there is no material '9'; the file holds material 1"
    with pytest.raises(IndexError, match=rf"^{path}: there is no step 2; the file holds steps 0 to 1$"):
        results.material("1", 2)
    with pytest.raises(IndexError):
        results.step_arrays(-3)
    with pytest.raises(TypeError):
        results.material("1", 1.0)
    assert results.material("1", np.int64(1)).atoms == results.atoms("1", 1)


def test_reading_needs_h5py_and_pypact_only_when_a_file_is_read():
    code = ("import sys, velmora.io; print(*sorted({'h5py', 'pypact', 'numpy'} & set(sys.modules)))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == ""


def test_without_h5py_the_error_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "h5py", None)
    with pytest.raises(MissingExtraError, match=r"pip install velmora\[openmc\]"):
        read_openmc_depletion(fixture(PWR_DAYS))


# ---------------------------------------------------------------- Material.from_openmc

class LikeOpenMC:
    """What Material.from_openmc reads of an openmc.Material."""

    def __init__(self, densities, volume=None, name="steel"):
        self.densities, self.volume, self.name = densities, volume, name

    def get_nuclide_atom_densities(self):
        return dict(self.densities)

    def get_mass_density(self):
        return Material.from_atom_densities(self.densities).density


STEEL_DENSITIES = {"Fe56": 0.0848, "Co59": 1.2e-4, "Co60": 2e-10, "Ag110_m1": 1e-12, "Ni63": 0.0}


def test_from_openmc_without_a_volume_gives_atom_densities():
    material = Material.from_openmc(LikeOpenMC(STEEL_DENSITIES))
    expected = Material.from_atom_densities(STEEL_DENSITIES)
    assert material.nuclides == ("Ag110_m1", "Co59", "Co60", "Fe56")  # none without atoms
    assert material.atoms == {k: v for k, v in STEEL_DENSITIES.items() if v}
    assert material.density == expected.density and material.volume is None and material.name == "steel"
    with pytest.raises(velmora.InsufficientDataError):
        material.mass


def test_from_openmc_with_a_volume_gives_atom_counts_and_that_volume():
    material = Material.from_openmc(LikeOpenMC(STEEL_DENSITIES, volume=126.6, name=None))
    assert material.volume == 126.6 and material.name == ""
    assert material.atoms == pytest.approx({k: v * 1e24 * 126.6 for k, v in STEEL_DENSITIES.items() if v},
                                           rel=1e-15)
    per_volume = Material.from_atom_densities(STEEL_DENSITIES)
    assert material.density == pytest.approx(per_volume.density, rel=1e-14)
    assert material.mass == pytest.approx(per_volume.density * 126.6, rel=1e-14)


def test_from_openmc_reads_the_pairs_older_openmc_gives():
    pairs = LikeOpenMC({name: (name, value) for name, value in STEEL_DENSITIES.items()})
    assert Material.from_openmc(pairs).atoms == Material.from_openmc(LikeOpenMC(STEEL_DENSITIES)).atoms


@pytest.mark.parametrize("material, error", [
    (LikeOpenMC({"Fe56": -0.08}), ValueError),
    (LikeOpenMC({"Fe56": math.nan}), ValueError),
    (LikeOpenMC({"Xx56": 0.08}), velmora.NuclideNameError),
    (LikeOpenMC({"Fe56": 0.08}, volume=0.0), ValueError),
    (object(), TypeError),
])
def test_from_openmc_refuses_what_a_material_refuses(material, error):
    with pytest.raises(error):
        Material.from_openmc(material)


def test_from_openmc_takes_a_real_openmc_material():
    openmc = pytest.importorskip("openmc")
    steel = openmc.Material(name="steel")
    steel.add_nuclide("Fe56", 0.0848)
    steel.add_nuclide("Co60", 1e-10)
    steel.set_density("sum")
    steel.volume = 10.0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        material = Material.from_openmc(steel)
    assert material.volume == 10.0
    assert material.density == pytest.approx(steel.get_mass_density(), rel=1e-3)


# ---------------------------------------------------------------- shutdown

@pytest.mark.parametrize("parts", OPENMC_FILES, ids=lambda p: p[1])
def test_the_shutdown_inventory_is_the_start_of_the_step_after_the_last_with_a_source(parts):
    path = fixture(parts)
    number, names, materials, time, sources = file_contents(path)
    # From the file's own datasets: the last step that lasts under a source ends at shutdown.
    last = max(step for step in range(len(time)) if sources[step] > 0 and time[step, 1] > time[step, 0])
    shutdown = [step for step in range(len(time)) if time[step, 0] == time[last, 1]]
    results = read_openmc_depletion(path)
    assert results.last_irradiation_step == last and results.shutdown == time[last, 1]
    assert results.shutdown_step == shutdown[0] and results.times[results.shutdown_step] == results.shutdown
    for key, (index, _) in materials.items():
        row = number[shutdown[0], index]
        expected = {velmora.normalise(names[i]): row[i] for i in np.flatnonzero(row > 0)}
        assert results.atoms(key, results.shutdown_step) == expected
        assert next(iter(results.cooling_series(key).values())).atoms == expected


def test_the_steel_at_shutdown_is_a_year_of_irradiation_not_the_start_of_its_last_quarter():
    results = read_openmc_depletion(fixture(STEEL))
    at_shutdown = results.material("1", results.shutdown_step).activity("Bq/g")
    quarter_before = results.material("1", results.last_irradiation_step).activity("Bq/g")
    assert at_shutdown == pytest.approx(3.471e10, rel=1e-3) and quarter_before == pytest.approx(3.404e10, rel=1e-3)
    assert results.cooling_series("1")[0.0].activity("Bq/g") == at_shutdown


@pytest.mark.parametrize("sources, times, shutdown_step, last, series", [
    # two campaigns: on, off, on, off; shutdown is the end of the second
    ([1.0, 0.0, 2.0, 0.0, 0.0], [[0, 10], [10, 20], [20, 30], [30, 40], [40, 40]], 3, 2, [0.0, 10.0]),
    ([1.0, 1.0, 0.0, 0.0, 3.0, 3.0, 0.0, 0.0], [[0, 5], [5, 10], [10, 20], [20, 30], [30, 35], [35, 40], [40, 50],
                                               [50, 50]], 6, 5, [0.0, 10.0]),
    # the file ends under the source: no inventory at shutdown, and none after it
    ([1.0, 1.0], [[0, 10], [10, 20]], None, 1, []),
    # a gap after the last irradiation: the first inventory is 5 s after shutdown
    ([1.0, 0.0, 0.0], [[0, 10], [15, 20], [20, 20]], None, 0, [5.0, 10.0]),
    # no source: no shutdown, a decay from the start of the run
    ([0.0, 0.0, 0.0], [[5, 10], [10, 20], [20, 20]], None, None, [0.0, 5.0, 15.0]),
], ids=["two campaigns", "two campaigns of two steps", "ends under the source", "a gap after it", "decay only"])
def test_shutdown_of_schedules(tmp_path, sources, times, shutdown_step, last, series):
    number = [[[1e20 * (i + 1), 1e24, 0.0]] for i in range(len(sources))]
    results = read_openmc_depletion(write_results(tmp_path / "r.h5", number, times=times, sources=sources))
    assert results.shutdown_step == shutdown_step and results.last_irradiation_step == last
    if shutdown_step is not None:
        assert results.times[shutdown_step] == results.shutdown
    cooling = results.cooling_series("1")
    assert list(cooling) == series
    assert [m.atoms["Co60"] for m in cooling.values()] == \
        [1e20 * (i + 1) for i in range(results.first_cooling_step, len(sources))]


# ---------------------------------------------------------------- the user's decay data

def test_materials_take_the_half_lives_of_the_chain_the_user_depleted_with(tmp_path):
    chain = tmp_path / "chain.xml"
    co60 = velmora.half_life("Co60")
    chain.write_text(f'<depletion_chain><nuclide name="Co60" half_life="{co60 / 2!r}"/></depletion_chain>')
    data = velmora.DecayData.from_chain_xml(chain)
    path = fixture(STEEL)
    ours, theirs = read_openmc_depletion(path), read_openmc_depletion(path, decay_data=data)
    step = ours.shutdown_step
    default = ours.material("1", step).activity("Bq", by_nuclide=True)
    chained = theirs.material("1", step).activity("Bq", by_nuclide=True)
    assert chained["Co60"] == pytest.approx(2 * default["Co60"], rel=1e-12)
    assert {k: v for k, v in chained.items() if k != "Co60"} == {k: v for k, v in default.items() if k != "Co60"}
    assert theirs.material("1", step).decay_data.half_life("Co60") == co60 / 2
    assert all(m.decay_data.half_life("Co60") == co60 / 2 for m in theirs.cooling_series("1").values())
    with pytest.raises(TypeError, match="decay_data must be a velmora.DecayData"):
        read_openmc_depletion(path, decay_data={"Co60": 1.0})


def test_a_nuclide_the_users_data_does_not_know_is_named(tmp_path):
    data = velmora.DecayData(atomic_masses={"Co60": 59.93, "Ag110_m1": 109.9})  # Fe56 has no mass
    path = write_results(tmp_path / "r.h5", [[[1e10, 1e24, 1e12]], [[1e10, 1e24, 0.0]]])
    with pytest.raises(velmora.UnknownNuclideError, match="Fe56"):
        read_openmc_depletion(path, decay_data=data)


# ---------------------------------------------------------------- damaged files

def damaged(surgery, **options):
    """A small results file of OpenMC's layout, then `surgery` on it with h5py."""
    def make(directory):
        path = write_results(directory / "bad.h5", [[[1e10, 1e24, 1e12]], [[5e9, 1e24, 1e11]], [[4e9, 1e24, 1e10]]],
                             times=[[0, 10], [10, 20], [20, 20]], sources=[1.0, 0.0, 0.0], **options)
        with h5py.File(path, "r+") as f:
            surgery(f)
        return path
    return make


def replace(name, value):
    def surgery(f):
        del f[name]
        f[name] = value
    return surgery


def set_attribute(group, name, value):
    def surgery(f):
        f[group].attrs[name] = value
    return surgery


def declared_beyond_the_file(f):
    del f["number"]
    f.create_dataset("number", shape=(10**6, 1, 3), dtype=float)  # never written: nothing stored


def dangling_link(f):
    f["materials/2"] = h5py.SoftLink("/nowhere")


def external_link(f):
    f["materials/2"] = h5py.ExternalLink("other.h5", "/materials/1")


DAMAGED_FILES = [
    ("an index of 1000 elements", set_attribute("nuclides/Fe56", "atom number index", np.full(1000, 1)),
     "the nuclide 'Fe56' whose 'atom number index' is int64 of shape (1000,), not one integer"),
    ("an index of 2 elements", set_attribute("nuclides/Fe56", "atom number index", np.full(2, 1)),
     "the nuclide 'Fe56' whose 'atom number index' is int64 of shape (2,), not one integer"),
    ("an index of text", set_attribute("nuclides/Fe56", "atom number index", "1"), "not one integer"),
    ("an index that is a float", set_attribute("nuclides/Fe56", "atom number index", 1.0), "not one integer"),
    ("a material index of 5 elements", set_attribute("materials/1", "index", np.zeros(5, dtype=int)),
     "the material '1' whose 'index' is int64 of shape (5,), not one integer"),
    ("a volume of text", set_attribute("materials/1", "volume", "big"), "the material '1' whose 'volume' is"),
    ("number declared far beyond the file", declared_beyond_the_file,
     "the dataset 'number' of shape (1000000, 1, 3) (24000000 bytes), larger than the file"),
    ("number of text", replace("number", np.array([[[b"1", b"2", b"3"]]] * 3)), "the dataset 'number' of type |S1"),
    ("time of text", replace("time", np.array([[b"0", b"10"], [b"10", b"20"], [b"20", b"20"]])),
     "the dataset 'time' of type |S2, not numbers"),
    ("source_rate of text", replace("source_rate", np.array([b"1", b"0", b"0"])), "the dataset 'source_rate'"),
    ("a dangling link among the materials", dangling_link, "the material '2' as a link to '/nowhere'"),
    ("an external link among the materials", external_link, "the material '2' as a link to '/materials/1'"),
    ("a NaN source rate", replace("source_rate", [1.0, math.nan, 0.0]),
     "the source rate nan at step 1, not a finite, non-negative number"),
    ("a negative source rate", replace("source_rate", [1.0, -1.0, 0.0]), "the source rate -1.0 at step 1"),
    ("a time that is not finite", replace("time", [[0, 10], [10, math.inf], [20, 20]]),
     "step 1 from 10.0 to inf s, not finite times"),
    ("a step that ends before its start", replace("time", [[0, 10], [10, 5], [20, 20]]),
     "step 1 ending at 5.0 s, before its start at 10.0 s"),
    ("times that go back", replace("time", [[0, 10], [10, 20], [5, 5]]),
     "step 2 starting at 5.0 s, before step 1 (10.0 to 20.0 s) is over"),
    ("two spellings of one nuclide", lambda f: f.move("nuclides/Fe56", "nuclides/Co-60"),
     "the nuclide groups 'Co60' and 'Co-60', two spellings of Co60"),
    ("a volume of zero", set_attribute("materials/1", "volume", 0.0),
     "the material '1' of volume 0.0 cm3, not a positive number"),
    ("a negative volume", set_attribute("materials/1", "volume", -2.0), "of volume -2.0 cm3"),
    ("a NaN volume", set_attribute("materials/1", "volume", math.nan), "of volume nan cm3"),
    ("a material without its index", lambda f: f["materials/1"].attrs.__delitem__("index"),
     "the material '1' without its 'index'"),
]


@pytest.mark.parametrize("surgery, problem", [case[1:] for case in DAMAGED_FILES],
                         ids=[case[0] for case in DAMAGED_FILES])
def test_a_damaged_file_is_a_read_error_naming_the_file_and_the_object(tmp_path, surgery, problem):
    path = damaged(surgery)(tmp_path)
    with pytest.raises(ReadError) as caught:
        read_openmc_depletion(path)
    assert_names_the_file_and_problem(caught.value, path, problem)


def test_a_damaged_file_is_one_line_from_the_command_and_never_a_crash(tmp_path):
    from test_cli import assert_one_line_error, run

    path = damaged(set_attribute("nuclides/Fe56", "atom number index", np.full(1000, 1)))(tmp_path)
    line = assert_one_line_error(run("assess", path, "--step", "0"), 1)
    assert line.startswith(f"velmora: {path}: OpenMC depletion results with the nuclide 'Fe56'")

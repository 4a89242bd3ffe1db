"""classify_many: the NRC class and UK category of every row, each as the single functions give it."""

import array
import collections
import math
import warnings

import numpy as np
import pytest
from interrupting import seconds_to_stop

import velmora
from velmora import Material, UnknownNuclideError

MAKERS = {
    "atoms": Material.from_atom_counts,
    "atom_densities": Material.from_atom_densities,
    "masses": Material.from_masses,
    "mass_fractions": Material.from_mass_fractions,
    "specific_activities": Material.from_specific_activities,
}

# Nuclides of Table 1 and Table 2, alpha emitters, tritium and carbon-14, and a stable matrix.
NAMES = ["H3", "C14", "Co60", "Ni59", "Ni63", "Sr90", "Nb94", "Tc99", "I129", "Cs137", "Pu239", "Pu241", "Am241",
         "Cm242", "Fe55", "Eu152", "Fe56", "Cr52", "O16"]
STABLE = {"Fe56", "Cr52", "O16"}


def rows_over_every_class(kind, count, seed):
    """Rows whose activity spans a dozen decades, each with a few nuclides
    present, so that every class and category comes up; the stable matrix
    in place, but none for specific activities (a stable nuclide has none)."""
    rng = np.random.default_rng(seed)
    rows = 10.0 ** rng.uniform(-12.0, 0.0, (count, len(NAMES)))
    rows[rng.random(rows.shape) < 0.6] = 0.0
    rows *= 10.0 ** rng.uniform(-6.0, 6.0, (count, 1))  # the level of the whole row
    for j, name in enumerate(NAMES):
        if name in STABLE:
            rows[:, j] = 0.0 if kind == "specific_activities" else 10.0 ** rng.uniform(-2.0, 2.0, count)
    if kind == "specific_activities":
        rows *= 1e12  # atoms-like levels above would be far too little activity
    if kind == "atoms":
        rows *= 1e24
    if kind == "atom_densities":
        rows *= 0.1
    return rows


def single(kind, row, density, metal):
    """What the single functions give the row's material, None where they raise InsufficientDataError."""
    options = {} if density is None else {"density": density}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        material = MAKERS[kind](dict(zip(NAMES, row)), **options)
    try:
        nrc = velmora.nrc_waste_class(material, metal=metal)
    except velmora.InsufficientDataError:
        nrc = None
    try:
        uk = velmora.uk_waste_category(material).category
    except velmora.InsufficientDataError:
        uk = None
    return nrc, uk


@pytest.mark.parametrize("kind, density", [
    ("atoms", "per row"),
    ("atoms", None),
    ("atom_densities", None),
    ("masses", 2.5),
    ("mass_fractions", "per row"),
    ("specific_activities", "per row"),
    ("specific_activities", None),
])
@pytest.mark.parametrize("metal", [False, True])
def test_rows_agree_with_the_single_functions(kind, density, metal):
    rows = rows_over_every_class(kind, 160, seed=sum(map(ord, kind + str(density))))
    rows[3] = 0.0  # a row with nothing in it
    densities = np.random.default_rng(4).uniform(0.5, 9.0, len(rows)) if density == "per row" else density
    nrc, uk = velmora.classify_many(NAMES, rows, kind=kind, density=densities, metal=metal)
    assert isinstance(nrc, tuple) and isinstance(uk, tuple)
    assert len(nrc) == len(uk) == len(rows)
    for r, row in enumerate(rows):
        row_density = densities[r] if density == "per row" else density
        assert (nrc[r], uk[r]) == single(kind, row, row_density, metal), r


def test_the_rows_come_up_in_every_class_and_category():
    rows = rows_over_every_class("masses", 400, seed=1)
    nrc, uk = velmora.classify_many(NAMES, rows, kind="masses", density=2.0)
    assert set(nrc) == {"Class A", "Class B", "Class C", "GTCC"}
    assert set(uk) == {"VLLW", "LLW", "ILW"}
    # Without a density the NRC tables, which are by volume, class nothing.
    nrc, uk_again = velmora.classify_many(NAMES, rows, kind="masses")
    assert set(nrc) == {None}
    assert uk_again == uk


def test_values_are_the_single_functions_strings():
    nrc, uk = velmora.classify_many(["Co60", "Fe56"], np.array([[1e-3, 1.0], [0.0, 0.0]]), kind="masses",
                                    density=7.9)
    material = Material.from_masses({"Co60": 1e-3, "Fe56": 1.0}, density=7.9)
    assert nrc == (velmora.nrc_waste_class(material), None)
    assert uk == (velmora.uk_waste_category(material).category, None)
    assert all(type(value) is str for value in nrc[:1] + uk[:1])


def test_threads_agree_and_no_rows():
    rows = rows_over_every_class("atoms", 300, seed=9)
    one = velmora.classify_many(NAMES, rows, kind="atoms", threads=1)
    many = velmora.classify_many(NAMES, rows, kind="atoms", threads=4)
    assert one == many
    assert collections.Counter(one[1])  # something classified
    assert velmora.classify_many(NAMES, np.zeros((0, len(NAMES))), kind="atoms") == ((), ())


def grid(values, shape):
    return memoryview(array.array("d", values)).cast("B").cast("d", shape)


@pytest.mark.parametrize("call, error, words", [
    (lambda: velmora.classify_many(["Co60", "Fe56"], grid([1.0, -2.0, 1.0, 1.0], (2, 2)), kind="masses"), ValueError,
     "row 0: negative amount -2.0 for Fe56"),
    (lambda: velmora.classify_many(["Co60", "Fe56"], grid([1.0, 1.0, math.nan, 1.0], (2, 2)), kind="masses"),
     ValueError, "row 1: amount for Co60 is NaN"),
    (lambda: velmora.classify_many(["Co60", "Fe56"], np.ones((2, 2)), kind="specific_activities"), ValueError,
     "Fe56 is stable"),
    (lambda: velmora.classify_many(["Co60", "H99"], np.ones((2, 2)), kind="atoms"), UnknownNuclideError,
     "row 0: no atomic mass for 'H99'"),
    (lambda: velmora.classify_many(["Co60", "Co-60"], np.ones((1, 2)), kind="masses"), ValueError, "same nuclide"),
    (lambda: velmora.classify_many(["Co60", "Fe56"], np.ones((2, 3)), kind="masses"), ValueError,
     "rows has 3 columns"),
    (lambda: velmora.classify_many(["Co60", "Fe56"], np.ones((2, 2)), density=1.0), ValueError,
     "density cannot be given with kind=\"atom_densities\""),
    (lambda: velmora.classify_many(["Co60", "Fe56"], np.ones((2, 2)), kind="masses", density=np.ones(3)), ValueError,
     "density has 3 values for 2 materials"),
    (lambda: velmora.classify_many(["Co60", "Fe56"], np.ones((2, 2)), kind="masses", density=-1.0), ValueError,
     "density"),
    (lambda: velmora.classify_many(["Co60", "Fe56"], [[1.0, 1.0]], kind="masses"), TypeError,
     "rows must be a float64 buffer"),
    (lambda: velmora.classify_many(["Co60", "Fe56"], np.ones((2, 2), dtype=np.float32), kind="masses"), TypeError,
     "float64"),
])
def test_errors(call, error, words):
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)


def test_ctrl_c_stops_a_long_call_within_a_second():
    setup = """
        import numpy as np
        import velmora
        names = ["U238", "Th232", "Pu241", "Cm244", "Co60", "Cs137", "H3", "C14", "Fe56"]
        rows = np.ones((2000000, len(names)))
    """
    assert seconds_to_stop(setup, "velmora.classify_many(names, rows, kind='masses', density=2.0)") < 1.0

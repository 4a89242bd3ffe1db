"""decay_many: many inventories decayed at once, each row as Material.decay gives it alone."""

import array
import json
import math
import pathlib
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from interrupting import seconds_to_stop

import velmora
from velmora import DecayChain, Material, UnknownNuclideError

YEAR = velmora.SECONDS_PER_YEAR
CHAINS = pathlib.Path(__file__).parent / "data" / "data-sources" / "decay" / "chains"

MAKERS = {
    "atoms": Material.from_atom_counts,
    "atom_densities": Material.from_atom_densities,
    "masses": Material.from_masses,
    "mass_fractions": Material.from_mass_fractions,
    "specific_activities": Material.from_specific_activities,
}

# Activation products, fission products and actinides with long chains.
ACTIVATION = ["H3", "C14", "Na24", "Mn54", "Fe55", "Fe59", "Co58", "Co60", "Ni59", "Ni63", "Zn65", "Sr90", "Nb94",
              "Mo93", "Tc99", "Ag108_m1", "Ag110_m1", "Sb125", "I129", "Cs134", "Cs137", "Ba133", "Eu152", "Eu154",
              "Ba140", "Kr85", "Te132", "Fe56", "Ni58", "Co59"]
ACTINIDES = ["U238", "U235", "U234", "Th232", "Th230", "Ra226", "Pu238", "Pu239", "Pu240", "Pu241", "Am241",
             "Am242_m1", "Cm244", "Np237", "Cf252", "Ac227", "Pa231"]
TIMES = [0.0, 60.0, 86400.0, YEAR, 300 * YEAR, 1e6 * YEAR, 1e13 * YEAR]


def amounts_of(material):
    """The amounts in the material's own kind and scale, as its pickle keeps them."""
    return material.__reduce__()[1][2]


def random_rows(names, count, seed, stable_zero=False, sparse=0.3):
    """Amounts log-uniform over thirty decades, some of them zero."""
    rng = np.random.default_rng(seed)
    rows = 10.0 ** rng.uniform(-10.0, 20.0, (count, len(names)))
    rows[rng.random(rows.shape) < sparse] = 0.0
    if stable_zero:  # no specific activity for a stable nuclide
        rows[:, [not velmora.is_radioactive(n) for n in names]] = 0.0
    return rows


def assert_rows_agree(names, rows, times, kind, chain=None, rel=1e-14):
    out, amounts = velmora.decay_many(names, rows, times, kind=kind, chain=chain)
    assert amounts.shape == (len(times), len(rows), len(out))
    assert amounts.dtype == np.float64
    make = MAKERS[kind]
    for r, row in enumerate(rows):
        material = make(dict(zip(names, row)))
        for t, seconds in enumerate(times):
            expected = amounts_of(material.decay(seconds, chain))
            got = dict(zip(out, amounts[t, r]))
            for name, value in expected.items():
                assert got[name] == pytest.approx(value, rel=rel, abs=0.0), (name, r, seconds)
            # What the row's own material does not reach stays at nothing.
            assert all(got[name] == 0.0 for name in got if name not in expected), (r, seconds)
            # Every nuclide Material.decay lists, in its order.
            assert [name for name in out if name in expected] == list(expected)


@pytest.mark.parametrize("kind", sorted(MAKERS))
@pytest.mark.parametrize("names", [ACTIVATION, ACTINIDES, ACTIVATION + ACTINIDES], ids=["activation", "actinides",
                                                                                        "both"])
def test_rows_agree_with_material_decay(kind, names):
    rows = random_rows(names, 5, seed=len(names) + len(kind), stable_zero=kind == "specific_activities")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # every nuclide of a row radioactive
        assert_rows_agree(names, rows, TIMES, kind)


def test_rows_agree_through_a_chain_file():
    chain = DecayChain.from_chain_xml(CHAINS / "chain_endf_viii.0.xml")
    names = ["U238", "Th232", "Pu241", "Cm244", "Co60", "Cs137", "Eu152"]
    rows = random_rows(names, 4, seed=3, sparse=0.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the file's half-lives differ from the tables'
        assert_rows_agree(names, rows, [0.0, 1e3, 30 * YEAR, 1e5 * YEAR], "atoms", chain=chain)


def test_disagreements_of_chain_and_data_warn_as_material_decay_does():
    chain = DecayChain.from_chain_xml(CHAINS / "openmc_tests_chain_simple.xml")
    names = ["I135", "Xe135", "Fe56"]
    with pytest.warns(UserWarning) as alone:
        Material(dict.fromkeys(names, 1.0)).decay(1.0, chain)
    with pytest.warns(UserWarning) as many:
        velmora.decay_many(names, np.ones((2, 3)), [1.0], chain=chain)
    assert [str(w.message) for w in many] == [str(w.message) for w in alone]
    assert "disagree" in str(many[0].message)


@pytest.mark.parametrize("name, amount, mu", [
    # exp(-mu) far below the smallest double while what stays is not.
    ("Co60", 1e20, 720.0),
    ("Co60", 1e20, 745.0),
    ("Co60", 1e300, 1000.0),
    ("Co60", 1e300, 1390.0),
    # What stays is below the smallest normal double.
    ("Co60", 1e300, 1420.0),
    ("Na24", 1e250, 1300.0),
])
def test_what_stays_of_a_large_amount_is_not_lost_to_underflow(name, amount, mu):
    seconds = mu / velmora.decay_constant(name)
    rows = np.array([[amount, 1.0], [0.0, 1.0], [1.0, 1.0], [amount * 1e-10, 1.0]])
    out, amounts = velmora.decay_many([name, "Fe56"], rows, [seconds])
    assert Material({name: amount}).decay(seconds).atoms[name] > 0.0
    for r, row in enumerate(rows):
        expected = Material({name: row[0], "Fe56": 1.0}).decay(seconds).atoms.get(name, 0.0)
        assert amounts[0, r, out.index(name)] == pytest.approx(expected, rel=1e-14, abs=0.0), r


def test_one_unit_of_a_column_gives_its_column_of_the_operator():
    names = ["U238", "Co60", "Ba140"]
    out, unit = velmora.decay_many(names, np.eye(3), [YEAR])
    for j, name in enumerate(names):
        alone = Material({name: 1.0}).decay(YEAR).atoms
        for i, reached in enumerate(out):
            assert unit[0, j, i] == pytest.approx(alone.get(reached, 0.0), rel=1e-14, abs=0.0)


def test_threads_and_spellings_do_not_change_a_bit():
    names = ACTIVATION + ACTINIDES
    rows = random_rows(names, 70, seed=11)
    out, one = velmora.decay_many(names, rows, TIMES, threads=1)
    spelled = [velmora.parse(n)[0] + "-" + str(velmora.mass_number(n)) + ("m" if "_m1" in n else "") for n in names]
    out_spelled, many = velmora.decay_many(spelled, rows, iter(TIMES), threads=4)
    assert out_spelled == out
    assert np.array_equal(one, many)


def test_times_as_quantities_and_no_rows_or_times():
    names = ["Co60", "Cs137"]
    rows = np.array([[1e10, 1e12]])
    out, by_text = velmora.decay_many(names, rows, ["1 y", "30 d"])
    _, by_number = velmora.decay_many(names, rows, [velmora.seconds("1 y"), velmora.seconds("30 d")])
    assert np.array_equal(by_text, by_number)
    assert velmora.decay_many(names, np.zeros((0, 2)), [1.0])[1].shape == (1, 0, len(out))
    assert velmora.decay_many(names, rows, [])[1].shape == (0, 1, len(out))


def test_without_numpy_the_amounts_are_a_memoryview():
    names = ["Co60", "Fe56"]
    rows = [1e10, 0.0, 2e12, 5.0]
    _, expected = velmora.decay_many(names, np.array(rows).reshape(2, 2), [0.0, YEAR])
    script = textwrap.dedent(f"""
        import sys
        sys.modules["numpy"] = None  # as if NumPy were not installed
        import array, json, velmora
        rows = memoryview(array.array("d", {rows!r})).cast("B").cast("d", (2, 2))
        out, amounts = velmora.decay_many({names!r}, rows, [0.0, {YEAR!r}])
        print(type(amounts).__name__, amounts.shape, amounts.format)
        print(json.dumps(amounts.tolist()))
        out, empty = velmora.decay_many({names!r}, rows, [])
        print(type(empty).__name__, empty.nbytes)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    kind, values, empty = out.splitlines()
    assert kind == f"memoryview {expected.shape} d"
    assert np.array_equal(np.array(json.loads(values)), expected)
    assert empty == "memoryview 0"


def grid(values, shape):
    return memoryview(array.array("d", values)).cast("B").cast("d", shape)


@pytest.mark.parametrize("call, error, words", [
    (lambda: velmora.decay_many(["Co60"], np.ones((1, 1)), [-1.0]), ValueError, "-1.0"),
    (lambda: velmora.decay_many(["Co60"], np.ones((1, 1)), [1.0, math.nan]), ValueError, "NaN"),
    (lambda: velmora.decay_many(["Co60"], np.ones((1, 1)), [math.inf]), ValueError, "inf"),
    (lambda: velmora.decay_many(["Co60"], np.ones((1, 1)), "1 a"), TypeError, "times"),
    (lambda: velmora.decay_many(["Co60", "H99"], np.ones((1, 2)), [1.0]), UnknownNuclideError, "H99"),
    (lambda: velmora.decay_many(["Co60", "Qq12"], np.ones((1, 2)), [1.0]), ValueError, "Qq12"),
    (lambda: velmora.decay_many(["Co60", "Co-60"], np.ones((1, 2)), [1.0]), ValueError, "same nuclide"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], grid([1.0, -2.0, 1.0, 1.0], (2, 2)), [1.0]), ValueError,
     "row 0: negative amount -2.0 for Fe56"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], grid([1.0, 2.0, math.nan, 1.0], (2, 2)), [1.0]), ValueError,
     "row 1: amount for Co60 is NaN"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], grid([1.0, 2.0, 1.0, math.inf], (2, 2)), [1.0]), ValueError,
     "row 1: amount for Fe56 is infinite"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], np.ones((2, 2)), [1.0], kind="specific_activities"), ValueError,
     "Fe56 is stable"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], np.ones((2, 3)), [1.0]), ValueError, "rows has 3 columns"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], np.ones(2), [1.0]), ValueError, "rows must be 2-dimensional"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], np.ones((2, 2), dtype=np.float32), [1.0]), TypeError, "float64"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], np.ones((2, 2)).T.copy(order="F")[:, ::-1], [1.0]), ValueError,
     "C-contiguous"),
    (lambda: velmora.decay_many(["Co60", "Fe56"], [[1.0, 1.0]], [1.0]), TypeError, "rows must be a float64 buffer"),
    (lambda: velmora.decay_many(["Co60"], np.ones((1, 1)), [1.0], kind="grams"), ValueError, "grams"),
])
def test_errors(call, error, words):
    with pytest.raises(error, match=None) as caught:
        call()
    assert words in str(caught.value)


def test_the_errors_of_rows_are_those_of_assess_many():
    names = ["Co60", "Fe56"]
    for rows in [grid([1.0, 1.0, 1.0, -3.0], (2, 2)), grid([math.inf, 1.0, 1.0, 1.0], (2, 2))]:
        with pytest.raises(ValueError) as many:
            velmora.assess_many(names, rows, kind="atoms")
        with pytest.raises(ValueError) as decayed:
            velmora.decay_many(names, rows, [1.0])
        assert str(decayed.value).startswith(str(many.value))


UNKNOWN_DAUGHTER = """<?xml version="1.0"?>
<depletion_chain>
  <nuclide name="Co60" decay_modes="1" reactions="0" half_life="1.6634e8">
    <decay type="beta-" target="Ni99" branching_ratio="1.0" />
  </nuclide>
  <nuclide name="Ni99" decay_modes="0" reactions="0" />
</depletion_chain>
"""


@pytest.mark.parametrize("kind", ["masses", "mass_fractions"])
def test_a_daughter_without_an_atomic_mass_fails_amounts_by_mass_as_material_decay_does(tmp_path, kind):
    path = tmp_path / "chain.xml"
    path.write_text(UNKNOWN_DAUGHTER, encoding="utf-8")
    chain = DecayChain.from_chain_xml(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(UnknownNuclideError) as alone:
            MAKERS[kind]({"Co60": 1.0}).decay(1.0, chain)
        with pytest.raises(UnknownNuclideError) as many:
            velmora.decay_many(["Co60"], np.ones((1, 1)), [1.0], kind=kind, chain=chain)
        assert str(many.value).startswith(str(alone.value))
        # Amounts of atoms need no mass.
        out, amounts = velmora.decay_many(["Co60"], np.ones((1, 1)), [1.0], chain=chain)
        assert out == ("Co60", "Ni99")


@pytest.mark.parametrize("call", [
    "velmora.decay_many(names, rows, [k * 1000.0 + 1.0 for k in range(40000)], threads=1)",
    "velmora.decay_many(names, rows, [k * 1000.0 + 1.0 for k in range(40000)], threads=2)",
])
def test_ctrl_c_stops_a_long_call_within_a_second(call):
    setup = """
        import warnings
        import numpy as np
        import velmora
        warnings.simplefilter("ignore")
        names = ["U238", "Th232", "Pu241", "Cm244", "Cf252", "Np237", "U235", "Co60", "Cs137", "Fe56"]
        rows = np.ones((4, len(names)))
    """
    assert seconds_to_stop(setup, call) < 1.0

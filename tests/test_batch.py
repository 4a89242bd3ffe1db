"""assess_many: many materials of the same nuclides against many sets at once."""

import json
import math
import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from interrupting import seconds_to_stop

import velmora
from velmora import (InsufficientDataError, LimitSet, Material, NuclideNameError, UnknownNuclideError,
                     assess_many, clearance_index, get_limit_set, limit_sets)

CONSTRUCTORS = {
    "atoms": Material.from_atom_counts,
    "atom_densities": Material.from_atom_densities,
    "masses": Material.from_masses,
    "mass_fractions": Material.from_mass_fractions,
    "specific_activities": Material.from_specific_activities,
}


def inventory():
    """Every nuclide a shipped set names that the tables know, some spelled
    loosely, and a few stable ones: parents, daughters, catch-all, per-gram
    and dynamic-rule entries all appear."""
    names = set()
    for name in limit_sets():
        names |= get_limit_set(name).covered_nuclides
    stable = ["Fe56", "O16", "Cr52"]
    # A set registered earlier in the same run may name one of the stable ones too.
    known = sorted(n for n in names - set(stable) if velmora.default_decay_data().knows(n))
    loose = {"Co60": "Co-60", "Cs137": "cs137", "Tc99m": "Tc-99m"}
    return [loose.get(n, n) for n in known] + stable


def sparse_rows(rng, rows, columns, scale):
    present = rng.random((rows, columns)) < 0.3
    return np.where(present, scale * 10.0 ** rng.uniform(-3, 3, (rows, columns)), 0.0)


# A set of the caller's own: a catch-all, a "+" parent and an unlimited entry.
OWN = LimitSet("own", "a caller's set", "Bq/g", {"Co60": 0.1, "Sr90": 1.0},
               limits_secular_equilibrium={"Sr90": 0.5}, secular_equilibrium={"Sr90": ["Y90"]},
               unlimited=["H3"], default_limit=0.01)

CASES = [
    # kind, scale of the amounts, density per row / one density / none, flags
    ("specific_activities", 1.0, "per row", {}),
    ("atom_densities", 1e-12, None, {}),
    ("masses", 1e-12, "one", {"metal": True}),
    ("mass_fractions", 1e-9, None, {"apply_default_limit": False}),
    ("atoms", 1e8, "per row", {"exclude_daughters": False}),
]


@pytest.mark.parametrize("kind, scale, density, flags", CASES, ids=[c[0] for c in CASES])
def test_every_cell_is_the_index_of_the_material_of_its_row(kind, scale, density, flags):
    names = inventory()
    rng = np.random.default_rng(len(kind))
    rows = 40
    amounts = sparse_rows(rng, rows, len(names), scale)
    amounts[3] = 0.0  # no mass: nothing can assess it
    if kind == "specific_activities":  # a stable nuclide has no activity to give
        amounts[:, [k for k, name in enumerate(names) if not velmora.is_radioactive(name)]] = 0.0
    given = amounts.copy()
    densities = {"per row": rng.uniform(0.5, 8.0, rows), "one": 2.5, None: None}[density]
    sets = [*limit_sets(), OWN]

    indices, clearable, verdicts, set_names = assess_many(names, amounts, kind=kind, density=densities, sets=sets,
                                                          clearable=True, verdicts=True, **flags)
    assert np.array_equal(amounts, given)  # the input is left as it was
    assert set_names == tuple(limit_sets()) + ("own",)
    assert indices.shape == clearable.shape == (rows, len(sets))
    assert indices.dtype == np.float64 and clearable.dtype == np.bool_

    for i in range(rows):
        row_density = densities[i] if density == "per row" else densities
        options = {} if row_density is None else {"density": float(row_density)}
        material = CONSTRUCTORS[kind](dict(zip(names, amounts[i])), **options)
        for j, limit_set in enumerate(sets):
            try:
                expected = clearance_index(material, limit_set, **flags)
            except InsufficientDataError:
                assert math.isnan(indices[i, j]) and not clearable[i, j]
                assert velmora.VERDICT_CODES[verdicts[i, j]] is None
                continue
            # Bit for bit: the same sum in the same order.
            assert indices[i, j] == expected.index or (math.isnan(expected.index) and math.isnan(indices[i, j]))
            assert clearable[i, j] == expected.clearable, (i, set_names[j])
            assert velmora.VERDICT_CODES[verdicts[i, j]] == expected.verdict, (i, set_names[j])


@pytest.mark.parametrize("flags", [{}, {"apply_default_limit": False}, {"exclude_daughters": False}],
                         ids=["defaults", "no catch-all", "daughters counted"])
def test_the_verdicts_are_those_of_the_material_of_each_row(flags):
    # Rows of few nuclides, most of them ones a set leaves without a limit or lists only as a daughter,
    # so that many cells are a set that judges none of the activity; a stable-only row and an empty
    # one have nothing to judge.
    names = inventory()
    names += [n for n in ("Fe55", "Ni63", "Ba133", "Eu152", "Ag108_m1", "Sc46") if n not in names]
    rng = np.random.default_rng(11)
    rows = 120
    amounts = np.where(rng.random((rows, len(names))) < 4 / len(names), 10.0 ** rng.uniform(-3, 3, (rows, len(names))),
                       0.0)
    amounts[0] = 0.0
    amounts[1] = 0.0
    amounts[1, names.index("Fe56")] = 1.0
    sets = [*limit_sets(), OWN]
    indices, verdicts, set_names = assess_many(names, amounts, kind="masses", density=2.0, sets=sets, verdicts=True,
                                               **flags)
    seen = set()
    for i in range(rows):
        material = Material.from_masses(dict(zip(names, amounts[i])), density=2.0) if amounts[i].any() else None
        for j, limit_set in enumerate(sets):
            got = velmora.VERDICT_CODES[verdicts[i, j]]
            if material is None:  # no mass: nothing can assess it
                assert got is None and math.isnan(indices[i, j])
                continue
            expected = clearance_index(material, limit_set, **flags).verdict
            assert got == expected, (i, set_names[j])
            seen.add(got)
    assert seen == {"clearable", "not clearable", "no verdict"}
    table = assess_many(names, amounts[:3], kind="masses", density=2.0, sets=["UK_EPR16_norm"], verdicts=True)
    assert [r["verdict"] for r in table.to_records()] == [None, "clearable", velmora.VERDICT_CODES[table.verdicts[2, 0]]]
    assert table.clearable is None and table.set_names == ("UK_EPR16_norm",)


def chains(names):
    """Each parent among `names` with its daughters among them, from every set's lists."""
    present = set(names)
    out = {}
    for name in limit_sets():
        limit_set = get_limit_set(name)
        for table in (limit_set.secular_equilibrium, limit_set.secular_equilibrium_sec):
            for parent, daughters in table.items():
                if parent in present:
                    out.setdefault(parent, set()).update(d for d in daughters if d in present and d != parent)
    return {parent: sorted(daughters) for parent, daughters in out.items() if daughters}


# A daughter's activity over its parent's: at, just around and far from where
# the daughter pass decides (equilibrium at 0.1, full cover at 1).
RATIOS = [0.0, 0.05, 0.1, 0.0999999, 0.5, 1.0, 1.0000001, 3.0]


def random_batch(seed, rows):
    """Random inventories of random nuclides, actinides and their daughters
    among them, whose rows set daughters at the ratios to their parents that
    decide exclusion, credit and the "+" limit, and a row of nothing."""
    rng = np.random.default_rng(seed)
    data = velmora.default_decay_data()
    pool = sorted({n for name in limit_sets() for n in get_limit_set(name).covered_nuclides if data.knows(n)} - {"Fe56"})
    names = sorted(rng.choice(pool, size=min(len(pool), 250), replace=False).tolist() + ["Fe56"])
    radioactive = np.array([velmora.is_radioactive(n) for n in names])
    amounts = np.where(rng.random((rows, len(names))) < 0.6, 10.0 ** rng.uniform(-3, 3, (rows, len(names))), 0.0)
    amounts[:, ~radioactive] = 0.0
    position = {n: k for k, n in enumerate(names)}
    for parent, daughters in chains(names).items():
        p = position[parent]
        for row in range(rows):
            if rng.random() < 0.7:
                for d in daughters:
                    amounts[row, position[d]] = amounts[row, p] * rng.choice(RATIOS)
    amounts[rows // 2] = 0.0
    return names, amounts


FLAGS = [{}, {"metal": True}, {"exclude_daughters": False}, {"metal": True, "apply_default_limit": False}]


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("flags", FLAGS, ids=["defaults", "metal", "no exclusion", "metal, no catch-all"])
def test_random_inventories_are_bit_equal_to_the_index_of_each_material(seed, flags):
    rows = 37  # not a whole number of the rows taken side by side
    names, amounts = random_batch(seed, rows)
    sets = limit_sets()
    for kind, density in (("specific_activities", 2.0), ("atoms", 7.9)):
        scaled = amounts * (1e16 if kind == "atoms" else 1.0)
        indices, _ = assess_many(names, scaled, kind=kind, density=density, threads=1, **flags)
        spread, _ = assess_many(names, scaled, kind=kind, density=density, threads=3, **flags)
        assert np.array_equal(indices, spread, equal_nan=True)
        for i in range(rows):
            material = CONSTRUCTORS[kind](dict(zip(names, scaled[i])), density=density)
            for j, name in enumerate(sets):
                try:
                    expected = clearance_index(material, name, **flags).index
                except InsufficientDataError:
                    expected = math.nan
                assert indices[i, j] == expected or (math.isnan(expected) and math.isnan(indices[i, j])), \
                    (kind, i, name, indices[i, j], expected)


def test_threads_agree_and_without_numpy_the_arrays_are_memoryviews():
    names = ["U238", "Th234", "Pa234m", "Ra226", "Co60", "Cs137", "Fe56"]
    amounts = sparse_rows(np.random.default_rng(5), 300, len(names), 1.0)
    amounts[:, -1] = 0.0  # Fe56, stable, has no activity
    one, one_mask, sets = assess_many(names, amounts, kind="specific_activities", density=2.0, threads=1,
                                      clearable=True)
    two, _ = assess_many(names, amounts, kind="specific_activities", density=2.0, threads=2)
    assert np.array_equal(one, two, equal_nan=True)

    script = textwrap.dedent(f"""
        import sys
        sys.modules["numpy"] = None  # as if NumPy were not installed
        import array, json, velmora
        amounts = array.array("d", {amounts[:4].ravel().tolist()!r})
        view = memoryview(amounts).cast("B").cast("d", (4, {len(names)}))
        indices, mask, sets = velmora.assess_many({names!r}, view, kind="specific_activities", density=2.0,
                                                   clearable=True)
        print(type(indices).__name__, indices.shape, indices.format, mask.format)
        print(json.dumps(indices.tolist()))
        print(json.dumps(mask.tolist()))
        print(json.dumps(sets))
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    kind, values, mask, child_sets = out.splitlines()
    # The child process knows only the shipped sets; this one may have registered more.
    columns = [sets.index(name) for name in json.loads(child_sets)]
    assert kind == f"memoryview (4, {len(columns)}) d ?"
    assert np.array_equal(np.array(json.loads(values)), one[:4, columns], equal_nan=True)
    assert np.array_equal(np.array(json.loads(mask)), one_mask[:4, columns])


def test_an_empty_batch_and_the_default_sets():
    indices, sets = assess_many(["Co60", "Fe56"], np.zeros((0, 2)), kind="specific_activities")
    assert indices.shape == (0, len(limit_sets())) and sets == tuple(limit_sets())
    indices, sets = assess_many(["Co60", "Fe56"], np.array([[1.0, 0.0]] * 2), kind="specific_activities", sets=[])
    assert indices.shape == (2, 0) and sets == ()


GOOD = np.ones((2, 3))
NAMES = ["Co60", "Cs137", "Fe56"]


def with_row(values):
    a = GOOD.copy()
    a[1] = values
    return a


REFUSALS = [
    # arguments, exception, message fragment
    ({"amounts": GOOD.tolist()}, TypeError, "amounts must be a float64 buffer such as a NumPy array, not 'list'"),
    ({"amounts": GOOD.astype(np.float32)}, TypeError, "amounts must hold float64 values, not values of format 'f'"),
    ({"amounts": GOOD.astype(np.int64)}, TypeError, "amounts must hold float64 values"),
    ({"amounts": GOOD[0]}, ValueError, "amounts must be 2-dimensional, not 1-dimensional"),
    ({"amounts": np.ones((3, 2)).T}, ValueError, "amounts must be C-contiguous"),
    ({"amounts": np.ones((2, 4))}, ValueError, "amounts has 4 columns, but 3 nuclides are named"),
    ({"nuclides": ["Co60", "Cs137", "Co-60"]}, ValueError, "'Co60' and 'Co-60' (columns 0 and 2) are the same nuclide"),
    ({"nuclides": ["Co60", "Cs137", "Xx"]}, NuclideNameError, ""),
    ({"nuclides": "Co60"}, TypeError, ""),
    ({"amounts": with_row([1.0, math.nan, 1.0])}, ValueError, "row 1: amount for Cs137 is NaN"),
    ({"amounts": with_row([1.0, 1.0, -1.0])}, ValueError, "row 1: negative amount -1.0 for Fe56"),
    ({"amounts": with_row([math.inf, 1.0, 1.0])}, ValueError, "row 1: amount for Co60 is infinite"),
    ({"density": np.ones(3)}, ValueError, "density has 3 values for 2 materials"),
    ({"density": np.ones((2, 1))}, ValueError, "density must be 1-dimensional"),
    ({"density": "dense"}, TypeError, "density must be a float64 buffer"),
    ({"density": np.array([1.0, 0.0])}, ValueError, "row 1: density must be greater than zero, got 0.0"),
    ({"kind": "atom_densities", "density": 1.0}, ValueError, 'density cannot be given with kind="atom_densities"'),
    ({"kind": "bq"}, ValueError, "unknown kind 'bq', expected one of atoms, atom_densities, masses"),
    ({"threads": 0}, ValueError, "threads must be at least 1, got 0"),
    ({"threads": 1.5}, TypeError, ""),
    ({"sets": "NRC_long"}, TypeError, "sets must be a sequence of set names or LimitSet objects"),
    ({"sets": ["NRC_long", "no such set"]}, KeyError, "no such set"),
    ({"sets": [1]}, TypeError, "limit_set must be a registered name or a LimitSet"),
    ({"kind": "specific_activities", "amounts": np.array([[1.0, 1.0, 0.0], [1.0, 1.0, 0.5]])}, ValueError,
     "row 1: Fe56 is stable in velmora's decay tables, so it cannot have the activity 0.5 Bq/g"),
    ({"kind": "specific_activities", "amounts": np.array([[1.0, 1.0, 0.0], [1e308, 1e308, 0.0]])}, ValueError,
     "row 1: the total activity of this material in Bq/g is beyond the range of a double"),
]


@pytest.mark.parametrize("arguments, error, fragment", REFUSALS, ids=[str(i) for i in range(len(REFUSALS))])
def test_refusals_name_the_problem(arguments, error, fragment):
    call = {"nuclides": NAMES, "amounts": GOOD, "kind": "masses", "density": 1.0} | arguments
    with pytest.raises(error) as caught:
        assess_many(call.pop("nuclides"), call.pop("amounts"), **call)
    assert fragment in str(caught.value)


@pytest.mark.parametrize("density", [2.0, np.float64(2.0), np.array(2.0), np.array([2.0, 2.0])],
                         ids=["float", "float64", "0-d array", "per row"])
def test_one_density_in_any_form_is_the_density_of_every_row(density):
    expected, _ = assess_many(NAMES, GOOD, kind="masses", density=2.0, sets=["NRC_long", "Fetter"])
    indices, _ = assess_many(NAMES, GOOD, kind="masses", density=density, sets=["NRC_long", "Fetter"])
    assert np.array_equal(indices, expected)


def test_a_nuclide_without_decay_data_fails_as_the_material_would():
    with pytest.raises(UnknownNuclideError, match="^.row 0: no atomic mass for 'He100'") as caught:
        assess_many(["He100", "Fe56"], np.ones((1, 2)), kind="masses")
    assert caught.value.name == "He100"


def test_an_inventory_of_radioactive_nuclides_warns_once():
    with pytest.warns(UserWarning, match="every nuclide in this material is radioactive") as record:
        assess_many(["Co60", "Cs137"], np.ones((5, 2)), kind="masses")
    assert len(record) == 1


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
def test_ctrl_c_stops_a_long_call_within_a_second():
    setup = """
        import numpy as np
        import velmora
        names = sorted(velmora.get_limit_set("IAEA_GSR3_clearance").limits)
        amounts = np.full((8000, len(names)), 1.0)
        sets = velmora.limit_sets() * 20
    """
    call = 'velmora.assess_many(names, amounts, kind="specific_activities", density=1.0, sets=sets, threads=1)'
    assert seconds_to_stop(setup, call, timeout=120) < 1.0

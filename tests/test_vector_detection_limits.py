"""A key below its detection limit is counted where the index is largest: the
value it takes, for one item and many, against the index of every true value
on a dense grid between zero and the limit."""

import pytest

import velmora
from velmora import Measured, NuclideVector

np = pytest.importorskip("numpy")


def grid_largest(vector, measured, limits, limit_set, points, **options):
    """The largest index over a dense grid of true activities of the keys below
    their limits (from zero to each limit), with the measured keys as given."""
    axes = [np.linspace(0.0, limit, points) for limit in limits.values()]
    mesh = [axis.ravel() for axis in np.meshgrid(*axes, indexing="ij")]
    n = len(mesh[0])
    activities = {key: np.full(n, m.value) for key, m in measured.items()}
    activities.update(zip(limits, mesh))
    return float(vector.assess_many(activities, limit_set, **options).index.max())


def check(vector, measured, limits, limit_set, points=2001, **options):
    """The assessment of the item never counts below any true value of the grid,
    is the index of true activities it names, and takes its decision there."""
    given = {**measured, **{key: Measured(limit, below_detection_limit=True) for key, limit in limits.items()}}
    assessed = vector.assess(given, limit_set, **options)
    largest = grid_largest(vector, measured, limits, limit_set, points, **options)
    assert assessed.index >= largest * (1 - 1e-9), (assessed.counted_at, largest)
    assert set(assessed.counted_at) == set(limits) == set(assessed.below_detection_limit)
    assert all(0 <= assessed.counted_at[key] <= limit for key, limit in limits.items())
    assert assessed.key_activities == {key: m.value for key, m in given.items()}
    # The value taken is a true value: the item measured at it has that index and that uncertainty.
    at_value = vector.assess({**measured, **assessed.counted_at}, limit_set, **options)
    assert assessed.index == at_value.index
    assert assessed.uncertainty == pytest.approx(at_value.uncertainty, rel=1e-9, abs=1e-15)
    assert assessed.decision_index == pytest.approx(at_value.decision_index, rel=1e-12)
    # Many items: the same item among others gives the same.
    keys = list(given)
    many = vector.assess_many({key: [given[key].value, 2 * given[key].value] for key in keys}, limit_set,
                              uncertainties={key: [given[key].uncertainty] * 2 for key in keys},
                              below_detection_limit={key: [key in limits, False] for key in keys}, **options)
    first = many[0]
    assert first.index == assessed.index and first.counted_at == assessed.counted_at
    assert first.uncertainty == pytest.approx(assessed.uncertainty, rel=1e-6, abs=1e-15)
    assert first.clearable == assessed.clearable == bool(many.clearable[0])
    assert many[1].counted_at == {} and many[1].index == vector.assess(
        {key: Measured(2 * m.value, m.uncertainty) for key, m in given.items()}, limit_set, **options).index
    return assessed


def test_a_parent_below_its_limit_counts_where_its_daughter_is_least_covered():
    vector = NuclideVector({"Pb210": 0.5, "Po210": 0.5})
    assessed = check(vector, {"Po210": Measured(11, 0.5)}, {"Pb210": 10}, "StrlSchV_incineration_100")
    # Pb210 at 0, 1 or 5 Bq/g gives 1.1, 1.0125, 0.6625; at its limit of 10 only 0.225.
    assert assessed.counted_at == {"Pb210": 0.0}
    assert assessed.index == pytest.approx(1.1)
    assert assessed.decision_index == pytest.approx(1.1 + assessed.coverage_factor * 0.05)
    assert not assessed.clearable
    assert "Pb210 below the detection limit 10, counted at 0, where the index is largest" in str(assessed)


def test_thorium_below_its_limit_with_its_daughters_measured():
    vector = NuclideVector({"Th232": 0.4, "Ra228": 0.3, "Th228": 0.3})
    measured = {"Ra228": Measured(2, 0.1), "Th228": Measured(3, 0.1)}
    assessed = check(vector, measured, {"Th232": 5}, "UK_EPR16_norm")
    assert assessed.counted_at == {"Th232": 0.0} and assessed.index == pytest.approx(5.0)
    assert not assessed.clearable


def test_a_key_whose_index_rises_with_it_is_counted_at_its_limit():
    vector = NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2})
    assessed = check(vector, {}, {"Co60": 0.02}, "EU_BSS_clearance")
    assert assessed.counted_at == {"Co60": 0.02}
    assert str(assessed).endswith("Co60 below the detection limit, counted at the limit")


def families():
    """A parent and its first two radioactive daughters, of some parents of every set that lists daughters."""
    for name in velmora.limit_sets():
        limits = velmora.get_limit_set(name)
        if limits.units != "Bq/g" or not limits.secular_equilibrium:
            continue
        chosen = 0
        for parent, daughters in sorted(limits.secular_equilibrium.items()):
            kept = [d for d in daughters if velmora.is_radioactive(d)
                    and velmora.default_decay_data().knows(d)][:2]
            if not kept or not velmora.default_decay_data().knows(parent):
                continue
            yield pytest.param(name, parent, kept, id=f"{name}-{parent}")
            chosen += 1
            if chosen == 3:
                break


@pytest.mark.parametrize("limit_set, parent, daughters", list(families()))
def test_detection_limit_families_never_undercount(limit_set, parent, daughters):
    fractions = {parent: 0.4, **{d: 0.3 for d in daughters}}
    vector = NuclideVector(fractions, uncertainties={parent: 0.1})
    # The parent below its limit, each daughter measured inside the range it spans...
    measured = {d: Measured(3.0 + 4.0 * i, 0.2) for i, d in enumerate(daughters)}
    check(vector, measured, {parent: 10.0}, limit_set)
    # ...each daughter below its limit in turn, the parent and the others measured...
    for d in daughters:
        others = {x: Measured(5.0, 0.3) for x in [parent, *daughters] if x != d}
        check(vector, others, {d: 10.0}, limit_set)
    # ...and the parent and its first daughter both below their limits.
    both = {d: Measured(4.0, 0.2) for d in daughters[1:]}
    check(vector, both, {parent: 10.0, daughters[0]: 6.0}, limit_set, points=121)


@pytest.mark.parametrize("limits, measured", [
    ({"Th232": 5.0, "Ra228": 4.0}, {"Th228": Measured(3.0, 0.1)}),
    ({"Th232": 5.0, "Th228": 4.0}, {"Ra228": Measured(2.0, 0.1)}),
    ({"Th232": 5.0, "Ra228": 4.0, "Th228": 6.0}, {}),
])
def test_several_thorium_keys_below_their_limits(limits, measured):
    vector = NuclideVector({"Th232": 0.4, "Ra228": 0.3, "Th228": 0.3})
    check(vector, measured, limits, "UK_EPR16_norm", points=41 if len(limits) == 3 else 161)


@pytest.fixture
def lenient_chain():
    """A set whose "+" value for Sr90 is more lenient than its plain one, so the
    index jumps where Y90 reaches the equilibrium tolerance of Sr90."""
    limit_set = velmora.LimitSet("vector_lenient_chain", "test", "Bq/g", {"Sr90": 1.0, "Y90": 0.1},
                                 secular_equilibrium={"Sr90": ["Y90"]}, limits_secular_equilibrium={"Sr90": 10.0})
    velmora.register_limit_set(limit_set)
    return limit_set.name


def test_a_jump_of_the_index_is_approached_from_its_higher_side(lenient_chain):
    vector = NuclideVector({"Sr90": 0.5, "Y90": 0.5})
    # Below 0.1 Bq/g of Y90 for 1 Bq/g of Sr90: Sr90 at its plain limit and Y90 counted
    # (up to 2); at or above it, Sr90 at its "+" value covering Y90 (0.1).
    assessed = check(vector, {"Sr90": Measured(1.0)}, {"Y90": 1.0}, lenient_chain)
    assert assessed.index == pytest.approx(2.0, rel=1e-6)
    assert assessed.counted_at["Y90"] == pytest.approx(0.1, rel=1e-6) and assessed.counted_at["Y90"] < 0.1
    # The parent below its limit: Sr90 above ten times the Y90 loses the "+" value.
    check(vector, {"Y90": Measured(0.2)}, {"Sr90": 5.0}, lenient_chain)


def test_without_the_daughter_rule_every_key_is_counted_at_its_limit():
    vector = NuclideVector({"Pb210": 0.5, "Po210": 0.5})
    assessed = check(vector, {"Po210": Measured(11, 0.5)}, {"Pb210": 10}, "StrlSchV_incineration_100",
                     exclude_daughters=False)
    assert assessed.counted_at == {"Pb210": 10}


def test_many_items_each_take_their_own_worst_value():
    vector = NuclideVector({"Pb210": 0.5, "Po210": 0.5})
    po = np.array([11.0, 11.0, 0.5, 0.0, 30.0])
    pb = np.array([10.0, 12.0, 10.0, 10.0, 10.0])
    marks = np.array([True, False, True, True, True])
    many = vector.assess_many({"Pb210": pb, "Po210": po}, "StrlSchV_incineration_100",
                              below_detection_limit={"Pb210": marks})
    assert many.counted_at["Pb210"].tolist() == [0.0, 12.0, 10.0, 10.0, 0.0]
    assert many.counted_at["Po210"].tolist() == po.tolist()
    for i, item in enumerate(many):
        grid = vector.assess_many({"Pb210": np.linspace(0, pb[i], 1001) if marks[i] else [pb[i]],
                                   "Po210": np.full(1001 if marks[i] else 1, po[i])}, "StrlSchV_incineration_100")
        assert item.index >= grid.index.max()
        assert item.counted_at == ({"Pb210": many.counted_at["Pb210"][i]} if marks[i] else {})


@pytest.mark.parametrize("value, uncertainty", [(1e-320, 1e-321), (1e-300, 1e-301), (1e307, 1e306)])
def test_activities_at_the_ends_of_the_doubles_are_computed(value, uncertainty):
    vector = NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2}, uncertainties={"Ni63": 0.1})
    one = vector.assess({"Co60": Measured(value, uncertainty)}, "EU_BSS_clearance")
    many = vector.assess_many({"Co60": [value]}, "EU_BSS_clearance", uncertainties={"Co60": [uncertainty]})[0]
    per_bq = 0.5 / 0.1 + 0.3 / 0.1 + 0.2 / 100
    for assessed in (one, many):
        assert assessed.index == pytest.approx(value * per_bq / 0.5, rel=1e-3)
        # u^2 = (dI/dCo60 * u)^2 + (dI/dln f(Ni63) * 0.1)^2
        expected = (uncertainty * per_bq / 0.5) * (1 + (value / uncertainty * 0.2 / 100 / 0.5 * 0.1 / (
            per_bq / 0.5)) ** 2) ** 0.5
        assert assessed.uncertainty == pytest.approx(expected, rel=1e-3)
        assert assessed.clearable == (value < 1)


@pytest.mark.parametrize("call", [
    lambda v: v.assess({"Co60": 0.05, "Co-60": 0.5}, "EU_BSS_clearance"),
    lambda v: v.assess({"Co60": 0.05}, "EU_BSS_clearance", scaling={"Ni63": "Co60", "Ni-63": "Co60"}),
    lambda v: v.assess_many({"Co60": [0.05], "co-60": [0.5]}, "EU_BSS_clearance"),
    lambda v: v.assess_many({"Co60": [0.05]}, "EU_BSS_clearance", uncertainties={"Co60": [0.1], "Co-60": [0.2]}),
    lambda v: v.assess_many({"Co60": [0.05]}, "EU_BSS_clearance",
                            below_detection_limit={"Co60": [True], "Co-60": [False]}),
    lambda v: v.material({"Co60": 0.05, "Co-60": 0.5}),
    lambda v: NuclideVector(v.fractions, uncertainties={"Cs137": 0.1, "Cs-137": 0.5}),
])
def test_two_spellings_of_one_nuclide_are_refused(call):
    vector = NuclideVector({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2})
    with pytest.raises(ValueError, match="already given as .*give each nuclide once"):
        call(vector)


"""The comparisons the daughter pass makes, as the module lists them: they
cut the activities into regimes, and within one regime the index is linear."""
from __future__ import annotations

import math
import os

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import velmora as v

settings.register_profile(
    "comparisons", deadline=None, database=None, print_blob=True, suppress_health_check=[HealthCheck.too_slow])
SCALE = 20 if os.environ.get("VELMORA_HYPOTHESIS_PROFILE") == "thorough" else 1
TOLERANCE = v.EQUILIBRIUM_TOLERANCE


def custom(**fields) -> v.LimitSet:
    return v.LimitSet("custom", "a test set", "Bq/g", **fields)


TWO_PARENTS = custom(limits={"Co60": 1.0, "Cs137": 1.0, "Ni63": 1.0, "Sr90": 1.0, "Y90": 1.0},
                     secular_equilibrium={"Co60": ["Ni63"], "Cs137": ["Ni63"], "Sr90": ["Y90"]})


def normalised(comparisons: list[tuple[int, int, float]], names: list[str]) -> set[tuple[str, str, float]]:
    """By name; two parents of one daughter in name order, either way round being the same comparison."""
    out = set()
    for m, n, t in comparisons:
        a, b = names[m], names[n]
        if t == 1.0 and (b, a, 1.0) in out:
            continue
        out.add((a, b, t))
    return out


@pytest.mark.parametrize("names, limit_set, exclude, expected", [
    (["Ni63", "Co60", "Cs137", "Sr90", "Y90"], TWO_PARENTS, True,
     {("Ni63", "Co60", 1.0), ("Ni63", "Co60", TOLERANCE), ("Ni63", "Cs137", 1.0), ("Ni63", "Cs137", TOLERANCE),
      ("Co60", "Cs137", 1.0), ("Y90", "Sr90", 1.0), ("Y90", "Sr90", TOLERANCE)}),
    # A daughter without its parent, or a parent without its daughters: nothing to compare.
    (["Ni63", "Y90"], TWO_PARENTS, True, set()),
    (["Co60", "Sr90", "Cs137"], TWO_PARENTS, True, set()),
    (["Ni63", "Co60", "Cs137", "Sr90", "Y90"], TWO_PARENTS, False, set()),
    # "+" and whole-chain lists alike, by a registered name; spellings read as everywhere.
    (["U-238", "Th234", "Ra226"], "UK_EPR16_out_of_scope", True,
     {("Th234", "U-238", 1.0), ("Th234", "U-238", TOLERANCE), ("Ra226", "U-238", 1.0),
      ("Ra226", "U-238", TOLERANCE)}),
])
def test_the_comparisons_of_a_set(names, limit_set, exclude, expected):
    got = v.daughter_comparisons(names, limit_set, exclude_daughters=exclude)
    assert all(isinstance(m, int) and isinstance(n, int) for m, n, _ in got)
    assert normalised(got, names) == expected


@pytest.mark.parametrize("names, error", [
    (["Sr90", "Sr-90"], ValueError),
    (["Xx999"], v.NuclideNameError),
    ("Sr90", TypeError),
])
def test_the_nuclides_are_each_a_nuclide_once(names, error):
    with pytest.raises(error):
        v.daughter_comparisons(names, TWO_PARENTS)


# "+" values more lenient than the plain limits, which only daughters near
# equilibrium earn, and a daughter of two parents.
LENIENT = custom(limits={"Sr90": 1.0, "Y90": 0.5, "Ce144": 2.0, "Pr144": 1.0, "Pr144m": 0.2, "Co60": 0.1,
                         "Cs137": 1.0, "Ni63": 3.0},
                 limits_secular_equilibrium={"Sr90": 10.0, "Ce144": 30.0, "Cs137": 5.0},
                 secular_equilibrium={"Sr90": ["Y90"], "Ce144": ["Pr144", "Pr144m"], "Co60": ["Ni63"],
                                      "Cs137": ["Ni63", "Y90"]})
SETS = [*map(v.get_limit_set, ["EU_BSS_clearance", "UK_EPR16_out_of_scope", "StrlSchV_unrestricted",
                               "UK_IRR17_natural"]), LENIENT]


@st.composite
def related(draw):
    """A registered set, a few of its parents with some of their daughters,
    and two vectors of activities."""
    limits = draw(st.sampled_from([LENIENT, *SETS]))  # the lenient one twice as often
    lists = {**limits.secular_equilibrium}
    for parent, daughters in limits.secular_equilibrium_sec.items():
        lists[parent] = sorted(set(lists.get(parent, [])) | set(daughters))
    parents = draw(st.lists(st.sampled_from(sorted(lists)), min_size=1, max_size=2, unique=True))
    names = list(parents)
    for parent in parents:
        for daughter in draw(st.lists(st.sampled_from(lists[parent]), min_size=1, max_size=4, unique=True)):
            if daughter not in names:
                names.append(daughter)
    # Few values, a tenth of one another and more, so that two vectors often
    # fall on either side of a comparison, or on it.
    value = st.sampled_from([0.0, 0.01, 0.03, 0.1, 0.3, 1.0, 3.0, 10.0])
    first = [draw(value) for _ in names]
    moved = [draw(value) for _ in names]
    return limits, names, first, moved


def regime(activities: list[float], comparisons: list[tuple[int, int, float]]) -> tuple[bool, ...]:
    tests = [a > 0 for a in activities]
    for m, n, t in comparisons:
        tests += [activities[m] <= t * activities[n], activities[m] == t * activities[n]]
    return tuple(tests)


def index(limits: v.LimitSet, names: list[str], activities: list[float]) -> float:
    return v.clearance_index(v.Material.from_specific_activities(dict(zip(names, activities))), limits).index


@settings(settings.get_profile("comparisons"), max_examples=300 * SCALE)
@given(related())
def test_within_one_regime_the_index_is_additive(case):
    """Two vectors of activities on the same side of every comparison the
    module lists (and their sum, which is then too) have indices that add
    up: no decision of the daughter pass differs among them."""
    limits, names, first, moved = case
    comparisons = v.daughter_comparisons(names, limits)
    assume(regime(first, comparisons) == regime(moved, comparisons))
    total = [a + b for a, b in zip(first, moved)]
    assert regime(total, comparisons) == regime(first, comparisons)
    expected = index(limits, names, first) + index(limits, names, moved)
    assert math.isclose(index(limits, names, total), expected, rel_tol=1e-12, abs_tol=1e-300)

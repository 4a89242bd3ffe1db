"""Decay with ingrowth: Material.decay, cooling_series, clearance_time(s)."""

import math
import os
import re

import pytest
from interrupting import seconds_to_stop

import velmora
from velmora import (DecayChain, DecayData, InsufficientDataError, LimitSet, Material, clearance_index,
                     clearance_time, clearance_times, cooling_series, default_decay_chain, default_decay_data)

YEAR = velmora.SECONDS_PER_YEAR
DAY = 86400.0


def lam(name):
    return velmora.decay_constant(name)


# ---------------------------------------------------------------- the solver against references

def paths(chain, start):
    """Every path from `start` through the chain: (nuclides, product of branching ratios)."""
    out = []

    def walk(path, ratio):
        out.append((path, ratio))
        for target, r in chain.branches(path[-1]):
            if default_decay_data().is_radioactive(path[-1]):
                walk(path + [target], ratio * r)

    walk([start], 1.0)
    return out


def reference(start, seconds):
    """Atoms per atom of `start` after `seconds`, summed path by path in 400-digit arithmetic."""
    mpmath = pytest.importorskip("mpmath")
    chain = default_decay_chain()
    out = {}
    with mpmath.workdps(400):
        t = mpmath.mpf(seconds)
        for path, ratio in paths(chain, start):
            mu = [mpmath.mpf(lam(n)) * t for n in path]
            product = mpmath.mpf(ratio)
            for x in mu[:-1]:
                product *= x
            total = mpmath.mpf(0)
            for i, x in enumerate(mu):
                denominator = mpmath.mpf(1)
                for j, y in enumerate(mu):
                    if j != i:
                        denominator *= y - x
                total += mpmath.e ** (-x) / denominator
            out[path[-1]] = out.get(path[-1], 0) + product * total
    return {k: float(v) for k, v in out.items()}


@pytest.mark.parametrize("start", ["U238", "Th232", "Pu241", "Cs137", "Sr90", "Ra226", "Ba140"])
@pytest.mark.parametrize("seconds", [1.0, DAY, YEAR, 1e3 * YEAR, 1e9 * YEAR, 1e12 * YEAR])
def test_decay_agrees_with_a_400_digit_bateman_sum(start, seconds):
    decayed = Material({start: 1e20}).decay(seconds).atoms
    expected = reference(start, seconds)
    for name, fraction in expected.items():
        if fraction < 1e-250:
            assert decayed.get(name, 0.0) < 1e-240 * 1e20
            continue
        assert decayed[name] == pytest.approx(1e20 * fraction, rel=1e-12), name


@pytest.mark.parametrize("exact", [1e-100, 1e-250, 1.0e-304, 1e-300, 2e-308])
def test_small_amounts_do_not_underflow_before_they_are_small(exact):
    # 1e20 atoms of Co60, decayed until `exact` atoms are left: exp(-l t)
    # itself is far below the smallest double.
    mpmath = pytest.importorskip("mpmath")
    with mpmath.workdps(60):
        seconds = float(mpmath.log(mpmath.mpf(10) ** 20 / mpmath.mpf(exact)) / mpmath.mpf(lam("Co60")))
        expected = float(mpmath.mpf(10) ** 20 * mpmath.exp(-mpmath.mpf(lam("Co60")) * mpmath.mpf(seconds)))
    assert Material({"Co60": 1e20}).decay(seconds).atoms["Co60"] == pytest.approx(expected, rel=1e-13, abs=0)
    # Small amounts at the start, daughters and all.
    start = exact * 1e10
    decayed = Material({"Sr90": start}).decay(20 * YEAR).atoms
    for name, fraction in reference("Sr90", 20 * YEAR).items():
        assert decayed[name] == pytest.approx(start * fraction, rel=1e-12, abs=0), name


def test_equilibria_against_closed_forms():
    # Two members, each daughter fed by one parent: A_d / A_p = l_d / (l_d - l_p) (1 - exp(-(l_d - l_p) t)).
    for parent, daughter, branch, t in [("Sr90", "Y90", 1.0, YEAR), ("Ra226", "Rn222", 1.0, 30 * DAY),
                                        ("Ba140", "La140", 1.0, 40 * DAY), ("Cs137", "Ba137_m1", 0.94699451, YEAR)]:
        m = Material.from_specific_activities({parent: 100.0}).decay(t)
        a = m.activity("Bq/g", by_nuclide=True)
        lp, ld = lam(parent), lam(daughter)
        expected = branch * ld / (ld - lp) * -math.expm1(-(ld - lp) * t)
        assert a[daughter] / a[parent] == pytest.approx(expected, rel=1e-12), daughter


def test_atoms_are_kept_and_decay_composes():
    # Ra226 decays to Pb206 with nothing leaving the chain: every atom is somewhere.
    start = Material({"Ra226": 1e22})
    for t in [1.0, YEAR, 1e4 * YEAR, 1e7 * YEAR]:
        assert math.fsum(start.decay(t).atoms.values()) == pytest.approx(1e22, rel=1e-13)
    # Decaying for t1 then t2 is decaying for t1 + t2, for every kind of amount.
    for make in [Material.from_masses, Material.from_specific_activities, Material.from_mass_fractions]:
        iron = 0.0 if make is Material.from_specific_activities else 3.0  # stable: no Bq/g to give
        m = make({"U238": 1.0, "Th234": 1e-11, "U234": 5e-5, "Fe56": iron}, density=2.0)
        twice = m.decay(3e3 * YEAR).decay(5e4 * YEAR).activity("Bq/g", by_nuclide=True)
        once = m.decay(5.3e4 * YEAR).activity("Bq/g", by_nuclide=True)
        for name, value in once.items():
            assert twice[name] == pytest.approx(value, rel=1e-11, abs=1e-200), name


def test_decay_keeps_the_material_and_its_scale():
    data = default_decay_data().with_overrides({"H3": 1e6})
    m = Material.from_masses({"Sr90": 2.0, "Fe56": 5.0}, density=7.9, volume=7.0 / 7.9, name="drum 4")
    after = m.decay(10 * YEAR)
    assert isinstance(after, Material) and after is not m
    assert (after.name, after.volume, after.density) == ("drum 4", 7.0 / 7.9, 7.9)
    assert after.nuclides == ("Fe56", "Sr90", "Y90", "Zr90")
    # Grams of each nuclide: the Sr90 that is left, whatever the total now weighs.
    assert after.activity("Bq", by_nuclide=True)["Sr90"] == pytest.approx(
        m.activity("Bq", by_nuclide=True)["Sr90"] * math.exp(-lam("Sr90") * 10 * YEAR), rel=1e-13)
    assert m.decay(0.0).activity("Bq", by_nuclide=True) == {**m.activity("Bq", by_nuclide=True), "Y90": 0.0,
                                                            "Zr90": 0.0}
    custom = Material({"Co60": 1e15, "Fe56": 1e25}, decay_data=data)
    assert custom.decay(YEAR).decay_data.half_life("H3") == 1e6
    # The Material class, whatever the class of the one decayed.
    class Tagged(Material):
        pass
    assert type(Tagged({"Co60": 1e15, "Fe56": 1e25}).decay(1.0)) is Material


def test_the_decay_data_decides_and_a_disagreement_is_told():
    data = default_decay_data().with_overrides({"Co60": 1e6, "Ni60": 5.0})
    m = Material.from_specific_activities({"Co60": 10.0}, decay_data=data)
    message = ("the decay data and the decay chain disagree about 2 nuclides: Co60 (1000000 s in the decay data, "
               "166344200 s in the chain); Ni60 (5 s in the decay data, no decays in the chain, so its decays leave "
               "the tracked nuclides). The decay data's half-lives are used; the chain gives only where each "
               "nuclide decays to.")
    with pytest.warns(UserWarning, match=re.escape(message)):
        after = m.decay(1e6)
    assert after.activity(by_nuclide=True)["Co60"] == pytest.approx(5.0, rel=1e-14)


def test_a_chain_of_ones_own(tmp_path):
    path = tmp_path / "chain.xml"
    path.write_text('<depletion_chain><nuclide name="Sr90" half_life="100.0" decay_modes="1">'
                    '<decay type="beta-" target="Y90" branching_ratio="1.0"/></nuclide></depletion_chain>')
    chain = DecayChain.from_chain_xml(path)
    data = DecayData(half_lives={"Sr90": 100.0})
    m = Material.from_atom_counts({"Sr90": 1e10}, decay_data=data)
    after = m.decay(100.0, chain=chain)
    assert after.atoms["Sr90"] == pytest.approx(5e9, rel=1e-15)
    assert after.atoms["Y90"] == pytest.approx(5e9, rel=1e-15)  # stable in these tables
    with pytest.warns(UserWarning, match="disagree about 2 nuclides: Sr90"):
        Material({"Sr90": 1.0}).decay(100.0, chain)  # the default decay data against this chain


# Chains whose branching fractions sum to one there (some of its others are off by up to 3%).
@pytest.mark.parametrize("start", ["Th-232", "Ra-228", "Sr-90", "Co-60"])
def test_agrees_with_radioactivedecay_given_the_same_data(tmp_path, start):
    rd = pytest.importorskip("radioactivedecay")
    # Its half-lives and branching fractions for everything the start decays into.
    found, todo = {}, [start]
    while todo:
        name = todo.pop()
        if name in found:
            continue
        nuclide = rd.Nuclide(name)
        branches = [(p, b) for p, b in zip(nuclide.progeny(), nuclide.branching_fractions()) if velmora.is_valid(p)]
        found[name] = (float(nuclide.half_life("s")), [(p, float(b)) for p, b in branches])
        todo += [p for p, _ in branches]
    lines = ["<depletion_chain>"]
    for name, (half_life, branches) in found.items():
        if math.isfinite(half_life):
            lines.append(f'<nuclide name="{velmora.normalise(name)}" half_life="{half_life!r}">')
            lines += [f'<decay type="x" target="{velmora.normalise(p)}" branching_ratio="{b!r}"/>' for p, b in branches]
            left = 1.0 - sum(b for _, b in branches)
            if left > 0:
                lines.append(f'<decay type="sf" branching_ratio="{left!r}"/>')
            lines.append("</nuclide>")
    lines.append("</depletion_chain>")
    (tmp_path / "rd.xml").write_text("\n".join(lines))
    chain = DecayChain.from_chain_xml(tmp_path / "rd.xml")
    data = DecayData(half_lives={velmora.normalise(n): h for n, (h, _) in found.items() if math.isfinite(h)})

    ours = Material({velmora.normalise(start): 1e20}, decay_data=data)
    for seconds in [DAY, YEAR, 100 * YEAR, 1e4 * YEAR]:
        theirs = rd.Inventory({start: 1e20}, "num").decay(seconds, "s").numbers()
        atoms = ours.decay(seconds, chain).atoms
        for name, number in theirs.items():
            if number > 1e20 * 1e-8:
                assert atoms[velmora.normalise(str(name))] == pytest.approx(number, rel=1e-9), (name, seconds)


def test_cooling_series_is_ready_for_the_series_functions():
    m = Material.from_specific_activities({"Co60": 10.0, "Fe56": 0.0})
    times = [0.0, YEAR, 10 * YEAR, 30 * YEAR, 50 * YEAR]
    series = cooling_series(m, times)
    assert list(series) == times and all(isinstance(x, Material) for x in series.values())
    t = velmora.time_to_clear(series, "IAEA_GSR3_clearance")
    assert t == pytest.approx(math.log(100.0) / lam("Co60"), rel=0.05)  # interpolated on the series
    assert clearance_time(m, "IAEA_GSR3_clearance") == pytest.approx(math.log(100.0) / lam("Co60"), rel=2e-6)


def test_threads_share_the_work_and_change_no_result():
    m = Material({"U238": 1e20, "Pu241": 1e12, "Co60": 1e15, "Cs137": 1e14, "Eu152": 4e13, "Fe56": 1e24},
                 density=7.9)
    times = [0.0] + [10.0 ** (k / 4) for k in range(44)]
    one = cooling_series(m, times, threads=1)
    for threads in (2, 3, None):
        many = cooling_series(m, times, threads=threads)
        assert all(many[t].atoms == one[t].atoms for t in times)
    assert all(one[t].atoms == m.decay(t).atoms for t in times[::7])  # as each time alone, bit for bit
    assert clearance_times(m, threads=1) == clearance_times(m, threads=2) == clearance_times(m)
    assert clearance_time(m, "IAEA_GSR3_clearance", threads=1) == clearance_time(m, "IAEA_GSR3_clearance", threads=4)


@pytest.mark.parametrize("call, error, fragment", [
    (lambda m: cooling_series(m, [1.0], threads=0), ValueError, "threads must be at least 1, got 0"),
    (lambda m: clearance_times(m, threads=2.0), TypeError, ""),
    (lambda m: m.decay(-1.0), ValueError, "the decay time must be finite and not negative, got -1.0"),
    (lambda m: m.decay(math.nan), ValueError, "got NaN"),
    (lambda m: m.decay(math.inf), ValueError, "got inf"),
    (lambda m: m.decay("1 year"), ValueError, "has the unit 'year'"),  # a str is a time only in s, min, h, d, y
    (lambda m: m.decay((1, "y")), TypeError, "seconds must be a number of seconds or a str"),
    (lambda m: m.decay(1.0, chain=5), TypeError, ""),
    (lambda m: cooling_series(m, [1.0, -2.0]), ValueError, "a cooling time must be finite and not negative, got -2.0"),
    (lambda m: cooling_series(m, "123"), TypeError, "times must be an iterable of numbers"),
    (lambda m: cooling_series(m, [1.0, None]), TypeError, ""),
    (lambda m: clearance_time(m, "EU_BSS_clearance", horizon=0.0), ValueError, "horizon must be positive"),
    (lambda m: clearance_time(m, "EU_BSS_clearance", horizon=math.inf), ValueError, "horizon must be positive"),
    (lambda m: clearance_time(m, "EU_BSS_clearance", horizon=math.nan), ValueError, "horizon must be positive"),
    (lambda m: clearance_times(m, horizon=-YEAR), ValueError, "horizon must be positive and finite, got -"),
    (lambda m: clearance_times(m, horizon=5e-324), None, ""),  # tiny, but positive: an answer
    (lambda m: cooling_series(m, [math.inf]), ValueError, "a cooling time must be finite and not negative, got inf"),
    (lambda m: clearance_time(m, "no such set"), KeyError, ""),
    (lambda m: clearance_time(m, "NRC_short_A"), InsufficientDataError, "mass density is unknown"),
    (lambda m: clearance_times(m, "EU_BSS_clearance"), TypeError, ""),
])
def test_refusals(call, error, fragment):
    m = Material.from_specific_activities({"Co60": 10.0})
    if error is None:
        call(m)
        return
    with pytest.raises(error) as caught:
        call(m)
    assert fragment in str(caught.value)


def test_clearance_times_route_by_route():
    # Pu241 grows Am241, whose limits are far stricter: the index climbs back.
    m = Material.from_specific_activities({"Pu241": 9.0, "Fe56": 0.0}, name="glovebox steel")
    own = LimitSet("own", "Pu241 lenient, Am241 strict", "Bq/g", {"Pu241": 10.0, "Am241": 0.2})
    assert clearance_index(m, own).clearable  # clearable now...
    assert not clearance_index(m.decay(30 * YEAR), own).clearable  # ...not once Am241 has grown in
    t = clearance_time(m, own)
    assert t > 100 * YEAR
    assert clearance_index(m.decay(t), own).clearable
    assert not clearance_index(m.decay(t * (1 - 2e-6)), own).clearable

    times = clearance_times(m)
    # Volumetric, and no density: not among the times, but said why.
    assert "NRC_short_A" not in times and times.not_assessed["NRC_short_A"].startswith("mass density is unknown")
    # Every set asked about is accounted for, once.
    assert sorted([*times, *times.no_verdict, *times.not_assessed]) == sorted(velmora.limit_sets())
    # Lists neither nuclide: no verdict, never "clears now".
    assert "UK_EPR16_norm" not in times
    assert times.no_verdict["UK_EPR16_norm"].startswith("UK_EPR16_norm has no limit for any nuclide with activity")
    with pytest.raises(velmora.NoVerdictError, match="UK_EPR16_norm has no limit"):
        clearance_time(m, "UK_EPR16_norm")
    assert clearance_time(m, own, horizon=50 * YEAR) is None  # not clearable at the horizon
    assert clearance_time(m, own, horizon=YEAR) == 0.0  # clearable now, and for the whole of it
    for name, seconds in clearance_times(m, ["EU_BSS_clearance", "StrlSchV_unrestricted"]).items():
        assert seconds == clearance_time(m, name)


# ---------------------------------------------------------------- the clearance time is proven

NA = 6.02214076e23
STEEL = {"Fe56": 700 / 55.93494 * NA, "Cr52": 180 / 51.94051 * NA, "Ni58": 100 / 57.93534 * NA,
         "Mn55": 20 / 54.93804 * NA}


def unclear_after(material, limit_set, start, horizon, per_decade=200):
    """The times of a dense grid from `start` to `horizon` at which our own
    decayed inventories do not clear under `limit_set`."""
    start = max(start, horizon * 1e-12)
    count = max(2, int(per_decade * math.log10(horizon / start)) + 1)
    times = [start * (horizon / start) ** (k / (count - 1)) for k in range(count)]
    series = cooling_series(material, times)
    return [t for t, m in series.items() if not clearance_index(m, limit_set).clearable]


def test_a_narrow_excursion_between_grid_times_is_found():
    # Am241 grows in from Pu241 and pushes the index just over 1 from about
    # 63.7 to 66.9 years: a window narrower than any grid step.
    m = Material({**STEEL, "Pu241": 3.3617338741723533 * 1000 / lam("Pu241")}, density=7.9)
    assert not clearance_index(m.decay(65.3 * YEAR), "StrlSchV_unrestricted").clearable
    sets = ["StrlSchV_unrestricted", "EU_BSS_clearance", "IAEA_GSR3_clearance", "UK_EPR16_out_of_scope",
            "UK_IRR17_notification"]
    for name, t in clearance_times(m, sets).items():
        assert 66.9 * YEAR < t < 67.0 * YEAR, name
        assert clearance_index(m.decay(t), name).clearable
        assert unclear_after(m, name, t, 1000 * YEAR) == [], name
        assert clearance_time(m, name, threads=1) == clearance_time(m, name, threads=3) == t


def index_of(material, limit_set, seconds):
    return clearance_index(material.decay(seconds), limit_set).index


def peak(material, limit_set, low, high):
    """The time and height of the index's one peak between `low` and `high`,
    by golden-section search in log time on our own decayed inventories."""
    a, b = math.log(low), math.log(high)
    g = (math.sqrt(5) - 1) / 2
    for _ in range(80):
        c, d = b - g * (b - a), a + g * (b - a)
        if index_of(material, limit_set, math.exp(c)) > index_of(material, limit_set, math.exp(d)):
            b = d
        else:
            a = c
    t = math.exp((a + b) / 2)
    return t, index_of(material, limit_set, t)


@pytest.mark.parametrize("overshoot", [1e-5, 1e-4, 1e-3, 1e-2])
@pytest.mark.parametrize("parent, daughter, limits", [
    ("Pu241", "Am241", {"Pu241": 10.0, "Am241": 0.1}),
    ("Ra228", "Th228", {"Ra228": 1.0, "Th228": 0.05, "Ac228": 10.0}),
])
def test_a_peak_just_over_the_threshold_is_never_missed(parent, daughter, limits, overshoot):
    # A parent with a stricter daughter, scaled so that the index peaks just
    # over the threshold: the time returned is after the last crossing.
    own = LimitSet("own", "a stricter daughter", "Bq/g", limits)
    probe = Material.from_specific_activities({parent: 1.0, "Fe56": 0.0})
    at, height = peak(probe, own, 1.0 / lam(parent) * 0.05, 20.0 / lam(parent))
    scale = (1.0 + overshoot) / height
    m = Material.from_specific_activities({parent: scale, "Fe56": 0.0})
    assert clearance_index(m, own).clearable  # clearable now
    assert not clearance_index(m.decay(at), own).clearable  # not at the peak
    horizon = 1000.0 * YEAR
    t = clearance_time(m, own, horizon=horizon)
    assert t > at
    assert unclear_after(m, own, t, horizon) == []
    # The index is at the threshold close before the time returned.
    assert not clearance_index(m.decay(t * (1 - 1e-5)), own).clearable


def activation_sample(rng, count, actinides):
    """Specific activities [Bq/g] of `count` activation products and, with
    `actinides`, of long-lived actinides: log-uniform, so that the sets clear
    at many different times."""
    data = default_decay_data()
    light = [n for n in ["H3", "C14", "Na22", "Cl36", "Ca41", "Mn54", "Fe55", "Co57", "Co58", "Co60", "Ni59",
                         "Ni63", "Zn65", "Sr90", "Nb94", "Mo93", "Tc99", "Ag108_m1", "Ag110_m1", "Sb125",
                         "Cs134", "Cs137", "Ba133", "Eu152", "Eu154", "Eu155", "Ho166_m1", "Ir192"]
             if data.is_radioactive(n)]
    heavy = ["U234", "U235", "U238", "Np237", "Pu238", "Pu239", "Pu240", "Pu241", "Am241", "Cm244", "Th232",
             "Ra226"]
    names = rng.sample(light, count) + (rng.sample(heavy, 4) if actinides else [])
    amounts = {n: 10 ** rng.uniform(-3, 2) for n in names}
    if actinides:
        for n in names[count:]:
            amounts[n] *= 1e-3
    return Material.from_specific_activities({**amounts, "Fe56": 0.0}, density=7.9)


@pytest.mark.parametrize("seed", range(6))
def test_the_time_holds_for_every_set_on_random_inventories(seed):
    import random
    rng = random.Random(seed)
    m = activation_sample(rng, 8, actinides=seed % 2 == 1)
    horizon = 1000.0 * YEAR
    times = clearance_times(m, horizon=horizon)
    starts = [t for t in times.values() if t is not None]
    start = max(min(starts, default=horizon), horizon * 1e-12)
    grid = [start * (horizon / start) ** (k / 800) for k in range(801)]
    series = cooling_series(m, grid)
    for name, t in times.items():
        if t is None:
            assert not clearance_index(m.decay(horizon), name).clearable, name
            continue
        late = [s for s in grid if s >= t and not clearance_index(series[s], name).clearable]
        assert late == [], (name, t)


@pytest.mark.skipif(os.name != "posix", reason="needs POSIX signals")
@pytest.mark.parametrize("call", [
    "velmora.cooling_series(m, [k * 1000.0 for k in range(600000)], threads=1)",
    "velmora.clearance_times(m, velmora.limit_sets() * 200, horizon=1e30, threads=1)",
])
def test_ctrl_c_stops_a_long_call_within_a_second(call):
    setup = """
        import velmora
        m = velmora.Material({"U238": 1e22, "Th232": 1e22, "Pu241": 1e15, "Co60": 1e15, "Fe56": 1e25}, density=7.9)
    """
    assert seconds_to_stop(setup, call) < 1.0

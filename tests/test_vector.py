"""Nuclide vectors and key nuclides: the key limits worked by hand, the
implied materials against the library's own assessment, the uncertainty
against a Monte Carlo propagation, and every kind of bad input."""

import warnings
import math
import pickle
import statistics

import pytest

import velmora
from velmora import Material, Measured, NuclideVector, clearance_index

np = pytest.importorskip("numpy")

YEAR = 365.25 * 86400.0
WORKED = {"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2}


@pytest.mark.parametrize("fractions, limit_set, index_per_bq", [
    # The worked check: 0.5/0.1 + 0.3/0.1 + 0.2/100 per Bq/g of the whole vector.
    (WORKED, "EU_BSS_clearance", 0.5 / 0.1 + 0.3 / 0.1 + 0.2 / 100),
    # Sr90+ includes its Y90, so Y90 (in equilibrium) is left out: 0.5/0.1 + 0.25/1.
    ({"Co60": 0.5, "Sr90": 0.25, "Y90": 0.25}, "EU_BSS_clearance", 0.5 / 0.1 + 0.25 / 1.0),
    # Ba133 has no limit of its own and takes the catch-all 0.01.
    ({"Co60": 0.6, "Cs137": 0.3, "Ba133": 0.1}, "UK_IRR17_notification", 0.6 / 0.1 + 0.3 / 0.1 + 0.1 / 0.01),
])
def test_key_limit_worked_by_hand(fractions, limit_set, index_per_bq):
    vector = NuclideVector(fractions)
    expected = fractions["Co60"] / index_per_bq
    assert vector.key_limit(limit_set, "Co60") == pytest.approx(expected, rel=1e-12)
    assert vector.key_limits(key="Co60")[limit_set] == pytest.approx(expected, rel=1e-12)


def test_the_worked_check_reads_as_the_issue_gives_it():
    assert f"{NuclideVector(WORKED).key_limit('EU_BSS_clearance', 'Co-60'):.4g}" == "0.06248"


def test_fractions_are_normalised_and_read_back_by_canonical_name():
    vector = NuclideVector({"Co-60": 5, "Cs137": 3, "Ni63": 2}, uncertainties={"ni-63": 0.2})
    assert vector.fractions == pytest.approx({"Co60": 0.5, "Cs137": 0.3, "Ni63": 0.2})
    assert vector.uncertainties == {"Ni63": 0.2}


# Every feature of the sets' rules: "+" daughters (Sr90/Y90, Cs137/Ba137m), a
# whole chain (U238), a per-gram limit (Pu241 in NRC_long), the dynamic rule
# (Fe55 in NRC_short_A), catch-alls (Ba133) and nuclides some sets do not cover.
RICH = {"Co60": 0.3, "Cs137": 0.15, "Ba137_m1": 0.14, "Sr90": 0.05, "Y90": 0.05, "Ni63": 0.1, "Fe55": 0.08,
        "Pu241": 0.05, "Am241": 0.005, "U238": 0.01, "Th234": 0.01, "Pa234_m1": 0.01, "Ba133": 0.01, "H3": 0.03}
EVERY_SET = velmora.limit_sets()


@pytest.mark.parametrize("limit_set", EVERY_SET)
@pytest.mark.parametrize("metal", [False, True])
def test_the_index_is_proportional_to_the_key_and_the_key_limit_gives_the_threshold(limit_set, metal):
    vector = NuclideVector(RICH)
    options = dict(density=2.4, volume=2e5)

    def index(activity):
        return clearance_index(vector.material({"Co60": activity}, **options), limit_set, metal=metal).index

    for scale in (1e-6, 0.37, 3.0, 1e5):
        assert index(scale) == pytest.approx(scale * index(1.0), rel=1e-12)
    limit = vector.key_limit(limit_set, "Co60", metal=metal, **options)
    assert limit is not None and math.isfinite(limit)
    units = velmora.get_limit_set(limit_set).units
    implied = vector.material({"Co60": limit}, units=units, **options)
    result = clearance_index(implied, limit_set, metal=metal)
    assert result.index == pytest.approx(result.threshold, rel=1e-12)
    assert implied.activity(units, by_nuclide=True)["Co60"] == pytest.approx(limit, rel=1e-12)


def test_key_limits_is_key_limit_for_every_set_and_none_where_no_verdict_or_no_data():
    vector = NuclideVector(WORKED)
    limits = vector.key_limits(key="Co60")  # no density: the Ci/m3 and Bq sets cannot be served
    for name in EVERY_SET:
        units = velmora.get_limit_set(name).units
        if units != "Bq/g":
            assert limits[name] is None
            with pytest.raises(velmora.InsufficientDataError):
                vector.key_limit(name, "Co60")
        elif limits[name] is not None:
            assert limits[name] == vector.key_limit(name, "Co60")
    # UK_IRR17_natural lists none of these nuclides: no verdict rather than an infinite limit.
    assert limits["UK_IRR17_natural"] is None
    assert vector.key_limit("UK_IRR17_natural", "Co60") is None


def test_a_vector_out_of_scope_clears_at_any_key_activity():
    short = NuclideVector({"N16": 0.5, "O14": 0.5})  # 7 s and 71 s: every radionuclide under 100 s
    assert short.key_limit("UK_EPR16_out_of_scope", "N16") == math.inf
    assert short.assess({"N16": 1e9}, "UK_EPR16_out_of_scope").clearable
    longer = NuclideVector({"N16": 0.5, "O15": 0.5})  # O15 lives 122 s
    assert longer.key_limit("UK_EPR16_out_of_scope", "N16") < math.inf


def test_key_limits_follow_a_set_registered_again():
    vector = NuclideVector(WORKED)
    custom = dict(name="vector_site_table", label="site", units="Bq/g", limits={"Co60": 1.0, "Cs137": 1.0,
                                                                                "Ni63": 1.0})
    velmora.register_limit_set(velmora.LimitSet(**custom))
    assert vector.key_limits(["vector_site_table"], key="Co60")["vector_site_table"] == pytest.approx(0.5)
    velmora.register_limit_set(velmora.LimitSet(**{**custom, "limits": {"Co60": 0.1, "Cs137": 0.1, "Ni63": 0.1}}))
    assert vector.key_limits(["vector_site_table"], key="Co60")["vector_site_table"] == pytest.approx(0.05)


def test_vectors_and_results_pickle():
    vector = NuclideVector(RICH, uncertainties={"Ni63": 0.2}, reference_time=5.0, name="stream")
    vector.key_limits(key="Co60")
    again = pickle.loads(pickle.dumps(vector))
    assert again == vector and again.fractions == vector.fractions and again.name == "stream"
    assert again.key_limits(key="Co60") == vector.key_limits(key="Co60")
    assessed = vector.assess({"Co60": Measured(0.1, 0.01)}, "EU_BSS_clearance")
    assert pickle.loads(pickle.dumps(assessed)) == assessed


def test_the_decayed_vector_is_the_decayed_material():
    vector = NuclideVector(RICH, reference_time=1000.0)
    for seconds in (0.0, 3600.0, 2 * YEAR, 30 * YEAR):
        later = vector.at(seconds)
        assert later.reference_time == 1000.0 + seconds
        decayed = Material.from_specific_activities(vector.fractions).decay(seconds).specific_activity(by_nuclide=True)
        total = sum(decayed.values())
        assert set(later.fractions) == {n for n, a in decayed.items() if a > 0} | set(vector.fractions)
        for nuclide, fraction in later.fractions.items():
            assert fraction == pytest.approx(decayed[nuclide] / total, rel=1e-12, abs=1e-300)
    assert "Ba137_m1" in NuclideVector({"Cs137": 1.0}).at(YEAR).fractions  # a daughter that grows in joins


def test_a_fractions_uncertainty_is_carried_through_the_decay():
    vector = NuclideVector({"Co60": 0.5, "Cs137": 0.5}, uncertainties={"Co60": 0.1})
    later = vector.at(5 * YEAR)
    assert later.uncertainties["Co60"] == pytest.approx(0.1)
    assert "Cs137" not in later.uncertainties
    # Ba137m grows from Cs137 alone, whose fraction is certain.
    assert "Ba137_m1" not in later.uncertainties


def test_an_ingrown_daughter_takes_the_uncertainty_of_its_parent():
    later = NuclideVector({"Sr90": 0.5, "Co60": 0.5}, uncertainties={"Sr90": 0.2}).at(1e6)
    assert later.uncertainties["Y90"] == pytest.approx(0.2)
    assert later.uncertainties["Sr90"] == pytest.approx(0.2)


def test_an_item_measured_later_is_assessed_through_the_decayed_vector():
    vector = NuclideVector(WORKED, uncertainties={"Ni63": 0.3})
    later = vector.assess({"Co60": Measured(0.03, 0.003)}, "EU_BSS_clearance", at=5 * YEAR)
    same = vector.at(5 * YEAR).assess({"Co60": Measured(0.03, 0.003)}, "EU_BSS_clearance")
    assert (later.index, later.uncertainty) == (same.index, same.uncertainty)
    assert later.index > 0.03 * 8.002 / 0.5  # more Cs137 for each Bq/g of Co60


def test_key_limit_at_a_later_time_is_the_key_limit_of_the_decayed_vector():
    vector = NuclideVector(WORKED)
    assert vector.key_limit("EU_BSS_clearance", "Co60", at=10 * YEAR) == \
        vector.at(10 * YEAR).key_limit("EU_BSS_clearance", "Co60")
    # Co60 decays faster than Cs137, so each Bq/g of Co60 carries more Cs137 later on.
    assert vector.key_limit("EU_BSS_clearance", "Co60", at=10 * YEAR) < vector.key_limit("EU_BSS_clearance", "Co60")


def test_the_implied_material_scales_each_nuclide_from_its_key():
    vector = NuclideVector({"Co60": 0.4, "Ni63": 0.2, "Fe55": 0.1, "Cs137": 0.2, "Cs134": 0.05, "Sr90": 0.05})
    one = vector.material({"Co60": 2.0})
    assert one.specific_activity(by_nuclide=True) == pytest.approx(
        {"Co60": 2.0, "Ni63": 1.0, "Fe55": 0.5, "Cs137": 1.0, "Cs134": 0.25, "Sr90": 0.25})
    # Two keys: by default Cs134 follows Cs137 (same element), Ni63 and Fe55 follow
    # Co60 (closest atomic number), and so does Sr90 (38 is nearer 27 than 55)...
    two = vector.material({"Co60": 2.0, "Cs137": 4.0})
    assert two.specific_activity(by_nuclide=True) == pytest.approx(
        {"Co60": 2.0, "Ni63": 1.0, "Fe55": 0.5, "Cs137": 4.0, "Cs134": 1.0, "Sr90": 0.25})
    assert vector.ties(["Co60", "Cs137"]) == {"Co60": "Co60", "Cs137": "Cs137", "Cs134": "Cs137", "Ni63": "Co60",
                                              "Fe55": "Co60", "Sr90": "Co60"}
    # ...unless scaling ties it to Cs137.
    tied = vector.material({"Co60": 2.0, "Cs137": 4.0}, scaling={"Sr-90": "Cs-137"})
    assert tied.specific_activity(by_nuclide=True)["Sr90"] == pytest.approx(1.0)
    # A detection limit counts as the activity.
    assert vector.material({"Co60": Measured(2.0, below_detection_limit=True)}).specific_activity() == \
        pytest.approx(one.specific_activity())


def test_the_decision_is_index_plus_k_u_below_the_threshold():
    vector = NuclideVector(WORKED)
    k = statistics.NormalDist().inv_cdf(0.95)
    for value, uncertainty in [(0.05, 0.0), (0.05, 0.005), (0.06, 0.001), (0.062, 0.0), (0.07, 0.0)]:
        a = vector.assess({"Co60": Measured(value, uncertainty)}, "EU_BSS_clearance")
        assert a.index == pytest.approx(value * 8.002 / 0.5)
        assert a.uncertainty == pytest.approx(uncertainty * 8.002 / 0.5)
        assert a.coverage_factor == pytest.approx(k)
        assert a.clearable == (a.index + k * a.uncertainty < 1.0)
        assert a.result is not None and a.result.index == a.index
    # Close to the limit the uncertainty decides.
    assert vector.assess({"Co60": 0.06}, "EU_BSS_clearance").clearable
    assert not vector.assess({"Co60": Measured(0.06, 0.002)}, "EU_BSS_clearance").clearable
    assert vector.assess({"Co60": Measured(0.06, 0.002)}, "EU_BSS_clearance", confidence=0.6).clearable


@pytest.mark.parametrize("limit_set", ["StrlSchV_exemption_activity", "NRC_short_A", "EU_BSS_clearance"])
def test_the_uncertainty_of_one_key_is_the_index_over_the_key_times_its_uncertainty(limit_set):
    # Against limits on total activity (Bq) too, which need the volume as well as the density.
    vector = NuclideVector(RICH)
    a = vector.assess({"Co60": Measured(0.5, 0.05)}, limit_set, density=2.4, volume=2e5)
    assert a.index > 0
    assert a.uncertainty == pytest.approx(a.index * 0.1, rel=1e-6)


def test_a_key_below_its_detection_limit_counts_at_the_limit_and_says_so():
    vector = NuclideVector(WORKED)
    a = vector.assess({"Co60": Measured(0.02, below_detection_limit=True)}, "EU_BSS_clearance")
    assert a.index == pytest.approx(0.02 * 8.002 / 0.5)
    assert a.uncertainty == 0.0
    assert a.below_detection_limit == ("Co60",)
    assert "Co60 below the detection limit, counted at the limit" in str(a)


def draws(rng, n, value, relative):
    return value * (1 + relative * rng.standard_normal(n))


@pytest.mark.parametrize("case", ["one key", "two keys", "two keys, a chain across them"])
def test_the_uncertainty_agrees_with_a_monte_carlo_propagation(case):
    rng = np.random.default_rng(20261213)
    fractions = {"Co60": 0.4, "Ni63": 0.2, "Fe55": 0.1, "Cs137": 0.2, "Sr90": 0.05, "Y90": 0.05}
    relative = {"Co60": 0.05, "Ni63": 0.15, "Fe55": 0.1, "Cs137": 0.1, "Sr90": 0.15, "Y90": 0.12}
    keys = {"Co60": Measured(0.03, 0.003)}
    scaling = None
    if case != "one key":
        keys["Cs137"] = Measured(0.02, 0.004)
        scaling = {"Sr90": "Cs137", "Y90": "Cs137"}
    if case == "two keys, a chain across them":
        scaling = {"Sr90": "Cs137", "Y90": "Co60"}
    vector = NuclideVector(fractions, uncertainties=relative)
    limit_set = "StrlSchV_unrestricted"
    assessed = vector.assess(keys, limit_set, scaling=scaling)

    n = 4000
    ties = vector.ties(list(keys), scaling)
    drawn_keys = {key: rng.normal(m.value, m.uncertainty, n) for key, m in keys.items()}
    drawn_fractions = {nuclide: draws(rng, n, f, relative[nuclide]) for nuclide, f in fractions.items()}
    nuclides = list(fractions)
    rows = np.column_stack([drawn_keys[ties[x]] * drawn_fractions[x] / drawn_fractions[ties[x]] for x in nuclides])
    indices, _ = velmora.assess_many(nuclides, np.ascontiguousarray(rows), kind="specific_activities",
                                     sets=[limit_set])
    spread = float(np.std(indices[:, 0], ddof=1))
    # The standard deviation of a normal sample of n has a relative standard error of 1/sqrt(2(n-1)).
    assert assessed.uncertainty == pytest.approx(spread, rel=4 / math.sqrt(2 * (n - 1)))
    assert float(np.mean(indices[:, 0])) == pytest.approx(assessed.index, rel=4 * spread / assessed.index / math.sqrt(n))


@pytest.mark.parametrize("limit_set, density", [("StrlSchV_rubble", None), ("NRC_short_A", 2.4)])
@pytest.mark.parametrize("scaling", [None, {"Sr90": "Cs137", "Y90": "Co60"}])
def test_many_items_are_each_item_alone(scaling, limit_set, density):
    rng = np.random.default_rng(7)
    vector = NuclideVector({"Co60": 0.4, "Ni63": 0.2, "Cs137": 0.2, "Sr90": 0.1, "Y90": 0.1},
                           uncertainties={"Ni63": 0.2, "Sr90": 0.3, "Co60": 0.05})
    n = 40
    co = rng.uniform(0, 0.2, n)
    cs = rng.uniform(0, 0.2, n)
    co[3] = 0.0
    u_co = 0.1 * co
    marks = rng.random(n) < 0.3
    u_cs = np.where(marks, 0.0, 0.05 * cs)
    # With Sr90 and Y90 tied to different keys, Y90 is in equilibrium with Sr90 in some items and not in others.
    many = vector.assess_many({"Co60": co, "Cs137": cs}, limit_set, uncertainties={"Co60": u_co, "Cs137": u_cs},
                              below_detection_limit={"Cs137": marks}, scaling=scaling, confidence=0.9,
                              density=density, at=1e6)
    assert len(many) == n
    for i, item in enumerate(many):
        alone = vector.assess({"Co60": Measured(co[i], u_co[i]),
                               "Cs137": Measured(cs[i], u_cs[i], below_detection_limit=bool(marks[i]))},
                              limit_set, scaling=scaling, confidence=0.9, density=density, at=1e6)
        assert item.index == alone.index  # the same engine, the same implied material
        assert item.uncertainty == pytest.approx(alone.uncertainty, rel=1e-6, abs=1e-15)
        assert item.clearable == alone.clearable == bool(many.clearable[i])
        assert item.below_detection_limit == alone.below_detection_limit


@pytest.mark.parametrize("make, message", [
    (lambda: NuclideVector({}), "needs at least one nuclide"),
    (lambda: NuclideVector({"Co60": -0.1, "Cs137": 1}), "fraction of Co60 is -0.1"),
    (lambda: NuclideVector({"Co60": math.nan}), "fraction of Co60 is nan"),
    (lambda: NuclideVector({"Co60": 0.0}), "every fraction is zero"),
    (lambda: NuclideVector({"Sr90+": 1.0}), "names a chain"),
    (lambda: NuclideVector({"U238sec": 1.0}), "not a single nuclide"),
    (lambda: NuclideVector({"Co-60": 0.5, "Co60": 0.5}), "already given as 'Co-60'"),
    (lambda: NuclideVector({"Co60, Cs137": 1.0}), "not a single nuclide"),
    (lambda: NuclideVector({"Fe56": 0.5, "Co60": 0.5}), "Fe56 is stable"),
    (lambda: NuclideVector({"Co60": 1.0}, uncertainties={"Cs137": 0.1}), "not in the vector"),
    (lambda: NuclideVector({"Co60": 1.0}, uncertainties={"Co60": -0.1}), "relative uncertainty of Co60"),
    (lambda: NuclideVector(WORKED).key_limit("EU_BSS_clearance", "Am241"), "key 'Am241' is not in the vector"),
    (lambda: NuclideVector({**WORKED, "Am241": 0}).key_limit("EU_BSS_clearance", "Am241"), "fraction of zero"),
    (lambda: NuclideVector(WORKED).material({}), "no key nuclide"),
    (lambda: Measured(-1.0), "cannot be negative"),
    (lambda: Measured(1.0, -0.1), "cannot be negative"),
    (lambda: Measured(math.inf), "must be finite"),
    (lambda: NuclideVector(WORKED).material({"Co60": -1.0}), "Co60: a measured value cannot be negative"),
    (lambda: Measured(0.1, 0.01, below_detection_limit=True), "uncertainty (0.01) is given with a value below"),
    (lambda: NuclideVector(WORKED).assess({"Co60": 0.1}, "EU_BSS_clearance", confidence=0.5), "strictly between"),
    (lambda: NuclideVector(WORKED).assess({"Co60": 0.1}, "EU_BSS_clearance", confidence=1.0), "strictly between"),
    (lambda: NuclideVector(WORKED).assess({"Co60": 0.1}, "EU_BSS_clearance", confidence=95), "strictly between"),
    (lambda: NuclideVector(WORKED).material({"Co60": 1, "Cs137": 1}, scaling={"Ni63": "Am241"}),
     "ties Ni63 to 'Am241', which is not one of the measured keys"),
    (lambda: NuclideVector(WORKED).material({"Co60": 1}, scaling={"Ni63": "Cs137"}), "not one of the measured keys"),
    (lambda: NuclideVector(WORKED).material({"Co60": 1}, scaling={"H3": "Co60"}), "'H3', which is not in the vector"),
    (lambda: NuclideVector(WORKED).material({"Co60": 1, "Cs137": 1}, scaling={"Cs137": "Co60"}),
     "a measured key is scaled from itself"),
    (lambda: NuclideVector(WORKED).assess_many({"Co60": [0.1, -0.1]}, "EU_BSS_clearance"),
     "item 1: the activity of Co60 is -0.1"),
    (lambda: NuclideVector(WORKED).assess_many({"Co60": [0.1, 0.1]}, "EU_BSS_clearance",
                                               uncertainties={"Co60": [0.01, 0.01]},
                                               below_detection_limit={"Co60": [False, True]}),
     "item 1: an uncertainty (0.01) is given with Co60 below the detection limit"),
    (lambda: NuclideVector(WORKED).assess_many({"Co60": [0.1], "Cs137": [0.1, 0.2]}, "EU_BSS_clearance"),
     "all of the same length"),
])
def test_bad_input_is_refused_naming_the_problem(make, message):
    with pytest.raises((ValueError, TypeError)) as caught:
        make()
    assert message in str(caught.value)


NO_YTTRIUM_CHAIN = """<?xml version="1.0"?>
<depletion_chain>
  <nuclide name="Sr90" half_life="908543300.0" decay_modes="1">
    <decay type="beta-" target="Zr90" branching_ratio="1.0"/>
  </nuclide>
  <nuclide name="Co60" half_life="166344200.0" decay_modes="1">
    <decay type="beta-" target="Ni60" branching_ratio="1.0"/>
  </nuclide>
  <nuclide name="Zr90"/>
  <nuclide name="Ni60"/>
</depletion_chain>
"""


def test_key_limits_and_their_plot_decay_through_the_chain_given(tmp_path):
    # A chain in which Sr90 skips Y90: no Y90 grows in, so the key limit is another than the embedded chain's.
    path = tmp_path / "chain.xml"
    path.write_text(NO_YTTRIUM_CHAIN)
    chain = velmora.DecayChain.from_chain_xml(path)
    vector = NuclideVector({"Co60": 1.0, "Sr90": 1.0})
    options = dict(at="10 y", exclude_daughters=False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the chain's half-lives differ from the decay data's
        own = vector.key_limit("IAEA_GSR3_clearance", "Co60", chain=chain, **options)
        assert own == vector.at("10 y", chain=chain).key_limit("IAEA_GSR3_clearance", "Co60", exclude_daughters=False)
        assert own != vector.key_limit("IAEA_GSR3_clearance", "Co60", **options)
        assert vector.key_limits(["IAEA_GSR3_clearance"], key="Co60", chain=chain, **options) == \
            {"IAEA_GSR3_clearance": own}

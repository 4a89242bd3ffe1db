"""What each limit set is for, and the verdict a set gives: a set that has no
limit for any of a material's activity gives none, and is never presented as
clearable, as a route or as clearing now."""

import json

import pytest

import velmora
import velmora.io
from velmora import LimitSet, Material

# What each shipped set is for.
PURPOSES = {
    "EU_BSS_clearance": "clearance", "IAEA_GSR3_clearance": "clearance",
    "StrlSchV_unrestricted": "clearance", "StrlSchV_building_reuse": "clearance",
    "StrlSchV_building_demolition": "clearance", "StrlSchV_rubble": "clearance", "StrlSchV_soil": "clearance",
    "StrlSchV_landfill_100": "clearance", "StrlSchV_landfill_1000": "clearance",
    "StrlSchV_incineration_100": "clearance", "StrlSchV_incineration_1000": "clearance",
    "StrlSchV_metal_recycling": "clearance", "StrlSchV_exemption_activity": "exemption",
    "UK_EPR16_out_of_scope": "clearance", "UK_EPR16_norm": "norm", "UK_EPR16_exempt_material": "exemption",
    "UK_IRR17_notification": "exemption", "UK_IRR17_registration": "exemption", "UK_IRR17_natural": "exemption",
    "Fetter": "disposal", "NRC_long": "disposal", "NRC_short_A": "disposal", "NRC_short_B": "disposal",
    "NRC_short_C": "disposal",
}

SHIPPED = [name for name in velmora.limit_sets() if velmora.get_limit_set(name).source]

U238_SERIES = ["U238", "Th234", "Pa234_m1", "U234", "Th230", "Ra226", "Rn222", "Po218", "Pb214", "Bi214", "Po214",
               "Pb210", "Bi210", "Po210"]
TH232_SERIES = ["Th232", "Ra228", "Ac228", "Th228", "Ra224", "Rn220", "Po216", "Pb212", "Bi212", "Po212", "Tl208"]


def test_every_shipped_set_says_what_it_is_for():
    assert velmora.LIMIT_SET_PURPOSES == ("clearance", "exemption", "disposal", "norm")
    shipped = {name: velmora.get_limit_set(name).purpose for name in velmora.limit_sets()
               if name in PURPOSES}
    assert len(shipped) == 22
    assert shipped == {name: PURPOSES[name] for name in shipped}


def test_a_set_without_a_purpose_is_a_clearance_set_and_an_unknown_purpose_is_refused_with_the_list(tmp_path):
    own = LimitSet("own", "x", "Bq/g", {"Co60": 0.1})
    assert own.purpose == "clearance"
    assert LimitSet("own", "x", "Bq/g", {"Co60": 0.1}, purpose="disposal").purpose == "disposal"
    with pytest.raises(ValueError, match=r"^own: purpose 'landfill' is not one of 'clearance', 'exemption', "
                                         r"'disposal', 'norm'$"):
        LimitSet("own", "x", "Bq/g", {"Co60": 0.1}, purpose="landfill")

    record = {"name": "own", "label": "x", "units": "Bq/g", "limits": {"Co60": 0.1}}
    path = tmp_path / "site.json"
    path.write_text(json.dumps({"sets": [record]}))
    [loaded] = velmora.load_limit_sets(path)
    assert loaded.purpose == "clearance" and loaded == own
    path.write_text(json.dumps({"sets": [{**record, "purpose": "Disposal"}]}))
    with pytest.raises(ValueError) as error:
        velmora.load_limit_sets(path)
    assert str(error.value).startswith(f"{path}: own: purpose 'Disposal' is not one of")  # the file, the set
    assert error.value.__notes__ == [f"in the limit-set file {path}"]  # and the file


def test_a_purpose_survives_pickling():
    import pickle

    own = LimitSet("own", "x", "Bq/g", {"Co60": 0.1}, purpose="norm")
    assert pickle.loads(pickle.dumps(own)).purpose == "norm"


def steel():
    return Material({"Fe56": 7.0e24, "Co59": 1.02e22, "Co60": 1.2e14, "Ni63": 9.2e15}, density=7.9, name="steel")


def test_clearable_routes_lists_release_sets_by_default_and_one_purpose_on_request():
    cooled = steel().decay(200 * velmora.SECONDS_PER_YEAR)
    meets = {name for name, r in velmora.clearance_indices(cooled).items() if r.verdict == "clearable"}
    assert {n for n in meets if PURPOSES.get(n) == "disposal"}  # the disposal classes are met...
    routes = velmora.clearable_routes(cooled)
    assert routes and all(velmora.get_limit_set(n).purpose == "clearance" for n in routes)  # ...but are no route
    for purpose in velmora.LIMIT_SET_PURPOSES:
        listed = velmora.clearable_routes(cooled, purpose=purpose)
        assert set(listed) == {n for n in meets if velmora.get_limit_set(n).purpose == purpose}
    # Named sets without a purpose: every one named is considered.
    assert velmora.clearable_routes(cooled, ["Fetter", "NRC_long"]) == velmora.clearable_routes(
        cooled, ["Fetter", "NRC_long"], purpose="disposal")
    assert velmora.clearable_routes(cooled, ["Fetter"], purpose="clearance") == []
    with pytest.raises(ValueError, match="purpose 'release' is not one of 'clearance', 'exemption'"):
        velmora.clearable_routes(cooled, purpose="release")


@pytest.mark.parametrize("activities", [
    {"Co60": 1e-3},                       # a set that lists no Co60 and has no catch-all judges nothing
    {"U238": 10, "U234": 10, "Th234": 10, "Pa234_m1": 10},
    {name: 0.5 for name in TH232_SERIES},
    {"K40": 5.0},
    {"Fe55": 1.0, "U238": 1e-12},          # a trace the set may list, beside much it does not
])
def test_no_verdict_exactly_when_no_nuclide_with_activity_is_judged(activities):
    material = Material.from_specific_activities(activities, density=2.0)
    for name, r in velmora.clearance_indices(material).items():
        s = velmora.get_limit_set(name)
        short_lived = any(velmora.half_life(n) < 5 * velmora.SECONDS_PER_YEAR for n in activities)
        judged = (s.default_limit is not None or r.out_of_scope or (s.dynamic_rule is not None and short_lived)
                  or any(n in s.covered_nuclides or n in s.limits_per_gram for n in activities))
        assert (r.verdict == "no verdict") == (not judged), name
        if r.verdict == "no verdict":
            assert r.index == 0 and r.clearable  # clearable keeps its meaning; the verdict says more
            assert "NO VERDICT" in str(r)
        else:
            assert r.verdict == ("clearable" if r.clearable else "not clearable")
        assert r.to_dict()["verdict"] == r.verdict


def test_a_trace_a_set_judges_gives_a_verdict_however_small_its_share():
    m = Material.from_specific_activities({"Co60": 1.0, "U238": 1e-12})
    r = velmora.clearance_index(m, "UK_EPR16_norm")  # lists U238 only
    assert f"{r.uncovered_fraction:.1%}" == "100.0%" and r.verdict == "clearable"
    assert "UK_EPR16_norm" not in velmora.clearable_routes(m, ["UK_EPR16_norm"]) or r.index < 1


def test_the_eu_table_has_the_natural_radionuclides_of_part_2():
    eu = velmora.get_limit_set("EU_BSS_clearance")
    iaea = velmora.get_limit_set("IAEA_GSR3_clearance")
    assert len(eu) == 283 and len(iaea) == 257
    natural = {**{n: 1.0 for n in U238_SERIES + TH232_SERIES}, "K40": 10.0}
    assert len(natural) == 26
    assert {n: eu.limits[n] for n in natural} == natural
    assert not set(natural) & set(iaea.limits)
    assert eu.secular_equilibrium_sec == {"Th232": tuple(TH232_SERIES[1:]), "U238": tuple(U238_SERIES[1:])}
    assert eu.source.endswith("Annex VII Table A Parts 1 and 2") and "283" in eu.notes

    # Ten becquerels per gram of uranium in equilibrium is ten times the level, not forty.
    u = Material.from_specific_activities({"U238": 10, "U234": 10, "Th234": 10, "Pa234_m1": 10})
    assert velmora.clearance_index(u, "EU_BSS_clearance").index == pytest.approx(10.0)
    assert velmora.clearance_index(u, "IAEA_GSR3_clearance").verdict == "no verdict"
    assert "EU_BSS_clearance" not in velmora.clearable_routes(u)
    assert "IAEA_GSR3_clearance" not in velmora.clearable_routes(u)
    # A member in excess of its parent counts against its own value.
    ra = Material.from_specific_activities({"U238": 0.2, "Ra226": 0.9})
    assert velmora.clearance_index(ra, "EU_BSS_clearance").index == pytest.approx(0.2 + 0.7)
    k = Material.from_specific_activities({"K40": 5.0})
    assert velmora.clearance_index(k, "EU_BSS_clearance").index == pytest.approx(0.5)


def test_clearance_times_account_for_every_set_and_never_clear_a_set_with_no_verdict():
    u = Material.from_specific_activities({"U238": 10, "U234": 10, "Th234": 10, "Pa234_m1": 10})
    times = velmora.clearance_times(u, horizon=10 * velmora.SECONDS_PER_YEAR)
    assert sorted([*times, *times.no_verdict, *times.not_assessed]) == sorted(velmora.limit_sets())
    assert "IAEA_GSR3_clearance" in times.no_verdict and "IAEA_GSR3_clearance" not in times
    assert times["EU_BSS_clearance"] is None  # judged, and not clearable within ten years
    assert times.not_assessed["Fetter"].startswith("mass density is unknown")
    with pytest.raises(velmora.NoVerdictError):
        velmora.clearance_time(u, "IAEA_GSR3_clearance")
    with pytest.raises(velmora.NoVerdictError):
        velmora.time_to_clear({0.0: u, 1e9: u.decay(1e9)}, "IAEA_GSR3_clearance")
    assert "no_verdict=['IAEA_GSR3_clearance'" in repr(times)


def test_a_nuclide_vector_never_calls_an_item_clearable_where_the_set_judges_none_of_it():
    v = velmora.NuclideVector({"Co60": 0.5, "Cs137": 0.5})
    one = v.assess({"Co60": velmora.Measured(1.0, 0.1)}, "UK_EPR16_norm")
    assert one.verdict == "no verdict" and "[NO VERDICT]" in str(one)
    assert v.assess({"Co60": velmora.Measured(1.0, 0.1)}, "EU_BSS_clearance").verdict == "not clearable"
    pytest.importorskip("numpy")
    many = v.assess_many({"Co60": [1.0, 2.0]}, "UK_EPR16_norm")
    assert many.no_verdict and [item.verdict for item in many] == ["no verdict"] * 2


def test_the_report_and_the_command_line_of_the_activated_steel_name_no_disposal_set_a_route(tmp_path):
    import re
    import subprocess
    import sys

    from code_outputs import STEEL, fixture

    path = fixture(STEEL)
    material = velmora.io.read_openmc_depletion(path).material("1", 4)
    report = velmora.report(material, cooling=False)
    disposal = {n for n in report.names if PURPOSES.get(n) == "disposal"}
    assert disposal and not disposal & set(report.routes)
    assert report.strictest is None or report.strictest.limit_set not in disposal
    notes = " ".join(re.findall(r'<p class="note">(.*?)</p>', report.html))
    assert not any(n in notes for n in disposal)  # no disposal set among the routes, nor called clearable
    classification = report.html.split('id="classification"')[1].split("</section>")[0]
    assert "within Class C (Fetter)" in classification or "exceeds Class C (Fetter)" in classification

    page = tmp_path / "steel.html"
    out = subprocess.run([sys.executable, "-m", "velmora", "report", str(path), "--step", "4", "-o", str(page)],
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    shown = page.read_text()
    listed = re.search(r"Clearable routes, best margin first: (.*?)</p>", shown)
    assert listed is None or not any(n in listed.group(1) for n in disposal)
    assert "Fetter" not in shown.split('id="routes"')[1].split("</section>")[0]

"""Many Python threads using the module at once: eight register, list and read
limit sets while four build materials and assess them. Every thread's
results must be those of the same work done serially, no thread may fail,
and all must finish (each join has a deadline, and a watchdog ends the
process with every thread's stack if even the main thread hangs).

The registry is the process's: this file registers names of its own (mt_*,
jurisdiction "Threadland") in the units the other tests' catalogue checks
accept, and leaves the shipped sets as they were.
"""
from __future__ import annotations

import collections.abc
import faulthandler
import json
import sys
import threading
import warnings

import pytest

import velmora as v

REGISTRARS, ASSESSORS, ITERATIONS = 8, 4, 30
DEADLINE = 120.0  # seconds for the whole threaded run

SHIPPED = ["EU_BSS_clearance", "IAEA_GSR3_clearance", "StrlSchV_unrestricted", "StrlSchV_metal_recycling",
           "UK_EPR16_out_of_scope", "UK_IRR17_notification", "NRC_short_A", "Fetter"]
FIELDS = ["name", "label", "units", "limits", "jurisdiction", "default_limit", "unlimited", "secular_equilibrium",
          "secular_equilibrium_sec", "limits_secular_equilibrium", "metal_overrides", "limits_per_gram",
          "limits_upper", "dynamic_rule", "min_half_life_scope", "threshold", "source", "url", "retrieved", "notes",
          "covered_nuclides"]
NUCLIDES = ["Co60", "Cs137", "Sr90", "Y90", "Ni63", "H3", "C14", "U238", "Th234", "Am241", "Fe56", "Mn54"]


def fields(limit_set) -> tuple:
    return tuple(getattr(limit_set, f) for f in FIELDS) + (len(limit_set), hash(limit_set), repr(limit_set))


def own_set(t: int, i: int) -> v.LimitSet:
    """The set registrar t registers in iteration i: a few names, each rewritten now and then."""
    a, b = NUCLIDES[(t + i) % len(NUCLIDES)], NUCLIDES[(3 * t + i + 1) % len(NUCLIDES)]
    return v.LimitSet(f"mt_{t}_{i % 5}", f"registrar {t}", "Bq/g" if i % 2 else "Bq",
                      {a: 0.1 * (i + 1), b + "_sec" if b == "U238" else b: 1.0 + t},
                      jurisdiction="Threadland", default_limit=None if i % 3 else 0.5,
                      secular_equilibrium={"Sr90": ["Y90"]}, notes=f"{t}/{i}")


def shared_set(t: int) -> v.LimitSet:
    """The set every registrar writes under one name: whichever came last is read."""
    return v.LimitSet("mt_shared", "shared", "Bq/g", {"Co60": 1.0 + t}, jurisdiction="Threadland")


class Names(collections.abc.Sequence):
    """Set names read through Python code, so that threads switch in the middle of a call."""

    def __init__(self, names):
        self.names = list(names)

    def __len__(self):
        return len(self.names)

    def __getitem__(self, i):
        return self.names[i]


def registrar(t: int, i: int, limits_file) -> tuple:
    mine = own_set(t, i)
    v.register_limit_set(mine)
    v.register_limit_set(shared_set(t))
    listed = v.limit_sets()
    assert list(listed) == sorted(listed, key=str.encode)
    assert set(SHIPPED) <= set(listed) and mine.name in listed and "mt_shared" in listed
    assert mine.name in v.limit_sets("threadland")
    shared = v.get_limit_set("mt_shared")
    assert shared in [shared_set(k) for k in range(REGISTRARS)], "a set written by no thread was read"
    shipped = v.get_limit_set(SHIPPED[(t + i) % len(SHIPPED)])
    loaded = v.load_limit_sets(limits_file)
    return (fields(v.get_limit_set(mine.name)), v.get_limit_set(mine) == mine, fields(shipped),
            [fields(s) for s in loaded], fields(v.get_limit_set("mt_fixed")))


def material(t: int, i: int) -> v.Material:
    amounts = {NUCLIDES[(t + i + k) % len(NUCLIDES)]: 1.0e10 * (k + 1) * (i + 1) for k in range(4)}
    kind = (t + i) % 4
    if kind == 0:
        return v.Material({**amounts, "Fe56": 8.4e22}, density=7.9, name=f"m{t}.{i}")
    if kind == 1:
        return v.Material.from_masses({name: x * 1e-20 for name, x in amounts.items()} | {"Fe56": 100.0},
                                      volume=12.5)
    if kind == 2:
        # Fe56, stable, has no activity to give
        return v.Material.from_specific_activities({name: x * 1e-10 for name, x in amounts.items() if name != "Fe56"},
                                                   density=2.3, volume=4.0)
    return v.Material.from_atom_densities({name: x * 1e-30 for name, x in amounts.items()} | {"Fe56": 0.08},
                                          volume=3.0)


def assessor(t: int, i: int, shared_material: v.Material) -> tuple:
    m = material(t, i)
    activities = {unit: m.activity(unit, by_nuclide=True) for unit in v.ACTIVITY_UNITS}
    totals = [m.activity(unit) for unit in v.ACTIVITY_UNITS]
    chosen = [SHIPPED[(t + i + k) % len(SHIPPED)] for k in range(3)] + ["mt_fixed"]
    indices = {n: r.to_dict() for n, r in v.clearance_indices(m, Names(chosen)).items()}
    one = v.clearance_index(m, SHIPPED[i % len(SHIPPED)], metal=bool(i % 2))
    # Every registered set, while the registrars add theirs: the shipped ones must come out the same.
    everything = v.clearance_indices(shared_material)
    shipped_results = {n: everything[n].to_dict() for n in SHIPPED if n in everything}
    series = {0.0: shared_material, 1.0e8: m}
    return (activities, totals, m.mass, m.density, indices, one.to_dict(), str(one),
            v.clearable_routes(m, Names(SHIPPED)), v.nrc_waste_class(m), repr(v.uk_waste_category(m)),
            v.alpha_activity(m), v.beta_gamma_activity(m, "Bq/kg"), shipped_results,
            v.index_series(series, "mt_fixed"), v.clearance_index(shared_material, "mt_fixed").index)


@pytest.fixture(scope="module")
def setting(tmp_path_factory):
    fixed = v.LimitSet("mt_fixed", "never replaced", "Bq/g", {n: 0.5 for n in NUCLIDES}, jurisdiction="Threadland")
    v.register_limit_set(fixed)
    limits_file = tmp_path_factory.mktemp("threads") / "sets.json"
    limits_file.write_text(json.dumps({"sets": [
        {"name": "mt_file", "label": "F", "units": "Bq/g", "limits": {"Co-60": 0.1, "U238_sec": 1.0},
         "secular_equilibrium": {"Sr-90": ["Y-90"]}}]}), encoding="utf-8")
    shared_material = v.Material.from_specific_activities({"Co60": 0.05, "Cs137": 0.2, "H3": 3.0}, density=1.6,
                                                          name="shared")
    return limits_file, shared_material


def work(role: str, t: int, setting) -> list:
    limits_file, shared_material = setting
    if role == "registrar":
        return [registrar(t, i, limits_file) for i in range(ITERATIONS)]
    return [assessor(t, i, shared_material) for i in range(ITERATIONS)]


ROLES = [("registrar", t) for t in range(REGISTRARS)] + [("assessor", t) for t in range(ASSESSORS)]


def run_threaded(setting) -> dict:
    barrier = threading.Barrier(len(ROLES), timeout=DEADLINE)
    results, errors = {}, {}

    def run(role, t):
        try:
            barrier.wait()
            results[role, t] = work(role, t, setting)
        except BaseException as error:  # reported by the main thread
            errors[role, t] = error

    threads = [threading.Thread(target=run, args=role, name=f"{role[0]}-{role[1]}", daemon=True) for role in ROLES]
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # switch threads often, in the middle of the module's calls where it can
    faulthandler.dump_traceback_later(DEADLINE + 60, exit=True)
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=DEADLINE)
        hung = [thread.name for thread in threads if thread.is_alive()]
    finally:
        faulthandler.cancel_dump_traceback_later()
        sys.setswitchinterval(interval)
    assert not hung, f"threads still running after {DEADLINE} s (a deadlock?): {hung}"
    for (role, t), error in errors.items():
        raise AssertionError(f"{role} {t} failed: {error!r}") from error
    return results


def test_threads_get_the_results_of_a_serial_run(setting):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no thread may replace a shipped set
        serial = {role: work(*role, setting) for role in ROLES}
        threaded = run_threaded(setting)
    assert set(threaded) == set(serial)
    for role in ROLES:
        for i, (alone, together) in enumerate(zip(serial[role], threaded[role])):
            assert together == alone, f"{role[0]} {role[1]}, iteration {i}"
    # What the registrars left behind is what the serial run left.
    for t in range(REGISTRARS):
        for k in range(5):
            last = max(i for i in range(ITERATIONS) if i % 5 == k)
            assert v.get_limit_set(f"mt_{t}_{k}") == own_set(t, last)
    assert v.get_limit_set("mt_shared") in [shared_set(t) for t in range(REGISTRARS)]
    assert set(v.limit_sets("Threadland")) == (
        {f"mt_{t}_{k}" for t in range(REGISTRARS) for k in range(5)} | {"mt_shared", "mt_fixed"})

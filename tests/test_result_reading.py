"""A result reads the same whichever of its fields is read first, and after
the material it was assessed from is gone: its per-nuclide lists are built
from what the assessment kept when something first reads them."""

import gc
import pickle
import types

import pytest

import velmora
from velmora import ClearanceResult, Material, clearance_index, clearance_indices

FIELDS = [name for name, value in vars(ClearanceResult).items() if isinstance(value, types.GetSetDescriptorType)]
READERS = {
    **{name: (lambda name: lambda r: getattr(r, name))(name) for name in FIELDS},
    "to_dict": lambda r: r.to_dict(),
    "str": str,
    "repr": repr,
    "pickle": lambda r: pickle.dumps(r),
    "dominant": lambda r: r.dominant(3),
    "assessed_activity": lambda r: r.assessed_activity("Y90"),
}


def drum():
    """Parents with daughters (excluded and credited), a nuclide most sets do
    not list, one some sets leave unlimited, and a stable one."""
    return Material.from_specific_activities(
        {"U238": 1.0, "Th234": 1.0, "Pa234m": 1.0, "Ra226": 0.5, "Sr90": 2.0, "Y90": 3.0, "Xe135": 1.0,
         "Co60": 0.2, "H3": 5.0, "Fe56": 0.0}, density=7.9, name="drum")


def everything(result, first):
    """What `first` reads when read first, then what every reader reads."""
    return READERS[first](result), {name: read(result) for name, read in READERS.items()}


def fresh():
    results = clearance_indices(drum())  # the material is gone once this returns
    gc.collect()
    return results


def test_the_fixture_reaches_every_list():
    results = fresh().values()
    assert {"by_nuclide", "limits_used", "uncovered", "uncovered_fraction", "defaulted", "excluded"} <= set(FIELDS)
    for field in ("excluded", "credited", "uncovered", "defaulted", "unlimited"):
        assert any(getattr(r, field) for r in results), field
    assert any(r.uncovered_fraction > 0.0 for r in results)


@pytest.mark.parametrize("first", list(READERS))
def test_every_reader_gives_the_same_whichever_is_read_first(first):
    expected = {name: everything(r, "by_nuclide")[1] for name, r in fresh().items()}
    for name, result in fresh().items():
        value, seen = everything(result, first)
        assert value == expected[name][first], (name, first)
        assert seen == expected[name], name


def test_one_set_and_every_set_and_a_pickle_agree():
    material = drum()
    for name, many in clearance_indices(material).items():
        one = clearance_index(material, name)
        restored = pickle.loads(pickle.dumps(clearance_index(material, name)))
        assert everything(one, "index")[1] == everything(many, "uncovered_fraction")[1] == everything(restored, "str")[1]

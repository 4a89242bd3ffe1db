"""Arguments reach the parameter they are named for, and the result classes show
the fields their stub declares."""

import array
import ast
import pathlib
import types

import pytest

import velmora
from velmora import LimitSet, Material

# Each option of an assessment moves the index its own way: the metal limit of
# Co60, the catch-all for Mn54, and the daughter Y90 that Sr90's limit covers.
OWN = LimitSet("by_name", "options by name", "Bq/g", {"Co60": 1.0, "Sr90": 1.0, "Y90": 1000.0},
               default_limit=0.01, metal_overrides={"Co60": 4.0}, secular_equilibrium={"Sr90": ["Y90"]})
AMOUNTS = {"Co60": 0.5, "Sr90": 0.1, "Y90": 0.3, "Mn54": 0.001}
MATERIAL = Material.from_specific_activities(AMOUNTS)
OPTIONS = [{}, {"metal": True}, {"apply_default_limit": False}, {"exclude_daughters": False},
           {"metal": True, "exclude_daughters": False}]


def expected(options):
    return velmora.clearance_index(MATERIAL, OWN, **options).index


def test_each_option_gives_an_index_of_its_own():
    indices = [expected(o) for o in OPTIONS]
    assert len(set(indices)) == len(indices)


@pytest.mark.parametrize("options", OPTIONS, ids=repr)
@pytest.mark.parametrize("assess", [
    pytest.param(lambda o: velmora.index_series({0.0: MATERIAL, 1.0: MATERIAL}, OWN, **o)[1.0], id="index_series"),
    pytest.param(lambda o: velmora.index_series(limit_set=OWN, series={0.0: MATERIAL, 1.0: MATERIAL}, **o)[0.0],
                 id="index_series by keyword"),
    pytest.param(lambda o: velmora.assess_many(list(AMOUNTS), memoryview(array.array("d", AMOUNTS.values())).cast(
        "B").cast("d", [1, len(AMOUNTS)]), kind="specific_activities", sets=[OWN], threads=1, **o)[0][0][0],
                 id="assess_many"),
])
def test_every_entry_point_reads_the_options_by_their_names(assess, options):
    assert assess(options) == expected(options)


@pytest.mark.parametrize("options", OPTIONS, ids=repr)
def test_the_many_set_functions_read_the_options_by_their_names(options):
    shipped = ["EU_BSS_clearance", "IAEA_GSR3_clearance"]
    many = velmora.clearance_indices(MATERIAL, shipped, **options)
    assert {n: r.index for n, r in many.items()} == {
        n: velmora.clearance_index(MATERIAL, n, **options).index for n in shipped}


@pytest.mark.parametrize("build, amounts", [(Material.from_masses, {"Co60": 6.0}),
                                             (Material.from_mass_fractions, {"Co60": 1.0}),
                                             (Material.from_specific_activities, {"Co60": 1.0})])
def test_density_and_volume_land_where_named_in_either_order(build, amounts):
    one = build(amounts, volume=2.0, density=3.0)
    other = build(amounts, density=3.0, volume=2.0)
    assert (one.density, one.volume) == (other.density, other.volume) == (3.0, 2.0)
    assert Material.from_atom_densities({"Fe56": 0.0848}, volume=2.0).volume == 2.0


# ---------------------------------------------------------------- result fields and the stub

STUB = pathlib.Path(velmora.__file__).with_name("_core.pyi")
RESULT_CLASSES = ["ClearanceResult", "UKWasteCategory", "NRCClassification", "LimitSet"]


def stub_properties(name):
    """The @property names of class `name` in the stub, with their annotations."""
    tree = ast.parse(STUB.read_text())
    [cls] = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name]
    return {f.name: ast.unparse(f.returns) for f in cls.body
            if isinstance(f, ast.FunctionDef) and any(ast.unparse(d) == "property" for d in f.decorator_list)}


def runtime_fields(cls):
    return [n for n, v in vars(cls).items() if isinstance(v, types.GetSetDescriptorType) and not n.startswith("_")]


def samples():
    drum = Material.from_specific_activities({"Co60": 5.0, "Cs137": 2.0, "Sr90": 1.0, "Y90": 1.0}, density=1.5)
    return {
        "ClearanceResult": velmora.clearance_index(drum, "EU_BSS_clearance"),
        "UKWasteCategory": velmora.uk_waste_category(drum),
        "NRCClassification": velmora.nrc_classification(drum),
        "LimitSet": velmora.get_limit_set("NRC_long"),
    }


KINDS = {"str": str, "float": float, "bool": bool, "dict": dict, "tuple": tuple, "frozenset": frozenset}


@pytest.mark.parametrize("name", RESULT_CLASSES)
def test_the_field_tables_and_the_stub_agree(name):
    declared = stub_properties(name)
    assert sorted(runtime_fields(getattr(velmora, name))) == sorted(declared)
    value = samples()[name]
    for field, annotation in declared.items():
        head = annotation.split("[")[0].split(" | ")[0]
        kind = KINDS.get(head, str if head == "Literal" else None)
        if kind is not None and "None" not in annotation:
            assert isinstance(getattr(value, field), kind), (field, annotation)


def test_the_dict_form_and_the_pickle_follow_the_field_table():
    result = samples()["ClearanceResult"]
    fields = runtime_fields(velmora.ClearanceResult)
    as_dict = result.to_dict()
    renamed = {"material": "material_name"}
    assert [renamed.get(k, k) for k in as_dict] == [f for f in fields if f != "uncovered_activity"]
    restore, arguments = result.__reduce__()
    derived = {"clearable", "verdict", "uncovered_activity", "uncovered_fraction"}
    assert len(arguments) == len([f for f in fields if f not in derived])
    assert restore(*arguments).to_dict() == as_dict

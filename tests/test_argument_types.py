"""A wrong type given to a public function is a TypeError that names the
argument (in its message, or in a note "while processing 'name'"), never an
AttributeError from somewhere inside."""
import pytest

import velmora
import velmora.io

STEEL = velmora.Material({"Co60": 1.0e15, "Fe56": 1.0e24}, density=7.9)


def named(error, argument):
    return argument in str(error) or f"while processing '{argument}'" in getattr(error, "__notes__", [])


# A call with one argument of the wrong type, and the argument's name.
CASES = [
    (lambda: velmora.Material([("Co60", 1.0)]), "atoms"),
    (lambda: velmora.Material.from_specific_activities(["Co60"]), "activities"),
    (lambda: velmora.clearance_index("steel", "EU_BSS_clearance"), "material"),
    (lambda: velmora.clearance_index(STEEL, 42), "limit_set"),
    (lambda: velmora.clearance_indices(STEEL, "EU_BSS_clearance"), "names"),
    (lambda: velmora.clearable_routes("steel"), "material"),
    (lambda: velmora.time_to_clear([STEEL, STEEL], "EU_BSS_clearance"), "series"),
    (lambda: velmora.index_series([STEEL], "EU_BSS_clearance"), "series"),
    (lambda: velmora.cooling_series(STEEL, "0, 10"), "times"),
    (lambda: velmora.nrc_classification({"Co60": 1.0}), "material"),
    (lambda: velmora.uk_waste_category("steel"), "material"),
    (lambda: velmora.report("steel"), "material"),
    (lambda: velmora.assess_many({"Co60": 1}, [[1.0]]), "nuclides"),
    (lambda: velmora.NuclideVector([("Co60", 1.0)]), "fractions"),
    (lambda: velmora.NuclideVector({"Co60": 1.0}).assess([0.05], "EU_BSS_clearance"), "activities"),
    (lambda: velmora.load_limit_sets(42), "path"),
    (lambda: velmora.DecayChain.from_chain_xml(None), "path"),
    (lambda: velmora.io.read_fispact(3.5), "path"),
    (lambda: velmora.io.read_openmc_depletion(None), "path"),
    (lambda: velmora.io.read_fispact("run.out", decay_data=3), "decay_data"),
    (lambda: velmora.io.read_openmc_depletion("results.h5", decay_data="endf"), "decay_data"),
]


@pytest.mark.parametrize(("call", "argument"), CASES, ids=[argument + "-" + str(i) for i, (_, argument) in
                                                          enumerate(CASES)])
def test_a_wrong_type_is_a_type_error_naming_the_argument(call, argument):
    with pytest.raises(TypeError) as caught:
        call()
    assert named(caught.value, argument), (str(caught.value), getattr(caught.value, "__notes__", []))

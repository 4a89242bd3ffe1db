"""The module itself: its attributes, exceptions, nuclide functions and the
argument handling every function shares."""

import importlib.metadata
import inspect
import re

import pytest

import velmora
import velmora._core as core

NUCLIDE_FUNCTIONS = [
    "parse",
    "normalise",
    "parse_regulatory",
    "element",
    "mass_number",
    "metastable_state",
    "atomic_number",
    "is_valid",
]


def test_package_reexports_the_extension_module():
    assert core.__name__ == "velmora._core"
    assert velmora.__version__ == core.__version__ == "0.2.1"
    assert velmora.normalise is core.normalise
    assert velmora.NuclideNameError is core.NuclideNameError


def test_the_module_is_built_on_the_stable_abi():
    assert core.__file__.endswith(".abi3.so")


def test_installed_as_an_abi3_wheel():
    try:
        wheel = importlib.metadata.distribution("velmora").read_text("WHEEL")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("velmora is imported from a build tree, not installed")
    assert "Tag: cp311-abi3-" in wheel


def test_registration_order_of_the_first_steps():
    names = list(vars(core))
    expected = ["__version__", "NuclideNameError", "UnknownNuclideError", "InsufficientDataError",
                "IngrowthError", *NUCLIDE_FUNCTIONS, "AVOGADRO", "BECQUEREL_PER_CURIE"]
    positions = [names.index(name) for name in expected]
    assert positions == sorted(positions)


def test_constants():
    assert core.AVOGADRO == 6.02214076e23
    assert core.BECQUEREL_PER_CURIE == 3.7e10
    assert core.ACTIVITY_UNITS == ("Bq", "Bq/g", "Bq/kg", "Bq/cm3", "Bq/m3", "Ci", "Ci/m3")
    assert core.DYNAMIC_RULES == ("nrc_short_lived_class_a",)
    assert core.SECONDS_PER_YEAR == 365.25 * 86400
    assert core.DEFAULT_CLEARANCE_HORIZON == 1000 * core.SECONDS_PER_YEAR


@pytest.mark.parametrize("name", ["clearance_time", "clearance_times"])
def test_the_horizon_a_signature_shows_is_the_default_one(name):
    assert inspect.signature(getattr(core, name)).parameters["horizon"].default == core.DEFAULT_CLEARANCE_HORIZON


@pytest.mark.parametrize(
    "name, base, doc",
    [
        ("NuclideNameError", ValueError, "Raised when a string cannot be read as a single nuclide."),
        ("UnknownNuclideError", KeyError,
         "Raised when a nuclide is absent from the decay data tables.\n\n"
         "The canonical nuclide name is available as the ``name`` attribute."),
        ("InsufficientDataError", ValueError,
         "Raised when a quantity cannot be derived from what the material was given."),
        ("IngrowthError", ValueError,
         "Raised when the index climbs back above the threshold after clearing.\n\n"
         "An index that rises with cooling time means a daughter is growing in faster than its parent "
         "decays, so a material can meet the limits at one time and fail them later. Reporting only the "
         "first crossing would be actively misleading, so this is raised instead."),
    ],
)
def test_exception_classes(name, base, doc):
    cls = getattr(core, name)
    assert cls.__bases__ == (core.Error, base)
    assert cls.__module__ == "velmora._core"
    assert cls.__qualname__ == name
    assert cls.__doc__ == doc


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: core.parse("Ag-108m"), ("Ag", 108, 1)),
        (lambda: core.parse("co60"), ("Co", 60, 0)),
        (lambda: core.parse(" Hf-178n "), ("Hf", 178, 2)),
        (lambda: core.normalise("Ag-108m"), "Ag108_m1"),
        (lambda: core.normalise("Sr-90 +"), "Sr90"),
        (lambda: core.normalise("Co\u00a060"), "Co60"),
        (lambda: core.parse_regulatory("Sr-90+"), ("Sr90", "+")),
        (lambda: core.parse_regulatory("Th-232 sec"), ("Th232", "sec")),
        (lambda: core.parse_regulatory("U238SEC"), ("U238", "sec")),
        (lambda: core.parse_regulatory("Cs-137"), ("Cs137", None)),
        (lambda: core.element("Co60"), "Co"),
        (lambda: core.element("co-60"), "Co"),
        (lambda: core.mass_number("Co60"), 60),
        (lambda: core.metastable_state("Tc99m5"), 5),
        (lambda: core.metastable_state("Co60"), 0),
        (lambda: core.atomic_number("Og294"), 118),
        (lambda: core.atomic_number("U238"), 92),
        (lambda: core.atomic_number(name="Co-60"), 27),
    ],
)
def test_nuclide_functions(call, expected):
    result = call()
    assert result == expected
    assert type(result) is type(expected)


class Name(str):
    pass


def test_str_subclasses_are_read_as_their_text():
    assert core.normalise(Name("co-60")) == "Co60"
    assert core.is_valid(Name("Co60")) is True


@pytest.mark.parametrize(
    "function, argument, message",
    [
        ("normalise", 60, "nuclide name must be a string, got int"),
        ("parse", None, "nuclide name must be a string, got NoneType"),
        ("element", b"Co60", "nuclide name must be a string, got bytes"),
        ("atomic_number", ["Co60"], "nuclide name must be a string, got list"),
        ("element", "Fe", "'Fe' is an element, not a nuclide. Clearance limits are per nuclide, "
                          "so give a mass number, for example Fe56."),
        ("parse", "Sr-90+", "cannot read 'Sr-90+' as a nuclide name"),
        ("normalise", "U-238sec", "cannot read 'U-238sec' as a nuclide name"),
        ("normalise", "Sr-90++", "cannot read 'Sr-90+' as a nuclide name"),
        ("parse_regulatory", "U-238sec+", "cannot read 'U-238sec' as a nuclide name"),
        ("mass_number", "Co600", "'Co600' has mass number 600, above the heaviest known nuclide"),
        ("normalise", "U26", "'U26' has mass number 26 below its proton number 92, which is not a real nuclide"),
        ("normalise", "xX60", "unknown element symbol 'xX' in 'xX60'"),
        ("normalise", "", "cannot read '' as a nuclide name"),
        ("normalise", "Co\uff16\uff10", "cannot read 'Co\uff16\uff10' as a nuclide name"),
        ("normalise", "C\u00f660", "cannot read 'C\u00f660' as a nuclide name"),
        ("normalise", "Co60\x00", "cannot read 'Co60\\x00' as a nuclide name"),  # escaped, never raw
        ("normalise", "Co\ud83660", "cannot read 'Co\\ud83660' as a nuclide name"),
        ("parse", "\udcff", "cannot read '\\udcff' as a nuclide name"),
    ],
)
def test_nuclide_function_failures(function, argument, message):
    with pytest.raises(core.NuclideNameError) as caught:
        getattr(core, function)(argument)
    assert str(caught.value) == message
    assert isinstance(caught.value, ValueError)


def test_a_wrong_type_carries_a_note_naming_the_parameter():
    with pytest.raises(core.NuclideNameError) as caught:
        core.parse_regulatory(42)
    assert caught.value.__notes__ == ["while processing 'label'"]


def test_huge_input_is_refused_not_truncated():
    text = "Co60" + "0" * 1_000_000
    assert not core.is_valid(text)
    with pytest.raises(core.NuclideNameError, match="^cannot read 'Co600000"):
        core.normalise(text)


@pytest.mark.parametrize("value", [60, None, b"Co60", "Sr-90+", "Fe", "", "\ud800", "Co 60 m 1"])
def test_is_valid_never_raises_for_a_value(value):
    assert core.is_valid(value) is False


def test_is_valid_still_needs_its_argument():
    with pytest.raises(TypeError, match=re.escape("is_valid() missing 1 required positional argument: 'name'")):
        core.is_valid()


@pytest.mark.parametrize("function", NUCLIDE_FUNCTIONS)
def test_signatures_and_docstrings(function):
    f = getattr(core, function)
    parameter = "label" if function == "parse_regulatory" else "name"
    assert str(inspect.signature(f)) == f"({parameter})"
    assert f.__module__ == "velmora._core"
    assert f.__doc__ and not f.__doc__.startswith(function)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: core.normalise(), "normalise() missing 1 required positional argument: 'name'"),
        (lambda: core.normalise("a", "b"), "normalise() takes 1 positional argument but 2 were given"),
        (lambda: core.normalise("Co60", foo=1), "normalise() got an unexpected keyword argument 'foo'"),
        (lambda: core.normalise("Co60", name="Co60"), "normalise() got multiple values for argument 'name'"),
        (lambda: core.parse_regulatory(name="Co60"), "parse_regulatory() got an unexpected keyword argument 'name'"),
        (lambda: core.normalise(**{"name": "Co60", "x": 1}), "normalise() got an unexpected keyword argument 'x'"),
    ],
)
def test_argument_errors_read_as_the_interpreters_own(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_argument_errors_match_a_python_function_with_the_same_signature():
    def normalise(name):
        return name

    for args, kwargs in [((), {}), (("a", "b"), {}), (("a",), {"name": "b"}), ((), {"nom": "a"})]:
        with pytest.raises(TypeError) as ours:
            core.normalise(*args, **kwargs)
        with pytest.raises(TypeError) as theirs:
            normalise(*args, **kwargs)
        assert str(ours.value) == str(theirs.value).replace(
            "test_argument_errors_match_a_python_function_with_the_same_signature.<locals>.", "")


def test_every_function_and_method_has_a_signature():
    missing = []
    for name, obj in vars(core).items():
        if name.startswith("_") or not callable(obj) or isinstance(obj, type) and issubclass(obj, Exception):
            continue
        members = [(name, obj)]
        if isinstance(obj, type):
            members += [(f"{name}.{m}", getattr(obj, m)) for m, v in vars(obj).items()
                        if not m.startswith("_") and callable(getattr(obj, m))]
        for qualified, member in members:
            try:
                inspect.signature(member)
            except (ValueError, TypeError):
                missing.append(qualified)
    assert missing == []

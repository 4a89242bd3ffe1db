"""The real outputs of OpenMC and FISPACT-II the reader tests read, and small
files of OpenMC's results layout written for a case the real ones lack."""

from pathlib import Path

import pytest

# In the repository, with where each file came from (data/fixtures/SOURCE.md).
FIXTURES = Path(__file__).resolve().parent / "data" / "fixtures"

STEEL = ("openmc", "activated_steel_depletion.h5")
PWR = ("openmc", "pwr_pin_with_transport.h5")
PWR_DAYS = ("openmc", "pwr_pin_no_transport_days.h5")
OPENMC_FILES = (STEEL, PWR, PWR_DAYS)
FISPACT_FILES = (("fispact", "test31.out"), ("fispact", "test91.out"), ("fispact", "test127.out"))


def fixture(parts: tuple[str, str]) -> Path:
    path = FIXTURES.joinpath(*parts)
    assert path.is_file(), f"{path} is missing from the repository"
    return path


def write_results(path, number, *, names=("Co60", "Fe56", "Ag110_m1"), materials=(("1", 10.0),),
                  times=None, sources=None, version=(1, 2), filetype=b"depletion results"):
    """A depletion results file of OpenMC's layout (version 1.2: number is steps x materials x nuclides)."""
    h5py = pytest.importorskip("h5py")
    np = pytest.importorskip("numpy")
    number = np.asarray(number, dtype=float)
    steps = number.shape[0]
    if times is None:
        times = [[10.0 * i, 10.0 * (i + 1)] for i in range(steps - 1)] + [[10.0 * (steps - 1)] * 2]
    if sources is None:
        sources = [1.0] + [0.0] * (steps - 1)
    with h5py.File(path, "w") as f:
        if filetype is not None:
            f.attrs["filetype"] = np.bytes_(filetype)
        f.attrs["version"] = np.array(version)
        f["number"] = number
        f["time"] = np.asarray(times, dtype=float)
        f["source_rate"] = np.asarray(sources, dtype=float)
        for index, (key, volume) in enumerate(materials):
            group = f.create_group(f"materials/{key}")
            group.attrs["index"] = index
            group.attrs["volume"] = volume
        for index, name in enumerate(names):
            f.create_group(f"nuclides/{name}").attrs["atom number index"] = index
    return path


def assert_names_the_file_and_problem(error, path, problem):
    """A reader's error: the file first, then the problem, and no traceback of
    the library that read the file behind it."""
    assert str(error).startswith(f"{path}: ")
    assert problem in str(error)
    assert error.__cause__ is None and (error.__context__ is None or error.__suppress_context__)

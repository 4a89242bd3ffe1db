"""OpenMC's depletion results (``depletion_results.h5``, format versions 1.0 to
1.2) and ``openmc.Material`` objects as velmora materials.

The results file holds, for every step, the atoms of every nuclide of every
depleted material at the step's start (the dataset ``number``), the start and
end time of each step, and the source rate during it. Each material is a group
``materials/<id>`` with its index into ``number`` and its volume in cm3; each
nuclide a group ``nuclides/<name>`` with its index, named as OpenMC names it
(``Co60``, ``Ag110_m1``).
"""

from __future__ import annotations

import math
import os
from collections.abc import Iterator
from typing import Any, NamedTuple

import velmora
from velmora import Material
from velmora._tables import CoolingSeries, Table
from velmora.io._common import (MaterialNotFoundError, ReadError, canonical_names, file_path, refuse_or_drop_unknown,
                                require, shown, step_index, unknown_nuclides)
from velmora.io._warnings import once_per_call
from velmora.io.detect import HDF5_SIGNATURE

FILETYPE = "depletion results"
VERSIONS = ((1, 0), (1, 1), (1, 2))

# The solver leaves tiny negative amounts (a few hundred thousand atoms in
# 1e25) where a nuclide is all but absent: amounts above -ROUND_OFF times the
# material's atoms are read as none. Anything more negative is a damaged file.
ROUND_OFF = 1e-10

BARN_CM = 1e24  # atoms per barn-cm times this is atoms per cm3


class StepArrays(NamedTuple):
    """Every material of a results file at one step, as ``assess_many`` takes them:
    ``assess_many(a.nuclides, a.atoms, kind="atoms", density=a.densities)``."""

    material_ids: tuple[str, ...]
    nuclides: tuple[str, ...]
    atoms: Any  # NumPy array, one row per material, one column per nuclide
    densities: Any  # NumPy array, g/cm3 per material (NaN where the file gives no volume)


class DepletionResults(Table):
    """The contents of an OpenMC depletion results file; ``read_openmc_depletion`` makes one.

    Its table of steps (``to_records``, ``to_dict``, ``to_dataframe``) has one row per
    step: ``"step"``, ``"start [s]"`` and ``"end [s]"`` (from the start of the run),
    ``"source rate"`` (as the file holds it: W or neutrons/s, as the run was normalised),
    ``"after shutdown [s]"`` (the start's time after shutdown, for the steps of the
    cooling series; None before them) and ``"at shutdown"`` (the step holds the
    inventory at shutdown)."""

    def __init__(self, path: str, version: tuple[int, int], material_ids: tuple[str, ...],
                 volumes: dict[str, float | None], times: tuple[float, ...], end_times: tuple[float, ...],
                 source_rates: tuple[float, ...], nuclides: tuple[str, ...], number: Any,
                 decay_data: velmora.DecayData | None = None) -> None:
        self.path = path
        self.version = version
        self.material_ids = material_ids  # as the file spells them, in the order of its material index
        self.volumes = volumes
        self.times = times
        self.end_times = end_times
        self.source_rates = source_rates
        self.nuclides = nuclides  # velmora's names of the columns of `number`: those with atoms somewhere
        self._number = number  # steps x materials x nuclides, round-off negatives set to 0
        self._rows = {key: row for row, key in enumerate(material_ids)}  # each material's row of `number`
        self.decay_data = decay_data  # what the materials are built with (None: velmora's own tables)
        # The last step that irradiates; shutdown is its end, and the inventory there is
        # the start of the step after it (the file's atoms are each step's start).
        self.last_irradiation_step = last_irradiation_step(times, end_times, source_rates)
        self.shutdown_step = shutdown_step(times, end_times, self.last_irradiation_step)
        self.first_cooling_step = next((step for step, start in enumerate(times) if start >= self.shutdown), len(times))

    def __len__(self) -> int:
        return len(self.times)

    def _repr_html_(self) -> str:
        from velmora._report._notebook import depletion_html  # the HTML renderer, only when a notebook asks
        return depletion_html(self)

    def __repr__(self) -> str:
        return (f"DepletionResults({shown(self.path)!r}, {len(self.material_ids)} materials, {len(self)} steps, "
                f"{len(self.nuclides)} nuclides)")

    @property
    def shutdown(self) -> float:
        """Seconds from the start of the run to shutdown: the end of the last step with
        a source (the start of the run when no step has one). ``times[shutdown_step]``
        when the file holds the inventory at shutdown."""
        step = self.last_irradiation_step
        return self.times[0] if step is None else self.end_times[step]

    def _material_index(self, material_id: str | int) -> int:
        key = str(material_id)
        try:
            return self._rows[key]
        except KeyError:
            held = ", ".join(self.material_ids[:10]) + (", ..." if len(self.material_ids) > 10 else "")
            raise MaterialNotFoundError(f"{shown(self.path)}: there is no material {key!r}; the file holds "
                                        f"material{'s' if len(self.material_ids) != 1 else ''} {held}") from None

    def atoms(self, material_id: str | int, step: int) -> dict[str, float]:
        """The atoms of each nuclide of a material at the start of a step (nuclides with none left out).

        Parameters
        ----------
        material_id : str or int
            The material's id as the file spells it (1 and '1' alike).
        step : int
            0 to len - 1, or negative from the end.

        Returns
        -------
        dict of str to float
            Nuclide name to number of atoms.

        Raises
        ------
        velmora.io.MaterialNotFoundError
            The file holds no such material (a KeyError).
        IndexError
            No such step.
        TypeError
            `step` is not an int.
        """
        row = self._number[step_index(self.path, step, len(self)), self._material_index(material_id)]
        np = require("numpy", "openmc", "OpenMC depletion results")
        present = np.flatnonzero(row > 0)
        return dict(zip([self.nuclides[i] for i in present.tolist()], row[present].tolist()))

    def material(self, material_id: str | int, step: int) -> Material:
        """The material at the start of `step` (0 to len - 1, or negative from the end):
        its atoms, with the file's volume, so that the density follows from the mass.

        Parameters
        ----------
        material_id : str or int
            The material's id as the file spells it (1 and '1' alike).
        step : int
            0 to len - 1, or negative from the end.

        Returns
        -------
        Material
            Atom counts, with the volume [cm3] the file gives.

        Raises
        ------
        velmora.io.MaterialNotFoundError
            The file holds no such material (a KeyError).
        IndexError
            No such step.
        TypeError
            `step` is not an int.
        """
        return once_per_call(lambda: self._material(material_id, step))

    def _material(self, material_id: str | int, step: int) -> Material:
        key = str(material_id)
        atoms = self.atoms(key, step)
        step = step_index(self.path, step, len(self))
        return Material(atoms, volume=self.volumes[key], decay_data=self.decay_data,
                        name=f"{os.path.basename(self.path)} material {key} step {step}")

    def materials(self, material_id: str | int) -> Iterator[Material]:
        """The material at every step, in order.

        Parameters
        ----------
        material_id : str or int
            The material's id as the file spells it (1 and '1' alike).

        Yields
        ------
        Material
            The material at the start of each step.

        Raises
        ------
        velmora.io.MaterialNotFoundError
            The file holds no such material (a KeyError).
        """
        for step in range(len(self)):
            # Resumed by the caller's loop, whose line the warnings of each material point at.
            yield once_per_call(lambda: self._material(material_id, step))

    def to_records(self) -> list[dict[str, Any]]:
        """One row per step (see the class).

        Returns
        -------
        list of dict
            The step, its start and end [s], its source rate, its time after shutdown [s] and
            whether it is the inventory at shutdown.
        """
        shutdown = self.shutdown
        return [{"step": step, "start [s]": start, "end [s]": end, "source rate": rate,
                 "after shutdown [s]": start - shutdown if step >= self.first_cooling_step else None,
                 "at shutdown": step == self.shutdown_step}
                for step, (start, end, rate) in enumerate(zip(self.times, self.end_times, self.source_rates))]

    def _columns(self) -> tuple[str, ...]:
        return ("step", "start [s]", "end [s]", "source rate", "after shutdown [s]", "at shutdown")

    def cooling_series(self, material_id: str | int) -> CoolingSeries:
        """The material after shutdown, {seconds after shutdown: Material}: the steps that
        start at or after the end of the last step with a source, from
        ``first_cooling_step`` on. It starts with the inventory at shutdown (0.0) when
        the file holds it; every step when no step has a source.

        Parameters
        ----------
        material_id : str or int
            The material's id as the file spells it (1 and '1' alike).

        Returns
        -------
        CoolingSeries
            [s] Time after shutdown to Material.

        Raises
        ------
        velmora.io.MaterialNotFoundError
            The file holds no such material (a KeyError).
        """
        shutdown = self.shutdown
        # One warning for the series, however many of its materials give it.
        return CoolingSeries(once_per_call(lambda: {self.times[step] - shutdown: self._material(material_id, step)
                                                    for step in range(self.first_cooling_step, len(self))}))

    def step_arrays(self, step: int) -> StepArrays:
        """Every material at the start of `step`, for ``assess_many``: the nuclides any
        of them holds, the atoms (a row per material) and each one's mass density.

        Parameters
        ----------
        step : int
            0 to len - 1, or negative from the end.

        Returns
        -------
        StepArrays
            ``nuclides``, ``atoms`` (materials x nuclides) and ``densities`` [g/cm3, NaN where
            there is no volume], for ``assess_many(..., kind="atoms")``.

        Raises
        ------
        IndexError
            No such step.
        TypeError
            `step` is not an int.
        """
        np = require("numpy", "openmc", "OpenMC depletion results")
        rows = self._number[step_index(self.path, step, len(self))]
        present = np.flatnonzero((rows > 0).any(axis=0))
        nuclides = tuple(self.nuclides[i] for i in present.tolist())
        atoms = np.ascontiguousarray(rows[:, present])
        data = self.decay_data or velmora.default_decay_data()
        grams_per_atom = np.array([data.atomic_mass(name) for name in nuclides]) / velmora.AVOGADRO
        volumes = np.array([math.nan if v is None else v for v in (self.volumes[m] for m in self.material_ids)])
        return StepArrays(self.material_ids, nuclides, atoms, atoms @ grams_per_atom / volumes)


def last_irradiation_step(times: tuple[float, ...], end_times: tuple[float, ...],
                          source_rates: tuple[float, ...]) -> int | None:
    """The last step that lasts and has a source, or None. The final entry of a run
    (its end state, which starts and ends at once) irradiates nothing whatever its
    source rate."""
    last = None
    for step, (start, end, rate) in enumerate(zip(times, end_times, source_rates)):
        if rate > 0 and end > start:
            last = step
    return last


def shutdown_step(times: tuple[float, ...], end_times: tuple[float, ...], last: int | None) -> int | None:
    """The step whose atoms are the inventory at shutdown: the one that starts where the
    last step with a source ends. None when no step has a source, or when the file
    ends with that step or leaves a gap after it (it then holds no inventory at
    shutdown)."""
    if last is None or last + 1 >= len(times) or times[last + 1] != end_times[last]:
        return None
    return last + 1


def _text(value: Any) -> str:
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


# A deflate-compressed dataset holds at most about a thousand times its stored size;
# OpenMC writes its results uncompressed, where the data must fit in the file.
MOST_COMPRESSED = 1100


def _damaged(path: str, what: str) -> ReadError:
    return ReadError(f"{shown(path)}: OpenMC depletion results with {what}; the file is damaged")


def _hard_link(path: str, group: Any, name: str, where: str) -> None:
    """Refuses a soft or external link: the results hold their objects in place, and a
    link could name an object that is not there or one in another file."""
    h5py = require("h5py", "openmc", "OpenMC depletion results")
    link = group.get(name, getlink=True)
    if link is not None and not isinstance(link, h5py.HardLink):
        target = f" to {_text(link.path)!r}" if isinstance(link, (h5py.SoftLink, h5py.ExternalLink)) else ""
        raise _damaged(path, f"{where} as a link{target} where the object itself belongs")


def _dataset(path: str, f: Any, name: str, size: int) -> Any:
    """A numeric dataset, its shape and size checked before it is read."""
    h5py = require("h5py", "openmc", "OpenMC depletion results")
    _hard_link(path, f, name, f"the dataset {name!r}")
    item = f.get(name)
    if not isinstance(item, h5py.Dataset):
        raise ReadError(f"{shown(path)}: OpenMC depletion results without the dataset {name!r}; the file is "
                        "damaged or not written by OpenMC")
    if item.dtype.kind not in "fiu" or item.dtype.subdtype is not None:
        raise _damaged(path, f"the dataset {name!r} of type {item.dtype}, not numbers")
    if item.shape is None or item.ndim not in (1, 2, 3, 4):
        raise _damaged(path, f"the dataset {name!r} of shape {item.shape}")
    compressed = bool(item.id.get_create_plist().get_nfilters())
    if item.nbytes > size * (MOST_COMPRESSED if compressed else 1):
        raise _damaged(path, f"the dataset {name!r} of shape {item.shape} ({item.nbytes} bytes), larger than the "
                             f"file ({size} bytes) can hold")
    return item


def _scalar_attribute(path: str, attrs: Any, name: str, where: str, kinds: str) -> Any:
    """One number kept as an attribute: a scalar (or one-element array) of one of `kinds`."""
    np = require("numpy", "openmc", "OpenMC depletion results")
    if name not in attrs:
        return None
    attribute = attrs.get_id(name)
    if attribute.dtype.kind not in kinds or attribute.dtype.subdtype is not None or \
            attribute.shape is None or int(np.prod(attribute.shape)) != 1:
        raise _damaged(path, f"{where} whose {name!r} is {attribute.dtype} of shape {attribute.shape}, not one "
                             f"{'integer' if kinds == 'iu' else 'number'}")
    return np.asarray(attrs[name]).reshape(()).item()


def _nuclide_indices(path: str, f: Any) -> dict[str, int]:
    """Each nuclide's column of ``number``. The format keeps it in an attribute of
    each nuclide's group: thousands of small reads, which cost far more than the
    atoms themselves, so they are made at the level of HDF5 objects (h5py's
    high-level access to each group costs several times as much). Each attribute's
    type and shape are checked before it is read into its one integer."""
    h5py = require("h5py", "openmc", "OpenMC depletion results")
    np = require("numpy", "openmc", "OpenMC depletion results")
    _hard_link(path, f, "nuclides", "the group 'nuclides'")
    group = f.get("nuclides")
    if not isinstance(group, h5py.Group):
        raise ReadError(f"{shown(path)}: OpenMC depletion results without the group 'nuclides'")
    indices: dict[str, int] = {}
    value = np.empty((), dtype=np.int64)
    gid = group.id
    for name in gid:
        if gid.links.get_info(name).type != h5py.h5l.TYPE_HARD:
            raise _damaged(path, f"the nuclide {_text(name)!r} as a link where its group belongs")
        try:
            attribute = h5py.h5a.open(gid, b"atom number index", obj_name=name)
        except KeyError:
            raise ReadError(f"{shown(path)}: the nuclide {_text(name)!r} has no 'atom number index'") from None
        if attribute.dtype.kind not in "iu" or attribute.shape not in ((), (1,)):
            raise _damaged(path, f"the nuclide {_text(name)!r} whose 'atom number index' is {attribute.dtype} of "
                                 f"shape {attribute.shape}, not one integer")
        attribute.read(value.reshape(attribute.shape))
        indices[_text(name)] = int(value)
    return indices


def _materials(path: str, f: Any) -> dict[int, tuple[str, float | None]]:
    """Each material's row of ``number``: its id and its volume (None when the file gives none)."""
    h5py = require("h5py", "openmc", "OpenMC depletion results")
    _hard_link(path, f, "materials", "the group 'materials'")
    materials = f.get("materials")
    if not isinstance(materials, h5py.Group):
        raise ReadError(f"{shown(path)}: OpenMC depletion results without the group 'materials'")
    by_index: dict[int, tuple[str, float | None]] = {}
    for key in materials:
        _hard_link(path, materials, key, f"the material {key!r}")
        group = materials.get(key)
        if not isinstance(group, h5py.Group):
            raise _damaged(path, f"the material {key!r} not a group")
        index = _scalar_attribute(path, group.attrs, "index", f"the material {key!r}", "iu")
        if index is None:
            raise _damaged(path, f"the material {key!r} without its 'index'")
        if index in by_index:
            raise _damaged(path, f"the materials {by_index[index][0]!r} and {key!r} both at index {index}")
        volume = _scalar_attribute(path, group.attrs, "volume", f"the material {key!r}", "fiu")
        if volume is not None:
            volume = float(volume)  # as used: a long double too small for a double is no volume
        if volume is not None and not (math.isfinite(volume) and volume > 0):
            raise _damaged(path, f"the material {key!r} of volume {volume!r} cm3, not a positive number")
        by_index[index] = (key, None if volume is None else float(volume))
    return by_index


def _check_times(path: str, time: Any, source_rate: Any) -> None:
    """Each step's start and end, and its source rate: finite, in order, not negative."""
    rows = time.tolist()
    for step, ((start, end), rate) in enumerate(zip(rows, source_rate.tolist())):
        if not (math.isfinite(start) and math.isfinite(end)):
            raise _damaged(path, f"step {step} from {start!r} to {end!r} s, not finite times")
        if end < start:
            raise _damaged(path, f"step {step} ending at {end!r} s, before its start at {start!r} s")
        if step and not (start > rows[step - 1][0] and start >= rows[step - 1][1]):
            raise _damaged(path, f"step {step} starting at {start!r} s, before step {step - 1} "
                                 f"({rows[step - 1][0]!r} to {rows[step - 1][1]!r} s) is over")
        if not (math.isfinite(rate) and rate >= 0):
            raise _damaged(path, f"the source rate {rate!r} at step {step}, not a finite, non-negative number")


def _check_inventory(path: str, number: Any, material_ids: tuple[str, ...], names: list[str]) -> Any:
    """Non-finite atoms and negative ones beyond the solver's round-off are refused;
    round-off is set to zero."""
    np = require("numpy", "openmc", "OpenMC depletion results")
    bad = ~np.isfinite(number)
    if bad.any():
        step, material, column = (int(i) for i in np.argwhere(bad)[0])
        raise ReadError(f"{shown(path)}: material {material_ids[material]} at step {step} has "
                        f"{number[step, material, column]} atoms of {names[column]}, not a finite number")
    totals = np.where(number > 0, number, 0.0).sum(axis=-1, keepdims=True)
    negative = number < 0
    if negative.any():
        damaged = number < -ROUND_OFF * totals
        if damaged.any():
            step, material, column = (int(i) for i in np.argwhere(damaged)[0])
            raise ReadError(f"{shown(path)}: material {material_ids[material]} at step {step} has "
                            f"{number[step, material, column]:g} atoms of {names[column]}; a negative amount "
                            "beyond the solver's round-off is a damaged file")
        number = np.where(negative, 0.0, number)
    return number


def _one_name_each(path: str, names: list[str]) -> None:
    """Refuses two nuclide groups that are spellings of one nuclide (Cs137 and Cs-137):
    which of them holds the atoms would be a guess."""
    seen: dict[str, str] = {}
    for name in names:
        try:
            ours = velmora.normalise(name)
        except velmora.NuclideNameError:
            continue  # refused below if it holds atoms
        if ours in seen:
            raise _damaged(path, f"the nuclide groups {seen[ours]!r} and {name!r}, two spellings of {ours}")
        seen[ours] = name


def _read(path: str, drop_unknown: bool, decay_data: velmora.DecayData | None) -> DepletionResults:
    h5py = require("h5py", "openmc", "OpenMC depletion results")
    np = require("numpy", "openmc", "OpenMC depletion results")
    try:
        with open(path, "rb") as raw:
            signature = raw.read(len(HDF5_SIGNATURE))
            size = os.fstat(raw.fileno()).st_size
    except OSError as error:
        raise ReadError(f"{shown(path)}: cannot be read: {error.strerror or error}") from None
    if signature != HDF5_SIGNATURE:
        raise ReadError(f"{shown(path)}: not an HDF5 file, so not OpenMC depletion results")
    try:
        f = h5py.File(path, "r")
    except OSError as error:
        raise ReadError(f"{shown(path)}: a truncated or damaged HDF5 file ({first_line(error)})") from None
    with f:
        filetype = f.attrs.get("filetype")
        if filetype is None or _text(filetype) != FILETYPE:
            what = "it has no filetype" if filetype is None else f"its filetype is {_text(filetype)[:80]!r}"
            raise ReadError(f"{shown(path)}: an HDF5 file but not OpenMC depletion results ({what})")
        raw_version = f.attrs.get("version")
        try:
            version = tuple(int(v) for v in np.asarray(raw_version).ravel()[:3])
        except (TypeError, ValueError, OverflowError):
            version = ()
        if version not in VERSIONS:
            raise ReadError(f"{shown(path)}: OpenMC depletion results of format version "
                            f"{'.'.join(map(str, version)) or repr(raw_version)[:80]}, which velmora does not read "
                            f"(it reads {', '.join(f'{a}.{b}' for a, b in VERSIONS)})")
        datasets = {name: _dataset(path, f, name, size) for name in ("number", "time", "source_rate")}
        by_index = _materials(path, f)
        indices = _nuclide_indices(path, f)

        # Before version 1.2 every step kept each stage of its integrator; the first is the step's start.
        shapes = {name: item.shape for name, item in datasets.items()}
        number_shape, rate_shape = shapes["number"], shapes["source_rate"]
        if len(number_shape) == 4:
            number_shape = (number_shape[0],) + number_shape[2:]
        if len(rate_shape) == 2:
            rate_shape = rate_shape[:1]
        steps = number_shape[0] if len(number_shape) == 3 else -1
        n_materials, n_nuclides = len(by_index), len(indices)
        if (len(number_shape) != 3 or steps < 1 or number_shape[1:] != (n_materials, n_nuclides)
                or shapes["time"] != (steps, 2) or rate_shape != (steps,)
                or sorted(by_index) != list(range(n_materials)) or sorted(indices.values()) != list(range(n_nuclides))):
            raise ReadError(f"{shown(path)}: OpenMC depletion results whose datasets do not fit together (number "
                            f"{shapes['number']}, time {shapes['time']}, source_rate {shapes['source_rate']}, "
                            f"{n_materials} materials, {n_nuclides} nuclides); the file is damaged")
        number = datasets["number"][:, 0] if datasets["number"].ndim == 4 else datasets["number"][()]
        time = np.asarray(datasets["time"][()], dtype=np.float64)
        source_rate = datasets["source_rate"][()]
        source_rate = np.asarray(source_rate[:, 0] if source_rate.ndim == 2 else source_rate, dtype=np.float64)

    _check_times(path, time, source_rate)
    names = [""] * n_nuclides
    for name, index in indices.items():
        names[index] = name
    _one_name_each(path, names)
    material_ids = tuple(by_index[i][0] for i in range(n_materials))
    number = _check_inventory(path, np.asarray(number, dtype=np.float64), material_ids, names)

    # Only the nuclides with atoms somewhere are kept, read as velmora names them.
    present = np.flatnonzero((number > 0).any(axis=(0, 1)))
    kept = canonical_names([names[i] for i in present.tolist()], path)
    unknown = set(unknown_nuclides(kept, decay_data))
    if unknown:
        columns = [i for i, name in enumerate(kept) if name in unknown]
        totals = number.sum(axis=-1)
        shares = (number[:, :, present[columns]] / np.where(totals > 0, totals, 1.0)[..., None]).max(axis=(0, 1))
        refuse_or_drop_unknown(path, {kept[c]: float(s) for c, s in zip(columns, shares)}, drop_unknown)
        keep = [i for i, name in enumerate(kept) if name not in unknown]
        present, kept = present[keep], [kept[i] for i in keep]
    return DepletionResults(
        path, (version[0], version[1]), material_ids, {key: volume for key, volume in by_index.values()},
        tuple(time[:, 0].tolist()), tuple(time[:, 1].tolist()), tuple(source_rate.tolist()), tuple(kept),
        np.ascontiguousarray(number[:, :, present]), decay_data)


def first_line(error: BaseException) -> str:
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def read_openmc_depletion(path: str | os.PathLike[str], *, drop_unknown: bool = False,
                          decay_data: velmora.DecayData | None = None) -> DepletionResults:
    """Reads an OpenMC depletion results file (``depletion_results.h5``).

    The materials are built with `decay_data`, whose half-lives give their
    activities: by default velmora's own tables (ENDF/B-VIII.0, the data of
    OpenMC's default chain). A run depleted with another chain (JEFF, CASL)
    gives its half-lives with ``decay_data=velmora.DecayData.from_chain_xml(
    "chain.xml")``; masses are always velmora's.

    ``shutdown_step`` is the step whose atoms are the inventory at shutdown
    (the end of the last step with a source), or None when the file holds none;
    ``cooling_series`` starts there.

    A nuclide the decay data does not know is an UnknownNuclideError naming
    it; with ``drop_unknown=True`` such nuclides are left out, with a warning
    that names each one and its largest share of a material's atoms. A file
    that is not depletion results, or is damaged (a dataset, attribute or link
    of the wrong kind or shape, times out of order, a negative or NaN source
    rate or volume, two spellings of one nuclide), is a ReadError naming the
    file and the problem. Needs h5py: ``pip install velmora[openmc]``.

    Parameters
    ----------
    path : str or os.PathLike
        The results file (HDF5).
    drop_unknown : bool, optional
        Leave out, with a warning, the nuclides the decay data does not know.
    decay_data : DecayData, optional
        The half-lives the materials' activities use; velmora's own when None.

    Returns
    -------
    DepletionResults
        The materials, steps [s], volumes [cm3] and source rates of the file.

    Raises
    ------
    TypeError
        `path` is not a path, or `decay_data` not a DecayData.
    velmora.io.ReadError
        The file cannot be read as depletion results (a ValueError naming the file).
    velmora.UnknownNuclideError
        A nuclide the decay data does not know, without ``drop_unknown`` (a KeyError).
    velmora.io.MissingExtraError
        h5py is not installed (an ImportError)."""
    path = file_path(path)
    if decay_data is not None and not isinstance(decay_data, velmora.DecayData):
        raise TypeError(f"decay_data must be a velmora.DecayData, not {type(decay_data).__name__}")
    try:
        # What h5py or NumPy warn of while reading is not about the file; only velmora's own warnings are kept.
        return once_per_call(lambda: _read(path, drop_unknown, decay_data))
    except (ReadError, velmora.UnknownNuclideError, ImportError):
        raise
    except (OSError, KeyError, ValueError, TypeError, IndexError, RuntimeError, OverflowError,
            MemoryError) as error:
        # h5py reports a file cut short or damaged inside as one of these, at whichever read meets the damage.
        raise ReadError(f"{shown(path)}: a truncated or damaged HDF5 file ({first_line(error)})") from None


def _density(value: Any) -> float:
    """An atom density as get_nuclide_atom_densities gives it: a number, or before
    OpenMC 0.14 the pair (nuclide, density)."""
    if isinstance(value, tuple) and len(value) == 2:
        value = value[1]
    return float(value)


def material_from_openmc(material: Any) -> Material:
    """``Material.from_openmc``: an openmc.Material, or any object with its
    ``get_nuclide_atom_densities()`` (atoms per barn-cm), ``name`` and ``volume``
    (cm3). Without a volume the material holds the atom densities (the mass
    density follows from them); with one, the atom counts in that volume."""
    # Two materials are built from one; what they warn of is said once, at the caller's line.
    return once_per_call(lambda: _from_openmc(material))


def _from_openmc(material: Any) -> Material:
    getter = getattr(material, "get_nuclide_atom_densities", None)
    if getter is None:
        raise TypeError(f"Material.from_openmc takes an openmc.Material or an object with its "
                        f"get_nuclide_atom_densities(), not {type(material).__name__}")
    densities = {nuclide: _density(value) for nuclide, value in dict(getter()).items()}
    name = getattr(material, "name", None) or ""
    volume = getattr(material, "volume", None)
    present = {nuclide: density for nuclide, density in densities.items() if density != 0.0}
    # The densities, names and volume are checked as atom densities first, so that a
    # bad one is reported as such rather than as the atom count it would give.
    per_volume = Material.from_atom_densities(present, volume=volume, name=name)
    if volume is None:
        return per_volume
    volume = float(volume)
    return Material({nuclide: density * BARN_CM * volume for nuclide, density in present.items()},
                    volume=volume, name=name)

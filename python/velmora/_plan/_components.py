"""The components of a facility and where their inventories come from: Materials
given directly, every material of OpenMC depletion results at shutdown, FISPACT-II
runs, and a CSV file that lists components with their inventory files."""

from __future__ import annotations

import csv
import io
import math
import os
from collections.abc import Iterable, Iterator, Mapping
from dataclasses import dataclass
from typing import Any

from velmora import _core
from velmora._presentation import escaped, shown


class ComponentError(_core.Error, ValueError):
    """A component, or the file that lists or holds it, cannot be read; the message
    names the file and the component."""


@dataclass(frozen=True)
class Component:
    """One item of a facility's inventory: its name, its mass in grams (or a density in
    g/cm3 and a volume in cm3, whose product is the mass) and its inventory, a Material
    of the composition the whole component has.

    ``mass``, ``density`` and ``volume`` left None are taken from the material where it
    has them (a material of atom counts weighs its atoms; OpenMC results give the volume,
    FISPACT-II output the density)."""

    name: str
    material: _core.Material
    mass: float | None = None
    density: float | None = None
    volume: float | None = None

    def resolved_mass(self) -> float | None:
        """The component's mass in grams, or None when nothing gives one.

        Returns
        -------
        float or None
            [g] ``mass``, else ``density`` times ``volume``, else the material's own mass.
        """
        if self.mass is not None:
            return self.mass
        if self.density is not None and self.volume is not None:
            return self.density * self.volume
        try:
            return self.material.mass
        except _core.InsufficientDataError:
            return None

    def resolved_density(self) -> float | None:
        """The component's mass density in g/cm3, or None when nothing gives one.

        Returns
        -------
        float or None
            [g/cm3] ``density``, else ``mass`` over ``volume``, else the material's own density.
        """
        if self.density is not None:
            return self.density
        if self.mass is not None and self.volume is not None:
            return self.mass / self.volume
        try:
            return self.material.density
        except _core.InsufficientDataError:
            return None


def _positive(value: Any, what: str, component: str) -> float | None:
    if value is None:
        return None
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ComponentError(f"component {escaped(component)!r}: the {what}, {value!r}, is not a number") from None
    if not (math.isfinite(number) and number > 0):
        raise ComponentError(f"component {escaped(component)!r}: the {what}, {value!r}, must be a positive, "
                             "finite number")
    return number


def component(name: str, material: _core.Material, *, mass: float | None = None, density: float | None = None,
              volume: float | None = None) -> Component:
    """A component with its numbers checked: each given one positive and finite."""
    if not isinstance(material, _core.Material):
        raise TypeError(f"component {escaped(str(name))!r}: the inventory must be a Material, not "
                        f"{type(material).__name__}")
    return Component(str(name), material, _positive(mass, "mass", name), _positive(density, "density", name),
                     _positive(volume, "volume", name))


def as_components(items: Any) -> list[Component]:
    """The components of `items`: Components, Materials (named by their name, or by their place),
    mappings with the keys ``name``, ``material`` and optionally ``mass``, ``density``,
    ``volume``, or the path of a file (see ``read_components``)."""
    if isinstance(items, (str, os.PathLike, Component, _core.Material, Mapping)):
        items = [items]
    out: list[Component] = []
    for place, item in enumerate(items):
        if isinstance(item, Component):
            out.append(item)
        elif isinstance(item, _core.Material):
            out.append(component(item.name or f"component {place}", item))
        elif isinstance(item, Mapping):
            unknown = set(item) - {"name", "material", "mass", "density", "volume"}
            if unknown or "material" not in item:
                raise ValueError(f"component {place}: a component is given by the keys name, material and "
                                 f"optionally mass, density, volume; not {sorted(map(str, item))}")
            out.append(component(item.get("name") or f"component {place}", item["material"], mass=item.get("mass"),
                                 density=item.get("density"), volume=item.get("volume")))
        elif isinstance(item, (str, os.PathLike)):
            out.extend(read_components(item))
        else:
            raise TypeError(f"component {place}: expected a Material, a Component, a mapping or a file name, "
                            f"not {type(item).__name__}")
    names: dict[str, int] = {}
    for place, item in enumerate(out):
        if item.name in names:
            raise ValueError(f"two components are named {escaped(item.name)!r} (components {names[item.name]} and "
                             f"{place}, counted from 0); give each its own name")
        names[item.name] = place
    return out


# ---------------------------------------------------------------- files

def read_components(path: str | os.PathLike[str]) -> list[Component]:
    """The components a file holds: every material of OpenMC depletion results at shutdown, the
    inventory at shutdown of FISPACT-II output, or the components a CSV file lists.

    Parameters
    ----------
    path : str or os.PathLike
        The file: OpenMC depletion results, FISPACT-II output, or a CSV list of components
        (columns ``component``, ``file`` and optionally ``mass`` [g], ``density`` [g/cm3],
        ``volume`` [cm3], ``material``, ``kind``).

    Returns
    -------
    list of Component
        The components, in the order of the file.

    Raises
    ------
    ComponentError
        The file, or an inventory file a list names, cannot be read, or holds no inventory at or
        after shutdown; the message names the file, its line and the component (a ValueError).
    """
    from velmora.io import file_kind

    try:
        kind = file_kind(path)
    except OSError as error:
        raise ComponentError(f"{shown(path)}: cannot be read: {error.strerror or error}") from error
    if kind == "openmc":
        return list(_openmc_components(path))
    if kind == "fispact":
        return [_fispact_component(path, None)]
    return read_component_list(path)


def _shutdown_or_first_cooling(output: Any) -> int:
    step = output.shutdown_step
    return output.first_cooling_step if step is None else step


def _openmc_components(path: str | os.PathLike[str], material: str | None = None,
                       name: str | None = None) -> Iterator[Component]:
    from velmora.io import read_openmc_depletion

    results = read_openmc_depletion(path)
    step = _shutdown_or_first_cooling(results)
    if step >= len(results):
        raise ComponentError(f"{shown(path)}: holds no inventory at or after shutdown")
    base = os.path.splitext(os.path.basename(os.fspath(path)))[0]
    ids = results.material_ids if material is None else (material,)
    for key in ids:
        label = name if name is not None else f"{base} material {key}"
        yield component(label, results.material(key, step))


def _fispact_component(path: str | os.PathLike[str], name: str | None) -> Component:
    from velmora.io import read_fispact

    output = read_fispact(path)
    step = _shutdown_or_first_cooling(output)
    if step >= len(output):
        raise ComponentError(f"{shown(path)}: holds no inventory at or after shutdown")
    label = name if name is not None else os.path.splitext(os.path.basename(os.fspath(path)))[0]
    return component(label, output.material(step))


# The columns of a list of components; those besides component and file are optional.
LIST_COLUMNS = ("component", "file", "mass", "density", "volume", "material", "kind")
KINDS = {"atoms": _core.Material.from_atom_counts, "masses": _core.Material.from_masses,
         "mass-fractions": _core.Material.from_mass_fractions,
         "bq-per-g": _core.Material.from_specific_activities}


def read_component_list(path: str | os.PathLike[str]) -> list[Component]:
    """The components a CSV file lists, one a row: ``component`` (its name), ``file`` (its inventory:
    OpenMC depletion results, FISPACT-II output, or a CSV file of ``nuclide,amount`` rows, relative to
    the list), and optionally ``mass`` (g), ``density`` (g/cm3), ``volume`` (cm3), ``material`` (the
    material of OpenMC results) and ``kind`` (of a CSV inventory's amounts: atoms, masses,
    mass-fractions or bq-per-g; atoms by default).

    Parameters
    ----------
    path : str or os.PathLike
        The CSV list; the inventory files it names are found relative to it.

    Returns
    -------
    list of Component
        A component per row, in the order of the rows.

    Raises
    ------
    ComponentError
        The list cannot be read, its header lacks a column or names an unknown one, or a row's
        inventory or numbers cannot be read; the message names the list, the line and the
        component (a ValueError).
    """
    try:
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as error:
        raise ComponentError(f"{shown(path)}: cannot be read as a list of components: {error}") from error
    rows = [row for row in csv.reader(io.StringIO(text)) if row and not row[0].lstrip().startswith("#")]
    if not rows:
        raise ComponentError(f"{shown(path)}: lists no components (a header row naming the columns "
                             f"{', '.join(LIST_COLUMNS)} is needed)")
    header = [cell.strip().lower() for cell in rows[0]]
    missing = [c for c in ("component", "file") if c not in header]
    unknown = [c for c in header if c not in LIST_COLUMNS]
    if missing or unknown:
        raise ComponentError(f"{shown(path)}: the header must name the columns component and file (and may name "
                             f"mass, density, volume, material, kind); it names {', '.join(header) or 'nothing'}")
    base = os.path.dirname(os.fspath(path))
    out = []
    for line, row in enumerate(rows[1:], start=2):
        cells = {column: (row[i].strip() if i < len(row) else "") for i, column in enumerate(header)}
        name = cells["component"] or f"line {line}"
        try:
            out.append(_listed(os.path.join(base, cells["file"]), name, cells))
        except ComponentError as error:
            raise ComponentError(f"{shown(path)}, line {line}: {error}") from error
        except (_core.Error, OSError, ValueError) as error:
            raise ComponentError(f"{shown(path)}, line {line}: component {escaped(name)!r}: its inventory "
                                 f"{shown(cells['file'])} cannot be read: {error}") from error
    return out


def _listed(file: str, name: str, cells: Mapping[str, str]) -> Component:
    from velmora.io import file_kind

    if not cells["file"]:
        raise ComponentError(f"component {escaped(name)!r} names no inventory file")
    numbers = {key: cells.get(key) or None for key in ("mass", "density", "volume")}
    kind = file_kind(file)
    if kind == "openmc":
        found = list(_openmc_components(file, cells.get("material") or None, name))
        if len(found) != 1:
            raise ComponentError(f"component {escaped(name)!r}: {shown(file)} holds {len(found)} materials; "
                                 "name one in the material column")
        material = found[0].material
    elif kind == "fispact":
        material = _fispact_component(file, name).material
    else:
        material = _csv_inventory(file, cells.get("kind") or "atoms", name)
    return component(name, material, **numbers)


def _csv_inventory(file: str, kind: str, name: str) -> _core.Material:
    if kind not in KINDS:
        raise ComponentError(f"component {escaped(name)!r}: the kind {kind!r} is not one of {', '.join(KINDS)}")
    with open(file, encoding="utf-8", newline="") as f:
        rows = [row for row in csv.reader(f) if row and not row[0].lstrip().startswith("#")]
    amounts: dict[str, float] = {}
    for row in rows[1:] if rows and rows[0] and rows[0][0].strip().lower() == "nuclide" else rows:
        if len(row) < 2:
            raise ComponentError(f"component {escaped(name)!r}: {shown(file)}: a row holds no amount: {row!r}")
        amounts[row[0].strip()] = float(row[1])
    return KINDS[kind](amounts, name=name)


def names_of(components: Iterable[Component]) -> list[str]:
    return [c.name for c in components]

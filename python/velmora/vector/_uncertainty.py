"""The index of a vector's items as a function of the inputs of its
uncertainty (the key activities and the fractions): the items' rows of
specific activities, their indices by the module, the slopes of the index
along each input, the regimes of the module's daughter pass, and the
activity at which a key below its detection limit is counted."""

from __future__ import annotations

import itertools
import math
from array import array
from collections.abc import Mapping, Sequence
from typing import Any

from velmora import _core
from velmora._extras import require

# Relative step of the one-sided differences that give the index's sensitivities.
# The index is piecewise linear in the activities, so a small step gives the
# exact slope away from the points where a daughter's activity equals its
# parent's (the slopes on either side then differ, and the larger is taken).
STEP = 1e-7

# Items per call of assess_many when each item needs its own sensitivities.
ROWS_PER_CALL = 200_000

# Relative distance from a kink of the index at which a key below its detection
# limit is also tried on either side: the index may jump there (a daughter at the
# equilibrium tolerance of its parent), so its value on the far side of the kink
# is not the value at it. Far above the rounding of the ratios that place a kink,
# far below any difference a measurement could make.
BESIDE = 1e-9

# A key activity this far below the largest of its item is stepped from the
# largest: a step relative to itself would be lost below the smallest double.
NEGLIGIBLE = 1e-200


def arrays() -> Any:
    """NumPy, imported when first needed (the ``arrays`` extra)."""
    return require("numpy", "arrays", "assessing many items at once")


def index_rows(nuclides: Sequence[str], rows: Any, limit_set: str | _core.LimitSet, density: float | None,
                flags: dict[str, bool]) -> Any:
    """The index against ``limit_set`` of each row of specific activities, by the batch path."""
    indices, _ = _core.assess_many(nuclides, rows, kind="specific_activities", density=density, sets=[limit_set],
                                   metal=flags["metal"], apply_default_limit=flags["apply_default_limit"],
                                   exclude_daughters=flags["exclude_daughters"])
    return indices


class Model:
    """The index as a function of the inputs of its uncertainty: the key
    activities and the logarithms of the fractions. The nuclides are ordered
    key by key, so that the activities scaled from one key are adjacent."""

    def __init__(self, vector: Any, keys: Sequence[str], scaling: Mapping[str, str] | None) -> None:
        ratios = vector.ratios(keys, scaling)
        self.keys = [_core.normalise(key) for key in keys]
        order = sorted(ratios, key=lambda n: self.keys.index(ratios[n][0]))
        self.nuclides = order
        self.column_key = [self.keys.index(ratios[n][0]) for n in order]
        self.column_ratio = [ratios[n][1] for n in order]
        self.spans = [(self.column_key.index(k), len(order) - self.column_key[::-1].index(k))
                      for k in range(len(self.keys))]
        self.relative = [vector.uncertainties.get(n, 0.0) for n in order]
        self.ties = {n: ratios[n][0] for n in order}
        # The inputs stepped, in the order of the rows of perturbed(): each key's
        # activity, then each fraction that has an uncertainty.
        self.steps: list[tuple[str, int]] = [("key", k) for k in range(len(self.keys))]
        self.steps += [("fraction", j) for j in range(len(order)) if self.relative[j]]

    def rows(self, key_values: Any) -> Any:
        """The specific activities of each item (a row per item of key activities)."""
        np = arrays()
        ratios = np.asarray(self.column_ratio)
        out = np.empty((len(key_values), len(self.nuclides)))
        for k, (first, stop) in enumerate(self.spans):
            np.multiply.outer(key_values[:, k], ratios[first:stop], out=out[:, first:stop])
        return out

    def activities(self, keys: Sequence[float]) -> list[float]:
        """The specific activities of one item of these key activities."""
        return [keys[c] * r for c, r in zip(self.column_key, self.column_ratio)]

    def perturbed(self, keys: Sequence[float]) -> list[list[float]]:
        """The activities of one item, then of the two one-sided steps (up, down) of each input of ``steps``."""
        base = self.activities(keys)
        rows = [base]
        scale = max(keys) if max(keys) > 0 else 1.0
        for what, which in self.steps:
            for sign in (1, -1):
                if what == "key":
                    value = keys[which]
                    moved = list(keys)
                    if sign > 0:
                        moved[which] = value + self.key_step(value, scale)
                    elif self.steps_down(value, scale):
                        moved[which] = value - self.key_step(value, scale)
                    rows.append(self.activities(moved))
                elif self.ties[self.nuclides[which]] == self.nuclides[which]:
                    # The key's own fraction moves every nuclide scaled from it the other way.
                    key = self.nuclides[which]
                    rows.append([a / (1 + sign * STEP) if self.ties[n] == key and n != key else a
                                 for n, a in zip(self.nuclides, base)])
                else:
                    row = list(base)
                    row[which] = base[which] * (1 + sign * STEP)
                    rows.append(row)
        return rows

    @staticmethod
    def steps_down(value: float, scale: float) -> bool:
        """Whether a key activity is stepped down as well as up (not at zero, nor next to it)."""
        return value > NEGLIGIBLE * scale

    @classmethod
    def key_step(cls, value: float, scale: float) -> float:
        return STEP * (value if cls.steps_down(value, scale) else scale)

    def evaluate(self, rows: Sequence[Sequence[float]], limit_set: str | _core.LimitSet, density: float | None,
                 flags: dict[str, bool], volume: float | None = None) -> list[float]:
        """The index of each row of specific activities (in the order of ``nuclides``)."""
        if volume is not None:  # a total activity needs the mass, which assess_many does not take
            return [_core.clearance_index(_core.Material.from_specific_activities(
                dict(zip(self.nuclides, row)), density=density, volume=volume), limit_set, **flags).index
                for row in rows]
        column: list[float] = []
        for first in range(0, len(rows), ROWS_PER_CALL):
            chunk = rows[first:first + ROWS_PER_CALL]
            flat = array("d", (a for row in chunk for a in row))
            matrix = memoryview(flat).cast("B").cast("d", [len(chunk), len(self.nuclides)])
            column += [row[0] for row in index_rows(self.nuclides, matrix, limit_set, density, flags).tolist()]
        return column

    def slopes(self, items: Sequence[Sequence[float]], limit_set: str | _core.LimitSet, density: float | None,
               flags: dict[str, bool], volume: float | None = None) -> list[list[float]]:
        """For each item, the slope of the index along each input of ``steps``:
        dI/dA for a key activity, dI/d(ln fraction) for a fraction; of the two
        one-sided slopes, the larger in magnitude."""
        all_rows: list[list[float]] = []
        for keys in items:
            all_rows.extend(self.perturbed(keys))
        column = self.evaluate(all_rows, limit_set, density, flags, volume)
        per_item = 1 + 2 * len(self.steps)
        slopes = []
        for i, keys in enumerate(items):
            first = i * per_item
            base = column[first]
            scale = max(keys) if max(keys) > 0 else 1.0
            item = []
            for n, (what, which) in enumerate(self.steps):
                h = self.key_step(keys[which], scale) if what == "key" else STEP
                up, down = column[first + 1 + 2 * n], column[first + 2 + 2 * n]
                item.append(max((up - base) / h, (base - down) / h, key=abs))
            slopes.append(item)
        return slopes

    def uncertainty(self, key_values: Any, key_sigma: Any, limit_set: str | _core.LimitSet, density: float | None,
                    flags: dict[str, bool], volume: float | None = None) -> Any:
        """u(index) of each item (rows of key activities and their standard uncertainties).

        The index is proportional to the activities as a whole (every rule of
        the daughter pass compares activities with one another), so each item
        is scaled by a power of two to a largest key activity near one: the
        steps of the slopes and the squares of the sum then neither underflow
        nor overflow, and the uncertainty is scaled back at the end.

        Within one regime of the daughter pass (the same outcome of each of its
        comparisons) the index is linear in the activities: the slope along a
        key activity is the same for every item, and the slope along a fraction
        is proportional to the activity of its key. The slopes of one item of
        each regime therefore serve every item of it."""
        if len(key_values) == 1:
            keys, sigma = [float(a) for a in key_values[0]], [float(u) for u in key_sigma[0]]
            _, exponent = math.frexp(max(keys))
            keys = [math.ldexp(a, -exponent) for a in keys]
            sigma = [math.ldexp(u, -exponent) for u in sigma]
            slopes = self.slopes([keys], limit_set, density, flags, volume)[0]
            terms = [slope * (sigma[which] if what == "key" else self.relative[which])
                     for (what, which), slope in zip(self.steps, slopes)]
            largest = max((abs(t) for t in terms), default=0.0)
            if not largest > 0:
                return [0.0]
            scaled = largest * math.sqrt(math.fsum((t / largest) ** 2 for t in terms))
            try:
                return [math.ldexp(scaled, exponent)]
            except OverflowError:  # beyond the largest double, as an index of such activities may be
                return [math.inf]
        np = arrays()
        values, sigma = np.asarray(key_values, dtype=float), np.asarray(key_sigma, dtype=float)
        _, exponent = np.frexp(values.max(axis=1))
        values, sigma = np.ldexp(values, -exponent[:, None]), np.ldexp(sigma, -exponent[:, None])
        labels, representatives = self.regimes(values, limit_set, flags["exclude_daughters"])
        by_key = np.zeros((len(representatives), len(self.keys)))
        by_activity = np.zeros((len(representatives), len(self.keys)))
        reps = [values[r].tolist() for r in representatives]
        for g, (rep, slopes) in enumerate(zip(reps, self.slopes(reps, limit_set, density, flags))):
            for (what, which), slope in zip(self.steps, slopes):
                if what == "key":
                    by_key[g, which] = slope
                else:
                    k = self.column_key[which]
                    if rep[k] > 0:
                        by_activity[g, k] += (slope * self.relative[which] / rep[k]) ** 2
        scaled = np.sqrt(((by_key[labels] * sigma) ** 2).sum(axis=1) + (by_activity[labels] * values ** 2).sum(axis=1))
        with np.errstate(over="ignore"):
            return np.ldexp(scaled, exponent)

    def comparisons(self, limit_set: str | _core.LimitSet, exclude_daughters: bool) -> list[tuple[int, int, float]]:
        """The comparisons the module's daughter pass may make between nuclides
        of the vector, as (m, n, t) by column: where the activity of m meets t
        times that of n, the outcome of a comparison may change and the index
        may bend or jump (see ``velmora.daughter_comparisons``)."""
        return _core.daughter_comparisons(self.nuclides, limit_set, exclude_daughters=exclude_daughters)

    def regimes(self, values: Any, limit_set: str | _core.LimitSet, exclude_daughters: bool) -> tuple[Any, Any]:
        """A label per item naming its regime of the daughter pass, and one item of each regime."""
        np = arrays()
        ratios = self.column_ratio

        def activity(j: int) -> Any:
            return values[:, self.column_key[j]] * ratios[j]

        tests = [values[:, k] > 0 for k in range(len(self.keys))]
        for m, n, t in self.comparisons(limit_set, exclude_daughters):
            a_m, a_n = activity(m), t * activity(n)
            tests += [a_m <= a_n, a_m == a_n]
        signature = np.packbits(np.column_stack(tests), axis=1)
        _, representatives, labels = np.unique(signature, axis=0, return_index=True, return_inverse=True)
        return labels.reshape(-1), representatives

    # Keys below their detection limits

    def candidates(self, keys: Sequence[float], below: Sequence[bool],
                   comparisons: Sequence[tuple[int, int, float]]) -> list[list[float]]:
        """The key activities to try for one item whose keys marked ``below``
        are detection limits, each to be counted anywhere between zero and it.

        Between two kinks the index is linear in each key activity, so its
        largest value over the box of the free keys is reached at (or just
        beside) a corner of the cells the kinks cut it into. Each free key
        takes its limit, zero, just above zero, each point where one of its
        nuclides meets a nuclide of a measured key (``comparisons``), and,
        through the nuclides of two free keys, each point where it meets
        another free key at one of that key's own values; every such point
        also just below and just above. The points returned are every
        combination of these values, the one with each free key at its limit
        first."""
        free = [k for k, mark in enumerate(below) if mark]
        if not free:
            return [list(keys)]
        links: list[tuple[int, int, float]] = []  # (i, j, f): the free key i meets key j at i = f * j
        for m, n, t in comparisons:
            i, j = self.column_key[m], self.column_key[n]
            r_m, r_n = self.column_ratio[m], self.column_ratio[n]
            if i == j or not (r_m > 0 and r_n > 0):
                continue  # their ratio is the vector's whatever the key: they never cross
            if below[i]:
                links.append((i, j, t * r_n / r_m))
            if below[j]:
                links.append((j, i, r_m / (t * r_n)))
        values: dict[int, set[float]] = {k: set() for k in free}
        for i, j, f in links:
            if not below[j]:
                values[i].add(f * keys[j])
        for _ in range(len(free) - 1):
            known = {k: list(v) + [keys[k]] for k, v in values.items()}
            for i, j, f in links:
                if below[j]:
                    values[i].update(f * v for v in known[j])
        axes = []
        for k in free:
            limit = keys[k]
            points = {0.0, limit * BESIDE}
            for v in values[k]:
                if 0 < v < limit:
                    points.update((v, v * (1 - BESIDE), min(v * (1 + BESIDE), limit)))
            points.discard(limit)
            axes.append([limit, *sorted(points)])
        out = []
        for combination in itertools.product(*axes):
            point = list(keys)
            for k, v in zip(free, combination):
                point[k] = v
            out.append(point)
        return out

    def worst_case(self, items: Sequence[Sequence[float]], marks: Sequence[Sequence[bool]],
                   limit_set: str | _core.LimitSet, density: float | None, flags: dict[str, bool],
                   volume: float | None = None) -> list[list[float]]:
        """For each item, its key activities with each key marked below its
        detection limit at the value in [0, limit] that gives the largest index
        (of equal indices, the one listed first by :meth:`candidates`)."""
        comparisons = self.comparisons(limit_set, flags["exclude_daughters"])
        tried = [self.candidates(keys, below, comparisons) for keys, below in zip(items, marks)]
        rows = [self.activities(point) for points in tried for point in points]
        column = self.evaluate(rows, limit_set, density, flags, volume)
        chosen = []
        first = 0
        for points in tried:
            indices = column[first:first + len(points)]
            best = max(range(len(points)), key=lambda c: (indices[c], -c))
            chosen.append(points[best])
            first += len(points)
        return chosen

"""Characteristic limits of a counting measurement (ISO 11929-1 and -2).

A key nuclide's activity on site comes from counting: gross counts in a time,
background counts in a time, and a calibration factor w (1 / (efficiency x
mass x emission probability), say) with its own standard uncertainty. The
model is

    y = w (R_g - R_0 - x),   R_g = n_g / t_g,   R_0 = n_0 / t_0,

with x an optional further rate subtracted with its own standard uncertainty
(an interfering line, a blank; several are added and their uncertainties
added in quadrature before they are given). Its characteristic limits:

- the primary result y and its standard uncertainty u(y);
- the decision threshold y* = k_alpha ũ(0): an effect is recognised when y > y*;
- the detection limit y#, the solution of y# = y* + k_beta ũ(y#): the smallest
  true value the method recognises with probability 1 - beta; it does not
  exist when the relative uncertainty of y at large values (u_rel(w), with
  preset counts also 1/sqrt(n_g)) times k_beta is 1 or more;
- the best estimate and its uncertainty, and the probabilistically symmetric
  coverage interval, from the normal distribution of y cut off at zero,
  with omega = Phi(y / u(y)).

ũ(ỹ) is the uncertainty function: u(y) for a true value ỹ, the gross rate
varied (R̃_g = ỹ / w + R_0 + x) with the background, x and w fixed. With the
counts Poisson (``preset="time"``) u²(R_g) = R_g / t_g; with preset counts
(``preset="counts"``, the times random) u²(R_g) = R_g² / n_g; either way
ũ²(ỹ) is a quadratic in ỹ, so y# has a closed form.

``method="monte-carlo"`` finds the same quantities by drawing the inputs
(ISO 11929-2): each count from a gamma distribution of shape n (the mean and
variance the analytic model gives it), w from a normal distribution or from
draws the caller makes of its own model (``calibration_draws``), x from a
normal distribution. y* is the (1 - alpha) quantile of y drawn at a true value
of zero, y# the true value whose draws have their beta quantile at y*, and
the best estimate, its uncertainty and the interval are those of the draws
of y at or above zero.

Scalars give one result of floats (pure Python); any input given as a
sequence or array gives arrays, one value per item (NumPy, imported then).
"""

from __future__ import annotations

import math
import numbers
import statistics
from dataclasses import dataclass
from typing import Any

from velmora._extras import require

__all__ = ["CharacteristicLimits", "characteristic_limits"]

PRESETS = ("time", "counts")
METHODS = ("analytic", "monte-carlo")

# Below this y / u(y) the normal distribution cut off at zero is, to a double,
# an exponential one: Phi(z) underflows, and its limits are taken instead.
DEEP = -37.0

# The Monte Carlo search for the detection limit: the relative width of the
# bracket at which it stops, the most evaluations it makes, and how far above
# the decision threshold it looks before it says there is none.
SEARCH_TOLERANCE = 1e-7
SEARCH_STEPS = 200
SEARCH_REACH = 1e9

_NORMAL = statistics.NormalDist()


@dataclass(frozen=True)
class CharacteristicLimits:
    """The characteristic limits of a counting measurement, in the units of w
    times 1/s (Bq/g when w turns counts per second into Bq/g).

    With arrays in, every number is an array with one value per item; an item
    whose detection limit does not exist has NaN there, and ``result[i]`` is
    the result of item i alone."""

    value: Any
    """y, the primary result."""
    uncertainty: Any
    """u(y), its standard uncertainty."""
    decision_threshold: Any
    """y*: an effect is recognised when y exceeds it."""
    detection_limit: Any
    """y#, or None where it does not exist (``detection_limit_note`` says why)."""
    best_estimate: Any
    best_estimate_uncertainty: Any
    lower: Any
    """The lower limit of the probabilistically symmetric coverage interval."""
    upper: Any
    k_alpha: float = 1.645
    k_beta: float = 1.645
    gamma: float = 0.05
    preset: str = "time"
    method: str = "analytic"
    draws: int | None = None
    seed: int | None = None
    detection_limit_note: str = ""
    """Why the detection limit does not exist, or ''."""

    @property
    def recognised(self) -> Any:
        """y > y*: the measurement shows an effect (an array of marks for many items)."""
        return self.value > self.decision_threshold

    @property
    def has_detection_limit(self) -> Any:
        """Whether the detection limit exists (per item for arrays): it does not where k_beta u_rel(w) >= 1."""
        if _is_array(self.value):
            return self.detection_limit == self.detection_limit  # False where NaN
        return self.detection_limit is not None

    def __len__(self) -> int:
        if not _is_array(self.value):
            raise TypeError("the characteristic limits of one measurement have no length")
        return len(self.value)

    def __getitem__(self, i: int) -> CharacteristicLimits:
        if not _is_array(self.value):
            raise TypeError("the characteristic limits of one measurement are not a sequence")
        limit = float(self.detection_limit[i])
        return CharacteristicLimits(
            float(self.value[i]), float(self.uncertainty[i]), float(self.decision_threshold[i]),
            limit if limit == limit else None, float(self.best_estimate[i]),
            float(self.best_estimate_uncertainty[i]), float(self.lower[i]), float(self.upper[i]), self.k_alpha,
            self.k_beta, self.gamma, self.preset, self.method, self.draws, self.seed,
            "" if limit == limit else self.detection_limit_note)

    def __str__(self) -> str:
        if _is_array(self.value):
            return f"characteristic limits of {len(self)} measurements ({self.method}, preset {self.preset})"
        limit = f"{self.detection_limit:.6g}" if self.detection_limit is not None else "none"
        text = (f"y = {self.value:.6g} ± {self.uncertainty:.6g}; decision threshold {self.decision_threshold:.6g}, "
                f"detection limit {limit}; {'recognised' if self.recognised else 'not recognised'}; "
                f"best estimate {self.best_estimate:.6g} ± {self.best_estimate_uncertainty:.6g}, "
                f"interval {self.lower:.6g} to {self.upper:.6g} ({1 - self.gamma:.3g})")
        return text + (f"\n  {self.detection_limit_note}" if self.detection_limit_note else "")


def characteristic_limits(gross_counts: Any, gross_time: Any, background_counts: Any, background_time: Any,
                          calibration: Any = 1.0, calibration_uncertainty: Any = 0.0, *, preset: str = "time",
                          k_alpha: float = 1.645, k_beta: float = 1.645, gamma: float = 0.05,
                          correction: Any = 0.0, correction_uncertainty: Any = 0.0, method: str = "analytic",
                          draws: int = 100_000, seed: int | None = None,
                          calibration_draws: Any = None) -> CharacteristicLimits:
    """The characteristic limits of y = w (n_g / t_g - n_0 / t_0 - x): see the
    module's description. Times in seconds; ``calibration`` is w and
    ``calibration_uncertainty`` its standard uncertainty; ``correction`` is x
    (a rate, 1/s) and ``correction_uncertainty`` its standard uncertainty.

    ``method="monte-carlo"`` draws ``draws`` values of each input from a
    ``numpy.random.Generator`` seeded with ``seed``; ``calibration_draws``,
    an array of draws of w from the caller's own model of it (a wipe-test
    efficiency spread evenly over a range, say), replaces the normal
    distribution of w, and w and u(w) are then its mean and standard deviation.

    Parameters
    ----------
    gross_counts, background_counts : float or sequence of float
        The counts n_g and n_0 (not negative); a sequence for many items.
    gross_time, background_time : float or sequence of float
        [s] The counting times t_g and t_0 (positive).
    calibration : float or sequence of float, optional
        [Bq/g per count/s] The calibration factor w, 1 by default (positive).
    calibration_uncertainty : float or sequence of float, optional
        [Bq/g per count/s] The standard uncertainty u(w).
    preset : {"time", "counts"}, optional
        Poisson counts in fixed times, or random times for fixed counts.
    k_alpha, k_beta : float, optional
        The quantiles of the errors of the first and second kind, 1.645 each.
    gamma : float, optional
        1 minus the probability of the coverage interval, 0.05 by default.
    correction, correction_uncertainty : float or sequence of float, optional
        [1/s] A further rate x subtracted, and its standard uncertainty.
    method : {"analytic", "monte-carlo"}, optional
        ISO 11929-1 analytically, or ISO 11929-2 by drawing (NumPy).
    draws : int, optional
        How many draws for the Monte Carlo method.
    seed : int, optional
        The seed of the random generator.
    calibration_draws : array of float, optional
        Draws of w from the caller's own model of it.

    Returns
    -------
    CharacteristicLimits
        y and u(y) [Bq/g], the decision threshold, the detection limit (None where there is
        none), the best estimate with its uncertainty and the coverage interval; arrays for
        sequences.

    Raises
    ------
    ValueError
        An argument out of its range, named in the message.
    TypeError
        An argument of the wrong type.
    velmora.io.MissingExtraError
        NumPy is needed (sequences, Monte Carlo) and not installed (an ImportError)."""
    if preset not in PRESETS:
        raise ValueError(f"preset must be 'time' (the counts are Poisson) or 'counts' (the times are random), "
                         f"got {preset!r}")
    if method not in METHODS:
        raise ValueError(f"method must be 'analytic' or 'monte-carlo', got {method!r}")
    for name, k in (("k_alpha", k_alpha), ("k_beta", k_beta)):
        if not _plain(k) or not (math.isfinite(k) and k > 0):
            raise ValueError(f"{name} must be a positive, finite number (1.645 for 5 %), got {k!r}")
    if not _plain(gamma) or not 0 < gamma < 1:
        raise ValueError(f"gamma must lie strictly between 0 and 1 (0.05 for a 95 % interval), got {gamma!r}")
    if method == "monte-carlo":
        if isinstance(draws, bool) or not isinstance(draws, numbers.Integral) or draws < 100:
            raise ValueError(f"draws must be a whole number of at least 100, got {draws!r}")
        if seed is not None and (isinstance(seed, bool) or not isinstance(seed, numbers.Integral)):
            raise ValueError(f"seed must be a whole number or None, got {seed!r}")
    elif calibration_draws is not None:
        raise ValueError("calibration_draws go with method='monte-carlo'")
    if calibration_draws is not None:
        np = _numpy()
        w_draws = np.asarray(calibration_draws, dtype=float)
        if w_draws.ndim != 1 or len(w_draws) < 2 or not np.isfinite(w_draws).all():
            raise ValueError("calibration_draws must be a sequence of at least two finite numbers")
        calibration, calibration_uncertainty = float(w_draws.mean()), float(w_draws.std(ddof=1))
    else:
        w_draws = None
    inputs = {"gross_counts": gross_counts, "gross_time": gross_time, "background_counts": background_counts,
              "background_time": background_time, "calibration": calibration,
              "calibration_uncertainty": calibration_uncertainty, "correction": correction,
              "correction_uncertainty": correction_uncertainty}
    quantiles = dict(k_alpha=float(k_alpha), k_beta=float(k_beta), gamma=float(gamma), preset=preset)
    if any(not _plain(v) for v in inputs.values()):
        return _many(inputs, quantiles, method, int(draws), seed, w_draws)
    inputs = {name: float(value) for name, value in inputs.items()}
    _check_one(inputs, preset)
    if method == "monte-carlo":
        return _monte_carlo(inputs, quantiles, int(draws), None if seed is None else int(seed), w_draws)
    return _analytic(inputs, quantiles, _MATH)


# Checking the inputs

def _plain(value: Any) -> bool:
    """A single number (a NumPy scalar too), not a sequence; not a bool."""
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _is_array(value: Any) -> bool:
    return not isinstance(value, (int, float)) and value is not None


RULES = {
    "gross_counts": "a finite number, not negative",
    "background_counts": "a finite number, not negative",
    "gross_time": "a positive, finite number of seconds",
    "background_time": "a positive, finite number of seconds",
    "calibration": "a positive, finite number",
    "calibration_uncertainty": "a finite number, not negative",
    "correction": "a finite number",
    "correction_uncertainty": "a finite number, not negative",
}


def _bad(name: str, value: Any) -> bool:
    """Whether one value breaks the rule of its argument (NumPy arrays of marks too)."""
    rule = RULES[name]
    finite = abs(value) < math.inf
    if rule.startswith("a positive"):
        return ~(finite & (value > 0)) if _is_array(value) else not (finite and value > 0)
    if "not negative" in rule:
        return ~(finite & (value >= 0)) if _is_array(value) else not (finite and value >= 0)
    return ~finite if _is_array(value) else not finite


def _check_one(inputs: dict[str, Any], preset: str) -> None:
    for name, value in inputs.items():
        if _bad(name, value):
            raise ValueError(f"{name} must be {RULES[name]}, got {value!r}")
    if preset == "counts":
        for name in ("gross_counts", "background_counts"):
            if not inputs[name] > 0:
                raise ValueError(f"{name} must be positive with preset='counts': the time to a preset count of "
                                 f"zero says nothing of the rate, got {inputs[name]!r}")


def _many(inputs: dict[str, Any], quantiles: dict[str, Any], method: str, draws: int, seed: int | None,
          w_draws: Any) -> CharacteristicLimits:
    np = _numpy()
    arrays = {}
    for name, value in inputs.items():
        try:
            raw = np.asarray(value)
        except (TypeError, ValueError):
            raw = None
        if raw is None or raw.dtype.kind not in "iuf":  # not bools, not text
            raise ValueError(f"{name} must be a number or a sequence of numbers, got {value!r}")
        arrays[name] = raw.astype(float)
    try:
        shaped = np.broadcast_arrays(*arrays.values())
    except ValueError:
        raise ValueError("the inputs are sequences of different lengths: "
                         + ", ".join(f"{name} {a.shape}" for name, a in arrays.items() if a.ndim)) from None
    if shaped[0].ndim > 1:
        raise ValueError(f"the inputs are numbers or flat sequences, one value per item; got the shape "
                         f"{shaped[0].shape}")
    arrays = {name: np.atleast_1d(a) for name, a in zip(arrays, shaped)}
    for name, value in arrays.items():
        bad: Any = _bad(name, value)
        if bad.any():
            item = int(np.flatnonzero(bad)[0])
            raise ValueError(f"{name} must be {RULES[name]}, got {float(value[item])!r} for item {item}")
    if quantiles["preset"] == "counts":
        for name in ("gross_counts", "background_counts"):
            zero = arrays[name] <= 0
            if zero.any():
                raise ValueError(f"{name} must be positive with preset='counts': the time to a preset count of zero "
                                 f"says nothing of the rate, got 0 for item {int(np.flatnonzero(zero)[0])}")
    if method == "monte-carlo":
        items = [_monte_carlo({name: float(a[i]) for name, a in arrays.items()}, quantiles, draws, seed, w_draws)
                 for i in range(len(arrays["gross_counts"]))]
        notes = [item.detection_limit_note for item in items if item.detection_limit_note]

        def column(name: str) -> Any:
            return np.array([math.nan if getattr(item, name) is None else getattr(item, name) for item in items],
                            dtype=float)

        return CharacteristicLimits(
            value=column("value"), uncertainty=column("uncertainty"), decision_threshold=column("decision_threshold"),
            detection_limit=column("detection_limit"), best_estimate=column("best_estimate"),
            best_estimate_uncertainty=column("best_estimate_uncertainty"), lower=column("lower"),
            upper=column("upper"), k_alpha=quantiles["k_alpha"], k_beta=quantiles["k_beta"],
            gamma=quantiles["gamma"], preset=quantiles["preset"], method="monte-carlo", draws=draws, seed=seed,
            detection_limit_note=_many_note(notes, len(items)))
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        return _analytic(arrays, quantiles, _NumpyOps(np))


def _many_note(notes: list[str], items: int) -> str:
    if not notes:
        return ""
    return f"{len(notes)} of {items} items have no detection limit; the first: {notes[0]}"


def _numpy() -> Any:
    return require("numpy", "arrays", "characteristic limits of many measurements, or by Monte Carlo,")


# The analytic evaluation, written once for floats and for arrays

class _MathOps:
    """The operations the analytic evaluation needs, on floats."""

    sqrt = staticmethod(math.sqrt)
    exp = staticmethod(math.exp)

    @staticmethod
    def where(condition: bool, a: Any, b: Any) -> Any:
        return a if condition else b

    @staticmethod
    def cdf(z: float) -> float:
        return 0.5 * math.erfc(-z / math.sqrt(2))

    @staticmethod
    def quantile(p: float) -> float:
        return _NORMAL.inv_cdf(p)


_MATH = _MathOps()


class _NumpyOps:
    """The same operations on arrays: the normal distribution through math.erfc
    element by element (NumPy has no erf), its quantile by the algorithm the
    statistics module uses for one value."""

    def __init__(self, np: Any) -> None:
        self.np = np
        self.sqrt = np.sqrt
        self.exp = np.exp
        self.where = np.where

    def cdf(self, z: Any) -> Any:
        np = self.np
        z = np.asarray(z, dtype=float)
        out = np.ones_like(z)  # Phi is 1 to a double above 8.3
        some = z < 8.3
        scaled = (z[some] * -math.sqrt(0.5)).tolist()
        out[some] = np.fromiter(map(math.erfc, scaled), float, len(scaled)) * 0.5
        return out

    def quantile(self, p: Any) -> Any:
        """The normal quantile by Wichura's algorithm AS241 (the one the statistics
        module uses for a single value, good to about 1e-16), on arrays."""
        np = self.np
        p = np.asarray(p, dtype=float)
        q = p - 0.5
        central = np.abs(q) <= 0.425
        if central.all():
            return self._central(q)
        if not central.any():
            return self._tails(p, q)
        out = np.empty_like(p)
        out[central] = self._central(q[central])
        out[~central] = self._tails(p[~central], q[~central])
        return out

    def _central(self, q: Any) -> Any:
        r = 0.180625 - q * q
        return q * _poly(self.np, _CENTRAL_NUM, r) / _poly(self.np, _CENTRAL_DEN, r)

    def _tails(self, p: Any, q: Any) -> Any:
        np = self.np
        with np.errstate(divide="ignore", invalid="ignore"):
            r = np.sqrt(-np.log(np.where(q <= 0, p, 1 - p)))
        near = r <= 5
        if near.all():
            x = _poly(np, _NEAR_NUM, r - 1.6) / _poly(np, _NEAR_DEN, r - 1.6)
        else:
            x = np.empty_like(r)
            rn, rf = r[near] - 1.6, r[~near] - 5.0
            x[near] = _poly(np, _NEAR_NUM, rn) / _poly(np, _NEAR_DEN, rn)
            x[~near] = _poly(np, _FAR_NUM, rf) / _poly(np, _FAR_DEN, rf)
        x = np.where(q < 0, -x, x)
        return np.where((p > 0) & (p < 1), x, np.where(p <= 0, -np.inf, np.inf))


def _poly(np: Any, coefficients: tuple[float, ...], x: Any) -> Any:
    """The polynomial of these coefficients (the highest power first) at x, by Horner's rule."""
    out = x * coefficients[0]
    out += coefficients[1]
    for c in coefficients[2:]:
        out *= x
        out += c
    return out


# The coefficients of AS241, the highest power first: the central region, then
# the tails nearer and farther than exp(-25).
_CENTRAL_NUM = (2.5090809287301226727e+3, 3.3430575583588128105e+4, 6.7265770927008700853e+4,
                4.5921953931549871457e+4, 1.3731693765509461125e+4, 1.9715909503065514427e+3,
                1.3314166789178437745e+2, 3.3871328727963666080e+0)
_CENTRAL_DEN = (5.2264952788528545610e+3, 2.8729085735721942674e+4, 3.9307895800092710610e+4,
                2.1213794301586595867e+4, 5.3941960214247511077e+3, 6.8718700749205790830e+2,
                4.2313330701600911252e+1, 1.0)
_NEAR_NUM = (7.7454501427834140764e-4, 2.2723844989269184583e-2, 2.4178072517745061177e-1,
             1.2704582524523683826e+0, 3.6478483247632046050e+0, 5.7694972214606914055e+0,
             4.6303378461565452959e+0, 1.4234371107496835773e+0)
_NEAR_DEN = (1.0507500716444168432e-9, 5.4759380849953449460e-4, 1.5198666563616457197e-2,
             1.4810397642748007459e-1, 6.8976733498510000455e-1, 1.6763848301838038494e+0,
             2.0531916266377588219e+0, 1.0)
_FAR_NUM = (2.0103343992922881327e-7, 2.7115555687434875782e-5, 1.2426609473880784386e-3,
            2.6532189526576123093e-2, 2.9656057182850489123e-1, 1.7848265399172913358e+0,
            5.4637849111641143699e+0, 6.6579046435011037772e+0)
_FAR_DEN = (2.0442631033899397856e-15, 1.4215117583164458887e-7, 1.8463183175100546818e-5,
            7.8686913114561325910e-4, 1.4875361290850615025e-2, 1.3692988092273580531e-1,
            5.9983220655588793769e-1, 1.0)


def _analytic(inputs: dict[str, Any], quantiles: dict[str, Any], ops: Any) -> CharacteristicLimits:
    n_g, t_g = inputs["gross_counts"], inputs["gross_time"]
    n_0, t_0 = inputs["background_counts"], inputs["background_time"]
    w, u_w = inputs["calibration"], inputs["calibration_uncertainty"]
    x, u_x = inputs["correction"], inputs["correction_uncertainty"]
    k_alpha, k_beta, gamma = quantiles["k_alpha"], quantiles["k_beta"], quantiles["gamma"]
    r_g, r_0 = n_g / t_g, n_0 / t_0
    rel2 = (u_w / w) ** 2
    # u^2(R_0) is n_0 / t_0^2 under either preset (R_0 / t_0 = R_0^2 / n_0).
    fixed = n_0 / t_0 ** 2 + u_x ** 2
    r_rest = r_0 + x  # what the gross rate has besides the effect
    # The uncertainty function: ũ²(ỹ) = a + b ỹ + c ỹ².
    if quantiles["preset"] == "time":
        a, b, c = w * w * (r_rest / t_g + fixed), w / t_g, rel2
    else:
        a, b, c = w * w * (r_rest * r_rest / n_g + fixed), 2 * w * r_rest / n_g, rel2 + 1 / n_g
    y = w * (r_g - r_rest)
    u = ops.sqrt(a + b * y + c * y * y)
    threshold = k_alpha * ops.sqrt(a)
    # y# = y* + k_beta ũ(y#) squared: (1 - k_beta² c) y#² - (2 y* + k_beta² b) y# + y*² - k_beta² a = 0.
    lead = 1 - k_beta * k_beta * c
    middle = 2 * threshold + k_beta * k_beta * b
    last = threshold * threshold - k_beta * k_beta * a
    exists = lead > 0
    root = (middle + ops.sqrt(middle * middle - 4 * ops.where(exists, lead, 1.0) * last)) \
        / (2 * ops.where(exists, lead, 1.0))
    reach = k_beta * ops.sqrt(c)
    if ops is _MATH:
        limit: Any = root if exists else None
        note = "" if exists else _no_limit_note(quantiles["preset"], k_beta, reach)
    else:
        limit = ops.where(exists, root, math.nan)
        note = "" if exists.all() else _many_note(
            [_no_limit_note(quantiles["preset"], k_beta, float(reach[~exists][0]))] * int((~exists).sum()), len(y))
    best, best_u, lower, upper = _cut_off_at_zero(y, u, gamma, ops)
    return CharacteristicLimits(y, u, threshold, limit, best, best_u, lower, upper, **quantiles,
                                detection_limit_note=note)


def _no_limit_note(preset: str, k_beta: float, reach: float) -> str:
    what = "u_rel(w)" if preset == "time" else "sqrt(u_rel²(w) + 1/n_g)"
    return (f"the detection limit does not exist: k_beta x {what} is {reach:.4g}, not below 1, so no true value "
            f"is recognised with the probability k_beta = {k_beta:g} asks for; reduce the uncertainty of the "
            "calibration")


def _cut_off_at_zero(y: Any, u: Any, gamma: float, ops: Any) -> tuple[Any, Any, Any, Any]:
    """The best estimate, its uncertainty and the probabilistically symmetric
    interval of a normal distribution (y, u) cut off at zero."""
    if ops is _MATH:
        return _cut(y, u, gamma, ops)
    # Where y is 8.3 u or more, omega is 1 to a double: the distribution is
    # not cut at all, and the interval is y -+ k u with one k for every item.
    k = _NORMAL.inv_cdf(1 - gamma / 2)
    best, best_u, lower, upper = y.copy(), u.copy(), y - k * u, y + k * u
    near = ~(y >= 8.3 * u)
    if near.any():
        best[near], best_u[near], lower[near], upper[near] = _cut(y[near], u[near], gamma, ops)
    return best, best_u, lower, upper


def _cut(y: Any, u: Any, gamma: float, ops: Any) -> tuple[Any, Any, Any, Any]:
    certain = u == 0
    safe_u = ops.where(certain, 1.0, u)
    z = y / safe_u
    deep = z < DEEP
    zz = ops.where(deep, DEEP, z)
    omega = ops.cdf(zz)
    density = ops.exp(-zz * zz / 2) / math.sqrt(2 * math.pi)
    best = y + safe_u * density / omega
    best_u = ops.sqrt(ops.where(u * u - (best - y) * best > 0, u * u - (best - y) * best, 0.0))
    lower = y - safe_u * ops.quantile(omega * (1 - gamma / 2))
    upper = y - safe_u * ops.quantile(omega * gamma / 2)
    # Far below zero the distribution cut off there is exponential with the rate -y / u².
    scale = safe_u * safe_u / ops.where(deep, -y, 1.0)
    best = ops.where(deep, scale, best)
    best_u = ops.where(deep, scale, best_u)
    lower = ops.where(deep, -scale * math.log1p(-gamma / 2), lower)
    upper = ops.where(deep, -scale * math.log(gamma / 2), upper)
    # No uncertainty at all (nothing counted, w exact): the value is what it is, at least zero.
    at_least_zero = ops.where(y > 0, y, 0.0)
    best = ops.where(certain, at_least_zero, best)
    best_u = ops.where(certain, 0.0, best_u)
    lower = ops.where(certain, at_least_zero, lower)
    upper = ops.where(certain, at_least_zero, upper)
    return best, best_u, lower, upper


# The Monte Carlo evaluation

def _monte_carlo(inputs: dict[str, float], quantiles: dict[str, Any], draws: int, seed: int | None,
                 w_draws: Any) -> CharacteristicLimits:
    np = _numpy()
    n_g, t_g = inputs["gross_counts"], inputs["gross_time"]
    n_0, t_0 = inputs["background_counts"], inputs["background_time"]
    w, u_w = inputs["calibration"], inputs["calibration_uncertainty"]
    x, u_x = inputs["correction"], inputs["correction_uncertainty"]
    k_alpha, k_beta, gamma = quantiles["k_alpha"], quantiles["k_beta"], quantiles["gamma"]
    preset = quantiles["preset"]
    rng = np.random.default_rng(seed)
    # One set of draws of every input but the gross rate serves every true value
    # tried, so that the search for y# moves along a smooth curve.
    if w_draws is not None:
        w_i = w_draws[rng.integers(0, len(w_draws), draws)] if len(w_draws) != draws else w_draws
    else:
        w_i = w + u_w * rng.standard_normal(draws)
    r_0i = rng.standard_gamma(n_0, draws) / t_0 if n_0 > 0 else np.zeros(draws)
    x_i = x + u_x * rng.standard_normal(draws)
    gross_state = rng.bit_generator.state

    def gross(rate: float) -> Any:
        """Draws of the gross rate measured at this true gross rate."""
        rng.bit_generator.state = gross_state
        if preset == "time":
            shape = rate * t_g
            return rng.standard_gamma(shape, draws) / t_g if shape > 0 else np.zeros(draws)
        return rate * rng.standard_gamma(n_g, draws) / n_g

    def at(true: float) -> Any:
        """Draws of y at a true value of ``true``: the gross rate that value gives, measured."""
        return w_i * (gross(true / w + inputs["background_counts"] / t_0 + x) - r_0i - x_i)

    # The measurement as it came out: the gross rate drawn from its own count.
    measured = w_i * (gross(n_g / t_g) - r_0i - x_i)
    value, uncertainty = float(measured.mean()), float(measured.std(ddof=1))
    alpha, beta = 1 - _NORMAL.cdf(k_alpha), 1 - _NORMAL.cdf(k_beta)
    threshold = float(np.quantile(at(0.0), 1 - alpha))
    limit, note = _search(lambda true: float(np.quantile(at(true), beta)) - threshold, threshold, k_beta)
    kept = measured[measured >= 0]
    if len(kept) >= 2:
        best, best_u = float(kept.mean()), float(kept.std(ddof=1))
        lower, upper = (float(q) for q in np.quantile(kept, [gamma / 2, 1 - gamma / 2]))
    else:
        best = best_u = lower = upper = 0.0
    return CharacteristicLimits(value, uncertainty, threshold, limit, best, best_u, lower, upper, **quantiles,
                                method="monte-carlo", draws=draws, seed=seed, detection_limit_note=note)


def _search(excess: Any, threshold: float, k_beta: float) -> tuple[float | None, str]:
    """The true value at which ``excess`` (the beta quantile of y there less y*,
    rising with it) is zero: bracketed by doubling, then narrowed by false
    position (the Illinois form)."""
    low = max(threshold, 0.0)
    f_low = excess(low)
    if f_low >= 0:
        return low, ""
    step = threshold if threshold > 0 else 1.0
    reach = low + SEARCH_REACH * step
    high = low + step
    f_high = excess(high)
    while f_high < 0:
        if high > reach:
            return None, (f"the detection limit does not exist: the draws of y fall below the decision threshold "
                          f"with the probability k_beta = {k_beta:g} leaves however large the true value; "
                          "reduce the uncertainty of the calibration")
        low, f_low = high, f_high
        high, step = high + 2 * step, 2 * step
        f_high = excess(high)
    side = 0
    for _ in range(SEARCH_STEPS):
        if high - low <= SEARCH_TOLERANCE * high:
            break
        middle = (low * f_high - high * f_low) / (f_high - f_low)
        if not low < middle < high:
            middle = (low + high) / 2
        f_middle = excess(middle)
        if f_middle < 0:
            low, f_low = middle, f_middle
            if side == -1:
                f_high /= 2
            side = -1
        else:
            high, f_high = middle, f_middle
            if side == 1:
                f_low /= 2
            side = 1
    return high, ""

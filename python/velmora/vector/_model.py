"""The nuclide vector and what its assessments give: measured key
activities, the assessment of one item or of many, whether a measurement is
fit for the purpose of a set."""

from __future__ import annotations

import math
import statistics
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import KW_ONLY, dataclass, field
from typing import TYPE_CHECKING, Any

from velmora import _core
from velmora._presentation import no_verdict, purpose_of
from velmora._tables import Table
from velmora.iso11929 import CharacteristicLimits
from velmora.vector._cache import KeyLimitCache
from velmora.vector._drawing import draw_key_limits
from velmora.vector._names import closest_key, once, read_nuclide
from velmora.vector._uncertainty import Model, arrays, index_rows

if TYPE_CHECKING:
    from matplotlib.axes import Axes


@dataclass(frozen=True)
class Measured:
    """A measured key activity with its standard uncertainty, or a detection limit.

    With ``below_detection_limit`` the nuclide was looked for and not found
    above ``value``: an assessment counts it at the activity between zero and
    ``value`` that gives the largest index (see :class:`VectorAssessment`).

    Parameters
    ----------
    value : float
        [Bq/g] The activity, or the detection limit; finite, not negative.
    uncertainty : float, default 0.0
        [Bq/g] The standard uncertainty of ``value``; none for a detection limit.
    below_detection_limit : bool, default False
        ``value`` is a detection limit (keyword only).

    Raises
    ------
    TypeError
        ``value`` or ``uncertainty`` is not a number.
    ValueError
        Either is negative or not finite, or an uncertainty is given with a
        detection limit.
    """

    value: float
    uncertainty: float = 0.0
    _: KW_ONLY
    below_detection_limit: bool = False

    def __post_init__(self) -> None:
        for what, number in (("value", self.value), ("uncertainty", self.uncertainty)):
            if isinstance(number, bool) or not isinstance(number, (int, float)):
                raise TypeError(f"a measured {what} is a number, not {type(number).__name__}")
            if not math.isfinite(number):
                raise ValueError(f"a measured {what} must be finite, got {number!r}")
            if number < 0:
                raise ValueError(f"a measured {what} cannot be negative, got {number!r}")
        if self.below_detection_limit and self.uncertainty != 0:
            raise ValueError(f"an uncertainty ({self.uncertainty!r}) is given with a value below the detection "
                             f"limit {self.value!r}: a detection limit bounds the activity and has no uncertainty of "
                             "its own")

    def __str__(self) -> str:
        if self.below_detection_limit:
            return f"<{self.value:.4g}"
        return f"{self.value:.4g}" + (f" ± {self.uncertainty:.2g}" if self.uncertainty else "")

    @classmethod
    def from_limits(cls, limits: CharacteristicLimits) -> Measured:
        """The activity one counting measurement gives.

        A recognised effect (y above the decision threshold) is y with u(y); an
        effect not recognised is below the detection limit y#, counted where the
        index is largest between zero and y#.

        Parameters
        ----------
        limits : CharacteristicLimits
            What :func:`velmora.characteristic_limits` returns for one measurement,
            with w in Bq/g per count per second.

        Returns
        -------
        Measured
            [Bq/g] The activity and its uncertainty, or the detection limit.

        Raises
        ------
        TypeError
            ``limits`` is not characteristic limits, or holds many measurements.
        ValueError
            The effect is not recognised and there is no detection limit (w too
            uncertain): the measurement bounds the activity by nothing.
        """
        if not isinstance(limits, CharacteristicLimits):
            raise TypeError(f"from_limits takes what characteristic_limits returns, not {type(limits).__name__}")
        if not isinstance(limits.value, float):
            raise TypeError(f"these are the limits of {len(limits)} measurements; take one (limits[i]) or give "
                            "them all to NuclideVector.assess_many")
        if limits.recognised:
            return cls(limits.value, limits.uncertainty)
        if limits.detection_limit is None:
            raise ValueError(f"the effect is not recognised (y = {limits.value:.4g} is not above the decision threshold "
                             f"{limits.decision_threshold:.4g}) and {limits.detection_limit_note}: the measurement "
                             "bounds the activity by nothing")
        return cls(limits.detection_limit, below_detection_limit=True)


def measured(value: Measured | float | CharacteristicLimits, key: str) -> Measured:
    """A key activity as given, as a :class:`Measured`.

    Parameters
    ----------
    value : Measured or float or CharacteristicLimits
        [Bq/g] The activity: a Measured, a plain number, or the characteristic
        limits of one counting measurement.
    key : str
        The key nuclide, named in the messages.

    Returns
    -------
    Measured
        The activity, its uncertainty and whether it is a detection limit.

    Raises
    ------
    TypeError, ValueError
        ``value`` is not an activity (the message starts with ``key``).
    """
    if isinstance(value, Measured):
        return value
    if isinstance(value, CharacteristicLimits):
        try:
            return Measured.from_limits(value)
        except (TypeError, ValueError) as error:
            raise type(error)(f"{key}: {error}") from None
    try:
        return Measured(value)
    except (TypeError, ValueError) as error:
        raise type(error)(f"{key}: {error}") from None


def coverage_factor(confidence: float) -> float:
    """k of the one-sided rule: the normal quantile of ``confidence``.

    Parameters
    ----------
    confidence : float
        The one-sided level, strictly between 0.5 and 1 (0.95 gives 1.645).

    Returns
    -------
    float
        k, dimensionless.

    Raises
    ------
    ValueError
        ``confidence`` is not a number strictly between 0.5 and 1.
    """
    if isinstance(confidence, bool) or not isinstance(confidence, (int, float)) or not 0.5 < confidence < 1:
        raise ValueError(f"confidence must lie strictly between 0.5 and 1 (a one-sided level such as 0.95), "
                         f"got {confidence!r}")
    return statistics.NormalDist().inv_cdf(confidence)


def unit_factor(units: str, density: float | None, volume: float | None) -> float:
    """What 1 Bq/g is in ``units`` for a material of this density and volume.

    Parameters
    ----------
    units : str
        An activity unit velmora reads ("Bq/g", "Bq", "Ci/m3", ...).
    density : float or None
        [g/cm3] The material's density, for the units per volume.
    volume : float or None
        [cm3] The material's volume, for the total activities.

    Returns
    -------
    float
        [units per Bq/g] The factor.

    Raises
    ------
    InsufficientDataError
        ``units`` needs a density or volume that is not given.
    ValueError
        ``units`` is not an activity unit, or the density or volume is not
        positive and finite.
    """
    if units == "Bq/g":
        return 1.0
    probe = _core.Material.from_specific_activities({"Co60": 1.0}, density=density, volume=volume)
    return probe.activity(units)


@dataclass(frozen=True)
class VectorAssessment:
    """One item assessed through a vector against one limit set.

    ``index`` is the clearance index of the material the key activities imply
    (``result`` is its full :class:`velmora.ClearanceResult` when the item was
    assessed alone). ``uncertainty`` is its standard uncertainty by first-order
    propagation: u(index)^2 is the sum of (dI/dx * u(x))^2 over the inputs x,
    taken as independent: each key activity with its standard uncertainty, and
    each fraction with its relative uncertainty (a scaled nuclide's activity is
    its key's activity times its fraction over the key's fraction, so the
    fractions of both enter). The slopes dI/dx come from the index itself, so
    they carry every rule of the set (daughters excluded or credited, catch-all,
    nuclides without a limit).

    ``clearable`` is the decision: out of scope, or index + k * u(index) below
    the threshold, k being the one-sided normal quantile of ``confidence``. A
    key given as below its detection limit has no uncertainty of its own and
    counts at the activity between zero and that limit that gives the largest
    index: the limit itself unless a daughter's share falls as its parent's
    activity rises. ``below_detection_limit`` names those keys, ``counted_at``
    gives the activity each was counted at (``key_activities`` keeps the
    limits as given), and ``index``, ``uncertainty`` and the decision are those
    of the item with those activities.

    This is not an ISO 11929 treatment: that would need the characteristic
    limits (decision threshold, detection limit, confidence limits) from the
    measurement model of each key's counting, the correlation between the
    keys and the fractions, and a coverage of the non-linear parts of the index
    (daughters at the edge of equilibrium) by Monte Carlo rather than slopes.

    Parameters
    ----------
    limit_set : str
        The name of the set.
    index : float
        The clearance index, dimensionless.
    uncertainty : float
        Its standard uncertainty u(index).
    threshold : float
        The set's threshold.
    confidence : float
        The one-sided level of the decision.
    coverage_factor : float
        k, the normal quantile of ``confidence``.
    out_of_scope : bool
        The set puts the item out of its scope.
    key_activities : dict of str to float
        [Bq/g] Each key's activity or detection limit as given.
    below_detection_limit : tuple of str, default ()
        The keys given as detection limits.
    result : ClearanceResult or None, default None
        The full result of the item assessed alone.
    counted_at : dict of str to float, default {}
        [Bq/g] The activity each key below its detection limit was counted at.
    no_verdict : bool, default False
        The set has no limit for any of the item's activity.
    """

    limit_set: str
    index: float
    uncertainty: float
    threshold: float
    confidence: float
    coverage_factor: float
    out_of_scope: bool
    key_activities: dict[str, float]
    below_detection_limit: tuple[str, ...] = ()
    result: _core.ClearanceResult | None = field(default=None, compare=False)
    counted_at: dict[str, float] = field(default_factory=dict)
    no_verdict: bool = False
    """The set has no limit for any of the item's activity: its index of 0 says nothing."""

    @property
    def decision_index(self) -> float:
        """index + k * u(index), the value compared with the threshold.

        Returns
        -------
        float
            Dimensionless.
        """
        return self.index + self.coverage_factor * self.uncertainty

    @property
    def clearable(self) -> bool:
        """Out of scope, or index + k * u(index) below the threshold.

        True also where the set gives no verdict: see ``verdict``.

        Returns
        -------
        bool
        """
        return self.out_of_scope or self.decision_index < self.threshold

    @property
    def verdict(self) -> str:
        """The decision in words.

        Returns
        -------
        str
            "clearable", "not clearable", or "no verdict" where the set has no
            limit for any of the activity.
        """
        if self.no_verdict:
            return "no verdict"
        return "clearable" if self.clearable else "not clearable"

    @property
    def note(self) -> str:
        """What the verdict rests on besides the numbers.

        Returns
        -------
        str
            Where each key below its detection limit was counted, or ''.
        """
        return detection_note(self.below_detection_limit, self.key_activities, self.counted_at)

    def __str__(self) -> str:
        status = ("OUT OF SCOPE" if self.out_of_scope else "NO VERDICT" if self.no_verdict
                  else "CLEARABLE" if self.clearable else "NOT CLEARABLE")
        text = (f"{self.limit_set}: index {self.index:.4g} ± {self.uncertainty:.2g} (k = {self.coverage_factor:.3f}, "
                f"index + k·u = {self.decision_index:.4g} of {self.threshold:g})  [{status}]")
        return text + (f"\n  {self.note}" if self.note else "")


def detection_note(keys: Sequence[str], limits: Mapping[str, float], counted: Mapping[str, float]) -> str:
    """Where each key below its detection limit was counted, in words.

    Parameters
    ----------
    keys : sequence of str
        The keys given as detection limits.
    limits : mapping of str to float
        [Bq/g] Each key's detection limit as given.
    counted : mapping of str to float
        [Bq/g] The activity each was counted at, where not at its limit.

    Returns
    -------
    str
        The note, or '' when no key is below its detection limit.
    """
    at_limit = [key for key in keys if counted.get(key, limits[key]) == limits[key]]
    parts = [f"{', '.join(at_limit)} below the detection limit, counted at the limit"] if at_limit else []
    parts += [f"{key} below the detection limit {limits[key]:.4g}, counted at {counted[key]:.4g}, where the "
              "index is largest" for key in keys if key not in at_limit]
    return "; ".join(parts)


@dataclass(frozen=True)
class VectorAssessments(Table):
    """Many items assessed through one vector against one limit set.

    Arrays of one value per item (NumPy arrays), as :class:`VectorAssessment`
    has one. Its table (``to_records``, ``to_dict``, ``to_dataframe``) has one
    row per item: ``"item"``, ``"limit set"``, ``"purpose"``, ``"index"``,
    ``"uncertainty"``, ``"decision index"`` (index + k * u(index)),
    ``"threshold"``, ``"verdict"``, ``"clearable"``, then for each key
    ``"<key> [Bq/g]"`` (as given), ``"<key> counted at [Bq/g]"`` and
    ``"<key> below detection limit"``. ``items[i]`` is the
    :class:`VectorAssessment` of item i.

    Parameters
    ----------
    limit_set : str
        The name of the set.
    index : numpy.ndarray
        The clearance index of each item, dimensionless.
    uncertainty : numpy.ndarray
        Its standard uncertainty.
    threshold : float
        The set's threshold.
    confidence : float
        The one-sided level of the decision.
    coverage_factor : float
        k, the normal quantile of ``confidence``.
    out_of_scope : bool
        The set puts every item out of its scope.
    key_activities : dict of str to numpy.ndarray
        [Bq/g] Each key's activities or detection limits as given.
    below_detection_limit : dict of str to numpy.ndarray
        Per key, the marks of the items where the value is a detection limit.
    counted_at : dict of str to numpy.ndarray, default {}
        [Bq/g] The activity each key was counted at, per item: the value
        given, or for an item where it is below its detection limit, the
        activity between zero and that limit that gives the largest index.
    no_verdict : bool, default False
        The set has no limit for any nuclide of the vector: no item gets a verdict.
    """

    limit_set: str
    index: Any
    uncertainty: Any
    threshold: float
    confidence: float
    coverage_factor: float
    out_of_scope: bool
    key_activities: dict[str, Any]
    below_detection_limit: dict[str, Any]
    counted_at: dict[str, Any] = field(default_factory=dict)
    """The activity each key was counted at, per item: the value given, or
    for an item where it is below its detection limit, the activity between
    zero and that limit that gives the largest index."""
    no_verdict: bool = False
    """The set has no limit for any nuclide of the vector: no item gets a verdict."""

    @property
    def decision_index(self) -> Any:
        """index + k * u(index) of each item, the values compared with the threshold.

        Returns
        -------
        numpy.ndarray
            Dimensionless, one per item.
        """
        return self.index + self.coverage_factor * self.uncertainty

    @property
    def clearable(self) -> Any:
        """Whether each item clears: out of scope, or its decision index below the threshold.

        Returns
        -------
        numpy.ndarray of bool
            One per item.
        """
        if self.out_of_scope:
            return self.index == self.index  # True everywhere, NaN aside
        return self.decision_index < self.threshold

    def __len__(self) -> int:
        return len(self.index)

    def to_records(self) -> list[dict[str, Any]]:
        """The table, one row per item (see the class).

        Returns
        -------
        list of dict
            The rows, activities in Bq/g.
        """
        purpose = purpose_of(self.limit_set)
        decision, clearable = self.decision_index, self.clearable
        rows = []
        for i in range(len(self)):
            verdict = "no verdict" if self.no_verdict else "clearable" if clearable[i] else "not clearable"
            row: dict[str, Any] = {"item": i, "limit set": self.limit_set, "purpose": purpose,
                                   "index": float(self.index[i]), "uncertainty": float(self.uncertainty[i]),
                                   "decision index": float(decision[i]), "threshold": self.threshold,
                                   "verdict": verdict, "clearable": bool(clearable[i])}
            for key, values in self.key_activities.items():
                row[f"{key} [Bq/g]"] = float(values[i])
                row[f"{key} counted at [Bq/g]"] = float(self.counted_at[key][i] if key in self.counted_at
                                                        else values[i])
                row[f"{key} below detection limit"] = bool(self.below_detection_limit[key][i])
            rows.append(row)
        return rows

    def _repr_html_(self) -> str:
        from velmora._report._notebook import records_html  # the HTML renderer, only when a notebook asks
        return records_html(self.to_records(), self._columns(), "items")

    def _columns(self) -> tuple[str, ...]:
        keys = tuple(column for key in self.key_activities for column in
                     (f"{key} [Bq/g]", f"{key} counted at [Bq/g]", f"{key} below detection limit"))
        return ("item", "limit set", "purpose", "index", "uncertainty", "decision index", "threshold", "verdict",
                "clearable") + keys

    def __getitem__(self, i: int) -> VectorAssessment:
        below = tuple(key for key, marks in self.below_detection_limit.items() if marks[i])
        counted = {key: float(self.counted_at[key][i]) if key in self.counted_at else
                   float(self.key_activities[key][i]) for key in below}
        return VectorAssessment(self.limit_set, float(self.index[i]), float(self.uncertainty[i]), self.threshold,
                                self.confidence, self.coverage_factor, self.out_of_scope,
                                {key: float(values[i]) for key, values in self.key_activities.items()}, below,
                                counted_at=counted, no_verdict=self.no_verdict)

    def __iter__(self) -> Iterator[VectorAssessment]:
        return (self[i] for i in range(len(self)))


@dataclass(frozen=True)
class FitForPurpose:
    """Whether a measurement method can see what matters for one set.

    Its detection limit for the key against the key limit, the key activity at
    which the vector reaches the set's threshold. The method is fit for the
    purpose where ``ratio`` is below 1.

    Parameters
    ----------
    limit_set : str
        The name of the set.
    key : str
        The key nuclide, canonical.
    detection_limit : float or numpy.ndarray
        [Bq/g] y# of the measurement (NaN for one without), or one per measurement.
    key_limit : float or None
        [Bq/g] The key limit; None where the set gives no verdict on the vector.
    ratio : float or numpy.ndarray
        detection limit / key limit.
    fit : bool or numpy.ndarray or None
        ``ratio`` below 1; None where there is no key limit.
    note : str, default ''
        Why a measurement has no detection limit, or why there is no key limit.
    """

    limit_set: str
    key: str
    detection_limit: Any
    """y# in Bq/g (NaN for a measurement without one)."""
    key_limit: float | None
    ratio: Any
    fit: Any
    note: str = ""

    def __str__(self) -> str:
        if self.fit is None:
            return f"{self.limit_set}: {self.key} has no key limit here ({self.note})"
        if not isinstance(self.ratio, float):
            share = int(self.fit.sum())
            return (f"{self.limit_set}: {share} of {len(self.fit)} detection limits for {self.key} below the key limit "
                    f"{self.key_limit:.4g} Bq/g, the largest {float(max(self.ratio)):.3g} of it")
        if math.isnan(self.ratio):
            return f"{self.limit_set}: NOT FIT FOR PURPOSE: {self.note}"
        verdict = "fit for purpose" if self.fit else "NOT FIT FOR PURPOSE"
        return (f"{self.limit_set}: the detection limit {self.detection_limit:.4g} Bq/g of {self.key} is "
                f"{self.ratio:.3g} of the key limit {self.key_limit:.4g} Bq/g: {verdict}")


class NuclideVector:
    """The activity fractions of a waste stream at its reference time.

    Every time a vector's methods take (``seconds``, ``at``, ``horizon``) is a
    number of seconds or a str of a number and a unit of time, ``"30 d"``,
    ``"100 y"`` (units s, min, h, d, y; a year of 365.25 days).

    Parameters
    ----------
    fractions : mapping of str to float
        Activity fractions by nuclide name (any spelling velmora reads); they
        are normalised to sum to one. A stable nuclide may only have 0.
    uncertainties : mapping of str to float, optional
        The relative standard uncertainty of some of the fractions (0.1 for 10 %).
    reference_time : float or str, default 0.0
        [s] When the vector was determined, from the user's own epoch (or a str
        such as ``"30 d"``, read by :func:`velmora.seconds`).
    name : str, default ''
        A label for reports.

    Raises
    ------
    TypeError
        ``fractions`` is not a mapping, or a name or fraction is of the wrong type.
    ValueError
        No nuclide; a name that is not one nuclide, repeated, a chain, or not in
        velmora's decay tables; a fraction negative, not finite or given to a
        stable nuclide; every fraction zero; an uncertainty for a nuclide not in
        the vector, negative or not finite; a reference time that is not finite.
    """

    __slots__ = ("_fractions", "_uncertainties", "_reference_time", "_name", "_key_limits")

    def __init__(self, fractions: Mapping[str, float], *, uncertainties: Mapping[str, float] | None = None,
                 reference_time: float | str = 0.0, name: str = "") -> None:
        if not isinstance(fractions, Mapping):
            raise TypeError(f"fractions is a mapping of nuclide name to fraction, not {type(fractions).__name__}")
        if not fractions:
            raise ValueError("a nuclide vector needs at least one nuclide, and the fractions are empty")
        if not isinstance(reference_time, str) and (isinstance(reference_time, bool) or
                                                    not isinstance(reference_time, (int, float))):
            raise ValueError(f"reference_time is a finite number of seconds, got {reference_time!r}")
        reference_time = _core.seconds(reference_time, name="reference_time")
        if not math.isfinite(reference_time):
            raise ValueError(f"reference_time is a finite number of seconds, got {reference_time!r}")
        spelled: dict[str, str] = {}
        values: dict[str, float] = {}
        for text, value in fractions.items():
            nuclide = read_nuclide(text, spelled, "fraction")
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"the fraction of {nuclide} is a number, not {type(value).__name__}")
            if not math.isfinite(value) or value < 0:
                raise ValueError(f"the fraction of {nuclide} is {value!r}; a fraction is finite and not negative")
            if value > 0 and not _core.is_radioactive(nuclide):
                raise ValueError(f"{nuclide} is stable, so it has no activity to give a fraction {value!r} of")
            values[nuclide] = float(value)
        total = math.fsum(values.values())
        if not total > 0:
            raise ValueError("every fraction is zero: the vector describes no activity")
        if not math.isfinite(total):
            raise ValueError("the fractions add up beyond the range of a double")
        self._fractions = {n: values[n] / total for n in sorted(values)}
        self._uncertainties: dict[str, float] = {}
        for nuclide, value in once(uncertainties or {}, "uncertainties").items():
            if nuclide not in self._fractions:
                raise ValueError(f"an uncertainty is given for {nuclide!r}, which is not in the vector")
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) \
                    or value < 0:
                raise ValueError(f"the relative uncertainty of {nuclide}'s fraction is {value!r}; it is a finite, "
                                 "non-negative number (0.1 for 10 %)")
            if value > 0:
                self._uncertainties[nuclide] = float(value)
        self._reference_time = float(reference_time)
        self._name = name
        self._key_limits = KeyLimitCache()

    @staticmethod
    def nuclide_name(text: object) -> str:
        """The canonical name of one nuclide of a vector, as a vector reads it.

        Parameters
        ----------
        text : str
            A nuclide name in any spelling velmora reads ("Co-60", "co60").

        Returns
        -------
        str
            The canonical name ("Co60").

        Raises
        ------
        TypeError
            ``text`` is not a str.
        ValueError
            ``text`` is not a nuclide, names a chain ("Sr90+"), or names a
            nuclide velmora's decay tables do not hold.
        """
        return read_nuclide(text, {}, "fraction")

    @property
    def fractions(self) -> dict[str, float]:
        """The normalised activity fractions.

        Returns
        -------
        dict of str to float
            By canonical name, summing to one.
        """
        return dict(self._fractions)

    @property
    def uncertainties(self) -> dict[str, float]:
        """The relative standard uncertainty of each fraction that has one.

        Returns
        -------
        dict of str to float
            By canonical name (0.1 for 10 %).
        """
        return dict(self._uncertainties)

    @property
    def reference_time(self) -> float:
        """When the vector was determined.

        Returns
        -------
        float
            [s] From the user's own epoch.
        """
        return self._reference_time

    @property
    def name(self) -> str:
        """The vector's label.

        Returns
        -------
        str
        """
        return self._name

    def _repr_html_(self) -> str:
        from velmora._report._notebook import vector_html  # the HTML renderer, only when a notebook asks
        return vector_html(self)

    def __repr__(self) -> str:
        shown = ", ".join(f"{n}: {f:.4g}" for n, f in self._fractions.items())
        return f"NuclideVector({{{shown}}}, reference_time={self._reference_time!r}, name={self._name!r})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, NuclideVector):
            return NotImplemented
        return (self._fractions, self._uncertainties, self._reference_time, self._name) == \
            (other._fractions, other._uncertainties, other._reference_time, other._name)

    def __hash__(self) -> int:
        return hash((tuple(self._fractions.items()), tuple(self._uncertainties.items()), self._reference_time))

    def __getstate__(self) -> tuple[dict[str, float], dict[str, float], float, str]:
        # The fractions as they are (not normalised again), and no cache: it names the sets of this process.
        return self._fractions, self._uncertainties, self._reference_time, self._name

    def __setstate__(self, state: tuple[dict[str, float], dict[str, float], float, str]) -> None:
        self._fractions, self._uncertainties, self._reference_time, self._name = state
        self._key_limits = KeyLimitCache()

    # Decay

    def at(self, seconds: float | str, *, chain: _core.DecayChain | None = None) -> NuclideVector:
        """The vector ``seconds`` after its reference time, decayed with ingrowth.

        Decayed as :meth:`velmora.Material.decay` decays, daughters that grow in
        joining it. A fraction's relative uncertainty is carried through the decay
        of each nuclide alone: a daughter's share from each parent takes that
        parent's relative uncertainty, and the shares are added in quadrature.

        Parameters
        ----------
        seconds : float or str
            [s] The time after the reference.
        chain : DecayChain, optional
            The chain to decay through (the embedded one by default).

        Returns
        -------
        NuclideVector
            Its reference time ``seconds`` later.

        Raises
        ------
        ValueError
            ``seconds`` is not a time.
        IngrowthError
            The decay cannot be computed.
        """
        return self._decayed(_core.seconds(seconds, name="seconds"), chain, uncertain=True)

    def _decayed(self, seconds: float, chain: _core.DecayChain | None, *, uncertain: bool) -> NuclideVector:
        """The vector ``seconds`` on; with the fractions' uncertainties only when ``uncertain``."""
        material = _core.Material.from_specific_activities(self._fractions).decay(seconds, chain)
        activities = material.specific_activity(by_nuclide=True)
        kept = {n: a for n, a in activities.items() if a > 0 or n in self._fractions}
        uncertainties: dict[str, float] = {}
        if self._uncertainties and uncertain:
            variance = dict.fromkeys(kept, 0.0)
            for parent, r in self._uncertainties.items():
                alone = _core.Material.from_specific_activities({parent: self._fractions[parent]})
                for n, a in alone.decay(seconds, chain).specific_activity(by_nuclide=True).items():
                    if n in variance:
                        variance[n] += (r * a) ** 2
            uncertainties = {n: math.sqrt(v) / kept[n] for n, v in variance.items() if v > 0 and kept[n] > 0}
        return NuclideVector(kept, uncertainties=uncertainties, reference_time=self._reference_time + seconds,
                             name=self._name)

    # Scaling

    def ties(self, keys: Sequence[str], scaling: Mapping[str, str] | None = None) -> dict[str, str]:
        """The key each nuclide of the vector is scaled from.

        A nuclide ``scaling`` does not name is tied to a key of its own element if
        there is one, else to the key closest in atomic number (a tie to the key
        first in name order); a key is scaled from itself.

        Parameters
        ----------
        keys : sequence of str
            The measured key nuclides.
        scaling : mapping of str to str, optional
            The key of some nuclides, by name.

        Returns
        -------
        dict of str to str
            The key of each nuclide of the vector, canonical names.

        Raises
        ------
        ValueError
            No key, a key not in the vector, of fraction zero or given twice, or a
            tie to a nuclide that is not a key or of a key to another key.
        """
        canonical = self._keys(keys)
        ties = {key: key for key in canonical}
        for nuclide, key_text in once(scaling or {}, "scaling").items():
            if nuclide not in self._fractions:
                raise ValueError(f"scaling ties {nuclide!r}, which is not in the vector")
            try:
                key = _core.normalise(key_text)
            except ValueError:
                key = key_text
            if key not in ties or ties[key] != key:
                raise ValueError(f"scaling ties {nuclide} to {key_text!r}, which is not one of the measured keys "
                                 f"({', '.join(canonical)})")
            if nuclide in canonical and key != nuclide:
                raise ValueError(f"scaling ties the key {nuclide} to {key}; a measured key is scaled from itself")
            ties[nuclide] = key
        return {n: ties[n] if n in ties else closest_key(n, canonical) for n in self._fractions}

    def _keys(self, keys: Sequence[str]) -> list[str]:
        if not keys:
            raise ValueError("no key nuclide is given: name at least one measured nuclide of the vector")
        canonical: list[str] = []
        for text in keys:
            key = _core.normalise(text)
            if key not in self._fractions:
                raise ValueError(f"the key {text!r} is not in the vector ({', '.join(self._fractions)})")
            if self._fractions[key] <= 0:
                raise ValueError(f"the key {key} has a fraction of zero in the vector, so nothing can be scaled "
                                 "from it")
            if key in canonical:
                raise ValueError(f"the key {key} is given twice")
            canonical.append(key)
        return canonical

    def ratios(self, keys: Sequence[str], scaling: Mapping[str, str] | None = None
               ) -> dict[str, tuple[str, float]]:
        """Each nuclide's key and its activity per unit activity of that key.

        Parameters
        ----------
        keys : sequence of str
            The measured key nuclides.
        scaling : mapping of str to str, optional
            The key of some nuclides (see :meth:`ties`).

        Returns
        -------
        dict of str to (str, float)
            By nuclide: its key and the ratio of its fraction to the key's
            (dimensionless, Bq per Bq).

        Raises
        ------
        ValueError
            As :meth:`ties` raises.
        """
        ties = self.ties(keys, scaling)
        return {n: (ties[n], 1.0 if ties[n] == n else f / self._fractions[ties[n]])
                for n, f in self._fractions.items()}

    def material(self, key_activities: Mapping[str, Measured | float], *, scaling: Mapping[str, str] | None = None,
                 units: str = "Bq/g", density: float | None = None, volume: float | None = None,
                 name: str | None = None) -> _core.Material:
        """The material of specific activities that the key activities imply.

        Each other nuclide is at its key's activity times its ratio to that key in
        the vector. A detection limit counts as the value given (:meth:`assess`
        searches below it).

        Parameters
        ----------
        key_activities : mapping of str to Measured or float
            The activity of each key, in ``units``.
        scaling : mapping of str to str, optional
            The key of some nuclides (see :meth:`ties`).
        units : str, default "Bq/g"
            The unit of ``key_activities``.
        density : float, optional
            [g/cm3] The material's density.
        volume : float, optional
            [cm3] The material's volume.
        name : str, optional
            The material's name (the vector's by default).

        Returns
        -------
        Material
            [Bq/g] Specific activities of every nuclide of the vector.

        Raises
        ------
        TypeError, ValueError
            A key activity that is not an activity, or as :meth:`ties` raises.
        InsufficientDataError
            ``units`` needs a density or volume that is not given.
        """
        counted = {key: measured(value, key).value for key, value in once(key_activities, "key activities").items()}
        ratios = self.ratios(list(counted), scaling)
        factor = unit_factor(units, density, volume)
        by_key = {_core.normalise(k): v / factor for k, v in counted.items()}
        amounts = {n: by_key[key] * ratio for n, (key, ratio) in ratios.items()}
        return _core.Material.from_specific_activities(amounts, density=density, volume=volume,
                                                       name=self._name if name is None else name)

    # Key-nuclide limits

    def key_limit(self, limit_set: str | _core.LimitSet, key: str, *, at: float | str = 0.0,
                  density: float | None = None, volume: float | None = None, metal: bool = False,
                  apply_default_limit: bool = True, exclude_daughters: bool = True,
                  chain: _core.DecayChain | None = None) -> float | None:
        """The activity of ``key`` at which the whole vector reaches a set's threshold.

        Parameters
        ----------
        limit_set : str or LimitSet
            A registered name or a set.
        key : str
            The key nuclide.
        at : float or str, default 0.0
            [s] When the item is measured, after the vector's reference.
        density : float, optional
            [g/cm3] The material's density, for sets per volume.
        volume : float, optional
            [cm3] The material's volume, for sets on total activity.
        metal, apply_default_limit, exclude_daughters : bool
            The options of :func:`velmora.clearance_index`.
        chain : DecayChain, optional
            Where each nuclide decays to on the way to ``at``, as :meth:`at` takes it
            (the embedded chain by default).

        Returns
        -------
        float or None
            [the set's units] The key limit; ``math.inf`` when the set puts the
            vector out of scope or limits none of its nuclides; None when it has a
            limit for none of the activity (no verdict).

        Raises
        ------
        InsufficientDataError
            The set's units need a density or volume that is not given.
        KeyError
            No set is registered under the name.
        ValueError
            ``key`` is not a key of the vector, or ``at`` is not a time.
        """
        at = _core.seconds(at, name="at")
        vector = self._decayed(at, chain, uncertain=False) if at else self
        unit = vector.material({key: 1.0}, density=density, volume=volume)
        result = _core.clearance_index(unit, limit_set, metal=metal, apply_default_limit=apply_default_limit,
                                       exclude_daughters=exclude_daughters)
        return key_limit_of(result, density, volume)

    def key_limits(self, names: Sequence[str] | None = None, *, key: str, at: float | str = 0.0,
                   density: float | None = None, volume: float | None = None, metal: bool = False,
                   apply_default_limit: bool = True, exclude_daughters: bool = True,
                   chain: _core.DecayChain | None = None) -> dict[str, float | None]:
        """:meth:`key_limit` for each named set.

        The answers are kept for the calls that repeat a question, as long as the
        sets stay registered as they are.

        Parameters
        ----------
        names : sequence of str, optional
            The sets (every registered set by default).
        key : str
            The key nuclide (keyword only).
        at, density, volume, metal, apply_default_limit, exclude_daughters, chain
            As :meth:`key_limit` takes them.

        Returns
        -------
        dict of str to float or None
            [each set's units] The key limit by set name; None for a set the
            material cannot be assessed against (no density for Ci/m3), as for one
            with no verdict.

        Raises
        ------
        KeyError
            A name is not registered.
        ValueError
            ``key`` is not a key of the vector, or ``at`` is not a time.
        """
        at = _core.seconds(at, name="at")
        requested = tuple(_core.limit_sets() if names is None else names)
        # The answer depends on the sets as they are registered now: they are part of the key.
        sets = tuple(_core.get_limit_set(name) for name in requested)
        cache_key = (key, at, density, volume, metal, apply_default_limit, exclude_daughters, requested, sets, chain)
        known = self._key_limits.get(cache_key)
        if known is not None:
            return known
        vector = self._decayed(at, chain, uncertain=False) if at else self
        unit = vector.material({key: 1.0}, density=density, volume=volume)
        results = _core.clearance_indices(unit, list(requested), metal=metal, apply_default_limit=apply_default_limit,
                                          exclude_daughters=exclude_daughters)
        limits = {name: key_limit_of(results[name], density, volume) if name in results else None
                  for name in requested}
        self._key_limits.put(cache_key, limits)
        return dict(limits)

    def fit_for_purpose(self, limits: CharacteristicLimits | float | Any, limit_set: str | _core.LimitSet, *,
                        key: str, at: float | str = 0.0, density: float | None = None, volume: float | None = None,
                        metal: bool = False, apply_default_limit: bool = True,
                        exclude_daughters: bool = True) -> FitForPurpose:
        """Whether a measurement's detection limit for ``key`` is below its key limit.

        Parameters
        ----------
        limits : CharacteristicLimits or float or array_like
            [Bq/g] The characteristic limits of one or many counting measurements,
            or detection limits as numbers.
        limit_set : str or LimitSet
            A registered name or a set.
        key : str
            The key nuclide (keyword only).
        at, density, volume, metal, apply_default_limit, exclude_daughters, chain
            As :meth:`key_limit` takes them.

        Returns
        -------
        FitForPurpose
            The detection limit, the key limit [Bq/g], their ratio and the verdict.

        Raises
        ------
        ValueError
            A detection limit negative, or as :meth:`key_limit` raises.
        InsufficientDataError, KeyError
            As :meth:`key_limit` raises.
        """
        if isinstance(limits, CharacteristicLimits):
            given = limits.detection_limit
            note = limits.detection_limit_note
        else:
            given, note = limits, ""
        name = _core.get_limit_set(limit_set).name if not isinstance(limit_set, str) else limit_set
        canonical = _core.normalise(key)
        limit = self.key_limit(limit_set, key, at=at, density=density, volume=volume, metal=metal,
                               apply_default_limit=apply_default_limit, exclude_daughters=exclude_daughters)
        if limit is not None and math.isfinite(limit):
            limit /= unit_factor(_core.get_limit_set(limit_set).units, density, volume)
        many = not isinstance(given, (int, float)) and given is not None
        if many:
            np = arrays()
            detection = np.asarray(given, dtype=float)
            if detection.ndim != 1 or bool((detection < 0).any()):
                raise ValueError("the detection limits are a sequence of numbers, not negative")
        else:
            detection = math.nan if given is None else float(given)
            if isinstance(given, bool) or detection < 0:
                raise ValueError(f"a detection limit is a number, not negative, got {given!r}")
        if limit is None:
            return FitForPurpose(name, canonical, detection, None, math.nan, None,
                                 "no verdict: the set has no limit for any of the vector's activity")
        if many:
            ratio = detection / limit if limit > 0 else np.full_like(detection, math.inf)
            return FitForPurpose(name, canonical, detection, limit, ratio, ratio < 1, note)
        ratio = detection / limit if limit > 0 else math.inf
        return FitForPurpose(name, canonical, detection, limit, ratio, ratio < 1, note)

    # Assessment of measured items

    def assess(self, measured_keys: Mapping[str, Measured | float], limit_set: str | _core.LimitSet, *,
               confidence: float = 0.95, scaling: Mapping[str, str] | None = None, at: float | str = 0.0,
               density: float | None = None, volume: float | None = None, metal: bool = False,
               apply_default_limit: bool = True, exclude_daughters: bool = True) -> VectorAssessment:
        """One item: its key activities assessed against a set, with the uncertainty.

        Parameters
        ----------
        measured_keys : mapping of str to Measured or float or CharacteristicLimits
            [Bq/g] Each key's activity, measured ``at`` after the vector's reference.
        limit_set : str or LimitSet
            A registered name or a set.
        confidence : float, default 0.95
            The one-sided level of the decision.
        scaling : mapping of str to str, optional
            The key of some nuclides (see :meth:`ties`).
        at : float or str, default 0.0
            [s] When the item is measured, after the vector's reference.
        density : float, optional
            [g/cm3] The material's density, for sets per volume.
        volume : float, optional
            [cm3] The material's volume, for sets on total activity.
        metal, apply_default_limit, exclude_daughters : bool
            The options of :func:`velmora.clearance_index`.

        Returns
        -------
        VectorAssessment
            The index, its uncertainty and the one-sided decision.

        Raises
        ------
        TypeError, ValueError
            A key activity that is not an activity, a confidence out of range, or
            as :meth:`ties` raises.
        InsufficientDataError
            The set's units need a density or volume that is not given.
        KeyError
            No set is registered under the name.
        """
        k = coverage_factor(confidence)
        keys = {key: measured(value, key) for key, value in once(measured_keys, "key activities").items()}
        at = _core.seconds(at, name="at")
        vector = self.at(at) if at else self
        flags = dict(metal=metal, apply_default_limit=apply_default_limit, exclude_daughters=exclude_daughters)
        model = Model(vector, list(keys), scaling)
        given = [keys[key].value for key in model.keys]
        below = [keys[key].below_detection_limit for key in model.keys]
        counted = model.worst_case([given], [below], limit_set, density, flags, volume)[0] if any(below) else given
        material = vector.material(dict(zip(model.keys, counted)), scaling=scaling, density=density, volume=volume)
        result = _core.clearance_index(material, limit_set, **flags)
        uncertainty = model.uncertainty([counted], [[keys[key].uncertainty for key in model.keys]], limit_set,
                                        density, flags, volume)[0]
        return VectorAssessment(result.limit_set, result.index, uncertainty, result.threshold, confidence, k,
                                result.out_of_scope, {key: m.value for key, m in keys.items()},
                                tuple(key for key, m in keys.items() if m.below_detection_limit), result,
                                counted_at={key: value for key, value, mark in zip(model.keys, counted, below)
                                            if mark}, no_verdict=no_verdict(result))

    def assess_many(self, key_activities: Mapping[str, Any], limit_set: str | _core.LimitSet, *,
                    uncertainties: Mapping[str, Any] | None = None,
                    below_detection_limit: Mapping[str, Any] | None = None, confidence: float = 0.95,
                    scaling: Mapping[str, str] | None = None, at: float | str = 0.0, density: float | None = None,
                    metal: bool = False, apply_default_limit: bool = True,
                    exclude_daughters: bool = True) -> VectorAssessments:
        """Many items at once, through :func:`velmora.assess_many`.

        Parameters
        ----------
        key_activities : mapping of str to array_like or CharacteristicLimits
            [Bq/g] Each key's activities, one per item, or the characteristic
            limits of its measurements (which carry the uncertainties and the
            detection limits).
        limit_set : str or LimitSet
            A registered name or a set.
        uncertainties : mapping of str to array_like, optional
            [Bq/g] The standard uncertainties of some keys' activities.
        below_detection_limit : mapping of str to array_like of bool, optional
            Marks of the items where a key's value is a detection limit.
        confidence : float, default 0.95
            The one-sided level of the decision.
        scaling : mapping of str to str, optional
            The key of some nuclides (see :meth:`ties`).
        at : float or str, default 0.0
            [s] When the items are measured, after the vector's reference.
        density : float, optional
            [g/cm3] The materials' density, for sets per volume.
        metal, apply_default_limit, exclude_daughters : bool
            The options of :func:`velmora.clearance_index`.

        Returns
        -------
        VectorAssessments
            One index, uncertainty and decision per item.

        Raises
        ------
        ValueError
            Columns of different lengths, a value negative or not finite, an
            uncertainty with a detection limit, uncertainties or marks for a name
            that is not a key, or as :meth:`ties` raises.
        InsufficientDataError
            The set's units need a density that is not given.
        MissingExtraError
            NumPy is not installed.
        """
        np = arrays()
        k = coverage_factor(confidence)
        key_activities = once(key_activities, "key activities")
        counted = {key: c for key, c in key_activities.items() if isinstance(c, CharacteristicLimits)}
        if counted:
            uncertainties = once(uncertainties or {}, "uncertainties")
            below_detection_limit = once(below_detection_limit or {}, "below_detection_limit")
            for key, limits in counted.items():
                if key in uncertainties or key in below_detection_limit:
                    raise ValueError(f"{key} is given as characteristic limits, which carry its uncertainty and its "
                                     "detection limit: give no uncertainties or marks for it")
                key_activities[key], uncertainties[key], below_detection_limit[key] = limits_columns(limits, key)
        keys = list(key_activities)
        columns = [np.asarray(v, dtype=float) for v in key_activities.values()]
        if not columns:
            raise ValueError("no key nuclide is given: name at least one measured nuclide of the vector")
        if any(c.ndim != 1 or len(c) != len(columns[0]) for c in columns):
            raise ValueError("each key's activities are a sequence of numbers, one per item, all of the same "
                             f"length; the shapes are {', '.join(str(c.shape) for c in columns)}")
        values = np.array(columns)
        sigma = np.zeros_like(values)
        marks = np.zeros(values.shape, dtype=bool)
        for which, given, target in (("uncertainties", uncertainties, sigma), ("below_detection_limit",
                                                                               below_detection_limit, marks)):
            for key, column in once(given or {}, which).items():
                if key not in keys:
                    raise ValueError(f"{which} are given for {key!r}, which is not one of the keys "
                                     f"({', '.join(keys)})")
                column = np.asarray(column, dtype=target.dtype)
                if column.shape != (values.shape[1],):
                    raise ValueError(f"{which} of {key} has the shape {column.shape}, and the activities "
                                     f"({values.shape[1]},)")
                target[keys.index(key)] = column
        for what, array_ in (("activity", values), ("uncertainty", sigma)):
            bad = ~np.isfinite(array_) | (array_ < 0)
            if bad.any():
                row, item = map(int, np.argwhere(bad)[0])
                raise ValueError(f"item {item}: the {what} of {keys[row]} is {float(array_[row, item])!r}; it must be a "
                                 "finite number and not negative")
        both = marks & (sigma != 0)
        if both.any():
            row, item = map(int, np.argwhere(both)[0])
            raise ValueError(f"item {item}: an uncertainty ({float(sigma[row, item])!r}) is given with {keys[row]} below "
                             "the detection limit; a detection limit bounds the activity and has no uncertainty "
                             "of its own")
        at = _core.seconds(at, name="at")
        vector = self.at(at) if at else self
        model = Model(vector, keys, scaling)
        flags = dict(metal=metal, apply_default_limit=apply_default_limit, exclude_daughters=exclude_daughters)
        # One item of the vector's own proportions: a set the materials cannot be assessed
        # against (no density for limits per volume, no mass for limits on total activity)
        # is refused here, as clearance_index refuses it, rather than given NaN.
        probe = _core.clearance_index(vector.material({key: 1.0 for key in keys}, scaling=scaling, density=density),
                                      limit_set, **flags)
        order = [keys.index(key) for key in model.keys]
        key_values, key_sigma, key_marks = values[order].T, sigma[order].T, marks[order].T
        key_values = np.array(key_values)
        marked = np.flatnonzero(key_marks.any(axis=1))
        if len(marked):
            key_values[marked] = model.worst_case(key_values[marked].tolist(), key_marks[marked].tolist(), limit_set,
                                                  density, flags)
        rows = model.rows(key_values)
        index = np.asarray(index_rows(model.nuclides, rows, limit_set, density, flags))[:, 0]
        uncertainty = model.uncertainty(key_values, key_sigma, limit_set, density, flags)
        return VectorAssessments(probe.limit_set, index, np.asarray(uncertainty), probe.threshold, confidence, k,
                                 probe.out_of_scope, {key: values[i] for i, key in enumerate(keys)},
                                 {key: marks[i] for i, key in enumerate(keys)},
                                 {key: key_values[:, model.keys.index(key)] for key in keys}, no_verdict(probe))

    def plot_key_limits(self, key: str, names: Sequence[str] | None = None, ax: Axes | None = None, *,
                        horizon: float | str = 100 * _core.SECONDS_PER_YEAR, points: int = 60, time_unit: str = "y",
                        density: float | None = None, volume: float | None = None, metal: bool = False,
                        chain: _core.DecayChain | None = None) -> Axes:
        """Draw the key limit of each set over cooling time, on logarithmic axes.

        The key limit is the activity of ``key`` at which an item measured that
        long after the reference reaches the set's threshold (matplotlib:
        ``pip install velmora[plot]``).

        Parameters
        ----------
        key : str
            The key nuclide.
        names : sequence of str, optional
            The sets (every set the vector can be assessed against by default).
        ax : matplotlib.axes.Axes, optional
            Where to draw (new axes by default).
        horizon : float or str, default 100 years
            [s] The last time drawn; the first is 1e-4 of it.
        points : int, default 60
            The times drawn, at least 2.
        time_unit : str, default "y"
            The unit of the time axis: s, min, h, d or y.
        density : float, optional
            [g/cm3] The material's density, for sets per volume.
        volume : float, optional
            [cm3] The material's volume, for sets on total activity.
        metal : bool, default False
            Use the sets' limits for activated metal.
        chain : DecayChain, optional
            Where each nuclide decays to, as :meth:`at` takes it (the embedded chain by default).

        Returns
        -------
        matplotlib.axes.Axes
            The axes drawn on.

        Raises
        ------
        ValueError
            An unknown ``time_unit``, fewer than 2 points, or no set with a finite
            key limit over the times drawn.
        MissingExtraError
            matplotlib is not installed.
        """
        return draw_key_limits(self, key, names, ax, horizon=horizon, points=points, time_unit=time_unit,
                               density=density, volume=volume, metal=metal, chain=chain)


def limits_columns(limits: CharacteristicLimits, key: str) -> tuple[Any, Any, Any]:
    """The activities, uncertainties and detection-limit marks of many counting
    measurements, each as :meth:`Measured.from_limits` takes one."""
    np = arrays()
    value = np.atleast_1d(np.asarray(limits.value, dtype=float))
    sigma = np.atleast_1d(np.asarray(limits.uncertainty, dtype=float))
    limit = np.atleast_1d(np.asarray(math.nan if limits.detection_limit is None else limits.detection_limit,
                                     dtype=float))
    recognised = value > np.atleast_1d(np.asarray(limits.decision_threshold, dtype=float))
    missing = ~recognised & np.isnan(limit)
    if missing.any():
        item = int(np.flatnonzero(missing)[0])
        raise ValueError(f"{key}, item {item}: the effect is not recognised and the measurement has no detection "
                         "limit (the calibration is too uncertain), so it bounds the activity by nothing")
    return np.where(recognised, value, limit), np.where(recognised, sigma, 0.0), ~recognised


def key_limit_of(result: _core.ClearanceResult, density: float | None, volume: float | None) -> float | None:
    """The key limit read off the result for 1 Bq/g of the key: the index is
    proportional to the key's activity, so the limit is threshold / index."""
    if result.out_of_scope:
        return math.inf
    if no_verdict(result):
        return None
    if not result.index > 0:
        return math.inf
    return result.threshold / result.index * unit_factor(result.units, density, volume)

"""The answers of NuclideVector.key_limits a vector keeps, for the calls
that repeat a question (a plot of key limits over cooling time asks each
time once per set)."""

from __future__ import annotations

from typing import Any

# Answers of key_limits each vector keeps.
KEY_LIMITS_KEPT = 64


class KeyLimitCache:
    """The last answers of ``key_limits``, by the whole question (the sets as
    registered included), oldest dropped first beyond ``KEY_LIMITS_KEPT``."""

    __slots__ = ("_answers",)

    def __init__(self) -> None:
        self._answers: dict[tuple[Any, ...], dict[str, float | None]] = {}

    def get(self, question: tuple[Any, ...]) -> dict[str, float | None] | None:
        """A copy of the answer kept for ``question``, or None."""
        known = self._answers.get(question)
        return None if known is None else dict(known)

    def put(self, question: tuple[Any, ...], answer: dict[str, float | None]) -> None:
        """Keeps ``answer`` (not copied: the caller hands it over)."""
        if len(self._answers) >= KEY_LIMITS_KEPT:  # another thread may be dropping the same entry
            for oldest in list(self._answers)[:1]:
                self._answers.pop(oldest, None)
        self._answers[question] = answer

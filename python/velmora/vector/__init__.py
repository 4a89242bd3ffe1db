"""Nuclide vectors: the activity fractions of a waste stream, with key nuclides.

A lab characterises a few samples of a stream and gives its nuclide vector:
the fraction of the activity each nuclide carries at a reference date. On each
item only one or two key nuclides (Co60, Cs137) are then measured, and every
other nuclide is scaled from a key by its ratio to that key in the vector.

Every rule of the assessment stays the library's: a vector and measured key
activities imply a :class:`velmora.Material` of specific activities (Bq/g),
and that material is assessed by :func:`velmora.clearance_index` (one item)
or :func:`velmora.assess_many` (many items).

Scaling with several keys: a nuclide is tied to the key ``scaling`` names for
it; one that ``scaling`` does not name is tied to a key of its own element if
there is one, else to the key whose element is closest in atomic number (a
tie goes to the key first in name order). Activation products (Fe55, Ni63)
then follow Co60 and Cs134 follows Cs137; for fission products and actinides
give ``scaling`` explicitly.

The decision under uncertainty is the conservative one-sided rule: an item is
clearable when index + k * u(index) < threshold, with u(index) the standard
uncertainty of the index by first-order propagation and k the one-sided normal
quantile of the confidence (1.645 for 0.95). ``VectorAssessment`` documents
the propagation and what it leaves out.

A key below its detection limit counts at the activity between zero and that
limit that gives the largest index. The index is linear in each key activity
between the points where the daughter pass may change its outcome (a daughter
meeting its parent, or the equilibrium tolerance of it; two parents of one
daughter meeting), so the search tries the ends, those points and their two
sides, for every combination of the keys below their limits
(``candidates`` of the model of its uncertainty), and each is assessed by the library itself.
"""

from velmora.vector._model import (FitForPurpose, Measured, NuclideVector, VectorAssessment, VectorAssessments,
                                   coverage_factor, detection_note, measured, unit_factor)

__all__ = ["FitForPurpose", "Measured", "NuclideVector", "VectorAssessment", "VectorAssessments"]

# The classes are velmora.vector's wherever they are written: pickles name them so.
for _class in (FitForPurpose, Measured, NuclideVector, VectorAssessment, VectorAssessments):
    _class.__module__ = __name__
del _class

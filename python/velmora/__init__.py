"""Radiological clearance and waste classification of materials.

Everything lives in the extension module :mod:`velmora._core`; this package
re-exports it, with the nuclide vectors of :mod:`velmora.vector` built on it.
"""

from velmora import _core
from velmora._core import *  # noqa: F401,F403

from velmora.vector import Measured, NuclideVector, VectorAssessment, VectorAssessments

__version__ = _core.__version__
__all__ = [name for name in dir(_core) if not name.startswith("_")]
__all__ += ["Measured", "NuclideVector", "VectorAssessment", "VectorAssessments"]

"""Radiological clearance and waste classification of materials.

Everything computed lives in the extension module :mod:`velmora._core`; this
package re-exports it, and adds :func:`report`, a clearance report as one HTML
page, and the nuclide vectors of :mod:`velmora.vector` built on the module
(both imported on first use, so that ``import velmora`` stays quick).
"""

from velmora import _core
from velmora._core import *  # noqa: F401,F403

TYPE_CHECKING = False  # the typing module itself would double the time of the import
if TYPE_CHECKING:
    from velmora._report import Report as Report, report as report
    from velmora.iso11929 import (CharacteristicLimits as CharacteristicLimits,
                                  characteristic_limits as characteristic_limits)
    from velmora._plan._many import decay_many as decay_many
    from velmora._plan._result import Plan as Plan
    # plan itself is left out: it reads components from files through velmora.io, which imports this package.
    from velmora.vector import (FitForPurpose as FitForPurpose, Measured as Measured, NuclideVector as NuclideVector,
                                VectorAssessment as VectorAssessment, VectorAssessments as VectorAssessments)

# The names of the package's own modules, each imported when one of its names is first used.
_LAZY = {"report": "_report", "Report": "_report", "Measured": "vector", "NuclideVector": "vector",
         "VectorAssessment": "vector", "VectorAssessments": "vector", "characteristic_limits": "iso11929",
         "CharacteristicLimits": "iso11929", "FitForPurpose": "vector", "plan": "_plan", "Plan": "_plan",
         "decay_many": "_plan"}
# decay_many is the module's, wrapped to run on a Dask cluster too: the wrapper, imported on first use, stands
# in its place.
globals().pop("decay_many", None)

__version__ = _core.__version__
__all__ = [name for name in dir(_core) if not name.startswith("_") and name not in _LAZY] + list(_LAZY)


def __getattr__(name: str) -> object:
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'velmora' has no attribute {name!r}")
    from importlib import import_module

    return getattr(import_module(f"velmora.{module}"), name)

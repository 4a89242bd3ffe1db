"""Radiological clearance and waste classification of materials.

Everything computed lives in the extension module :mod:`velmora._core`; this
package re-exports it, and adds :func:`report`, a clearance report as one HTML
page (imported on first use, so that ``import velmora`` stays quick).
"""

from velmora import _core
from velmora._core import *  # noqa: F401,F403

TYPE_CHECKING = False  # the typing module itself would double the time of the import
if TYPE_CHECKING:
    from velmora._report import Report as Report, report as report

__version__ = _core.__version__
__all__ = [name for name in dir(_core) if not name.startswith("_")] + ["Report", "report"]


def __getattr__(name: str) -> object:
    if name in ("report", "Report"):
        from velmora import _report

        return getattr(_report, name)
    raise AttributeError(f"module 'velmora' has no attribute {name!r}")

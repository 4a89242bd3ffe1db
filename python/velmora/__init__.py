"""Radiological clearance and waste classification of materials.

Everything lives in the extension module :mod:`velmora._core`; this package
re-exports it.
"""

from velmora import _core
from velmora._core import *  # noqa: F401,F403

__version__ = _core.__version__
__all__ = [name for name in dir(_core) if not name.startswith("_")]

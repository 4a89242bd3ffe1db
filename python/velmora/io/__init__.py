"""Inventories straight from the activation codes: OpenMC depletion results
(``read_openmc_depletion``, needs ``pip install velmora[openmc]``), OpenMC
materials (``Material.from_openmc``) and FISPACT-II output (``read_fispact``,
needs ``pip install velmora[fispact]``).

h5py and pypact are imported only when a file is read, so ``import velmora.io``
needs neither."""

from velmora.io._common import MaterialNotFoundError, MissingExtraError, ReadError
from velmora.io.detect import file_kind
from velmora.io.fispact import FispactOutput, read_fispact
from velmora.io.openmc import DepletionResults, StepArrays, read_openmc_depletion

__all__ = ["DepletionResults", "FispactOutput", "MaterialNotFoundError", "MissingExtraError", "ReadError",
           "StepArrays", "file_kind", "read_fispact", "read_openmc_depletion"]

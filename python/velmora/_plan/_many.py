"""``velmora.decay_many``: many inventories decayed at once, on this machine or, with
``client=``, a chunk of rows per task on the workers of a Dask cluster."""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from typing import Any

from velmora import _core
from velmora._extras import require

ROWS_PER_TASK = 4096  # rows of one Dask task: enough work to pay for sending it


def plain_times(times: Iterable[Any]) -> list[float]:
    """The times in seconds (numbers or quantities such as "10 y"), each finite and not negative."""
    if isinstance(times, (str, bytes)) or not isinstance(times, Iterable):
        raise TypeError(f"times must be a list of times, not {type(times).__name__}")
    out = []
    for place, time in enumerate(times):
        value = _core.seconds(time, name=f"times[{place}]")
        if not math.isfinite(value) or value < 0:
            shown = "NaN" if math.isnan(value) else repr(value)
            raise _core.InvalidInputError(f"times[{place}]: a cooling time must be finite and not negative, "
                                          f"got {shown}")
        out.append(value)
    return out


def _decay_rows(nuclides: Sequence[str], rows: Any, times: Iterable[Any], kind: str, chain: Any,
                threads: int | None) -> tuple[tuple[str, ...], Any]:
    out, amounts = _core.decay_many(nuclides, rows, times, kind=kind, chain=chain, threads=threads)
    return tuple(out), amounts


def decay_many(nuclides: Sequence[str], rows: Any, times: Iterable[Any], *, kind: str = "atoms", chain: Any = None,
               threads: int | None = None, client: Any = None, chunk_size: int = ROWS_PER_TASK
               ) -> tuple[tuple[str, ...], Any]:
    """Many inventories of the same nuclides decayed to every time at once.

    `rows`: a float64 array, one row per inventory and one column per nuclide of `nuclides`, in
    the amounts `kind` names; `times`: seconds or quantities. Returns ``(out_nuclides, amounts)``:
    every nuclide the given ones reach, and ``amounts[t, i, j]``, the amount of out_nuclides[j] in
    row i after times[t], exactly what ``Material.decay`` gives for the row.

    With `client` (a ``dask.distributed.Client``) the rows go to its workers `chunk_size` at a
    time, each chunk decayed with the same `threads`: the result is the same to the bit.

    Parameters
    ----------
    nuclides : sequence of str
        The nuclide of each column of `rows`.
    rows : array of float64
        Shape (inventories, len(nuclides)): an inventory per row.
    times : iterable of float or str
        [s] Cooling times: seconds, or quantities such as "30 d" or "10 y"; each finite and not
        negative.
    kind : str, optional
        What the amounts are: "atoms", "atom_densities" (atoms/(barn cm)), "masses" (g),
        "mass_fractions" or "specific_activities" (Bq/g); the output is in the same kind.
    chain : DecayChain, optional
        Where each nuclide decays to; the embedded chain when None.
    threads : int, optional
        Worker threads (of each chunk with `client`); every core when None.
    client : dask.distributed.Client, optional
        Decays the rows on its workers; on this machine when None.
    chunk_size : int, optional
        Rows per Dask task with `client`.

    Returns
    -------
    tuple
        (out_nuclides, amounts): a tuple of str, and the amounts of shape (len(times),
        inventories, len(out_nuclides)) in the units of `kind`.

    Raises
    ------
    TypeError
        An argument of the wrong type, or `times` that is not a list of times.
    ValueError
        A time that is negative or not finite (velmora.InvalidInputError, naming it), shapes
        that disagree, `rows` not 2-D, an unknown `kind`, an invalid amount, or `chunk_size`
        not a positive whole number.
    velmora.UnknownNuclideError
        A nuclide neither the decay data nor the chain knows (a KeyError).
    ImportError
        NumPy is not installed and `client` is given: ``pip install velmora[arrays]``.
    KeyboardInterrupt
        Ctrl-C.
    """
    if client is None:
        return _decay_rows(nuclides, rows, times, kind, chain, threads)
    seconds = plain_times(times)
    np = require("numpy", "arrays", "decaying rows on a Dask cluster")
    if not (isinstance(chunk_size, int) and chunk_size > 0):
        raise ValueError(f"chunk_size must be a positive whole number, not {chunk_size!r}")
    matrix = np.ascontiguousarray(rows, dtype=np.float64)
    if matrix.ndim != 2:
        raise ValueError(f"rows must be a 2-D array (rows x nuclides), not {matrix.ndim}-D")
    names = list(nuclides)
    starts = range(0, max(len(matrix), 1), chunk_size)
    pieces = [matrix[a:a + chunk_size] for a in starts]
    futures = client.map(_decay_rows, [names] * len(pieces), pieces, [seconds] * len(pieces),
                         [kind] * len(pieces), [chain] * len(pieces), [threads] * len(pieces), pure=False)
    parts = client.gather(futures)
    out = parts[0][0]
    return out, np.concatenate([np.asarray(p[1]) for p in parts], axis=1)

"""Where the chunks of a plan run: one after the other on this machine, or as tasks on
the workers of a Dask cluster (``client=``). Each chunk is the same work either way, with
the same `threads`, so the results agree to the bit."""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import Any

from velmora._plan._engine import Chunk, ChunkResult, Settings, run_chunk
from velmora._plan._transitions import transitions


def work(chunk: Chunk, settings: Settings) -> ChunkResult:
    """Everything the plan needs of one chunk: its rows at every time, then, when asked, when each
    component clears by a route and leaves each class."""
    result = run_chunk(chunk, settings)
    if settings.transitions:
        transitions(chunk, settings, result)
    return result


def run_chunks(chunks: Iterable[Chunk], settings: Settings, client: Any = None
               ) -> Iterator[tuple[Chunk, ChunkResult]]:
    """Each chunk with its result, in the order of the chunks: here one at a time as they are made,
    on a cluster all sent at once."""
    if client is None:
        for chunk in chunks:
            yield chunk, work(chunk, settings)
        return
    chunks = list(chunks)
    if not chunks:
        return
    # The settings go to the cluster once; each task receives its chunk and the future of them.
    shared = client.scatter(settings, broadcast=True)
    futures = client.map(work, chunks, settings=shared, pure=False)
    yield from zip(chunks, client.gather(futures))

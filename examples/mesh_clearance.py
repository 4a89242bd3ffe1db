"""Clearance of an activated mesh on Dask: python examples/mesh_clearance.py

A synthetic activation result: a steel block of 40 x 50 x 100 voxels (1 cm
each), irradiated on its z = 0 face, with the atom densities of 40 activation
products and the steel's stable nuclides in every voxel, as a transport and
activation run writes them. The mesh is a dask.array; velmora.assess_many
assesses each chunk of voxels against every registered limit set on a
distributed.LocalCluster, and the script prints the voxels per second, the
fraction of the mesh each set clears, and draws the index against one set on
a slice through the block, on a logarithmic colour scale with the threshold
as a contour line. Then velmora.decay_many decays every voxel, with its
daughters growing in, to each cooling time of --times on the same cluster, a
chunk of voxels a task, and the script prints the fraction of the mesh the
drawn set clears after each.

    pip install velmora[dask,plot]
    python examples/mesh_clearance.py [--voxels 200000] [--workers 2] [--set EU_BSS_clearance] [--times 0 10y 50y]

On a cluster of many machines the same code runs unchanged: start a scheduler
(`dask scheduler`) and workers on each machine (`dask worker tcp://host:8786`)
with velmora installed, and pass --scheduler tcp://host:8786 instead of
starting a local cluster.
"""

import argparse
import time

import numpy as np

import velmora

# Steel: [atoms/barn-cm]
MATRIX = {"Fe56": 0.0770, "Fe54": 0.0049, "Cr52": 0.0148, "Ni58": 0.0055, "Mn55": 0.0017, "C12": 0.0003}
DENSITY = 7.9  # g/cm3, about what the matrix weighs

# [Bq/g] at the irradiated face, and [cm] the depth over which each falls by
# a factor e: thermal-neutron products fall off faster than fast-neutron ones.
ACTIVATION = {
    "H3": (2e2, 5.0), "C14": (8e0, 4.0), "Cl36": (2e-1, 4.0), "Ca41": (1e-2, 4.0), "Ca45": (5e-1, 4.0),
    "Na22": (1e-1, 6.0), "Sc46": (3e0, 4.0), "Cr51": (3e2, 4.0), "Mn54": (3e2, 6.0), "Fe55": (5e4, 4.0),
    "Fe59": (8e1, 4.0), "Co57": (5e0, 6.0), "Co58": (1e2, 6.0), "Co60": (1e3, 4.0), "Ni59": (4e1, 4.0),
    "Ni63": (5e3, 4.0), "Zn65": (2e0, 4.0), "Sr90": (1e-2, 4.0), "Y90": (1e-2, 4.0), "Zr95": (1e0, 4.0),
    "Nb94": (4e-1, 4.0), "Nb95": (2e0, 4.0), "Mo93": (3e-1, 4.0), "Tc99": (2e-2, 4.0), "Ag108m": (2e-1, 4.0),
    "Ag110m": (1e0, 4.0), "Sb124": (3e-1, 4.0), "Sb125": (5e-1, 4.0), "Ba133": (3e-2, 4.0), "Cs134": (5e-1, 4.0),
    "Cs137": (1e-1, 4.0), "Sm151": (1e-2, 4.0), "Eu152": (4e-1, 4.0), "Eu154": (3e-1, 4.0), "Eu155": (1e-1, 4.0),
    "Hf181": (1e0, 4.0), "Ta182": (2e0, 4.0), "W185": (1e1, 4.0), "Ir192": (1e-1, 4.0), "Hg203": (1e-2, 4.0),
}
NUCLIDES = list(ACTIVATION) + list(MATRIX)
SHAPE = (40, 50, 100)  # x, y, z voxels of 1 cm


def voxels(start, stop, shape):
    """The atom densities of voxels start..stop-1 of a mesh of `shape`, in C
    order of (x, y, z)."""
    nx, ny, nz = shape
    x, y, z = np.unravel_index(np.arange(start, stop), shape)
    # A flux that falls off from the centre of the face, and with depth.
    radial = np.exp(-4.0 * (((x - nx / 2) / nx) ** 2 + ((y - ny / 2) / ny) ** 2))
    out = np.empty((stop - start, len(NUCLIDES)))
    for k, (name, (bq_per_g, depth)) in enumerate(ACTIVATION.items()):
        # Bq/g to atoms/barn-cm: activity over the decay constant, times the
        # density, per 1e24 cm2 in a barn-cm.
        per_g = bq_per_g * radial * np.exp(-z / depth)
        out[:, k] = per_g * DENSITY / velmora.decay_constant(name) * 1e-24
    for k, density in enumerate(MATRIX.values(), start=len(ACTIVATION)):
        out[:, k] = density
    return out


def synthetic_mesh(count, chunk):
    """The first `count` voxels of a block of SHAPE (longer along x when
    `count` needs it) as a lazy dask.array of shape (count, nuclides),
    `chunk` voxels to a chunk; and the block's shape."""
    import dask.array as da

    nx, ny, nz = SHAPE
    shape = (max(nx, -(-count // (ny * nz))), ny, nz)
    rows = tuple(min(chunk, count - start) for start in range(0, count, chunk))

    def block(block_info=None):
        (start, stop), _ = block_info[None]["array-location"]
        return voxels(start, stop, shape)

    mesh = da.map_blocks(block, chunks=(rows, (len(NUCLIDES),)), dtype=np.float64, meta=np.empty((0, 0)))
    return mesh, shape


def assess_block(block, sets):
    """Indices, then clearable flags (0.0 or 1.0), of one chunk of voxels."""
    indices, clearable, _ = velmora.assess_many(NUCLIDES, np.ascontiguousarray(block), kind="atom_densities",
                                                sets=sets, threads=1, clearable=True)
    return np.concatenate([indices, clearable.astype(np.float64)], axis=1)


def assess_mesh(mesh, sets):
    """The lazy (voxels, 2 x sets) array: the index of every voxel against each
    set, then whether the set clears it."""
    return mesh.map_blocks(assess_block, sets, chunks=(mesh.chunks[0], (2 * len(sets),)), dtype=np.float64)


def cool_mesh(rows, times, client, chunk):
    """Every voxel of `rows` (atom densities) decayed to each of `times` on the cluster: (the nuclides
    reached, amounts[time, voxel, nuclide]), the same to the bit as on this machine."""
    return velmora.decay_many(NUCLIDES, rows, times, kind="atom_densities", threads=1, client=client,
                              chunk_size=chunk)


def cleared_after_cooling(nuclides, amounts, set_name):
    """The fraction of the voxels `set_name` clears at each cooling time of `amounts`."""
    out = []
    for at in amounts:
        _, clearable, _ = velmora.assess_many(nuclides, np.ascontiguousarray(at), kind="atom_densities",
                                              sets=[set_name], clearable=True)
        out.append(float(clearable[:, 0].mean()))
    return out


def draw(index, threshold, shape, set_name, path):
    """The index of the slice x = nx/2 on a logarithmic colour scale, with the
    set's threshold drawn as a contour line: inside it the material clears.
    Voxels with no index (NaN: the set cannot assess them) or an index of 0
    are left blank. Saves a PNG and returns the figure."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm

    nx, ny, nz = shape
    grid = np.full(nx * ny * nz, np.nan)
    grid[: index.size] = index
    cut = grid.reshape(shape)[nx // 2]
    shown = np.ma.masked_where(~(np.isfinite(cut) & (cut > 0)), cut)
    fig, ax = plt.subplots(figsize=(8, 4))
    extent = (0, nz, 0, ny)
    if shown.count() == 0:  # nothing to put on a logarithmic scale
        ax.text(0.5, 0.5, f"no voxel of the slice has an index above 0 under {set_name}", ha="center",
                transform=ax.transAxes)
    else:
        low, high = shown.min(), shown.max()
        low, high = (low / 10, high * 10) if low == high else (low, high)
        image = ax.imshow(shown, origin="lower", aspect="auto", cmap="viridis", norm=LogNorm(low, high),
                          extent=extent)
        colorbar = fig.colorbar(image, ax=ax, label=f"clearance index, {set_name}")
        if low < threshold < high:
            ax.contour(cut, levels=[threshold], colors="red", linewidths=1.5, origin="lower", extent=extent)
            colorbar.ax.axhline(threshold, color="red", linewidth=1.5)
    ax.set_xlabel("depth from the irradiated face (cm)")
    ax.set_ylabel("y (cm)")
    ax.set_title(f"index under {set_name}, slice x = {nx // 2} cm; red line: threshold {threshold:g}")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return fig


def count(text):
    """A whole number of at least 1, for --voxels, --chunk and --workers."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def cooling_time(text):
    """A cooling time for --times: seconds, or a number with a unit; finite and not negative."""
    try:
        number = float(text)
    except ValueError:
        number = text  # a quantity with its unit
    try:
        value = velmora.seconds(number, name="--times")
    except (TypeError, ValueError) as error:
        raise argparse.ArgumentTypeError(f"{text!r} is not a cooling time: {error}") from None
    if not (np.isfinite(value) and value >= 0):
        raise argparse.ArgumentTypeError(f"{text!r} is not a cooling time: it must be finite and not negative")
    return value


def make_parser():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--voxels", type=count, default=SHAPE[0] * SHAPE[1] * SHAPE[2])
    parser.add_argument("--chunk", type=count, default=10000, help="voxels per Dask chunk")
    parser.add_argument("--workers", type=count, default=2, help="local worker processes")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler, instead of a local cluster")
    parser.add_argument("--set", default="EU_BSS_clearance", choices=velmora.limit_sets(), metavar="SET",
                        help="the set whose index is drawn")
    parser.add_argument("--png", default="mesh_clearance.png")
    year = velmora.SECONDS_PER_YEAR
    parser.add_argument("--times", nargs="+", default=[0.0, 10 * year, 50 * year], type=cooling_time, metavar="T",
                        help="cooling times to decay the mesh to: seconds, or a number with a unit (10y, 30d)")
    return parser


def main(argv=None):
    args = make_parser().parse_args(argv)

    from distributed import Client, LocalCluster, progress

    sets = list(velmora.limit_sets())
    mesh, shape = synthetic_mesh(args.voxels, args.chunk)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None))
    with client:
        print(f"{args.voxels} voxels x {len(NUCLIDES)} nuclides x {len(sets)} sets on {client}")
        started = time.perf_counter()
        future = client.persist(assess_mesh(mesh, sets))
        progress(future)
        result = future.compute()
        elapsed = time.perf_counter() - started
        rows = client.compute(mesh).result()
        nuclides, cooled = cool_mesh(rows, args.times, client, args.chunk)
    print(f"\n{args.voxels / elapsed:,.0f} voxels per second ({elapsed:.2f} s, mesh generation included)")

    indices, clearable = result[:, : len(sets)], result[:, len(sets):] == 1.0
    print(f"\n{'limit set':28} {'clearable':>10} {'largest index':>14}")
    for j, name in enumerate(sets):
        column = indices[:, j]
        if np.all(np.isnan(column)):  # e.g. a set in Bq, and no voxel has a mass
            print(f"{name:28} {'-':>10} {'not assessed':>14}")
        else:
            print(f"{name:28} {clearable[:, j].mean():>10.1%} {np.nanmax(column):>14.3g}")
    threshold = velmora.get_limit_set(args.set).threshold
    draw(indices[:, sets.index(args.set)], threshold, shape, args.set, args.png)
    print(f"\nThe index under {args.set}, with its threshold as a contour line, is in {args.png}")
    print(f"\nAfter cooling (decayed on the cluster), the share of the mesh {args.set} clears:")
    for t, share in zip(args.times, cleared_after_cooling(nuclides, cooled, args.set)):
        print(f"{t / velmora.SECONDS_PER_YEAR:>10.4g} y {share:>10.1%}")


if __name__ == "__main__":
    main()

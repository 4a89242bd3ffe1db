"""Decay through long chains at times at which Bateman's sum cancels.

Summed over the paths from a start, Bateman's sum of exponentials has terms far
larger than the amount they add up to wherever a long-lived parent feeds a chain
with both short- and long-lived members (uranium and thorium a second, a
decade or a million years on). The solver takes such sums in double-double
arithmetic where a bound on their error shows them exact, and walks the paths
elsewhere; either way each amount must be the exact one to rounding. Here they
are checked against the same sums path by path in decimal arithmetic of 400
digits (the decay constants and the time are doubles, exact as decimals)."""

from decimal import Decimal, localcontext

import pytest

import velmora
from velmora import Material, default_decay_chain, default_decay_data

YEAR = velmora.SECONDS_PER_YEAR


def paths(start):
    """Every path from `start` through the default chain: (nuclides, product of branching ratios)."""
    chain, data = default_decay_chain(), default_decay_data()
    out = []

    def walk(path, ratio):
        out.append((path, ratio))
        if data.is_radioactive(path[-1]) and path[-1] in chain:
            for target, r in chain.branches(path[-1]):
                walk(path + [target], ratio * Decimal(r))

    walk([start], Decimal(1))
    return out


def reference(start, seconds):
    """Atoms of each nuclide per atom of `start` after `seconds`, other than the start's own."""
    out = {}
    with localcontext() as context:
        context.prec = 400
        t = Decimal(seconds)
        mu, falloff = {}, {}
        for path, _ in paths(start):
            for name in path:
                if name not in mu:
                    mu[name] = Decimal(velmora.decay_constant(name)) * t
                    # exp(-5000) is below anything the gaps between the constants can lift into view
                    falloff[name] = (-mu[name]).exp() if mu[name] < 5000 else Decimal(0)
        for path, ratio in paths(start)[1:]:
            assert len({mu[name] for name in path}) == len(path), path  # the sum below needs distinct constants
            product = ratio
            for name in path[:-1]:
                product *= mu[name]
            total = Decimal(0)
            for name in path:
                denominator = Decimal(1)
                for other in path:
                    if other != name:
                        denominator *= mu[other] - mu[name]
                total += falloff[name] / denominator
            out[path[-1]] = out.get(path[-1], Decimal(0)) + product * total
    return {name: float(value) for name, value in out.items()}


@pytest.mark.parametrize("start, seconds", [
    ("U238", 10 * YEAR), ("U238", 1.0), ("U238", 1e6 * YEAR),
    ("Th232", 1.0), ("Th232", 10 * YEAR), ("Th232", 1e6 * YEAR),
    ("U235", 10 * YEAR), ("Pu241", 1.0), ("Pu241", 30 * YEAR), ("Np237", 1e3 * YEAR),
    ("Pu239", 1.0), ("Cm243", 1.0), ("Pu240", 10 * YEAR), ("Pu244", 10 * YEAR), ("Cm241", 10 * YEAR),
    ("Cf252", 10 * YEAR), ("Cf254", 10 * YEAR), ("Am242_m1", 10 * YEAR), ("Cf249", 1e3 * YEAR),
    ("Bk249", 1e3 * YEAR), ("Pu242", 1e6 * YEAR), ("Cm246", 1e6 * YEAR),
])
def test_cancelling_sums_are_exact_to_rounding(start, seconds):
    atoms = Material.from_atom_counts({start: 1e20}).decay(seconds).atoms
    for name, fraction in reference(start, seconds).items():
        if fraction < 1e-250:
            assert atoms.get(name, 0.0) <= 1e-240 * 1e20, name
            continue
        assert atoms[name] == pytest.approx(1e20 * fraction, rel=4e-15, abs=0.0), name

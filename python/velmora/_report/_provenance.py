"""Where the data compiled into velmora comes from, as the report cites it.
These are the `_source` and `_url` entries of the tables in core/data/, which
the build compiles in without them; a test holds the two to the same text."""

from __future__ import annotations

# (what, source, address)
DECAY_DATA_SOURCES = (
    ("half-lives", "ENDF/B-VIII.0 decay sublibrary half-lives, as shipped by OpenMC",
     "https://github.com/openmc-dev/openmc/blob/3f06a42abb89a9b09cb3f2e86680a31bae90cc08/openmc/data/half_life.json"),
    ("atomic masses", "AME2020 atomic mass evaluation (mass.mas20)",
     "https://www-nds.iaea.org/amdc/ame2020/mass_1.mas20.txt"),
    ("alpha fractions", "IAEA Nuclear Data Section Livechart, ground-state table",
     "https://nds.iaea.org/relnsd/v1/data?fields=ground_states&nuclides=all"),
)
DECAY_CHAIN_SOURCE = (
    "decay chain", "ENDF/B-VIII.0 decay sublibrary, as OpenMC's depletion chain chain_endf_viii.0.xml",
    "https://github.com/openmc-dev/data/blob/edb6ef181746d742209e7de404c67d8f1a2e6aeb/openmc_data/depletion/"
    "chain_endf_viii.0.xml")
# The files in core/data/ each entry above is read from, for that test.
DATA_FILES = ("half_life.json", "atomic_mass.json", "alpha_fraction.json", "decay_chain.json")

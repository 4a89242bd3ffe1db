"""``python -m velmora.cli``: the velmora command line, as ``python -m velmora`` runs it."""

import sys

from velmora.cli import main

sys.exit(main())

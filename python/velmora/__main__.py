"""``python -m velmora``: the velmora command line."""

import sys

from velmora.cli import main

sys.exit(main())

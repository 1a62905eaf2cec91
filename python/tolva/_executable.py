"""Where the ``tolva`` command installed with this package is."""

from __future__ import annotations

import os
import sys
import sysconfig
from typing import Iterator, Optional


def _candidates() -> Iterator[str]:
    configured = os.environ.get("TOLVA_EXECUTABLE")
    if configured:
        yield configured
        return
    # The wheel installs it as a script: into the scripts directory of the
    # scheme it was installed with, which is next to the interpreter in a
    # virtual environment.
    yield os.path.join(os.path.dirname(sys.executable), "tolva")
    yield os.path.join(sysconfig.get_path("scripts"), "tolva")
    try:
        yield os.path.join(sysconfig.get_path("scripts", f"{os.name}_user"), "tolva")
    except KeyError:
        pass


def tolva_executable() -> Optional[str]:
    """The path of the tolva executable: $TOLVA_EXECUTABLE when set, else the
    one the package installed; None when there is none."""
    for path in _candidates():
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None

"""``python -m tolva ARGS...`` runs the ``tolva`` command that came with the
package, with the same arguments, and ends with its exit status."""

from __future__ import annotations

import os
import sys

from ._executable import tolva_executable


def main() -> None:
    executable = tolva_executable()
    if executable is None:
        sys.stderr.write("python -m tolva: the tolva command is not installed with this package "
                         "(set TOLVA_EXECUTABLE to its path)\n")
        sys.exit(127)
    sys.stdout.flush()
    sys.stderr.flush()
    # The process becomes the command: its output, signals and status are the command's.
    os.execv(executable, ["tolva", *sys.argv[1:]])


if __name__ == "__main__":
    main()

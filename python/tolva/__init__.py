"""Checks of SigLIP image-text checkpoints (safetensors), in-process.

The same checks as the ``tolva`` command, called without starting a process::

    import tolva

    report = tolva.check("/models/siglip-base-patch16-224")
    if not report.ok:
        for finding in report.errors:
            print(finding.code, finding.message)

Checkpoint problems are findings in the report, never exceptions. The checks
run in native code without the GIL; a value scan stops at Ctrl-C with
KeyboardInterrupt.
"""

from __future__ import annotations

import json
import os
import stat
from typing import Any, Callable, Iterable, List, Optional, Union

from . import _tolva
from ._reports import CheckReport, Finding, ListedFile, Parameters, TensorListing, TensorRow, WeightFile

__all__ = [
    "check", "check_many", "list_tensors", "inspect", "read_tensor", "InspectError",
    "CheckReport", "Finding", "WeightFile", "Parameters", "TensorListing", "TensorRow", "ListedFile",
    "__version__",
]

__version__ = "0.1.0"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Progress = Callable[[int, int], Any]


class InspectError(Exception):
    """The strict inspector refused a checkpoint.

    ``str(error)`` is exactly the line ``tolva-siglip-inspect`` writes to
    standard error for it (without the line feed): ``Error: ...`` for a
    checkpoint error (``exit_status`` 1), or the message of its fatal report
    for a size that overflows 64 bits (``exit_status`` 101).
    """

    def __init__(self, message: str, exit_status: int = 1) -> None:
        super().__init__(message)
        self.exit_status = exit_status

    def __reduce__(self):  # type: ignore[override]
        return (type(self), (str(self), self.exit_status))


def _native_path(path: PathLike, *, directory: bool) -> bytes:
    """The path as the native calls take it, after the checks that make a
    path that is not there (or not a directory) the usual OSError."""
    name = os.fspath(path)  # TypeError for anything that is not a path
    encoded = os.fsencode(name)
    status = os.stat(encoded)  # FileNotFoundError, PermissionError, ... naming the path
    if directory and not stat.S_ISDIR(status.st_mode):
        raise NotADirectoryError(20, "Not a directory: a model directory is expected", name)
    return encoded


def _flag(value: object, name: str) -> bool:
    if value is not True and value is not False:
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return value


def _progress(progress: Optional[Progress]) -> Optional[Progress]:
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be a callable taking (bytes_done, total) or None, "
                        f"not {type(progress).__name__}")
    return progress


def check(path: PathLike, *, values: bool = False, strict: bool = False,
          progress: Optional[Progress] = None) -> CheckReport:
    """Check that a model directory holds a complete and consistent SigLIP checkpoint.

    Reads ``config.json`` (any of the four SigLIP layouts, keys left out taking
    the reference defaults) and ``model.safetensors`` or the sharded set that
    ``model.safetensors.index.json`` describes, and checks every tensor of both
    towers: the same checks as ``tolva check``. open_clip's files
    (``open_clip_config.json``, ``open_clip_model.safetensors``) and timm's
    (``config.json`` with ``architecture``) are read too; ``report.layout``
    says which, and a directory holding two layouts gives the others in
    ``report.other_layouts``.

    Args:
        path: the model directory (str, bytes or os.PathLike).
        values: also read every tensor's values, on all cores: NaN, infinities,
            huge values and all-zero tensors become findings, and
            ``report.values`` holds the statistics of each tensor.
        strict: warnings count as errors for ``report.ok``.
        progress: with ``values``, called as ``progress(bytes_done, total)`` in
            the calling thread at most ten times a second, and once at the end
            with ``bytes_done == total``. An exception it raises stops the scan
            and propagates.

    Returns:
        A CheckReport; every problem of the checkpoint is one of its findings.
        ``report.to_dict()`` is what ``tolva check --json`` prints.

    Raises:
        TypeError: ``path`` is not a path, or an option has the wrong type.
        FileNotFoundError, NotADirectoryError, PermissionError: ``path`` is
            not a directory that can be looked at.
        KeyboardInterrupt: Ctrl-C during the value scan (within a second).

    The GIL is released while checking, so threads check in parallel.
    """
    values = _flag(values, "values")
    strict = _flag(strict, "strict")
    progress = _progress(progress)
    name = os.fspath(path)  # TypeError for anything that is not a path
    # The native call looks at the path too, raising what os.stat would.
    ok, text = _tolva.check(os.fsencode(name), name, values, strict, progress)
    return CheckReport._from_json_lines(text, ok)


def check_many(paths: Iterable[PathLike], *, jobs: Optional[int] = None, values: bool = False,
               strict: bool = False) -> List[CheckReport]:
    """Check many model directories in parallel, in native threads.

    Args:
        paths: the model directories.
        jobs: directories checked at once (default: the cores this process may use).
        values, strict: as for check().

    Returns:
        One CheckReport per path, in argument order (the order never depends
        on which check ends first).

    Raises:
        TypeError, FileNotFoundError, NotADirectoryError: as check(), for the
            first path that is not a directory, before anything is checked.
        ValueError: ``jobs`` is below 1.
        KeyboardInterrupt: Ctrl-C (within a second).
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("check_many takes an iterable of paths, not one path: use check() for one")
    if jobs is not None:
        if isinstance(jobs, bool) or not isinstance(jobs, int):
            raise TypeError(f"jobs must be an int or None, not {type(jobs).__name__}")
        if jobs < 1:
            raise ValueError(f"jobs must be at least 1, not {jobs}")
    values = _flag(values, "values")
    strict = _flag(strict, "strict")
    names = [os.fspath(p) for p in paths]
    checked = _tolva.check_many([os.fsencode(name) for name in names], names, jobs or 0, values, strict)
    return [CheckReport._from_json_lines(text, ok) for ok, text in checked]


def list_tensors(path: PathLike, *, stats: bool = False, progress: Optional[Progress] = None) -> TensorListing:
    """List the tensors of a model directory (one weight file or a sharded set)
    or of one ``.safetensors`` file: the rows of ``tolva list``.

    Args:
        path: a model directory or a weight file.
        stats: also scan the values: each row's ``values`` holds the counts of
            NaN, infinities, zeros and huge values and min, max, mean, std.
        progress: with ``stats``, as for check().

    Returns:
        A TensorListing: iterate it for the rows (TensorRow), in data order,
        file after file. Files that cannot be read are named in its
        ``errors``; the rest is listed. ``to_dict()`` is what
        ``tolva list --json`` prints.

    Raises:
        TypeError, FileNotFoundError, PermissionError: ``path`` is not a path
            that is there. KeyboardInterrupt: Ctrl-C during the value scan.
    """
    stats = _flag(stats, "stats")
    progress = _progress(progress)
    native = _native_path(path, directory=False)
    text = _tolva.list_tensors(native, stats, progress)
    return TensorListing._from_json(json.loads(text))


def inspect(path: PathLike) -> int:
    """Run the strict inspector, ``tolva-siglip-inspect``, as a function.

    It wants every vision key of ``config.json`` written out and checks the
    vision tower of ``model.safetensors`` against it, reading only the header.

    Returns:
        The vision parameter count: the elements of every tensor whose name
        starts with ``vision_model.``.

    Raises:
        InspectError: the inspector refuses the checkpoint; ``str(error)`` is
            exactly its error line (``Error: SafeTensors(TensorNotFound(...))``).
            A size that overflows 64 bits, which ends the command with status
            101, is an InspectError too (``exit_status`` 101).
        TypeError, FileNotFoundError, NotADirectoryError: ``path`` is not a
            directory.
    """
    native = _native_path(path, directory=True)
    parameters, message, status = _tolva.inspect(native)
    if parameters is None:
        raise InspectError(message, status)
    return parameters


def read_tensor(path: PathLike, name: str) -> Any:
    """One tensor's data, read-only and without a copy.

    Args:
        path: a model directory or a weight file.
        name: the tensor's name.

    Returns:
        A read-only NumPy array over the mapped file when NumPy can be
        imported, else a read-only ``memoryview`` with the tensor's format and
        shape. The file stays mapped as long as the array or view lives.
        BF16 and 8-bit float tensors come as unsigned integers of their bits;
        the packed 4- and 6-bit types as their bytes, flat.

    Raises:
        KeyError: no tensor of that name.
        ValueError: the file holding it cannot be read (the message says why).
        TypeError, FileNotFoundError: ``path`` is not a path that is there.
    """
    if not isinstance(name, str):
        raise TypeError(f"name must be a str, not {type(name).__name__}")
    native = _native_path(path, directory=False)
    view = memoryview(_tolva.read_tensor(native, name))
    try:
        import numpy
    except ImportError:
        return view
    return numpy.asarray(view)

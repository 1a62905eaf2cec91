"""The reports of tolva.check and tolva.list_tensors, as plain dataclasses.

They are made from the JSON text that the native checks render (the same text
that ``tolva check --json`` and ``tolva list --json`` print), so ``to_dict()``
gives back exactly what the command prints, and they pickle as they are.
"""

from __future__ import annotations

import dataclasses
import json
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

__all__ = ["CheckReport", "Finding", "WeightFile", "Parameters", "TensorListing", "TensorRow", "ListedFile"]


# A finding compares shapes, or (config-weights-mismatch) configuration values.
Compared = Union[Tuple[int, ...], int, str, bool, None]


def _shape(value: Any) -> Compared:
    return tuple(value) if isinstance(value, list) else value


def _list(value: Compared) -> Any:
    return list(value) if isinstance(value, tuple) else value


@dataclasses.dataclass(frozen=True)
class Finding:
    """One problem or remark of a check.

    ``code`` is stable and kebab-case (``"missing-tensor"``); ``severity`` is
    ``"error"``, ``"warning"`` or ``"note"``; ``tensor``, ``file`` and ``key``
    name what it concerns, ``expected`` and ``found`` the shapes it compares
    (each ``None`` where it does not apply); for ``config-weights-mismatch``
    they are the configuration's value and the one the weights imply (an
    int, a str such as a model_type, or a bool).
    """

    severity: str
    code: str
    message: str
    tensor: Optional[str] = None
    file: Optional[str] = None
    key: Optional[str] = None
    expected: Compared = None
    found: Compared = None

    @classmethod
    def _from_json(cls, item: Dict[str, Any]) -> "Finding":
        return cls(item["severity"], item["code"], item["message"], item["tensor"], item["file"], item["key"],
                   _shape(item["expected"]), _shape(item["found"]))

    def to_dict(self) -> Dict[str, Any]:
        return {"severity": self.severity, "code": self.code, "message": self.message, "tensor": self.tensor,
                "file": self.file, "key": self.key, "expected": _list(self.expected), "found": _list(self.found)}


@dataclasses.dataclass(frozen=True)
class WeightFile:
    """A weight file of a checked directory: its name in the directory, its
    size and its number of tensors (0 when its header cannot be read)."""

    name: str
    bytes: int
    tensors: int

    def to_dict(self) -> Dict[str, Any]:
        return {"name": self.name, "bytes": self.bytes, "tensors": self.tensors}


@dataclasses.dataclass(frozen=True)
class Parameters:
    """Elements of the tensors present: ``vision_model.``, ``text_model.``, the
    rest, and all of them (known ``position_ids`` buffers are not counted)."""

    vision: int
    text: int
    other: int
    total: int

    def to_dict(self) -> Dict[str, Any]:
        return {"vision": self.vision, "text": self.text, "other": self.other, "total": self.total}


@dataclasses.dataclass(frozen=True)
class CheckReport:
    """What checking one model directory found.

    ``ok`` is false exactly when there is an error finding (with ``strict``,
    also when there is a warning). ``layout`` is the library whose files were
    read: ``"transformers"``, ``"open_clip"`` or ``"timm"``. ``architecture`` is ``"siglip"``,
    ``"siglip-vision"``, ``"siglip2"``, ``"siglip2-vision"`` or ``None`` when
    ``config.json`` cannot be read. ``vision`` and ``text`` hold the geometry
    of each tower as configured (``None`` where there is none), ``inferred``
    the geometry the weights themselves imply (``{"vision": ..., "text":
    ...}``, ``None`` when no weight file was read), ``values`` the value
    statistics of a check with ``values=True`` (else ``None``). ``findings``
    are ordered errors, warnings, notes. ``to_dict()`` is the object that
    ``tolva check --json`` prints for the directory. A directory that holds
    two layouts (transformers and open_clip files) gets a report for each:
    this one is the first, ``other_layouts`` holds the others, and the
    command prints one line for each.
    """

    path: str
    ok: bool
    layout: str
    architecture: Optional[str]
    files: Tuple[WeightFile, ...]
    sharded: bool
    vision: Optional[Dict[str, Any]]
    text: Optional[Dict[str, Any]]
    inferred: Optional[Dict[str, Any]]
    parameters: Parameters
    bytes_by_dtype: Dict[str, int]
    values: Optional[Dict[str, Any]]
    findings: Tuple[Finding, ...]
    other_layouts: Tuple["CheckReport", ...] = ()

    @classmethod
    def _from_json_lines(cls, text: str) -> "CheckReport":
        """The report of each layout, one JSON object a line; the first holds the others."""
        first, _, rest = text.partition("\n")
        # Most directories hold one layout: its report is made once, without a copy.
        others = tuple(cls._from_json(json.loads(line)) for line in rest.split("\n") if line)
        return cls._from_json(json.loads(first), others)

    @classmethod
    def _from_json(cls, item: Dict[str, Any], other_layouts: Tuple["CheckReport", ...] = ()) -> "CheckReport":
        return cls(
            path=item["path"],
            ok=item["ok"],
            layout=item["layout"],
            architecture=item["architecture"],
            files=tuple(WeightFile(f["name"], f["bytes"], f["tensors"]) for f in item["files"]),
            sharded=item["sharded"],
            vision=item["vision"],
            text=item["text"],
            inferred=item["inferred"],
            parameters=Parameters(**item["parameters"]),
            bytes_by_dtype=item["bytes_by_dtype"],
            values=item["values"],
            findings=tuple(Finding._from_json(f) for f in item["findings"]),
            other_layouts=other_layouts,
        )

    def _of(self, severity: str) -> Tuple[Finding, ...]:
        return tuple(f for f in self.findings if f.severity == severity)

    @property
    def errors(self) -> Tuple[Finding, ...]:
        """The error findings."""
        return self._of("error")

    @property
    def warnings(self) -> Tuple[Finding, ...]:
        """The warning findings."""
        return self._of("warning")

    @property
    def notes(self) -> Tuple[Finding, ...]:
        """The note findings."""
        return self._of("note")

    def to_dict(self) -> Dict[str, Any]:
        """The object ``tolva check --json`` prints for this directory."""
        return {
            "path": self.path,
            "ok": self.ok,
            "layout": self.layout,
            "architecture": self.architecture,
            "files": [f.to_dict() for f in self.files],
            "sharded": self.sharded,
            "vision": self.vision,
            "text": self.text,
            "inferred": self.inferred,
            "parameters": self.parameters.to_dict(),
            "bytes_by_dtype": self.bytes_by_dtype,
            "values": self.values,
            "findings": [f.to_dict() for f in self.findings],
        }


@dataclasses.dataclass(frozen=True)
class ListedFile:
    """A weight file of a listing: its name and size."""

    name: str
    bytes: int

    def to_dict(self) -> Dict[str, Any]:
        return {"name": self.name, "bytes": self.bytes}


@dataclasses.dataclass(frozen=True)
class TensorRow:
    """One row of ``tolva list``: a tensor, the file that holds it and where
    its data begins in that file; ``values`` its statistics (``nan``,
    ``pos_inf``, ``neg_inf``, ``zeros``, ``huge``, ``min``, ``max``, ``mean``,
    ``std``) when listed with ``stats=True``, else ``None``."""

    name: str
    dtype: str
    shape: Tuple[int, ...]
    elements: int
    bytes: int
    file: str
    offset: int
    values: Optional[Dict[str, Any]] = None

    def to_dict(self) -> Dict[str, Any]:
        return {"name": self.name, "dtype": self.dtype, "shape": list(self.shape), "elements": self.elements,
                "bytes": self.bytes, "file": self.file, "offset": self.offset, "values": self.values}


@dataclasses.dataclass(frozen=True)
class TensorListing:
    """The tensors of a model directory or weight file, in data order, file
    after file. Iterating it gives its rows. ``errors`` names the files that
    could not be read (the rest is listed). ``to_dict()`` is what
    ``tolva list --json`` prints."""

    path: str
    sharded: bool
    files: Tuple[ListedFile, ...]
    tensors: Tuple[TensorRow, ...]
    totals: Dict[str, Any]
    errors: Tuple[str, ...]

    @classmethod
    def _from_json(cls, item: Dict[str, Any]) -> "TensorListing":
        return cls(
            path=item["path"],
            sharded=item["sharded"],
            files=tuple(ListedFile(f["name"], f["bytes"]) for f in item["files"]),
            tensors=tuple(TensorRow(t["name"], t["dtype"], tuple(t["shape"]), t["elements"], t["bytes"], t["file"],
                                    t["offset"], t["values"]) for t in item["tensors"]),
            totals=item["totals"],
            errors=tuple(item["errors"]),
        )

    def __iter__(self) -> Iterator[TensorRow]:
        return iter(self.tensors)

    def __len__(self) -> int:
        return len(self.tensors)

    def __getitem__(self, index: int) -> TensorRow:
        return self.tensors[index]

    def to_dict(self) -> Dict[str, Any]:
        """The object ``tolva list --json`` prints for this path."""
        return {
            "path": self.path,
            "sharded": self.sharded,
            "files": [f.to_dict() for f in self.files],
            "tensors": [t.to_dict() for t in self.tensors],
            "totals": self.totals,
            "errors": list(self.errors),
        }

"""The reports of tolva.check and tolva.list_tensors.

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


_REPORT_FIELDS = ("path", "ok", "layout", "architecture", "files", "sharded", "vision", "text", "inferred",
                  "parameters", "bytes_by_dtype", "values", "findings")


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

    Reports are read-only; they compare equal when their contents are.
    """

    # A report of a check keeps the JSON line of its layout and reads it the
    # first time a field other than ``ok`` is looked at: most reports are
    # only asked whether they are ok, and a large one would cost its parse
    # and its objects in every call.
    __slots__ = ("_text", *_REPORT_FIELDS, "_findings", "other_layouts")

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
    other_layouts: Tuple["CheckReport", ...]

    def __init__(self, path: str, ok: bool, layout: str, architecture: Optional[str],
                 files: Tuple[WeightFile, ...], sharded: bool, vision: Optional[Dict[str, Any]],
                 text: Optional[Dict[str, Any]], inferred: Optional[Dict[str, Any]], parameters: Parameters,
                 bytes_by_dtype: Dict[str, int], values: Optional[Dict[str, Any]], findings: Tuple[Finding, ...],
                 other_layouts: Tuple["CheckReport", ...] = ()) -> None:
        fill = object.__setattr__
        for name, value in zip(_REPORT_FIELDS, (path, ok, layout, architecture, files, sharded, vision, text,
                                                inferred, parameters, bytes_by_dtype, values, findings)):
            fill(self, name, value)
        fill(self, "_text", None)
        fill(self, "other_layouts", tuple(other_layouts))

    @classmethod
    def _from_json_lines(cls, text: str, ok: Optional[bool] = None) -> "CheckReport":
        """The report of each layout, one JSON object a line; the first holds
        the others. ``ok``, when given, is the first layout's."""
        fill = object.__setattr__
        report = cls.__new__(cls)
        first, _, rest = text.partition("\n")
        fill(report, "_text", first)
        if ok is not None:
            fill(report, "ok", ok)
        fill(report, "other_layouts", tuple(cls._from_json_lines(line) for line in rest.split("\n") if line))
        return report

    def __getattr__(self, name: str) -> Any:
        # Only reached for a field not read yet of a report made from its JSON.
        if name == "findings":
            items = self._findings
            if items is None:  # another thread made them meanwhile
                return object.__getattribute__(self, name)
            value = tuple(Finding._from_json(f) for f in items)
            object.__setattr__(self, name, value)
            object.__setattr__(self, "_findings", None)  # the objects replace the parsed JSON
            return value
        if name in _REPORT_FIELDS or name == "_findings":
            self._read()
            return object.__getattribute__(self, name)
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

    def _read(self) -> None:
        item = json.loads(self._text)
        fill = object.__setattr__
        fill(self, "path", item["path"])
        fill(self, "ok", item["ok"])
        fill(self, "layout", item["layout"])
        fill(self, "architecture", item["architecture"])
        fill(self, "files", tuple(WeightFile(f["name"], f["bytes"], f["tensors"]) for f in item["files"]))
        fill(self, "sharded", item["sharded"])
        fill(self, "vision", item["vision"])
        fill(self, "text", item["text"])
        fill(self, "inferred", item["inferred"])
        fill(self, "parameters", Parameters(**item["parameters"]))
        fill(self, "bytes_by_dtype", item["bytes_by_dtype"])
        fill(self, "values", item["values"])
        fill(self, "_findings", item["findings"])

    def __setattr__(self, name: str, value: Any) -> None:
        raise dataclasses.FrozenInstanceError(f"cannot assign to field {name!r}")

    def __delattr__(self, name: str) -> None:
        raise dataclasses.FrozenInstanceError(f"cannot delete field {name!r}")

    def _fields(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, name) for name in _REPORT_FIELDS) + (self.other_layouts,)

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        assert isinstance(other, CheckReport)
        if self._text is not None and other._text is not None:
            return self._text == other._text and self.other_layouts == other.other_layouts
        return self._fields() == other._fields()

    def __hash__(self) -> int:
        if self._text is not None:
            return hash((self._text, self.other_layouts))
        return hash(self._fields())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in (*_REPORT_FIELDS, "other_layouts"))
        return f"{type(self).__name__}({fields})"

    def __reduce__(self) -> Tuple[Any, ...]:
        if self._text is not None:
            lines = "\n".join([self._text, *(r._json_lines() for r in self.other_layouts)])
            return (type(self)._from_json_lines, (lines,))
        return (type(self), self._fields())

    def _json_lines(self) -> str:
        return self._text if self._text is not None else json.dumps(self.to_dict(), separators=(",", ":"))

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
        if self._text is not None:
            return json.loads(self._text)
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

"""PEP 517 backend of the tolva package, needing nothing but the standard library.

``build_wheel`` configures the project's CMake build for the running
interpreter (its headers, its extension suffix), builds the extension
``tolva._tolva`` and the statically linked ``tolva`` command, and writes the
wheel with zipfile: the package, the extension, and the command as a script,
so that installing the wheel puts ``tolva`` on PATH.

Environment:
    TOLVA_WHEEL_BUILD_DIR  the CMake build directory (default:
                           build/wheel-<tag> in the source tree, kept so that
                           a second build is quick)
    CMAKE_GENERATOR        as CMake reads it; Ninja when found, else CMake's default
"""

from __future__ import annotations

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

NAME = "tolva"
VERSION = "0.1.0"
SUMMARY = "Checks of SigLIP image-text checkpoints (safetensors), in-process, and the tolva command"

PACKAGE_DIR = Path(__file__).resolve().parent.parent  # python/
SOURCE_DIR = PACKAGE_DIR.parent  # the project


def _tag() -> str:
    """The wheel tag of the running interpreter, e.g. cp311-cp311-linux_x86_64."""
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    interpreter = f"cp{version}" if sys.implementation.name == "cpython" else f"{sys.implementation.name}{version}"
    abi = f"cp{version}{getattr(sys, 'abiflags', '')}" if sys.implementation.name == "cpython" else "none"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{abi}-{platform}"


def _metadata() -> str:
    readme = (PACKAGE_DIR / "README.md")
    text = (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\nSummary: {SUMMARY}\n"
            "Requires-Python: >=3.8\nProvides-Extra: numpy\nRequires-Dist: numpy; extra == \"numpy\"\n")
    if readme.is_file():
        text += "Description-Content-Type: text/markdown\n\n" + readme.read_text(encoding="utf-8")
    return text


def _wheel_file(tag: str) -> str:
    return f"Wheel-Version: 1.0\nGenerator: tolva_build {VERSION}\nRoot-Is-Purelib: false\nTag: {tag}\n"


def _dist_info() -> str:
    return f"{NAME}-{VERSION}.dist-info"


def _run(command: List[str]) -> None:
    print("tolva_build:", " ".join(command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True)


def _cmake_build(build_dir: Path) -> None:
    configure = ["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
                 "-DCMAKE_BUILD_TYPE=Release", "-DTOLVA_BUILD_TESTS=OFF", "-DTOLVA_BUILD_PYTHON=ON",
                 f"-DPython_EXECUTABLE={sys.executable}"]
    if not (build_dir / "CMakeCache.txt").exists() and "CMAKE_GENERATOR" not in os.environ \
            and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    _run(configure)
    if not _configured_python_built(build_dir):
        raise RuntimeError("CMake did not configure the Python extension: pybind11 (pybind11-dev) or the "
                           "interpreter's headers are missing; scripts/install-deps installs pybind11")
    jobs = str(os.cpu_count() or 1)
    _run(["cmake", "--build", str(build_dir), "--parallel", jobs, "--target", "tolva_python", "tolva"])


def _configured_python_built(build_dir: Path) -> bool:
    cache = (build_dir / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    return "TOLVA_BUILD_PYTHON:BOOL=ON" in cache and (build_dir / "python").is_dir()


def _record_line(arcname: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{arcname},sha256={digest},{len(data)}"


def _wheel_members(build_dir: Path) -> List[Tuple[str, Path, int]]:
    """(name in the wheel, file, mode) of everything the wheel carries but its metadata."""
    members: List[Tuple[str, Path, int]] = []
    for source in sorted((PACKAGE_DIR / "tolva").iterdir()):
        if source.is_file() and (source.suffix in (".py", ".pyi") or source.name == "py.typed"):
            members.append((f"tolva/{source.name}", source, 0o644))
    extensions = sorted((build_dir / "python" / "tolva").glob("_tolva*.so"))
    suffix = sysconfig.get_config_var("EXT_SUFFIX") or ".so"
    extension = next((e for e in extensions if e.name == "_tolva" + suffix), None)
    if extension is None:
        raise RuntimeError(f"no extension _tolva{suffix} in {build_dir / 'python' / 'tolva'}")
    members.append((f"tolva/{extension.name}", extension, 0o755))
    members.append((f"{NAME}-{VERSION}.data/scripts/tolva", build_dir / "tolva-cli" / "tolva", 0o755))
    return members


def _write_wheel(path: Path, members: List[Tuple[str, Path, int]], tag: str) -> None:
    records: List[str] = []
    dist_info = _dist_info()
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        def add(arcname: str, data: bytes, mode: int) -> None:
            info = zipfile.ZipInfo(arcname, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            records.append(_record_line(arcname, data))

        for arcname, source, mode in members:
            add(arcname, source.read_bytes(), mode)
        add(f"{dist_info}/METADATA", _metadata().encode("utf-8"), 0o644)
        add(f"{dist_info}/WHEEL", _wheel_file(tag).encode("utf-8"), 0o644)
        records.append(f"{dist_info}/RECORD,,")
        info = zipfile.ZipInfo(f"{dist_info}/RECORD", date_time=(2026, 1, 1, 0, 0, 0))
        info.external_attr = (0o100000 | 0o644) << 16
        wheel.writestr(info, ("\n".join(records) + "\n").encode("utf-8"))


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings: Optional[Dict[str, object]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, object]] = None) -> str:
    dist_info = Path(metadata_directory) / _dist_info()
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(), encoding="utf-8")
    (dist_info / "WHEEL").write_text(_wheel_file(_tag()), encoding="utf-8")
    return dist_info.name


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, object]] = None,
                metadata_directory: Optional[str] = None) -> str:
    tag = _tag()
    build_dir = Path(os.environ.get("TOLVA_WHEEL_BUILD_DIR") or SOURCE_DIR / "build" / f"wheel-{tag}")
    _cmake_build(build_dir)
    name = f"{NAME}-{VERSION}-{tag}.whl"
    Path(wheel_directory).mkdir(parents=True, exist_ok=True)
    _write_wheel(Path(wheel_directory) / name, _wheel_members(build_dir), tag)
    return name

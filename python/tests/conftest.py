"""Fixtures of the package's tests: the project's executables (the same build
as the extension under test) and checkpoints written by tolva-make-checkpoint.

Run by CTest (`make test`), which sets PYTHONPATH to the built package and the
TOLVA_* variables below; by hand:

    PYTHONPATH=build/default/python /usr/bin/python3 -m pytest python/tests
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
BUILD_DIR = SOURCE_DIR / "build" / "default"


def _program(variable: str, default: Path) -> str:
    path = os.environ.get(variable) or str(default)
    if not os.access(path, os.X_OK):
        pytest.exit(f"{path} is not built (set {variable})", returncode=2)
    return path


TOLVA = _program("TOLVA_EXECUTABLE", BUILD_DIR / "tolva-cli" / "tolva")
INSPECT = _program("TOLVA_INSPECT_EXECUTABLE", BUILD_DIR / "tolva-models" / "tolva-siglip-inspect")
MAKE_CHECKPOINT = _program("TOLVA_MAKE_CHECKPOINT", BUILD_DIR / "tools" / "tolva-make-checkpoint")
EXAMPLES_DIR = Path(os.environ.get("TOLVA_EXAMPLES_DIR") or SOURCE_DIR / "examples")
# `python -m tolva` finds the command through it, as the installed package finds its own.
os.environ["TOLVA_EXECUTABLE"] = TOLVA

EXAMPLES = sorted(p for p in EXAMPLES_DIR.iterdir() if (p / "config.json").is_file())
# The other libraries' layouts (open_clip, timm) and the checkpoints a SigLIP reader must tell apart.
LAYOUT_EXAMPLES = sorted(p for p in (EXAMPLES_DIR / "layouts").iterdir() if p.is_dir())

# Checkpoints with faults, each by the options of tolva-make-checkpoint.
FAULTY_FIXTURES: Dict[str, List[str]] = {
    "missing-tensor": ["--text-tower", "--vocab-size", "64", "--omit", "vision_model.head.probe",
                       "--extra", "vision_model.adapter.weight:F16:4"],
    "wrong-shape": ["--layout", "siglip_vision_model", "--dtype", "F32", "--random", "7", "--shape", "vision_model.post_layernorm.weight=5"],
    "nan-and-zeros": ["--layout", "siglip_vision_model", "--dtype", "F32",
                      "--fill", "vision_model.post_layernorm.weight=0000c07f",
                      "--fill", "vision_model.head.probe=0000807f", "--zeros"],
    "sharded-faults": ["--text-tower", "--vocab-size", "64", "--dtype", "BF16", "--random", "9", "--shards", "3",
                       "--drop-shard", "2", "--unlist", "vision_model.post_layernorm.bias",
                       "--stray-file", "extra.safetensors"],
    "defaults": ["--omit-key", "vision_config.num_channels", "--omit-key", "vision_config.layer_norm_eps",
                 "--omit-key", "text_config.max_position_embeddings", "--text-tower", "--vocab-size", "64"],
    "repeated": ["--dtype", "F16", "--random", "10", "--repeat", "vision_model.head.probe", "--position-ids",
                 "--tensor-dtype", "vision_model.head.mlp*=F64", "--extra", "counts:I32:3,2", "--extra",
                 "flags:BOOL:4", "--extra", "packed:F4:6"],
    # Diagnoses: another model, pickled weights alone, keys the weights contradict.
    "clip": ["--text-tower", "--clip", "--vocab-size", "64"],
    "pickle-only": ["--text-tower", "--pickle-only"],
    "image-size-mismatch": ["--text-tower", "--vocab-size", "64",
                            "--shape", "vision_model.embeddings.position_embedding.weight=25,16"],
    "naflex-weights": ["--text-tower", "--vocab-size", "64",
                       "--shape", "vision_model.embeddings.patch_embedding.weight=16,192"],
}


def make_checkpoint(directory: Path, options: List[str]) -> Path:
    subprocess.run([MAKE_CHECKPOINT, *options, str(directory)], check=True, stdout=subprocess.DEVNULL)
    return directory


@pytest.fixture(scope="session")
def fixtures_dir(tmp_path_factory: pytest.TempPathFactory) -> Path:
    root = tmp_path_factory.mktemp("fixtures")
    for name, options in FAULTY_FIXTURES.items():
        make_checkpoint(root / name, options)
    # A config.json that is not JSON, and one that names no known model.
    make_checkpoint(root / "broken-config", [])
    (root / "broken-config" / "config.json").write_text('{"vision_config": {"hidden_size": 16,}')
    make_checkpoint(root / "unknown-model", [])
    (root / "unknown-model" / "config.json").write_text('{"model_type": "bert"}')
    (root / "empty").mkdir()
    return root


@pytest.fixture(scope="session")
def fixture_dirs(fixtures_dir: Path) -> List[Path]:
    return sorted(p for p in fixtures_dir.iterdir() if p.is_dir())


@pytest.fixture(scope="session")
def big_checkpoint(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A vision tower with a 2 GiB F32 tensor written as a hole: no disk space,
    but a value scan reads every page, which takes seconds."""
    return make_checkpoint(tmp_path_factory.mktemp("big") / "big",
                           ["--layout", "siglip_vision_model", "--dtype", "F32",
                            "--extra", "big.weight:F32:512,1048576"])


def make_endless_checkpoint(directory: Path) -> Path:
    """A vision tower with a 1 TiB F32 tensor written as a hole: no disk space,
    and a value scan of it could not end within a test, which ends it itself
    (Ctrl-C, a progress callback that raises, or cut_short)."""
    return make_checkpoint(directory, ["--layout", "siglip_vision_model", "--dtype", "F32",
                                       "--extra", "big.weight:F32:262144,1048576"])


def cut_short(checkpoint: Path) -> None:
    """Cuts the weight file at 1 MiB, inside the big tensor: the scan under way
    stops at once, its report an io error for a file that changed while read."""
    os.truncate(checkpoint / "model.safetensors", 1 << 20)


@pytest.fixture(scope="session")
def endless_checkpoint(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return make_endless_checkpoint(tmp_path_factory.mktemp("endless") / "endless")


def run_command(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(list(args), capture_output=True, text=True)


def command_json_lines(*args: str) -> List[object]:
    """What `tolva ARGS` prints as one JSON document a line."""
    result = run_command(TOLVA, *args)
    assert result.returncode in (0, 1), result.stderr
    return [json.loads(line) for line in result.stdout.splitlines()]


def command_json(*args: str) -> object:
    """What `tolva ARGS` prints as one JSON document."""
    result = run_command(TOLVA, *args)
    assert result.returncode in (0, 1), result.stderr
    return json.loads(result.stdout)


def python_script(code: str) -> List[str]:
    return [sys.executable, "-c", code]

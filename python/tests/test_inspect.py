"""tolva.inspect: the strict inspector as a function."""

from __future__ import annotations

import json
import os
import re

import pytest

import tolva
from conftest import EXAMPLES, EXAMPLES_DIR, INSPECT, make_checkpoint, run_command


def inspector(directory):
    """(parameters or None, the stderr line without its line feed, status) of the command."""
    result = subprocess_run(directory)
    if result.returncode == 0:
        parameters = re.search(r"parameters\S*=\S*?(\d+)", result.stdout)
        return int(parameters.group(1)), "", 0
    lines = result.stderr.splitlines()
    # A fatal report: an empty line, a header, the message, a hint.
    return None, (lines[2] if result.returncode == 101 else lines[0]), result.returncode


def subprocess_run(directory):
    env = dict(os.environ, TOLVA_LOG="tolva_siglip_inspect=info", NO_COLOR="1")
    import subprocess
    return subprocess.run([INSPECT, str(directory)], capture_output=True, text=True, env=env)


def write_config(directory, **vision):
    config = {"vision_config": {"hidden_size": 16, "image_size": 32, "intermediate_size": 32,
                                "num_attention_heads": 2, "num_hidden_layers": 2, "patch_size": 8, **vision}}
    (directory / "config.json").write_text(json.dumps(config))
    return directory


@pytest.fixture(scope="module")
def inspect_cases(fixture_dirs, tmp_path_factory):
    root = tmp_path_factory.mktemp("inspect")
    overflow = [
        # patch_size squared, before any tensor is looked up
        write_config(make_checkpoint(root / "patch-overflow", []), patch_size=1 << 32, image_size=1 << 33),
        # (image_size / patch_size) squared, after the patch embedding's two lookups
        write_config(make_checkpoint(root / "grid-overflow", []), image_size=1 << 35),
    ]
    return [*EXAMPLES, *fixture_dirs, *overflow, root / "patch-overflow" / "config.json"]


def test_inspect_is_the_inspector(inspect_cases):
    statuses = set()
    for directory in inspect_cases:
        parameters, line, status = inspector(directory)
        statuses.add(status)
        if status == 0:
            assert tolva.inspect(directory) == parameters, directory
            continue
        if not directory.is_dir():
            with pytest.raises(NotADirectoryError):
                tolva.inspect(directory)
            continue
        with pytest.raises(tolva.InspectError) as raised:
            tolva.inspect(directory)
        assert (str(raised.value), raised.value.exit_status) == (line, status), directory
    assert statuses == {0, 1, 101}


def test_an_overflow_does_not_end_the_process(inspect_cases):
    overflow = [d for d in inspect_cases if "overflow" in str(d) and d.is_dir()]
    for _ in range(3):
        for directory in overflow:
            with pytest.raises(tolva.InspectError, match="^attempt to multiply with overflow$"):
                tolva.inspect(directory)
    assert tolva.inspect(EXAMPLES_DIR / "siglip-tiny") > 0


def test_missing_paths_are_os_errors():
    with pytest.raises(FileNotFoundError):
        tolva.inspect(EXAMPLES[0] / "nowhere")
    with pytest.raises(TypeError):
        tolva.inspect(3.5)

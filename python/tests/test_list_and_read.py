"""tolva.list_tensors (the rows of `tolva list`) and tolva.read_tensor."""

from __future__ import annotations

import gc
import pickle
import struct
import subprocess

import pytest

import tolva
from conftest import EXAMPLES, EXAMPLES_DIR, command_json, python_script

numpy = pytest.importorskip("numpy")


@pytest.mark.parametrize("stats", [False, True], ids=["headers", "stats"])
def test_to_dict_is_what_the_command_prints(fixture_dirs, stats):
    options = ["--stats"] if stats else []
    paths = [*EXAMPLES, *fixture_dirs, EXAMPLES[0] / "model.safetensors", EXAMPLES[0] / "config.json"]
    for path in paths:
        listing = tolva.list_tensors(path, stats=stats)
        assert listing.to_dict() == command_json("list", "--json", *options, str(path)), path


def test_rows_and_errors(fixtures_dir):
    listing = tolva.list_tensors(fixtures_dir / "repeated")
    names = [row.name for row in listing]
    assert len(listing) == len(names) == len(set(names))
    row = next(r for r in listing if r.name == "counts")
    assert (row.dtype, row.shape, row.elements, row.bytes, row.file, row.values) == (
        "I32", (3, 2), 6, 24, "model.safetensors", None)
    assert pickle.loads(pickle.dumps(listing)) == listing

    sharded = tolva.list_tensors(fixtures_dir / "sharded-faults")
    assert sharded.sharded and sharded.errors and "shard" in sharded.errors[0]
    assert len(sharded) > 0  # the shards that are there are listed

    stats = tolva.list_tensors(fixtures_dir / "nan-and-zeros", stats=True)
    row = next(r for r in stats if r.name == "vision_model.post_layernorm.weight")
    assert row.values["nan"] == row.elements


def file_bytes(path, row):
    with open(path / row.file if path.is_dir() else path, "rb") as f:
        f.seek(row.offset)
        return f.read(row.bytes)


def test_read_tensor_views_the_file_without_a_copy(fixtures_dir):
    for directory in [*EXAMPLES, fixtures_dir / "repeated"]:
        for row in tolva.list_tensors(directory):
            array = tolva.read_tensor(directory, row.name)
            assert isinstance(array, numpy.ndarray)
            assert not array.flags.writeable
            assert array.tobytes() == file_bytes(directory, row), row.name
            if row.dtype not in ("F4",):
                assert array.shape == row.shape
            with pytest.raises(ValueError):
                array[...] = 0
    probe = tolva.read_tensor(EXAMPLES_DIR / "siglip-full-tiny", "vision_model.head.probe")
    assert probe.dtype == numpy.float16
    assert tolva.read_tensor(fixtures_dir / "repeated", "counts").dtype == numpy.int32
    assert tolva.read_tensor(fixtures_dir / "repeated", "flags").dtype == numpy.bool_
    assert tolva.read_tensor(fixtures_dir / "repeated", "packed").shape == (3,)  # six 4-bit values


def test_the_mapping_lives_as_long_as_the_view(tmp_path):
    import shutil
    directory = shutil.copytree(EXAMPLES_DIR / "siglip-full-tiny", tmp_path / "model")
    row = next(r for r in tolva.list_tensors(directory) if r.dtype == "F16" and r.elements > 100)
    expected = file_bytes(directory, row)
    array = tolva.read_tensor(directory, row.name)
    view = memoryview(array)
    del array
    shutil.rmtree(directory)  # the mapping keeps the data of the removed file
    gc.collect()
    assert bytes(view) == expected
    assert numpy.frombuffer(view, numpy.float16).tobytes() == expected


def test_without_numpy_a_memoryview():
    code = f"""
import sys
sys.modules["numpy"] = None
import tolva
view = tolva.read_tensor({str(EXAMPLES_DIR / "siglip-full-tiny")!r}, "vision_model.embeddings.patch_embedding.weight")
assert isinstance(view, memoryview), type(view)
print(view.format, view.shape, view.readonly, view.itemsize, view.nbytes)
"""
    result = subprocess.run(python_script(code), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "e (16, 3, 8, 8) True 2 6144\n"


def test_read_tensor_errors(fixtures_dir):
    with pytest.raises(KeyError, match="no tensor named nothing"):
        tolva.read_tensor(EXAMPLES[0], "nothing")
    with pytest.raises(ValueError, match="cannot read the header"):
        tolva.read_tensor(EXAMPLES[0] / "config.json", "x")
    with pytest.raises(TypeError, match="name must be a str"):
        tolva.read_tensor(EXAMPLES[0], b"x")
    with pytest.raises(FileNotFoundError):
        tolva.read_tensor(EXAMPLES[0] / "missing.safetensors", "x")

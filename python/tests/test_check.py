"""tolva.check and tolva.check_many: the same reports as `tolva check --json`."""

from __future__ import annotations

import os
import pickle
import time
from pathlib import Path

import pytest

import tolva
from conftest import EXAMPLES, LAYOUT_EXAMPLES, command_json, command_json_lines, make_checkpoint


@pytest.mark.parametrize("values", [False, True], ids=["headers", "values"])
@pytest.mark.parametrize("strict", [False, True], ids=["lenient", "strict"])
def test_to_dict_is_what_the_command_prints(fixture_dirs, values, strict):
    options = (["--values"] if values else []) + (["--strict"] if strict else [])
    for directory in [*EXAMPLES, *fixture_dirs]:
        report = tolva.check(directory, values=values, strict=strict)
        assert report.to_dict() == command_json("check", "--json", *options, str(directory)), directory


def test_every_layout_is_what_the_command_prints(tmp_path):
    both = make_checkpoint(tmp_path / "both", ["--geometry", "tiny", "--text-tower", "--vocab-size", "64"])
    make_checkpoint(both, ["--layout", "open_clip", "--hidden-size", "16", "--image-size", "32", "--patch-size", "8",
                           "--layers", "2", "--heads", "4", "--intermediate-size", "32", "--vocab-size", "64",
                           "--text-positions", "16"])
    for directory in [*LAYOUT_EXAMPLES, both]:
        report = tolva.check(directory)
        reports = [report, *report.other_layouts]
        assert [r.to_dict() for r in reports] == command_json_lines("check", "--json", str(directory)), directory
    report = tolva.check(both)
    assert (report.layout, [r.layout for r in report.other_layouts]) == ("transformers", ["open_clip"])
    assert report.ok and report.other_layouts[0].ok
    layouts = {directory.name: directory for directory in LAYOUT_EXAMPLES}
    assert tolva.check(layouts["open-clip-siglip-tiny"]).layout == "open_clip"
    assert tolva.check(layouts["timm-siglip-tiny"]).layout == "timm"


def test_examples_are_ok_with_their_geometry():
    for directory in EXAMPLES:
        report = tolva.check(directory)
        assert report.ok, report.errors
        assert report.path == str(directory)
        assert report.architecture in ("siglip", "siglip-vision", "siglip2", "siglip2-vision")
        assert report.parameters.total == sum(
            (report.parameters.vision, report.parameters.text, report.parameters.other))
        assert report.files and all(f.tensors > 0 for f in report.files)
        assert report.values is None
    sharded = tolva.check(EXAMPLES[0].parent / "siglip-sharded-tiny")
    assert sharded.sharded and len(sharded.files) == 2


def test_findings_name_what_they_concern(fixtures_dir):
    missing = tolva.check(fixtures_dir / "missing-tensor")
    assert not missing.ok
    [finding] = [f for f in missing.errors if f.code == "missing-tensor"]
    assert finding == tolva.Finding("error", "missing-tensor", finding.message, tensor="vision_model.head.probe",
                                    file="model.safetensors", expected=(1, 1, 16))
    assert [f.tensor for f in missing.warnings if f.code == "unexpected-tensor"] == ["vision_model.adapter.weight"]

    wrong = tolva.check(fixtures_dir / "wrong-shape")
    [finding] = wrong.errors
    assert (finding.code, finding.tensor, finding.expected, finding.found) == (
        "wrong-shape", "vision_model.post_layernorm.weight", (16,), (5,))

    defaults = tolva.check(fixtures_dir / "defaults")
    assert defaults.ok and all(f.code == "config-default" for f in defaults.notes)
    assert {f.key for f in defaults.notes} >= {"vision_config.num_channels", "text_config.max_position_embeddings"}


def test_values_become_findings_and_statistics(fixtures_dir):
    headers = tolva.check(fixtures_dir / "nan-and-zeros")
    assert headers.ok and headers.values is None
    report = tolva.check(fixtures_dir / "nan-and-zeros", values=True)
    assert not report.ok
    codes = {(f.code, f.tensor) for f in report.findings}
    assert ("nan", "vision_model.post_layernorm.weight") in codes
    assert ("inf", "vision_model.head.probe") in codes
    statistics = report.values["tensors"]["vision_model.post_layernorm.weight"]
    assert statistics["nan"] == 16 and statistics["min"] is None
    assert report.values["scanned_bytes"] > 0


def test_diagnoses_carry_their_values(fixtures_dir):
    image = tolva.check(fixtures_dir / "image-size-mismatch")
    (mismatch,) = image.errors
    assert (mismatch.code, mismatch.key, mismatch.expected, mismatch.found) == (
        "config-weights-mismatch", "vision_config.image_size", 32, 40)
    assert image.inferred["vision"]["sequence_length"] == 25 and image.vision["sequence_length"] == 16
    (layout,) = tolva.check(fixtures_dir / "naflex-weights").errors
    assert (layout.key, layout.expected, layout.found) == ("model_type", "siglip", "siglip2")
    assert [f.code for f in tolva.check(fixtures_dir / "clip").errors] == ["not-siglip"]
    pickle = tolva.check(fixtures_dir / "pickle-only")
    assert [f.code for f in pickle.errors] == ["pickle-only"] and pickle.inferred is None


def test_checkpoint_problems_are_findings_not_exceptions(fixtures_dir):
    for name, code in [("broken-config", "config-json"), ("unknown-model", "not-siglip"), ("empty", "io")]:
        report = tolva.check(fixtures_dir / name)
        assert not report.ok
        assert code in {f.code for f in report.errors}, (name, report.errors)


def test_check_many_keeps_argument_order(fixture_dirs):
    directories = [*EXAMPLES, *fixture_dirs] * 3
    expected = [tolva.check(d).to_dict() for d in directories]
    for jobs in (None, 1, 2, 7):
        assert [r.to_dict() for r in tolva.check_many(directories, jobs=jobs)] == expected
    assert tolva.check_many([]) == []
    assert [r.to_dict() for r in tolva.check_many(iter(directories[:2]), values=True, strict=True)] == [
        tolva.check(d, values=True, strict=True).to_dict() for d in directories[:2]]


def test_paths_of_every_kind(tmp_path):
    directory = EXAMPLES[0]
    expected = tolva.check(directory).to_dict()
    assert tolva.check(str(directory)).to_dict() == expected
    assert tolva.check(os.fsencode(directory)).to_dict() == expected
    # A name that is not UTF-8 is checked (and printed with U+FFFD, as the command prints it).
    odd = tmp_path / os.fsdecode(b"model-\xff")
    os.symlink(directory, odd)
    report = tolva.check(odd)
    assert report.ok and report.path == str(tmp_path / "model-\ufffd")


@pytest.mark.parametrize("call, error, words", [
    (lambda d, f: tolva.check(5), TypeError, "os.PathLike"),
    (lambda d, f: tolva.check(None), TypeError, "NoneType"),
    (lambda d, f: tolva.check(d / "nowhere"), FileNotFoundError, "nowhere"),
    (lambda d, f: tolva.check(f), NotADirectoryError, "model directory"),
    (lambda d, f: tolva.check(d, values="yes"), TypeError, "values"),
    (lambda d, f: tolva.check(d, strict=1), TypeError, "strict"),
    (lambda d, f: tolva.check(d, values=True, progress=5), TypeError, "progress"),
    (lambda d, f: tolva.check_many(d), TypeError, "iterable of paths"),
    (lambda d, f: tolva.check_many([d], jobs=0), ValueError, "jobs"),
    (lambda d, f: tolva.check_many([d], jobs=1.5), TypeError, "jobs"),
    (lambda d, f: tolva.check_many([d, d / "nowhere"]), FileNotFoundError, "nowhere"),
    (lambda d, f: tolva.check_many([d, 3]), TypeError, "int"),
])
def test_wrong_arguments_raise_the_usual_exceptions(call, error, words):
    directory = EXAMPLES[0]
    with pytest.raises(error, match=words):
        call(directory, directory / "config.json")


def test_reports_pickle(fixture_dirs):
    for directory in [*EXAMPLES, *fixture_dirs]:
        report = tolva.check(directory, values=True)
        copy = pickle.loads(pickle.dumps(report))
        assert copy == report and copy.to_dict() == report.to_dict()
    error = tolva.InspectError("Error: Invalid(\"x\")", 1)
    copy = pickle.loads(pickle.dumps(error))
    assert (str(copy), copy.exit_status) == (str(error), 1)


def test_a_report_read_on_demand_is_the_report_of_its_fields(fixture_dirs):
    for directory in [*EXAMPLES, *fixture_dirs]:
        for strict in (False, True):
            report = tolva.check(directory, strict=strict)
            ok = report.ok  # given by the check; the rest read from the JSON
            item = report.to_dict()
            assert ok == item["ok"], (directory, strict)
            fields = tolva.CheckReport(**{name: getattr(report, name) for name in item},
                                       other_layouts=report.other_layouts)
            assert fields == report and fields.to_dict() == item and repr(fields) == repr(report)
            copy = pickle.loads(pickle.dumps(report))
            assert copy == report and hash(copy) == hash(report) and copy.ok == ok
            assert pickle.loads(pickle.dumps(fields)) == fields
    report = tolva.check(EXAMPLES[0])
    with pytest.raises(AttributeError):
        report.ok = False
    with pytest.raises(AttributeError, match="no attribute 'nothing'"):
        report.nothing


def test_progress_reports_the_scan_at_most_ten_times_a_second(big_checkpoint):
    calls = []
    start = time.monotonic()
    report = tolva.check(big_checkpoint, values=True, progress=lambda done, total: calls.append((done, total)))
    elapsed = time.monotonic() - start
    assert report.ok
    total = report.values["scanned_bytes"]
    assert calls[-1] == (total, total)
    assert all(t == total for _, t in calls)
    assert [d for d, _ in calls] == sorted(d for d, _ in calls)
    assert len(calls) >= 2 and len(calls) <= elapsed * 10 + 2


def test_a_progress_callback_that_raises_stops_the_scan(big_checkpoint):
    def stop(done, total):
        raise RuntimeError(f"stop at {done}")

    start = time.monotonic()
    with pytest.raises(RuntimeError, match="stop at"):
        tolva.check(big_checkpoint, values=True, progress=stop)
    assert time.monotonic() - start < 2


def test_help_shows_the_docstrings():
    for function in (tolva.check, tolva.check_many, tolva.list_tensors, tolva.inspect, tolva.read_tensor):
        assert function.__doc__ and "Raises" in function.__doc__
    assert "Returns" in tolva.check.__doc__

"""examples/dask/check_many_dask.py: tolva.check on the workers of a Dask
cluster (worker processes on loopback), reports gathered in argument order."""

from __future__ import annotations

import importlib.machinery
import json
import os
import subprocess
import sys
import types

import pytest

import tolva
from conftest import EXAMPLES, SOURCE_DIR, TOLVA, run_command

distributed = pytest.importorskip(
    "distributed", reason="Dask's distributed scheduler (Debian: python3-distributed) is not installed")

# Debian's tornado warns of its own event-loop call when a cluster starts.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

SCRIPT = SOURCE_DIR / "examples" / "dask" / "check_many_dask.py"


@pytest.fixture(scope="module")
def example():
    # The example is a script, not a package module: load it from its file.
    loader = importlib.machinery.SourceFileLoader("check_many_dask", str(SCRIPT))
    module = types.ModuleType(loader.name)
    module.__file__ = str(SCRIPT)
    loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


def directories(fixture_dirs):
    # Repeated and out of order: a report in the wrong place shows.
    mixed = [*fixture_dirs, *EXAMPLES]
    return [str(d) for d in [*mixed, *reversed(mixed), mixed[0]]]


def test_reports_come_back_in_argument_order(example, client, fixture_dirs, tmp_path):
    paths = directories(fixture_dirs)
    # Pinned to the workers on this machine, by address and by name.
    paths[1] = f"127.0.0.1:{paths[1]}"
    paths[-2] = f"localhost:{paths[-2]}"
    paths.insert(3, str(tmp_path / "nowhere"))
    outcomes = example.check_on_cluster(client, paths, strict=True)
    assert len(outcomes) == len(paths)
    for path, outcome in zip(paths, outcomes):
        host, directory = example.split_host(path)
        if directory.endswith("nowhere"):
            assert isinstance(outcome, FileNotFoundError) and os.fsdecode(outcome.filename) == directory
            continue
        assert isinstance(outcome, tolva.CheckReport), (path, outcome)
        assert outcome.to_dict() == tolva.check(directory, strict=True).to_dict(), path
    with pytest.raises(ValueError, match="no worker of the cluster runs on no-such-host.invalid"):
        example.check_on_cluster(client, [f"no-such-host.invalid:{paths[0]}"])


@pytest.mark.parametrize("options", [["--quiet"], ["--json"], ["--json", "--values", "--strict"]],
                         ids=["quiet", "json", "values"])
def test_prints_what_the_command_prints(example, client, fixture_dirs, capsys, options):
    paths = directories(fixture_dirs)
    expected = run_command(TOLVA, "check", *options, *paths)
    script_options = [o for o in options if o != "--quiet"]
    status = example.main(["--scheduler", client.scheduler.address, *script_options, *paths])
    printed = capsys.readouterr().out
    assert status == expected.returncode == 1
    if "--json" in options:
        assert [json.loads(line) for line in printed.splitlines()] == [
            json.loads(line) for line in expected.stdout.splitlines()]
    else:
        assert printed == expected.stdout


def test_runs_as_a_program_with_its_own_local_cluster():
    # Every example passes; the script starts and stops two worker processes.
    paths = [str(d) for d in EXAMPLES]
    result = subprocess.run([sys.executable, str(SCRIPT), "--local-workers", "2", *paths],
                            capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert (result.returncode, result.stdout) == (0, run_command(TOLVA, "check", "--quiet", *paths).stdout), \
        result.stderr
    usage = subprocess.run([sys.executable, str(SCRIPT), "--local-workers", "0", paths[0]],
                           capture_output=True, text=True, timeout=60)
    assert usage.returncode == 2 and "--local-workers must be at least 1" in usage.stderr


@pytest.mark.parametrize("argument, host, path", [
    ("node1:/data/run-17", "node1", "/data/run-17"),
    ("10.0.0.7:/data", "10.0.0.7", "/data"),
    ("/data/a:b", None, "/data/a:b"),
    ("./a:/b", None, "./a:/b"),
    ("run:17", None, "run:17"),
    (":/data", None, ":/data"),
])
def test_host_and_path_of_an_argument(example, argument, host, path):
    assert example.split_host(argument) == (host, path)


def test_names_are_printed_as_the_command_prints_them(example):
    assert example.printable("a\x1bb\x7f\u202ec\u2066d\udcffé") == "a\\x1bb\\x7f\\xe2\\x80\\xaec\\xe2\\x81\\xa6d\\xffé"

"""The GIL is released while checking; Ctrl-C stops a value scan."""

from __future__ import annotations

import signal
import subprocess
import sys
import threading
import time

import tolva
from conftest import EXAMPLES, cut_short, make_endless_checkpoint, python_script


def test_other_threads_run_during_a_scan(tmp_path):
    checkpoint = make_endless_checkpoint(tmp_path / "endless")
    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    # The scan lasts until the file is cut short under it, a second on.
    cutter = threading.Timer(1.0, cut_short, (checkpoint,))
    try:
        before = ticks
        start = time.monotonic()
        cutter.start()
        report = tolva.check(checkpoint, values=True)
        elapsed = time.monotonic() - start
        during = ticks - before
    finally:
        cutter.cancel()
        cutter.join()
        stop.set()
        counter.join()
    assert [f.code for f in report.errors] == ["io"]
    # Held GIL: the counter would stand still for the whole scan.
    assert elapsed >= 1.0 and during > elapsed * 50, (elapsed, during)


def test_checks_in_several_threads_overlap(tmp_path):
    checkpoint = make_endless_checkpoint(tmp_path / "endless")
    scanning = threading.Event()
    finished = threading.Event()

    def scan():
        tolva.check(checkpoint, values=True, progress=lambda done, total: scanning.set())
        finished.set()

    scanner = threading.Thread(target=scan)
    scanner.start()
    try:
        assert scanning.wait(30)
        # While that scan runs in one thread, this one checks and lists.
        for _ in range(5):
            assert [r.ok for r in tolva.check_many(EXAMPLES, jobs=2)] == [True] * len(EXAMPLES)
            assert len(tolva.list_tensors(EXAMPLES[0])) > 0
        assert not finished.is_set()
    finally:
        cut_short(checkpoint)
        scanner.join()
    assert finished.is_set()


SCAN_UNTIL_INTERRUPTED = """
import sys, time, tolva
def started(done, total):
    if done < total:
        print("scanning", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
    sys.exit(3)
print("finished", flush=True)
"""


def interrupt_during(call: str) -> tuple:
    """Starts `call` in a Python process, sends it SIGINT (as Ctrl-C does)
    once its scan runs, and returns (seconds until it ended, status, output)."""
    process = subprocess.Popen(python_script(SCAN_UNTIL_INTERRUPTED.format(call=call)), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        assert line == "scanning\n", (line, process.stderr.read() if process.poll() is not None else "")
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        output, errors = process.communicate(timeout=30)
        return time.monotonic() - sent, process.returncode, output, errors
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def test_threads_reading_one_report_at_once_see_the_same_fields(fixtures_dir):
    directory = fixtures_dir / "missing-tensor"
    expected = tolva.check(directory)
    expected_findings = expected.findings
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # threads switch within the first reads
    try:
        for _ in range(50):
            report = tolva.check(directory)
            start = threading.Barrier(4)
            seen = []

            def read():
                start.wait()
                seen.append((report.findings, report.errors, report.files, report.path))

            threads = [threading.Thread(target=read) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert seen == [(expected_findings, expected.errors, expected.files, expected.path)] * 4
    finally:
        sys.setswitchinterval(interval)


def test_ctrl_c_stops_a_value_scan_within_a_second(endless_checkpoint):
    elapsed, status, output, errors = interrupt_during(
        f"tolva.check({str(endless_checkpoint)!r}, values=True, progress=started)")
    assert (status, output) == (3, "KeyboardInterrupt\n"), errors
    assert elapsed < 1.0


def test_ctrl_c_stops_check_many_and_list_stats(endless_checkpoint):
    # check_many has no progress: the first report of the other scan says it runs.
    call = (f"tolva.list_tensors({str(endless_checkpoint)!r}, stats=True, progress=started)")
    elapsed, status, output, errors = interrupt_during(call)
    assert (status, output) == (3, "KeyboardInterrupt\n"), errors
    assert elapsed < 1.0

    call = ("import threading; threading.Timer(0.5, print, ('scanning',), {'flush': True}).start(); "
            f"tolva.check_many([{str(endless_checkpoint)!r}] * 4, values=True, jobs=2)")
    elapsed, status, output, errors = interrupt_during(call)
    assert (status, output) == (3, "KeyboardInterrupt\n"), errors
    assert elapsed < 1.0


def test_python_dash_m_tolva_is_the_command(fixtures_dir):
    from conftest import TOLVA, run_command
    for arguments in (["check", "--json", str(EXAMPLES[0])], ["check", "-q", str(fixtures_dir / "wrong-shape")],
                      ["list", str(EXAMPLES[0])], ["--version"], ["check"], ["frobnicate"]):
        module = run_command(sys.executable, "-m", "tolva", *arguments)
        command = run_command(TOLVA, *arguments)
        assert (module.stdout, module.stderr, module.returncode) == (
            command.stdout, command.stderr, command.returncode), arguments
    assert run_command(sys.executable, "-m", "tolva", "check", str(fixtures_dir / "wrong-shape")).returncode == 1

"""The Python side of bench/python.sh: times the package's calls in-process.

    python_bench.py check DIRECTORY CALLS        per tolva.check call: seconds of the call, of its native
                                                 part, of the call with every field of the report read;
                                                 then the findings, then the same three in CPU seconds
    python_bench.py many JOBS DIRECTORY...       seconds of one tolva.check_many call, the reports, its
                                                 CPU seconds (all threads)
    python_bench.py values DIRECTORY             seconds of one tolva.check(values=True), the bytes
                                                 scanned, its CPU seconds (all threads)

Each prints one line of figures (see the script); run with PYTHONPATH set to
the built package.
"""

import os
import sys
import time

import tolva
from tolva import _tolva


def per_call(function, calls):
    """Seconds and CPU seconds of one call, over `calls` calls."""
    cpu = time.process_time()
    start = time.perf_counter()
    for _ in range(calls):
        function()
    elapsed = time.perf_counter() - start
    return elapsed / calls, (time.process_time() - cpu) / calls


def main(argv):
    if argv[1] == "check":
        directory, calls = argv[2], int(argv[3])
        native = os.fsencode(directory)

        def read_all():
            report = tolva.check(directory)
            return report.ok, report.files, report.parameters, report.findings

        # The whole call, its native part (the check and its JSON), and the
        # call with every field read (the report reads its JSON on demand).
        whole = per_call(lambda: tolva.check(directory), calls)
        native_part = per_call(lambda: _tolva.check(native, directory, False, False, None), calls)
        read = per_call(read_all, calls)
        findings = len(tolva.check(directory).findings)
        print(f"{whole[0]:.9f} {native_part[0]:.9f} {read[0]:.9f} {findings} "
              f"{whole[1]:.9f} {native_part[1]:.9f} {read[1]:.9f}")
    elif argv[1] == "many":
        jobs, directories = int(argv[2]), argv[3:]
        cpu = time.process_time()
        start = time.perf_counter()
        reports = tolva.check_many(directories, jobs=jobs)
        elapsed = time.perf_counter() - start
        cpu = time.process_time() - cpu
        assert all(r.ok for r in reports)
        print(f"{elapsed:.6f} {len(reports)} {cpu:.6f}")
    elif argv[1] == "values":
        cpu = time.process_time()
        start = time.perf_counter()
        report = tolva.check(argv[2], values=True)
        elapsed = time.perf_counter() - start
        cpu = time.process_time() - cpu
        assert report.ok, [f.code for f in report.errors]
        print(f"{elapsed:.6f} {report.values['scanned_bytes']} {cpu:.6f}")
    else:
        sys.exit(f"python_bench.py: unknown benchmark {argv[1]}")


if __name__ == "__main__":
    main(sys.argv)

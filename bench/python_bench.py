"""The Python side of bench/python.sh: times the package's calls in-process.

    python_bench.py check DIRECTORY CALLS        seconds per tolva.check call, its native part, and the
                                                 call with every field of the report read
    python_bench.py many JOBS DIRECTORY...       seconds of one tolva.check_many call
    python_bench.py values DIRECTORY             seconds and bytes of one tolva.check(values=True)

Each prints one line of figures (see the script); run with PYTHONPATH set to
the built package.
"""

import sys
import time

import tolva
from tolva import _tolva


def per_call(function, calls):
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def main(argv):
    if argv[1] == "check":
        directory, calls = argv[2], int(argv[3])
        native = directory.encode()

        def read_all():
            report = tolva.check(directory)
            return report.ok, report.files, report.parameters, report.findings

        # The whole call, its native part (the check and its JSON), and the
        # call with every field read (the report reads its JSON on demand).
        whole = per_call(lambda: tolva.check(directory), calls)
        native_part = per_call(lambda: _tolva.check(native, False, False, None), calls)
        read = per_call(read_all, calls)
        print(f"{whole:.9f} {native_part:.9f} {read:.9f} {len(tolva.check(directory).findings)}")
    elif argv[1] == "many":
        jobs, directories = int(argv[2]), argv[3:]
        start = time.perf_counter()
        reports = tolva.check_many(directories, jobs=jobs)
        elapsed = time.perf_counter() - start
        assert all(r.ok for r in reports)
        print(f"{elapsed:.6f} {len(reports)}")
    elif argv[1] == "values":
        start = time.perf_counter()
        report = tolva.check(argv[2], values=True)
        elapsed = time.perf_counter() - start
        assert report.ok, [f.code for f in report.errors]
        print(f"{elapsed:.6f} {report.values['scanned_bytes']}")
    else:
        sys.exit(f"python_bench.py: unknown benchmark {argv[1]}")


if __name__ == "__main__":
    main(sys.argv)

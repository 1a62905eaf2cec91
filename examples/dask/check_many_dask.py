#!/usr/bin/env python3
"""Check many model directories on a Dask cluster, one tolva.check per directory.

usage: check_many_dask.py [--scheduler ADDRESS | --local-workers N] [--json] [--strict] [--values]
                          DIRECTORY...

Each DIRECTORY is checked by a worker of the cluster: a plain PATH by any
worker (the workers share a filesystem), HOST:/PATH by a worker on HOST (the
data lives on that machine; HOST is a worker's host name, address or name).
The workers need the tolva package, as the client does.

Without --scheduler, a local cluster of N worker processes (default: the
cores) is started on loopback: the same program, tried on one machine.

Prints what `tolva check --quiet` (with --json: `tolva check --json`) prints
for the directories, in argument order, whichever worker ends first. Exit
status: 0 when every directory is OK, 1 when one is not, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import json
import logging
import os
import socket
import sys
from typing import Dict, List, Optional, Sequence, Set, Tuple, Union

import distributed

import tolva

Outcome = Union[tolva.CheckReport, OSError]


def split_host(argument: str) -> Tuple[Optional[str], str]:
    """(HOST, PATH) of HOST:/PATH, (None, argument) of a plain path."""
    host, colon, path = argument.partition(":")
    if colon and host and "/" not in host and path.startswith("/"):
        return host, path
    return None, argument


def workers_on(client: distributed.Client, host: str) -> List[str]:
    """The addresses of the workers that run on HOST."""
    try:
        addresses: Set[str] = {info[4][0] for info in socket.getaddrinfo(host, None)}
    except socket.gaierror:
        addresses = set()
    return [address for address, info in client.scheduler_info()["workers"].items()
            if info["host"] == host or info["host"] in addresses or str(info.get("name")) == host]


def check_on_cluster(client: distributed.Client, directories: Sequence[str], *, values: bool = False,
                     strict: bool = False) -> List[Outcome]:
    """One tolva.check per directory on the cluster's workers: the reports in
    argument order, or the OSError of a directory that a worker could not look
    at (not there, not a directory)."""
    targets = [split_host(directory) for directory in directories]
    placement: Dict[str, List[str]] = {}
    for host, _ in targets:
        if host is not None and host not in placement:
            placement[host] = workers_on(client, host)
            if not placement[host]:
                raise ValueError(f"no worker of the cluster runs on {host}")
    futures = [client.submit(tolva.check, path, values=values, strict=strict, pure=False,
                             **({} if host is None else {"workers": placement[host], "allow_other_workers": False}))
               for host, path in targets]
    distributed.wait(futures)
    finished = [i for i, future in enumerate(futures) if future.status == "finished"]
    outcomes: List[Optional[Outcome]] = [None] * len(futures)
    for i, report in zip(finished, client.gather([futures[i] for i in finished])):
        outcomes[i] = report
    for i, future in enumerate(futures):
        if outcomes[i] is None:
            error = future.exception()
            if not isinstance(error, OSError):
                raise error
            outcomes[i] = error
    return outcomes  # type: ignore[return-value]


def printable(text: str) -> str:
    """Control characters, bidirectional controls and the bytes of a name that
    is not UTF-8 as \\xNN, as the command shows them."""
    return "".join("".join(f"\\x{b:02x}" for b in c.encode("utf-8", "surrogateescape"))
                   if ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 or 0x202A <= ord(c) <= 0x202E
                   or 0x2066 <= ord(c) <= 0x2069 or 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def counted(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


def verdict(report: tolva.CheckReport) -> str:
    """The verdict `tolva check` ends a report with."""
    errors, warnings = len(report.errors), len(report.warnings)
    if not report.ok:
        return f"FAILED: {counted(errors, 'error', 'errors')}, {counted(warnings, 'warning', 'warnings')}"
    return "OK" if warnings == 0 else f"OK with {counted(warnings, 'warning', 'warnings')}"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Check many model directories on a Dask cluster.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the cluster's scheduler (tcp://host:8786)")
    where.add_argument("--local-workers", metavar="N", type=int, default=os.cpu_count() or 1,
                       help="without --scheduler: worker processes of the local cluster (default: the cores)")
    parser.add_argument("--json", action="store_true", help="one JSON object per directory, as tolva check --json")
    parser.add_argument("--strict", action="store_true", help="warnings count as errors")
    parser.add_argument("--values", action="store_true", help="also read every tensor's values")
    parser.add_argument("directories", nargs="+", metavar="DIRECTORY", help="PATH or HOST:/PATH")
    options = parser.parse_args(argv)
    if options.local_workers < 1:
        parser.error("--local-workers must be at least 1")

    if options.scheduler:
        client = distributed.Client(options.scheduler)
        cluster = None
    else:
        cluster = distributed.LocalCluster(n_workers=options.local_workers, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)
        client = distributed.Client(cluster)
    try:
        outcomes = check_on_cluster(client, options.directories, values=options.values, strict=options.strict)
    except ValueError as error:
        print(f"check_many_dask.py: {error}", file=sys.stderr)
        return 2
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    status = 0
    for directory, outcome in zip(options.directories, outcomes):
        if isinstance(outcome, OSError):
            print(f"check_many_dask.py: {printable(directory)}: {outcome.strerror}", file=sys.stderr)
            status = 1
        elif options.json:
            print(json.dumps(outcome.to_dict(), ensure_ascii=False, separators=(",", ":")))
        else:
            print(f"{printable(outcome.path)}: {verdict(outcome)}")
        if isinstance(outcome, tolva.CheckReport) and not outcome.ok:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())

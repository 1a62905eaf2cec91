#!/usr/bin/env python3
"""A misbehaving HTTP server for the HTTP source's tests: the faults that
nginx will not produce. Listens on 127.0.0.1 and 127.0.0.2 (another host for
redirects), prints "PORT1 PORT2" once ready, and logs every request to the
file named on its command line, one tab-separated line each:

    request  HOST  PATH  RANGE  AUTHORIZATION  MONOTONIC_TIME
    sent     HOST  PATH  BODY_BYTES_SENT

Each fault is a path; /name/KEY/rest counts its requests per KEY, so that a
test's "fails once, then succeeds" does not see another test's requests.
Ends on SIGTERM.
"""

import http.server
import json
import signal
import socketserver
import struct
import sys
import threading
import time

LOG_LOCK = threading.Lock()
COUNTS = {}
BARRIERS = {}
LOG = None
PORTS = [0, 0]

TEN_GB = 10_000_000_000


def log(*fields):
    with LOG_LOCK:
        LOG.write("\t".join(str(f) for f in fields) + "\n")
        LOG.flush()


def count(key):
    with LOG_LOCK:
        COUNTS[key] = COUNTS.get(key, 0) + 1
        return COUNTS[key]


def virtual_header_file(header_length):
    """A safetensors-like file: the 8-byte length, then '{' spaces '}'."""
    size = 8 + header_length

    def byte_range(first, last):
        # Generated in pieces: nothing of the size of the file is ever held.
        position = first
        while position <= last:
            end = min(last + 1, position + (1 << 20))
            piece = bytearray()
            if position < 8:
                piece += struct.pack("<Q", header_length)[position:min(8, end)]
            start = max(position, 8)
            if start < end:
                body = bytearray(b" " * (end - start))
                if start == 8:
                    body[0:1] = b"{"
                if end == size:
                    body[-1:] = b"}"
                piece += body
            yield bytes(piece)
            position = end

    return size, byte_range


def f32_weights(name, values):
    """A safetensors file of one F32 tensor."""
    header = json.dumps({name: {"dtype": "F32", "shape": [len(values)],
                                "data_offsets": [0, 4 * len(values)]}}).encode()
    return struct.pack("<Q", len(header)) + header + struct.pack("<%df" % len(values), *values)


CUT_VALUES = {
    "model.safetensors.index.json": json.dumps({"metadata": {}, "weight_map": {
        "a": "model-00001-of-00002.safetensors", "b": "model-00002-of-00002.safetensors"}}).encode(),
    "model-00001-of-00002.safetensors": f32_weights("a", [float("nan"), 1.0, 2.0, 3.0]),
    "model-00002-of-00002.safetensors": f32_weights("b", [0.5] * 100000),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, delayed
    # acknowledgements hold each answer back by 40 ms.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def host(self):
        return self.server.server_address[0]

    def send(self, status, body=b"", headers=(), length=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        sent = 0
        try:
            self.wfile.write(body)
            self.wfile.flush()
            sent = len(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        log("sent", self.host(), self.path, sent)

    def stream(self, status, chunks, headers, length):
        """Sends the chunks until they end or the client goes away."""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        sent = 0
        try:
            for chunk in chunks:
                self.wfile.write(chunk)
                sent += len(chunk)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        log("sent", self.host(), self.path, sent)

    def requested_range(self, size):
        value = self.headers.get("Range")
        if not value or not value.startswith("bytes="):
            return None
        first, _, last = value[len("bytes="):].partition("-")
        first = int(first)
        last = min(int(last), size - 1) if last else size - 1
        return first, last

    def serve_bytes(self, size, byte_range, honour_range=True):
        wanted = self.requested_range(size) if honour_range else None
        if wanted is None:
            self.stream(200, byte_range(0, size - 1), [], size)
            return
        first, last = wanted
        self.stream(206, byte_range(first, last),
                    [("Content-Range", "bytes %d-%d/%d" % (first, last, size))], last - first + 1)

    def do_GET(self):
        path = self.path
        log("request", self.host(), path, self.headers.get("Range", "-"),
            self.headers.get("Authorization", "-"), "%.6f" % time.monotonic())
        if path.startswith("http://"):
            # Asked as a proxy is: the absolute URL.
            self.send(200, b'{"via": "proxy"}', [("Content-Type", "application/json")])
            return
        parts = path.split("?")[0].strip("/").split("/")
        name = parts[0]
        key = "/".join(parts[:2])
        handler = getattr(self, "fault_" + name.replace("-", "_"), None)
        if handler is None:
            self.send(404, b"no such fault")
            return
        handler(count(key), parts)

    # --- the faults -----------------------------------------------------------

    def fault_ok(self, n, parts):
        self.send(200, b'{"ok": true}', [("Content-Type", "application/json")])

    def fault_too_many(self, n, parts):
        """429 with Retry-After: 1 (or parts[2] seconds), then the file."""
        if n == 1:
            wait = parts[2] if len(parts) > 2 else "1"
            self.send(429, b"slow down", [("Retry-After", wait)])
        else:
            self.send(200, b'{"ok": true}')

    def fault_fails_once(self, n, parts):
        if n == 1:
            self.send(500, b"oops")
        else:
            self.send(200, b'{"ok": true}')

    def fault_unavailable(self, n, parts):
        self.send(503, b"down")

    def fault_forbidden(self, n, parts):
        self.send(403, b"no")

    def fault_ignores_range(self, n, parts):
        """A 10 GB file sent whole whatever the range asked."""
        size, byte_range = virtual_header_file(1000)
        # The data after the header: zeros, in large pieces.
        zeros = bytes(1 << 20)

        def whole(first, last):
            yield from byte_range(0, 8 + 1000 - 1)
            position = 8 + 1000
            while position < TEN_GB:
                yield zeros
                position += len(zeros)

        self.stream(200, whole(0, TEN_GB - 1), [], TEN_GB)

    def fault_cut_short(self, n, parts):
        """Announces 1000 bytes, sends 500 and closes."""
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.write(b"x" * 500)
        self.wfile.flush()
        self.close_connection = True
        log("sent", self.host(), self.path, 500)

    def fault_cut_once(self, n, parts):
        """A 3 MiB file whose first answer stops half-way; the retry's range is
        honoured, or (cut-once/KEY/whole) answered with the whole file."""
        size = 3 << 20
        data = bytes((i * 7) & 0xFF for i in range(256)) * (size // 256)

        def byte_range(first, last):
            yield data[first:last + 1]

        if n == 1:
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(data[:size // 2])
            self.wfile.flush()
            self.close_connection = True
            log("sent", self.host(), self.path, size // 2)
            return
        self.serve_bytes(size, byte_range, honour_range=not (len(parts) > 2 and parts[2] == "whole"))

    def fault_cut_values(self, n, parts):
        """/cut-values/KEY/FILE: two shards and their index (no config.json).
        The second shard's header is given, but any read to its end stops
        half-way through what was asked for: its values never all arrive."""
        self.broken_values(parts, stall=False)

    def fault_stall_values(self, n, parts):
        """/stall-values/KEY/FILE: the same, but the reads to the end stall
        half-way instead of closing."""
        self.broken_values(parts, stall=True)

    def broken_values(self, parts, stall):
        data = CUT_VALUES.get(parts[-1])
        if data is None:
            self.send(404, b"no such file")
            return

        def byte_range(first, last):
            yield data[first:last + 1]

        asked = self.headers.get("Range", "")
        if not parts[-1].startswith("model-00002") or (asked and not asked.endswith("-")):
            self.serve_bytes(len(data), byte_range)
            return
        first, last = self.requested_range(len(data)) or (0, len(data) - 1)
        self.send_response(206 if asked else 200)
        if asked:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        half = (last - first + 1) // 2
        self.wfile.write(data[first:first + half])
        self.wfile.flush()
        if stall:
            time.sleep(10)
        self.close_connection = True
        log("sent", self.host(), self.path, half)

    def fault_stall(self, n, parts):
        """Headers, then nothing for a long while."""
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.flush()
        time.sleep(30)
        self.close_connection = True

    def fault_redirect_away(self, n, parts):
        """To the same path under /ok on the other host."""
        location = "http://127.0.0.2:%d/ok/%s" % (PORTS[1], "/".join(parts[1:]))
        self.send(302, b"<html>moved</html>", [("Location", location)])

    def fault_redirect_file(self, n, parts):
        self.send(302, b"<html>moved</html>", [("Location", "file:///etc/passwd")])

    def fault_redirect_here(self, n, parts):
        self.send(302, b"<html>moved</html>", [("Location", "/ok/" + "/".join(parts[1:]))])

    def fault_redirects(self, n, parts):
        """/redirects/KEY/N: N redirects, then the file."""
        left = int(parts[2])
        if left == 0:
            self.send(200, b'{"ok": true}')
        else:
            self.send(302, b"<html>moved</html>", [("Location", "/redirects/%s/%d" % (parts[1], left - 1))])

    def fault_loop(self, n, parts):
        self.send(302, b"<html>moved</html>", [("Location", self.path)])

    def fault_long_header(self, n, parts):
        """/long-header/KEY/LENGTH: a file of a header LENGTH bytes long, and
        no data: 8 + LENGTH bytes, ranges honoured."""
        size, byte_range = virtual_header_file(int(parts[2]))
        self.serve_bytes(size, byte_range)

    def fault_huge_header(self, n, parts):
        """/huge-header/KEY/LENGTH: a header length field of LENGTH in a 10 GB file."""
        length = int(parts[2])
        prefix = struct.pack("<Q", length) + b"{" + b" " * ((1 << 20) - 9)

        def byte_range(first, last):
            position = first
            while position <= last:
                end = min(last + 1, position + (1 << 20))
                if position < len(prefix):
                    yield prefix[position:min(end, len(prefix))]
                    position = min(end, len(prefix))
                else:
                    yield b" " * (end - position)
                    position = end

        self.serve_bytes(TEN_GB, byte_range)

    def fault_no_content_range(self, n, parts):
        self.send(206, b"{}" * 10)

    def fault_wrong_range(self, n, parts):
        self.send(206, b"x" * 6, [("Content-Range", "bytes 5-10/100")])

    def fault_login_page(self, n, parts):
        self.send(200, b"<!DOCTYPE html><html><body>Sign in</body></html>",
                  [("Content-Type", "text/html; charset=utf-8")])

    def fault_together(self, n, parts):
        """/together/KEY/N: answers once N requests of KEY are in flight at
        once (or after 5 s): "together" or "alone"."""
        key = "/".join(parts[:2])
        with LOG_LOCK:
            barrier = BARRIERS.setdefault(key, threading.Barrier(int(parts[2])))
        try:
            barrier.wait(timeout=5)
            self.send(200, b"together")
        except threading.BrokenBarrierError:
            self.send(200, b"alone")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global LOG
    LOG = open(sys.argv[1], "a", encoding="utf-8")
    servers = [Server(("127.0.0.1", 0), Handler), Server(("127.0.0.2", 0), Handler)]
    for i, server in enumerate(servers):
        PORTS[i] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("%d %d" % (PORTS[0], PORTS[1]), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()

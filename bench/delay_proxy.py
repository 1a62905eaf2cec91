#!/usr/bin/env python3
"""A simulated round trip for the remote benchmarks: a TCP proxy on 127.0.0.1
that holds every byte the server sends back by a fixed delay, as a delay line
(the bytes keep their order and rate, each arrives DELAY_MS late), so every
response of the server comes that much later; what the client sends goes on
at once. Prints its port once ready; ends on SIGTERM.

    delay_proxy.py UPSTREAM_PORT DELAY_MS
"""

import asyncio
import signal
import socket
import sys


async def copy_delayed(reader, writer, delay):
    """Hands on what the reader gives, each piece `delay` seconds after it came."""
    loop = asyncio.get_running_loop()
    line = asyncio.Queue()

    async def take():
        try:
            while data := await reader.read(1 << 16):
                line.put_nowait((loop.time() + delay, data))
        except (ConnectionError, OSError):
            pass
        line.put_nowait((loop.time() + delay, b""))

    async def give():
        try:
            while True:
                due, data = await line.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    await asyncio.gather(take(), give())


async def main():
    upstream_port = int(sys.argv[1])
    delay = int(sys.argv[2]) / 1000

    async def serve(client_reader, client_writer):
        client_writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        except OSError:
            client_writer.close()
            return
        server_writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            await asyncio.gather(copy_delayed(client_reader, server_writer, 0),
                                 copy_delayed(server_reader, client_writer, delay))
        except asyncio.CancelledError:
            pass  # the proxy is ending

    server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=128)
    print(server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())

#!/usr/bin/env python3
"""A delayed link for the benchmarks: a TCP relay on 127.0.0.1 that forwards
each connection to a target port and holds every chunk a fixed time in each
direction (5 ms each way gives a 10 ms round trip).

Each chunk is stamped when it arrives and released at its own time, so chunks
in flight don't wait behind each other's delay and throughput is kept.
The relay stops by itself after --time-limit seconds.

    delay_relay.py --target-port 2222 [--port 0] [--delay-ms 5] [--time-limit 900]
                   [--listen-host 127.0.0.1] [--target-host 127.0.0.1] [--also-ports MIN-MAX]

--also-ports relays each port of the range to the same port of the target
host as well (an FTP server's passive ports: the server names the port, the
client connects to it on the control connection's address, which is ours).
Prints "port N" once every port listens.
"""

import argparse
import asyncio
import socket
import sys

CHUNK = 256 * 1024
# Chunks held at most per direction; a full queue stops reading (back pressure).
QUEUE_CHUNKS = 4096


def no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def pump(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(QUEUE_CHUNKS)

    async def receive():
        try:
            while True:
                data = await reader.read(CHUNK)
                await queue.put((loop.time() + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await queue.put((loop.time(), b""))

    async def release():
        try:
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    await writer.drain()
                    return
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass

    await asyncio.gather(receive(), release())


async def serve(args):
    delay = args.delay_ms / 1000.0

    def handler(target_port):
        async def handle(client_reader, client_writer):
            try:
                server_reader, server_writer = await asyncio.open_connection(args.target_host, target_port)
            except OSError as error:
                print(f"The relay can't reach port {target_port}: {error}.", file=sys.stderr)
                client_writer.close()
                return
            no_delay(client_writer)
            no_delay(server_writer)
            try:
                await asyncio.gather(pump(client_reader, server_writer, delay),
                                     pump(server_reader, client_writer, delay))
            finally:
                for writer in (client_writer, server_writer):
                    writer.close()
        return handle

    servers = [await asyncio.start_server(handler(args.target_port), args.listen_host, args.port, backlog=128)]
    for port in args.also_ports:
        servers.append(await asyncio.start_server(handler(port), args.listen_host, port, backlog=128))
    print(f"port {servers[0].sockets[0].getsockname()[1]}", flush=True)
    try:
        await asyncio.wait_for(asyncio.gather(*(server.serve_forever() for server in servers)), args.time_limit)
    except asyncio.TimeoutError:
        pass
    finally:
        for server in servers:
            server.close()


def port_range(text):
    low, _, high = text.partition("-")
    low, high = int(low), int(high or low)
    if not 0 < low <= high < 65536:
        raise argparse.ArgumentTypeError(f"{text} is not a range of ports such as 20001-20010.")
    return range(low, high + 1)


def main():
    parser = argparse.ArgumentParser(description="A TCP relay that delays each direction.")
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0 picks a free one)")
    parser.add_argument("--delay-ms", type=float, default=5.0, help="delay of each direction")
    parser.add_argument("--time-limit", type=float, default=900.0, help="seconds until the relay stops")
    parser.add_argument("--listen-host", default="127.0.0.1")
    parser.add_argument("--target-host", default="127.0.0.1")
    parser.add_argument("--also-ports", type=port_range, default=range(0),
                        help="ports relayed to the same port of the target host as well")
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    except OSError as error:
        sys.exit(f"The relay can't listen: {error}.")


if __name__ == "__main__":
    main()

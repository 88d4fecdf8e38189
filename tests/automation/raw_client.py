#!/usr/bin/env python3
"""Sends bytes that curl won't send to a local server and prints what comes back.

Reads the bytes to send from standard input. Options:
  --port N        the server's port (127.0.0.1)
  --ipv6          connect from an IPv6 socket to ::ffff:127.0.0.1
  --trickle MS    send one byte every MS milliseconds
  --shut          shut the write side after sending
  --pause S       stop reading for S seconds once the answer has begun
  --timeout S     give up reading after S seconds (default 30)
Writes the answer's bytes to standard output; exits 3 when the read timed out.
"""
import argparse
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--trickle", type=int, default=0)
    parser.add_argument("--shut", action="store_true")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--pause", type=float, default=0.0)
    args = parser.parse_args()
    data = sys.stdin.buffer.read()

    if args.ipv6:
        sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        sock.connect(("::ffff:127.0.0.1", args.port))
    else:
        sock = socket.create_connection(("127.0.0.1", args.port))
    sock.settimeout(args.timeout)
    try:
        if args.trickle:
            for i in range(len(data)):
                sock.sendall(data[i:i + 1])
                time.sleep(args.trickle / 1000.0)
        else:
            sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass
    if args.shut:
        sock.shutdown(socket.SHUT_WR)
    received = bytearray()
    try:
        while True:
            piece = sock.recv(65536)
            if not piece:
                break
            if args.pause and not received:
                time.sleep(args.pause)
            received += piece
    except socket.timeout:
        sys.stdout.buffer.write(bytes(received))
        return 3
    except ConnectionResetError:
        pass
    sys.stdout.buffer.write(bytes(received))
    return 0


if __name__ == "__main__":
    sys.exit(main())

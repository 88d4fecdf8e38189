#!/usr/bin/env python3
"""Corvallo's SFTP get and put beside OpenSSH's sftp, curl and lftp, each run
as a whole process on the same files in the same round, over loopback and
(--delay) through bench/delay_relay.py (5 ms each way).

Every tool's login is taken out the same way: "net" is the median time of the
full-size transfer less the median time of a 2-byte one. Every result is
checked byte for byte. Run it through bench/run-sftp-bench, which starts the
test user and sshd and sets CORVALLO_TEST_USER, _PASSWORD, _USER_HOME and
_SSHD_PORT.
"""

import argparse
import filecmp
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Tools:
    def __init__(self, bench_sftp, work, user, password):
        self.bench_sftp = bench_sftp
        self.work = work
        self.user = user
        self.password = password
        self.env = dict(os.environ)
        askpass = os.path.join(work, "askpass.sh")
        with open(askpass, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$CORVALLO_BENCH_PASSWORD\"\n")
        os.chmod(askpass, 0o700)
        self.env.update(SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force", CORVALLO_BENCH_PASSWORD=password,
                        CORVALLO_TEST_PASSWORD=password, CORVALLO_TEST_USER=user)
        self.ssh_options = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                            "-o", "LogLevel=ERROR", "-o", "PreferredAuthentications=password"]

    def command(self, tool, direction, port, remote, local):
        if tool == "corvallo":
            return [self.bench_sftp, "--one", direction, remote, local, str(port)], None
        if tool == "sftp":
            batch = f"put {local} {remote}\n" if direction == "put" else f"get {remote} {local}\n"
            return (["sftp", "-o", "BatchMode=no", *self.ssh_options, "-P", str(port), "-b", "-",
                     f"{self.user}@127.0.0.1"], batch)
        if tool == "curl":
            url = f"sftp://127.0.0.1:{port}{remote}"
            transfer = ["-T", local] if direction == "put" else ["-o", local]
            return ["curl", "-s", "-S", "-k", "-u", f"{self.user}:{self.password}", *transfer, url], None
        if tool == "lftp":
            connect = "ssh -a -x " + " ".join(self.ssh_options)
            action = f"put {local} -o {remote}" if direction == "put" else f"get {remote} -o {local}"
            script = (f'set sftp:connect-program "{connect}"; set sftp:auto-confirm yes; '
                      f"set net:max-retries 1; set xfer:clobber yes; {action}; bye")
            return ["lftp", "-u", f"{self.user},{self.password}", "-p", str(port), "-e", script,
                    "sftp://127.0.0.1"], None
        raise ValueError(tool)

    def run(self, tool, direction, port, remote, local):
        arguments, stdin = self.command(tool, direction, port, remote, local)
        start = time.monotonic()
        result = subprocess.run(arguments, input=stdin, text=True, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=900)
        elapsed = time.monotonic() - start
        if result.returncode != 0:
            sys.exit(f"{tool} {direction} failed (exit status {result.returncode}): {result.stderr.strip()}")
        return elapsed


def make_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 8 << 20)
            f.write(os.urandom(n))
            left -= n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-sftp", required=True)
    parser.add_argument("--mb", type=int, default=100, help="the transfer's size in MB (10^6 bytes)")
    parser.add_argument("--large", action="store_true", help="also 1 GiB")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--delay", action="store_true", help="also through the delaying relay")
    parser.add_argument("--tools", default="corvallo,sftp,curl,lftp")
    args = parser.parse_args()
    # An interrupt still stops the relay and removes the files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    user = os.environ["CORVALLO_TEST_USER"]
    password = os.environ["CORVALLO_TEST_PASSWORD"]
    home = os.environ["CORVALLO_TEST_USER_HOME"]
    sshd_port = int(os.environ["CORVALLO_TEST_SSHD_PORT"])
    tools = []
    for tool in args.tools.split(","):
        if tool != "corvallo" and shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/install-deps installs it); its rows are left out.")
        else:
            tools.append(tool)

    work = tempfile.mkdtemp(prefix="corvallo-sftp-tools.")
    remote_folder = os.path.join(home, "sftp-tools-bench")
    os.makedirs(remote_folder, exist_ok=True)
    os.chmod(remote_folder, 0o777)
    relay = None
    try:
        bench = Tools(args.bench_sftp, work, user, password)
        sizes = [("2 B", 2), (f"{args.mb} MB", args.mb * 1000 * 1000)]
        if args.large:
            sizes.append(("1 GiB", 1 << 30))
        links = [("loopback", sshd_port)]
        if args.delay:
            relay = subprocess.Popen([sys.executable, os.path.join(HERE, "delay_relay.py"), "--target-port",
                                      str(sshd_port), "--delay-ms", "5", "--time-limit", "3600"],
                                     stdout=subprocess.PIPE, text=True)
            relay_port = int(relay.stdout.readline().split()[1])
            links.append(("10 ms round trip", relay_port))

        sources = {}
        for label, size in sizes:
            sources[size] = os.path.join(work, f"source-{size}.bin")
            make_file(sources[size], size)
        copy = os.path.join(work, "copy.bin")

        print(f"SFTP, each tool a whole process, median of {args.rounds} rounds; net = full-size time - 2-byte time.")
        print(f"Tools: {', '.join(tools)}. Load average at the start: {load()}")
        # times[(link, direction, size, tool)] = [seconds, ...]
        times = {}
        for link, port in links:
            # Warm-up: each tool logs in once, untimed.
            for tool in tools:
                bench.run(tool, "put", port, os.path.join(remote_folder, "warm-up.bin"), sources[2])
            for round_index in range(args.rounds):
                # Each round starts with another tool, so none always runs first.
                order = tools[round_index % len(tools):] + tools[:round_index % len(tools)]
                for label, size in sizes:
                    for tool in order:
                        remote = os.path.join(remote_folder, f"{tool}.bin")
                        times.setdefault((link, "put", size, tool), []).append(
                            bench.run(tool, "put", port, remote, sources[size]))
                        if not filecmp.cmp(sources[size], remote, shallow=False):
                            sys.exit(f"{tool}'s put of {label} differs from the source.")
                        if os.path.exists(copy):
                            os.remove(copy)
                        times.setdefault((link, "get", size, tool), []).append(
                            bench.run(tool, "get", port, remote, copy))
                        if not filecmp.cmp(sources[size], copy, shallow=False):
                            sys.exit(f"{tool}'s get of {label} differs from the server's file.")
                        os.remove(remote)
            print(f"{link}: done, load average {load()}")

        print()
        print(f"{'link':<17} {'work':<13} {'tool':<9} {'2 B s':>7} {'full s':>8} {'net s':>7} {'MB/s':>7}  ratio")
        for link, _ in links:
            for direction in ("put", "get"):
                for label, size in sizes[1:]:
                    net = {}
                    for tool in tools:
                        login = statistics.median(times[(link, direction, 2, tool)])
                        full = statistics.median(times[(link, direction, size, tool)])
                        net[tool] = (login, full, max(full - login, 1e-6))
                    references = [t for t in tools if t != "corvallo"]
                    best = min(references, key=lambda t: net[t][2]) if references else None
                    for tool in tools:
                        login, full, seconds = net[tool]
                        ratio = ""
                        if tool == "corvallo" and best:
                            ratio = f"{seconds / net[best][2]:.2f}x of {best} (target <= 1.0)"
                        print(f"{link:<17} {direction + ' ' + label:<13} {tool:<9} {login:7.3f} {full:8.3f} "
                              f"{seconds:7.3f} {size / 1e6 / seconds:7.1f}  {ratio}")
        print(f"Load average at the end: {load()}")
    finally:
        if relay is not None:
            relay.terminate()
            relay.wait()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(remote_folder, ignore_errors=True)


if __name__ == "__main__":
    main()

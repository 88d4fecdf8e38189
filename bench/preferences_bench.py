#!/usr/bin/env python3
"""Launch and changes of the corvallo program with a large snippet library in
its preferences, timed from outside the process as a user and an agent see it.

Each run starts corvallo with fresh user folders whose preferences hold a
library of --snippets snippets (about 100 bytes each in the stored JSON) and
turn local automation on, then measures:
- window: from exec until the main window is on screen (xdotool);
- automation: from exec until windows.list is answered;
- changes: while a pinger sends windows.list back to back over the loopback
  server (each answered on the main thread), a second client makes
  --changes changes one after another (snippets.add, and prefs.set of
  reopenLastProject, alternating); the longest and the median ping answer
  time during the changes, and the longest change call.
A ping answered late means the window could not paint or take input meanwhile:
the longest ping is the longest main-thread stall a change caused (plus one
request's own time, which the median shows).

Run it through bench/run-preferences-bench (Xvfb, two cores).
"""

import argparse
import base64
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def library_json(count):
    folders = []
    per_folder = 1000
    n = 0
    while n < count:
        snippets = []
        for _ in range(min(per_folder, count - n)):
            snippets.append({"id": str(uuid.UUID(int=n + 1)).upper(), "name": f"Snippet {n}",
                             "trigger": f"s{n}", "body": f"<p class=\"s{n}\">{n}</p>"})
            n += 1
        folders.append({"id": str(uuid.UUID(int=10**9 + len(folders))).upper(),
                        "name": f"Folder {len(folders)}", "snippets": snippets})
    return json.dumps({"folders": folders, "rootSnippets": []}, separators=(",", ":")).encode()


def write_preferences(config, port, library):
    values = {
        "trv.mcpServerEnabled": {"type": "bool", "value": True},
        "trv.mcpServerPort": {"type": "integer", "value": port},
        "TRVSnippetsSeeded": {"type": "bool", "value": True},
    }
    if library is not None:
        values["TRVSnippets"] = {"type": "data", "value": base64.b64encode(library).decode()}
    folder = os.path.join(config, "Ferrowick")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "preferences.json"), "w") as f:
        json.dump({"format": 1, "values": values}, f)
    return os.path.getsize(os.path.join(folder, "preferences.json"))


class App:
    def __init__(self, program, work, library, pin, before_start=None):
        self.work = work
        self.port = free_port()
        env = dict(os.environ)
        for name in ("config", "data", "cache", "runtime", "tmp"):
            os.makedirs(os.path.join(work, name), exist_ok=True)
        os.chmod(os.path.join(work, "runtime"), 0o700)
        env.update(XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"),
                   TMPDIR=os.path.join(work, "tmp"), QT_QPA_PLATFORM="xcb",
                   QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu")
        self.preferences_bytes = write_preferences(env["XDG_CONFIG_HOME"], self.port, library)
        if before_start:
            before_start()
        self.env = env
        self.log = open(os.path.join(work, "app.log"), "w")
        self.started = time.monotonic()
        self.process = subprocess.Popen(pin + [program], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.token = None

    def alive(self):
        return self.process.poll() is None

    def window_shown(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", " — Corvallo Pro$"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        return bool(found.stdout.strip())

    def read_token(self):
        path = os.path.join(self.work, "runtime", "Ferrowick", f"automation-{self.port}.token")
        try:
            with open(path) as f:
                self.token = f.read().strip()
        except OSError:
            self.token = None
        return self.token

    def call(self, tool, arguments=None, timeout=120):
        body = json.dumps({"tool": tool, "arguments": arguments or {}})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("POST", "/mcp/call", body, {
                "Host": f"127.0.0.1:{self.port}", "X-TRV-MCP": "c", "X-TRV-MCP-Token": self.token or "",
                "Content-Type": "application/json", "X-TRV-MCP-Client": "preferences-bench"})
            response = connection.getresponse()
            answer = json.loads(response.read())
        finally:
            connection.close()
        if not answer.get("ok"):
            raise RuntimeError(f"{tool}: {answer}")
        return answer["result"]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def main_thread_cpu_ms(pid):
    """CPU time the process's main thread has used, in ms (clock ticks of 10 ms)."""
    with open(f"/proc/{pid}/task/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) * 1000 / ticks


def wait_for(predicate, app, limit=180):
    deadline = time.monotonic() + limit
    while not predicate():
        if not app.alive():
            sys.exit("corvallo ended early; see its log in " + app.work)
        if time.monotonic() > deadline:
            sys.exit("timed out (%s); see %s" % (predicate, app.work))
        time.sleep(0.005)
    return (time.monotonic() - app.started) * 1000


def automation_up(app):
    if not app.read_token():
        return False
    try:
        app.call("windows.list", timeout=5)
        return True
    except (OSError, RuntimeError, ValueError):
        return False


def one_run(program, work, library, changes, pin):
    app = App(program, work, library, pin)
    try:
        window_ms = wait_for(app.window_shown, app)
        automation_ms = wait_for(lambda: automation_up(app), app)
        time.sleep(1.0)  # let the launch settle: what follows measures changes only
        pings = []
        stop = threading.Event()

        def pinger():
            while not stop.is_set():
                start = time.monotonic()
                app.call("windows.list")
                pings.append((time.monotonic() - start) * 1000)

        thread = threading.Thread(target=pinger)
        thread.start()
        time.sleep(0.3)
        quiet = list(pings)
        pings.clear()
        calls = {"snippets.add": [], "prefs.set": []}
        for i in range(changes):
            start = time.monotonic()
            if i % 2 == 0:
                app.call("snippets.add", {"name": f"Bench {i}", "trigger": f"bench{i}", "body": f"<b>{i}</b>"})
                calls["snippets.add"].append((time.monotonic() - start) * 1000)
            else:
                app.call("prefs.set", {"reopenLastProject": i % 4 == 1})
                calls["prefs.set"].append((time.monotonic() - start) * 1000)
            time.sleep(0.2)
        time.sleep(0.5)
        stop.set()
        thread.join()
        return {"window": window_ms, "automation": automation_ms, "ping_max": max(pings),
                "ping_median": statistics.median(pings), "quiet_median": statistics.median(quiet) if quiet else 0,
                "add_max": max(calls["snippets.add"]), "set_max": max(calls["prefs.set"]),
                "add_calls": calls["snippets.add"], "set_calls": calls["prefs.set"],
                "preferences_bytes": app.preferences_bytes}
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--snippets", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--changes", type=int, default=10)
    parser.add_argument("--cores", default="0-1")
    options = parser.parse_args()
    pin = ["taskset", "-c", options.cores] if options.cores else []
    library = library_json(options.snippets)
    root = tempfile.mkdtemp(prefix="corvallo-preferences-bench.")
    try:
        for label, stored in (("no library", None), (f"{options.snippets:,} snippets", library)):
            results = [one_run(options.app, os.path.join(root, f"{label[:2]}-{i}"), stored, options.changes, pin)
                       for i in range(options.runs)]

            def med(key):
                return statistics.median(r[key] for r in results)

            def worst(key):
                return max(r[key] for r in results)

            print(f"{label} (preferences file {results[0]['preferences_bytes'] / 1e6:.1f} MB), "
                  f"{options.runs} runs, cores {options.cores or 'all'}, load {open('/proc/loadavg').read().split()[0]}:")
            print(f"  window shown:        median {med('window'):7.0f} ms  max {worst('window'):7.0f} ms")
            print(f"  automation answers:  median {med('automation'):7.0f} ms  max {worst('automation'):7.0f} ms")
            print(f"  {options.changes} changes: longest ping {worst('ping_max'):7.1f} ms  "
                  f"(median ping {med('ping_median'):.1f} ms, idle {med('quiet_median'):.1f} ms); "
                  f"longest call: snippets.add {worst('add_max'):.1f} ms, prefs.set {worst('set_max'):.1f} ms")
            if os.environ.get("CORVALLO_BENCH_VERBOSE"):
                for r in results:
                    print("    snippets.add calls (ms):", " ".join(f"{ms:.0f}" for ms in r["add_calls"]))
                    print("    prefs.set calls (ms):   ", " ".join(f"{ms:.0f}" for ms in r["set_calls"]))
    finally:
        if not os.environ.get("CORVALLO_BENCH_KEEP"): shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

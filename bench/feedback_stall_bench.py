#!/usr/bin/env python3
"""The longest main-thread stall of the running corvallo while its feedback
outbox is delivered, timed from outside as an agent sees it.

Each run starts corvallo with fresh user folders whose outbox holds --reports
reports of --megabytes MB (a Base64 picture, as an attachment makes) and whose
feedback conversation lists them as on their way, beside a local stand-in for
the feedback service. The stand-in answers 503 at first, so the first pass
stops and the launch settles; then it answers 204, and when the queue's retry
comes (15 s later) the whole outbox is delivered while a pinger sends
windows.list back to back over the loopback automation server (each answered
on the main thread). The longest ping while the reports go out is the longest
main-thread stall that delivery caused (plus one request's own time, which the
median shows). --library N puts a library of N snippets in the preferences
too, which every save of the conversation used to rewrite.

Run it through bench/run-feedback-stall-bench (Xvfb, two cores).
"""

import argparse
import base64
import http.server
import json
import os
import random
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import preferences_bench as common  # noqa: E402


class StandIn(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.accepting = False
        self.delivered = 0
        self.refused = 0
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        remaining = length
        while remaining > 0:
            piece = self.rfile.read(min(remaining, 1 << 20))
            if not piece:
                break
            remaining -= len(piece)
        with self.server.lock:
            accepting = self.server.accepting
            if accepting:
                self.server.delivered += 1
            else:
                self.server.refused += 1
        self.send_response(204 if accepting else 503)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def place_reports(work, reports, megabytes, endpoint):
    """Outbox entries and the conversation that lists them; returns the extra preference values."""
    outbox = os.path.join(work, "data", "Ferrowick", "feedback-outbox")
    os.makedirs(outbox, exist_ok=True)
    os.chmod(outbox, 0o700)
    rng = random.Random(20261217)
    history = []
    for n in range(reports):
        ts = 1_700_000_000_000.0 + n
        picture = base64.b64encode(rng.randbytes(int(megabytes * 1e6 * 3 / 4))).decode()
        payload = {"type": "feedback", "app": "Corvallo", "message": f"Report {n}",
                   "images": [{"name": f"shot-{n}.png", "mime": "image/png", "dataB64": picture}]}
        name = "%015d-%.0f-%08X.json" % (int(ts), ts, n)
        path = os.path.join(outbox, name)
        with open(path, "w") as f:
            json.dump({"id": ts, "enqueuedAt": int(ts), "attempts": 0, "payload": payload}, f, separators=(",", ":"))
        os.chmod(path, 0o600)
        history.append({"text": f"Report {n}", "imageCount": 1, "ts": ts})
    return {
        "TRVFeedbackEndpoint": {"type": "string", "value": endpoint},
        "TRVFeedbackChatHistory": {"type": "data",
                                   "value": base64.b64encode(json.dumps(history, separators=(",", ":")).encode()).decode()},
    }


def add_preferences(work, extra):
    path = os.path.join(work, "config", "Ferrowick", "preferences.json")
    with open(path) as f:
        document = json.load(f)
    document["values"].update(extra)
    with open(path, "w") as f:
        json.dump(document, f)


def one_run(program, work, library, reports, megabytes, pin):
    stand_in = StandIn()
    threading.Thread(target=stand_in.serve_forever, daemon=True).start()
    endpoint = f"http://127.0.0.1:{stand_in.server_address[1]}"
    # The user folders and preferences first, then the outbox, then the start.
    extra = place_reports(work, reports, megabytes, endpoint)
    app = common.App(program, work, library, pin, before_start=lambda: add_preferences(work, extra))
    try:
        common.wait_for(app.window_shown, app)
        common.wait_for(lambda: common.automation_up(app), app)
        common.wait_for(lambda: stand_in.refused >= 1, app)
        time.sleep(1.0)
        pings = []
        stop = threading.Event()

        def pinger():
            while not stop.is_set():
                start = time.monotonic()
                app.call("windows.list")
                pings.append((start, (time.monotonic() - start) * 1000))

        thread = threading.Thread(target=pinger)
        thread.start()
        # The pinger's own share of the main thread, measured while nothing else happens.
        quiet_start, quiet_cpu = time.monotonic(), common.main_thread_cpu_ms(app.process.pid)
        time.sleep(1.0)
        ping_rate = (common.main_thread_cpu_ms(app.process.pid) - quiet_cpu) / (time.monotonic() - quiet_start)
        perf = None
        if os.environ.get("CORVALLO_BENCH_PERF"):
            import subprocess
            perf = subprocess.Popen(["perf", "record", "-g", "-t", str(app.process.pid), "-o",
                                     os.environ["CORVALLO_BENCH_PERF"], "--", "sleep", "20"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
        with stand_in.lock:
            stand_in.accepting = True
        cpu_start, cpu_before = time.monotonic(), common.main_thread_cpu_ms(app.process.pid)
        started = None
        deadline = time.monotonic() + 120
        while stand_in.delivered < reports:
            if started is None and stand_in.delivered:
                started = time.monotonic()
            if time.monotonic() > deadline:
                sys.exit(f"only {stand_in.delivered} of {reports} reports arrived; see {work}")
            time.sleep(0.01)
        ended = time.monotonic()
        cpu = common.main_thread_cpu_ms(app.process.pid) - cpu_before - ping_rate * (time.monotonic() - cpu_start)
        time.sleep(0.5)
        stop.set()
        thread.join()
        # From the retry (the first request of the pass, a moment before the first delivery) to the end.
        during = [ms for (at, ms) in pings if at >= (started or ended) - 1.0 and at <= ended + 0.5]
        return {"ping_max": max(during), "ping_median": statistics.median(during), "seconds": ended - (started or ended),
                "cpu_per_report": cpu / reports}
    finally:
        app.stop()
        stand_in.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--reports", type=int, default=12)
    parser.add_argument("--megabytes", type=float, default=3.0)
    parser.add_argument("--library", type=int, default=0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", default=os.environ.get("CORVALLO_STALLS_CORES", "0-1"))
    options = parser.parse_args()
    pin = ["taskset", "-c", options.cores] if options.cores else []
    library = common.library_json(options.library) if options.library else None
    root = tempfile.mkdtemp(prefix="corvallo-feedback-stall-bench.")
    try:
        results = [one_run(options.app, os.path.join(root, f"run-{i}"), library, options.reports, options.megabytes, pin)
                   for i in range(options.runs)]
        longest = [r["ping_max"] for r in results]
        print(f"feedback delivery: {options.reports} reports of {options.megabytes:g} MB"
              f"{f', {options.library:,}-snippet library' if options.library else ''}, {options.runs} runs, "
              f"cores {options.cores or 'all'}, load {open('/proc/loadavg').read().split()[0]}")
        print(f"  longest ping while delivering: median {statistics.median(longest):.1f} ms, max {max(longest):.1f} ms "
              f"(median ping {statistics.median(r['ping_median'] for r in results):.1f} ms; "
              f"delivery took {statistics.median(r['seconds'] for r in results):.1f} s)")
        print(f"  main-thread CPU per report: median {statistics.median(r['cpu_per_report'] for r in results):.1f} ms "
              "(less the pinger's own share)")
        print(f"STALL feedback.delivery {statistics.median(longest):.1f} {max(longest):.1f}")
    finally:
        if not os.environ.get("CORVALLO_BENCH_KEEP"):
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

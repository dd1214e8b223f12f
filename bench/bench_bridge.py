#!/usr/bin/env python3
"""Command round trips through the real window's bridge, timed in the page.

    python3 bench/bench_bridge.py build/bin/zantrel [calls [file.pdf]]

Launches the application under Xvfb through WebDriver (as the end-to-end
tests do), then sends `calls` sequential requests from the page and reports
the mean round trip of each kind: a quick command answered on the main
thread, a command run on the worker pool, and a host operation. With a PDF
file it also times the analysis of that file in the window (`probe_pdf`),
alternating with `zantrel-engine probe` on the same file in the same run.
"""
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import AppSession  # noqa: E402

LOOP = """
  const [cmd, args, calls, done] = arguments;
  const text = JSON.stringify({cmd, args});
  const handler = window.webkit.messageHandlers.zantrel;
  (async () => {
    for (let i = 0; i < 500; i++) await handler.postMessage(text);  // warm-up
    const start = performance.now();
    for (let i = 0; i < calls; i++) {
      const reply = JSON.parse(await handler.postMessage(text));
      if (!reply.ok) throw new Error(reply.error);
    }
    return (performance.now() - start) / calls;
  })().then(done, (failure) => done(String(failure)));
"""

PROBE = """
  const [path, done] = arguments;
  const text = JSON.stringify({cmd: 'probe_pdf', args: {path}});
  const start = performance.now();
  window.webkit.messageHandlers.zantrel.postMessage(text).then((raw) => {
    const reply = JSON.parse(raw);
    done(reply.ok ? performance.now() - start : String(reply.error));
  }, (failure) => done(String(failure)));
"""


def engine_probe(engine, path):
    """Wall and CPU seconds of one `zantrel-engine probe` run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run([engine, "probe", path], check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def compare_probe(session, app, path, runs=7):
    engine = os.path.join(os.path.dirname(os.path.abspath(app)), "zantrel-engine")
    window, alone = [], []
    for _ in range(runs):
        window.append(session.execute_async(PROBE, os.path.abspath(path)) / 1000.0)
        alone.append(engine_probe(engine, path))
    print("window runs: " + " ".join("%.2f" % w for w in window) + "; engine runs: " + " ".join("%.2f" % w for w, _ in alone))
    print("probe_pdf in the window  %s: best %.2f s, median %.2f s" % (os.path.basename(path), min(window),
                                                                       sorted(window)[runs // 2]))
    walls = sorted(w for w, _ in alone)
    print("zantrel-engine probe     %s: best %.2f s, median %.2f s (CPU best %.2f s)" % (
        os.path.basename(path), walls[0], walls[runs // 2], min(c for _, c in alone)))


def main():
    app = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    with AppSession(app) as session:
        session.wait_for_page()
        for cmd, args in [("get_arch", {}), ("plugin:app|version", {}), ("plugin:window|is_maximized", {})]:
            mean = session.execute_async(LOOP, cmd, args, calls)
            print("%-22s %d calls, mean round trip %.3f ms" % (cmd, calls, mean))
        mean = session.execute_async(LOOP, "get_output_path", {"inputPath": "/tmp/a.pdf", "suffix": "compressed"}, calls)
        print("%-22s %d calls, mean round trip %.3f ms" % ("get_output_path", calls, mean))
        if len(sys.argv) > 3:
            compare_probe(session, app, sys.argv[3])


if __name__ == "__main__":
    main()

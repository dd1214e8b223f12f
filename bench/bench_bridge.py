#!/usr/bin/env python3
"""Command round trips through the real window's bridge, timed in the page.

    python3 bench/bench_bridge.py build/bin/zantrel [calls]

Launches the application under Xvfb through WebDriver (as the end-to-end
tests do), then sends `calls` sequential requests from the page and reports
the mean round trip of each kind: a quick command answered on the main
thread, a command run on the worker pool, and a host operation.
"""
import os
import sys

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


if __name__ == "__main__":
    main()

"""Scrapes from 127.0.0.1 during a slow-client flood from 127.0.0.2 (see
tests/support/flood.py) against one exporter; prints the figures."""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
import flood  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--every", type=float, default=0.1)
    a = ap.parse_args()
    scrapes, counts, sampler = flood.run(a.port, a.pid, a.seconds, a.every)
    ok = [t for t, status, _ in scrapes if status == 200]
    failed = len(scrapes) - len(ok)
    ms = lambda v: f"{v * 1000:.1f} ms"  # noqa: E731
    print(f"== {a.name}")
    print(f"scrapes: {len(scrapes)}, answered 200: {len(ok)}, failed or timed out: {failed}")
    if ok:
        print(f"latency p50 {ms(flood.percentile(ok, 50))}, p99 {ms(flood.percentile(ok, 99))}, "
              f"max {ms(max(ok))}")
    print(f"flood: {counts['opened']} connections opened "
          f"({counts['opened'] / a.seconds:.0f}/s), {counts['closed_by_peer']} closed by the exporter")
    print(f"exporter: at most {sampler.max_fds} descriptors, {sampler.max_threads} threads")


if __name__ == "__main__":
    main()

"""A slow-client flood and a scraper beside it, shared by the end-to-end test
and the benchmark in bench/flood/.

The flood opens connections from one loopback address as fast as it can and
trickles request-head bytes into every one of them, never finishing a head.
Meanwhile the scraper scrapes from another address on a fresh connection
each time (the harder case: it has to get through the listen queue too),
and a sampler watches the exporter's descriptors and threads. Everything is
bounded in time and stays on loopback."""

import errno
import json
import os
import select
import socket
import subprocess
import sys
import threading
import time

# The head that the flood never finishes: a request line, then one header
# field that grows by a byte at a time.
HEAD = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: "
IP_BIND_ADDRESS_NO_PORT = 24  # let connect() choose the source port


def io_threads(pid):
    """The exporter's I/O threads: one for each CPU it may run on, at least
    two and at most four. Each has its own events (an epoll, an eventfd and
    a timerfd) and its own descriptor of the listening socket."""
    return min(4, max(2, len(os.sched_getaffinity(pid))))


class Background:
    """Runs `_run` on a thread of its own from start() until stop(), which
    sets `_stop` and waits for the thread to end."""

    def __init__(self):
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _run(self):
        raise NotImplementedError


class Flood(Background):
    """Connections from `source` to `port`, opened as fast as one thread can
    for as long as it runs; every `trickle` seconds one more byte goes into
    each connection still open. At most `hold` are kept open on this side."""

    def __init__(self, port, source="127.0.0.2", hold=4000, trickle=0.5):
        super().__init__()
        self.port, self.source, self.hold, self.trickle = port, source, hold, trickle
        self.opened = 0       # connections opened
        self.closed_by_peer = 0

    def _open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        s.bind((self.source, 0))
        err = s.connect_ex(("127.0.0.1", self.port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return None
        self.opened += 1
        return s

    def _run(self):
        socks = {}  # fd -> [socket, bytes of HEAD sent]
        poller = select.poll()
        next_trickle = time.monotonic()
        while not self._stop.is_set():
            for _ in range(32):
                s = self._open()
                if s is None:
                    time.sleep(0.001)  # out of ports or descriptors for a moment
                    break
                socks[s.fileno()] = [s, 0]
                poller.register(s.fileno(), select.POLLIN)
                while len(socks) > self.hold:
                    self._drop(socks, poller, next(iter(socks)))
            # Connections the exporter closed: read their end and let them go.
            for fd, _ in poller.poll(0):
                entry = socks.get(fd)
                if entry is None:
                    continue
                try:
                    gone = entry[0].recv(4096) == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    self.closed_by_peer += 1
                    self._drop(socks, poller, fd)
            if time.monotonic() >= next_trickle:
                next_trickle = time.monotonic() + self.trickle
                for fd, entry in list(socks.items()):
                    s, sent = entry
                    byte = HEAD[sent:sent + 1] or b"a"
                    try:
                        s.send(byte)
                        entry[1] += 1
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError as e:
                        if e.errno != errno.ENOTCONN:  # still connecting
                            self._drop(socks, poller, fd)
        for fd in list(socks):
            self._drop(socks, poller, fd)

    @staticmethod
    def _drop(socks, poller, fd):
        s, _ = socks.pop(fd)
        try:
            poller.unregister(fd)
        except KeyError:
            pass
        s.close()


class Sampler(Background):
    """The most descriptors and threads that process `pid` held, sampled every
    `every` seconds until stopped."""

    def __init__(self, pid, every=0.05):
        super().__init__()
        self.pid, self.every = pid, every
        self.max_fds = self.max_threads = 0

    def _run(self):
        while not self._stop.is_set():
            try:
                fds = len(os.listdir(f"/proc/{self.pid}/fd"))
                with open(f"/proc/{self.pid}/status") as f:
                    threads = int(next(l for l in f if l.startswith("Threads:")).split()[1])
            except (OSError, StopIteration):
                return
            self.max_fds = max(self.max_fds, fds)
            self.max_threads = max(self.max_threads, threads)
            self._stop.wait(self.every)


def scrape_once(port, source="127.0.0.1", timeout=10.0):
    """One scrape on a fresh connection from `source`, read to the end:
    (seconds, status, body), status None when no answer came."""
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                      source_address=(source, 0)) as s:
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return time.monotonic() - began, None, b""
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head else None
    return time.monotonic() - began, status, body


def run(port, pid, seconds, scrape_every=0.1, flood_source="127.0.0.2"):
    """Floods for `seconds` (in a process of its own, so that it competes with
    the scraper only as another client would) while scraping every
    `scrape_every` seconds. Returns the scrapes [(seconds, status, body)], the
    flood's counts {"opened", "closed_by_peer"} and the sampler."""
    sampler = Sampler(pid).start()
    flood = subprocess.Popen([sys.executable, __file__, str(port), str(seconds), flood_source],
                             stdout=subprocess.PIPE)
    scrapes = []
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            t = time.monotonic()
            scrapes.append(scrape_once(port))
            time.sleep(max(0.0, scrape_every - (time.monotonic() - t)))
        out, _ = flood.communicate(timeout=30)
    finally:
        if flood.poll() is None:
            flood.kill()
            flood.wait()
        sampler.stop()
    return scrapes, json.loads(out), sampler


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = min(len(ordered) - 1, max(0, int(round(p / 100 * len(ordered) + 0.5)) - 1))
    return ordered[k]


if __name__ == "__main__":
    # flood.py PORT SECONDS SOURCE: floods, then prints its counts as JSON.
    port, seconds, source = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    f = Flood(port, source).start()
    time.sleep(seconds)
    f.stop()
    print(json.dumps({"opened": f.opened, "closed_by_peer": f.closed_by_peer}))

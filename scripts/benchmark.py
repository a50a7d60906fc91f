#!/usr/bin/env python3
"""Measures the assembled program and prints a table of medians against its targets.

Not a test: it asserts nothing and always runs everything it can.

  scripts/benchmark.py [--runs N] [--idle SECONDS] [--restarts N] [--build DIR] [--worker PROGRAM]
                       [--only verify,quit,idle,desktop,port] [--no-build]

Every run uses a copy of the bundle in a throw-away home with the real worker. Methods, in the order
of the table:
  verify-startup   wall time of `Nubrio --verify-startup` from exec to exit, in the foreground
  quit             SIGTERM to the program after readiness; pidfds on the program and its worker give
                   the time to the worker's end and to the program's end
  icon             exec to the tray item's registration with a StatusNotifierWatcher on a private
                   session bus, and to the first painted pixmap that a host fetching the icon gets
                   (tools/tray_driver watch), under Xvfb; in each run a first start (no entry, icons,
                   mimeapps.list or data folder), a bare Qt tray that paints a similar icon
                   (tools/bare_tray) and a later start, one after the other
  idle             after readiness, utime+stime (/proc/PID/stat) and voluntary+involuntary context
                   switches of all the program's threads (/proc/PID/task/*/status) over the idle
                   period, and VmRSS at its end; offscreen (no tray) and in the desktop session
  restarts         "Reiniciar procesamiento…" → "Reiniciar" through the tray menu and the alert,
                   each cycle waited out until the new worker is ready; fds and VmRSS after each
  port abuse       the worker alone (the bundle's, or --worker PROGRAM to compare another build),
                   a fresh one per run, against hostile clients of its port (tools/http_abuse):
                   its peak VmRSS (VmHWM, or the highest VmRSS sampled every 20 ms if it died)
                   under a POST of ~1 MB of gzip that inflates to 1 GB, and under a POST that
                   announces 3 GB and streams zeros until the worker stops taking them; the
                   challenge's answer time, 200 ms apart, while 8 clients each drip one byte of a
                   request every 0.5 s (a request not answered within 10 s counts as failed); and
                   SIGTERM to exit while those 8 clients drip
The tools are the test bench's programs in <build>/tests/faults/bin; verify, quit and idle need
none of them. The desktop rows need Xvfb, dbus-daemon and xdotool (scripts/setup.sh installs them).
Without --no-build the program (and the tools the rows asked for need) are built first.
"""

import argparse
import collections
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECTIONS = ("verify", "quit", "idle", "desktop", "port")
READY_TEXT = "Lista para conectar · Nubrio en segundo plano"
WORKER_IN_BUNDLE = "Contents/Resources/service/NubrioService/NubrioService"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(text):
    now = time.time()
    stamp = time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % (int(now * 1000) % 1000)
    print(f"{stamp} {text}", file=sys.stderr, flush=True)


def monotonic_ms():
    return time.monotonic_ns() / 1e6


def wait_until(seconds, predicate):
    """Polls predicate every 0.1 s for up to the given seconds."""
    deadline = time.monotonic() + seconds
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)


# ---- numbers as the table shows them

def number(value):
    """A figure without noise: whole numbers bare, others to six significant digits."""
    value = float(value)
    if value.is_integer():
        return str(int(value))
    return "%.6g" % value


def median(values, form=number):
    return form(statistics.median(values)) if values else "n/a"


def span(values, scale=1.0, form=number):
    return f"{form(min(values) / scale)}–{form(max(values) / scale)}" if values else ""


def tally(values):
    """"3×0 1×2 ": how often each outcome came, by outcome."""
    counts = collections.Counter(str(v) for v in values)
    return "".join(f"{counts[key]}×{key} " for key in sorted(counts))


def tenths(value):
    return "%.1f" % value


def thousandths(value):
    return "%.3f" % value


def mb(kb):
    return "%.1f" % (float(kb) / 1024)


# ---- processes, through /proc only

def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name: state is [0], ppid [1], utime [11]."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def alive(pid):
    """A zombie counts as gone."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def status_field(pid, name):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def rss_kb(pid):
    return status_field(pid, "VmRSS")


def hwm_kb(pid):
    return status_field(pid, "VmHWM")


def cpu_ms(pid):
    """utime + stime of the whole process, in ms."""
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) * 1000 // CLK_TCK


def thread_switches(pid):
    """{tid: (name, voluntary + involuntary context switches)} for every thread."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip().replace(" ", "_")
            count = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        count += int(line.split()[1])
        except OSError:
            continue
        threads[tid] = (name, count)
    return threads


def children_running(parent, suffix):
    """Live children of parent whose executable's path holds suffix."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(entry)
        if fields is None or fields[1] != str(parent):
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if suffix in exe and alive(entry):
            found.append(int(entry))
    return found


def worker_of(pid):
    workers = children_running(pid, "/NubrioService/NubrioService")
    return workers[0] if workers else None


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def port_listening():
    """127.0.0.1:4173 or 0.0.0.0:4173 in LISTEN state."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] in ("0100007F:104D", "00000000:104D") and fields[3] == "0A":
                return True
    return False


def port_free():
    return not port_listening()


def challenge_pid():
    """The pid in the challenge answer of whoever holds the port, or None."""
    try:
        with socket.create_connection(("127.0.0.1", 4173), timeout=3) as s:
            s.sendall(b"GET /api/desktop/challenge HTTP/1.0\r\nHost: 127.0.0.1:4173\r\n\r\n")
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return None
    body = answer.partition(b"\r\n\r\n")[2]
    match = re.search(rb'"pid"\s*:\s*(\d+)', body)
    return int(match.group(1)) if match else None


def time_ends(timeout, first, *others):
    """SIGTERM to first (a process this script started), then the ms from it to each one's end,
    seen through pidfds (a zombie counts as ended): {pid: ms or "timeout"}."""
    poller = select.poll()
    fds = {}
    for pid in (first,) + others:
        try:
            fd = os.pidfd_open(pid)
        except OSError:
            if pid == first:
                return {}
            continue
        fds[fd] = pid
        poller.register(fd, select.POLLIN)
    ended = {}
    start = time.perf_counter()
    os.kill(first, signal.SIGTERM)
    try:
        while len(ended) < len(fds):
            elapsed = time.perf_counter() - start
            if elapsed >= timeout:
                break
            events = poller.poll(int((timeout - elapsed) * 1000) + 1)
            ms = (time.perf_counter() - start) * 1000
            for fd, _ in events:
                if fds[fd] not in ended:
                    ended[fds[fd]] = "%.3f" % ms
                    poller.unregister(fd)
    finally:
        for fd in fds:
            os.close(fd)
    for pid in fds.values():
        ended.setdefault(pid, "timeout")
    return ended


# ---- the bench: a throw-away home, a copy of the bundle, and what this script started

class Bench:
    def __init__(self, bundle, tools):
        self.tools = tools
        self.sandbox = tempfile.mkdtemp(prefix="nubrio-benchmark.", dir=os.environ.get("TMPDIR", "/tmp"))
        s = self.sandbox
        for name in ("home", "config", "data", "cache", "datadirs", "logs"):
            os.mkdir(os.path.join(s, name))
        os.mkdir(os.path.join(s, "runtime"), 0o700)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
            "HOME": f"{s}/home", "XDG_CONFIG_HOME": f"{s}/config", "XDG_DATA_HOME": f"{s}/data",
            "XDG_CACHE_HOME": f"{s}/cache", "XDG_DATA_DIRS": f"{s}/datadirs", "XDG_CONFIG_DIRS": f"{s}/config",
            "XDG_RUNTIME_DIR": f"{s}/runtime", "QT_QPA_PLATFORM": "offscreen",
        }
        # The desktop session's own programs (and what its bus starts on demand, such as the desktop
        # portal) get the same throw-away home, never the real one.
        self.helper_env = {k: v for k, v in self.env.items() if k != "QT_QPA_PLATFORM"}
        subprocess.run(["cp", "-a", bundle, f"{s}/Nubrio.app"], check=True)
        self.app = f"{s}/Nubrio.app/Contents/MacOS/Nubrio"
        self.program = None        # the program's Popen
        self.helpers = []          # Xvfb, the bus, the tray watcher: ended at the end
        self.bus = None
        self.display = None
        self.rows = []

    def out(self, name):
        return open(os.path.join(self.sandbox, "logs", name), "ab")

    def tool(self, name):
        return os.path.join(self.tools, name)

    def row(self, measure, value, target, notes):
        self.rows.append(f"{measure:<44} {value:>14} {target:>14}   {notes}")

    # -- the program

    def program_start(self, *args):
        with self.out("program.out") as out, self.out("program.err") as err:
            self.program = subprocess.Popen([self.app, *args], env=self.env, stdout=out, stderr=err)
        log(f"started Nubrio {' '.join(args)} as {self.program.pid}")

    def program_alive(self):
        return self.program is not None and alive(self.program.pid)

    def start_ready(self, *args):
        """Starts the program and waits until its worker answered it; the probe runs once a second,
        so a little more."""
        self.program_start(*args)
        pid = self.program.pid
        if not wait_until(20, lambda: worker_of(pid) is not None):
            return False
        worker = worker_of(pid)
        if not wait_until(20, lambda: challenge_pid() == worker):
            return False
        time.sleep(1.2)
        return True

    def stop_program(self):
        if self.program is None:
            return
        if self.program_alive():
            self.program.send_signal(signal.SIGTERM)
        try:
            status = self.program.wait(20)
            log(f"Nubrio {self.program.pid} ended with status {status}")
        except subprocess.TimeoutExpired:
            pass
        wait_until(20, port_free)

    # -- a desktop session of our own: a virtual display, a private session bus and a tray watcher

    def helper(self, command, log_name, env=None, **extra):
        with self.out(log_name) as out:
            process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=env or self.helper_env,
                                       **extra)
        self.helpers.append(process)
        return process

    def desktop_start(self):
        for tool in ("Xvfb", "dbus-daemon", "xdotool"):
            if shutil.which(tool) is None:
                log(f"missing {tool}: no desktop session")
                return False
        for tool in ("tray_driver", "bare_tray"):
            if not os.access(self.tool(tool), os.X_OK):
                log(f"missing {self.tool(tool)}: no desktop session")
                return False
        s = self.sandbox
        display_file = f"{s}/display"
        fd = os.open(display_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            self.helper(["Xvfb", "-displayfd", str(fd), "-screen", "0", "1024x700x24", "-nolisten", "tcp",
                         "-noreset"], "xvfb.log", pass_fds=(fd,))
        finally:
            os.close(fd)
        if not wait_until(10, lambda: os.path.getsize(display_file) > 0):
            log("Xvfb did not start")
            return False
        with open(display_file) as f:
            self.display = ":" + f.readline().strip()
        self.bus = f"unix:path={s}/runtime/bus"
        self.helper(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.bus}"], "dbus.log")
        if not wait_until(10, lambda: os.path.exists(f"{s}/runtime/bus")):
            log("the session bus did not start")
            return False
        open(f"{s}/tray-items", "w").close()
        self.helper([self.tool("tray_driver"), "watch", f"{s}/tray-items"], "watcher.out", env=self.tray_env())

        def watching():
            with open(f"{s}/logs/watcher.out", errors="replace") as f:
                return "watching" in f.read()
        if not wait_until(10, watching):
            log("the tray watcher did not start")
            return False
        self.env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus, QT_QPA_PLATFORM="xcb")
        return True

    def tray_env(self):
        return dict(self.helper_env, DBUS_SESSION_BUS_ADDRESS=self.bus, QT_QPA_PLATFORM="offscreen")

    def tray(self, *args):
        return subprocess.run([self.tool("tray_driver"), *args], env=self.tray_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def tray_items(self):
        with open(f"{self.sandbox}/tray-items") as f:
            return f.read().splitlines()

    def tray_service(self):
        items = self.tray_items()
        return items[0].split()[0] if items else ""

    def is_ready(self):
        lines = self.tray("menu", self.tray_service(), "auto").stdout.splitlines()
        return bool(lines) and lines[0].split("\t")[1:2] == [READY_TEXT]

    def alert_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.pid)],
                               env=dict(self.helper_env, DISPLAY=self.display), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout.split()
        return found[-1] if found else None

    def restart_cycles(self, cycles):
        """cycles of "Reiniciar procesamiento…" → "Reiniciar" through the tray menu and the alert,
        each one waited out until the new worker is ready: [(cycle, fds, rss_kb, ms)]."""
        done = []
        pid = self.program.pid
        for cycle in range(1, cycles + 1):
            started = monotonic_ms()
            old = worker_of(pid)
            if self.tray("click", self.tray_service(), "auto", "Reiniciar procesamiento…").returncode != 0:
                log(f"cycle {cycle}: cannot click")
                break
            window = []
            if not wait_until(10, lambda: window.append(self.alert_window()) or window[-1] is not None):
                log(f"cycle {cycle}: no alert")
                break
            keys = subprocess.run(["xdotool", "windowfocus", "--sync", window[-1], "key", "--delay", "20",
                                   "Tab", "space"], env=dict(self.helper_env, DISPLAY=self.display))
            if keys.returncode != 0:
                log(f"cycle {cycle}: xdotool failed")
                break
            new = []
            if not wait_until(15, lambda: new.append(worker_of(pid)) or new[-1] not in (None, old)):
                log(f"cycle {cycle}: no new worker (old {old})")
                break
            if old is not None and alive(old):
                log(f"cycle {cycle}: the old worker {old} still runs")
                break
            if not wait_until(15, self.is_ready):
                log(f"cycle {cycle}: the new worker {new[-1]} never became ready")
                break
            done.append((cycle, fd_count(pid), rss_kb(pid), int(monotonic_ms() - started)))
        return done

    # -- the worker alone

    def worker_start(self, program):
        """A fresh worker in a folder of its own. The address-space cap only keeps a worker that reads
        bodies whole from taking the machine down; a sound one stays far below it."""
        folder = tempfile.mkdtemp(prefix="worker.", dir=self.sandbox)
        with self.out("worker.out") as out:
            self.worker = subprocess.Popen(["prlimit", "--as=8589934592", program], cwd=folder,
                                           stdout=out, stderr=subprocess.STDOUT)
        return wait_until(20, lambda: challenge_pid() == self.worker.pid)

    def worker_end(self):
        if alive(self.worker.pid):
            self.worker.send_signal(signal.SIGTERM)
        try:
            self.worker.wait(20)
        except subprocess.TimeoutExpired:
            self.worker.kill()
            self.worker.wait()
        wait_until(20, port_free)

    def peak_during(self, *abuse):
        """Peak VmRSS in kB of the worker over one http_abuse run, and the status it answered."""
        pid = self.worker.pid
        sampled = [0]
        stop = threading.Event()

        def sample():
            while alive(pid) and not stop.is_set():
                rss = rss_kb(pid)
                if rss is not None and rss > sampled[0]:
                    sampled[0] = rss
                time.sleep(0.02)
        sampler = threading.Thread(target=sample)
        sampler.start()
        answer = subprocess.run([self.tool("http_abuse"), *abuse], stdout=subprocess.PIPE, text=True).stdout.split()
        peak = hwm_kb(pid)
        stop.set()
        sampler.join()
        return (peak if peak is not None else sampled[0]), (answer[1] if len(answer) > 1 else "none")

    # -- the end: what this script started, and the throw-away home

    def cleanup(self):
        if self.program_alive():
            log(f"Nubrio {self.program.pid} still runs at the end: SIGTERM")
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(15)
            except subprocess.TimeoutExpired:
                self.program.kill()
        if getattr(self, "worker", None) is not None and self.worker.poll() is None:
            self.worker.kill()
            self.worker.wait()
        for process in self.helpers:
            process.terminate()
        for process in self.helpers:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if not os.environ.get("KEEP_SANDBOX"):
            shutil.rmtree(self.sandbox, ignore_errors=True)

    def dump_logs(self):
        for name in sorted(os.listdir(f"{self.sandbox}/logs")):
            path = f"{self.sandbox}/logs/{name}"
            if os.path.getsize(path) > 0:
                print(f"----- logs/{name}", file=sys.stderr)
                with open(path, errors="replace") as f:
                    sys.stderr.write("".join(f.readlines()[-40:]))


# ---- the sections, in the order of the table

def verify(bench, runs):
    log(f"verify-startup × {runs}")
    times, statuses = [], []
    for _ in range(runs):
        wait_until(20, port_free)
        with bench.out("program.out") as out, bench.out("program.err") as err:
            t0 = time.perf_counter()
            status = subprocess.run([bench.app, "--verify-startup"], env=bench.env, stdout=out, stderr=err).returncode
            t1 = time.perf_counter()
        times.append(int((t1 - t0) * 1000))
        statuses.append(status)
    bench.row("verify-startup, exec to exit (ms)", median(times), "≤ 1050",
              f"range {span(times)}; statuses {tally(statuses)}")


def quit_(bench, runs):
    log(f"quit × {runs}")
    worker_gone, program_gone, between = [], [], []
    for _ in range(runs):
        if not bench.start_ready("--background"):
            log("not ready")
            bench.stop_program()
            continue
        program = bench.program.pid
        worker = worker_of(program)
        ended = time_ends(20, program, worker) if worker is not None else {}
        bench.stop_program()
        worker_ms, program_ms = ended.get(worker, "timeout"), ended.get(program, "timeout")
        if "timeout" not in (worker_ms, program_ms):
            worker_gone.append(float(worker_ms))
            program_gone.append(float(program_ms))
            between.append(float("%.3f" % (float(program_ms) - float(worker_ms))))
    for measure, values, target in (("quit: SIGTERM to worker gone (ms)", worker_gone, "—"),
                                    ("quit: worker gone to program exit (ms)", between, "≤ 20"),
                                    ("quit: SIGTERM to program exit (ms)", program_gone, "—")):
        bench.row(measure, median(values, thousandths), target, f"range {span(values, form=thousandths)}")


def idle_row(bench, label, idle):
    pid = bench.program.pid
    time.sleep(2)  # past the last probe answer and the first paint
    cpu0, threads0 = cpu_ms(pid), thread_switches(pid)
    time.sleep(idle)
    cpu1, threads1 = cpu_ms(pid), thread_switches(pid)
    switched = sum(n for _, n in threads1.values()) - sum(n for _, n in threads0.values())
    busy = "".join(f"{threads1[tid][0]}:{threads1[tid][1] - threads0[tid][1]} "
                   for tid in sorted(set(threads0) & set(threads1))
                   if threads1[tid][1] > threads0[tid][1])
    parts = ""
    for name in ("RssAnon", "RssFile", "RssShmem"):
        value = status_field(pid, name)
        if value is not None:
            parts += f"{name}: {mb(value)} "
    bench.row(f"idle {label}: CPU over {idle} s (ms)", str(cpu1 - cpu0), "≈ 0", "")
    bench.row(f"idle {label}: context switches over {idle} s", str(switched), "≈ 0", busy or "no thread woke")
    bench.row(f"idle {label}: VmRSS (MB)", mb(rss_kb(pid) or 0), "≤ 30", parts)


def idle_offscreen(bench, idle):
    log(f"idle offscreen, {idle} s")
    if bench.start_ready("--background"):
        idle_row(bench, "offscreen", idle)
    bench.stop_program()


def desktop(bench, runs, idle, restarts):
    if not bench.desktop_start():
        bench.row("icon, idle with a tray, restarts", "skipped", "",
                  "no desktop session (Xvfb, dbus-daemon, xdotool, the tray tools)")
        return
    log(f"icon × {runs}: the program's first start, a bare Qt tray, the program's later start")
    icon = {"first": [], "bare": [], "later": []}  # (registered ms, icon ms) after exec

    def icon_time(label, start):
        """Starts something and waits for its tray item's line."""
        before = len(bench.tray_items())
        t0 = time.time_ns()
        start()
        if not wait_until(20, lambda: len(bench.tray_items()) > before):
            log(f"{label}: no tray item")
            return
        fields = bench.tray_items()[-1].split()
        if len(fields) >= 4 and fields[3] != "-":
            icon[label].append((float("%.1f" % ((int(fields[2]) - t0) / 1e6)),
                                float("%.1f" % ((int(fields[3]) - t0) / 1e6))))

    bare = []

    def bare_start():
        with bench.out("helpers.out") as out:
            bare.append(subprocess.Popen([bench.tool("bare_tray")], env=bench.env, stdout=out,
                                         stderr=subprocess.STDOUT))

    s = bench.sandbox
    for i in range(runs):
        # A first start: none of the desktop files and no data folder yet.
        for path in (f"{s}/data/applications", f"{s}/data/icons", f"{s}/data/Nubrio"):
            shutil.rmtree(path, ignore_errors=True)
        if os.path.exists(f"{s}/config/mimeapps.list"):
            os.remove(f"{s}/config/mimeapps.list")
        icon_time("first", lambda: bench.program_start("--background"))
        bench.stop_program()
        icon_time("bare", bare_start)
        if bare:
            bare[-1].terminate()
            bare[-1].wait()
        icon_time("later", lambda: bench.program_start("--background"))
        if i < runs - 1:
            bench.stop_program()

    def icon_row(label, field, what, target=""):
        values = [times[field] for times in icon[label]]
        bench.row(f"icon: exec to {what}, {label} (ms)", median(values, tenths), target,
                  f"range {span(values, form=tenths)}")

    def lead(label):
        """Each run's start of the program less the bare tray's in the same run."""
        return [float("%.1f" % (p[1] - b[1])) for p, b in zip(icon[label], icon["bare"])]

    icon_row("first", 0, "item registered", "≤ 100")
    icon_row("bare", 0, "item registered")
    icon_row("later", 0, "item registered", "≤ 100")
    icon_row("first", 1, "icon fetched")
    icon_row("bare", 1, "icon fetched")
    icon_row("later", 1, "icon fetched")
    for label in ("first", "later"):
        bench.row(f"icon: {label} start less the bare tray (ms)", median(lead(label), tenths), "≤ 10",
                  f"range {span(lead(label), form=tenths)}, per run")

    # The last run above keeps going: its tray item is the one the watcher lists last.
    items = bench.tray_items()
    with open(f"{s}/tray-items", "w") as f:
        f.write(items[-1] + "\n" if items else "")
    log(f"idle with a tray, {idle} s")
    if wait_until(20, bench.is_ready):
        idle_row(bench, "with tray", idle)

    log(f"restarts × {restarts}")
    cycles = bench.restart_cycles(restarts)
    if len(cycles) < restarts:
        log("restart cycles stopped early")
    if cycles:
        first, last = cycles[min(2, len(cycles) - 1)], cycles[-1]
        fds = [c[1] for c in cycles]
        bench.row("restarts: cycles done", str(len(cycles)), str(restarts),
                  f"median {median([c[3] for c in cycles])} ms per cycle")
        bench.row(f"restarts: fds after cycle 3 → {len(cycles)}", f"{first[1]} → {last[1]}", "flat",
                  f"min–max {span(fds)}")
        bench.row(f"restarts: VmRSS MB after cycle 3 → {len(cycles)}", f"{mb(first[2])} → {mb(last[2])}", "flat", "")
    bench.stop_program()


def port(bench, runs, program):
    program = program or f"{bench.sandbox}/Nubrio.app/{WORKER_IN_BUNDLE}"
    if not os.access(bench.tool("http_abuse"), os.X_OK):
        bench.row("port abuse", "skipped", "", f"missing {bench.tool('http_abuse')}")
        return
    log(f"port abuse × {runs} against {program}")
    zeros = f"{bench.sandbox}/zeros.gz"
    with open(zeros, "wb") as f:
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip's framing
        block = bytes(1 << 20)
        for _ in range(1000000000 // len(block)):
            f.write(packer.compress(block))
        f.write(packer.compress(bytes(1000000000 % len(block))))
        f.write(packer.flush())
    idle_kb, gzip_runs, big_runs = [], [], []
    for _ in range(runs):
        if not bench.worker_start(program):
            log("the worker did not answer")
            bench.worker_end()
            continue
        idle_kb.append(hwm_kb(bench.worker.pid) or 0)
        gzip_runs.append(bench.peak_during("post", zeros, "Content-Encoding: gzip"))
        bench.worker_end()
        if not bench.worker_start(program):
            log("the worker did not answer")
            bench.worker_end()
            continue
        big_runs.append(bench.peak_during("endless", "3000000000"))
        bench.worker_end()

    def abuse_row(measure, results):
        peaks = [peak for peak, _ in results]
        bench.row(measure, mb(statistics.median(peaks)) if peaks else "n/a", "flat",
                  f"idle {mb(statistics.median(idle_kb)) if idle_kb else 'n/a'}; "
                  f"range {span(peaks, 1024, tenths)}; statuses {tally(s for _, s in results)}")
    abuse_row("port: peak VmRSS, 1 MB gzip POST (MB)", gzip_runs)
    abuse_row("port: peak VmRSS, 3 GB POST (MB)", big_runs)

    answers = []
    if bench.worker_start(program):
        with bench.out("helpers.out") as out:
            dripper = subprocess.Popen([bench.tool("http_abuse"), "drip", "8", str(runs * 11 + 5)], stdout=out)
        time.sleep(1)
        answers = subprocess.run([bench.tool("http_abuse"), "challenge", str(runs)], stdout=subprocess.PIPE,
                                 text=True).stdout.split()
        dripper.terminate()
        dripper.wait()
    bench.worker_end()
    quits = []
    for _ in range(runs):
        if not bench.worker_start(program):
            log("the worker did not answer")
            bench.worker_end()
            continue
        with bench.out("helpers.out") as out:
            dripper = subprocess.Popen([bench.tool("http_abuse"), "drip", "8", "30"], stdout=out)
        time.sleep(2)
        quits.append(time_ends(20, bench.worker.pid).get(bench.worker.pid, "timeout"))
        dripper.terminate()
        dripper.wait()
        bench.worker_end()
    answered = [float(a) for a in answers if a != "failed"]
    stopped = [float(q) for q in quits if q != "timeout"]
    bench.row("port: challenge answer, 8 drippers (ms)", median(answered, tenths), "< 2000",
              f"range {span(answered, form=tenths)}; failed {answers.count('failed')} of {len(answers)}")
    bench.row("port: SIGTERM to exit, 8 drippers (ms)", median(stopped, thousandths), "< 3000",
              f"range {span(stopped, form=thousandths)}; still running after 20 s: {quits.count('timeout')}")


class Parser(argparse.ArgumentParser):
    def error(self, message):
        print(f"benchmark: {message}", file=sys.stderr)
        print("\n".join(__doc__.splitlines()[4:6]), file=sys.stderr)
        sys.exit(64)


def main():
    parser = Parser(add_help=False)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=int, default=60)
    parser.add_argument("--restarts", type=int, default=200)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--worker", default="")
    parser.add_argument("--only", default="")
    parser.add_argument("--no-build", action="store_true")
    options = parser.parse_args()
    only = [name for name in options.only.split(",") if name]
    if any(name not in SECTIONS for name in only):
        parser.error(f"--only takes {','.join(SECTIONS)}")
    wanted = [name for name in SECTIONS if not only or name in only]
    build = os.path.abspath(options.build)
    worker = os.path.realpath(options.worker) if options.worker else ""

    if not options.no_build:
        targets = ["program"]
        if "desktop" in wanted:
            targets += ["tray_driver", "bare_tray"]
        if "port" in wanted:
            targets += ["http_abuse"]
        if subprocess.run(["cmake", "--build", build, "--target", *targets], stdout=subprocess.DEVNULL).returncode:
            print("benchmark: build failed", file=sys.stderr)
            return 1
    bundle = os.path.join(build, "Nubrio.app")
    if not os.access(os.path.join(bundle, "Contents/MacOS/Nubrio"), os.X_OK):
        print(f"benchmark: no assembled program in {bundle}", file=sys.stderr)
        return 1

    bench = Bench(bundle, os.path.join(build, "tests/faults/bin"))
    try:
        if "verify" in wanted:
            verify(bench, options.runs)
        if "quit" in wanted:
            quit_(bench, options.runs)
        if "idle" in wanted:
            idle_offscreen(bench, options.idle)
        if "desktop" in wanted:
            desktop(bench, options.runs, options.idle, options.restarts)
        if "port" in wanted:
            port(bench, options.runs, worker)
    except BaseException:
        bench.dump_logs()
        raise
    finally:
        bench.cleanup()
    print()
    print(f"{'measure (median of %d where repeated)' % options.runs:<44} {'value':>14} {'target':>14}   notes")
    print("\n".join(bench.rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())

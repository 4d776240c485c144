"""Lays out an install tree in a temporary folder and runs the daemon in it.

The daemon listens on fixed control ports (TCP 8200 and 5200, UDP 6000 and 3800). Importing
this module moves the test process into a network namespace of its own (loopback only), which
the daemons and chassis it starts inherit, so suites run side by side with each other and with
the daemons of other checkouts on this machine. Where no namespace can be made, the import
fails.

Daemon.stop() ends the daemon with SIGTERM and reads its standard output and error for
sanitizer reports; Daemon.cleanup() fails on such a report and on every violation the emulated
chassis found in what the daemon sent.
"""
import ctypes
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("MW_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("MW_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
DAEMON = os.path.join(BUILD_DIR, "middleware")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "chassis"))
from harness import ChassisProcess  # noqa: E402

# Where the daemon's board paths of the auxiliary UART lie below its board root.
UART_PORT = os.path.join("dev", "ttyS3")
UART_MUX = os.path.join("sys", "devices", "platform", "uart_com.0", "uart_com", "uart_chl_sel")

# Syscalls that change the file system, with the argument positions that hold paths.
_WRITE_CALLS = {"mkdir": [0], "mkdirat": [1], "unlink": [0], "unlinkat": [1], "rmdir": [0],
                "rename": [0, 1], "renameat": [1, 3], "renameat2": [1, 3], "link": [1],
                "linkat": [3], "symlink": [1], "symlinkat": [2], "truncate": [0], "creat": [0],
                "chmod": [0], "fchmodat": [1], "chown": [0], "lchown": [0], "fchownat": [1],
                "utimensat": [1]}
_OPEN_CALLS = {"open": 0, "openat": 1}
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')

TCP_PORTS = (8200, 5200)
UDP_PORTS = (6000, 3800)
CLONE_NEWNET = 0x40000000
# What a sanitizer writes to standard error when it finds a fault.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: UndefinedBehaviorSanitizer", "Sanitizer has encountered a fatal error")
# Time the daemon gets to end after SIGTERM (a leak check of a sanitizer build takes a while).
STOP_TIMEOUT = 60.0


def ports_free():
    for port in TCP_PORTS:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("", port))
        except OSError:
            return False
        finally:
            s.close()
    for port in UDP_PORTS:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("", port))
        except OSError:
            return False
        finally:
            s.close()
    return True


def private_network():
    """Moves this process into a new network namespace with loopback up; True when done. On
    any failure the process stays in (or returns to) its own namespace."""
    ip = shutil.which("ip") or "/usr/sbin/ip"
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        own = os.open("/proc/self/ns/net", os.O_RDONLY)
    except OSError:
        return False
    try:
        if libc.unshare(CLONE_NEWNET) != 0:
            return False
        try:
            subprocess.run([ip, "link", "set", "lo", "up"], check=True, capture_output=True)
            return True
        except (OSError, subprocess.CalledProcessError):
            libc.setns(own, CLONE_NEWNET)
            return False
    finally:
        os.close(own)


def isolate():
    """Moves this process into a network namespace of its own; raises when none can be made
    (a suite that cannot own the control ports must not pass by skipping its cases)."""
    if not private_network():
        raise RuntimeError("no network namespace of its own could be made for the daemon's fixed "
                           "control ports (TCP %s, UDP %s): the suites need unshare(CLONE_NEWNET) "
                           "(root, CAP_SYS_ADMIN) and the ip tool"
                           % ("/".join(map(str, TCP_PORTS)), "/".join(map(str, UDP_PORTS))))


isolate()


def _socket_inodes(pid):
    """Inodes of the sockets process pid holds."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except OSError:
        return inodes
    for name in names:
        try:
            link = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(int(link[8:-1]))
    return inodes


def _bound_inodes(proto, port):
    """Inodes of the listening TCP or bound UDP sockets on port, IPv4 and IPv6."""
    inodes = []
    for name in (proto, proto + "6"):
        try:
            with open("/proc/net/" + name) as f:
                lines = f.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) != port:
                continue
            if proto == "tcp" and fields[3] != "0A":    # only listeners
                continue
            inodes.append(int(fields[9]))
    return inodes


def port_holders(pid, required):
    """"foreign" when a socket on a control port is not pid's, else "missing" while a port of
    required is not held yet, else "ok"."""
    mine = _socket_inodes(pid)
    missing = False
    for proto, ports in (("tcp", TCP_PORTS), ("udp", UDP_PORTS)):
        for port in ports:
            held = _bound_inodes(proto, port)
            if any(i not in mine for i in held):
                return "foreign"
            missing = missing or (port in required and not held)
    return "missing" if missing else "ok"


def wait_serving(d, ports, timeout=10.0):
    """Raises unless daemon d alone holds the control ports, with every port of ports bound."""
    deadline = time.monotonic() + timeout
    state = port_holders(d.proc.pid, ports)
    while state == "missing" and time.monotonic() < deadline:
        time.sleep(0.05)
        state = port_holders(d.proc.pid, ports)
    if state == "foreign":
        raise AssertionError("a control port is held by a process other than the daemon under "
                             "test")
    if state != "ok":
        raise AssertionError("the daemon does not serve the control ports %s:\n%s"
                             % (list(ports), d.log()))


def start_loaded(d, ports=(8200,), marker="Device init status rate(100)", timeout=120.0):
    """Starts daemon d and waits until this start has logged marker and serves ports; on a
    failure cleans up and raises. The log lives on over restarts: only this start counts."""
    seen = len(d.log())
    d.start()
    try:
        deadline = time.monotonic() + timeout
        while marker not in d.log()[seen:] and time.monotonic() < deadline:
            if not d.running():
                break
            time.sleep(0.05)
        if marker not in d.log()[seen:]:
            raise AssertionError("daemon did not start:\n" + d.log())
        wait_serving(d, ports)
    except AssertionError:
        d.cleanup(check=False)
        raise


class ServedDaemon:
    """Mixin of a test class sharing one started daemon `d` and a client of `client_class` on
    port 8200; setUpClass makes cls.d and calls cls.start_daemon()."""
    client_class = None

    @classmethod
    def start_daemon(cls):
        start_loaded(cls.d)
        cls.loaded = time.monotonic()
        cls.client = cls.client_class(8200)

    @classmethod
    def restart(cls):
        cls.client.close()
        cls.d.stop()
        cls.start_daemon()

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.d.cleanup()

    def setUp(self):
        self.assertNotEqual(port_holders(self.d.proc.pid, (8200,)), "foreign",
                            "a control port is held by a process other than the daemon under test")


def format_violations(violations):
    """One line per violation the chassis logged: what, where and the problems."""
    lines = []
    for v in violations:
        where = ", ".join("%s %s" % (k, hex(x) if k == "addr" and isinstance(x, int) else x)
                          for k, x in v.items() if k not in ("t", "kind", "what", "problems"))
        lines.append("  %s (%s): %s" % (v.get("what"), where, "; ".join(map(str, v.get("problems") or []))))
    return "\n".join(lines)


def assert_no_violations(chassis):
    """Fails when chassis (a ChassisProcess, running or stopped) logged a violation or a fault
    of its own, or ended by itself."""
    found = chassis.problems()
    violations = [e for e in found if e.get("kind") == "violation"]
    others = ["the emulated chassis: " + json.dumps(e) for e in found
              if e.get("kind") != "violation"]
    if violations:
        others.insert(0, "the emulated chassis found %d violation(s) in what it was sent:\n%s"
                      % (len(violations), format_violations(violations)))
    if others:
        raise AssertionError("\n".join(others))


def sanitizer_reports(text):
    """The sanitizer reports in a daemon's output, each from its marker on (40 lines at most)."""
    lines = text.splitlines()
    out = []
    for i, line in enumerate(lines):
        if any(m in line for m in SANITIZER_MARKS):
            out.append("\n".join(lines[i:i + 40]))
    return out


class Daemon:
    """One install tree, board root and home folder under a fresh temporary folder, and the
    emulated chassis the daemon's card links reach (on the daemon's fixed UDP ports and a
    pseudo-terminal as its auxiliary UART). chassis: the chassis description (default: the
    auxiliary board and the back-board MCU, no cards), or False for none at all."""

    def __init__(self, platform=None, chassis=None):
        self.top = tempfile.mkdtemp(prefix="mw-e2e-")
        self.tree = os.path.join(self.top, "inst")
        self.board = os.path.join(self.top, "board")
        self.home = os.path.join(self.top, "home")
        os.makedirs(self.board)
        os.makedirs(self.home)
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install-tree"), self.tree], check=True)
        # A loopback address of its own for the chassis's fixed ports: suites of other build
        # trees may run their chassis on this machine at the same time.
        self.aux_host = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255),
                                          random.randint(1, 254))
        settings = {"auxLink": "udp", "boardRoot": self.board, "auxTestHost": self.aux_host}
        settings.update(platform or {})
        with open(os.path.join(self.tree, "conf", "platform.json"), "w") as f:
            json.dump(settings, f)
        self.proc = None
        self.trace = None
        self.out = None
        self.chassis_desc = {} if chassis is None else chassis
        self.chassis = None
        self.chassis_dir = tempfile.mkdtemp(prefix="mw-chassis-")
        # Faults found at a stop, reported by cleanup().
        self.problems = []
        self.violations = []

    @property
    def log_file(self):
        return os.path.join(self.tree, "log", "middleware.log")

    def data(self, *parts):
        return os.path.join(self.tree, "data", *parts)

    def start_chassis(self):
        if self.chassis_desc is False or self.chassis is not None:
            return
        mux = os.path.join(self.board, UART_MUX)
        os.makedirs(os.path.dirname(mux), exist_ok=True)
        os.makedirs(os.path.join(self.board, "dev"), exist_ok=True)
        self.chassis = ChassisProcess(self.chassis_dir, chassis=self.chassis_desc,
                                      gbit="%s:8090" % self.aux_host,
                                      spi="%s:8091" % self.aux_host,
                                      uart=os.path.join(self.board, UART_PORT),
                                      mux_file=mux).start()

    def start(self, *args, trace=False):
        self.start_chassis()
        cmd = [DAEMON, *args]
        traced = trace and shutil.which("strace")
        if traced:
            self.trace = os.path.join(self.top, "trace.txt")
            cmd = ["strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", self.trace] + cmd
        env = dict(os.environ, HOME=self.home, TMPDIR=self.home)
        if traced:
            # The leak check stops the threads through ptrace, which a tracer already holds.
            env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "detect_leaks=0")))
        self.out = open(os.path.join(self.top, "stdout.txt"), "w")
        # A session of its own: stop() ends the daemon together with a tracer around it
        # (a killed strace leaves its tracee running, holding the daemon's fixed ports).
        self.proc = subprocess.Popen(cmd, cwd=self.tree, env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT, start_new_session=True)

    def log(self):
        try:
            with open(self.log_file, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for(self, text, timeout=30.0):
        """True once the log holds text; False when the time is up or the daemon ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return True
            if self.proc.poll() is not None:
                return text in self.log()
            time.sleep(0.05)
        return False

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def output(self):
        """What the daemon wrote to its standard output and error."""
        try:
            with open(os.path.join(self.top, "stdout.txt"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        """Ends the daemon with SIGTERM (SIGKILL when it does not end), notes the sanitizer
        reports in its output and a signal that ended it before, then stops the chassis and
        notes its violations."""
        if self.proc:
            ended = self.proc.poll()
            if ended is not None and ended < 0:
                self.problems.append("the daemon was ended by signal %d before it was stopped"
                                     % -ended)
            if ended is None:
                try:
                    os.killpg(self.proc.pid, signal.SIGTERM)
                    self.proc.wait(timeout=STOP_TIMEOUT)
                except ProcessLookupError:
                    pass
                except subprocess.TimeoutExpired:
                    self.problems.append("the daemon did not end within %.0f s of SIGTERM"
                                         % STOP_TIMEOUT)
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
            self.proc = None
        if self.out:
            self.out.close()
            self.out = None
            for report in sanitizer_reports(self.output()):
                self.problems.append("sanitizer report in the daemon's output:\n" + report)
        if self.chassis:
            # The event log lives on over a restart of the chassis: keep what it holds now.
            found = self.chassis.problems()
            self.violations = [e for e in found if e.get("kind") == "violation"]
            # A chassis fault of its own, or a chassis that ended by itself, fails the run too.
            self.problems += ["the emulated chassis: " + json.dumps(e)
                              for e in found if e.get("kind") != "violation"]
            self.chassis.stop()
            self.chassis = None

    def cleanup(self, check=True):
        """Stops everything and removes the folders; then fails on what stop() found and on
        the chassis's violations (check False, for a test that fails anyway: they are only
        written to standard error beside its own failure)."""
        self.stop()
        shutil.rmtree(self.top, ignore_errors=True)
        shutil.rmtree(self.chassis_dir, ignore_errors=True)
        problems, self.problems = self.problems, []
        violations, self.violations = self.violations, []
        if violations:
            problems.append("the emulated chassis found %d violation(s) in what it was sent:\n%s"
                            % (len(violations), format_violations(violations)))
        if problems and check:
            raise AssertionError("\n".join(problems))
        if problems:
            sys.stderr.write("\n".join(problems) + "\n")

    def written_paths(self):
        """Every path the traced daemon created, changed or removed (absolute)."""
        paths = []
        with open(self.trace, errors="replace") as f:
            for line in f:
                m = re.match(r"\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)", line)
                if not m or int(m.group(3)) < 0:
                    continue
                call, args = m.group(1), m.group(2)
                strings = _STRING.findall(args)
                if call in _OPEN_CALLS:
                    if not re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", args) or not strings:
                        continue
                    paths.append(strings[0])
                elif call in _WRITE_CALLS:
                    paths.extend(strings)
        return [p if os.path.isabs(p) else os.path.normpath(os.path.join(self.tree, p))
                for p in paths]

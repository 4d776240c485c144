"""Lays out an install tree in a temporary folder and runs the daemon in it."""
import json
import os
import random
import re
import shutil
import signal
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
        if trace and shutil.which("strace"):
            self.trace = os.path.join(self.top, "trace.txt")
            cmd = ["strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", self.trace] + cmd
        env = dict(os.environ, HOME=self.home, TMPDIR=self.home)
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

    def stop(self):
        if self.proc:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
        if self.out:
            self.out.close()
            self.out = None
        if self.chassis:
            self.chassis.stop()
            self.chassis = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.top, ignore_errors=True)
        shutil.rmtree(self.chassis_dir, ignore_errors=True)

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

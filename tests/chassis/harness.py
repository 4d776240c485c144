"""Starts and drives the emulated chassis from a test: process, control socket, event log.

    with ChassisProcess(tmpdir, chassis={...}) as ch:      # links on free ports by default
        ch.links['gbit']                                   # (host, port) the daemon talks to
        ch.control('unplug', slot=22)
        ev = ch.wait_event(lambda e: e['kind'] == 'card_req' and e['slot'] == 22)

A test ends with ch.assert_clean() (or checks ch.problems() == []), before or after
ch.stop() but before the folder goes: it fails on every violation and chassis error logged
and on a chassis that ended on its own.

Black-box tests that run the daemon pass gbit='127.0.0.1:8090', spi='127.0.0.1:8091' (the
daemon's fixed peers) and must then not run two chassis at once; board_root=DIR puts the
serial line and the multiplexer file where the daemon looks for them under that board root.
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import wire

HERE = os.path.dirname(os.path.abspath(__file__))
CHASSIS = os.path.join(HERE, 'chassis.py')
BOARD_UART = 'dev/ttyS3'
BOARD_MUX = 'sys/devices/platform/uart_com.0/uart_com/uart_chl_sel'


class ChassisError(RuntimeError):
    pass


class ChassisProcess:
    def __init__(self, workdir, chassis=None, gbit='127.0.0.1:0', spi='127.0.0.1:0',
                 uart=None, mux_file=None, board_root=None, extra_args=()):
        """uart: path to become the link to the serial line (the daemon's /dev/ttyS3), with
        mux_file the multiplexer channel file; both default into workdir when uart is True,
        and to their board paths under board_root when that is given."""
        if board_root:
            uart = uart if isinstance(uart, str) else os.path.join(board_root, BOARD_UART)
            mux_file = mux_file or os.path.join(board_root, BOARD_MUX)
            for p in (uart, mux_file):
                os.makedirs(os.path.dirname(p), exist_ok=True)
        self.workdir = workdir
        self.chassis_file = os.path.join(workdir, 'chassis.json')
        if isinstance(chassis, str):
            self.chassis_file = chassis
        else:
            with open(self.chassis_file, 'w', encoding='utf-8') as f:
                json.dump(chassis or {}, f)
        self.events_file = os.path.join(workdir, 'events.jsonl')
        self.control_path = os.path.join(workdir, 'control.sock')
        self.args = [sys.executable, CHASSIS, '--chassis', self.chassis_file,
                     '--events', self.events_file, '--control', self.control_path,
                     '--gbit', gbit, '--spi', spi]
        self.uart_path = self.mux_file = None
        if uart:
            self.uart_path = os.path.join(workdir, 'ttyS3') if uart is True else uart
            self.mux_file = mux_file or os.path.join(workdir, 'uart_chl_sel')
            self.args += ['--uart', self.uart_path, '--mux-file', self.mux_file]
        self.args += list(extra_args)
        self.proc = None
        self.links = {}
        self._sock = None
        self._events_pos = 0
        self._pending = []
        self._stopped = None   # set when the chassis ended before stop()

    def start(self):
        self.stderr_file = os.path.join(self.workdir, 'chassis.stderr')
        with open(self.stderr_file, 'w', encoding='utf-8') as err:
            self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=err,
                                         text=True)
        line = self.proc.stdout.readline()   # the ready line; the process prints nothing else
        if not line:
            self.proc.wait()
            self.proc.stdout.close()
            self.proc = None
            with open(self.stderr_file, encoding='utf-8') as err:
                raise ChassisError('chassis did not start: %s' % err.read())
        ready = json.loads(line)
        self.links = {k: tuple(ready[k]) for k in ('gbit', 'spi')}
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._sock.bind('')                  # autobind: the chassis answers to this address
        self._sock.settimeout(5.0)
        return self

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is not None:
            self._stopped = self._stopped or self._stop_entry()
        else:
            try:
                self.settle()      # what was sent before is in the log problems() reads
            except (ChassisError, OSError, ValueError) as e:
                self._stopped = {'kind': 'unresponsive', 'error': str(e)}
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        if self._sock:
            self._sock.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- control --

    def control(self, cmd, **fields):
        """Sends one command; returns the reply, raises ChassisError when it is refused."""
        msg = dict(fields, cmd=cmd)
        self._sock.sendto(json.dumps(msg).encode(), self.control_path)
        reply = json.loads(self._sock.recv(65535))
        if not reply.get('ok'):
            raise ChassisError(reply.get('error', 'refused'))
        return reply

    # -- event log --

    def events(self, kind=None):
        """Every event so far, optionally of one kind."""
        out = []
        try:
            with open(self.events_file, encoding='utf-8') as f:
                for line in f:
                    if line.endswith('\n'):
                        out.append(json.loads(line))
        except FileNotFoundError:
            pass
        return [e for e in out if kind is None or e['kind'] == kind]

    def _read_new(self):
        out = []
        try:
            with open(self.events_file, encoding='utf-8') as f:
                f.seek(self._events_pos)
                while True:
                    line = f.readline()
                    if not line.endswith('\n'):
                        break
                    self._events_pos = f.tell()
                    out.append(json.loads(line))
        except FileNotFoundError:
            pass
        return out

    def new_events(self):
        """Events not looked at yet (since the last new_events or the last wait_event match)."""
        out = self._pending + self._read_new()
        self._pending = []
        return out

    def wait_event(self, pred, timeout=5.0, since_start=False):
        """The first event matching pred among those not looked at yet (or among all, with
        since_start); the events after it stay for the next look."""
        deadline = time.monotonic() + timeout
        pool = self.events() if since_start else self.new_events()
        while True:
            for i, e in enumerate(pool):
                if pred(e):
                    if not since_start:
                        self._pending = pool[i + 1:] + self._pending
                    return e
            if time.monotonic() > deadline:
                raise ChassisError('no matching event within %.1f s' % timeout)
            time.sleep(0.01)
            pool = self.events() if since_start else self.new_events()

    def settle(self):
        """Returns once the chassis has taken everything sent to it before (while it runs): a
        control command answered in the loop turn that also reads a link may be answered
        first, the second one comes after."""
        if self.proc is not None and self.proc.poll() is None:
            self.control('ping')
            self.control('ping')

    def violations(self):
        """The fields the daemon sent wrong so far, once the chassis took what was sent."""
        self.settle()
        return self.events('violation')

    def problems(self):
        """Everything the chassis holds against the run since it started, [] when nothing:
        each violation (a field the daemon sent wrong) and chassis_error (a fault of the
        chassis itself) it logged, and a {'kind': 'stopped'} entry with its exit status and
        standard error when it ended on its own ({'kind': 'unresponsive'} when it did not
        answer at stop()). Waits until the chassis took what was sent before; after stop()
        it reports from the event log it left (until its folder is removed)."""
        self.settle()
        out = [e for e in self.events() if e['kind'] in ('violation', 'chassis_error')]
        if self.proc is not None and self.proc.poll() is not None:
            self._stopped = self._stopped or self._stop_entry()
        if self._stopped:
            out.append(self._stopped)
        return out

    def assert_clean(self):
        """Raises AssertionError (a test failure) listing problems() when there are any."""
        found = self.problems()
        if found:
            raise AssertionError('the emulated chassis logged:\n' +
                                 '\n'.join(json.dumps(e) for e in found))

    def _stop_entry(self):
        with open(self.stderr_file, encoding='utf-8', errors='replace') as err:
            return {'kind': 'stopped', 'status': self.proc.returncode, 'stderr': err.read()}


class GbitCardCase(unittest.TestCase):
    """A test class of cards behind FPGA B: the chassis described by the class's CHASSIS runs
    for the class, each test gets a gbit link (self.link), and ask(req) sends req(seq)
    relayed and returns the card's decoded response; card(slot) is the state of a slot's card."""
    CHASSIS = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.ch = ChassisProcess(cls.tmp.name, chassis=cls.CHASSIS).start()
        cls.addClassCleanup(cls.ch.stop)
        cls.seq = 0

    def setUp(self):
        self.link = wire.Link(self.ch.links['gbit'])
        self.addCleanup(self.link.close)

    def ask(self, req):
        type(self).seq = (self.seq + 1) & 0xFF
        r = wire.resp(self.link.ask(wire.relay(req(self.seq)))[8:])
        self.assertTrue(r['sum_ok'] and r['end'])
        return r

    def card(self, slot):
        return next(c for c in self.ch.control('state')['slots'] if c['slot'] == slot)

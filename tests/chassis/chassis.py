#!/usr/bin/env python3
"""The emulated chassis: plays the auxiliary FPGAs, the back board and the cards for the daemon.

    python3 chassis.py --chassis FILE --events FILE --control ADDR [--gbit H:P] [--spi H:P]
                       [--uart PATH --mux-file PATH]

Links:
  gbit  UDP 127.0.0.1:8090, FPGA B: output, sending, multiviewer cards, the auxiliary board
        (slot 202), the global update latch, the error bitmap
  spi   UDP 127.0.0.1:8091, FPGA A: input cards
        Each datagram from the daemon's UDP test device is one auxiliary packet; each answer
        goes to the address the last datagram came from, as a u32 little-endian length
        followed by the packet.
  uart  a pseudo-terminal; PATH becomes a link to it (the daemon's /dev/ttyS3). The
        multiplexer file the daemon writes picks who answers: 4 the back-board MCU (slot
        203) or a central control card, 7 the auxiliary power.

Chassis file (JSON; numbers as ints or "0x.." strings, byte strings as hex text):
  {"fpga_a": {"version": hex, "registers": {addr: hex}},
   "fpga_b": {"version": hex, "golden": false, "genlock_count": 0, "feed_voltage_ok": true,
              "ddr_ok": true, "registers": {addr: hex}},
   "aux_board": {"hardware_version": 256, "sn": hex, "condition": {"temp_mcu": 40,
                 "temp_fpga": 45, "volt": 120}, ...version fields...},
   "mcu": {"model_id": "0x7B88", "hardware_version": 256, "sn": hex, "temperature": 38,
           "voltage": 120, "fan_rpm": [10 ints], "power": [{"online": 1, "voltage": 120} x 4],
           "central_control_slots": [], "memory": {addr: hex}, ...version fields...},
   "aux_power": {"answers": true},
   "cards": [{"slot": 3, "model_id": "0x7B00", "protocol": 1, "kind": "input",
              "groups": [], "link": true, "memory": {"mcu": {addr: hex}, "fpga": {addr: hex}},
              "v2_read_sizes": {addr: n}, "interfaces": [4 types], "temps": [card, A, B],
              "voltage": 120, "hardware_version": 256, "sn": hex, "hpd": hex, "chip_type": 0,
              "sources": [input source fields per interface], "edid": [hex x 4], "links": hex,
              "interrupt": [{"type": 0, "value": hex}], ...version fields...}]}
  "protocol" is the card's frame version, 1 or 2; "kind" (input, ip, output, sending,
  multiviewer, card) defaults from the model id; cards.py says which kind answers what.
  Version fields: "version" [4 numbers], "brief", "remark", "file_remarks" [hex],
  "internal" [texts], "boot_text". default-chassis.json fills a realistic chassis.

Event log: one JSON object per line, {"t": monotonic ms, "kind": ..., "link": ..., fields}.
Kinds: ready, reg_write, reg_read, reg_answer, latch, card_req, card_resp, no_card, uart_req,
uart_resp, slot_power, fan_duty, aux_power, bitmap, control, mark, violation (a field the
daemon sent wrong: what, problems) and chassis_error (a fault of this program; it goes on).

Control (ADDR is HOST:PORT for UDP, else the path of a Unix datagram socket): one JSON
object per datagram, {"cmd": ...}; the reply is one JSON object, {"ok": true, ...} or
{"ok": false, "error": text}. Commands: ping, state, plug {slot, card?}, unplug {slot},
link {slot, up}, power {slot, on}, set_card {slot, interfaces?, temps?, voltage?, hpd?,
sources?} (new sources raise an input card's interrupt), mcu {fan_rpm?, power?}, error_bitmap {slots},
fault {kind, link?, slot?, func?, addr?, op?, ms?, ack?, len?, count?} (see faults.py),
clear_faults, set_reg/get_reg {link, addr, data | len}, set_mem/get_mem {slot, target,
addr, data | len} (slot 203: the MCU; target "ddr": an output card's picture memory, where
DMA data lands; target "flash": a sending card's flash), selfcheck_fail {test, slot} / selfcheck_clear /
selfcheck_state (see selfcheck.py), mark {text}, quit.
upgrade {slot, reset?, erase_busy?, never_complete?, fail?, refuse_chunk?, step?} sets how a
target (slot 202 the auxiliary board, 203 the MCU) takes a firmware upgrade and answers what
it received (see upgrade.py).

On start it prints one line to standard output: {"ready": true, "gbit": [host, port],
"spi": [host, port], "uart": PATH, "control": ADDR}.
"""

import argparse
import contextlib
import heapq
import json
import os
import selectors
import signal
import socket
import sys
import time
import traceback
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import codec                                  # noqa: E402
from cards import AUX_BOARD_SLOT, TARGETS, check_keys, hexbytes, make_card, num  # noqa: E402
from faults import FaultTable                 # noqa: E402
from selfcheck import SelfCheck               # noqa: E402
from fpga import AuxFPGA                      # noqa: E402
from uart import MCU_SLOT, UartLink           # noqa: E402
import upgrade                                # noqa: E402

MAX_PACKET = 1514        # largest packet of the UDP test devices
LINKS = ('spi', 'gbit')


class EventLog:
    """Appends one JSON line per event and flushes it, so that tests can read while it runs."""

    def __init__(self, path):
        self.file = open(path, 'a', encoding='utf-8') if path else None
        self.t0 = time.monotonic()

    def emit(self, kind, **fields):
        if self.file is None:
            return
        rec = {'t': round((time.monotonic() - self.t0) * 1000, 3), 'kind': kind}
        rec.update(fields)
        self.file.write(json.dumps(rec) + '\n')
        self.file.flush()

    def close(self):
        if self.file:
            self.file.close()


def parse_hostport(text, default_host='127.0.0.1'):
    host, _, port = text.rpartition(':')
    return (host or default_host, int(port))


class Chassis:
    """The chassis state: two FPGAs, the cards in the slots, the fault table."""

    KEYS = {'fpga_a', 'fpga_b', 'aux_board', 'mcu', 'aux_power', 'cards'}

    def __init__(self, desc, events, max_packet=MAX_PACKET, data_max=4096, mux_file=None):
        check_keys(desc, self.KEYS, 'chassis file')
        self.events = events
        self.data_max = data_max
        self.faults = FaultTable()
        self.slots = {}
        self.shelf = {}          # unplugged cards, by slot, ready to go back in
        self.fpgas = {
            'spi': AuxFPGA('A', 'spi', desc.get('fpga_a', {}), self, max_packet),
            'gbit': AuxFPGA('B', 'gbit', desc.get('fpga_b', {}), self, max_packet),
        }
        aux = dict(desc.get('aux_board', {}))
        aux.setdefault('model_id', 0x7B87)
        aux['slot'] = AUX_BOARD_SLOT
        aux.setdefault('kind', 'aux')
        self.insert(make_card(aux))
        for cdesc in desc.get('cards', []):
            self.insert(make_card(cdesc))
        self.uart = UartLink(desc, self, mux_file)
        self.selfcheck = SelfCheck(self)
        self.send = None         # set by the server: send(link, packet) -> bool

    def insert(self, card):
        if not (0 <= card.slot <= 60 or card.slot == AUX_BOARD_SLOT):
            raise ValueError('slot %d does not exist' % card.slot)
        if card.slot in self.slots:
            raise ValueError('slot %d is taken' % card.slot)
        card.chassis = self
        self.slots[card.slot] = card

    def card_anywhere(self, slot):
        """The card of a slot, plugged in or on the shelf."""
        return self.slots.get(slot) or self.shelf.get(slot)

    def hexdata(self, data):
        return bytes(data[:self.data_max]).hex()

    # -- control commands --

    def control(self, cmd):
        name = cmd.get('cmd')
        handler = getattr(self, 'cmd_' + str(name), None)
        if handler is None:
            return {'ok': False, 'error': 'unknown command %r' % (name,)}
        try:
            reply = handler(cmd) or {}
        except (KeyError, ValueError, TypeError) as e:
            return {'ok': False, 'error': '%s: %s' % (type(e).__name__, e)}
        self.events.emit('control', cmd=cmd)
        reply.setdefault('ok', True)
        return reply

    def cmd_ping(self, cmd):
        return {}

    def cmd_state(self, cmd):
        return {'slots': [c.state() for _, c in sorted(self.slots.items())],
                'shelf': sorted(self.shelf), 'faults': self.faults.state(),
                'fpgas': {k: f.state() for k, f in self.fpgas.items()},
                'mcu': self.uart.mcu.state(), 'aux_power': self.uart.aux_power}

    def cmd_plug(self, cmd):
        slot = num(cmd['slot'])
        if 'card' in cmd:
            desc = dict(cmd['card'], slot=slot)
            card = make_card(desc)
        elif slot in self.shelf:
            card = self.shelf[slot]
        else:
            raise ValueError('no card for slot %d: give "card"' % slot)
        self.insert(card)
        self.shelf.pop(slot, None)
        return {}

    def cmd_unplug(self, cmd):
        slot = num(cmd['slot'])
        if slot not in self.slots:
            raise ValueError('slot %d is empty' % slot)
        self.shelf[slot] = self.slots.pop(slot)
        return {}

    def cmd_link(self, cmd):
        self._card(cmd).link_up = bool(cmd['up'])
        return {}

    def cmd_set_card(self, cmd):
        card = self._card(cmd)
        if not hasattr(card, 'set'):
            raise ValueError('the card in slot %d has no status to set' % card.slot)
        card.set({k: v for k, v in cmd.items() if k not in ('cmd', 'slot')})
        # A signal that comes, goes or changes on an input card raises the slot's card
        # interrupt, as the card's FPGA does; a card on the shelf or a daemon not yet talking
        # to FPGA B sees nothing.
        if ('sources' in cmd and card.kind == 'input' and self.slots.get(card.slot) is card
                and self.send is not None):
            packet = codec.error_bitmap_packet([card.slot])
            if self.send('gbit', packet):
                self.events.emit('bitmap', link='gbit', slots=[card.slot])
                return {'interrupt': True}
        return {'interrupt': False}

    def _upgrade_target(self, cmd):
        slot = num(cmd['slot'])
        return self.uart.mcu if slot == MCU_SLOT else self._card(cmd)

    def cmd_upgrade(self, cmd):
        """Sets a target's upgrade behaviour (upgrade.MODES) and answers its upgrade state."""
        f = upgrade.flasher(self._upgrade_target(cmd))
        f.set({k: v for k, v in cmd.items() if k not in ('cmd', 'slot', 'reset')})
        if cmd.get('reset'):
            f.reset_counts()
        return {'upgrade': f.state()}

    def cmd_power(self, cmd):
        self._card(cmd).powered = bool(cmd['on'])
        return {}

    def cmd_mcu(self, cmd):
        mcu = self.uart.mcu
        if 'fan_rpm' in cmd:
            rpm = [num(x) for x in cmd['fan_rpm']]
            if len(rpm) != 10:
                raise ValueError('fan_rpm needs 10 values')
            mcu.fan_rpm = rpm
        if 'power' in cmd:
            power = [(num(p.get('online', 1)), num(p.get('voltage', 120))) for p in cmd['power']]
            if len(power) != 4:
                raise ValueError('power needs 4 modules')
            mcu.power = power
        return {'mcu': mcu.state()}

    def _card(self, cmd):
        card = self.card_anywhere(num(cmd['slot']))
        if card is None:
            raise ValueError('no card in slot %s' % cmd['slot'])
        return card

    def cmd_error_bitmap(self, cmd):
        slots = [num(s) for s in cmd['slots']]
        packet = codec.error_bitmap_packet(slots)
        if not self.send('gbit', packet):
            raise ValueError('gbit link has no peer yet')
        self.events.emit('bitmap', link='gbit', slots=sorted(set(slots)))
        return {}

    def cmd_fault(self, cmd):
        desc = {k: v for k, v in cmd.items() if k != 'cmd'}
        self.faults.add(desc)
        return {}

    def cmd_clear_faults(self, cmd):
        self.faults.clear()
        return {}

    def _fpga(self, cmd):
        link = cmd.get('link', 'gbit')
        if link not in self.fpgas:
            raise ValueError('link must be "spi" or "gbit"')
        return self.fpgas[link]

    def cmd_set_reg(self, cmd):
        self._fpga(cmd).memory.write(num(cmd['addr']), hexbytes(cmd['data']))
        return {}

    def cmd_get_reg(self, cmd):
        return {'data': self._fpga(cmd).memory.read(num(cmd['addr']), num(cmd['len'])).hex()}

    def _card_memory(self, cmd):
        if num(cmd['slot']) == MCU_SLOT:
            return self.uart.mcu.memory
        card = self._card(cmd)
        if cmd.get('target') == 'ddr':
            if not hasattr(card, 'ddr'):
                raise ValueError('slot %d has no picture memory' % card.slot)
            return card.ddr
        if cmd.get('target') == 'flash':
            if not hasattr(card, 'flash'):
                raise ValueError('slot %d has no flash' % card.slot)
            return card.flash
        return card.memory[TARGETS[cmd.get('target', 'mcu')]]

    def cmd_set_mem(self, cmd):
        self._card_memory(cmd).write(num(cmd['addr']), hexbytes(cmd['data']))
        return {}

    def cmd_get_mem(self, cmd):
        return {'data': self._card_memory(cmd).read(num(cmd['addr']), num(cmd['len'])).hex()}

    def cmd_selfcheck_fail(self, cmd):
        self.selfcheck.set_failure(cmd)

    def cmd_selfcheck_clear(self, cmd):
        self.selfcheck.clear()

    def cmd_selfcheck_state(self, cmd):
        return self.selfcheck.state()

    def cmd_mark(self, cmd):
        self.events.emit('mark', text=str(cmd.get('text', '')))
        return {}

    def cmd_quit(self, cmd):
        return {'quit': True}


class Server:
    """Sockets, the answer timers and the loop around a Chassis."""

    def __init__(self, chassis, links, control_addr, uart_path=None):
        self.chassis = chassis
        chassis.send = self.send
        self.sel = selectors.DefaultSelector()
        self.socks = {}
        self.peers = {}
        for name, addr in links.items():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            # A DMA transfer arrives as hundreds of datagrams back to back. The FPGA takes them
            # all, so the kernel must hold them while this loop catches up (the system caps the
            # size at net.core.rmem_max).
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            s.bind(addr)
            s.setblocking(False)
            self.socks[name] = s
            self.sel.register(s, selectors.EVENT_READ, name)
        self.control_path = None
        if ':' in control_addr and '/' not in control_addr:
            c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            c.bind(parse_hostport(control_addr.removeprefix('udp:')))
            self.control_name = '%s:%d' % c.getsockname()
        else:
            if os.path.exists(control_addr):
                os.unlink(control_addr)
            c = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            c.bind(control_addr)
            self.control_path = control_addr
            self.control_name = control_addr
        c.setblocking(False)
        self.control_sock = c
        self.sel.register(c, selectors.EVENT_READ, None)
        self.timers = []
        self.timer_seq = 0
        self.running = True
        # Signals only set a flag; the wake-up socket makes the select return to see it.
        self.wake_r, self.wake_w = socket.socketpair()
        self.wake_r.setblocking(False)
        self.wake_w.setblocking(False)
        self.sel.register(self.wake_r, selectors.EVENT_READ, 'wake')
        self.uart_master = self.uart_slave = None
        self.uart_path = uart_path
        if uart_path:
            self.open_uart(uart_path)

    def open_uart(self, path):
        """A pseudo-terminal for the serial line; `path` becomes a link to its slave side.

        The chassis keeps the slave open too, so that the master never reads EOF while the
        daemon reopens the port, and sets it raw: the daemon keeps output processing as it
        finds it, and an echo would hand the chassis its own replies.
        """
        self.uart_master, self.uart_slave = os.openpty()
        tty.setraw(self.uart_slave)
        os.set_blocking(self.uart_master, False)
        tmp = path + '.tmp%d' % os.getpid()
        os.symlink(os.ttyname(self.uart_slave), tmp)
        os.replace(tmp, path)
        self.sel.register(self.uart_master, selectors.EVENT_READ, 'uart')

    def addresses(self):
        out = {name: list(s.getsockname()) for name, s in self.socks.items()}
        if self.uart_path:
            out['uart'] = self.uart_path
        return out

    def send(self, link, packet):
        if link == 'uart':
            try:
                os.write(self.uart_master, packet)
            except OSError as e:
                self.chassis.events.emit('send_error', link=link, error=str(e))
                return False
            return True
        peer = self.peers.get(link)
        if peer is None:
            return False
        try:
            self.socks[link].sendto(codec.dummy_datagram(packet), peer)
        except OSError as e:
            self.chassis.events.emit('send_error', link=link, error=str(e))
            return False
        return True

    def schedule(self, link, answers):
        now = time.monotonic()
        for delay_ms, packet in answers:
            if delay_ms <= 0:
                self.send(link, packet)
                continue
            self.timer_seq += 1
            heapq.heappush(self.timers, (now + delay_ms / 1000.0, self.timer_seq, link, packet))

    def run_timers(self):
        now = time.monotonic()
        while self.timers and self.timers[0][0] <= now:
            _, _, link, packet = heapq.heappop(self.timers)
            self.send(link, packet)

    def on_link(self, link):
        sock = self.socks[link]
        while True:
            try:
                datagram, peer = sock.recvfrom(65535)
            except BlockingIOError:
                return
            self.peers[link] = peer
            with self.guard(link):
                self.schedule(link, self.chassis.fpgas[link].on_datagram(datagram))

    @contextlib.contextmanager
    def guard(self, link):
        """A fault of the chassis itself is logged and the chassis goes on with the next
        request, so that one bad exchange does not take every later test with it."""
        try:
            yield
        except Exception:          # noqa: BLE001
            text = traceback.format_exc()
            self.chassis.events.emit('chassis_error', link=link, error=text)
            print(text, file=sys.stderr, flush=True)

    def on_uart(self):
        try:
            data = os.read(self.uart_master, 4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:          # EIO while nobody holds the slave; ours is always held
            return
        with self.guard('uart'):
            self.schedule('uart', self.chassis.uart.feed(data))

    def on_control(self):
        while True:
            try:
                datagram, peer = self.control_sock.recvfrom(65535)
            except BlockingIOError:
                return
            reply = {'ok': False, 'error': 'chassis fault, see its event log'}
            try:
                cmd = json.loads(datagram)
                if not isinstance(cmd, dict):
                    raise ValueError('not a JSON object')
                with self.guard('control'):
                    reply = self.chassis.control(cmd)
            except ValueError as e:
                reply = {'ok': False, 'error': 'bad command: %s' % e}
            if peer:
                try:
                    self.control_sock.sendto(json.dumps(reply).encode(), peer)
                except OSError:
                    pass
            if reply.get('quit'):
                self.running = False

    def run(self):
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.sel.select(timeout):
                if key.data is None:
                    self.on_control()
                elif key.data == 'uart':
                    self.on_uart()
                elif key.data == 'wake':
                    try:
                        self.wake_r.recv(64)
                    except BlockingIOError:
                        pass
                else:
                    self.on_link(key.data)
            self.run_timers()

    def close(self):
        for s in list(self.socks.values()) + [self.control_sock, self.wake_r, self.wake_w]:
            s.close()
        if self.control_path and os.path.exists(self.control_path):
            os.unlink(self.control_path)
        if self.uart_master is not None:
            os.close(self.uart_master)
            os.close(self.uart_slave)
            if os.path.islink(self.uart_path):
                os.unlink(self.uart_path)


def main(argv=None):
    ap = argparse.ArgumentParser(description='Emulated chassis for the middleware daemon.')
    ap.add_argument('--chassis', help='chassis file (JSON); default: no cards')
    ap.add_argument('--events', help='event log to append to (JSON lines)')
    ap.add_argument('--control', required=True, help='HOST:PORT (UDP) or a Unix socket path')
    ap.add_argument('--gbit', default='127.0.0.1:8090', help='address of the gbit link')
    ap.add_argument('--spi', default='127.0.0.1:8091', help='address of the spi link')
    ap.add_argument('--uart', help='path to make a link to the serial line of the auxiliary '
                    'UART (the daemon opens it as its /dev/ttyS3)')
    ap.add_argument('--mux-file', help='the UART multiplexer channel file the daemon writes; '
                    'created when missing')
    ap.add_argument('--event-data-max', type=int, default=4096,
                    help='data bytes written per event')
    args = ap.parse_args(argv)

    desc = {}
    if args.chassis:
        with open(args.chassis, encoding='utf-8') as f:
            desc = json.load(f)
    if args.uart and not args.mux_file:
        ap.error('--uart needs --mux-file')
    if args.mux_file and not os.path.exists(args.mux_file):
        with open(args.mux_file, 'w', encoding='ascii') as f:
            f.write('0\n')
    events = EventLog(args.events)
    chassis = Chassis(desc, events, data_max=args.event_data_max, mux_file=args.mux_file)
    server = Server(chassis, {'gbit': parse_hostport(args.gbit), 'spi': parse_hostport(args.spi)},
                    args.control, args.uart)

    def stop(_sig, _frame):
        server.running = False
    signal.set_wakeup_fd(server.wake_w.fileno(), warn_on_full_buffer=False)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    ready = {'ready': True, 'control': server.control_name}
    ready.update(server.addresses())
    events.emit('ready', **{k: v for k, v in ready.items() if k != 'ready'})
    print(json.dumps(ready), flush=True)
    try:
        server.run()
    finally:
        server.close()
        events.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())

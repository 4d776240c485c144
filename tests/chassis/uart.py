"""The auxiliary UART of the emulated chassis: the multiplexer and the controllers behind it.

The daemon selects a multiplexer channel by writing its number to a file, then sends one
framed request on the serial line (a pseudo-terminal here). When a request is complete the
chassis reads the channel file and routes it:
  channel 4, slot 203        the back-board MCU (variant-0 frames)
  channel 4, other slots     the central control card probe (model 0x7209), answered only for
                             the slots the chassis file lists
  channel 7                  the auxiliary power (variant-1 frames)
  any other channel          nobody answers
"""

import struct
import time

import codec
from cards import VERSION_KEYS, check_keys, hexbytes, num, version_memory
from memory import Memory
import upgrade

MUX_BACKBOARD = 4
MUX_AUX_POWER = 7
MCU_SLOT = 203
MCU_MODEL = 0x7B88
CENTRAL_CONTROL_MODEL = 0x7209
CENTRAL_CONTROL_INFO = 0xF0000000
CENTRAL_CONTROL_INFO_LEN = 25
AUX_POWER_ADDR = 0x1000

# Back-board MCU registers (MCU target).
MCU_BASEINFO = 0x0          # 35 bytes
MCU_HPD = 0x2000            # u64 presence bitmap, bit n = slot n
MCU_POWER = 0x2100          # + slot: 1 byte, 0 off 1 on
MCU_RUNSTATUS = 0x3000      # fan rpm u16 x 10, then (online, voltage/0.1 V) x 4
MCU_FAN_DUTY = 0x3100       # the duty byte ten times
OVERLONG_PAD = 500          # data added to an 'overlong' reply
UART_MAX_FRAME = 1500       # the daemon's request buffer
STALE_S = 0.2               # a frame's bytes arrive together; older leftovers are noise


class BackBoardMcu:
    """The microcontroller on the back board: presence, power, fans, power supplies."""

    KEYS = {'model_id', 'hardware_version', 'sn', 'temperature', 'voltage', 'fan_rpm', 'power',
            'central_control_slots', 'memory'} | VERSION_KEYS

    def __init__(self, desc, chassis):
        check_keys(desc, self.KEYS, 'mcu')
        self.chassis = chassis
        self.model = num(desc.get('model_id', MCU_MODEL))
        self.hardware_version = num(desc.get('hardware_version', 0x100))
        self.sn = hexbytes(desc.get('sn', '0102030405060708'))
        self.temperature = num(desc.get('temperature', 38))
        self.voltage = num(desc.get('voltage', 120))
        self.fan_rpm = [num(x) for x in desc.get('fan_rpm', [3000] * 10)]
        if len(self.fan_rpm) != 10:
            raise ValueError('mcu: fan_rpm needs 10 values')
        self.power = [(num(p.get('online', 1)), num(p.get('voltage', 120)))
                      for p in desc.get('power', [{}] * 4)]
        if len(self.power) != 4:
            raise ValueError('mcu: power needs 4 modules')
        self.fan_duty = None
        self.memory = Memory()
        version_memory(self.memory, desc, internal_len=360, boot_at=64,
                       default_text='app_mcu_1.0')
        for addr, data in desc.get('memory', {}).items():
            self.memory.write(num(addr), hexbytes(data))

    def state(self):
        return {'model_id': self.model, 'fan_rpm': self.fan_rpm, 'fan_duty': self.fan_duty,
                'power': self.power, 'presence': self.presence()}

    def presence(self):
        bits = 0
        for slot, card in self.chassis.slots.items():
            if slot <= 60 and card.powered:
                bits |= 1 << slot
        return bits

    # -- what it answers: (address, length) -> data; writes by address --

    def read(self, addr, length):
        inner = self.chassis.selfcheck.mcu_read(addr, length, self.memory)
        if inner is not None:
            return inner
        if addr == MCU_BASEINFO:
            data = struct.pack('<HHH8sBBHB4s4sHHHH', 0x0001, 0x0001, self.hardware_version,
                               self.sn.ljust(8, b'\0')[:8], 1, 1, self.model, MCU_SLOT, bytes(4),
                               bytes(4), self.temperature, 0, 0, self.voltage)
        elif addr == MCU_HPD:
            data = struct.pack('<Q', self.presence())
        elif addr == MCU_RUNSTATUS:
            data = struct.pack('<10H', *self.fan_rpm) + bytes(
                b for online, volt in self.power for b in (online & 0xFF, volt & 0xFF))
        elif MCU_POWER <= addr <= MCU_POWER + 60:
            card = self.chassis.card_anywhere(addr - MCU_POWER)
            data = bytes([1 if card is not None and card.powered else 0])
        else:
            return self.memory.read(addr, length)
        return data[:length].ljust(length, b'\0')

    def write(self, addr, data):
        if MCU_POWER <= addr <= MCU_POWER + 60 and len(data) == 1:
            card = self.chassis.card_anywhere(addr - MCU_POWER)
            if card is not None:
                card.powered = bool(data[0])
            self.chassis.events.emit('slot_power', link='uart', slot=addr - MCU_POWER,
                                     on=bool(data[0]))
        elif addr == MCU_FAN_DUTY:
            self.fan_duty = list(data)
            self.chassis.events.emit('fan_duty', link='uart', duty=list(data))
        self.memory.write(addr, data)
        return 0


class UartLink:
    """Byte stream of the serial line: reassembles requests and gives back the replies."""

    def __init__(self, desc, chassis, mux_file):
        self.chassis = chassis
        self.mux_file = mux_file
        self.mcu = BackBoardMcu(desc.get('mcu', {}), chassis)
        self.central_slots = {num(s) for s in desc.get('mcu', {}).get(
            'central_control_slots', [])}
        power = desc.get('aux_power', {})
        check_keys(power, {'answers'}, 'aux_power')
        self.aux_power = {'answers': bool(power.get('answers', True)), 'type': None}
        self.buf = bytearray()
        self.last_rx = 0.0
        self.last_label = None

    def emit(self, kind, **fields):
        self.chassis.events.emit(kind, link='uart', **fields)

    def mux(self):
        try:
            with open(self.mux_file, encoding='ascii') as f:
                text = f.read().split()
            return int(text[0]) if text else None
        except (OSError, ValueError):
            return None

    def feed(self, data, now=None):
        """Bytes from the daemon; returns [(delay_ms, reply bytes)].

        The daemon writes each request at once, so the rest of a frame left waiting for
        longer than STALE_S is dropped, and a frame whose checksum fails gives up only its
        header: the next request is found again either way.
        """
        now = time.monotonic() if now is None else now
        if self.buf and now - self.last_rx > STALE_S:
            self.emit('violation', what='uart',
                      problems=['unfinished frame of %d bytes dropped' % len(self.buf)])
            self.buf.clear()
        self.last_rx = now
        self.buf += data
        out = []
        while True:
            start = self.buf.find(b'\x55\xaa')
            if start < 0:
                keep = 1 if self.buf.endswith(b'\x55') else 0   # may start the next frame
                if len(self.buf) > keep:
                    self.emit('violation', what='uart',
                              problems=['%d bytes outside a frame' % (len(self.buf) - keep)])
                del self.buf[:len(self.buf) - keep]
                return out
            if start:
                self.emit('violation', what='uart', problems=['%d bytes before a frame' % start])
                del self.buf[:start]
            mux = self.mux()
            variant = 1 if mux == MUX_AUX_POWER else 0
            n = codec.uart_request_len(self.buf, variant)
            if n is not None and n > UART_MAX_FRAME:
                self.emit('violation', what='uart', problems=['frame of %d bytes' % n])
                del self.buf[:2]
                continue
            if n is None or len(self.buf) < n:
                other = self.other_variant(variant)   # a shorter frame of the other variant?
                if other is None:
                    return out
                variant, frame = other
                self.emit('violation', what='uart_req', problems=[
                    'variant-%d frame on multiplexer channel %s' % (variant, mux)])
                del self.buf[:len(frame)]
                out.extend(self.request(frame, variant, mux))
                continue
            frame = bytes(self.buf[:n])
            if not self.sum_ok(frame):
                other = self.other_variant(variant)
                if other is None:
                    self.emit('violation', what='uart_req', data=frame[:32].hex(), problems=[
                        'checksum 0x%04x, expected 0x%04x'
                        % (struct.unpack_from('<H', frame, n - 2)[0], codec.checksum(frame))])
                    del self.buf[:2]
                    continue
                variant, frame = other
                self.emit('violation', what='uart_req', problems=[
                    'variant-%d frame on multiplexer channel %s' % (variant, mux)])
            del self.buf[:len(frame)]
            out.extend(self.request(frame, variant, mux))

    @staticmethod
    def sum_ok(frame):
        return struct.unpack_from('<H', frame, len(frame) - 2)[0] == codec.checksum(frame)

    def other_variant(self, variant):
        """(variant, frame) when the buffer starts with a sound frame of the other variant."""
        other = 1 - variant
        n = codec.uart_request_len(self.buf, other)
        if n is None or n > len(self.buf) or n > UART_MAX_FRAME:
            return None
        frame = bytes(self.buf[:n])
        return (other, frame) if self.sum_ok(frame) else None

    def request(self, frame, variant, mux):
        req = codec.parse_uart_request(frame, variant)
        problems = list(req.problems)
        if self.last_label is not None and req.label not in ((self.last_label + 1) & 0xFF, 0):
            problems.append('label %d after %d' % (req.label, self.last_label))
        self.last_label = req.label
        if mux is None:
            problems.append('multiplexer channel file unreadable')
        funcs = self.decode_func(req, mux)
        func, ch = funcs[0] if funcs else (None, None)
        if req.is_write and not funcs:
            problems.append('write to address 0x%X, which is no function\'s (channels below %d)'
                            % (req.addr, codec.MAX_CHANNEL))
        self.emit('uart_req', mux=mux, variant=variant, label=req.label,
                  op='write' if req.is_write else 'read', model=req.model, group=req.group,
                  slot=req.slot, flag=req.flag, addr=req.addr, length=req.length, func=func,
                  ch=ch, funcs=[f for f, _ in funcs],
                  len=len(req.data), data=self.chassis.hexdata(req.data), problems=problems)
        if problems:
            self.emit('violation', what='uart_req', problems=problems, label=req.label)
        if not req.checksum_ok:
            return []

        target, reply = self.route(req, mux)
        if reply is None:
            self.emit('no_card', mux=mux, slot=req.slot, label=req.label)
            return []
        ack, data = reply
        return self.answer(req, target, ack, data)

    @staticmethod
    def decode_func(req, mux):
        """Names of the functions the address stands for, the likeliest first."""
        found = codec.funcs_at(req.addr, 1)
        if mux == MUX_AUX_POWER:
            prefix = 'AUX_POWER'
        elif req.slot == MCU_SLOT:
            prefix = 'BACKBOADR'
        else:
            prefix = 'CENTRALCONTROLCARD'
        found.sort(key=lambda x: not x[0].name.startswith(prefix))
        return [(f.name, ch) for f, ch in found]

    def route(self, req, mux):
        """(target slot, (ack, read data or None)) of whoever answers, or (None, None)."""
        if mux == MUX_BACKBOARD and req.variant == 0:
            if req.slot == MCU_SLOT:
                if req.model != self.mcu.model:
                    self.emit('violation', what='uart_req', label=req.label,
                              problems=['model 0x%04X for the MCU' % req.model])
                if req.is_write:
                    handled, ack = upgrade.card_write(self.mcu, req.addr, req.data)
                    if handled and ack is not None:
                        return MCU_SLOT, (ack, None)
                    return MCU_SLOT, (self.mcu.write(req.addr, req.data), None)
                status = upgrade.card_read(self.mcu, req.addr, req.length)
                if status is not None:
                    return MCU_SLOT, (0, status)
                return MCU_SLOT, (0, self.mcu.read(req.addr, req.length))
            if req.model == CENTRAL_CONTROL_MODEL and req.slot in self.central_slots \
                    and not req.is_write and req.addr == CENTRAL_CONTROL_INFO:
                info = struct.pack('<H', CENTRAL_CONTROL_MODEL).ljust(CENTRAL_CONTROL_INFO_LEN,
                                                                     b'\0')
                return req.slot, (0, info[:req.length].ljust(req.length, b'\0'))
            return None, None
        if mux == MUX_AUX_POWER and req.variant == 1 and self.aux_power['answers']:
            if req.is_write and req.addr == AUX_POWER_ADDR and req.data:
                self.aux_power['type'] = req.data[0]
                self.emit('aux_power', type=req.data[0])
            return 0, (0, None if req.is_write else bytes(req.length))
        return None, None

    def answer(self, req, target, ack, data):
        faults = self.chassis.faults.take('card', 'uart', target, req.addr,
                                          'write' if req.is_write else 'read')
        kinds = [f.kind for f in faults]
        if 'drop' in kinds:
            self.emit('uart_resp', label=req.label, slot=target, dropped=True, faults=kinds)
            return []
        for f in faults:
            if f.kind == 'refuse':
                ack = f.ack
        reply = codec.build_uart_reply(req, ack, data)
        replies = [reply]
        delay = sum(f.ms for f in faults if f.kind == 'delay')
        for f in faults:
            if f.kind == 'bad_checksum':
                replies = [r[:-2] + bytes([r[-2] ^ 0xFF, r[-1]]) for r in replies]
            elif f.kind == 'short':
                replies = [r[:f.len if f.len is not None else 10] for r in replies]
            elif f.kind == 'duplicate':
                replies = replies + replies
            elif f.kind == 'overlong':
                # Sound in itself, but beyond the largest reply the daemon takes.
                replies = [codec.build_uart_reply(req, ack, (data or b'') + bytes(OVERLONG_PAD))]
            elif f.kind == 'wrong_seq':
                old = codec.UartRequest(req.variant, (req.label - 1) & 0xFF, req.code, req.addr,
                                        req.length, req.data, req.model, req.group, req.slot,
                                        req.flag)
                replies = [codec.build_uart_reply(old, ack, data)] + replies
        self.emit('uart_resp', label=req.label, slot=target, ack=ack,
                  len=0 if data is None else len(data),
                  data=self.chassis.hexdata(data or b''), delay_ms=delay, faults=kinds)
        return [(delay, r) for r in replies]

"""The two auxiliary FPGAs of the emulated chassis: register memory and the sub-card relay.

FPGA A sits behind the "spi" link (input cards), FPGA B behind "gbit" (output, sending and
multiviewer cards, the auxiliary board, the global update latch, the error bitmap). Each takes
one auxiliary packet at a time and gives back the packets to send, each with its delay.
"""

import struct

import codec
import selfcheck
from cards import check_keys, fpga_of_slot, hexbytes, num, AUX_BOARD_SLOT, SLOT_GROUP_ADDR
from memory import Memory

# Register addresses with a meaning beyond plain memory.
REG_VERSION = 0xF00
REG_PHY_RESET = 0xF80
REG_FEED_VOLTAGE = 0xF90          # B: reads back the written value when the feed is healthy
REG_DDR_TEST = 0x980              # write 1: 0x981 reads non-zero, 0x982 holds the result
REG_LATCH = 0xFF0                 # B: 0 then 0xFF latches the written card registers
REG_SLOT_ID = 0x2FFFE             # B: slot-id allotment
REG_GENLOCK_COUNT = 304           # B: u32 external-genlock count

VERSION_A = bytes.fromhex('00000000' '2105100102' '00')          # app202105100102
VERSION_B = bytes.fromhex('00000000' '2106010103' '000000')      # app202106010103
GOLDEN_MARK = b'\x9a\x9a'
SPI_ANSWER_BIT = 0x10000000      # set on spi register answers in 0x10000..0x1FFFF


# Card writes that carry an address of their own rather than a function's, both in version 1:
# address -> (data length, None for any; what is written there).
EXPLICIT_WRITES = {
    0xFFFF: (1, 'frame-version probe of an output card whose version is not known yet'),
    0x19300000: (None, 'picture memory of the output cards'),
}


def explicit_write(req):
    """True for a write to one of the addresses of EXPLICIT_WRITES, as those are sent."""
    known = EXPLICIT_WRITES.get(req.eff_addr)
    return (known is not None and req.version == 1 and
            known[0] in (None, len(req.data)))


def unknown_write(req):
    """The problem of a write whose address is no function's (a card would store it anyway)."""
    if req.version == 2 and not req.head:
        return 'write to version-2 address 0x%X, which is no function\'s' % req.eff_addr
    return 'write to address 0x%X, which is no function\'s (channels below %d)' % (
        req.eff_addr, codec.MAX_CHANNEL)


class AuxFPGA:
    KEYS = {'version', 'golden', 'genlock_count', 'feed_voltage_ok', 'ddr_ok', 'registers'}

    def __init__(self, name, link, desc, chassis, max_packet):
        check_keys(desc, self.KEYS, 'fpga_%s' % name.lower())
        self.name = name
        self.link = link
        self.chassis = chassis
        self.max_packet = max_packet
        self.response_addr = codec.RESPONSE_ADDR_GBIT if link == 'gbit' else codec.RELAY_ADDR
        self.memory = Memory()
        self.feed_voltage_ok = bool(desc.get('feed_voltage_ok', True))
        self.ddr_ok = bool(desc.get('ddr_ok', True))
        version = hexbytes(desc['version']) if 'version' in desc else (
            VERSION_A if name == 'A' else VERSION_B)
        if name == 'B' and desc.get('golden'):
            version = version[:10].ljust(10, b'\0') + GOLDEN_MARK
        self.memory.write(REG_VERSION, version)
        if name == 'B':
            self.memory.write(REG_GENLOCK_COUNT,
                              struct.pack('<I', num(desc.get('genlock_count', 0))))
        for addr, data in desc.get('registers', {}).items():
            self.memory.write(num(addr), hexbytes(data))
        self.latch_byte = None
        self.latches = 0
        self.last_seq = None

    def state(self):
        return {'name': self.name, 'link': self.link, 'latches': self.latches,
                'last_seq': self.last_seq}

    def emit(self, kind, **fields):
        self.chassis.events.emit(kind, link=self.link, **fields)

    def violation(self, what, problems, **fields):
        self.emit('violation', what=what, problems=problems, **fields)

    # -- packets from the daemon --

    def on_datagram(self, datagram):
        """Handles one datagram; returns [(delay_ms, packet)] to send back."""
        if len(datagram) > self.max_packet:
            self.violation('packet', ['datagram of %d bytes, above %d'
                                      % (len(datagram), self.max_packet)])
        pkt = codec.parse_aux(datagram)
        if pkt is None:
            self.violation('packet', ['datagram of %d bytes, shorter than a head'
                                      % len(datagram)], data=datagram.hex())
            return []
        if pkt.problems:
            self.violation('packet', pkt.problems, addr=pkt.addr)
        if pkt.addr == codec.RELAY_ADDR:
            if pkt.code != codec.CODE_WRITE:
                self.violation('packet', ['read of the relay address'], addr=pkt.addr)
                return []
            return self.relay(pkt.data)
        if pkt.code == codec.CODE_WRITE:
            self.reg_write(pkt.addr, pkt.data)
            return []
        return self.reg_read(pkt.addr, pkt.length)

    # -- registers --

    def reg_write(self, addr, data):
        self.emit('reg_write', addr=addr, len=len(data), data=self.chassis.hexdata(data))
        if addr == REG_FEED_VOLTAGE and not self.feed_voltage_ok:
            return
        self.memory.write(addr, data)
        if addr == REG_DDR_TEST and data:
            self.memory.write(REG_DDR_TEST + 1, b'\x01' if data[0] else b'\x00')
            self.memory.write(REG_DDR_TEST + 2, b'\x00' if self.ddr_ok else b'\x01')
        if self.name == 'B' and addr == REG_LATCH and len(data) == 1:
            if data[0] == 0xFF and self.latch_byte == 0:
                self.latches += 1
                self.emit('latch', count=self.latches)
            self.latch_byte = data[0]

    def reg_read(self, addr, length):
        self.emit('reg_read', addr=addr, len=length)
        if length > self.max_packet - codec.AUX_HEAD:
            self.violation('reg_read', ['read of %d bytes, above %d'
                                        % (length, self.max_packet - codec.AUX_HEAD)], addr=addr)
            return []
        data = self.chassis.selfcheck.aux_read(self, addr, length)
        if data is None:
            data = self.memory.read(addr, length)
        answer_addr = addr
        if self.link == 'spi' and 0x10000 <= addr <= 0x1FFFF:
            answer_addr = addr | SPI_ANSWER_BIT
        delay = 0
        code = codec.CODE_READ
        length_field = None
        faults = self.chassis.faults.take('register', self.link, None, addr, 'read')
        for f in faults:
            if f.kind == 'drop':
                self.emit('reg_answer', addr=addr, dropped=True, faults=[f.kind])
                return []
            if f.kind == 'delay':
                delay += f.ms
            elif f.kind == 'wrong_len':
                n = f.len if f.len is not None else max(0, length - 4)
                data = self.memory.read(addr, n)
            elif f.kind == 'ack':
                code, data = codec.CODE_WRITE, bytes([f.ack & 0xFF])
            elif f.kind == 'length_field':
                length_field = len(data)
                data = data[:(f.len if f.len is not None else len(data) // 2)]
        packet = codec.aux_packet(answer_addr, code, data, length_field)
        for f in faults:
            if f.kind == 'short':
                packet = packet[:f.len if f.len is not None else codec.AUX_HEAD - 2]
        out = [(delay, packet)]
        if any(f.kind == 'duplicate' for f in faults):
            out.append((delay, packet))
        self.emit('reg_answer', addr=answer_addr, code=code, len=len(data),
                  data=self.chassis.hexdata(data), delay_ms=delay,
                  faults=[f.kind for f in faults])
        return out

    # -- the sub-card relay --

    def serves(self, slot):
        return fpga_of_slot(slot) == self.name if slot != AUX_BOARD_SLOT else self.name == 'B'

    def cards(self):
        """The cards this FPGA reaches: plugged in and powered."""
        return [c for s, c in sorted(self.chassis.slots.items())
                if self.serves(s) and c.powered]

    def relay(self, frame):
        hint = None
        if len(frame) >= 7 and frame[5] == 0 and frame[6] != codec.ALL:
            card = self.chassis.slots.get(frame[6])
            if card is not None and self.serves(card.slot):
                hint = card.protocol
        req = codec.parse_request(frame, hint)
        if req is None:
            self.violation('card_req', ['not a request frame'], data=bytes(frame[:32]).hex())
            return []
        problems = list(req.problems)
        if self.last_seq is not None and req.seq not in ((self.last_seq + 1) & 0xFF, 0):
            problems.append('sequence %d after %d' % (req.seq, self.last_seq))
        self.last_seq = req.seq

        everyone = req.group == codec.ALL or req.slot == codec.ALL
        if everyone:
            targets = self.cards()
        elif req.group:
            targets = [c for c in self.cards() if req.group in c.groups]
        else:
            card = self.chassis.slots.get(req.slot)
            targets = [card] if card is not None and card in self.cards() else []
            if card is not None and not card.accepts_model(req.model):
                problems.append('model 0x%04X for the card 0x%04X in slot %d'
                                % (req.model, card.model, card.slot))

        funcs = self.decode_func(req, targets)
        func, ch = funcs[0] if funcs else (None, None)
        if req.is_write and not funcs and not explicit_write(req) and not selfcheck.known_write(req):
            problems.append(unknown_write(req))
        self.emit('card_req', seq=req.seq, op='write' if req.is_write else 'read',
                  version=req.version, model=req.model, group=req.group, slot=req.slot,
                  flag=req.flag, addr=req.addr, length=req.length,
                  head=list(req.head) if req.head else None, eff_addr=req.eff_addr,
                  want=req.want, func=func, ch=ch, funcs=[f for f, _ in funcs],
                  len=len(req.data),
                  data=self.chassis.hexdata(req.data), targets=[c.slot for c in targets],
                  checksum_ok=req.checksum_ok, problems=problems)
        if problems:
            self.violation('card_req', problems, seq=req.seq, slot=req.slot, group=req.group)
        if not req.checksum_ok:
            return []              # a card drops a frame it cannot trust
        if not targets:
            self.emit('no_card', seq=req.seq, slot=req.slot, group=req.group)

        out = []
        for card in targets:
            ans = card.handle(req)
            if everyone:
                continue           # all-card writes are never answered
            out.extend(self.answer(card, req, ans))
        return out

    @staticmethod
    def decode_func(req, targets):
        """Names of the functions the request's address stands for, best guess first.

        Several functions share an address; the kind of the addressed card narrows them.
        """
        version = 2 if req.version == 2 and not req.head else 1
        found = codec.funcs_at(req.eff_addr, version)
        kind = targets[0].kind if targets else None
        prefix = {'input': 'INPUTCARD', 'aux': 'BACKBOADR'}.get(kind, 'OUTPUTCARD')
        if req.eff_addr == SLOT_GROUP_ADDR and req.is_write and len(req.data) == 5:
            prefix = 'SUBCARD_SLOT_GROUP'
        found.sort(key=lambda x: not x[0].name.startswith(prefix))
        return [(f.name, ch) for f, ch in found]

    def answer(self, card, req, ans):
        """The relayed packets of one card's answer, faults applied."""
        code = codec.CODE_WRITE if req.is_write else codec.CODE_READ
        v2card = card.protocol == 2
        ack = ans.ack
        faults = self.chassis.faults.take('card', self.link, card.slot, req.eff_addr,
                                          'write' if req.is_write else 'read')
        kinds = [f.kind for f in faults]
        if 'drop' in kinds:
            self.emit('card_resp', seq=req.seq, slot=card.slot, dropped=True, faults=kinds)
            return []
        for f in faults:
            if f.kind == 'refuse':
                ack = f.ack

        blocks = []
        data = b''
        if not req.is_write:
            data = ans.data
            block = codec.v2_read_block_data(req.eff_addr, data) if v2card else data
            blocks = [(req.addr, block)]
        frame = codec.build_response(req.seq, ack, card.wire_model, card.slot, v2card, code,
                                     blocks)
        frames = [frame]
        delay = sum(f.ms for f in faults if f.kind == 'delay')
        for f in faults:
            if f.kind == 'bad_checksum':
                frames = [fr[:-2] + bytes([fr[-2] ^ 0xFF, fr[-1]]) for fr in frames]
            elif f.kind == 'overlong':
                frames = [self.overlong(fr) for fr in frames]
            elif f.kind == 'short':
                n = f.len if f.len is not None else codec.RESP_HEAD
                frames = [fr[:n] for fr in frames]
            elif f.kind == 'duplicate':
                frames = frames + frames
            elif f.kind == 'wrong_seq':
                stale = codec.build_response(req.seq - 1, ack, card.wire_model, card.slot,
                                             v2card, code, blocks)
                frames = [stale] + frames
        self.emit('card_resp', seq=req.seq, slot=card.slot, ack=ack, code=code,
                  rsv=codec.V2_CARD_RSV if v2card else 0, len=len(data),
                  data=self.chassis.hexdata(data), delay_ms=delay, faults=kinds)
        return [(delay, codec.aux_packet(self.response_addr, codec.CODE_WRITE, fr))
                for fr in frames]

    @staticmethod
    def overlong(frame):
        """Claims a first block longer than the frame holds; the checksum stays right."""
        body = bytearray(frame[:-2])
        if body[12] == 0:
            body[12] = 1
            body += struct.pack('<IH', 0, 0)
        blen = struct.unpack_from('<H', body, codec.RESP_HEAD + 4)[0]
        struct.pack_into('<H', body, codec.RESP_HEAD + 4, blen + 100)
        return codec.seal(body)

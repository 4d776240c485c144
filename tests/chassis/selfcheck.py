"""Self-check answers of the emulated chassis: the registers the daemon's self-check writes and
reads on every card, the auxiliary board and the back-board MCU, with failures set per test and
slot over the control socket.

What each card answers (written from the register tables of the self-check on their own):
  communication  10 bytes written to the card's test address read back as written
                 (failure: one byte spoilt)
  lanes          a receiver's state reads 0 while its receiver is in test mode (recv 4) and its
                 source transmitter sends the clean pattern (send 4, force 0), else 1
                 (failure: stuck at 0). Sources: output-card lanes - the last input-card lane
                 set to send; sending-card lanes 0-3 - the card's own output lanes 4-7;
                 multiviewer channel c - the output card at the position the channel table and
                 the bank register 0xF92 give, or the auxiliary board's lane 2 for channel 12
  ddr            status[j] reads 1 once start[j] was written 1; error[j] 0 (failure: 1;
                 ddr_stuck: status stays 0)
  temperature    2 bytes at address 29 (or the version-2 head of function 21) read 101
                 degrees on failure; otherwise the card's own answer
  internal       function 136 read: a result block {n, n x {kind, index, value}} once 1 was
                 written to it (failure: clock chip 0 reports 1)
  io_line        line-state read (functions 137-139): bit 0 of both bytes set (failure: 0)
  io_int         auxiliary register 0xA00, one byte per slot: 0xFF while 0x998 is 1 and the
                 card's test enable (functions 140-142) is 1 (failure or not enabled: 0)
Test modes left on (a non-zero lane, DDR-start or I/O-enable register) are listed by
"selfcheck_state", so a test sees whether every card was taken out of them.
"""

from cards import num

TESTS = ('communication', 'lane', 'ddr', 'ddr_stuck', 'temperature', 'internal', 'io_line',
         'io_int')
AUX_SLOT = 202
MCU_SLOT = 203

COMM = {'input': 0x02000120, 'output': 0x02000200, 'sender': 0x02000200, 'mvr': 0x02100000}
SWITCHES = {0x0200048A, 0x02000FC0, 0x03F0503F, 0x02000130}
DDR = {  # kind -> [(start, status, error)]
    'input': [(0x020005F2, 0x020D0802, 0x020D0803)],
    'output': [(0x02000FF0, 0x02000FF1, 0x02000FF2), (0x02000FF3, 0x02000FF4, 0x02000FF5)],
    'sender': [(0x02000FF0, 0x02000FF1, 0x02000FF2), (0x02000FF3, 0x02000FF4, 0x02000FF5),
               (0x03F00009, 0x03F0000A, 0x03F0000B)],
    'mvr': [(0x02000120, 0x02000121, 0x02000122)],
}
IO_STATE = {'input': 0x020D0804, 'output': 0x02000FE1, 'sender': 0x02000FE1, 'mvr': 0x020C09A0}
IO_ENABLE = {'input': 0x0200048B, 'output': 0x02000FC1, 'sender': 0x02000FC1, 'mvr': 0x02000138}
INNER = 0x17000000   # function 136

# Lane registers: (send, force, recv, reset, state) bases and their step.
IN_SEND, IN_FORCE, IN_STEP, IN_LANES = 0x02000503, 0x02000504, 0x20, 8
OUT_SEND, OUT_FORCE, OUT_RECV, OUT_RESET, OUT_STATE, OUT_STEP = 0x103, 0x104, 0x101, 0x102, \
    0x02000100, 0x10
MVR_RECV, MVR_RESET, MVR_STATE, MVR_STEP = 0x02000201, 0x02000202, 0x02000200, 0x10
SND_SEND, SND_FORCE, SND_RECV, SND_RESET, SND_STATE, SND_STEP = 0x03F05002, 0x03F05003, \
    0x03F05000, 0x03F05001, 0x03F0500E, 0x10
NET20_SEND, NET20_FORCE, NET20_RESET = 0x03F05032, 0x03F05033, 0x03F05031
AUX_SEND, AUX_FORCE = 0x903, 0x904
AUX_IO, AUX_IO_LINES, AUX_BANK = 0x998, 0xA00, 0xF92
# Multiviewer receive channel of each output position 0-19 and of the auxiliary board (20).
MVR_CHANNEL = (6, 0, 7, 1, 8, 2, 9, 3, 10, 4, 5, 11, 13, 14, 15, 5, 11, 13, 14, 15, 12)


def _lanes(send, step, count):
    return {send + step * n: n for n in range(count)}


def lane_registers():
    """Every lane register a self-check writes, on any card."""
    regs = set()
    for base, step, count in ((IN_SEND, IN_STEP, IN_LANES), (IN_FORCE, IN_STEP, IN_LANES),
                              (OUT_SEND, OUT_STEP, 16), (OUT_FORCE, OUT_STEP, 16),
                              (OUT_RECV, OUT_STEP, 16), (OUT_RESET, OUT_STEP, 16),
                              (MVR_RECV, MVR_STEP, 16), (MVR_RESET, MVR_STEP, 16),
                              (SND_SEND, SND_STEP, 8), (SND_FORCE, SND_STEP, 8),
                              (SND_RECV, SND_STEP, 4), (SND_RESET, SND_STEP, 4)):
        regs |= set(_lanes(base, step, count))
    return regs | {NET20_SEND, NET20_FORCE, NET20_RESET}


LANE_REGS = lane_registers()
TEST_MODE_REGS = LANE_REGS | {s for rows in DDR.values() for s, _, _ in rows} | \
    set(IO_ENABLE.values())
KNOWN_WRITES = LANE_REGS | TEST_MODE_REGS | SWITCHES | set(COMM.values())


def kind_of(card):
    if card.kind in ('input', 'aux'):
        return card.kind
    if card.kind == 'multiviewer':
        return 'mvr'
    if card.model in (0x7B46, 0x7B48, 0x7B4A):
        return 'sender'
    return 'output'


def known_write(req):
    """True for a write to one of the self-check's explicit addresses."""
    if req.eff_addr in COMM.values() and len(req.data) == 10:
        return True
    return req.eff_addr in KNOWN_WRITES and len(req.data) == 1


class SelfCheck:
    def __init__(self, chassis):
        self.chassis = chassis
        self.failures = set()      # (test, slot)
        self.regs = {}             # (slot, address) -> last byte written
        self.last_input_tx = None  # (slot, lane) of the last input lane set to send

    # -- control --

    def set_failure(self, cmd):
        test = cmd.get('test')
        if test not in TESTS:
            raise ValueError('unknown self-check test %r (one of %s)' % (test, ', '.join(TESTS)))
        slot = num(cmd['slot'])
        if not (0 <= slot <= 60 or slot in (AUX_SLOT, MCU_SLOT)):
            raise ValueError('slot %d out of range (0-60, 202, 203)' % slot)
        self.failures.add((test, slot))

    def clear(self):
        self.failures = set()

    def state(self):
        left = sorted('%d:0x%X' % k for k, v in self.regs.items() if v and k[1] in TEST_MODE_REGS)
        aux_a, aux_b = self.fpga_memory('A'), self.fpga_memory('B')
        if aux_b is not None and aux_b.read(AUX_IO, 1)[0]:
            left.append('aux:0x998')
        if aux_a is not None:
            for lane in range(4):
                for base in (AUX_SEND, AUX_FORCE):
                    if aux_a.read(base + 0x10 * lane, 1)[0]:
                        left.append('aux:0x%X' % (base + 0x10 * lane))
        return {'failures': sorted('%s:%d' % f for f in self.failures), 'test_modes': left}

    def failed(self, test, slot):
        return (test, slot) in self.failures

    # -- card requests --

    def on_write(self, card, req):
        if len(req.data) == 1:
            self.regs[(card.slot, req.eff_addr)] = req.data[0]
            if req.eff_addr in _lanes(IN_SEND, IN_STEP, IN_LANES) and req.data[0]:
                self.last_input_tx = (card.slot, _lanes(IN_SEND, IN_STEP, IN_LANES)[req.eff_addr])

    def reg(self, slot, addr):
        return self.regs.get((slot, addr), 0)

    @staticmethod
    def clean(send, force):
        return send == 4 and force == 0

    def read(self, card, req, size):
        """The self-check answer to a read, or None for the card's own."""
        addr, kind = req.eff_addr, kind_of(card)
        slot = card.slot
        if addr == COMM.get(kind) and size == 10:
            data = bytearray(card.memory[1].read(addr, 10) if 1 in card.memory else bytes(10))
            if self.failed('communication', slot):
                data[3] ^= 0xFF
            return bytes(data)
        for start, status, error in DDR.get(kind, []):
            if addr == status and size == 1:
                done = self.reg(slot, start) == 1 and not self.failed('ddr_stuck', slot)
                return bytes([1 if done else 0])
            if addr == error and size == 1:
                return bytes([1 if self.failed('ddr', slot) else 0])
        if size == 2 and self.failed('temperature', slot) and (addr == 29 or req.head):
            if addr != IO_STATE.get(kind):
                return bytes([101, 0])
        if addr == IO_STATE.get(kind) and size == 2:
            return bytes(2) if self.failed('io_line', slot) else b'\x01\x01'
        if addr == INNER and size >= 7:
            if self.reg(slot, INNER) != 1:
                return bytes(size)
            return self.inner_block(slot, size)
        state = self.lane_state(card, kind, addr)
        if state is not None and size == 1:
            return bytes([0 if self.failed('lane', slot) else state])   # stuck at 0
        return None

    def inner_block(self, slot, size):
        items = [(0, 0, 0), (2, 0, 120)]     # interface chip 0 good, 12.0 V
        if self.failed('internal', slot):
            items.append((1, 0, 1))          # clock chip 0 reports a failure
        block = bytes([len(items)]) + bytes(b for item in items for b in item)
        return block.ljust(size, b'\0')[:size]

    def lane_state(self, card, kind, addr):
        """0 clean pattern received, 1 errors; None when addr is no state register."""
        slot = card.slot
        if kind in ('output', 'sender') and addr in _lanes(OUT_STATE, OUT_STEP, 16):
            lane = _lanes(OUT_STATE, OUT_STEP, 16)[addr]
            if self.reg(slot, OUT_RECV + OUT_STEP * lane) != 4 or self.last_input_tx is None:
                return 1
            src, sl = self.last_input_tx
            return 0 if self.clean(self.reg(src, IN_SEND + IN_STEP * sl),
                                   self.reg(src, IN_FORCE + IN_STEP * sl)) else 1
        if kind == 'sender' and addr in _lanes(SND_STATE, SND_STEP, 4):
            lane = _lanes(SND_STATE, SND_STEP, 4)[addr]
            if self.reg(slot, SND_RECV + SND_STEP * lane) != 4:
                return 1
            tx = lane + 4
            return 0 if self.clean(self.reg(slot, OUT_SEND + OUT_STEP * tx),
                                   self.reg(slot, OUT_FORCE + OUT_STEP * tx)) else 1
        if kind == 'mvr' and addr in _lanes(MVR_STATE, MVR_STEP, 16):
            ch = _lanes(MVR_STATE, MVR_STEP, 16)[addr]
            if self.reg(slot, MVR_RECV + MVR_STEP * ch) != 4:
                return 1
            send, force = self.mvr_source(ch)
            return 0 if self.clean(send, force) else 1
        return None

    def fpga_memory(self, name):
        for fpga in getattr(self.chassis, 'fpgas', {}).values():
            if fpga.name == name:
                return fpga.memory
        return None

    def mvr_source(self, ch):
        if ch == MVR_CHANNEL[20]:
            a = self.fpga_memory('A')
            return a.read(AUX_SEND + 0x20, 1)[0], a.read(AUX_FORCE + 0x20, 1)[0]
        b = self.fpga_memory('B')
        bank = b.read(AUX_BANK, 1)[0] if b is not None else 0
        for pos, c in enumerate(MVR_CHANNEL[:20]):
            if c != ch or (pos >= 10 and (pos >= 15) != (bank == 7)):
                continue
            slot = 20 + 2 * pos
            card = self.chassis.slots.get(slot)
            if card is None:
                continue
            if card.model == 0x7B48:
                return self.reg(slot, NET20_SEND), self.reg(slot, NET20_FORCE)
            return self.reg(slot, OUT_SEND + OUT_STEP * 12), self.reg(slot, OUT_FORCE + OUT_STEP * 12)
        return 0, 0

    # -- auxiliary board and MCU --

    def aux_read(self, fpga, addr, length):
        """FPGA register answers of the self-check, or None for plain memory."""
        if fpga.name == 'B' and addr == AUX_IO_LINES:
            on = fpga.memory.read(AUX_IO, 1)[0] == 1
            out = bytearray(length)
            for slot in range(min(length, 61)):
                card = self.chassis.slots.get(slot)
                if card is None or not on or self.failed('io_int', slot):
                    continue
                if self.reg(slot, IO_ENABLE.get(kind_of(card), -1)) == 1:
                    out[slot] = 0xFF
            return bytes(out)
        if fpga.name == 'A' and addr == 0xFE0 and self.failed('temperature', AUX_SLOT):
            return (4000).to_bytes(2, 'little')[:length]
        return None

    def mcu_read(self, addr, length, memory):
        """The MCU's internal-test block once 1 was written to it, or None for plain memory."""
        if addr != INNER or length < 7 or memory.read(INNER, 1)[0] != 1:
            return None
        return self.inner_block(MCU_SLOT, length)

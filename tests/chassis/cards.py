"""Card models of the emulated chassis: what each kind of card in a slot answers.

Every card keeps register memory per target (FPGA, MCU): writes are stored and acknowledged
with 0, reads answer what was written (zeros elsewhere). A kind adds to that in its ANSWERS
table: per (target, address) a method that builds the read answer or handles the write. The
chassis file can preset any memory of a card.
"""

import struct

import codec
from memory import Memory

FPGA, MCU = codec.FLAG_FPGA, codec.FLAG_MCU
TARGETS = {'fpga': FPGA, 'mcu': MCU}

SLOT_GROUP_ADDR = 0x1000       # SUBCARD_SLOT_GROUP: five group codes, 0xFF = free entry
SLOT_GROUP_LEN = 5
AUX_BOARD_SLOT = 202
MVR_SLOT = 60

# Version blocks every card with an MCU keeps (MCU target).
SUB_REMARK = 0x18201000          # 256 bytes: bytes 4-7 version numbers, 8-127 brief text
SUB_FILE_REMARKS = 0x18300000    # + 0x100 per file, same layout
SUB_INTERNAL = 0x18400000        # version texts of 32 bytes, one per file
REMARK_LEN = 256
TEXT_LEN = 32


def num(v):
    """Numbers of the chassis file and the control socket: ints or '0x..' strings."""
    if isinstance(v, bool):
        raise ValueError('not a number: %r' % (v,))
    if isinstance(v, int):
        return v
    return int(str(v), 0)


def hexbytes(v):
    """Byte strings of the chassis file: hex text (spaces allowed) or a list of ints."""
    if isinstance(v, list):
        return bytes(num(x) for x in v)
    return bytes.fromhex(str(v).replace(' ', ''))


VERSION_KEYS = {'version', 'brief', 'remark', 'file_remarks', 'internal', 'boot_text'}


def check_keys(desc, allowed, where):
    """Refuses keys a description does not know (a typo would silently keep a default);
    keys starting with '_' are notes."""
    if not isinstance(desc, dict):
        raise ValueError('%s: not an object' % where)
    unknown = sorted(k for k in desc if k not in allowed and not k.startswith('_'))
    if unknown:
        raise ValueError('%s: unknown keys %s' % (where, ', '.join(unknown)))


def text(value, width):
    raw = value.encode('ascii')
    if len(raw) > width:
        raise ValueError('text %r is longer than %d bytes' % (value, width))
    return raw.ljust(width, b'\0')


def remark_block(version, brief):
    if len(version) != 4:
        raise ValueError('"version" needs 4 numbers')
    block = bytearray(REMARK_LEN)
    block[4:8] = bytes(num(v) for v in version)
    block[8:128] = text(brief, 120)
    return bytes(block)


def version_memory(memory, desc, internal_len, boot_at, default_text):
    """Presets the version blocks: "version" [4 numbers], "brief", "remark" and
    "file_remarks" (hex, overriding), "internal" [texts of 32 bytes], "boot_text" (at byte
    boot_at of the internal block, when the board keeps one there)."""
    remark = remark_block(desc.get('version', [1, 0, 0, 0]), desc.get('brief', 'emulated'))
    memory.write(SUB_REMARK, hexbytes(desc['remark']) if 'remark' in desc else remark)
    files = desc.get('file_remarks', [])
    for ch in range(4):
        block = hexbytes(files[ch]) if ch < len(files) else remark
        memory.write(SUB_FILE_REMARKS + 0x100 * ch, block)
    internal = bytearray(internal_len)
    for i, t in enumerate(desc.get('internal', [default_text])):
        internal[i * TEXT_LEN:(i + 1) * TEXT_LEN] = text(t, TEXT_LEN)
    if boot_at is not None:
        internal[boot_at:boot_at + TEXT_LEN] = text(desc.get('boot_text', 'boot_1.0'), TEXT_LEN)
    memory.write(SUB_INTERNAL, bytes(internal[:internal_len]))


def fpga_of_slot(slot):
    """FPGA A relays the input slots 0-19 and the odd slots 21-59; B the rest."""
    if slot <= 19 or (21 <= slot <= 59 and slot % 2 == 1):
        return 'A'
    return 'B'


def wire_model(model):
    """Model id a card answers to on the wire (two sending cards share 0x7B46)."""
    return 0x7B46 if model in (0x7B4A, 0x7B48) else model


class CardAnswer:
    """What a card gives back: its acknowledge byte and, for reads, the data."""

    def __init__(self, ack=0, data=None):
        self.ack = ack
        self.data = data


class Card:
    kind = 'card'
    # (target, address) -> method name; a read method returns bytes (None: plain memory), a
    # write method returns an acknowledge byte (None: store and acknowledge 0).
    ANSWERS = {
        (MCU, SLOT_GROUP_ADDR): 'slot_group',
    }
    # Bytes a version-2 read without data head returns, by address (the frame does not say).
    V2_READ_SIZES = {}
    V2_READ_DEFAULT = 32
    INTERNAL_LEN = 256       # version texts kept at SUB_INTERNAL
    BOOT_AT = None
    DEFAULT_TEXT = 'app_card_1.0'
    KEYS = {'slot', 'model_id', 'protocol', 'kind', 'groups', 'link', 'memory',
            'v2_read_sizes'} | VERSION_KEYS

    def __init__(self, desc):
        check_keys(desc, self.KEYS, 'card in slot %s' % desc.get('slot'))
        self.slot = num(desc['slot'])
        self.model = num(desc['model_id'])
        self.protocol = num(desc.get('protocol', 1))
        if self.protocol not in (1, 2):
            raise ValueError('slot %d: protocol must be 1 or 2' % self.slot)
        self.fpga = fpga_of_slot(self.slot)
        self.groups = [num(g) for g in desc.get('groups', [])]
        self.memory = {FPGA: Memory(), MCU: Memory()}
        self.v2_sizes = dict(self.V2_READ_SIZES)
        self.v2_sizes.update({num(a): num(n) for a, n in desc.get('v2_read_sizes', {}).items()})
        self.desc = desc
        self.writes = 0
        self.powered = True                          # the back-board MCU switches it
        self.link_up = bool(desc.get('link', True))  # its PHY link to the auxiliary board
        self.chassis = None                          # set when it goes into a slot
        version_memory(self.memory[MCU], desc, self.INTERNAL_LEN, self.BOOT_AT,
                       self.DEFAULT_TEXT)
        for target, regs in desc.get('memory', {}).items():
            for addr, data in regs.items():
                self.memory[TARGETS[target]].write(num(addr), hexbytes(data))

    @property
    def wire_model(self):
        return wire_model(self.model)

    def accepts_model(self, model):
        return model in (codec.ANY_MODEL, self.model, self.wire_model)

    def state(self):
        return {'slot': self.slot, 'kind': self.kind, 'model_id': self.model,
                'protocol': self.protocol, 'fpga': self.fpga, 'groups': self.groups,
                'writes': self.writes, 'powered': self.powered, 'link': self.link_up}

    # -- requests --

    def handle(self, req):
        """Answers one decoded request addressed to this card."""
        target = req.flag if req.flag in (FPGA, MCU) else MCU
        addr = req.eff_addr
        method = self.ANSWERS.get((target, addr))
        if req.is_write:
            self.writes += 1
            ack = getattr(self, method)(req) if method else None
            if ack is None:
                self.memory[target].write(addr, req.data)
                ack = 0
            return CardAnswer(ack)
        size = req.want
        if size is None:
            size = self.v2_sizes.get(addr, self.V2_READ_DEFAULT)
        data = getattr(self, method)(req, size) if method else None
        if data is None:
            data = self.memory[target].read(addr, size)
        return CardAnswer(0, data)

    def slot_group(self, req, size=None):
        if size is not None:       # read back: the list as last taught
            codes = self.groups[:SLOT_GROUP_LEN]
            return bytes(codes + [0xFF] * (SLOT_GROUP_LEN - len(codes)))[:size]
        if len(req.data) != SLOT_GROUP_LEN:
            return None            # not a group list: plain memory
        self.groups = [b for b in req.data if b not in (0, 0xFF)]
        return 0


class InputCard(Card):
    kind = 'input'


class OutputCard(Card):
    kind = 'output'


class SendingCard(Card):
    kind = 'sending'


class MultiviewerCard(Card):
    kind = 'multiviewer'


class IPDecodingCard(Card):
    kind = 'ip'


class AuxBoard(Card):
    """The auxiliary board itself, slot 202 behind FPGA B: its MCU's status blocks."""
    kind = 'aux'
    ANSWERS = {
        **Card.ANSWERS,
        (MCU, 0x0): 'base_info',       # BACKBOADR_BASEINFO, 19 bytes
        (MCU, 0x100): 'condition',     # BACKBOADR_CONDITION, 6 bytes
        (MCU, 0x106): 'phy_link',      # BACKBOADR_PHYLINK, 13 bytes
    }
    INTERNAL_LEN = 240                 # MCU text, then the boot text at byte 32
    BOOT_AT = 32
    DEFAULT_TEXT = 'app_aux_mcu_1.0'
    KEYS = Card.KEYS | {'hardware_version', 'sn', 'condition'}

    def __init__(self, desc):
        super().__init__(desc)
        self.hardware_version = num(desc.get('hardware_version', 0x100))
        self.sn = hexbytes(desc.get('sn', '1122334455667788')).ljust(8, b'\0')[:8]
        cond = desc.get('condition', {})
        self.cond_values = [num(cond.get(k, d)) for k, d in
                            (('temp_mcu', 40), ('temp_fpga', 45), ('volt', 120))]

    def base_info(self, req, size):
        info = struct.pack('<HHH8sBBHB', 0x0001, 0x0001, self.hardware_version, self.sn, 1, 1,
                           self.model, AUX_BOARD_SLOT)
        return info[:size].ljust(size, b'\0')

    def condition(self, req, size):
        return struct.pack('<3H', *self.cond_values)[:size].ljust(size, b'\0')

    def phy_link(self, req, size):
        return phy_link_block(self.chassis.slots.values())[:size].ljust(size, b'\0')


def phy_link_block(cards):
    """InputPHY u32, OutputPHY u32, MvrPHY u8, InputPHY_Ex u32 of the cards whose link is up."""
    inputs = outputs = mvr = 0
    for card in cards:
        if not (card.powered and card.link_up) or card.slot > MVR_SLOT:
            continue
        s = card.slot
        if s <= 19:
            inputs |= 1 << s
        elif s == MVR_SLOT:
            mvr |= 1
        elif s % 2:
            inputs |= 1 << (20 + (s - 21) // 2)
        else:
            outputs |= 1 << ((s - 20) // 2)
    return struct.pack('<IIBI', inputs & 0xFFFFFFFF, outputs, mvr, inputs >> 32)


# Which model is which kind of card; a "kind" in the chassis file wins.
KINDS = {
    'input': InputCard,
    'output': OutputCard,
    'sending': SendingCard,
    'multiviewer': MultiviewerCard,
    'ip': IPDecodingCard,
    'aux': AuxBoard,
    'card': Card,
}
MODEL_KINDS = {
    0x7B00: 'input', 0x7B03: 'input', 0x7B05: 'input', 0x7B09: 'input',
    0x7B40: 'output', 0x7B41: 'output', 0x7B49: 'output',
    0x7B46: 'sending', 0x7B48: 'sending', 0x7B4A: 'sending',
    0x7B47: 'multiviewer',
    0x7B87: 'aux',
}


def make_card(desc):
    kind = desc.get('kind') or MODEL_KINDS.get(num(desc['model_id']))
    if kind is None:
        kind = 'input' if fpga_of_slot(num(desc['slot'])) == 'A' else 'output'
    if kind not in KINDS:
        raise ValueError('unknown card kind %r' % kind)
    return KINDS[kind](desc)


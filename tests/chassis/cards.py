"""Card models of the emulated chassis: what each kind of card in a slot answers.

Every card keeps register memory per target (FPGA, MCU): writes are stored and acknowledged
with 0, reads answer what was written (zeros elsewhere). A kind adds to that in its READS table
(per (target, address) the method that builds the answer from the card's state) and its WRITES
table (the method that takes the write). The chassis file can preset any memory of a card;
the tables win over it at their addresses.
"""

import struct

import codec
import upgrade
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


def fit(data, size):
    """Exactly size bytes: cut, or padded with zeros."""
    return bytes(data[:size]).ljust(size, b'\0')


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
    # (target, address) -> method name. A read method (req, size) returns the bytes (None:
    # plain memory); a write method (req) returns the acknowledge byte (None: store, ack 0).
    READS = {
        (MCU, SLOT_GROUP_ADDR): 'read_slot_group',     # SUBCARD_SLOT_GROUP
    }
    WRITES = {
        (MCU, SLOT_GROUP_ADDR): 'write_slot_group',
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
        self.v2_sizes = self.default_v2_sizes()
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

    def default_v2_sizes(self):
        return dict(self.V2_READ_SIZES)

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
        selfcheck = getattr(self.chassis, 'selfcheck', None)
        if req.is_write:
            self.writes += 1
            if selfcheck:
                selfcheck.on_write(self, req)
            method = self.WRITES.get((target, addr))
            ack = getattr(self, method)(req) if method else None
            if target == MCU and not method:
                handled, ack = upgrade.card_write(self, addr, req.data)
            if ack is None:
                self.memory[target].write(addr, req.data)
                ack = 0
            return CardAnswer(ack)
        size = req.want
        if size is None:
            size = self.v2_sizes.get(addr, self.V2_READ_DEFAULT)
        method = self.READS.get((target, addr))
        data = selfcheck.read(self, req, size) if selfcheck else None
        if data is None and method:
            data = getattr(self, method)(req, size)
        if data is None and target == MCU:
            data = upgrade.card_read(self, addr, size)
        if data is None:
            data = self.memory[target].read(addr, size)
        return CardAnswer(0, data)

    def read_slot_group(self, req, size):
        codes = self.groups[:SLOT_GROUP_LEN]
        return fit(bytes(codes + [0xFF] * (SLOT_GROUP_LEN - len(codes))), size)

    def write_slot_group(self, req):
        if len(req.data) != SLOT_GROUP_LEN:
            return None            # not a group list: plain memory
        self.groups = [b for b in req.data if b not in (0, 0xFF)]
        return 0


# -- status blocks the cards answer --------------------------------------------------------

INTERFACES = 4
SRC_INFO = '<BBB9H5B'            # input_source_info_t, 26 bytes
SRC_FIELDS = ('source_code', 'isInterlace', 'timing_state', 'HActive', 'VActive', 'framerate',
              'Htotal', 'Vtotal', 'HSync', 'VSync', 'H_BackPorch', 'V_BackPorch', 'color_space',
              'sampleRate', 'bit_Depth', 'conncetCapacity', 'HDCPEncryted')


def source_block(src):
    """The 26 bytes of one interface's source information; missing fields are 0."""
    unknown = set(src) - set(SRC_FIELDS)
    if unknown:
        raise ValueError('source: unknown fields %s' % ', '.join(sorted(unknown)))
    return struct.pack(SRC_INFO, *(num(src.get(k, 0)) for k in SRC_FIELDS))


class StatusCard(Card):
    """A card that reports base information, temperatures and per-interface signals.

    Fields of its description: "interfaces" [4 interface types], "hardware_version", "sn",
    "temps" [card, FPGA A, FPGA B], "voltage", "hpd" [4 signal bytes], "chip_type".
    """
    KEYS = Card.KEYS | {'interfaces', 'hardware_version', 'sn', 'temps', 'voltage', 'hpd',
                        'chip_type'}
    SET_KEYS = {'interfaces', 'temps', 'voltage', 'hpd'}   # what "set_card" may change
    DEFAULT_INTERFACES = [5] * INTERFACES                   # HDMI 1.4

    def __init__(self, desc):
        super().__init__(desc)
        self.hardware_version = num(desc.get('hardware_version', 0x100))
        self.sn = fit(hexbytes(desc.get('sn', '00000000000000%02x' % self.slot)), 8)
        self.chip_type = num(desc.get('chip_type', 0))
        self.set(desc, initial=True)

    def set(self, desc, initial=False):
        """Takes the changeable fields of a description (all of them at creation)."""
        if not initial:
            unknown = set(desc) - self.SET_KEYS
            if unknown:
                raise ValueError('cannot set %s' % ', '.join(sorted(unknown)))
        if initial or 'interfaces' in desc:
            self.interfaces = [num(x) for x in desc.get('interfaces', self.DEFAULT_INTERFACES)]
            if len(self.interfaces) != INTERFACES:
                raise ValueError('"interfaces" needs %d types' % INTERFACES)
        if initial or 'temps' in desc:
            self.temps = [num(x) for x in desc.get('temps', [40, 45, 46])]
            if len(self.temps) != 3:
                raise ValueError('"temps" needs 3 values: card, FPGA A, FPGA B')
        if initial or 'voltage' in desc:
            self.voltage = num(desc.get('voltage', 120))
        if initial or 'hpd' in desc:     # None: the signals decide
            self.hpd = None if desc.get('hpd') is None else list(hexbytes(desc['hpd']))

    def hpd_bytes(self, count):
        return fit(bytes(self.hpd) if self.hpd is not None else b'\x01' * count, count)

    # SubCard_BaseInfo_t, 35 bytes: company u16, protocol u16, hardware u16, SN 8, MCU and FPGA
    # run modes, model u16 @16, slot @18, interface types @19, 4 reserved, temperature @27,
    # FPGA A @29, FPGA B @31, voltage @33.
    def base_info_block(self):
        return struct.pack('<HHH8sBBHB4B4sHHHH', 1, 1, self.hardware_version, self.sn, 1, 1,
                           self.model, self.slot, *self.interfaces, bytes(4), *self.temps,
                           self.voltage)

    def base_info(self, req, size):
        return fit(self.base_info_block(), size)

    def chip(self, req, size):
        return fit(bytes([self.chip_type]), size)

    def temperatures(self, req, size):       # FPGA A and FPGA B, u16 each
        return fit(struct.pack('<2H', *self.temps[1:]), size)

    def hpd_status(self, req, size):
        return self.hpd_bytes(size)

    def set_state(self):
        return {'interfaces': self.interfaces, 'temps': self.temps, 'hpd': self.hpd}


# Input OSD (functions 10, 11, 12): the configuration block per interface, the DMA set-up
# and the bitmap packets, which land one after the other from the set-up's address.
OSD_CFG_ADDR, OSD_CFG_STEP = 0x2000700, 0x20
OSD_DMA_CFG_ADDR, OSD_DMA_DATA_ADDR = 0x2070000, 0x2090000
OSD_CFG = '<6HIBBBB'      # InputOSDCFG, 20 bytes
OSD_CFG_FIELDS = ('weight', 'heigth', 'x', 'y', 'blender_weight', 'blender_heigth', 'base_addr',
                  're_back', 'alpha', 'en', 'update')
OSD_DMA_CFG = '<HHHIB'    # InputDMACfg, 11 bytes: h_len, v_len, h_feed, base_addr, cfg_done
OSD_REGION, OSD_BUFFER = 0x40000, 0x20000


def osd_buffers(ch):
    """The two buffers of interface ch: region (ch + 4) x 256 KiB, halves of 128 KiB."""
    start = (ch + 4) * OSD_REGION
    return (start, start + OSD_BUFFER)


class InputCard(StatusCard):
    """Input card, behind FPGA A, always version 1. "sources": one object per interface with
    the fields of SRC_FIELDS (timing_state 1 = a signal, framerate in 0.01 Hz)."""
    kind = 'input'
    READS = {
        **Card.READS,
        (MCU, 0x0): 'base_info',                                # INPUTCARD_BASICINFO
        (MCU, 0x1D): 'temperatures',                            # READ_SUB_TEMP
        (MCU, 0x23): 'hpd_status',                              # INPUTCARD_HPD_STATUS
        **{(MCU, 0x1000000 + 0x20 * ch): 'source_info' for ch in range(INTERFACES)},
        **{(MCU, 0x3001000 + 0x200 * ch): 'read_edid' for ch in range(INTERFACES)},
    }
    WRITES = {
        **Card.WRITES,
        **{(MCU, 0x3000000 + 0x20 * ch): 'write_timing' for ch in range(INTERFACES)},
        **{(MCU, 0x3001000 + 0x200 * ch): 'write_edid' for ch in range(INTERFACES)},
        **{(MCU, 0x3000 + ch): 'write_csc' for ch in range(INTERFACES)},
        (MCU, 0x2000): 'write_vga_regulate',                    # INPUTCARD_VGAREGULATE
        **{(MCU, OSD_CFG_ADDR + OSD_CFG_STEP * ch): 'write_osd' for ch in range(INTERFACES)},
        (MCU, OSD_DMA_CFG_ADDR): 'write_osd_dma_cfg',           # INPUTCARD_DMACFG
        (MCU, OSD_DMA_DATA_ADDR): 'write_osd_dma_data',         # INPUTCARD_DMADATA
    }
    KEYS = StatusCard.KEYS | {'sources', 'edid'}
    SET_KEYS = StatusCard.SET_KEYS | {'sources', 'dma_refuse'}

    def __init__(self, desc):
        super().__init__(desc)
        # "edid": hex of the 256 bytes per interface the card starts with (zeros otherwise).
        edid = desc.get('edid', [])
        self.edid = [fit(hexbytes(edid[ch]) if ch < len(edid) else b'', self.EDID_LEN)
                     for ch in range(INTERFACES)]
        self.timings = [None] * INTERFACES
        self.vga_regulate = [0] * INTERFACES
        self.csc = [None] * INTERFACES
        self.ddr = Memory()                 # OSD memory: four regions of two buffers
        self.osd = [None] * INTERFACES      # last OSD block per interface
        self.osd_shown = [0] * INTERFACES   # buffer on display (applied with update 1), 0 none
        self.osd_dma = None                 # transfer under way: addr, length, received
        self.osd_complete = {}              # buffer -> True once a whole bitmap landed there
        self.dma_refuse = None              # {"after": packets taken first, "count": refused}

    def set(self, desc, initial=False):
        super().set(desc, initial)
        if 'dma_refuse' in desc:
            # "dma_refuse": {"after": n, "count": k} refuses (and drops) the k DMA packets that
            # follow the next n; null clears it.
            r = desc['dma_refuse']
            if r is not None:
                check_keys(r, {'after', 'count'}, 'dma_refuse')
                r = {'after': num(r.get('after', 0)), 'count': num(r.get('count', 1))}
            self.dma_refuse = r
        if initial or 'sources' in desc:
            sources = desc.get('sources', [])
            if len(sources) > INTERFACES:
                raise ValueError('"sources" holds at most %d interfaces' % INTERFACES)
            self.sources = [source_block(s) for s in sources]
            self.sources += [source_block({})] * (INTERFACES - len(self.sources))

    def hpd_bytes(self, count):
        if self.hpd is not None:
            return fit(bytes(self.hpd), count)
        return fit(bytes(s[2] for s in self.sources), count)   # signal = timing_state

    def source_info(self, req, size):
        return fit(self.sources[(req.eff_addr - 0x1000000) // 0x20], size)

    # -- interface settings the daemon writes --------------------------------------------
    # INPUTCARD_INTFTIMINGCFG, 25 bytes: interface_no (0; the interface is the channel), the
    # eleven u16 of the timing, Capacity_Change_Switch, templateOperationType.
    TIMING = '<B11HBB'
    TIMING_FIELDS = ('interface_no', 'Hori_Total', 'Hori_ActiveWidth', 'Hori_FrontPorch',
                     'Hori_Sync', 'Hori_Polarity', 'Vert_Total', 'Vert_ActiveWidth',
                     'Vert_FrontPorch', 'Vert_Sync', 'Vert_Polarity', 'Frame_Rate',
                     'Capacity_Change_Switch', 'templateOperationType')
    EDID_LEN = 256

    def violation(self, what, problems):
        if self.chassis is not None:
            self.chassis.events.emit('violation', what=what, problems=problems, slot=self.slot)

    def write_timing(self, req):
        ch = (req.eff_addr - 0x3000000) // 0x20
        if len(req.data) != struct.calcsize(self.TIMING):
            self.violation('timing', ['%d bytes, not 25' % len(req.data)])
            return 1
        block = dict(zip(self.TIMING_FIELDS, struct.unpack(self.TIMING, req.data)))
        if block['interface_no'] != 0:
            self.violation('timing', ['interface_no %d, not 0' % block['interface_no']])
        self.timings[ch] = block
        return None                  # kept in memory as well

    def write_edid(self, req):
        ch = (req.eff_addr - 0x3001000) // 0x200
        if len(req.data) != self.EDID_LEN + 1 or req.data[0] != 0:
            self.violation('edid', ['EDID write of %d bytes starting %s'
                                    % (len(req.data), req.data[:1].hex())])
            return 1
        self.edid[ch] = bytes(req.data[1:])
        return 0

    def read_edid(self, req, size):
        return fit(self.edid[(req.eff_addr - 0x3001000) // 0x200], size)

    def write_vga_regulate(self, req):
        if len(req.data) != 1 or req.data[0] >= INTERFACES:
            return None              # the function settings share the address
        self.vga_regulate[req.data[0]] += 1
        return 0

    def write_csc(self, req):
        if len(req.data) != 1:
            self.violation('csc', ['%d bytes, not 1' % len(req.data)])
            return 1
        self.csc[req.eff_addr - 0x3000] = req.data[0]
        return 0

    def state(self):
        return {**super().state(), 'timings': self.timings,
                'edid': [e.hex() for e in self.edid], 'vga_regulate': self.vga_regulate,
                'csc': self.csc, 'osd': self.osd, 'osd_shown': self.osd_shown,
                'osd_dma': dict(self.osd_dma) if self.osd_dma else None,
                'dma_refuse': self.dma_refuse}

    # -- input OSD: configuration per interface, DMA of the bitmap into the OSD memory --------

    def write_osd(self, req):
        ch = (req.eff_addr - OSD_CFG_ADDR) // OSD_CFG_STEP
        if len(req.data) != struct.calcsize(OSD_CFG):
            self.violation('osd', ['%d bytes, not 20' % len(req.data)])
            return 1
        block = dict(zip(OSD_CFG_FIELDS, struct.unpack(OSD_CFG, bytes(req.data))))
        problems = []
        if block['re_back'] != 0:
            problems.append('re_back %d, not 0' % block['re_back'])
        if block['alpha'] > 128:
            problems.append('alpha %d above 128' % block['alpha'])
        if block['en']:
            if block['base_addr'] not in osd_buffers(ch):
                problems.append('base_addr 0x%X is no buffer of interface %d' % (block['base_addr'], ch))
            elif block['update'] and not self.osd_complete.get(block['base_addr']):
                problems.append('buffer 0x%X shown before its bitmap arrived whole' % block['base_addr'])
            if block['weight'] * block['heigth'] * 4 > OSD_BUFFER:
                problems.append('%dx%d does not fit a buffer' % (block['weight'], block['heigth']))
        if problems:
            self.violation('osd', problems)
        self.osd[ch] = block
        if block['update']:
            self.osd_shown[ch] = block['base_addr'] if block['en'] else 0
        return None

    def write_osd_dma_cfg(self, req):
        if len(req.data) != struct.calcsize(OSD_DMA_CFG):
            self.violation('osd_dma', ['%d bytes, not 11' % len(req.data)])
            return 1
        h_len, v_len, h_feed, addr, done = struct.unpack(OSD_DMA_CFG, bytes(req.data))
        problems = []
        if done != 1:
            problems.append('cfg_done %d, not 1' % done)
        if h_feed != h_len:
            problems.append('h_feed %d, h_len %d' % (h_feed, h_len))
        ch = next((c for c in range(INTERFACES) if addr in osd_buffers(c)), None)
        if ch is None:
            problems.append('base_addr 0x%X is no OSD buffer' % addr)
        elif addr == self.osd_shown[ch]:
            problems.append('DMA into buffer 0x%X while it is on display' % addr)
        length = h_len * v_len * 4
        if length > OSD_BUFFER:
            problems.append('%d bytes do not fit a buffer' % length)
        if problems:
            self.violation('osd_dma', problems)
        self.osd_dma = {'addr': addr, 'length': length, 'received': 0, 'h_len': h_len, 'v_len': v_len}
        self.osd_complete[addr] = length == 0
        return None

    def write_osd_dma_data(self, req):
        if self.osd_dma is None:
            self.violation('osd_dma', ['data without a DMA configuration'])
            return 1
        r = self.dma_refuse
        if r is not None:
            if r['after'] > 0:
                r['after'] -= 1
            elif r['count'] > 0:
                r['count'] -= 1
                if r['count'] == 0:
                    self.dma_refuse = None
                return 1                  # refused: the packet is not taken
        d = self.osd_dma
        if d['received'] + len(req.data) > d['length']:
            self.violation('osd_dma', ['%d bytes past the %d of the transfer'
                                       % (d['received'] + len(req.data) - d['length'], d['length'])])
            return 1
        self.ddr.write(d['addr'] + d['received'], req.data)
        d['received'] += len(req.data)
        if d['received'] == d['length']:
            self.osd_complete[d['addr']] = True
        return 0




EDID_ADDR, EDID_STEP, EDID_LEN = 0x4003000, 0x100, 256
# DMA into an output card's picture memory: a configuration block (OUTPUTCARD_DMACFG) names the
# target address, then each data piece (OUTPUTCARD_DMADATA) lands after the one before.
DMA_CFG_ADDR, DMA_DATA_ADDR = 0xD00, 0x100000
DMA_CFG = '<IIIIBB'   # _image_dma_info_t: pic_width, pic_height, data_width, addr, en, hp_bank


class OutputCard(StatusCard):
    """Output card behind FPGA B. Its base-information read is taken both as the base
    information and as the hardware-information layout (model from bytes 1-4, slot from byte
    5), so the version-1 answer serves both; version-2 cards answer the 24-byte hardware
    information. "links": 36 link bytes of the protocol-2 base information (hex)."""
    kind = 'output'
    READS = {
        **Card.READS,
        (MCU, 0x0): 'basic_info',          # OUTPUTCARD_BASICINFO / PROTOCOL2_BASICINFO ch 0
        (MCU, 0x10): 'temperatures',       # PROTOCOL2_BASICINFO ch 16 (version 2)
        (MCU, 0x16): 'links',              # PROTOCOL2_BASICINFO ch 22
        (MCU, 0x1D): 'temperatures',       # READ_SUB_TEMP
        (MCU, 0x23): 'hpd_status',         # OUTPUTCARD_HPD_STATUS, version 1
        (MCU, 0x1020000): 'hpd_status',    # OUTPUTCARD_HPD_STATUS, version 2
        (MCU, 0x4000): 'interrupt_record',  # OUTPUTCARD_INTERRUPT
        **{(MCU, EDID_ADDR + EDID_STEP * ch): 'edid' for ch in range(INTERFACES)},
    }
    WRITES = {
        **Card.WRITES,
        (FPGA, DMA_CFG_ADDR): 'dma_config',
        (FPGA, DMA_DATA_ADDR): 'dma_data',
    }
    KEYS = StatusCard.KEYS | {'links', 'interrupt', 'edid'}
    SET_KEYS = StatusCard.SET_KEYS | {'interrupt', 'edid'}
    V2_READ_SIZES = {0x0: 24, 0x1020000: 4}
    HW_INFO_LEN = 24
    P2_INFO_LEN = 58

    def __init__(self, desc):
        super().__init__(desc)
        self.link_bytes = fit(hexbytes(desc.get('links', '')), 36)
        self.ddr = Memory()       # picture memory (OSD text and pictures, backgrounds)
        self.dma = None           # the transfer under way: {"addr", "received", config fields}

    def state(self):
        s = super().state()
        s['dma'] = dict(self.dma) if self.dma else None
        return s

    def dma_config(self, req):
        if len(req.data) != struct.calcsize(DMA_CFG):
            return None
        w, h, data_width, addr, en, hp = struct.unpack(DMA_CFG, bytes(req.data))
        self.dma = {'addr': addr, 'received': 0, 'width': w, 'height': h, 'data_width': data_width,
                    'en': en, 'hp_bank': hp}
        self.memory[FPGA].write(DMA_CFG_ADDR, req.data)
        return 0

    def dma_data(self, req):
        if self.dma is None:
            return None           # no transfer configured: plain memory
        self.ddr.write(self.dma['addr'] + self.dma['received'], req.data)
        self.dma['received'] += len(req.data)
        return 0

    def set(self, desc, initial=False):
        """"interrupt": the entries of its interrupt record, [{"type": n, "value": hex}];
        the first entry of type 0 carries the work status in its first byte."""
        super().set(desc, initial)
        if initial or 'interrupt' in desc:
            record = bytearray()
            entries = desc.get('interrupt') or []
            for e in entries:
                check_keys(e, {'type', 'value'}, 'interrupt entry')
                value = hexbytes(e.get('value', ''))
                record += struct.pack('<BH', num(e['type']), len(value)) + value
            self.interrupt = bytes([len(entries)]) + bytes(record)
        if initial or 'edid' in desc:
            # "edid": per interface the 256 bytes of the display on it (hex), null for none
            edids = desc.get('edid') or []
            if len(edids) > INTERFACES:
                raise ValueError('"edid" holds at most %d interfaces' % INTERFACES)
            self.edids = [fit(hexbytes(e or ''), EDID_LEN) for e in edids]
            self.edids += [bytes(EDID_LEN)] * (INTERFACES - len(self.edids))

    def edid(self, req, size):           # OUTPUTCARD_INTERFACREADEDID
        return fit(self.edids[(req.eff_addr - EDID_ADDR) // EDID_STEP], size)

    def interrupt_record(self, req, size):
        return fit(self.interrupt, size)

    def basic_info(self, req, size):
        if size == self.HW_INFO_LEN and self.protocol == 2:
            return self.hw_info()
        if size == self.P2_INFO_LEN:
            return self.protocol2_info()
        block = bytearray(self.base_info_block())
        # st_hw_info_t over the same bytes: device index, model u32 @1, slot @5
        block[0:6] = struct.pack('<BIB', 0, self.model, self.slot)
        return fit(block, size)

    def hw_info(self):
        # st_hw_info_t: index, model u32, slot, hw version 3, board id u16, year u16, month,
        # day, hour, minute, second, ms u16, tick u32
        return struct.pack('<BIB3sHHBBBBBHI', 0, self.model, self.slot, b'\x01\x00\x00', 1,
                           2026, 1, 1, 0, 0, 0, 0, 0)

    def protocol2_info(self):
        # st_protocol2_base_info_t: company, protocol, SN 8, run modes, temperature, FPGA A,
        # FPGA B, voltage, 36 link bytes
        return struct.pack('<HH8sBBHHHH36s', 1, 2, self.sn, 1, 1, *self.temps, self.voltage,
                           self.link_bytes)

    def links(self, req, size):
        return fit(self.link_bytes, size)


SENDER_CFG_ADDR, SENDER_WRITE_ADDR, SENDER_READ_ADDR = 0x6000000, 0x6010000, 0x6020000
SENDER_DIRECTION_ADDR = 0x4005000      # SERDER_DIRECTION: Sender_Slot_timming_t
SENDER_TIMING = '<BHHH'                # direction, width, height, refresh (0.01 Hz)
REG_CARD_MODE, REG_SPLICE_MODE = 0x020001DA, 0xFBF0000D
REG_HEAD, REG_MIN = 18, 20


def register_checksum(frame):
    return (0x5555 + sum(frame[2:])) & 0xFFFF


def parse_register_frame(data):
    """(destination, device type, board, code, register, data) of a register frame, or None."""
    if len(data) < REG_MIN or data[0:2] != b'\x55\xAA':
        return None
    dest, dev = data[5], data[6]
    board, code, _ptype, reg, length = struct.unpack_from('<HBBIH', data, 8)
    carried = length if code == 1 else 0          # a read frame only names the length
    if len(data) != carried + REG_MIN:
        return None
    if struct.unpack_from('<H', data, REG_HEAD + carried)[0] != register_checksum(data[:REG_HEAD + carried]):
        return None
    body = bytes(data[REG_HEAD:REG_HEAD + carried])
    return dest, dev, board, code, reg, length, body


def register_reply(request, ack, body):
    """The card's reply to a register frame: the request's head with its ACK, then the data."""
    head = bytearray(request[:REG_HEAD])
    head[2] = ack
    head[4], head[5] = request[5], request[4]          # answered back to the source
    struct.pack_into('<H', head, 16, len(body))
    frame = bytes(head) + body
    return frame + struct.pack('<H', register_checksum(frame))


class SendingCard(OutputCard):
    """Sending card (0x7B46 two-in-one, 0x7B48, 0x7B4A); its four firmware files. Register
    frames over function 49 (write) and 50 (read) reach its parameter table, keyed by device
    type and register; "registers": {"<dev>:<register hex>": hex} preloads it, "register_ack"
    the ACK its replies carry."""
    kind = 'sending'
    DEFAULT_TEXT = 'app_sender_1.0'
    KEYS = OutputCard.KEYS | {'registers', 'register_ack'}
    WRITES = {
        **OutputCard.WRITES,
        (MCU, SENDER_CFG_ADDR): 'write_sender_no',
        (MCU, SENDER_WRITE_ADDR): 'write_register',
        (MCU, SENDER_READ_ADDR): 'write_register',     # a read frame, answered by the next read
        (MCU, SENDER_DIRECTION_ADDR): 'write_direction',
    }
    READS = {
        **OutputCard.READS,
        (MCU, SENDER_READ_ADDR): 'read_register',
    }

    def __init__(self, desc):
        super().__init__(desc)
        self.sender_no = None
        self.registers = {}
        self.register_ack = num(desc.get('register_ack', 0))
        self.register_frames = []                      # every valid frame taken, in order
        self.bad_register_frames = 0
        self.last_read = None
        self.direction = None                          # the last direction and resolution taken
        self.direction_writes = 0
        for key, value in desc.get('registers', {}).items():
            dev, reg = key.split(':')
            self.registers[(num(dev), num(reg))] = hexbytes(value)

    def write_sender_no(self, req):
        if len(req.data) != 1:
            return 1
        self.sender_no = req.data[0]
        return 0

    def write_direction(self, req):
        if len(req.data) != struct.calcsize(SENDER_TIMING):
            return 1
        d, w, h, r = struct.unpack(SENDER_TIMING, bytes(req.data))
        self.direction = {'direction': d, 'width': w, 'height': h, 'refresh': r}
        self.direction_writes += 1
        return 0

    def register_byte(self, reg):
        """The one-byte register as the card holds it (device type 0), None before a write."""
        value = self.registers.get((0, reg))
        return value[0] if value else None

    def write_register(self, req):
        frame = parse_register_frame(req.data)
        if frame is None:
            self.bad_register_frames += 1
            return 1
        dest, dev, _board, code, reg, length, body = frame
        self.register_frames.append({'dest': dest, 'dev': dev, 'code': code, 'reg': reg,
                                     'data': body.hex()})
        if code == 1:
            self.registers[(dev, reg)] = body
        else:
            self.last_read = bytes(req.data)
        return 0

    def read_register(self, req, size):
        # A version-2 read carries the register frame as its read command; a version-1 read
        # answers the read frame written last.
        request = bytes(req.data) if req.data else self.last_read
        frame = parse_register_frame(request) if request else None
        if frame is None:
            self.bad_register_frames += 1
            return fit(b'', size)
        dest, dev, _board, code, reg, length, _ = frame
        if req.data:
            self.register_frames.append({'dest': dest, 'dev': dev, 'code': code, 'reg': reg, 'data': ''})
        body = fit(self.registers.get((dev, reg), b''), length)
        return fit(register_reply(request, self.register_ack, body), size)

    def state(self):
        st = super().state()
        st['sender_no'] = self.sender_no
        st['registers'] = {'%d:0x%08X' % k: v.hex() for k, v in sorted(self.registers.items())}
        st['register_frames'] = list(self.register_frames)
        st['bad_register_frames'] = self.bad_register_frames
        st['direction'] = dict(self.direction) if self.direction else None
        st['direction_writes'] = self.direction_writes
        st['card_mode'] = self.register_byte(REG_CARD_MODE)      # mode x 0x55
        st['splice_mode'] = self.register_byte(REG_SPLICE_MODE)
        return st

    def default_v2_sizes(self):
        # link states of the interfaces: 18 bytes on the two-in-one card, 20 on 0x7B48
        return {**super().default_v2_sizes(), 0x1020000: 20 if self.model == 0x7B48 else 18}


class MultiviewerCard(StatusCard):
    """The multiviewer card in slot 60, version 1; base information in the input layout."""
    kind = 'multiviewer'
    READS = {
        **Card.READS,
        (MCU, 0x0): 'base_info',           # OUTPUTCARD_BASICINFO, 35 bytes
        (MCU, 0x1D): 'temperatures',
        (MCU, 0x23): 'hpd_status',
        (MCU, 0x80): 'chip',               # SUBCARD_CHIP_TYPE
    }

    # Window blocks as the card keeps them (version-1 addresses, MCU memory): an input window
    # per input-multiviewer source 0..7, a border and a caption per window id 0..39.
    INPUT_WINDOW, INPUT_STEP, INPUT_SOURCES = 0x2002000, 0x8, 8
    BORDER, BORDER_STEP, UMD, UMD_STEP, WINDOW_IDS = 0x2001300, 0x20, 0x2001B00, 0x10, 40

    def windows(self):
        """What the card shows: the input windows, borders and captions that are on."""
        mem = self.memory[MCU]
        inputs, borders, captions = {}, {}, {}
        for src in range(self.INPUT_SOURCES):
            en, inp, x, y = struct.unpack('<BBHH', mem.read(self.INPUT_WINDOW + self.INPUT_STEP * src, 6))
            if en:
                inputs[str(src)] = {'input': inp, 'x': x, 'y': y}
        for win in range(self.WINDOW_IDS):
            x, y, bw, _, color, w, h, en = struct.unpack(
                '<HHHHIHHB', mem.read(self.BORDER + self.BORDER_STEP * win, 17))
            if en:
                borders[str(win)] = {'x': x, 'y': y, 'border': bw, 'color': color, 'width': w, 'height': h}
            x, y, w, h, color, en = struct.unpack('<HHHHIB', mem.read(self.UMD + self.UMD_STEP * win, 13))
            if en:
                captions[str(win)] = {'x': x, 'y': y, 'width': w, 'rows': h, 'color': color}
        return {'input_windows': inputs, 'borders': borders, 'captions': captions}

    def state(self):
        return {**super().state(), **self.windows()}


class AuxBoard(Card):
    """The auxiliary board itself, slot 202 behind FPGA B: its MCU's status blocks."""
    kind = 'aux'
    READS = {
        **Card.READS,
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
    'aux': AuxBoard,
    'card': Card,
}
MODEL_KINDS = {
    0x7B00: 'input', 0x7B03: 'input', 0x7B05: 'ip', 0x7B09: 'input',
    0x7B40: 'output', 0x7B41: 'output', 0x7B49: 'output',
    0x7B46: 'sending', 0x7B48: 'sending', 0x7B4A: 'sending',
    0x7B47: 'multiviewer',
    0x7B87: 'aux',
}


# The IP decoding card has a module of its own (it builds on InputCard above).
from ipcard import IPDecodingCard  # noqa: E402
KINDS['ip'] = IPDecodingCard
# So has the sending card's flash (it builds on SendingCard above).
from senderflash import FlashSendingCard  # noqa: E402
KINDS['sending'] = FlashSendingCard


def make_card(desc):
    kind = desc.get('kind') or MODEL_KINDS.get(num(desc['model_id']))
    if kind is None:
        kind = 'input' if fpga_of_slot(num(desc['slot'])) == 'A' else 'output'
    if kind not in KINDS:
        raise ValueError('unknown card kind %r' % kind)
    return KINDS[kind](desc)


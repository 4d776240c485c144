"""What the cards in the slots answer at bring-up and in normal work, one class per kind.

Each class adds rows to its ANSWERS table (see cards.Card): per (target, address) the method
that builds a read answer or takes a write. Addresses are the cards' own registers, as the
daemon's version-1 frames (or version-2 data heads) name them.

Chassis file fields a card takes besides those of cards.Card:
  "interfaces":  [type x 4]          interface types (En_IntfType_t), defaults per kind
  "signals":     [sig x 4]           per interface: null (no signal) or
                                     {"width", "height", "rate" (0.01 Hz), "interlace",
                                      "bit_depth", "color_space", "hdcp"}
  "hpd":         [0|1 x 4]           output link / interface signal bytes (default 1)
  "links":       [0|1 x 36]          sending-card fibre and network link states
  "work_status": n                   first byte of the interrupt record's type-0 entry
  "chip_type":   n                   processor type of an IP or multiviewer card (1 = RK3566)
  "temperature": n, "fpga_temps": [a, b], "voltage": n
  "sn":          hex (8 bytes)
  "reported_slot": n                 slot id the card claims (default: its slot)
  "raw":         {addr: hex}         exact answer bytes for a read at addr (any length);
                                     for tests of what the daemon does with odd answers
"""

import struct

from cards import (MCU, Card, InputCard, IPDecodingCard, MultiviewerCard, OutputCard,
                   SendingCard, KINDS, MODEL_KINDS, hexbytes, num)

# Registers (version-1 addresses; version-2 heads carry the same ones where noted).
BASE_INFO = 0x0               # INPUTCARD_BASICINFO / OUTPUTCARD_BASICINFO / P2 base info ch 0
BASE_INFO_LEN = 35            # the protocol-1 base information
HW_INFO_LEN = 24              # the output card's hardware information
P2_BASE_INFO_LEN = 58         # OUTPUTCARD_PROTOCOL2_BASICINFO, channel 0
P2_LINK_CH = 22               # OUTPUTCARD_PROTOCOL2_BASICINFO channel 22: 0x7B4A link states
P2_TEMP_CH = 16               # OUTPUTCARD_PROTOCOL2_BASICINFO channel 16: FPGA temperatures
EDID_VERSION = 0x28
HPD_STATUS = 0x23             # INPUTCARD_HPD_STATUS, OUTPUTCARD_HPD_STATUS (v1)
HPD_STATUS_V2 = 0x1020000     # OUTPUTCARD_HPD_STATUS (v2)
SUB_TEMP = 0x1D               # READ_SUB_TEMP
CHIP_TYPE = 0x80              # SUBCARD_CHIP_TYPE
SRC_INFO = 0x1000000          # INPUTCARD_SRCINFO + 0x20 x interface
SRC_INFO_STEP = 0x20
SRC_INFO_LEN = 26
INTF_TYPE = 0x100             # INPUTCARD_INTFTYPE + 0x10 x interface, {0, function}
INTERRUPT = 0x4000            # OUTPUTCARD_INTERRUPT
PROBE = 0xFFFF                # protocol probe of an output card (a write)

# Interface types.
SL_DVI, DL_DVI, HDMI13, HDMI14, HDMI20, DP11, DP12, SDI3G = 2, 3, 4, 5, 6, 7, 8, 9
RJ45, FIBRE = 13, 17

def reader(method):
    """A read answer method; a write to its address is plain memory, and so is a read of bytes
    that the chassis file or the control socket set there."""
    def wrapped(self, req, size=None):
        if size is None or any(self.memory[MCU].read(req.eff_addr, size)):
            return None
        return method(self, req, size)
    wrapped.__name__ = method.__name__
    return wrapped


DEFAULT_SIGNAL = {'width': 1920, 'height': 1080, 'rate': 6000}


def _list4(desc, key, default):
    v = desc.get(key, default)
    if len(v) != 4:
        raise ValueError('slot %s: "%s" needs 4 entries' % (desc.get('slot'), key))
    return list(v)


class _Answers:
    """Fields every card model here shares: identity, temperatures, raw overrides."""

    DEFAULT_INTERFACES = [0, 0, 0, 0]

    def _setup(self, desc):
        self.interfaces = [num(t) for t in _list4(desc, 'interfaces', self.DEFAULT_INTERFACES)]
        self.sn = hexbytes(desc.get('sn', '0011223344556677')).ljust(8, b'\0')[:8]
        self.temperature = num(desc.get('temperature', 45))
        self.fpga_temps = [num(t) for t in desc.get('fpga_temps', [50, 52])]
        self.voltage = num(desc.get('voltage', 120))
        self.chip_type = num(desc.get('chip_type', 1))
        self.reported_slot = num(desc.get('reported_slot', self.slot))
        self.raw = {num(a): hexbytes(d) for a, d in desc.get('raw', {}).items()}

    def _raw(self, req):
        return self.raw.get(req.eff_addr)

    @staticmethod
    def _fit(data, size):
        return bytes(data[:size]).ljust(size, b'\0')

    def input_layout_base_info(self):
        """SubCard_BaseInfo_t: the model at 16, the slot at 18, the interface types at 19."""
        return struct.pack('<HHH8sBBHB4B4sHHHH', 0x0001, 0x0001, 0x0100, self.sn, 1, 1,
                           self.model & 0xFFFF, self.reported_slot & 0xFF, *self.interfaces,
                           bytes(4), self.temperature, self.fpga_temps[0], self.fpga_temps[1],
                           self.voltage)

    @reader
    def temperatures(self, req, size):
        data = self._raw(req)
        if data is None:
            data = struct.pack('<HH', *self.fpga_temps)
        return self._fit(data, size)


class InputCardModel(_Answers, InputCard):
    """An input card behind FPGA A: four interfaces, each with a measured source."""
    DEFAULT_INTERFACES = [HDMI14, HDMI14, DL_DVI, DL_DVI]
    ANSWERS = {
        **InputCard.ANSWERS,
        (MCU, BASE_INFO): 'base_info',
        (MCU, EDID_VERSION): 'edid_version',
        (MCU, HPD_STATUS): 'hpd_status',
        (MCU, SUB_TEMP): 'temperatures',
        (MCU, CHIP_TYPE): 'chip',
        **{(MCU, SRC_INFO + SRC_INFO_STEP * j): 'source_info' for j in range(4)},
        **{(MCU, INTF_TYPE + 0x10 * j): 'interface_function' for j in range(4)},
    }

    def __init__(self, desc):
        super().__init__(desc)
        self._setup(desc)
        sigs = desc.get('signals', [DEFAULT_SIGNAL] * 4)
        if len(sigs) != 4:
            raise ValueError('slot %d: "signals" needs 4 entries' % self.slot)
        self.signals = [dict(s) if s else None for s in sigs]
        self.functions = [None] * 4      # what the daemon last set per interface

    def state(self):
        st = super().state()
        st.update(interfaces=self.interfaces, functions=self.functions,
                  signals=self.signals)
        return st

    @reader
    def base_info(self, req, size):
        data = self._raw(req)
        return self._fit(self.input_layout_base_info() if data is None else data, size)

    @reader
    def edid_version(self, req, size):
        data = self._raw(req)
        return self._fit(bytes([1, 0, 0, 2]) if data is None else data, size)

    @reader
    def hpd_status(self, req, size):
        data = self._raw(req)
        if data is None:
            data = bytes(1 if s else 0 for s in self.signals)
        return self._fit(data, size)

    @reader
    def chip(self, req, size):
        data = self._raw(req)
        return self._fit(bytes([self.chip_type]) if data is None else data, size)

    @reader
    def source_info(self, req, size):
        data = self._raw(req)
        if data is None:
            j = (req.eff_addr - SRC_INFO) // SRC_INFO_STEP
            s = self.signals[j]
            if s is None:
                data = bytes(SRC_INFO_LEN)
            else:
                w, h = num(s.get('width', 1920)), num(s.get('height', 1080))
                data = struct.pack('<BBBHHHHHHHHHBBBBB', 1, num(s.get('interlace', 0)), 1, w, h,
                                   num(s.get('rate', 6000)), w + 280, h + 45, 44, 5, 148, 36,
                                   num(s.get('color_space', 0)), 0, num(s.get('bit_depth', 8)),
                                   0, num(s.get('hdcp', 0)))
        return self._fit(data, size)

    def interface_function(self, req, size=None):
        j = (req.eff_addr - INTF_TYPE) // 0x10
        if size is not None:
            return self._fit(bytes([0, self.functions[j] or 0]), size)
        if len(req.data) == 2:
            self.functions[j] = req.data[1]
        return None                      # stored and acknowledged


class IPDecodingCardModel(InputCardModel, IPDecodingCard):
    """The IP-camera decoding card (model 0x7B05) in an input slot."""
    kind = 'ip'
    DEFAULT_INTERFACES = [RJ45, RJ45, 0, 0]


class OutputCardModel(_Answers, OutputCard):
    """An output card behind FPGA B, of frame protocol 1 or 2."""
    DEFAULT_INTERFACES = [DL_DVI, DL_DVI, DL_DVI, DL_DVI]
    ANSWERS = {
        **OutputCard.ANSWERS,
        (MCU, BASE_INFO): 'base_info',
        (MCU, P2_TEMP_CH): 'temperatures',
        (MCU, P2_LINK_CH): 'link_states',
        (MCU, HPD_STATUS): 'hpd_status',
        (MCU, HPD_STATUS_V2): 'hpd_status',
        (MCU, SUB_TEMP): 'temperatures',
        (MCU, INTERRUPT): 'interrupt',
        (MCU, PROBE): 'probe',
    }
    V2_READ_SIZES = {BASE_INFO: HW_INFO_LEN, HPD_STATUS_V2: 4}
    HPD_LEN = 4

    def __init__(self, desc):
        super().__init__(desc)
        self._setup(desc)
        self.hpd = [num(x) for x in _list4(desc, 'hpd', [1, 1, 1, 1])]
        links = desc.get('links', [1] * 36)
        if len(links) != 36:
            raise ValueError('slot %d: "links" needs 36 entries' % self.slot)
        self.links = [num(x) for x in links]
        self.work_status = num(desc.get('work_status', 1))
        self.probes = 0
        self.v2_sizes.setdefault(HPD_STATUS_V2, self.HPD_LEN)

    def state(self):
        st = super().state()
        st.update(interfaces=self.interfaces, probes=self.probes)
        return st

    def hw_info(self):
        """st_hw_info_t: device index, model u32 at 1, slot at 5, versions and a date."""
        return struct.pack('<BIB3sHHBBBBBHI', 0, self.model & 0xFFFF, self.reported_slot & 0xFF,
                           bytes([1, 0, 0]), 1, 2026, 12, 31, 12, 0, 0, 0, 0)

    @reader
    def base_info(self, req, size):
        data = self._raw(req)
        if data is not None:
            return self._fit(data, size)
        if size == P2_BASE_INFO_LEN:
            data = struct.pack('<HH8sBBHHHH', 0x0001, 0x0002, self.sn, 1, 1, self.temperature,
                               self.fpga_temps[0], self.fpga_temps[1], self.voltage)
            return self._fit(data + bytes(self.links), size)
        if size == HW_INFO_LEN:
            return self.hw_info()
        # The protocol-1 block is read twice over: as the hardware information (model at 1,
        # slot at 5) and as the base information (interface types at 19).
        block = bytearray(self.input_layout_base_info())
        block[:HW_INFO_LEN] = self.hw_info()
        block[16:19] = struct.pack('<HB', self.model & 0xFFFF, self.reported_slot & 0xFF)
        block[19:23] = bytes(self.interfaces)
        return self._fit(bytes(block), size)

    @reader
    def link_states(self, req, size):
        data = self._raw(req)
        return self._fit(bytes(self.links) if data is None else data, size)

    @reader
    def hpd_status(self, req, size):
        data = self._raw(req)
        if data is None:
            data = bytes(self.links[:size]) if size > 4 else bytes(self.hpd)
        return self._fit(data, size)

    @reader
    def interrupt(self, req, size):
        data = self._raw(req)
        if data is None:
            data = bytes([1, 0]) + struct.pack('<H', 1) + bytes([self.work_status])
        return self._fit(data, size)

    def probe(self, req, size=None):
        if size is None:
            self.probes += 1
            return 0                     # the answer's frame shape tells the protocol
        return None


class SendingCardModel(OutputCardModel, SendingCard):
    """A sending card (0x7B46, 0x7B48, 0x7B4A): fibre and network links instead of outputs."""
    kind = 'sending'

    def __init__(self, desc):
        super().__init__(desc)
        self.v2_sizes[HPD_STATUS_V2] = {0x7B46: 18, 0x7B48: 20}.get(self.model, 4)


class MultiviewerCardModel(_Answers, MultiviewerCard):
    """The multiviewer card in slot 60: base information in the input layout."""
    DEFAULT_INTERFACES = [HDMI14, HDMI14, RJ45, 0]
    ANSWERS = {
        **MultiviewerCard.ANSWERS,
        (MCU, BASE_INFO): 'base_info',
        (MCU, CHIP_TYPE): 'chip',
        (MCU, HPD_STATUS): 'hpd_status',
        (MCU, SUB_TEMP): 'temperatures',
    }

    def __init__(self, desc):
        super().__init__(desc)
        self._setup(desc)
        self.hpd = [num(x) for x in _list4(desc, 'hpd', [1, 1, 0, 0])]

    @reader
    def base_info(self, req, size):
        data = self._raw(req)
        return self._fit(self.input_layout_base_info() if data is None else data, size)

    @reader
    def chip(self, req, size):
        data = self._raw(req)
        return self._fit(bytes([self.chip_type]) if data is None else data, size)

    @reader
    def hpd_status(self, req, size):
        data = self._raw(req)
        return self._fit(bytes(self.hpd) if data is None else data, size)


KINDS.update({
    'input': InputCardModel,
    'ip': IPDecodingCardModel,
    'output': OutputCardModel,
    'sending': SendingCardModel,
    'multiviewer': MultiviewerCardModel,
})
MODEL_KINDS[0x7B05] = 'ip'

"""Wire codec of the emulated chassis: auxiliary-FPGA packets, sub-card frames, the function table.

Written from the byte layouts of the card links on its own; nothing here is shared with the
daemon, so a layout that one side misreads shows up as a failing exchange.

Auxiliary packet (both directions, little-endian):
    0  u8   command, 0xFD
    1  u32  address
    5  u8   code: 0 read, 1 write
    6  u16  length
    8  ...  data (writes and answers)

Sub-card request frame (data of a write packet to 0x20000):
    0  55 AA
    2  u8   sequence
    3  u16  model id
    5  u8   group (0 one card, 1..254 slot group, 255 all cards)
    6  u8   slot (0..60, 202 the auxiliary board, 255 all cards)
    7  u8   flag (0 FPGA, 1 MCU)
    8  u16  0
    10 u8   code: 1 write, 0 read
    11 u8   block count, 1
    12 u32  address
    16 u16  length
    18 ...  body
    n-2 u16 checksum
  version 1: write body = data, length = data size, frame 20 + n; read: no body, length = wanted.
  version 2: body = address u32 | 0 u16 | L u16 | [head address u32 | head length u16] | data or
  read command; length field L + 8, frame L + 28; with a head the address is 0xEF000000.

Sub-card response frame (data of a packet to 0x10000 on gbit, 0x20000 on spi):
    0  AA 55
    2  u8   sequence answered
    3  u8   acknowledge, 0 = ok
    4  u16  model id
    6  u8   (not interpreted, 0)
    7  u8   slot of the answering card
    8  u8   (not interpreted, 0)
    9  u16  reserved word, 0x005A from a version-2 card
    11 u8   code: 0 answers a read
    12 u8   block count
    13 ...  blocks: address u32, length u16, data
    n-2 u16 checksum
  A version-2 card wraps read data in an 8-byte head: address u32, 0 u16, length u16.

Checksum of every 55 AA / AA 55 frame: 16-bit sum of the bytes from offset 2 up to the
checksum, plus 0x5555, stored low byte first.
"""

import struct
from dataclasses import dataclass, field

CMD = 0xFD
CODE_READ = 0
CODE_WRITE = 1

RELAY_ADDR = 0x20000          # request frames are written here; spi responses come from here
RESPONSE_ADDR_GBIT = 0x10000  # card responses relayed by FPGA B
ERROR_BITMAP_ADDR = 0x1FFF2
MARKER = 0xEF000000           # version-2 frame address when a data head carries the real one
V2_CARD_RSV = 0x005A
EMPTY_MODEL = 0x7501
ANY_MODEL = 0xFFFF
ALL = 255

FLAG_FPGA = 0
FLAG_MCU = 1

AUX_HEAD = 8
REQ_HEAD = 18                 # request bytes before the body
REQ_MIN = 20                  # head + checksum
RESP_HEAD = 13
RESP_MIN = 15


def checksum(buf, end=None):
    """System checksum over buf[2:end] (end defaults to the byte before a trailing checksum)."""
    if end is None:
        end = len(buf) - 2
    return (sum(buf[2:end]) + 0x5555) & 0xFFFF


def seal(frame):
    """Appends the checksum to a frame body that starts with its two header bytes."""
    frame = bytes(frame)
    return frame + struct.pack('<H', checksum(frame, len(frame)))


# --- auxiliary packets -------------------------------------------------------------------

@dataclass
class AuxPacket:
    cmd: int
    addr: int
    code: int
    length: int
    data: bytes
    problems: list = field(default_factory=list)


def parse_aux(datagram):
    """Decodes one packet as the daemon sends it; None when shorter than the head."""
    if len(datagram) < AUX_HEAD:
        return None
    cmd, addr, code, length = struct.unpack_from('<BIBH', datagram, 0)
    data = bytes(datagram[AUX_HEAD:])
    pkt = AuxPacket(cmd, addr, code, length, data)
    if cmd != CMD:
        pkt.problems.append('command byte 0x%02x, not 0xFD' % cmd)
    if code not in (CODE_READ, CODE_WRITE):
        pkt.problems.append('code %d' % code)
    if code == CODE_WRITE and length != len(data):
        pkt.problems.append('length field %d, %d data bytes' % (length, len(data)))
    if code == CODE_READ and data:
        pkt.problems.append('read packet carries %d data bytes' % len(data))
    return pkt


def aux_packet(addr, code, data=b'', length=None):
    """Builds a packet; `length` overrides the length field (fault answers)."""
    data = bytes(data)
    if length is None:
        length = len(data)
    return struct.pack('<BIBH', CMD, addr & 0xFFFFFFFF, code, length & 0xFFFF) + data


def dummy_datagram(packet):
    """What the UDP test device expects from its peer: u32 LE length, then the packet."""
    return struct.pack('<I', len(packet)) + packet


def error_bitmap_packet(slots):
    """Error bitmap of FPGA B: bit b*8+i of 16 bytes = slot id (127 = external genlock)."""
    bitmap = bytearray(16)
    for s in slots:
        if not 0 <= s < 128:
            raise ValueError('slot %r outside the 128-bit bitmap' % (s,))
        bitmap[s // 8] |= 1 << (s % 8)
    return aux_packet(ERROR_BITMAP_ADDR, CODE_WRITE, bitmap)


# --- sub-card request frames ---------------------------------------------------------------

@dataclass
class CardRequest:
    seq: int
    model: int
    group: int
    slot: int
    flag: int
    code: int
    blocks: int
    addr: int                 # address field at offset 12
    length: int               # length field at offset 16
    version: int              # 1 or 2, as the frame's shape says
    head: tuple = None        # (address, length) of a version-2 data head
    data: bytes = b''         # write data, or the version-2 read command
    checksum_ok: bool = True
    problems: list = field(default_factory=list)

    @property
    def is_write(self):
        return self.code == CODE_WRITE

    @property
    def eff_addr(self):
        """The card register the request is for."""
        return self.head[0] if self.head else self.addr

    @property
    def want(self):
        """Bytes a read asks for, None when only the address tells (version 2 without head)."""
        if self.is_write:
            return None
        if self.version == 1:
            return self.length
        return self.head[1] if self.head else None


def _looks_v2(frame, length, addr):
    """A version-2 body repeats the address and carries L = length - 8 at offset 24."""
    if len(frame) < REQ_MIN + 8 or length < 8 or len(frame) != length + 20:
        return False
    body_addr, zero, big_l = struct.unpack_from('<IHH', frame, REQ_HEAD)
    return body_addr == addr and zero == 0 and big_l == length - 8


def parse_request(frame, card_version=None):
    """Decodes and checks a request frame; None when it is not one at all.

    card_version (1 or 2) is the version of the card it goes to, when known: a version-1
    card reads every frame as version 1, whatever its shape.
    """
    frame = bytes(frame)
    if len(frame) < REQ_MIN or frame[0] != 0x55 or frame[1] != 0xAA:
        return None
    seq, model, group, slot, flag, zero, code, blocks, addr, length = struct.unpack_from(
        '<BHBBBHBBIH', frame, 2)
    req = CardRequest(seq, model, group, slot, flag, code, blocks, addr, length, 1)
    p = req.problems
    got = struct.unpack_from('<H', frame, len(frame) - 2)[0]
    if got != checksum(frame):
        req.checksum_ok = False
        p.append('checksum 0x%04x, expected 0x%04x' % (got, checksum(frame)))
    if zero != 0:
        p.append('bytes 8-9 are 0x%04x, not 0' % zero)
    if code not in (CODE_READ, CODE_WRITE):
        p.append('code %d' % code)
    if blocks != 1:
        p.append('block count %d, not 1' % blocks)
    if flag not in (FLAG_FPGA, FLAG_MCU):
        p.append('flag %d' % flag)
    if not (group <= 254 or group == ALL):
        p.append('group %d' % group)
    if not (slot <= 60 or slot in (202, ALL)):
        p.append('slot %d' % slot)
    if model == EMPTY_MODEL:
        p.append('request to the empty-slot model 0x7501')

    shaped_v2 = (len(frame) > REQ_MIN) and _looks_v2(frame, length, addr)
    if code == CODE_READ and len(frame) == REQ_MIN:
        shaped_v2 = False
    if card_version == 1 and shaped_v2 and code == CODE_READ:
        p.append('version-2 read frame to a version-1 card')
    # A version-1 card reads every frame as version 1 (its write data may well repeat the
    # address); the shape decides for the others.
    use_v2 = shaped_v2 and card_version != 1

    if use_v2:
        req.version = 2
        big_l = length - 8
        if addr == MARKER:
            if big_l < 6:
                p.append('marker address without room for a data head (L %d)' % big_l)
                req.data = frame[26:-2]
            else:
                h_addr, h_len = struct.unpack_from('<IH', frame, 26)
                req.head = (h_addr, h_len)
                req.data = frame[32:-2]
                if code == CODE_WRITE and h_len != len(req.data):
                    p.append('data head length %d, %d data bytes' % (h_len, len(req.data)))
        else:
            req.data = frame[26:-2]
    else:
        if code == CODE_WRITE:
            if len(frame) != REQ_MIN + length:
                p.append('frame of %d bytes, length field %d' % (len(frame), length))
            req.data = frame[REQ_HEAD:-2]
        else:
            if len(frame) != REQ_MIN:
                p.append('version-1 read frame of %d bytes, not 20' % len(frame))
        if addr == MARKER:
            p.append('marker address in a version-1 frame')
    return req


def build_request_v1(seq, model, group, slot, flag, code, addr, length, data=b''):
    """Version-1 request frame (used by the tool's own tests and its client)."""
    body = struct.pack('<BBBHBBBHBBIH', 0x55, 0xAA, seq & 0xFF, model, group, slot, flag, 0,
                       code, 1, addr, length) + bytes(data)
    return seal(body)


# --- sub-card response frames --------------------------------------------------------------

def build_response(seq, ack, model, slot, v2_card, code, blocks=()):
    """A card's response frame; blocks is a sequence of (address, data)."""
    out = bytearray(struct.pack('<BBBBHBBBHBB', 0xAA, 0x55, seq & 0xFF, ack & 0xFF,
                                model & 0xFFFF, 0, slot & 0xFF, 0,
                                V2_CARD_RSV if v2_card else 0, code, len(blocks)))
    for baddr, bdata in blocks:
        out += struct.pack('<IH', baddr & 0xFFFFFFFF, len(bdata)) + bytes(bdata)
    return seal(out)


def v2_read_block_data(addr, data):
    """Block data of a version-2 card's read answer: the 8-byte head, then the data."""
    return struct.pack('<IHH', addr & 0xFFFFFFFF, 0, len(data)) + bytes(data)


@dataclass
class CardResponse:
    seq: int
    ack: int
    model: int
    slot: int
    rsv: int
    code: int
    blocks: list
    checksum_ok: bool


def parse_response(frame):
    """Decodes a response frame (the tool's tests read their answers with it)."""
    frame = bytes(frame)
    if len(frame) < RESP_MIN or frame[0] != 0xAA or frame[1] != 0x55:
        return None
    seq, ack, model, _, slot, _, rsv, code, count = struct.unpack_from('<BBHBBBHBB', frame, 2)
    blocks = []
    pos = RESP_HEAD
    for _ in range(count):
        if pos + 6 > len(frame) - 2:
            break
        baddr, blen = struct.unpack_from('<IH', frame, pos)
        blocks.append((baddr, frame[pos + 6:pos + 6 + blen]))
        pos += 6 + blen
    ok = struct.unpack_from('<H', frame, len(frame) - 2)[0] == checksum(frame)
    return CardResponse(seq, ack, model, slot, rsv, code, blocks, ok)


# --- function codes and their card addresses -----------------------------------------------
# code name v1-address step version-2-address ('M' = the marker: the v1 address travels in a
# data head). The tool decodes requests by address; several codes share one.

_FUNC_TABLE = """
0 INPUTCARD_BASICINFO 0x0 0x0 0x0
1 INPUTCARD_EDID_VERSION 0x28 0x0 M
2 INPUTCARD_GROUPCFG 0x1000 0x0 0x1000
3 INPUTCARD_FUNCCFG 0x2000 0x0 0x2000
4 INPUTCARD_SRCINFO 0x1000000 0x20 0x1000000
5 INPUTCARD_FPGAREG 0x2000000 0x0 0x2000000
6 INPUTCARD_INTFTIMINGCFG 0x3000000 0x20 0x3000000
7 INPUTCARD_INTFEDID 0x3001000 0x200 0x3001000
8 INPUTCARD_FIRMWARE 0x18000000 0x0 0x18000000
9 INPUTCARD_DEBUG 0xFF000000 0x0 0xFF000000
10 INPUTCARD_OSD 0x2000700 0x20 0x2000700
11 INPUTCARD_DMACFG 0x2070000 0x0 0x2070000
12 INPUTCARD_DMADATA 0x2090000 0x0 0x2090000
13 INPUTCARD_INTFTYPE 0x100 0x10 0x100
14 INPUTCARD_HPD_STATUS 0x23 0x0 0x23
15 INPUTCARD_VGAREGULATE 0x2000 0x0 0x2000
16 INPUTCARD_CSCMODE 0x3000 0x1 0x3000
17 INPUTCARD_GT 0x2000505 0x20 0x2000505
18 INPUTCARDTYPE 0x20004A0 0x0 0x20004A0
19 INPUTCARD_MVRCFG 0x4000000 0x0 0x4000000
20 OUTPUTCARD_BASICINFO 0x0 0x0 0x0
21 OUTPUTCARD_PROTOCOL2_BASICINFO 0x0 0x1 M
22 OUTPUTCARD_TEMP_CODE 0x1D 0x0 0x0
23 OUTPUTCARD_TEMP2_CODE 0x3F00000 0x0 M
24 OUTPUTCARD_MVRINFO 0x2000C00 0x40 0x2000C00
25 OUTPUTCARD_GROUPCFG 0x1000 0x0 M
26 OUTPUTCARD_SET_INTERFACE_MODE 0x3000 0x2 M
27 OUTPUTCARD_MVRNETMODE 0x2000 0x0 0x2000
28 OUTPUTCARD_MVRIP 0x2100 0x20 0x2100
29 OUTPUTCARD_FPGAAREG 0x2000000 0x0 M
30 OUTPUTCARD_SCALERCFG 0x2001000 0x200 0x2001000
31 OUTPUTCARD_ZORDERCFG 0x1140 0x200 0x1140
32 OUTPUTCARD_IMGCTRL 0x1131 0x200 0x1131
33 OUTPUTCARD_SRCTYPE 0x1133 0x200 0x1133
34 OUTPUTCARD_PURECOLOR 0x1134 0x200 0x1134
35 OUTPUTCARD_BLENDERCFG 0x1141 0x200 0x1141
36 OUTPUTCARD_LAYERFREEZE 0x1138 0x200 0x1138
37 OUTPUTCARD_EEFECTSWITCH 0xAC0 0x10 0xAC0
38 OUTPUTCARD_SCREENFTB 0xACA 0x10 0xACA
39 OUTPUTCARD_FPGABREG 0x3000000 0x0 M
40 OUTPUTCARD_INTFATTR 0x4000000 0x20 M
41 OUTPUTCARD_INTFRESCFG 0x4001000 0x20 0x1000300
42 OUTPUTCARD_INTFCSCCFG 0x5000000 0x30 0x1000B00
43 OUTPUTCARD_INTFGAMMACFG 0x500000F 0x30 M
44 OUTPUTCARD_INTFTESTPATTERN 0x2000A00 0x10 0x2000A00
45 OUTPUTCARD_INTFFIXEDPOSITION 0x2000A0A 0x10 M
46 OUTPUTCARD_PASSIVECOLOR 0xA0C 0x10 0xA0C
47 OUTPUTCARD_INTERFACREADEDID 0x4003000 0x100 M
48 OUTPUTCARD_SENDERCFG 0x6000000 0x0 M
49 OUTPUTCARD_SENDERWRITE 0x6010000 0x0 M
50 OUTPUTCARD_SENDERREAD 0x6020000 0x0 M
51 OUTPUTCARD_MVRURL 0x8000000 0x80 M
52 OUTPUTCARD_FIRMWARE 0x18000000 0x0 M
53 OUTPUTCARD_OSDWORD 0x2000800 0x40 0x2000800
54 OUTPUTCARD_OSDIMAGE 0x2000600 0x40 0x2000600
55 OUTPUTCARD_BKG_SCALER 0x230 0x100 0x230
56 OUTPUTCARD_DMACFG 0xD00 0x0 0xD00
57 OUTPUTCARD_DMADATA 0x100000 0x0 0x100000
58 OUTPUTCARD_DDRMOVE 0xD40 0x0 0xD40
59 OUTPUTCARD_DDRSCALERMOVE 0x2000250 0x100 0x2000250
60 OUTPUTCARD_DDRMOVEDONE 0x2000FD0 0x0 M
61 OUTPUTCARD_DEBUG 0xFF000000 0x0 M
62 OUTPUTCARD_GENLOCK 0x2000B00 0x0 0x2000B00
63 OUTPUTCARD_INTERRUPT 0x4000 0x0 M
65 OUTPUTCARD_VIDPROCESS_BIT_MODE 0x2000F53 0x0 M
66 SCREEN_REG_BGCOLOR 0x2000915 0x40 0x2000915
67 LAYER_REG_BGCOLOR 0x2000A0C 0x10 0x2000A0C
68 SCREEN_GENLOCKINFO 0x7003000 0x0 M
69 SCREEN_BKG_EN 0x2000260 0x100 0x2000260
70 SCREEN_OSD_EN 0x2000821 0x40 0x2000821
71 SCREEN_OSD_IMAGE_EN 0x2000630 0x40 0x2000630
72 SCREEN_OSD_IMAGE_OPCITY 0x200062F 0x40 0x200062F
73 SCREEN_GENLOCK_DYNAMIC 0x4004000 0x0 M
74 SCREEN_GENLOCK_DYNAMIC_IS_FRIST 0x4004002 0x0 M
75 SCREEN_GENLOCKPHASE 0x7003010 0x8 M
76 OUTPUTCARD_INTFACE_RST 0x4002000 0x0 M
77 OUTPUT_TIMING_UPDATA 0x2800FFF 0x0 0x2800FFF
78 READ_SUB_TEMP 0x1D 0x0 M
79 OUTPUTCARD_HPD_STATUS 0x23 0x0 0x1020000
80 SUB_REMARK 0x18201000 0x0 0x18201000
81 SUB_FILE_REMARKS 0x18300000 0x100 0x18300000
82 SUB_Internal_VERSOPN 0x18400000 0x20 0x18400000
83 SUBCARD_UPDATE_INFO 0x18200000 0x0 0x18200000
84 SUBCARD_UPDATE_ERASE 0x18202000 0x0 0x18202000
85 SUBCARD_UPDATE_FILE 0x18000000 0x0 0x18000000
86 SUBCARD_UPDATE_REMARK 0x18201000 0x0 0x18201000
87 SUBCARD_UPDATE_STATUS 0x18500000 0x0 0x18500000
88 SUBCARD_SLOT_GROUP 0x1000 0x0 M
89 SUBCARD_SLOT_INTF_SCREENID 0x2000 0x0 M
90 SUBCARD_SLOT_SCREEN_GAMMA 0x7000000 0x0 M
91 SUBCARD_SLOT_SCREEN_CSC 0x7001000 0x0 M
92 TWOINONECATD_HDRINFO 0x8000000 0x0 M
93 OUTPUTCARD_REG_TIMING 0x2000900 0x40 M
94 OUTPUTCARD_REG_CSC 0x2000A40 0x20 M
95 OUTPUTCARD_REG_GENLOCK_STATE 0x2000B40 0x30 M
96 OUTPUTCARD_EN 0x2820FF1 0x0 0x2820FF1
97 MVR_PARA_UPDATE 0x2001000 0x0 M
98 MVR_SCREEN_INFO 0x2001001 0x0 M
99 MVR_BOARDER_CONFIG 0x2001300 0x20 M
100 MVR_UMD_CONFIG 0x2001B00 0x10 M
101 MVR_INPUT_WINDOW 0x2002000 0x8 M
102 MVR_UMD_DATA 0x2300000 0x1000 M
103 MVR_JSON 0x9001000 0x0 M
104 IPC_WORKMODE 0x9000000 0x0 0x9000000
105 IPC_CAMERATOTAL_NUM 0x9000001 0x0 0x9000001
106 IPC_ONVIFSCANSTATUS 0x9000009 0x0 0x9000009
107 IPC_SETONVIFSCAN 0x9000007 0x0 0x9000007
108 IPC_SETCAMERA_INDEX 0x9000003 0x0 0x9000003
109 IPC_CAMERALIST_DATA 0x9000100 0x0 0x9000100
110 IPC_INTFNETMODE 0x2000 0x0 0x2000
111 IPC_INTFIP 0x2100 0x20 0x2100
112 IPC_VIDEOMODE 0x9000500 0x0 0x9000500
113 IPC_EVENTTYPE 0x9000700 0x0 0x9000700
114 IPC_STREAMDECODESTATUS_W 0x9000800 0x0 0x9000800
115 IPC_STREAMDECODESTATUS_R 0x9000804 0x0 0x9000804
116 IPC_BATCHSOURCERES 0x9000900 0x0 0x9000900
117 IPC_VIDEOCONFIGURE 0x9001000 0x0 0x9001000
118 SERDES_SWITCH 0x2000F60 0x1 0x2000F60
119 SERDER_DIRECTION 0x4005000 0x0 M
120 SENDER_FLASH_DATA 0x9000000 0x200 M
121 SENDER_FLASH_INFO 0x9200000 0x0 M
122 SENDER_FLASH_INFO_FREELINE 0x9300000 0x0 M
123 BACKBOADR_BASEINFO 0x0 0x0 0x0
124 BACKBOADR_CONDITION 0x100 0x0 0x100
125 BACKBOADR_PHYLINK 0x106 0x0 0x106
126 BACKBOADR_HPDSTATUS 0x2000 0x0 0x2000
127 BACKBOADR_UART_ADDR 0x2200 0x0 0x2200
128 BACKBOADR_POWER_ADDR 0x2100 0x1 0x2100
129 BACKBOADR_IO_ADDR 0x20000 0x0 0x20000
130 BACKBOADR_VERSION_ADDR 0x18400000 0x0 0x18400000
131 BACKBOADR_RUNSTATUS 0x3000 0x0 0x3000
132 CENTRALCONTROLCARD_BASICINFO 0xF0000000 0x0 0xF0000000
133 FAN1_STATUS 0x3100 0x0 0x3100
134 FAN2_STATUS 0x102 0x0 0x102
135 AUX_POWER 0x1000 0x0 M
136 SELF_CHECK 0x17000000 0x0 M
137 SELF_CHECK_IO_VS_IN_CODE 0x20D0804 0x0 M
138 SELF_CHECK_IO_VS_OUT_CODE 0x2000FE1 0x0 M
139 SELF_CHECK_IO_VS_MVR_CODE 0x20C09A0 0x0 M
140 SELF_CHECK_IO_IN_EN_CODE 0x200048B 0x0 M
141 SELF_CHECK_IO_OUT_EN_CODE 0x2000FC1 0x0 M
142 SELF_CHECK_IO_MVR_EN_CODE 0x2000138 0x0 M
143 DEVICE_WORKMODE 0xF2A 0x0 0xF2A
144 DEVICE_WORKMODE_FPGAB 0x3F00019 0x0 M
145 DEVICE_WORKMODE_MASK 0xF2B 0x0 0xF2B
146 DEVICE_VIDEOOUTEN 0x3F00020 0x0 M
147 BACKBOARD_PHY_CONFIG 0x16000000 0x0 0x16000000
148 SUBCARD_CHIP_TYPE 0x80 0x0 0x80
"""


@dataclass(frozen=True)
class Func:
    code: int
    name: str
    addr: int
    step: int
    v2addr: int   # MARKER when the frame carries a data head


def _load_funcs():
    funcs = {}
    for line in _FUNC_TABLE.strip().splitlines():
        code, name, addr, step, v2 = line.split()
        funcs[int(code)] = Func(int(code), name, int(addr, 16), int(step, 16),
                                MARKER if v2 == 'M' else int(v2, 16))
    return funcs


FUNCS = _load_funcs()
FUNC_BY_NAME = {f.name: f for f in FUNCS.values()}
MAX_CHANNEL = 64              # channels a step multiplies, for decoding addresses
# Functions whose channel is wider: a sending card's flash page (16 bits).
WIDE_CHANNELS = {120: 0x10000}


def channels(func):
    """How many channels the step of a function multiplies."""
    return WIDE_CHANNELS.get(func.code, MAX_CHANNEL)


def func_of(ref):
    """A function by code or name (the control socket accepts both)."""
    if isinstance(ref, str) and not ref.lstrip('-').isdigit():
        return FUNC_BY_NAME[ref]
    return FUNCS[int(ref)]


def func_addresses(func):
    """Every card address a request of this function can carry in its effective address."""
    addrs = {func.addr}
    if func.step:
        addrs.update(func.addr + func.step * ch for ch in range(channels(func)))
    if func.v2addr != MARKER:
        addrs.add(func.v2addr)
    return addrs


def funcs_at(addr, version):
    """(function, channel) pairs whose address is `addr`.

    version 2 means a version-2 frame without data head (its own address table); a frame with
    a head carries the version-1 address in it and is looked up as version 1.
    """
    found = []
    for f in FUNCS.values():
        if version == 2:
            if f.v2addr != MARKER and f.v2addr == addr:
                found.append((f, 0))
            continue
        if f.step == 0:
            if f.addr == addr:
                found.append((f, 0))
        elif addr >= f.addr and (addr - f.addr) % f.step == 0 and \
                (addr - f.addr) // f.step < channels(f):
            found.append((f, (addr - f.addr) // f.step))
    return found


# --- auxiliary UART frames -----------------------------------------------------------------
# Request, variant 0 (current protocol; back-board MCU, central control card):
#     0 55 AA | 2 label | 3 model u16 | 5 group | 6 slot | 7 flag (0 FPGA, 1 MCU) | 8 u16 0 |
#     10 code (1 write, 0 read) | 11 pack_num 1 | 12 address u32 | 16 length u16 | 18 data |
#     checksum; 20 bytes plus the data of a write.
# Request, variant 1 (former protocol; the auxiliary power):
#     0 55 AA | 2 ack 0 | 3 label | 4 code | 5 pack_type 0 | 6 source 0 | 7 destination 1 |
#     8 address u32 | 12 length u16 | 14 data | checksum; 16 bytes plus the data of a write.
# Reply, variant 0: AA 55 | label | ack | model u16 | group | slot | flag | u16 0 | code |
#     pack_num | [address u32 | LEN u16 | LEN data bytes] | checksum; 15 bytes when pack_num 0.
# Reply, variant 1: AA 55 | ack | label | code | pack_type | source | destination |
#     address u32 | LEN u16 | LEN data bytes | checksum.

UART_HEAD = {0: 18, 1: 14}         # request bytes before the data


@dataclass
class UartRequest:
    variant: int
    label: int
    code: int
    addr: int
    length: int
    data: bytes
    model: int = 0
    group: int = 0
    slot: int = 0
    flag: int = 0
    checksum_ok: bool = True
    problems: list = field(default_factory=list)

    @property
    def is_write(self):
        return self.code == CODE_WRITE


def uart_request_len(buf, variant):
    """Length of the request that starts buf (55 AA first), None while its head is incomplete."""
    head = UART_HEAD[variant]
    if len(buf) < head:
        return None
    code = buf[10] if variant == 0 else buf[4]
    length = struct.unpack_from('<H', buf, head - 2)[0]
    return head + (length if code == CODE_WRITE else 0) + 2


def parse_uart_request(frame, variant):
    frame = bytes(frame)
    if variant == 0:
        label, model, group, slot, flag, rsv, code, pack_num, addr, length = struct.unpack_from(
            '<BHBBBHBBIH', frame, 2)
        req = UartRequest(0, label, code, addr, length, frame[18:-2], model, group, slot, flag)
        if rsv != 0:
            req.problems.append('reserved word 0x%04x' % rsv)
        if pack_num != 1:
            req.problems.append('pack_num %d, not 1' % pack_num)
        if flag not in (FLAG_FPGA, FLAG_MCU):
            req.problems.append('flag %d' % flag)
    else:
        ack, label, code, pack_type, src, dest, addr, length = struct.unpack_from(
            '<BBBBBBIH', frame, 2)
        req = UartRequest(1, label, code, addr, length, frame[14:-2])
        if (ack, pack_type, src, dest) != (0, 0, 0, 1):
            req.problems.append('ack/pack_type/source/destination %d/%d/%d/%d, not 0/0/0/1'
                                % (ack, pack_type, src, dest))
    if code not in (CODE_READ, CODE_WRITE):
        req.problems.append('code %d' % code)
    got = struct.unpack_from('<H', frame, len(frame) - 2)[0]
    if got != checksum(frame):
        req.checksum_ok = False
        req.problems.append('checksum 0x%04x, expected 0x%04x' % (got, checksum(frame)))
    return req


def build_uart_reply(req, ack, data=None):
    """The reply to a request in its own variant; data for a read answer."""
    if req.variant == 0:
        out = struct.pack('<BBBBHBBBHBB', 0xAA, 0x55, req.label, ack & 0xFF, req.model,
                          req.group, req.slot, req.flag, 0, req.code, 0 if data is None else 1)
        if data is not None:
            out += struct.pack('<IH', req.addr, len(data)) + bytes(data)
        return seal(out)
    data = b'' if data is None else bytes(data)
    return seal(struct.pack('<BBBBBBBBIH', 0xAA, 0x55, ack & 0xFF, req.label, req.code, 0, 1, 0,
                            req.addr, len(data)) + data)


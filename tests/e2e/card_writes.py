"""Reads the emulated chassis's event log as the output-card writes of the screen and layer
code: function, slot, channel and bytes of each write, the global update latch, the scaler block
fields and the crosspoint routes the daemon's driver stand-in mirrors beside its device file."""
import os
import struct
import time

# Version-1 card addresses: base and step per channel. Several functions share addresses (the
# chassis names every candidate), so a write is told apart by the function asked for.
FUNCS = {
    "OUTPUTCARD_SCALERCFG": (0x2001000, 0x200),
    "OUTPUTCARD_ZORDERCFG": (0x1140, 0x200),
    "OUTPUTCARD_IMGCTRL": (0x1131, 0x200),
    "OUTPUTCARD_SRCTYPE": (0x1133, 0x200),
    "OUTPUTCARD_PURECOLOR": (0x1134, 0x200),
    "OUTPUTCARD_BLENDERCFG": (0x1141, 0x200),
    "OUTPUTCARD_LAYERFREEZE": (0x1138, 0x200),
    "OUTPUTCARD_EEFECTSWITCH": (0xAC0, 0x10),
    "OUTPUTCARD_INTFRESCFG": (0x4001000, 0x20),
}
# The screen-wide enables and the genlock block, which the genlock pass waits on; writes()
# reads them only when asked.
SCREEN_FUNCS = {
    "SCREEN_BKG_EN": (0x2000260, 0x100),
    "SCREEN_OSD_EN": (0x2000821, 0x40),
    "SCREEN_OSD_IMAGE_EN": (0x2000630, 0x40),
    "SCREEN_GENLOCKINFO": (0x7003000, 0),
}
FUNCS.update(SCREEN_FUNCS)
LAYER_FUNCS = {"OUTPUTCARD_SCALERCFG", "OUTPUTCARD_ZORDERCFG", "OUTPUTCARD_IMGCTRL",
               "OUTPUTCARD_SRCTYPE", "OUTPUTCARD_PURECOLOR", "OUTPUTCARD_BLENDERCFG",
               "OUTPUTCARD_LAYERFREEZE"}
LATCH_REG = 0xFF0
SCALER_BLOCK = 325

# Crosspoint lanes (chip port numbers) of the slots the tests use: input card position (the
# slot, for slots 0..19) -> port of interface 0..3 on chip 0; output card position (slot - 20) / 2
# -> port of scaler 0..15 (positions 0..9 sit on chip 0).
INPUT_LANES = {0: (5, 144, 155, 6), 1: (136, 152, 147, 13)}
OUTPUT_LANES = {0: (121, 151, 107, 149, 105, 135, 88, 119, 1, 2, 18, 9, 0, 3, 17, 34),
                1: (50, 103, 73, 87, 43, 71, 148, 55, 19, 16, 32, 33, 49, 35, 51, 48)}


def write_of(e, func):
    """The channel of card write e when it is a write of func, else None."""
    if e["kind"] != "card_req" or e.get("op") != "write" or func not in (e.get("funcs") or []):
        return None
    base, step = FUNCS[func]
    off = e["eff_addr"] - base
    if off < 0 or (off % step if step else off):
        return None
    return off // step if step else 0


class Write:
    def __init__(self, func, e, ch):
        self.func, self.slot, self.ch = func, e["slot"], ch
        self.data = bytes.fromhex(e.get("data") or "")
        self.length = e["len"]
        self.model, self.version = e["model"], e["version"]

    def key(self):
        return (self.func, self.slot, self.ch)

    def __repr__(self):
        return "%s(slot %d ch %d, %d bytes)" % (self.func, self.slot, self.ch, self.length)


def writes(events, funcs=None):
    """The card writes of the output functions (or of funcs) among events, in order."""
    out = []
    for e in events:
        for func in funcs or [f for f in FUNCS if f not in SCREEN_FUNCS]:
            ch = write_of(e, func)
            if ch is not None:
                out.append(Write(func, e, ch))
                break
    return out


def layer_registers(events, slot):
    """{channel: bytearray} of the layer registers of each scaler channel of slot as the
    writes among events leave them. The scaler block is the whole window from its start; the
    other layer functions write parts of it (the blend, for one, is the block's bytes 321..324),
    so two write orders that leave the same registers compare equal."""
    regs = {}
    for w in writes(events, LAYER_FUNCS):
        if w.slot != slot:
            continue
        off = FUNCS[w.func][0] % 0x1000000 - 0x1000
        block = regs.setdefault(w.ch, bytearray(SCALER_BLOCK))
        block[off:off + len(w.data)] = w.data
    return regs


def is_latch(e):
    return e["kind"] == "latch"


def latch_pairs(events):
    """Number of global updates: 0x00 then 0xFF written to the latch register."""
    seq = [e["data"] for e in events if e["kind"] == "reg_write" and e.get("addr") == LATCH_REG]
    return sum(1 for a, b in zip(seq, seq[1:]) if (a, b) == ("00", "ff"))


def settle(chassis, quiet=0.4, timeout=10.0, funcs=LAYER_FUNCS):
    """Events until the layer writes and latches have stopped for quiet seconds (the daemon's
    polls go on meanwhile and do not count)."""
    got = []
    deadline = time.monotonic() + timeout
    last = time.monotonic()
    while time.monotonic() < deadline:
        new = chassis.new_events()
        got += new
        if any(is_latch(e) or (e["kind"] == "reg_write" and e.get("addr") == LATCH_REG) or
               writes([e], funcs) for e in new):
            last = time.monotonic()
        elif time.monotonic() - last >= quiet:
            break
        time.sleep(0.02)
    return got


def ends_latched(events, funcs=LAYER_FUNCS):
    """True when a global update follows the last card write of funcs."""
    last_write = max((i for i, e in enumerate(events) if writes([e], funcs)), default=-1)
    return any(is_latch(e) for e in events[last_write + 1:])


# Scaler block fields (little-endian, packed): the input stage, four output stages of 64 bytes
# from byte 48, then the tail.
OUT_STAGE = struct.Struct("<IIHHHHHHHHHHBBH")  # ratios .. OutScalerHFeedwidth, bytes 0..31


def out_stage(block, i):
    """Output stage i: dict of the fields the tests read."""
    f = OUT_STAGE.unpack_from(block, 48 + 64 * i)
    return {"h_ratio": f[0], "v_ratio": f[1], "out_h_disp": f[6], "out_v_disp": f[7],
            "out_start_h": f[10], "out_start_v": f[11], "frc_sel": block[48 + 64 * i + 53]}


def tail(block):
    return {"en": block[304], "img_ctrl": block[305], "src_cap": block[306],
            "freeze": block[312], "zorder": block[320], "blend": list(block[321:325])}


def routes(board):
    """{(chip, output port): input port} from the driver stand-in's route mirror."""
    path = os.path.join(board, "dev", "cpspi.routes")
    out = {}
    try:
        with open(path) as f:
            for line in f:
                w = line.split()
                if len(w) == 6 and w[0] == "chip" and w[2] == "out" and w[4] == "in":
                    out[(int(w[1]), int(w[3]))] = int(w[5])
    except FileNotFoundError:
        pass
    return out


def install_crosspoint(board):
    """The plain file that makes the daemon drive its crosspoint stand-in."""
    os.makedirs(os.path.join(board, "dev"), exist_ok=True)
    open(os.path.join(board, "dev", "cpspi"), "w").close()

"""The daemon's constant card tables against the emulated chassis's own copies, row by row.

The daemon's tables are printed by tests/tools/table_dump (built beside the daemon, found in
MW_BUILD_DIR or build/): the function address table that turns a function code into a card
register address, and the crosspoint lane table that says which chip port each card lane uses.
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import codec   # noqa: E402
import lanes   # noqa: E402

SOURCE = os.environ.get('MW_SOURCE_DIR', os.path.dirname(os.path.dirname(HERE)))
BUILD = os.environ.get('MW_BUILD_DIR', os.path.join(SOURCE, 'build'))
DUMP = os.path.join(BUILD, 'table_dump')

# Functions whose row carries flag 0; every other row carries 1. (The lookup returns the flag
# and nothing acts on it, so the chassis's codec has no column for it.)
FLAG_ZERO = {
    'OUTPUTCARD_MVRINFO', 'OUTPUTCARD_MVRNETMODE', 'OUTPUTCARD_MVRIP', 'OUTPUTCARD_SCALERCFG',
    'OUTPUTCARD_ZORDERCFG', 'OUTPUTCARD_IMGCTRL', 'OUTPUTCARD_SRCTYPE', 'OUTPUTCARD_PURECOLOR',
    'OUTPUTCARD_BLENDERCFG', 'OUTPUTCARD_LAYERFREEZE', 'OUTPUTCARD_EEFECTSWITCH',
    'OUTPUTCARD_SCREENFTB', 'OUTPUTCARD_INTFTESTPATTERN', 'OUTPUTCARD_PASSIVECOLOR',
    'OUTPUTCARD_OSDWORD', 'OUTPUTCARD_OSDIMAGE', 'OUTPUTCARD_BKG_SCALER', 'OUTPUTCARD_DMACFG',
    'OUTPUTCARD_DMADATA', 'OUTPUTCARD_DDRMOVE', 'OUTPUTCARD_DDRSCALERMOVE', 'OUTPUTCARD_GENLOCK',
    'SCREEN_REG_BGCOLOR', 'LAYER_REG_BGCOLOR', 'SCREEN_BKG_EN', 'SCREEN_OSD_EN',
    'SCREEN_OSD_IMAGE_EN', 'SCREEN_OSD_IMAGE_OPCITY', 'OUTPUT_TIMING_UPDATA', 'OUTPUTCARD_EN',
    'IPC_WORKMODE', 'IPC_CAMERATOTAL_NUM', 'IPC_ONVIFSCANSTATUS', 'IPC_SETONVIFSCAN',
    'IPC_SETCAMERA_INDEX', 'IPC_CAMERALIST_DATA', 'IPC_INTFNETMODE', 'IPC_INTFIP',
    'IPC_VIDEOMODE', 'IPC_EVENTTYPE', 'IPC_STREAMDECODESTATUS_W', 'IPC_STREAMDECODESTATUS_R',
    'IPC_BATCHSOURCERES', 'IPC_VIDEOCONFIGURE', 'SERDES_SWITCH', 'DEVICE_WORKMODE',
    'DEVICE_WORKMODE_MASK',
}
NO_ROW = (64, 149)   # OUTPUTCARD_ICCHIPTYPE and the count of codes
CODES_END = 150      # from here the lookup refuses the code


def _dump():
    if not os.path.exists(DUMP):
        raise AssertionError('%s is not built (build the project first)' % DUMP)
    out = subprocess.run([DUMP], capture_output=True, text=True, timeout=30, check=True).stdout
    lines = {}
    for line in out.splitlines():
        kind, *fields = line.split()
        lines.setdefault(kind, []).append([int(x, 0) for x in fields])
    return lines


class DaemonTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dump = _dump()


class FunctionTableTest(DaemonTables):
    def test_every_row_matches_the_chassis(self):
        rows = self.dump['func']
        self.assertEqual(len(rows), 148)
        codes = [r[0] for r in rows]
        self.assertEqual(len(set(codes)), len(codes), 'a code with two rows')
        self.assertEqual(set(codes), set(codec.FUNCS))
        for code, addr, step, flag, addr2 in rows:
            f = codec.FUNCS[code]
            with self.subTest(f.name):
                self.assertEqual(
                    ('0x%X' % addr, '0x%X' % step, flag, '0x%X' % addr2),
                    ('0x%X' % f.addr, '0x%X' % f.step, 0 if f.name in FLAG_ZERO else 1,
                     '0x%X' % f.v2addr))
        self.assertTrue(FLAG_ZERO <= set(codec.FUNC_BY_NAME))

    def test_computed_addresses_are_the_ones_the_chassis_decodes(self):
        for code, ch, v1, v2 in self.dump['addr']:
            with self.subTest(code=code, channel=ch):
                if code >= CODES_END:
                    self.assertEqual((v1, v2), (0xFFFFFFFF, 0xFFFFFFFF))
                    continue
                if code in NO_ROW:
                    self.assertEqual((v1, v2), (0, 0))
                    continue
                f = codec.FUNCS[code]
                self.assertEqual('0x%X' % v1, '0x%X' % ((f.addr + f.step * ch) & 0xFFFFFFFF))
                self.assertEqual('0x%X' % v2, '0x%X' % f.v2addr)  # no step in version 2
                # What the chassis makes of the address: this function (in version 1 on the
                # channel given, as a stepped function does), so the write is no violation.
                self.assertIn((f, ch if f.step else 0), codec.funcs_at(v1, 1))
                if f.v2addr != codec.MARKER:
                    self.assertIn((f, 0), codec.funcs_at(v2, 2))
        self.assertEqual({r[0] for r in self.dump['addr']}, set(range(CODES_END + 1)))


class LaneTableTest(DaemonTables):
    def test_positions_of_the_card_slots(self):
        for slot, in_pos, out_pos in self.dump['slot']:
            with self.subTest(slot=slot):
                self.assertEqual(in_pos >= 0, slot in lanes.INPUT_LANES)
                self.assertEqual(out_pos >= 0, slot in lanes.OUTPUT_LANES)
        positions = {r[0]: (r[1], r[2]) for r in self.dump['slot']}
        self.assertEqual(sorted(positions[s][0] for s in lanes.INPUT_LANES), list(range(40)))
        self.assertEqual(sorted(positions[s][1] for s in lanes.OUTPUT_LANES), list(range(20)))

    def test_every_card_lane_is_on_the_chassis_port(self):
        positions = {r[0]: (r[1], r[2]) for r in self.dump['slot']}
        inputs = {r[0]: tuple(r[1:]) for r in self.dump['in']}
        outputs = {r[0]: tuple(r[1:]) for r in self.dump['out']}
        for slot, (chip0, chip1) in sorted(lanes.INPUT_LANES.items()):
            with self.subTest(input_slot=slot):
                self.assertEqual(inputs[positions[slot][0]], chip0 + chip1)
        for slot, (chip, ports) in sorted(lanes.OUTPUT_LANES.items()):
            with self.subTest(output_slot=slot):
                pos = positions[slot][1]
                self.assertEqual(outputs[pos], ports)
                self.assertEqual(pos // 10, chip, 'positions 0-9 are chip 0, 10-19 chip 1')
        self.assertEqual(tuple(self.dump['ctrl'][0]), lanes.CTRL_CARD)
        self.assertEqual(tuple(self.dump['aux'][0]), lanes.AUX_CARD)
        self.assertEqual(tuple(self.dump['mvr'][0]), lanes.MVR_CARD)


if __name__ == '__main__':
    unittest.main()

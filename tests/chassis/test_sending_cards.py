"""Sending cards: register frames over functions 49 and 50 reach the card's parameter table,
reads answer from it in the card's reply frame, bad frames are refused, and the card keeps
the number it was told."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire                                      # noqa: E402
from cards import register_checksum             # noqa: E402
from harness import ChassisProcess               # noqa: E402

MARKER = 0xEF000000
WRITE, READ, CFG = 0x6010000, 0x6020000, 0x6000000
DIRECTION = 0x4005000

CHASSIS = {'cards': [
    {'slot': 22, 'model_id': '0x7B46', 'registers': {'0:0x02200118': 'e803'}},
    {'slot': 24, 'model_id': '0x7B4A', 'protocol': 2},
    {'slot': 26, 'model_id': '0x7B48', 'register_ack': 3},
]}


def frame(dest, dev, code, reg, data=b'', length=None):
    length = len(data) if length is None else length
    f = struct.pack('<2B2BBBBBHBBIH', 0x55, 0xAA, 0, 0, 0xFE, dest, dev, 0xFF, 0xFFFF, code, 0,
                    reg, length) + (data if code == 1 else b'')
    return f + struct.pack('<H', register_checksum(f))


class SendingCardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.ch = ChassisProcess(cls.tmp.name, chassis=CHASSIS).start()
        cls.addClassCleanup(cls.ch.stop)
        cls.seq = 0

    def setUp(self):
        self.link = wire.Link(self.ch.links['gbit'])
        self.addCleanup(self.link.close)

    def ask(self, req):
        type(self).seq = (self.seq + 1) & 0xFF
        r = wire.resp(self.link.ask(wire.relay(req(self.seq)))[8:])
        self.assertTrue(r['sum_ok'] and r['end'])
        return r

    def card(self, slot):
        return next(c for c in self.ch.control('state')['slots'] if c['slot'] == slot)

    def v1_write(self, slot, addr, data):
        return self.ask(lambda s: wire.req_v1(s, 0x7B46, slot, 1, addr, len(data), data))['ack']

    def test_protocol1_write_then_read(self):
        self.assertEqual(self.v1_write(22, CFG, b'\x02'), 0)
        self.assertEqual(self.v1_write(22, WRITE, frame(2, 1, 1, 0x02000001, b'\xfe')), 0)
        st = self.card(22)
        self.assertEqual(st['sender_no'], 2)
        self.assertEqual(st['registers']['1:0x02000001'], 'fe')
        self.assertEqual(st['register_frames'][-1], {'dest': 2, 'dev': 1, 'code': 1,
                                                     'reg': 0x02000001, 'data': 'fe'})
        # A version-1 read answers the read frame written last, from the preloaded table.
        self.assertEqual(self.v1_write(22, WRITE, frame(2, 0, 0, 0x02200118, length=2)), 0)
        r = self.ask(lambda s: wire.req_v1(s, 0x7B46, 22, 0, READ, 22))
        reply = r['blocks'][0][1]
        self.assertEqual(reply[2], 0)
        self.assertEqual(struct.unpack_from('<IH', reply, 12), (0x02200118, 2))
        self.assertEqual(reply[18:20], bytes.fromhex('e803'))
        self.assertEqual(struct.unpack_from('<H', reply, 20)[0], register_checksum(reply[:20]))

    def test_protocol2_read_carries_its_frame_and_acks_show(self):
        self.assertEqual(self.ask(lambda s: wire.req_v2(
            s, 0x7B46, 24, 1, MARKER, frame(0, 0, 1, 0x020001DA, b'\xaa'),
            head=(WRITE, 21)))['ack'], 0)
        r = self.ask(lambda s: wire.req_v2(s, 0x7B46, 24, 0, MARKER,
                                           frame(0, 0, 0, 0x020001DA, length=1), head=(READ, 21)))
        reply = r['blocks'][0][1][8:]
        self.assertEqual((reply[2], reply[18]), (0, 0xAA))
        self.assertEqual(self.v1_write(26, WRITE, frame(1, 0, 0, 0x10, length=1)), 0)
        reply = self.ask(lambda s: wire.req_v1(s, 0x7B46, 26, 0, READ, 21))['blocks'][0][1]
        self.assertEqual(reply[2], 3)

    def test_bad_frames_are_refused(self):
        before = self.card(22)
        good = frame(0, 1, 1, 0x02000001, b'\x10')
        for bad in (good[:-1] + bytes([good[-1] ^ 1]), good[:10], b'\x00' * 21):
            self.assertNotEqual(self.v1_write(22, WRITE, bad), 0)
        after = self.card(22)
        self.assertEqual(after['registers'], before['registers'])
        self.assertEqual(after['bad_register_frames'], before['bad_register_frames'] + 3)

    def test_direction_card_mode_and_splice_are_kept(self):
        direction = struct.pack('<BHHH', 1, 3840, 2160, 6000)
        self.assertEqual(self.v1_write(22, DIRECTION, direction), 0)
        self.assertEqual(self.ask(lambda s: wire.req_v2(
            s, 0x7B46, 24, 1, MARKER, direction, head=(DIRECTION, 7)))['ack'], 0)
        for slot in (22, 24):
            self.assertEqual(self.card(slot)['direction'],
                             {'direction': 1, 'width': 3840, 'height': 2160, 'refresh': 6000})
        self.assertNotEqual(self.v1_write(22, DIRECTION, direction[:6]), 0)
        self.assertEqual(self.card(22)['direction']['width'], 3840, 'a short block changes nothing')

        self.assertIsNone(self.card(26)['card_mode'])
        self.assertEqual(self.v1_write(26, WRITE, frame(1, 0, 1, 0x020001DA, b'\x55')), 0)
        self.assertEqual(self.v1_write(26, WRITE, frame(1, 0, 1, 0xFBF0000D, b'\x02')), 0)
        st = self.card(26)
        self.assertEqual((st['card_mode'], st['splice_mode']), (0x55, 2))


if __name__ == '__main__':
    unittest.main()

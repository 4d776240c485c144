"""A sending card's flash: the parameter tables answer as the chassis file gives them (the
second only on 0x7B4A, over protocol 2 as well), flash pages are written and read back, the
closing write and the fresh-card marker are counted, and oversized or malformed requests are
refused as violations."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire                                      # noqa: E402
from harness import ChassisProcess               # noqa: E402

DATA, INFO, INFO2, MARKER = 0x9000000, 0x9200000, 0x9300000, 0xEF000000

CHASSIS = {'cards': [
    {'slot': 22, 'model_id': '0x7B46',
     'flash_tables': [[{'code': '0x0105', 'addr': '0x1000', 'check_sum': 17, 'data': 'a1a2a3'},
                       {'code': '0x0200', 'addr': '0x2000', 'check_sum': 34, 'len': 700}]],
     'flash': {'0x2000': 'ff' * 700}},
    {'slot': 24, 'model_id': '0x7B4A', 'protocol': 2,
     'flash_tables': [[], [{'code': 7, 'addr': 0, 'check_sum': 1, 'len': 4}]]},
]}


def table(entries):
    raw = struct.pack('<H', len(entries)) + b''.join(struct.pack('<HIIH', *e) for e in entries)
    return raw.ljust(512, b'\0')


class SenderFlashTest(unittest.TestCase):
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
        self.seen = len(self.ch.violations())

    def ask(self, req):
        type(self).seq = (self.seq + 1) & 0xFF
        r = wire.resp(self.link.ask(wire.relay(req(self.seq)))[8:])
        self.assertTrue(r['sum_ok'] and r['end'])
        return r

    def v1(self, slot, code, addr, length, data=b''):
        return self.ask(lambda s: wire.req_v1(s, 0x7B46, slot, code, addr, length, data))

    def card(self, slot):
        return next(c for c in self.ch.control('state')['slots'] if c['slot'] == slot)

    def new_violations(self):
        """The violations this test caused (the chassis keeps those of the earlier tests)."""
        return self.ch.violations()[self.seen:]


    def test_tables_as_the_chassis_file_gives_them(self):
        r = self.v1(22, 0, INFO, 512)
        self.assertEqual(r['blocks'][0][1], table([(0x105, 0x1000, 3, 17), (0x200, 0x2000, 700, 34)]))
        self.assertEqual(self.v1(22, 0, DATA + 0x200 * 8, 3)['blocks'][0][1], b'\xa1\xa2\xa3')
        # The 0x7B4A card over protocol 2: an empty first table, its second one.
        for addr, want in ((INFO, table([])), (INFO2, table([(7, 0, 4, 1)]))):
            r = self.ask(lambda s: wire.req_v2(s, 0x7B46, 24, 0, MARKER, b'', head=(addr, 512)))
            self.assertEqual(r['blocks'][0][1][8:], want)
        self.assertEqual(self.new_violations(), [])

    def test_pages_closing_write_and_marker(self):
        checks = self.card(22)['flash_checks']
        self.assertEqual(self.v1(22, 1, DATA + 0x200 * 0x10, 4, b'\x01\x02\x03\x04')['ack'], 0)
        self.assertEqual(self.v1(22, 0, DATA + 0x200 * 0x10, 6)['blocks'][0][1], b'\x01\x02\x03\x04\xff\xff')
        self.assertEqual(self.ch.control('get_mem', slot=22, target='flash', addr=0x2000 + 698, len=4)['data'],
                         'ffff0000')
        self.assertEqual(self.v1(22, 1, DATA, 4, struct.pack('<I', 0x5AA5F639))['ack'], 0)
        self.assertEqual(self.v1(22, 1, INFO, 1, b'\0')['ack'], 0)
        st = self.card(22)
        self.assertEqual(st['flash_writes'][-2:], [[0x2000, 4], [0, 4]])
        self.assertTrue(st['fresh_marker'])
        self.assertEqual(st['flash_checks'], checks + 1)
        self.assertEqual(self.new_violations(), [])

    def test_oversized_and_malformed_requests_are_violations(self):
        before = self.card(22)
        checks = before['flash_checks']
        before = before['flash_writes']
        self.assertNotEqual(self.v1(22, 1, DATA, 513, b'\0' * 513)['ack'], 0)
        self.assertNotEqual(self.v1(22, 1, INFO, 2, b'\0\0')['ack'], 0)
        self.v1(22, 0, INFO, 100)
        self.v1(22, 0, INFO2, 512)
        self.assertEqual(self.card(22)['flash_writes'], before)
        self.assertEqual(self.card(22)['flash_checks'], checks)
        problems = [v['problems'][0] for v in self.new_violations() if v.get('what') == 'flash']
        self.assertEqual(len(problems), 4, problems)


if __name__ == '__main__':
    unittest.main()

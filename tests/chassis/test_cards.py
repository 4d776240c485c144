"""What each kind of card answers to identification and status reads, checked at its offsets."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire                                      # noqa: E402
from harness import ChassisError, ChassisProcess  # noqa: E402

H = bytes.fromhex
MARKER = 0xEF000000

CHASSIS = {'cards': [
    {'slot': 3, 'model_id': '0x7B00', 'interfaces': [4, 4, 5, 5], 'temps': [41, 42, 43],
     'voltage': 118, 'sn': '0102030405060708',
     'sources': [{'timing_state': 1, 'HActive': 1920, 'VActive': 1080, 'framerate': 6000,
                  'bit_Depth': 8}]},
    {'slot': 5, 'model_id': '0x7B05', 'chip_type': 1},
    {'slot': 20, 'model_id': '0x7B40', 'interfaces': [6, 6, 0, 0], 'hpd': '01000000'},
    {'slot': 24, 'model_id': '0x7B4A', 'protocol': 2, 'temps': [50, 51, 52],
     'links': '11' * 36},
    {'slot': 26, 'model_id': '0x7B48', 'protocol': 2},
    {'slot': 60, 'model_id': '0x7B47', 'chip_type': 1, 'interfaces': [4, 0, 0, 0]},
]}


class CardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.ch = ChassisProcess(cls.tmp.name, chassis=CHASSIS).start()
        cls.addClassCleanup(cls.ch.stop)
        cls.seq = 0

    def setUp(self):
        self.links = {k: wire.Link(v) for k, v in self.ch.links.items()}
        for link in self.links.values():
            self.addCleanup(link.close)

    def ask(self, link, frame):
        r = wire.resp(self.links[link].ask(wire.relay(frame))[8:])
        self.assertTrue(r['sum_ok'] and r['end'])
        return r

    def v1_read(self, slot, addr, n, model=0xFFFF):
        type(self).seq = (self.seq + 1) & 0xFF
        link = 'spi' if slot < 20 or slot % 2 else 'gbit'
        r = self.ask(link, wire.req_v1(self.seq, model, slot, 0, addr, n))
        self.assertEqual(r['rsv'], 0)
        return r['blocks'][0][1]

    def v2_read(self, slot, addr, n=None, head=None):
        """A version-2 read; returns the data after the card's 8-byte head."""
        type(self).seq = (self.seq + 1) & 0xFF
        r = self.ask('gbit', wire.req_v2(self.seq, 0x7B46, slot, 0, addr, b'\x00', head=head))
        self.assertEqual((r['rsv'], r['model']), (0x5A, 0x7B46))
        block = r['blocks'][0][1]
        h_addr, _, h_len = struct.unpack_from('<IHH', block)
        self.assertEqual(h_len, len(block) - 8)
        if n is not None:
            self.assertEqual(h_len, n)
        return block[8:]

    def test_input_card(self):
        info = self.v1_read(3, 0x0, 35)
        self.assertEqual(info[6:14], H('0102030405060708'))
        self.assertEqual(struct.unpack_from('<HB4B', info, 16), (0x7B00, 3, 4, 4, 5, 5))
        self.assertEqual(struct.unpack_from('<4H', info, 27), (41, 42, 43, 118))
        src = self.v1_read(3, 0x1000000, 26)
        self.assertEqual((src[2], *struct.unpack_from('<3H', src, 3), src[23]),
                         (1, 1920, 1080, 6000, 8))
        self.assertEqual(self.v1_read(3, 0x1000020, 26), bytes(26))
        self.assertEqual(self.v1_read(3, 0x23, 4), H('01000000'))    # signal = timing state
        self.assertEqual(self.v1_read(3, 0x1D, 4), struct.pack('<2H', 42, 43))

    def v1_write(self, slot, addr, data):
        type(self).seq = (self.seq + 1) & 0xFF
        r = self.ask('spi', wire.req_v1(self.seq, 0x7B00, slot, 1, addr, len(data), data))
        return r['ack']

    def test_output_card_dma_lands_at_its_configured_address(self):
        def write(addr, data):
            type(self).seq = (self.seq + 1) & 0xFF
            frame = wire.req_v1(self.seq, 0x7B40, 20, 1, addr, len(data), data, flag=0)
            return self.ask('gbit', frame)['ack']
        bitmap = bytes(range(256)) * 9                     # 2304 bytes: three pieces
        cfg = struct.pack('<IIIIBB', 32, 9, 1024, 0x2200000, 1, 0)
        self.assertEqual(write(0xD00, cfg), 0)
        for off in range(0, len(bitmap), 1024):
            self.assertEqual(write(0x100000, bitmap[off:off + 1024]), 0)
        got = self.ch.control('get_mem', slot=20, target='ddr', addr=0x2200000, len=len(bitmap) + 4)
        self.assertEqual(H(got['data']), bitmap + bytes(4))
        state = next(c for c in self.ch.control('state')['slots'] if c['slot'] == 20)
        self.assertEqual((state['dma']['addr'], state['dma']['received']), (0x2200000, len(bitmap)))
        # A new configuration starts its own transfer at its own address; the first stays.
        self.assertEqual(write(0xD00, struct.pack('<IIIIBB', 1, 1, 1024, 0x3000000, 1, 0)), 0)
        self.assertEqual(write(0x100000, b'\xAB' * 4), 0)
        self.assertEqual(H(self.ch.control('get_mem', slot=20, target='ddr', addr=0x3000000, len=4)['data']),
                         b'\xAB' * 4)
        self.assertEqual(H(self.ch.control('get_mem', slot=20, target='ddr', addr=0x2200000, len=4)['data']),
                         bitmap[:4])
        # A refused piece is answered with its code.
        self.ch.control('fault', slot=20, func='OUTPUTCARD_DMADATA', kind='refuse', ack=5, count=1)
        self.assertEqual(write(0x100000, b'\x01'), 5)
        self.ch.control('clear_faults')
        with self.assertRaises(ChassisError):     # the multiviewer card keeps no picture memory
            self.ch.control('get_mem', slot=60, target='ddr', addr=0, len=4)

    def input_state(self, slot):
        return next(c for c in self.ch.control('state')['slots'] if c['slot'] == slot)

    def test_input_interface_settings(self):
        before = len(self.ch.violations())
        edid = bytes(range(256))
        self.assertEqual(self.v1_write(3, 0x3001000 + 0x200 * 2, b'\x00' + edid), 0)
        self.assertEqual(self.v1_read(3, 0x3001000 + 0x200 * 2, 256), edid)
        self.assertEqual(self.v1_read(3, 0x3001000, 256), bytes(256))  # other interfaces kept
        timing = struct.pack('<B11HBB', 0, 2200, 1920, 88, 44, 0, 1125, 1080, 4, 5, 0, 6000, 0, 1)
        self.assertEqual(self.v1_write(3, 0x3000020, timing), 0)
        self.assertEqual(self.v1_write(3, 0x2000, b'\x03'), 0)
        self.assertEqual(self.v1_write(3, 0x3001, b'\x02'), 0)
        state = self.input_state(3)
        self.assertEqual(state['edid'][2], edid.hex())
        self.assertEqual(state['timings'][1]['Hori_ActiveWidth'], 1920)
        self.assertEqual(state['timings'][1]['templateOperationType'], 1)
        self.assertEqual(state['vga_regulate'], [0, 0, 0, 1])
        self.assertEqual(state['csc'], [None, 2, None, None])
        self.assertEqual(self.ch.violations()[before:], [])
        # A short EDID or timing block is refused and logged; the EDID kept stays.
        self.assertEqual(self.v1_write(3, 0x3001000 + 0x200 * 2, b'\x00' + edid[:100]), 1)
        self.assertEqual(self.v1_write(3, 0x3000000, timing[:20]), 1)
        self.assertEqual(self.input_state(3)['edid'][2], edid.hex())
        self.assertEqual([v['what'] for v in self.ch.violations()[before:]], ['edid', 'timing'])
        self.ch.settle()

    def test_input_card_osd_memory(self):
        # Interface 2 owns 0x180000..0x1BFFFF; packets land one after the other from the set-up.
        before = len(self.ch.violations())
        bitmap = bytes(range(256)) * 10                    # 4 x 160 pixels of 4 bytes
        self.assertEqual(self.v1_write(3, 0x2070000, struct.pack('<HHHIB', 4, 160, 4, 0x1A0000, 1)), 0)
        self.ch.control('set_card', slot=3, dma_refuse={'after': 1, 'count': 1})
        self.assertEqual(self.v1_write(3, 0x2090000, bitmap[:900]), 0)
        self.assertEqual(self.v1_write(3, 0x2090000, bitmap[900:1800]), 1)     # refused, not taken
        for off in range(900, len(bitmap), 900):
            self.assertEqual(self.v1_write(3, 0x2090000, bitmap[off:off + 900]), 0)
        got = self.ch.control('get_mem', slot=3, target='ddr', addr=0x1A0000, len=len(bitmap) + 4)
        self.assertEqual(H(got['data']), bitmap + bytes(4))
        cfg = struct.pack('<6HIBBBB', 4, 160, 0, 0, 1920, 1080, 0x1A0000, 0, 128, 1, 1)
        self.assertEqual(self.v1_write(3, 0x2000700 + 0x20 * 2, cfg), 0)
        self.assertEqual(self.input_state(3)['osd_shown'][2], 0x1A0000)
        self.assertEqual(self.ch.violations()[before:], [])
        # Writing into the buffer on display, or showing one not written whole, is a fault.
        self.assertEqual(self.v1_write(3, 0x2070000, struct.pack('<HHHIB', 4, 160, 4, 0x1A0000, 1)), 0)
        self.assertEqual(self.v1_write(3, 0x2070000, struct.pack('<HHHIB', 4, 160, 4, 0x180000, 1)), 0)
        self.assertEqual(self.v1_write(3, 0x2090000, bitmap[:900]), 0)
        self.assertEqual(self.v1_write(3, 0x2000700 + 0x20 * 2, cfg[:12] + struct.pack('<I', 0x180000) + cfg[16:]), 0)
        self.assertEqual([v['what'] for v in self.ch.violations()[before:]], ['osd_dma', 'osd'])
        self.ch.settle()

    def test_ip_decoding_card(self):
        self.assertEqual(self.v1_read(5, 0x80, 1), b'\x01')
        self.assertEqual(struct.unpack_from('<H', self.v1_read(5, 0x0, 35), 16)[0], 0x7B05)

    def test_v1_output_card_serves_both_readings(self):
        info = self.v1_read(20, 0x0, 35)
        self.assertEqual(struct.unpack_from('<BIB', info, 0), (0, 0x7B40, 20))   # hardware info
        self.assertEqual(struct.unpack_from('<HB4B', info, 16), (0x7B40, 20, 6, 6, 0, 0))
        p2 = self.v1_read(20, 0x0, 58)
        self.assertEqual(struct.unpack_from('<4H', p2, 14), (40, 45, 46, 120))
        self.assertEqual(self.v1_read(20, 0x23, 4), H('01000000'))

    def test_v2_sending_card(self):
        hw = self.v2_read(24, 0x0, 24)
        self.assertEqual(struct.unpack_from('<BIB', hw, 0), (0, 0x7B4A, 24))
        p2 = self.v2_read(24, MARKER, 58, head=(0x0, 58))
        self.assertEqual(struct.unpack_from('<4H', p2, 14), (50, 51, 52, 120))
        self.assertEqual(p2[22:], H('11' * 36))
        self.assertEqual(self.v2_read(24, MARKER, 4, head=(0x10, 4)), struct.pack('<2H', 51, 52))
        self.assertEqual(self.v2_read(24, MARKER, 36, head=(0x16, 36)), H('11' * 36))
        self.assertEqual(len(self.v2_read(24, 0x1020000)), 18)
        self.assertEqual(len(self.v2_read(26, 0x1020000)), 20)

    def test_interrupt_record(self):
        self.assertEqual(self.v1_read(20, 0x4000, 500), bytes(500))    # nothing pending
        self.ch.control('set_card', slot=20, interrupt=[{'type': 3, 'value': 'aabb'},
                                                        {'type': 0, 'value': '02'}])
        try:
            rec = self.v1_read(20, 0x4000, 500)
            self.assertEqual(rec[:10], H('02' '03' '0200' 'aabb' '00' '0100' '02'))
            self.assertEqual(rec[10:], bytes(490))
            head = self.v2_read(24, MARKER, 500, head=(0x4000, 500))
            self.assertEqual(head, bytes(500))
        finally:
            self.ch.control('set_card', slot=20, interrupt=[])

    def test_output_edid_per_interface(self):
        self.assertEqual(self.v1_read(20, 0x4003100, 256), bytes(256))   # no display set
        edid = bytes(range(256))
        self.ch.control('set_card', slot=20, edid=[None, edid.hex()])
        try:
            self.assertEqual(self.v1_read(20, 0x4003100, 256), edid)
            self.assertEqual(self.v1_read(20, 0x4003000, 256), bytes(256))
            self.ch.control('set_card', slot=24, edid=['', '', '', 'ab' * 256])
            self.assertEqual(self.v2_read(24, MARKER, 256, head=(0x4003300, 256)), H('ab' * 256))
        finally:
            self.ch.control('set_card', slot=20, edid=[])
            self.ch.control('set_card', slot=24, edid=[])
        with self.assertRaises(ChassisError):
            self.ch.control('set_card', slot=20, edid=['00'] * 5)

    def test_multiviewer_card(self):
        info = self.v1_read(60, 0x0, 35)
        self.assertEqual(struct.unpack_from('<HB4B', info, 16), (0x7B47, 60, 4, 0, 0, 0))
        self.assertEqual(self.v1_read(60, 0x80, 1, model=0x7B47), b'\x01')

        def write(addr, data):
            type(self).seq = (self.seq + 1) & 0xFF
            return self.ask('gbit', wire.req_v1(self.seq, 0x7B47, 60, 1, addr, len(data), data))['ack']
        # Input window of source 2, border of window 7; window 8's caption switched off again.
        self.assertEqual(write(0x2002000 + 2 * 8, bytes([1, 21, 0xE0, 1, 0x0E, 1])), 0)
        self.assertEqual(write(0x2001300 + 7 * 0x20, struct.pack('<HHHHIHHB', 8, 9, 2, 2, 0x3FC00000, 240, 135, 0x0F)), 0)
        self.assertEqual(write(0x2001B00 + 8 * 0x10, struct.pack('<HHHHIB', 1, 2, 96, 32, 5, 1)), 0)
        self.assertEqual(write(0x2001B00 + 8 * 0x10, bytes(13)), 0)
        state = self.input_state(60)
        self.assertEqual(state['input_windows'], {'2': {'input': 21, 'x': 480, 'y': 270}})
        self.assertEqual(state['borders'], {'7': {'x': 8, 'y': 9, 'border': 2, 'color': 0x3FC00000,
                                                  'width': 240, 'height': 135}})
        self.assertEqual(state['captions'], {})

    def test_signals_follow_set_card(self):
        self.ch.control('set_card', slot=3, sources=[{}, {'timing_state': 1, 'HActive': 1280}])
        try:
            self.assertEqual(self.v1_read(3, 0x23, 4), H('00010000'))
            self.assertEqual(struct.unpack_from('<H', self.v1_read(3, 0x1000020, 26), 3)[0],
                             1280)
            self.ch.control('set_card', slot=3, hpd='01010101', temps=[1, 2, 3])
            self.assertEqual(self.v1_read(3, 0x23, 4), H('01010101'))
            self.assertEqual(self.v1_read(3, 0x1D, 4), struct.pack('<2H', 2, 3))
        finally:
            self.ch.control('set_card', slot=3, hpd=None, temps=[41, 42, 43],
                            sources=CHASSIS['cards'][0]['sources'])
        # Once FPGA B knows its peer, a signal change raises slot 3's card interrupt.
        self.links['gbit'].send(wire.reg_write(0xF80, b'\x00'))
        self.ch.wait_event(lambda e: e['kind'] == 'reg_write')
        self.links['gbit'].drain()
        try:
            reply = self.ch.control('set_card', slot=3, sources=[{}])
            self.assertTrue(reply['interrupt'])
            self.assertEqual(self.links['gbit'].recv()[8:24], bytes([8]) + bytes(15))
            self.assertFalse(self.ch.control('set_card', slot=3, temps=[41, 42, 43])['interrupt'])
        finally:
            self.ch.control('set_card', slot=3, sources=CHASSIS['cards'][0]['sources'])
        for bad in ({'slot': 3, 'model_id': 1}, {'slot': 3, 'sources': [{'HActiv': 1}]},
                    {'slot': 202, 'temps': [1, 2, 3]}, {'slot': 3, 'temps': [1]}):
            with self.subTest(bad=bad), self.assertRaises(ChassisError):
                self.ch.control('set_card', **bad)


class DefaultChassisTest(unittest.TestCase):
    def test_every_card_answers_its_base_information(self):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'default-chassis.json')
        with tempfile.TemporaryDirectory() as d, ChassisProcess(d, chassis=path) as ch:
            slots = [s['slot'] for s in ch.control('state')['slots'] if s['slot'] <= 60]
            self.assertGreaterEqual(len(slots), 8)
            links = {k: wire.Link(v) for k, v in ch.links.items()}
            try:
                seqs = {'spi': 0, 'gbit': 0}          # each link counts its own frames
                for slot in slots:
                    name = 'spi' if slot < 20 or slot % 2 else 'gbit'
                    frame = wire.req_v1(seqs[name], 0xFFFF, slot, 0, 0, 35)
                    seqs[name] += 1
                    r = wire.resp(links[name].ask(wire.relay(frame))[8:])
                    self.assertEqual(r['slot'], slot)
            finally:
                for link in links.values():
                    link.close()
            self.assertEqual(ch.violations(), [])


if __name__ == '__main__':
    unittest.main()

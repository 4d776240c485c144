"""The emulated chassis's own codec and memory against hand-worked bytes."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import codec                 # noqa: E402
from memory import Memory    # noqa: E402

H = bytes.fromhex


class ChecksumTest(unittest.TestCase):
    def test_frames_of_the_links(self):
        cases = [  # frame with its checksum, worked by hand
            H('55aa00467b00150100000101000900020300010203' '4256'),
            H('55aa00ffff000301000000010000000023007b57'),
            H('aa550000467b00150000000100' '2c56'),
            H('55aa') + bytes(18) + H('5555'),
        ]
        for frame in cases:
            with self.subTest(frame=frame.hex()):
                self.assertEqual(codec.checksum(frame), frame[-2] | frame[-1] << 8)
                self.assertEqual(codec.seal(frame[:-2]), frame)

    def test_sum_wraps_at_16_bits(self):
        frame = b'\x55\xaa' + b'\xff' * 300
        self.assertEqual(codec.checksum(frame, len(frame)), (300 * 0xFF + 0x5555) & 0xFFFF)


class RequestTest(unittest.TestCase):
    def test_v2_write_with_head(self):
        # 10 data bytes behind a head: length field 24, L 16, 44 bytes, data from offset 32.
        data = bytes(range(10))
        frame = codec.seal(H('55aa01467b0016010000010100' '0000ef1800' '000000ef0000' '1000'
                             '00090002' '0a00') + data)
        self.assertEqual(len(frame), 44)
        req = codec.parse_request(frame, 2)
        self.assertEqual((req.version, req.length, req.head, req.eff_addr, req.data),
                         (2, 24, (0x2000900, 10), 0x2000900, data))
        self.assertEqual(req.problems, [])
        self.assertEqual(frame[32:42], data)

    def test_v1_card_reads_every_write_as_v1(self):
        data = H('00000001' '0000' '0200' 'aabb')     # looks like a v2 body for 0x1000000
        frame = codec.build_request_v1(0, 0x7B00, 0, 3, 1, 1, 0x1000000, len(data), data)
        self.assertEqual(codec.parse_request(frame, 1).version, 1)
        self.assertEqual(codec.parse_request(frame, 1).data, data)
        self.assertEqual(codec.parse_request(frame).version, 2)   # shape alone says v2

    def test_v1_read_and_bad_fields(self):
        cases = [  # frame, version, problem text ('' = none)
            (H('55aa00ffff000301000000010000000023007b57'), 1, ''),
            (codec.seal(H('55aa00ffff00030100010001000000002300')), 1, 'bytes 8-9'),
            (codec.seal(H('55aa00ffff00030100000002000000002300')), 1, 'block count'),
            (codec.seal(H('55aa00ffff00030300000001000000002300')), 1, 'flag 3'),
            (codec.seal(H('55aa00ffff00400100000001000000002300')), 1, 'slot 64'),
            (codec.seal(H('55aa00017500030100000001000000002300')), 1, 'empty-slot model'),
            (H('55aa00ffff000301000000010000000023007b58'), 1, 'checksum'),
        ]
        for frame, version, problem in cases:
            with self.subTest(frame=frame.hex()):
                req = codec.parse_request(frame)
                self.assertEqual(req.version, version)
                if problem:
                    self.assertTrue(any(problem in p for p in req.problems), req.problems)
                else:
                    self.assertEqual(req.problems, [])
                    self.assertEqual(req.want, 35)

    def test_not_a_frame(self):
        for frame in (b'', H('55aa00'), H('aa55' + '00' * 18), H('55ab' + '00' * 18)):
            self.assertIsNone(codec.parse_request(frame))


class ResponseTest(unittest.TestCase):
    def test_write_ack_and_reads(self):
        cases = [  # built, expected bytes
            (codec.build_response(0, 0, 0x7B46, 21, False, 1),
             H('aa550000467b00150000000100' '2c56')),
            (codec.build_response(7, 0, 0x7B00, 3, False, 0, [(0x1D, H('2d002e00'))]),
             H('aa550700007b00030000000001' '1d000000' '0400' '2d002e00' '5756')),
            (codec.build_response(0x10, 0, 0x7B46, 22, True, 0,
                                  [(0xEF000000, codec.v2_read_block_data(0x10, H('28002900')))]),
             H('aa551000467b0016005a000001' '000000ef' '0c00' '10000000' '0000' '0400'
               '28002900' 'f757')),
        ]
        for built, want in cases:
            with self.subTest(want=want.hex()):
                self.assertEqual(built, want)
                r = codec.parse_response(built)
                self.assertTrue(r.checksum_ok)

    def test_packets(self):
        self.assertEqual(codec.aux_packet(0x10000, 1, H('aa55')), H('fd0000010001' '0200' 'aa55'))
        self.assertEqual(codec.dummy_datagram(H('fd')), H('01000000fd'))
        self.assertEqual(codec.error_bitmap_packet([0, 9, 127]),
                         H('fdf2ff0100011000' '0102' + '00' * 13 + '80'))
        with self.assertRaises(ValueError):
            codec.error_bitmap_packet([128])
        pkt = codec.parse_aux(H('fd000f0000' '00' '0c00'))
        self.assertEqual((pkt.addr, pkt.code, pkt.length, pkt.problems), (0xF00, 0, 12, []))
        pkt = codec.parse_aux(H('fe000f0000' '01' '0300' 'aa'))
        self.assertEqual(len(pkt.problems), 2)      # command byte, length field


class FunctionTableTest(unittest.TestCase):
    def test_rows(self):
        self.assertEqual(len(codec.FUNCS), 148)
        self.assertNotIn(64, codec.FUNCS)
        self.assertNotIn(149, codec.FUNCS)
        cases = [  # name, v1 address of channel 3, version-2 address
            ('OUTPUTCARD_SCALERCFG', 0x2001600, 0x2001000),
            ('OUTPUTCARD_REG_TIMING', 0x2000900 + 3 * 0x40, codec.MARKER),
            ('OUTPUTCARD_HPD_STATUS', 0x23, 0x1020000),
            ('BACKBOADR_POWER_ADDR', 0x2103, 0x2100),
            ('SUBCARD_CHIP_TYPE', 0x80, 0x80),
        ]
        for name, v1, v2 in cases:
            with self.subTest(name=name):
                f = codec.func_of(name)
                self.assertEqual(f.addr + 3 * f.step, v1)
                self.assertEqual(f.v2addr, v2)
                self.assertIn(v1, codec.func_addresses(f))
                self.assertIs(codec.func_of(f.code), f)
                self.assertIs(codec.func_of(str(f.code)), f)

    def test_decoding_addresses(self):
        names = lambda addr, v: {(f.name, ch) for f, ch in codec.funcs_at(addr, v)}  # noqa: E731
        self.assertIn(('OUTPUTCARD_REG_TIMING', 1), names(0x2000940, 1))
        self.assertIn(('OUTPUTCARD_OSDWORD', 5), names(0x2000940, 1))
        self.assertEqual(names(0x1020000, 2), {('OUTPUTCARD_HPD_STATUS', 0)})
        self.assertIn(('SUBCARD_SLOT_GROUP', 0), names(0x1000, 1))
        self.assertNotIn('SUBCARD_SLOT_GROUP', {n for n, _ in names(0x1000, 2)})


class MemoryTest(unittest.TestCase):
    def test_sparse_pages(self):
        m = Memory({0xFFE: H('0102')})
        m.write(0x0FFF, H('aabbcc'))                 # across a page border
        self.assertEqual(m.read(0xFFD, 6), H('0001aabbcc00'))
        m.write(0xFFFFFFFF, H('1122'))               # wraps the 32-bit space
        self.assertEqual(m.read(0, 1), H('22'))
        self.assertEqual(m.read(0x12345678, 3), bytes(3))
        self.assertEqual(m.byte(0x1000), 0xBB)


if __name__ == '__main__':
    unittest.main()

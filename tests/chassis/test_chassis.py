"""The emulated chassis driven over its links by an independent client, with hand-worked bytes."""

import os
import random
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire                                      # noqa: E402
from harness import ChassisError, ChassisProcess  # noqa: E402

H = bytes.fromhex

CHASSIS = {
    'fpga_b': {'registers': {'0x100000': 'a1a2'}, 'genlock_count': 2000000},
    'cards': [
        {'slot': 3, 'model_id': '0x7B00', 'protocol': 1,
         'memory': {'mcu': {'0x1D': '2d002e00'}}},
        {'slot': 5, 'model_id': '0x7B03', 'protocol': 1},
        {'slot': 20, 'model_id': '0x7B40', 'protocol': 1},
        {'slot': 22, 'model_id': '0x7B46', 'protocol': 2, 'temps': [40, 0x28, 0x29]},
        {'slot': 24, 'model_id': '0x7B48', 'protocol': 2},
        {'slot': 26, 'model_id': '0x7B41', 'protocol': 1},
    ],
}


class ChassisCase(unittest.TestCase):
    """One chassis process per class; each test gets fresh links (fresh peers)."""

    chassis = CHASSIS

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.ch = ChassisProcess(cls.tmp.name, chassis=cls.chassis).start()
        cls.addClassCleanup(cls.ch.stop)

    def setUp(self):
        self.gbit = wire.Link(self.ch.links['gbit'])
        self.spi = wire.Link(self.ch.links['spi'])
        self.ch.control('clear_faults')
        self.ch.new_events()

    def tearDown(self):
        self.gbit.close()
        self.spi.close()

    def card_events(self, kind):
        time.sleep(0.05)
        return [e for e in self.ch.new_events() if e['kind'] == kind]


class RegisterTest(ChassisCase):
    def test_version_presets(self):
        cases = [  # link, length, answer data
            ('spi', 10, H('00000000' '2105100102' '00')),
            ('gbit', 12, H('00000000' '2106010103' '000000')),
        ]
        for link, n, data in cases:
            with self.subTest(link=link):
                got = getattr(self, link).ask(H('fd000f0000') + bytes([0, n, 0]))
                self.assertEqual(got, H('fd000f000000') + bytes([n, 0]) + data)

    def test_write_is_not_answered_and_reads_back(self):
        self.gbit.send(wire.reg_write(0x990, b'\x5a'))
        self.assertTrue(self.gbit.silent())
        self.assertEqual(self.gbit.ask(wire.reg_read(0x990, 1)), H('fd90090000000100') + b'\x5a')
        self.assertEqual(self.gbit.ask(wire.reg_read(0x100000, 2)), H('fd00001000000200a1a2'))
        self.assertEqual(self.gbit.ask(wire.reg_read(304, 4))[8:], struct.pack('<I', 2000000))

    def test_spi_answers_in_card_response_range_carry_bit_28(self):
        got = self.spi.ask(wire.reg_read(0x10000, 2))
        self.assertEqual(got, H('fd000001100002000000'))
        got = self.gbit.ask(wire.reg_read(0x10004, 2))
        self.assertEqual(got[:5], H('fd04000100'))

    def test_latch_counts_zero_then_ff(self):
        for b in (0, 0xFF, 0xFF, 0, 0xFF):
            self.gbit.send(wire.reg_write(0xFF0, bytes([b])))
        time.sleep(0.1)
        latches = self.card_events('latch')
        self.assertEqual(len(latches), 2)

    def test_answer_goes_to_the_last_sender(self):
        other = wire.Link(self.ch.links['gbit'])
        try:
            self.gbit.send(wire.reg_read(0xF00, 1))
            self.assertEqual(len(self.gbit.recv()), 9)
            other.send(wire.reg_read(0xF00, 2))
            self.assertEqual(len(other.recv()), 10)
            self.assertTrue(self.gbit.silent(0.1))
        finally:
            other.close()

    def test_feed_voltage_reads_back(self):
        self.gbit.send(wire.reg_write(0xF90, b'\x01'))
        self.assertEqual(self.gbit.ask(wire.reg_read(0xF90, 1))[8:], b'\x01')


class FeedVoltageStuckTest(ChassisCase):
    chassis = {'fpga_b': {'feed_voltage_ok': False, 'golden': True}}

    def test_stuck_feed_and_golden_version(self):
        self.gbit.send(wire.reg_write(0xF90, b'\x01'))
        self.assertEqual(self.gbit.ask(wire.reg_read(0xF90, 1))[8:], b'\x00')
        self.assertEqual(self.gbit.ask(wire.reg_read(0xF00, 12))[8 + 10:], H('9a9a'))


class RelayTest(ChassisCase):
    def test_v1_write_ack(self):
        # 01 02 03 to 0x2000900 of the output card in slot 20, sequence 0, MCU.
        frame = H('55aa00407b00140100000101000900020300010203' '3b56')
        self.assertEqual(frame, wire.req_v1(0, 0x7B40, 20, 1, 0x2000900, 3, H('010203')))
        got = self.gbit.ask(wire.relay(frame))
        self.assertEqual(got, H('fd00000100010f00' 'aa550000407b00140000000100' '2556'))

    def test_v1_read_hand_worked(self):
        # READ_SUB_TEMP of the input card in slot 3, sequence 7, model "any card".
        frame = H('55aa07ffff000301000000011d00000004008057')
        got = self.spi.ask(wire.relay(frame))
        self.assertEqual(got, H('fd00000200011900'
                                'aa550700007b00030000000001' '1d000000' '0400' '2d002e00' '5756'))

    def test_worked_vectors_decode(self):
        cases = [  # link, request frame, expected decoded fields
            ('spi', H('55aa0046 7b00150100000101000900020300010203 4256'.replace(' ', '')),
             {'slot': 21, 'model': 0x7B46, 'op': 'write', 'version': 1, 'eff_addr': 0x2000900,
              'data': '010203', 'targets': []}),
            ('spi', H('55aa00ffff0003010000000100000000230 07b57'.replace(' ', '')),
             {'slot': 3, 'op': 'read', 'want': 35, 'version': 1, 'targets': [3]}),
            ('gbit', H('55aa05467b001601000001010000 00ef1a00000000ef00001200400900020c00'
                       .replace(' ', '')) + bytes(range(12)) + H('d758'),
             {'slot': 22, 'version': 2, 'head': [0x2000940, 12], 'eff_addr': 0x2000940,
              'length': 26, 'data': bytes(range(12)).hex(), 'targets': [22]}),
        ]
        for link, frame, want in cases:
            with self.subTest(want=want):
                self.ch.new_events()
                getattr(self, link).send(wire.relay(frame))
                ev = self.ch.wait_event(lambda e: e['kind'] == 'card_req')
                problems = [p for p in ev['problems'] if not p.startswith('sequence')]
                self.assertEqual(problems, [])
                for k, v in want.items():
                    self.assertEqual(ev[k], v, k)

    def test_v2_read_with_head_is_wrapped(self):
        # PROTOCOL2_BASICINFO channel 16 (temperatures) of the v2 sending card, read command 00.
        frame = H('55aa10467b0016010000000100' '0000ef0f00' '000000ef0000' '0700' '10000000'
                  '0400' '00' '4658')
        self.assertEqual(frame[-2:], struct.pack('<H', wire.csum(frame[:-2])))
        got = self.gbit.ask(wire.relay(frame))
        self.assertEqual(got, H('fd0000010001' '2100' 'aa5510' '00467b0016005a000001'
                                '000000ef' '0c00' '10000000' '0000' '0400' '28002900' 'f757'))

    def test_v2_read_without_head_uses_the_size_of_its_address(self):
        frame = wire.req_v2(1, 0x7B46, 22, 0, 0x1020000, b'\x00')
        r = wire.resp(self.gbit.ask(wire.relay(frame))[8:])
        self.assertEqual(r['rsv'], 0x5A)
        addr, block = r['blocks'][0]
        self.assertEqual(struct.unpack_from('<IHH', block), (0x1020000, 0, 18))
        self.assertEqual(block[8:], b'\x01' * 18)     # a signal on every link by default

    def test_v2_card_probe_in_v1_frame(self):
        cases = [(22, 0x7B46, 0x5A), (24, 0x7B46, 0x5A), (26, 0x7B41, 0)]
        for slot, model, rsv in cases:
            with self.subTest(slot=slot):
                frame = wire.req_v1(2, model, slot, 1, 0xFFFF, 1, b'\x00')
                r = wire.resp(self.gbit.ask(wire.relay(frame))[8:])
                self.assertEqual((r['slot'], r['rsv'], r['ack'], r['code'], r['model']),
                                 (slot, rsv, 0, 1, model))
                self.assertTrue(r['sum_ok'] and r['end'])

    def test_write_then_read_back_per_target(self):
        self.gbit.send(wire.relay(wire.req_v1(3, 0x7B40, 20, 1, 0x2001600, 4, H('deadbeef'),
                                              flag=0)))
        self.gbit.recv()
        cases = [(0, H('deadbeef')), (1, bytes(4))]
        for flag, data in cases:
            with self.subTest(flag=flag):
                got = self.gbit.ask(wire.relay(wire.req_v1(4, 0x7B40, 20, 0, 0x2001600, 4,
                                                           flag=flag)))
                self.assertEqual(wire.resp(got[8:])['blocks'], [(0x2001600, data)])

    def test_cards_answer_only_on_their_fpga(self):
        self.gbit.send(wire.relay(wire.req_v1(5, 0xFFFF, 3, 0, 0x0, 35)))
        self.assertTrue(self.gbit.silent())
        self.assertTrue(self.card_events('no_card'))
        self.spi.send(wire.relay(wire.req_v1(6, 0xFFFF, 20, 0, 0x0, 35)))
        self.assertTrue(self.spi.silent())


class GroupTest(ChassisCase):
    def teach(self, link, slot, model, codes, seq):
        body = bytes(codes + [0xFF] * (5 - len(codes)))
        got = link.ask(wire.relay(wire.req_v1(seq, model, slot, 1, 0x1000, 5, body)))
        self.assertEqual(wire.resp(got[8:])['ack'], 0)

    def test_group_write_answers_once_per_member(self):
        self.teach(self.gbit, 20, 0x7B40, [7, 9], 10)
        self.teach(self.gbit, 26, 0x7B41, [7], 11)
        # version 2 card: the group list travels under the marker with a data head
        frame = wire.req_v2(12, 0x7B46, 22, 1, 0xEF000000, H('07ffffffff'), head=(0x1000, 5))
        self.assertEqual(wire.resp(self.gbit.ask(wire.relay(frame))[8:])['ack'], 0)
        self.teach(self.spi, 3, 0x7B00, [7], 0)   # same code on FPGA A: not a gbit member

        self.gbit.send(wire.relay(wire.req_v1(13, 0x7B40, 0, 1, 0x2000600, 2, H('0102'),
                                              group=7)))
        slots = [wire.resp(self.gbit.recv()[8:])['slot'] for _ in range(3)]
        self.assertEqual(slots, [20, 22, 26])
        self.assertTrue(self.gbit.silent())
        state = {s['slot']: s['groups'] for s in self.ch.control('state')['slots']}
        self.assertEqual((state[20], state[22], state[26], state[24]), ([7, 9], [7], [7], []))

        # retaught without 7: slot 20 leaves the group
        self.teach(self.gbit, 20, 0x7B40, [9], 14)
        self.gbit.send(wire.relay(wire.req_v1(15, 0x7B40, 0, 1, 0x2000600, 2, H('0102'),
                                              group=7)))
        slots = [wire.resp(self.gbit.recv()[8:])['slot'] for _ in range(2)]
        self.assertEqual(slots, [22, 26])

    def test_all_cards_write_is_never_answered(self):
        cases = [(255, 255), (0, 255), (255, 20)]
        for i, (group, slot) in enumerate(cases):
            with self.subTest(group=group, slot=slot):
                data = bytes([i + 1]) * 4
                self.gbit.send(wire.relay(wire.req_v1(20 + i, 0x7B40, slot, 1, 0x19300000, 4,
                                                      data, group=group)))
                self.assertTrue(self.gbit.silent())
                for s in (20, 22, 26):
                    got = self.ch.control('get_mem', slot=s, target='mcu', addr='0x19300000',
                                          len=4)
                    self.assertEqual(got['data'], data.hex())


class ErrorBitmapTest(ChassisCase):
    def test_bitmap_on_demand(self):
        self.gbit.send(wire.reg_write(0xF80, b'\x00'))   # the link learns its peer
        self.ch.wait_event(lambda e: e['kind'] == 'reg_write')
        self.ch.control('error_bitmap', slots=[9, 0, 127])
        self.assertEqual(self.gbit.recv(),
                         H('fdf2ff0100011000' '0102' + '00' * 13 + '80'))
        with self.assertRaises(ChassisError):
            self.ch.control('error_bitmap', slots=[128])

    def test_bitmap_needs_a_peer(self):
        with tempfile.TemporaryDirectory() as d, ChassisProcess(d) as fresh:
            with self.assertRaises(ChassisError):
                fresh.control('error_bitmap', slots=[0])


class ViolationTest(ChassisCase):
    def test_fields_the_daemon_got_wrong_are_logged(self):
        good = wire.req_v1(30, 0x7B40, 20, 0, 0x1D, 4)
        bad_sum = good[:-1] + bytes([good[-1] ^ 1])
        wrong_model = wire.req_v1(31, 0x7B49, 20, 0, 0x1D, 4)
        cases = [  # name, packet, answered, text in the problem
            ('command byte', b'\xfc' + wire.reg_read(0xF00, 1)[1:], True, 'command byte'),
            ('length field', wire.aux(0x990, 1, b'\x01\x02', length=3), False, 'length field'),
            ('checksum', wire.relay(bad_sum), False, 'checksum'),
            ('sequence gap', wire.relay(wire.req_v1(40, 0x7B40, 20, 0, 0x1D, 4)), True,
             'sequence 40 after'),
            ('model', wire.relay(wrong_model), True, 'model 0x7B49'),
            ('v1 read length', wire.relay(good[:-2] + b'\x00' + good[-2:]), True, 'not 20'),
        ]
        for name, packet, answered, text in cases:
            with self.subTest(name):
                self.ch.new_events()
                self.gbit.send(packet)
                self.assertEqual(not self.gbit.silent(0.3), answered)
                v = self.ch.wait_event(lambda e: e['kind'] == 'violation')
                self.assertTrue(any(text in p for p in v['problems']), v['problems'])

    def test_writes_to_no_function_are_logged_and_still_acknowledged(self):
        marker = 0xEF000000
        cases = [  # name, request frame to the version-2 card in slot 22, a violation?
            ('v2 own address of a function', wire.req_v2(0, 0x7B46, 22, 1, 0x2001000, b'\x01'),
             False),
            ('v2 stepped address (no step in version 2)',
             wire.req_v2(0, 0x7B46, 22, 1, 0x2001600, b'\x01'), True),
            ('v2 head with a function address',
             wire.req_v2(0, 0x7B46, 22, 1, marker, b'\x01', head=(0x2000940, 1)), False),
            ('v2 head with no function address',
             wire.req_v2(0, 0x7B46, 22, 1, marker, b'\x01', head=(0x1234, 1)), True),
            ('v1 write to no function', wire.req_v1(0, 0x7B40, 20, 1, 0x1234, 1, b'\x01'), True),
            ('v1 stepped address', wire.req_v1(0, 0x7B40, 20, 1, 0x2001600, 1, b'\x01'), False),
            ('v1 read of no function', wire.req_v1(0, 0x7B40, 20, 0, 0x1234, 1), False),
            ('v1 frame-version probe', wire.req_v1(0, 0xFFFF, 20, 1, 0xFFFF, 1, b'\x00'), False),
            ('probe address with two bytes',
             wire.req_v1(0, 0xFFFF, 20, 1, 0xFFFF, 2, b'\x00\x00'), True),
            ('v1 picture memory', wire.req_v1(0, 0x7B40, 20, 1, 0x19300000, 4, bytes(4)), False),
            ('v2 picture memory', wire.req_v2(0, 0x7B46, 22, 1, 0x19300000, bytes(4)), True),
        ]
        for name, frame, violation in cases:
            with self.subTest(name):
                self.ch.new_events()
                r = wire.resp(self.gbit.ask(wire.relay(frame))[8:])
                self.assertEqual(r['ack'], 0)
                problems = [p for e in self.card_events('violation') for p in e['problems']]
                self.assertEqual(any('which is no function' in p for p in problems), violation,
                                 problems)

    def test_good_traffic_is_clean(self):
        self.gbit.ask(wire.reg_read(0xF00, 12))
        self.gbit.ask(wire.relay(wire.req_v1(0, 0xFFFF, 20, 0, 0x0, 35)))
        self.gbit.ask(wire.relay(wire.req_v1(1, 0x7B40, 20, 1, 0x23, 1, b'\x00')))
        self.assertEqual(self.card_events('violation'), [])


class ProblemsTest(unittest.TestCase):
    """What a test checks at its end: everything the chassis held against the run."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.ch = ChassisProcess(self.tmp.name, chassis=CHASSIS).start()
        self.addCleanup(self.ch.stop)
        self.gbit = wire.Link(self.ch.links['gbit'])
        self.addCleanup(self.gbit.close)

    def test_clean_run(self):
        self.gbit.ask(wire.relay(wire.req_v1(0, 0x7B40, 20, 1, 0x23, 1, b'\x00')))
        self.assertEqual(self.ch.problems(), [])
        self.ch.assert_clean()

    def test_a_violation_just_sent_is_found_and_stays_after_stop(self):
        good = wire.req_v1(0, 0x7B40, 20, 0, 0x1D, 4)
        self.gbit.send(wire.relay(good[:-1] + bytes([good[-1] ^ 1])))   # no answer to wait for
        found = self.ch.problems()
        self.assertEqual([e['kind'] for e in found], ['violation'])
        self.assertTrue(any('checksum' in p for p in found[0]['problems']), found)
        with self.assertRaisesRegex(AssertionError, 'checksum'):
            self.ch.assert_clean()
        self.ch.stop()
        self.assertEqual(self.ch.problems(), found)

    def test_what_was_sent_just_before_stop_is_found_after_it(self):
        good = wire.req_v1(0, 0x7B40, 20, 0, 0x1D, 4)
        self.gbit.send(wire.relay(good[:-1] + bytes([good[-1] ^ 1])))
        self.ch.stop()
        self.assertEqual([e['kind'] for e in self.ch.problems()], ['violation'])

    def test_a_chassis_that_cannot_be_reached_at_stop(self):
        self.ch.control_path = os.path.join(self.tmp.name, 'gone.sock')
        self.ch.stop()
        self.assertEqual([e['kind'] for e in self.ch.problems()], ['unresponsive'])

    def test_a_chassis_that_ended_on_its_own(self):
        self.ch.control('quit')
        self.ch.proc.wait(5)
        found = self.ch.problems()
        self.assertEqual([e['kind'] for e in found], ['stopped'])
        self.assertEqual(found[0]['status'], 0)
        self.ch.stop()
        self.assertEqual(self.ch.problems(), found)


class FaultTest(ChassisCase):
    def read20(self, seq, addr=0x1D):
        self.gbit.send(wire.relay(wire.req_v1(seq, 0x7B40, 20, 0, addr, 4)))

    def test_card_faults(self):
        cases = [  # fault, check of the responses that come back
            ({'kind': 'drop'}, lambda rs: rs == []),
            ({'kind': 'refuse', 'ack': 38}, lambda rs: [r['ack'] for r in rs] == [38]),
            ({'kind': 'bad_checksum'}, lambda rs: [r['sum_ok'] for r in rs] == [False]),
            ({'kind': 'duplicate'}, lambda rs: len(rs) == 2 and rs[0] == rs[1]),
            ({'kind': 'overlong'}, lambda rs: len(rs) == 1 and rs[0]['sum_ok']
             and not rs[0]['end']),
        ]
        for i, (fault, check) in enumerate(cases):
            with self.subTest(fault=fault['kind']):
                self.ch.control('clear_faults')
                self.ch.control('fault', link='gbit', slot=20, func='READ_SUB_TEMP', **fault)
                self.read20(50 + i)
                rs = [wire.resp(p[8:]) for p in self.gbit.drain()]
                self.assertTrue(check(rs), rs)

    def test_wrong_seq_first_then_right(self):
        self.ch.control('fault', slot=20, kind='wrong_seq', count=1)
        self.read20(60)
        seqs = [wire.resp(self.gbit.recv()[8:])['seq'] for _ in range(2)]
        self.assertEqual(seqs, [59, 60])
        self.read20(61)
        self.assertEqual(wire.resp(self.gbit.recv()[8:])['seq'], 61)
        self.assertTrue(self.gbit.silent(0.1))

    def test_delay_and_count(self):
        self.ch.control('fault', slot=20, op='read', kind='delay', ms=400, count=1)
        t0 = time.monotonic()
        self.read20(70)
        self.gbit.recv(2.0)
        self.assertGreaterEqual(time.monotonic() - t0, 0.39)
        self.read20(71)
        self.gbit.recv(2.0)
        delays = [e['delay_ms'] for e in self.card_events('card_resp')]
        self.assertEqual(delays, [400, 0])

    def test_fault_matches_only_its_function_and_slot(self):
        self.ch.control('fault', slot=20, func='READ_SUB_TEMP', kind='drop')
        self.read20(80, addr=0x23)        # another function: answered
        self.assertEqual(wire.resp(self.gbit.recv()[8:])['seq'], 80)
        self.gbit.send(wire.relay(wire.req_v1(81, 0x7B41, 26, 0, 0x1D, 4)))   # another slot
        self.assertEqual(wire.resp(self.gbit.recv()[8:])['slot'], 26)

    def test_register_faults(self):
        cases = [  # fault, expected answer of a 4-byte read at 0x990
            ({'kind': 'wrong_len', 'len': 2}, H('fd9009000000020000' '00')),
            ({'kind': 'ack', 'ack': 3}, H('fd9009000001010003')),
            ({'kind': 'length_field'}, H('fd90090000000400' '0000')),
            ({'kind': 'short'}, H('fd900900000000')[:6]),
        ]
        self.gbit.send(wire.reg_write(0x990, bytes(4)))
        for fault, answer in cases:
            with self.subTest(fault=fault['kind']):
                self.ch.control('clear_faults')
                self.ch.control('fault', link='gbit', addr='0x990', **fault)
                self.assertEqual(self.gbit.ask(wire.reg_read(0x990, 4)), answer)
        self.ch.control('clear_faults')
        self.ch.control('fault', link='gbit', addr=0x990, kind='refuse')   # cards only
        self.assertEqual(self.gbit.ask(wire.reg_read(0x990, 4)), H('fd90090000000400') + bytes(4))
        self.ch.control('fault', link='gbit', addr=0x990, kind='drop')
        self.gbit.send(wire.reg_read(0x990, 4))
        self.assertTrue(self.gbit.silent())

    def test_bad_fault_is_refused(self):
        for bad in ({'kind': 'explode'}, {'kind': 'drop', 'func': 'NO_SUCH'},
                    {'kind': 'drop', 'op': 'erase'}, {'kind': 'wrong_len', 'slot': 20}):
            with self.subTest(bad=bad), self.assertRaises(ChassisError):
                self.ch.control('fault', **bad)


class ControlTest(ChassisCase):
    def base_read(self, seq, slot=20, addr=0x1234):
        self.gbit.send(wire.relay(wire.req_v1(seq, 0xFFFF, slot, 0, addr, 4)))

    def test_unplug_and_plug_back(self):
        self.ch.control('set_mem', slot=20, target='mcu', addr=0x1234, data='11223344')
        self.ch.control('unplug', slot=20)
        self.base_read(90)
        self.assertTrue(self.gbit.silent())
        with self.assertRaises(ChassisError):
            self.ch.control('unplug', slot=20)
        self.ch.control('plug', slot=20)                 # the same card, memory kept
        self.base_read(91)
        self.assertEqual(wire.resp(self.gbit.recv()[8:])['blocks'][0][1], H('11223344'))

    def test_plug_new_card(self):
        with self.assertRaises(ChassisError):
            self.ch.control('plug', slot=20, card={'model_id': '0x7B40'})   # occupied
        with self.assertRaises(ChassisError):
            self.ch.control('plug', slot=30)                                 # nothing to plug
        self.ch.control('plug', slot=30, card={'model_id': '0x7B4A', 'protocol': 2})
        try:
            self.base_read(92, slot=30)
            r = wire.resp(self.gbit.recv()[8:])
            self.assertEqual((r['slot'], r['model'], r['rsv']), (30, 0x7B46, 0x5A))
        finally:
            self.ch.control('unplug', slot=30)

    def test_bad_commands(self):
        for cmd, fields in [('nonsense', {}), ('unplug', {}), ('plug', {'slot': 61,
                            'card': {'model_id': 1}}), ('get_reg', {'link': 'uart',
                            'addr': 0, 'len': 1})]:
            with self.subTest(cmd=cmd), self.assertRaises(ChassisError):
                self.ch.control(cmd, **fields)
        self.assertTrue(self.ch.control('ping')['ok'])

    def test_mark_and_state(self):
        self.ch.control('mark', text='phase 2')
        self.assertEqual(self.ch.wait_event(lambda e: e['kind'] == 'mark')['text'], 'phase 2')
        st = self.ch.control('state')
        self.assertIn(202, [s['slot'] for s in st['slots']])
        self.assertEqual(st['fpgas']['gbit']['name'], 'B')


class GarbageTest(ChassisCase):
    def test_mangled_packets_never_break_the_chassis(self):
        rnd = random.Random(4)
        seeds = [wire.relay(wire.req_v1(1, 0x7B40, 20, 0, 0x0, 35)),
                 wire.relay(wire.req_v2(2, 0x7B46, 22, 1, 0xEF000000, b'\x01\x02',
                                        head=(0x1000, 2))),
                 wire.relay(wire.req_v2(3, 0x7B46, 22, 0, 0x1020000, b'\x00')),
                 wire.reg_read(0xF00, 12), wire.reg_write(0xFF0, b'\xff')]
        for i in range(600):
            pkt = bytearray(rnd.choice(seeds))
            for _ in range(rnd.randint(1, 4)):
                how = rnd.randrange(3)
                if how == 0 and pkt:
                    pkt[rnd.randrange(len(pkt))] = rnd.randrange(256)
                elif how == 1:
                    del pkt[rnd.randrange(len(pkt) + 1):]
                else:
                    pkt += bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 40)))
            (self.gbit if i % 2 else self.spi).send(bytes(pkt))
        self.gbit.drain(0.2)
        self.assertTrue(self.ch.control('ping')['ok'])
        self.assertEqual(self.ch.events('chassis_error'), [])


class LifecycleTest(unittest.TestCase):
    def test_terminate_and_quit(self):
        for how in ('terminate', 'quit'):
            with self.subTest(how=how), tempfile.TemporaryDirectory() as d:
                ch = ChassisProcess(d).start()
                if how == 'quit':
                    ch.control('quit')
                else:
                    ch.proc.terminate()
                self.assertEqual(ch.proc.wait(5), 0)
                self.assertFalse(os.path.exists(ch.control_path))
                ch.stop()

    def test_notes_are_allowed(self):
        with tempfile.TemporaryDirectory() as d:
            ChassisProcess(d, chassis={'_note': 'x', 'cards': [
                {'slot': 3, 'model_id': 1, '_why': 'y'}]}).start().stop()

    def test_bad_chassis_file_fails_to_start(self):
        with tempfile.TemporaryDirectory() as d:
            for desc in ({'cards': [{'slot': 3, 'model_id': 1}, {'slot': 3, 'model_id': 2}]},
                         {'cards': [{'slot': 3, 'model_id': 1, 'protocol': 3}]},
                         {'cards': [{'slot': 3, 'model': 1}]},
                         {'cards': [{'slot': 3, 'model_id': 1, 'version': [1, 2]}]},
                         {'fpga_b': {'golde': True}},
                         {'mcu': {'fan_rpm': [1] * 9}},
                         {'card': []}):
                with self.subTest(desc=desc), self.assertRaises(ChassisError):
                    ChassisProcess(d, chassis=desc).start()


if __name__ == '__main__':
    unittest.main()

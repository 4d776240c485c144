"""The auxiliary UART of the emulated chassis and the auxiliary board, with hand-worked bytes."""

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
    'mcu': {'fan_rpm': [3000, 3100, 3200, 3300, 3400, 3500, 3600, 3700, 3800, 3900],
            'power': [{'online': 1, 'voltage': 120}, {'online': 1, 'voltage': 121},
                      {'online': 0, 'voltage': 0}, {'online': 1, 'voltage': 119}],
            'central_control_slots': [7], 'internal': ['app_mcu_2.1'],
            'boot_text': 'boot_mcu_0.9'},
    'aux_board': {'hardware_version': '0x23', 'condition': {'temp_mcu': 41, 'temp_fpga': 52,
                                                              'volt': 118}},
    'cards': [
        {'slot': 0, 'model_id': '0x7B00'},
        {'slot': 53, 'model_id': '0x7B00'},
    ],
}


class UartCase(unittest.TestCase):
    chassis = CHASSIS

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.ch = ChassisProcess(cls.tmp.name, chassis=cls.chassis, uart=True).start()
        cls.addClassCleanup(cls.ch.stop)
        cls.label = 0

    def setUp(self):
        self.port = wire.Serial(self.ch.uart_path, self.ch.mux_file)
        self.addCleanup(self.port.close)
        self.port.select(4)
        self.ch.control('clear_faults')
        self.ch.new_events()

    def next_label(self):
        label = type(self).label
        type(self).label = (label + 1) & 0xFF
        return label

    def mcu(self, code, addr, length, data=b''):
        """One request to the back-board MCU; returns its reply."""
        self.port.send(wire.uart_v0(self.next_label(), 203, code, addr, length, data))
        return self.port.reply()

    def mcu_read(self, addr, length):
        r = self.mcu(0, addr, length)
        self.assertIsNotNone(r)
        self.assertEqual(r[19:-2], r[19:19 + length])
        self.assertEqual(r[-2:], struct.pack('<H', wire.csum(r[:-2])))
        return r[19:19 + length]


class BackBoardMcuTest(UartCase):
    def test_presence_bitmap_worked_example(self):
        type(self).label = 0
        self.port.send(H('55aa00887b00cb01000000010020000008004d57'))
        self.assertEqual(self.port.reply(),
                         H('aa550000887b00cb0100000001002000000800'
                           '0100000000002000' '6e57'))
        ev = self.ch.wait_event(lambda e: e['kind'] == 'uart_req')
        self.assertEqual((ev['mux'], ev['slot'], ev['addr'], ev['op'], ev['func'],
                          ev['problems']), (4, 203, 0x2000, 'read', 'BACKBOADR_HPDSTATUS', []))
        type(self).label = 1

    def test_power_switches_presence_and_answers(self):
        self.assertEqual(self.mcu_read(0x2100 + 53, 1), b'\x01')
        ack = self.mcu(1, 0x2100 + 53, 1, b'\x00')
        self.assertEqual(len(ack), 15)
        self.assertEqual((ack[3], ack[11], ack[12]), (0, 1, 0))
        self.assertEqual(struct.unpack('<Q', self.mcu_read(0x2000, 8))[0], 1)
        spi = wire.Link(self.ch.links['spi'])
        try:
            spi.send(wire.relay(wire.req_v1(0, 0xFFFF, 53, 0, 0x0, 35)))
            self.assertTrue(spi.silent())          # a card without power does not answer
        finally:
            spi.close()
        self.mcu(1, 0x2100 + 53, 1, b'\x01')
        self.assertEqual(struct.unpack('<Q', self.mcu_read(0x2000, 8))[0], 1 | 1 << 53)
        events = self.ch.new_events()
        ev = [e for e in events if e['kind'] == 'slot_power']
        self.assertEqual([(e['slot'], e['on']) for e in ev], [(53, False), (53, True)])
        req = [e for e in events if e['kind'] == 'uart_req' and e['op'] == 'write']
        self.assertEqual([(e['func'], e['ch']) for e in req], [('BACKBOADR_POWER_ADDR', 53)] * 2)

    def test_base_info_and_run_status(self):
        info = self.mcu_read(0x0, 35)
        self.assertEqual(struct.unpack_from('<HB', info, 16), (0x7B88, 203))
        status = self.mcu_read(0x3000, 28)
        self.assertEqual(list(struct.unpack_from('<10H', status)),
                         [3000, 3100, 3200, 3300, 3400, 3500, 3600, 3700, 3800, 3900])
        self.assertEqual(status[20:], bytes([1, 120, 1, 121, 0, 0, 1, 119]))
        self.ch.control('mcu', fan_rpm=[0] * 10)
        self.assertEqual(self.mcu_read(0x3000, 20), bytes(20))
        self.ch.control('mcu', fan_rpm=[3000] * 10)

    def test_fan_duty_is_recorded(self):
        self.assertEqual(self.mcu(1, 0x3100, 10, bytes([50] * 10))[3], 0)
        ev = self.ch.wait_event(lambda e: e['kind'] == 'fan_duty')
        self.assertEqual(ev['duty'], [50] * 10)
        self.assertEqual(self.ch.control('state')['mcu']['fan_duty'], [50] * 10)

    def test_versions(self):
        internal = self.mcu_read(0x18400000, 360)
        self.assertEqual(internal[:32].rstrip(b'\0'), b'app_mcu_2.1')
        self.assertEqual(internal[64:96].rstrip(b'\0'), b'boot_mcu_0.9')
        remark = self.mcu_read(0x18201000, 256)
        self.assertEqual(remark[4:8], bytes([1, 0, 0, 0]))

    def test_plain_registers_read_back(self):
        self.mcu(1, 0x17000000, 1, b'\x01')
        self.assertEqual(self.mcu_read(0x17000000, 1), b'\x01')


class RoutingTest(UartCase):
    def test_who_answers(self):
        cases = [  # mux, slot, model, answered
            (4, 203, 0x7B88, True),
            (4, 7, 0x7209, True),         # central control card the chassis file lists
            (4, 8, 0x7209, False),
            (1, 203, 0x7B88, False),      # fan board channel: nobody
            (9, 203, 0x7B88, False),
        ]
        for mux, slot, model, answered in cases:
            with self.subTest(mux=mux, slot=slot):
                self.port.select(mux)
                addr, n = (0xF0000000, 25) if model == 0x7209 else (0x2000, 8)
                self.port.send(wire.uart_v0(self.next_label(), slot, 0, addr, n, model=model))
                r = self.port.reply(timeout=0.4)
                self.assertEqual(r is not None, answered)
                if r is not None and model == 0x7209:
                    self.assertEqual(r[19:21], H('0972'))

    def test_aux_power_variant_1(self):
        type(self).label = 0
        self.port.select(7)
        self.port.send(H('55aa00000100000100100000010001' '6955'))
        r = self.port.reply(variant=1)
        self.assertEqual(r[:14], H('aa55' '00' '00' '01' '00' '01' '00' '00100000' '0000'))
        self.assertEqual(r[-2:], struct.pack('<H', wire.csum(r[:-2])))
        self.assertEqual(self.ch.wait_event(lambda e: e['kind'] == 'uart_req')['func'],
                         'AUX_POWER')
        self.assertEqual(self.ch.wait_event(lambda e: e['kind'] == 'aux_power')['type'], 1)
        type(self).label = 1

    def test_variant_told_by_its_checksum_when_the_channel_says_otherwise(self):
        self.port.select(4)
        self.port.send(wire.uart_v1(self.next_label(), 1, 0x1000, 1, b'\x02'))
        self.assertTrue(self.port.silent())        # nobody answers variant 1 on channel 4
        v = self.ch.wait_event(lambda e: e['kind'] == 'violation')
        self.assertIn('variant-1 frame on multiplexer channel 4', v['problems'])
        ev = self.ch.wait_event(lambda e: e['kind'] == 'uart_req')
        self.assertEqual((ev['variant'], ev['addr'], ev['data']), (1, 0x1000, '02'))

    def test_stream_reassembly(self):
        a = wire.uart_v0(self.next_label(), 203, 0, 0x2000, 8)
        b = wire.uart_v0(self.next_label(), 203, 0, 0x0, 35)
        for part in (b'\x13\x37' + a[:5], a[5:11], a[11:] + b):   # noise, split, two at once
            self.port.send(part)
            time.sleep(0.05)
        first, second = self.port.reply(), self.port.reply()
        self.assertEqual((first[2], len(first)), (a[2], 29))
        self.assertEqual((second[2], len(second)), (b[2], 56))
        v = self.ch.wait_event(lambda e: e['kind'] == 'violation', since_start=False)
        self.assertIn('2 bytes before a frame', v['problems'])

    def test_resync_after_a_bad_frame(self):
        bad = bytearray(wire.uart_v0(self.next_label(), 203, 1, 0x3100, 10, bytes(10)))
        bad[-1] ^= 0xFF
        good = wire.uart_v0(self.next_label(), 203, 0, 0x2000, 8)
        self.port.send(bytes(bad) + good)
        r = self.port.reply()
        self.assertEqual((r[2], r[11]), (good[2], 0))
        self.assertTrue(self.port.silent(0.2))

    def test_label_and_field_violations(self):
        good = self.next_label()
        type(self).label = (good + 5) & 0xFF
        cases = [  # request, answered, problem text
            (wire.uart_v0((good + 3) & 0xFF, 203, 0, 0x2000, 8), True, 'label'),
            (wire.uart_v0((good + 4) & 0xFF, 203, 0, 0x2000, 8, model=0x7B87), True,
             'model 0x7B87'),
            (wire.uart_v0((good + 5) & 0xFF, 203, 0, 0x2000, 8)[:-1] + b'\x00', False,
             'checksum'),
            (wire.uart_v0((good + 5) & 0xFF, 203, 1, 0x2F00, 1, b'\x01'), True,
             'write to address 0x2F00, which is no function'),
        ]
        for frame, answered, text in cases:
            with self.subTest(text=text):
                self.ch.new_events()
                self.port.send(frame)
                self.assertEqual(self.port.reply(timeout=0.4) is not None, answered)
                v = self.ch.wait_event(lambda e: e['kind'] == 'violation')
                self.assertTrue(any(text in p for p in v['problems']), v['problems'])
        type(self).label = (good + 6) & 0xFF


class UartGarbageTest(UartCase):
    def test_noise_on_the_line(self):
        rnd = random.Random(7)
        for mux in (4, 7, 4):
            self.port.select(mux)
            for _ in range(200):
                frame = bytearray(wire.uart_v0(rnd.randrange(256), 203, rnd.randrange(2),
                                               0x2000, rnd.randrange(600)))
                frame[rnd.randrange(len(frame))] = rnd.randrange(256)
                self.port.send(bytes(frame[:rnd.randrange(len(frame) + 1)]) + bytes(
                    rnd.randrange(256) for _ in range(rnd.randrange(8))))
        while self.port.reply(timeout=0.3) is not None:
            pass
        self.port.buf = b''
        self.port.select(4)
        time.sleep(0.25)                           # what the noise left unfinished goes stale
        self.assertIsNotNone(self.mcu(0, 0x2000, 8))
        self.assertEqual(self.ch.events('chassis_error'), [])


class UartFaultTest(UartCase):
    def test_faults(self):
        cases = [  # fault, labels and acks of what comes back
            ({'kind': 'drop'}, []),
            ({'kind': 'refuse', 'ack': 7}, [(0, 7)]),
            ({'kind': 'wrong_seq'}, [(-1, 0), (0, 0)]),
            ({'kind': 'duplicate'}, [(0, 0), (0, 0)]),
        ]
        for fault, want in cases:
            with self.subTest(fault=fault['kind']):
                self.ch.control('clear_faults')
                self.ch.control('fault', link='uart', slot=203, func='BACKBOADR_HPDSTATUS',
                                **fault)
                label = self.next_label()
                self.port.send(wire.uart_v0(label, 203, 0, 0x2000, 8))
                got = []
                while (r := self.port.reply(timeout=0.3)) is not None:
                    got.append(((r[2] - label + 128) % 256 - 128, r[3]))
                self.assertEqual(got, want)

    def test_delay(self):
        self.ch.control('fault', link='uart', kind='delay', ms=300, count=1)
        t0 = time.monotonic()
        self.mcu(0, 0x2000, 8)
        self.assertGreaterEqual(time.monotonic() - t0, 0.29)


class AuxBoardTest(unittest.TestCase):
    """Slot 202 behind FPGA B: base information, condition, PHY link words, versions."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cards = [{'slot': s, 'model_id': m} for s, m in
                 ((3, '0x7B00'), (21, '0x7B00'), (59, '0x7B00'), (20, '0x7B40'),
                  (58, '0x7B40'), (60, '0x7B47'))]
        cls.ch = ChassisProcess(cls.tmp.name, chassis=dict(CHASSIS, cards=cards)).start()
        cls.addClassCleanup(cls.ch.stop)

    def setUp(self):
        self.gbit = wire.Link(self.ch.links['gbit'])
        self.addCleanup(self.gbit.close)
        self.seq = 0

    def read(self, addr, n):
        self.seq += 1
        r = wire.resp(self.gbit.ask(wire.relay(wire.req_v1(self.seq, 0x7B87, 202, 0, addr, n)))
                      [8:])
        self.assertEqual((r['slot'], r['model'], r['rsv']), (202, 0x7B87, 0))
        return r['blocks'][0][1]

    def test_base_info_and_condition(self):
        info = self.read(0x0, 19)
        self.assertEqual(struct.unpack_from('<H', info, 4)[0], 0x23)   # stored as read
        self.assertEqual(struct.unpack_from('<HB', info, 16), (0x7B87, 202))
        self.assertEqual(struct.unpack('<3H', self.read(0x100, 6)), (41, 52, 118))

    def test_phy_link_words(self):
        def words():
            return struct.unpack('<IIBI', self.read(0x106, 13))
        self.assertEqual(words(), (1 << 3 | 1 << 20, 1 | 1 << 19, 1, 1 << 7))
        self.ch.control('link', slot=59, up=False)
        self.ch.control('unplug', slot=20)
        try:
            self.assertEqual(words(), (1 << 3 | 1 << 20, 1 << 19, 1, 0))
        finally:
            self.ch.control('link', slot=59, up=True)
            self.ch.control('plug', slot=20)

    def test_versions(self):
        internal = self.read(0x18400000, 240)
        self.assertEqual(internal[:32].rstrip(b'\0'), b'app_aux_mcu_1.0')
        self.assertEqual(internal[32:64].rstrip(b'\0'), b'boot_1.0')
        for ch in range(3):
            self.assertEqual(self.read(0x18300000 + 0x100 * ch, 256)[4:8], bytes([1, 0, 0, 0]))

    def test_link_needs_a_card(self):
        with self.assertRaises(ChassisError):
            self.ch.control('link', slot=40, up=True)


if __name__ == '__main__':
    unittest.main()

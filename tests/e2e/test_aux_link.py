"""The auxiliary-FPGA channels against the emulated chassis, over the UDP test devices.

A small probe program (tests/tools/aux_link_probe.cpp) runs the daemon's channels and takes
one request per line; the chassis records what reached it. Register and card traffic in both
frame versions, sequence numbers, group answers, card error bitmaps, time-outs and spoiled
answers, and the packet size limits.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

SOURCE = os.environ.get('MW_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
BUILD = os.environ.get('MW_BUILD_DIR', os.path.join(SOURCE, 'build'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'chassis'))

from daemon_tree import assert_no_violations, sanitizer_reports  # noqa: E402  (also: a network namespace of its own)
from harness import ChassisError, ChassisProcess  # noqa: E402

PROBE = os.path.join(BUILD, 'aux_link_probe')

VERSION_A = bytes.fromhex('00000000' '2105100102' '00')
VERSION_B = bytes.fromhex('00000000' '2106010103' '000000')
MAX_PACKET = 1514          # largest packet of the UDP test devices
SLOT_GROUP_ADDR = 0x1000

CHASSIS = {
    'cards': [
        {'slot': 3, 'model_id': '0x7B00', 'protocol': 1},
        {'slot': 20, 'model_id': '0x7B40', 'protocol': 1},
        {'slot': 22, 'model_id': '0x7B46', 'protocol': 2, 'v2_read_sizes': {'0x0': 24}},
        {'slot': 24, 'model_id': '0x7B40', 'protocol': 1},
        {'slot': 26, 'model_id': '0x7B40', 'protocol': 1},
    ],
}


class Probe:
    def __init__(self, *args):
        # Its standard error holds the sanitizer reports of a sanitizer build.
        self.err = tempfile.TemporaryFile(mode='w+', errors='replace')
        self.proc = subprocess.Popen([PROBE] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True)
        self.read_reply()

    def read_reply(self):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError('probe ended')
            if line.startswith('PROBE '):
                return json.loads(line[6:])

    def __call__(self, op, **fields):
        self.proc.stdin.write(json.dumps(dict(fields, op=op)) + '\n')
        self.proc.stdin.flush()
        return self.read_reply()

    def close(self):
        """Ends the probe (it ends when its input does); raises when it failed to end cleanly
        or reported a sanitizer finding."""
        self.proc.stdin.close()
        try:
            rc = self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        self.proc.stdout.close()
        self.err.seek(0)
        text = self.err.read()
        self.err.close()
        reports = sanitizer_reports(text)
        if reports or rc != 0:
            raise AssertionError('the probe ended with %s:\n%s' % (rc, '\n'.join(reports) or text[-2000:]))


class AuxLinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Built with the daemon: missing, the build tree is broken.
        if not os.path.exists(PROBE):
            raise AssertionError('aux_link_probe not built: %s' % PROBE)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.chassis = ChassisProcess(self.tmp.name, chassis=CHASSIS).start()
        links = self.chassis.links
        self.probe = Probe('--gbit', '%s:%d' % links['gbit'], '--spi', '%s:%d' % links['spi'])

    def tearDown(self):
        try:
            self.probe.close()
        finally:
            self.chassis.stop()
            try:
                assert_no_violations(self.chassis)
            finally:
                self.tmp.cleanup()

    def fault(self, **desc):
        self.chassis.control('fault', **desc)

    def wait_chassis_time(self, t_ms, timeout=15.0):
        """Returns once the chassis' own clock (its event times) has passed t_ms and it has
        finished the loop turn in which it saw that, i.e. has sent what was due by then."""
        deadline = time.monotonic() + timeout
        n = 0
        while True:
            n += 1
            text = 'clock-%d' % n
            self.chassis.control('mark', text=text)
            mark = self.chassis.wait_event(lambda e: e['kind'] == 'mark' and e['text'] == text)
            if mark['t'] > t_ms:
                break
            self.assertLess(time.monotonic(), deadline, 'the chassis clock stands still')
            time.sleep(min(0.05, (t_ms - mark['t']) / 1000.0))
        # The turn that logged the mark runs its due timers before the next control is read.
        self.chassis.control('mark', text='clock-done')

    # -- registers --

    def test_register_write_and_read(self):
        self.assertEqual(self.probe('reg_read', link='gbit', addr=0xF00, len=12),
                         dict(ret=0, data=VERSION_B.hex(), ms=unittest.mock.ANY))
        r = self.probe('reg_read', link='spi', addr=0xF00, len=10)
        self.assertEqual((r['ret'], r['data']), (0, VERSION_A.hex()))
        self.assertEqual(self.probe('reg_write', link='gbit', addr=0x120, data='0102a0')['ret'], 0)
        ev = self.chassis.wait_event(lambda e: e['kind'] == 'reg_write' and e['addr'] == 0x120,
                                     since_start=True)
        self.assertEqual((ev['link'], ev['data']), ('gbit', '0102a0'))
        r = self.probe('reg_read', link='gbit', addr=0x120, len=3)
        self.assertEqual((r['ret'], r['data']), (0, '0102a0'))
        # An spi register answer in 0x10000..0x1FFFF is not taken for a card response.
        self.chassis.control('set_reg', link='spi', addr=0x10004, data='beef')
        r = self.probe('reg_read', link='spi', addr=0x10004, len=2)
        self.assertEqual((r['ret'], r['data']), (0, 'beef'))

    def test_register_answers_spoiled(self):
        self.chassis.control('set_reg', link='gbit', addr=0x300, data='11223344')
        cases = [
            ('wrong_len', {'len': 2}, -3),
            ('length_field', {}, -3),
            ('ack', {'ack': 4}, -3),      # an acknowledgement of another length
        ]
        for kind, extra, want in cases:
            with self.subTest(kind=kind, **extra):
                self.fault(kind=kind, link='gbit', addr=0x300, count=1, **extra)
                r = self.probe('reg_read', link='gbit', addr=0x300, len=4)
                self.assertEqual(r['ret'], want)
                self.assertEqual(r['data'], 'ee' * 4, 'data untouched')
        # A one-byte read answered by a write acknowledgement: its byte with bit 0 set, and
        # even an acknowledge of 0 is no data.
        for ack, want in ((4, 5), (5, 5), (0, 1)):
            with self.subTest(ack=ack):
                self.fault(kind='ack', ack=ack, link='gbit', addr=0x300, count=1)
                r = self.probe('reg_read', link='gbit', addr=0x300, len=1)
                self.assertEqual((r['ret'], r['data']), (want, 'ee'))

    def test_register_timeout_and_late_answer(self):
        self.chassis.control('set_reg', link='gbit', addr=0x200, data='aaaa')
        self.chassis.control('set_reg', link='gbit', addr=0x210, data='5555')
        self.fault(kind='delay', ms=3400, link='gbit', addr=0x200, count=1)
        r = self.probe('reg_read', link='gbit', addr=0x200, len=2)
        self.assertEqual(r['ret'], -2)
        self.assertGreaterEqual(r['ms'], 2990)
        self.assertLess(r['ms'], 4000)
        late = self.chassis.wait_event(lambda e: e['kind'] == 'reg_answer' and e['addr'] == 0x200,
                                       since_start=True)
        self.wait_chassis_time(late['t'] + late['delay_ms'])
        # The late answer has left the chassis; give the probe's receive thread the moment it
        # needs to queue it, so that the next read really meets it.
        time.sleep(0.1)
        r = self.probe('reg_read', link='gbit', addr=0x210, len=2)
        self.assertEqual((r['ret'], r['data']), (0, '5555'), 'not fooled by the late answer')

    def test_register_size_limits(self):
        data = 'ab' * (MAX_PACKET - 8)
        self.assertEqual(self.probe('reg_write', link='gbit', addr=0x400, data=data)['ret'], 0)
        ev = self.chassis.wait_event(lambda e: e['kind'] == 'reg_write' and e['addr'] == 0x400,
                                     since_start=True)
        self.assertEqual(ev['len'], MAX_PACKET - 8)
        self.assertEqual(self.probe('reg_write', link='gbit', addr=0x404, data=data + 'cd')['ret'],
                         -1)
        self.chassis.control('mark', text='after')
        self.chassis.wait_event(lambda e: e['kind'] == 'mark')
        self.assertFalse([e for e in self.chassis.events('reg_write') if e['addr'] == 0x404])
        # Reads: an answer of exactly MAX - 8 bytes fills the largest packet; one more is
        # refused before anything is sent.
        r = self.probe('reg_read', link='gbit', addr=0x400, len=MAX_PACKET - 8)
        self.assertEqual((r['ret'], r['data']), (0, data))
        r = self.probe('reg_read', link='gbit', addr=0x400, len=MAX_PACKET - 7)
        self.assertEqual((r['ret'], r['data']), (-1, 'ee' * (MAX_PACKET - 7)))
        self.chassis.control('mark', text='after reads')
        self.chassis.wait_event(lambda e: e['kind'] == 'mark' and e['text'] == 'after reads')
        self.assertEqual([e['len'] for e in self.chassis.events('reg_read') if e['addr'] == 0x400],
                         [MAX_PACKET - 8])

    # -- card error bitmap --

    def test_error_bitmap_reports_each_slot_in_ascending_order(self):
        self.probe('reg_read', link='gbit', addr=0xF00, len=1)   # the chassis learns our address
        self.chassis.control('error_bitmap', slots=[33, 0, 9])
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            slots = self.probe('errors')['slots']
            if len(slots) >= 3:
                break
            time.sleep(0.02)
        self.assertEqual(slots, [0, 9, 33])

    # -- card requests --

    def card_events(self, **match):
        return [e for e in self.chassis.events('card_req')
                if all(e.get(k) == v for k, v in match.items())]

    def test_card_requests_in_both_versions_with_sequence_numbers(self):
        r = self.probe('card_write', link='gbit', slot=20, model=0x7B40, addr=0x2000900,
                       data='010203')
        self.assertEqual((r['ret'], r['version']), (0, 0))
        r = self.probe('card_read', link='gbit', slot=20, model=0x7B40, addr=0x2000900, len=3)
        self.assertEqual((r['ret'], r['data'], r['version']), (0, '010203', 0))
        # Version 2 to the MCU with a data head: the marker as address, the head the real one.
        r = self.probe('card_write', link='gbit', slot=22, model=0x7B46, protocol=1,
                       addr=0xEF000000, head=[0x2000940, 4], data='0a0b0c0d')
        self.assertEqual((r['ret'], r['version']), (0, 1))
        r = self.probe('card_read', link='gbit', slot=22, model=0x7B46, protocol=1,
                       addr=0xEF000000, head=[0x2000940, 4], len=4, cmd='00')
        self.assertEqual((r['ret'], r['data'], r['version']), (0, '0a0b0c0d', 1))
        # The input card behind the other FPGA.
        r = self.probe('card_write', link='spi', slot=3, model=0x7B00, addr=0x100, data='0004')
        self.assertEqual(r['ret'], 0)
        r = self.probe('card_read', link='spi', slot=3, model=0x7B00, addr=0x100, len=2)
        self.assertEqual((r['ret'], r['data']), (0, '0004'))

        gbit = [e for e in self.chassis.events('card_req') if e['link'] == 'gbit']
        self.assertEqual([e['seq'] for e in gbit], [0, 1, 2, 3])
        self.assertEqual([e['version'] for e in gbit], [1, 1, 2, 2])
        self.assertEqual(gbit[2]['head'], [0x2000940, 4])
        self.assertEqual([e['seq'] for e in self.chassis.events('card_req') if e['link'] == 'spi'],
                         [0, 1])

    def test_card_answers_spoiled(self):
        cases = [
            ('refuse', {'ack': 3}, 0x103),
            ('bad_checksum', {}, -5),
            ('wrong_seq', {}, 0),
            ('duplicate', {}, 0),
            ('drop', {}, -2),
            ('short', {}, -2),
        ]
        for kind, extra, want in cases:
            with self.subTest(kind=kind):
                self.fault(kind=kind, link='gbit', slot=24, op='write', count=1, **extra)
                r = self.probe('card_write', link='gbit', slot=24, model=0x7B40, addr=0x2000A00,
                               data='01')
                self.assertEqual(r['ret'], want)
                # Whatever was left over is not taken for the next answer.
                r = self.probe('card_write', link='gbit', slot=24, model=0x7B40, addr=0x2000A00,
                               data='02')
                self.assertEqual(r['ret'], 0)
        self.fault(kind='overlong', link='gbit', slot=24, op='read', count=1)
        r = self.probe('card_read', link='gbit', slot=24, model=0x7B40, addr=0x2000A00, len=1)
        self.assertEqual(r['ret'], -5)

    def test_write_to_all_cards_awaits_no_answer(self):
        r = self.probe('card_write', link='gbit', slot=255, model=0x7B40, addr=0x19300000,
                       data='00' * 64)
        self.assertEqual((r['ret'], r['group'], r['slot']), (0, 255, 255))
        self.assertLess(r['ms'], 1000)
        ev = self.chassis.wait_event(lambda e: e['kind'] == 'card_req', since_start=True)
        self.assertEqual(ev['targets'], [20, 22, 24, 26, 202])
        self.assertEqual(self.chassis.events('card_resp'), [])

    def test_group_write_collects_one_answer_per_member(self):
        for slot in (20, 24):   # 26 is never told the group
            r = self.probe('card_write', link='gbit', slot=slot, model=0x7B40, addr=SLOT_GROUP_ADDR,
                           data='07ffffffff')
            self.assertEqual(r['ret'], 0)
        self.probe('groups', **{'7': [20, 24, 26]})
        r = self.probe('card_write', link='gbit', slot=20, group=7, model=0x7B40, addr=0x2000C00,
                       data='aa')
        handle = r['ret']
        self.assertEqual(handle, 512 + 2)
        self.assertGreaterEqual(r['ms'], 2990)
        self.assertEqual([self.probe('card_ack', handle=handle, slot=s)['ret'] for s in (20, 24, 26, 22)],
                         [0, 0, -2, -101])
        r = self.probe('card_write', link='gbit', slot=26, model=0x7B40, addr=SLOT_GROUP_ADDR,
                       data='07ffffffff')
        r = self.probe('card_write', link='gbit', slot=20, group=7, model=0x7B40, addr=0x2000C00,
                       data='bb')
        self.assertEqual(r['ret'], 0)
        self.assertLess(r['ms'], 1000)
        ev = self.card_events(seq=4)[0]
        self.assertEqual((ev['group'], ev['targets']), (7, [20, 24, 26]))

    def test_card_size_limits(self):
        write_max = MAX_PACKET - 28
        r = self.probe('card_write', link='gbit', slot=20, model=0x7B40, addr=0x100000,
                       data='5a' * write_max)
        self.assertEqual(r['ret'], 0)
        r = self.probe('card_write', link='gbit', slot=20, model=0x7B40, addr=0x100000,
                       data='5a' * (write_max + 1))
        self.assertEqual(r['ret'], -1)
        r = self.probe('card_read', link='gbit', slot=20, model=0x7B40, addr=0x100000,
                       len=MAX_PACKET - 29)
        self.assertEqual((r['ret'], r['data']), (0, '5a' * (MAX_PACKET - 29)))
        r = self.probe('card_read', link='gbit', slot=20, model=0x7B40, addr=0x100000,
                       len=MAX_PACKET - 28)
        self.assertEqual(r['ret'], -1)
        self.assertEqual([e['len'] for e in self.card_events()], [write_max, 0])

    def test_empty_slot_model_sends_nothing(self):
        self.assertEqual(self.probe('card_write', slot=30, model=0x7501, addr=0, data='01')['ret'], -4)
        self.assertEqual(self.probe('card_read', slot=30, model=0x7501, addr=0, len=1)['ret'], 0)
        self.assertEqual(self.card_events(), [])


class FactoryChannelTest(unittest.TestCase):
    """The daemon's own channels with the UDP link selected reach the chassis as their test host."""

    @staticmethod
    def start_on_own_loopback(tmp):
        """The chassis on the fixed ports 8090 and 8091 of a loopback address of its own: other
        checkouts on the machine run this test too, each on an address picked at random."""
        rng = random.SystemRandom()
        for _ in range(20):
            host = '127.%d.%d.%d' % (rng.randrange(1, 255), rng.randrange(256), rng.randrange(1, 255))
            try:
                return host, ChassisProcess(tmp, chassis=CHASSIS, gbit='%s:8090' % host,
                                            spi='%s:8091' % host).start()
            except ChassisError:
                continue
        raise AssertionError('no free loopback address for the test devices')

    def test_channels_use_the_udp_test_devices(self):
        self.assertTrue(os.path.exists(PROBE), 'aux_link_probe not built: %s' % PROBE)
        with tempfile.TemporaryDirectory() as tmp:
            host, ch = self.start_on_own_loopback(tmp)
            try:
                probe = Probe('--factory', host)
                try:
                    r = probe('reg_read', link='gbit', addr=0xF00, len=12)
                    self.assertEqual((r['ret'], r['data']), (0, VERSION_B.hex()))
                    r = probe('reg_read', link='spi', addr=0xF00, len=10)
                    self.assertEqual((r['ret'], r['data']), (0, VERSION_A.hex()))
                    r = probe('card_read', link='spi', slot=3, model=0x7B00, addr=0x0, len=4)
                    self.assertEqual(r['ret'], 0)
                    ch.control('error_bitmap', slots=[40, 2])
                    deadline = time.monotonic() + 5
                    while len(probe('errors')['slots']) < 2 and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertEqual(probe('errors')['slots'], [2, 40], '"aux-err" on the hub')
                finally:
                    probe.close()
            finally:
                ch.stop()
                assert_no_violations(ch)


if __name__ == '__main__':
    unittest.main()

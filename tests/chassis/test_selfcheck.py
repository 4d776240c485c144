"""The self-check answers of the emulated chassis: failures set per test and slot, and the
register models the daemon's self-check reads, worked through in-process."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import ChassisError, ChassisProcess  # noqa: E402
from selfcheck import SelfCheck                   # noqa: E402


class ControlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.ch = ChassisProcess(cls.tmp.name, chassis={
            'cards': [{'slot': 3, 'model_id': '0x7B00'}]}).start()
        cls.addClassCleanup(cls.ch.stop)

    def setUp(self):
        self.ch.control('selfcheck_clear')

    def test_refuses_unknown_tests_and_slots_and_keeps_what_was_set(self):
        self.ch.control('selfcheck_fail', test='ddr', slot=3)
        for bad in ({'test': 'dddr', 'slot': 3}, {'test': 'ddr', 'slot': 61},
                    {'test': 'ddr', 'slot': -1}, {'test': 'lane', 'slot': 204}, {'slot': 3}):
            with self.subTest(bad=bad):
                with self.assertRaises(ChassisError):
                    self.ch.control('selfcheck_fail', **bad)
        self.assertEqual(self.ch.control('selfcheck_state')['failures'], ['ddr:3'])

    def test_board_and_mcu_slots_take_failures(self):
        self.ch.control('selfcheck_fail', test='temperature', slot=202)
        self.ch.control('selfcheck_fail', test='internal', slot=203)
        self.assertEqual(self.ch.control('selfcheck_state')['failures'],
                         ['internal:203', 'temperature:202'])


class _Req:
    def __init__(self, addr, data=b'', want=1, head=None):
        self.eff_addr, self.data, self.want, self.head = addr, data, want, head


class _Card:
    def __init__(self, slot, kind, model):
        self.slot, self.kind, self.model = slot, kind, model
        self.memory = {0: None, 1: None}


class LaneModelTest(unittest.TestCase):
    """Receivers see the pattern of their source only while in test mode."""

    def setUp(self):
        class Chassis:
            slots = {}
        self.sc = SelfCheck(Chassis())
        self.inp = _Card(1, 'input', 0x7B00)
        self.out = _Card(22, 'output', 0x7B40)

    def write(self, card, addr, v):
        self.sc.on_write(card, _Req(addr, bytes([v])))

    def state(self, lane=0):
        return self.sc.read(self.out, _Req(0x02000100 + 0x10 * lane), 1)[0]

    def test_clean_forced_and_idle_patterns(self):
        cases = [  # (recv, send, force, state)
            (4, 4, 0, 0), (4, 4, 1, 1), (4, 0, 0, 1), (0, 4, 0, 1)]
        for recv, send, force, want in cases:
            with self.subTest(recv=recv, send=send, force=force):
                self.write(self.inp, 0x02000503, send)
                self.write(self.inp, 0x02000504, force)
                self.write(self.out, 0x101, recv)
                self.assertEqual(self.state(), want)

    def test_stuck_receiver_and_test_modes_left_on(self):
        self.sc.set_failure({'test': 'lane', 'slot': 22})
        self.write(self.inp, 0x02000503, 4)
        self.write(self.inp, 0x02000504, 1)
        self.write(self.out, 0x101, 4)
        self.assertEqual(self.state(), 0)
        self.assertEqual(self.sc.state()['test_modes'], ['1:0x2000503', '1:0x2000504', '22:0x101'])
        for addr, card in ((0x02000503, self.inp), (0x02000504, self.inp), (0x101, self.out)):
            self.write(card, addr, 0)
        self.assertEqual(self.sc.state()['test_modes'], [])

    def test_ddr_finishes_only_when_started(self):
        status = _Req(0x02000FF1)
        self.assertEqual(self.sc.read(self.out, status, 1), b'\x00')
        self.write(self.out, 0x02000FF0, 1)
        self.assertEqual(self.sc.read(self.out, status, 1), b'\x01')
        self.sc.set_failure({'test': 'ddr_stuck', 'slot': 22})
        self.assertEqual(self.sc.read(self.out, status, 1), b'\x00')


if __name__ == '__main__':
    unittest.main()

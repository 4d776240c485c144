"""The sending cards' flash mirror against the daemon with the emulated chassis: at start-up the
daemon keeps each card's parameter tables and the data of every code under ./SenderData/; a
replacement card of the same model gets what it lacks written back (all of it, then the
fresh-card marker, when its table is empty); a card of another model in the slot drops the old
mirror and is saved afresh; a card whose table matches the mirror is written nothing."""
import json
import os
import struct
import time

from served import DEFAULT_CHASSIS, ServedDaemonCase


def pattern(n, seed):
    return bytes((i * 7 + seed + (i >> 8)) & 0xFF for i in range(n))


def entry(code, addr, data, check_sum):
    return {"code": code, "addr": addr, "check_sum": check_sum, "data": data.hex()}


# Slot 24 (0x7B46): a code over one 4096-byte block, a short one, the software code (0x0400).
CODES_24 = [(0x0105, 0x1000, pattern(600, 1), 0x11), (0x0200, 0x3000, b"\x01\x02\x03\x04", 0x22),
            (0x0300, 0x10000, pattern(5000, 3), 0x33), (0x0400, 0x20000, pattern(16, 4), 0x44)]
CODES_26 = [(0x0501, 0x1000, pattern(8, 5), 0x55)]
# Slot 28 (0x7B4A): two tables.
CODES_28 = [[(0x0101, 0x1000, pattern(10, 6), 0x66)], [(0x0701, 0x8000, pattern(20, 7), 0x77)]]


def card(slot, model, tables, protocol=1):
    return {"slot": slot, "model_id": model, "protocol": protocol, "interfaces": [17, 17, 17, 17],
            "flash_tables": [[entry(*c) for c in t] for t in tables]}


def chassis():
    with open(DEFAULT_CHASSIS) as f:
        desc = json.load(f)
    desc["cards"] = [c for c in desc["cards"] if c["slot"] not in (24, 26)]
    desc["cards"] += [card(24, "0x7B46", [CODES_24]), card(26, "0x7B48", [CODES_26]),
                      card(28, "0x7B4A", CODES_28, protocol=2)]
    return desc


def table_bytes(codes):
    raw = struct.pack("<H", len(codes)) + b"".join(
        struct.pack("<HIIH", code, addr, len(data), cs) for code, addr, data, cs in codes)
    return raw.ljust(512, b"\0")


class SenderFlash(ServedDaemonCase):
    chassis = chassis()

    def mirror(self, slot, name):
        path = os.path.join(self.d.tree, "SenderData", "Slot%d" % slot, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def card_state(self, slot):
        return next(c for c in self.d.chassis.control("state")["slots"] if c["slot"] == slot)

    def flash(self, slot, addr, n):
        return bytes.fromhex(self.d.chassis.control("get_mem", slot=slot, target="flash", addr=addr,
                                                    len=n)["data"])

    def replace(self, slot, desc):
        """Pulls the card of a slot and plugs desc in; the new card's state once its online
        check has ended."""
        self.d.chassis.control("unplug", slot=slot)
        self.assertTrue(self.wait(lambda: "slot %d HPD is offline" % slot in self.d.log()[self.mark:]))
        self.mark = len(self.d.log())
        self.d.chassis.control("plug", slot=slot, card=desc)
        self.assertTrue(self.wait(lambda: self.card_state(slot)["flash_checks"] == 1), self.d.log()[self.mark:])
        return self.card_state(slot)

    def setUp(self):
        super().setUp()
        self.mark = len(self.d.log())

    def assert_mirrors(self, slot, model, tables):
        self.assertEqual(self.mirror(slot, "modelId"), struct.pack("<H", model))
        for name, codes in zip(("info", "info1"), tables):
            self.assertEqual(self.mirror(slot, name), table_bytes(codes), (slot, name))
            for code, _, data, _ in codes:
                self.assertEqual(self.mirror(slot, "%.4x" % code), data, (slot, hex(code)))

    def test_a_start_up_mirrors_every_card(self):
        self.assert_mirrors(24, 0x7B46, [CODES_24])
        self.assert_mirrors(26, 0x7B48, [CODES_26])
        self.assert_mirrors(28, 0x7B4A, CODES_28)
        self.assertIsNone(self.mirror(24, "info1"))
        for slot in (24, 26, 28):
            st = self.card_state(slot)
            self.assertEqual((st["flash_checks"], st["flash_writes"]), (1, []), slot)

    def test_b_an_empty_replacement_gets_everything_back_then_the_marker(self):
        st = self.replace(24, card(24, "0x7B46", [[]]))
        for code, addr, data, _ in CODES_24:
            got = self.flash(24, addr, len(data))
            if code == 0x0400:
                self.assertEqual(got, bytes(len(data)), "the software data is never written back")
            else:
                self.assertEqual(got, data, hex(code))
        self.assertTrue(st["fresh_marker"])
        self.assertEqual(st["flash_writes"][-1], [0, 4])
        self.assertTrue(all(n <= 512 for _, n in st["flash_writes"]))

    def test_c_a_replacement_gets_only_what_differs(self):
        same, changed, _, soft = CODES_24
        desc = card(24, "0x7B46", [[(same[0], same[1], b"\xee" * len(same[2]), same[3]),
                                    (changed[0], changed[1], b"\xee" * 4, 0x99),
                                    (soft[0], soft[1], b"\xee" * 16, 0x98)]])
        st = self.replace(24, desc)
        written = {a for a, _ in st["flash_writes"]}
        self.assertEqual(self.flash(24, same[1], len(same[2])), b"\xee" * len(same[2]))
        self.assertEqual(self.flash(24, changed[1], 4), changed[2])
        self.assertEqual(self.flash(24, 0x10000, 5000), CODES_24[2][2])
        self.assertEqual(self.flash(24, soft[1], 16), b"\xee" * 16)
        self.assertFalse(st["fresh_marker"])
        self.assertNotIn(0, written)
        # The mirror keeps what it had.
        self.assert_mirrors(24, 0x7B46, [CODES_24])

    def test_d_another_model_drops_the_old_mirror(self):
        codes = [(0x0601, 0x2000, pattern(6, 8), 0x61)]
        st = self.replace(26, card(26, "0x7B46", [codes]))
        self.assertEqual(st["flash_writes"], [])
        self.assertIsNone(self.mirror(26, "0501"))
        self.assert_mirrors(26, 0x7B46, [codes])

    def test_e_after_a_restart_the_cards_as_they_were(self):
        type(self).restart()
        # Slot 24's card matches the mirror: nothing is written to it.
        self.assertTrue(self.wait(lambda: self.card_state(24)["flash_checks"] == 1))
        self.assertEqual(self.card_state(24)["flash_writes"], [])
        # Slot 26 holds the 0x7B48 card again: the 0x7B46 card's mirror goes.
        self.assertTrue(self.wait(lambda: self.card_state(26)["flash_checks"] == 1))
        self.assertIsNone(self.mirror(26, "0601"))
        self.assert_mirrors(26, 0x7B48, [CODES_26])

    @staticmethod
    def wait(cond, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if cond():
                return True
            time.sleep(0.1)
        return False


if __name__ == "__main__":
    import unittest
    unittest.main()

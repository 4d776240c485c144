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
from test_device import wait_until, OFFLINE_DONE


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
        # The whole chassis state is large (every card's flash tables and writes); asked for
        # without a pause it keeps the emulated chassis from answering the daemon.
        time.sleep(0.25)
        return next(c for c in self.d.chassis.control("state")["slots"] if c["slot"] == slot)

    def flash(self, slot, addr, n):
        return bytes.fromhex(self.d.chassis.control("get_mem", slot=slot, target="flash", addr=addr,
                                                    len=n)["data"])

    def replace(self, slot, desc):
        """Pulls the card of a slot and plugs desc in; the new card's state once its online
        check has ended."""
        self.d.chassis.control("unplug", slot=slot)
        self.assertTrue(self.wait(lambda: OFFLINE_DONE in self.d.log()[self.mark:]))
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

    # -- what the configuration tool asks of the mirror (register frames) ----------------------

    def register(self, dest, reg, data=b"", length=None, code=1):
        """One register frame of the configuration tool: the daemon's reply."""
        length = len(data) if length is None else length
        f = struct.pack("<BBBBBBBBHBBIH", 0x55, 0xAA, 0, 0x07, 0x21, dest, 0, 0xFF, 0x00FF, code, 0,
                        reg, length) + (data if code == 1 else b"")
        self.client.send(f + struct.pack("<H", (sum(f[2:]) + 0x5555) & 0xFFFF))
        head = self.client._exact(18)
        return head + self.client._exact((head[16] | head[17] << 8) + 2)

    def test_f_a_flash_update_saves_each_changed_code_once(self):
        # The card in slot 24 (sender 0) changed two codes and gained one; one of the changed
        # codes cannot be read.
        changed = [(0x0105, 0x1000, pattern(600, 9), 0x12), (0x0200, 0x3000, b"\x09" * 4, 0x23),
                   CODES_24[2], CODES_24[3], (0x0600, 0x30000, pattern(8, 10), 0x60)]
        self.d.chassis.control("set_card", slot=24, flash_tables=[[entry(*c) for c in changed]])
        self.d.chassis.control("fault", kind="refuse", slot=24, op="read", addr=0x9000000 + 0x3000)
        self.addCleanup(self.d.chassis.control, "clear_faults")
        self.d.chassis.new_events()
        self.assertEqual(self.register(0, 0x01000001, b"\x01")[2], 0)
        expect = [changed[0], CODES_24[1], CODES_24[2], CODES_24[3], changed[4]]
        self.assertTrue(self.wait(lambda: self.mirror(24, "info") == table_bytes(expect)),
                        self.d.log()[self.mark:])
        self.assert_mirrors(24, 0x7B46, [expect])
        time.sleep(0.5)
        reads = [e for e in self.d.chassis.new_events() if e["kind"] == "card_req" and e["slot"] == 24
                 and e["op"] == "read" and e["eff_addr"] == 0x9000000 + 0x3000]
        self.assertEqual(len(reads), 1)

    def test_g_software_area_and_restore(self):
        marker = b"\x5a\xa5\xf6\x39"
        reply = self.register(0, 0x05000000, marker)
        self.assertEqual(reply[2], 0)
        reply = self.register(0, 0x05000000, length=4, code=0)
        self.assertEqual((reply[2], reply[18:22]), (0, marker))
        soft = self.mirror(24, "software")
        self.assertEqual((len(soft), soft[:4]), (512 * 1024, marker))
        # A restore clears the markers, forgets the tables and reads them afresh.
        self.d.chassis.new_events()
        self.assertEqual(self.register(0, 0x01000002, b"\x01")[2], 0)
        self.assertTrue(self.wait(lambda: self.mirror(24, "software")[:4] == bytes(4)))
        self.assertTrue(self.wait(lambda: any(
            e["kind"] == "card_req" and e["slot"] == 24 and e["eff_addr"] == 0x9200000
            for e in self.d.chassis.events())))
        self.assertTrue(self.wait(lambda: self.mirror(24, "info") is not None))

    @staticmethod
    def wait(cond):
        return wait_until(cond, timeout=20.0)


if __name__ == "__main__":
    import unittest
    unittest.main()

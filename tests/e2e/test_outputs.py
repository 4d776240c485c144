"""Output commands (class 3) against the daemon with the emulated chassis and a screen on
outputs 0 and 1: the list with the outputs a screen uses, the detail, the general, timing,
image-quality and gamma settings, test patterns and the fixed-position mode with the card
writes each sends, the EDID export of what a card reads from its display, the records read back
after a restart, and bad requests refused with nothing sent and no file changed."""
import json
import os
import time
import unittest

from served import DEFAULT_CHASSIS, ServedDaemonCase
from test_layers import screen_fixture
from test_device import OFFLINE_DONE

OUTPUT_CLASS = 3
LAYER_CLASS = 5

# Output-card functions of the output settings: version-1 address and step per channel.
FUNCS = {
    "OUTPUTCARD_INTFATTR": (0x4000000, 0x20),
    "OUTPUTCARD_INTFRESCFG": (0x4001000, 0x20),
    "OUTPUTCARD_INTFCSCCFG": (0x5000000, 0x30),
    "OUTPUTCARD_INTFGAMMACFG": (0x500000F, 0x30),
    "OUTPUTCARD_INTFTESTPATTERN": (0x2000A00, 0x10),
    "OUTPUTCARD_INTFFIXEDPOSITION": (0x2000A0A, 0x10),
    "OUTPUTCARD_INTERFACREADEDID": (0x4003000, 0x100),
    "OUTPUT_TIMING_UPDATA": (0x2800FFF, 0),
}
# Version-2 cards take these at one address, with the channel in the block's first byte.
V2_ADDR = {"OUTPUTCARD_INTFCSCCFG": 0x1000B00, "OUTPUTCARD_INTFRESCFG": 0x1000300}


def chassis_with_v2_card():
    """The default chassis and a version-2 four-fibre sending card in slot 28 (outputs 16-19)."""
    with open(DEFAULT_CHASSIS) as f:
        desc = json.load(f)
    desc["cards"].append({"slot": 28, "model_id": "0x7B4A", "protocol": 2,
                          "interfaces": [17, 17, 17, 17]})
    return desc


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def card_ops(events):
    """(function, op, slot, channel, bytes) of every output-setting request among events."""
    out = []
    for e in events:
        if e["kind"] != "card_req":
            continue
        for func, (base, step) in FUNCS.items():
            if func not in (e.get("funcs") or []):
                continue
            data = bytes.fromhex(e.get("data") or "")
            off = e["eff_addr"] - base
            if e["eff_addr"] == V2_ADDR.get(func) and data:
                ch = data[0]
            elif off < 0 or (step and off % step):
                continue
            else:
                ch = 0 if step == 0 else off // step
            out.append((func, e["op"], e["slot"], ch, data))
            break
    return out


class OutputCommands(ServedDaemonCase):
    chassis = chassis_with_v2_card()

    @classmethod
    def prepare(cls, d):
        screen_fixture(d)

    # -- protocol ------------------------------------------------------------------------------

    def write(self, sub, items, base=OUTPUT_CLASS):
        data = items if isinstance(items, bytes) else json.dumps(items).encode()
        return self.client.call(1, 2, base, sub, data=data)

    def read(self, sub, ident=0, base=OUTPUT_CLASS):
        return self.client.call(0, 1, base, sub, args=(0, ident, 0, 0))

    def change(self, sub, items, quiet=0.3):
        """One write; its acknowledge and the output-setting requests it caused."""
        self.d.chassis.new_events()
        r = self.write(sub, items)
        time.sleep(quiet)   # the requests are answered before the reply; the log follows
        return r, card_ops(self.d.chassis.new_events())

    @staticmethod
    def wait(cond, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if cond():
                return True
            time.sleep(0.05)
        return False

    def output_file(self, o):
        return self.d.data("Output", "output%d.json" % o)

    def outputs(self, full=0):
        return self.read(0x00, full).json()[0]["outputs"]

    # -- tests ---------------------------------------------------------------------------------

    def test_a_list_and_detail(self):
        listed = self.outputs()
        ids = [o["outputId"] for o in listed]
        self.assertEqual(ids[:8], list(range(8)))       # slots 20 and 22, four each
        self.assertEqual(ids[-4:], [16, 17, 18, 19])     # slot 28
        self.assertEqual(listed[0]["name"], "output 21-1")
        self.assertEqual(listed[5]["name"], "output 23-2")
        self.assertEqual([o["isUsed"] for o in listed[:4]], [1, 1, 0, 0])
        full = self.outputs(1)
        self.assertEqual([o["outputId"] for o in full], ids)
        self.assertEqual((full[6]["slotId"], full[6]["interfaceId"], full[6]["isUsed"]), (22, 2, 0))
        self.assertEqual(list(full[6])[-2:], ["name", "isUsed"])
        detail = self.read(0x01, 6)
        self.assertEqual(detail.ack, 0)
        rec = detail.json()[0]
        self.assertEqual((rec["outputId"], rec["slotId"], rec["general"]["name"]), (6, 22, "output 23-3"))
        self.assertNotIn("deviceId", rec)
        self.assertEqual(self.read(0x01, 79).ack, 16)   # no card in slot 58

    def test_b_settings_reach_the_cards_and_survive_a_restart(self):
        # General: the colour format goes to the card's MCU; the name only into the record.
        r, sent = self.change(0x02, [{"deviceId": 0, "outputId": 2, "name": "Wand S\u00fcd 1",
                                      "colorSpace": 1, "sampleRate": 1, "colorDepth": 10}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sent, [("OUTPUTCARD_INTFATTR", "write", 20, 2, bytes([0, 2, 10]))])
        # Image quality: 15 bytes on a version-1 card, interface 0 first.
        r, sent = self.change(0x06, [{"deviceId": 0, "outputId": 3, "brightness": {"all": 60, "R": 55},
                                      "saturation": 40}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(len(sent), 1)
        func, op, slot, ch, data = sent[0]
        self.assertEqual((func, slot, ch, len(data)), ("OUTPUTCARD_INTFCSCCFG", 20, 3, 15))
        self.assertEqual((data[0], data[1], data[2], data[12]), (0, 60, 55, 40))
        # A version-2 card takes 19 bytes with its channel first.
        r, sent = self.change(0x06, [{"deviceId": 0, "outputId": 17, "brightness": {"all": 61}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual([(s[0], s[2], s[3], len(s[4]), s[4][3]) for s in sent],
                         [("OUTPUTCARD_INTFCSCCFG", 28, 1, 19, 61)])
        # Gamma.
        r, sent = self.change(0x07, [{"deviceId": 0, "outputId": 4, "gamma": 22}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sent, [("OUTPUTCARD_INTFGAMMACFG", "write", 22, 0, bytes([22, 0]))])
        # Timing: the block, then the update strobe 0 and 1 << (channel + 4).
        r, sent = self.change(0x05, [{"deviceId": 0, "outputId": 5, "refreshRate": 5000,
                                      "horizontal": {"totalTime": 1650, "sync": 40, "addrTime": 1280,
                                                     "frontPorch": 110},
                                      "vertical": {"totalTime": 750, "sync": 5, "addrTime": 720,
                                                   "frontPorch": 5}}], quiet=0.6)
        self.assertEqual(r.ack, 0)
        self.assertEqual([s[:4] for s in sent],
                         [("OUTPUTCARD_INTFRESCFG", "write", 22, 1),
                          ("OUTPUT_TIMING_UPDATA", "write", 22, 0),
                          ("OUTPUT_TIMING_UPDATA", "write", 22, 0)])
        self.assertEqual(sent[0][4], bytes.fromhex("0072060005" "6e00" "2800" "00" "ee02" "d002"
                                                   "0500" "0500" "00" "8813"))
        self.assertEqual([s[4] for s in sent[1:]], [b"\x00", b"\x20"])
        # Test pattern: mode 0x0203 is the card's 0x12; brightness and speed count down from 3.
        r, sent = self.change(0x03, [{"deviceId": 0, "outputId": 6, "testPattern": 0x0203,
                                      "bright": 1, "grid": 2, "speed": 0}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sent, [("OUTPUTCARD_INTFTESTPATTERN", "write", 22, 2, bytes([0x12, 0, 2, 2, 3]))])

        details = {o: self.read(0x01, o).json() for o in (2, 3, 4, 5)}
        self.assertEqual(details[2][0]["general"]["name"], "Wand S\u00fcd 1")
        self.assertEqual(details[5][0]["timing"]["horizontal"]["addrTime"], 1280)
        self.restart()
        self.assertEqual({o: self.read(0x01, o).json() for o in (2, 3, 4, 5)}, details)
        self.assertEqual(self.outputs()[2]["name"], "Wand S\u00fcd 1")

    def test_c_fixed_position_for_all_outputs(self):
        self.assertEqual(self.read(0x09).json(), [{"outputId": 255, "enable": 0}])
        r, sent = self.change(0x09, [{"outputId": 255, "enable": 1}])
        self.assertEqual(r.ack, 0)
        targets = {(s[2], s[3]) for s in sent if s[0] == "OUTPUTCARD_INTFFIXEDPOSITION"}
        self.assertTrue(all(s[4] == b"\x01" for s in sent))
        # The odd interfaces of the two output cards always take it.
        self.assertTrue({(20, 1), (20, 3), (22, 1), (22, 3)} <= targets, targets)
        # A sending card shows one fixed position: only its first interface takes it.
        self.assertIn((28, 0), targets)
        self.assertFalse({(28, 1), (28, 2), (28, 3)} & targets, targets)
        self.assertEqual(self.read(0x09).json(), [{"outputId": 255, "enable": 1}])
        # A card plugged in again gets the mode without a command.
        mark = len(self.d.log())
        self.d.chassis.control("unplug", slot=22)
        self.assertTrue(self.wait(lambda: OFFLINE_DONE in self.d.log()[mark:]))
        self.d.chassis.new_events()
        self.d.chassis.control("plug", slot=22)
        got = []
        self.assertTrue(self.wait(lambda: got.extend(card_ops(self.d.chassis.new_events())) or
                                  (22, 3) in {(s[2], s[3]) for s in got
                                              if s[0] == "OUTPUTCARD_INTFFIXEDPOSITION"}), got)
        self.assertTrue(all(s[4] == b"\x01" for s in got if s[0] == "OUTPUTCARD_INTFFIXEDPOSITION"))
        self.assertTrue(self.wait(lambda: {4, 5, 6, 7} <= {o["outputId"] for o in self.outputs()}))
        r, sent = self.change(0x09, [{"outputId": 255, "enable": 0}])
        self.assertEqual(r.ack, 0)
        self.assertTrue(sent and all(s[4] == b"\x00" for s in sent))

    def test_d_edid_export(self):
        edid = bytes([0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00]) + bytes(range(8, 256))
        self.d.chassis.control("set_card", slot=20, edid=[None, edid.hex()])
        try:
            self.d.chassis.new_events()
            r = self.read(0x0a, 1)
            self.assertEqual(r.ack, 0)
            reply = r.json()[0]
            path = os.path.join(self.d.board, "tmp", "EDID_Export_output21_2.dat")
            self.assertEqual(reply, {"deviceId": 0, "outputId": 1,
                                     "file": {"fileName": path, "fileData": "", "hashSum": 0}})
            rows = read_text(path).splitlines()
            self.assertEqual(rows[0], "EDID BYTES:")
            dumped = bytes.fromhex("".join(row.split("|")[1] for row in rows[3:19]))
            self.assertEqual(dumped, edid)
            time.sleep(0.2)
            reads = [s for s in card_ops(self.d.chassis.new_events())
                     if s[0] == "OUTPUTCARD_INTERFACREADEDID"]
            self.assertEqual([s[:4] for s in reads], [("OUTPUTCARD_INTERFACREADEDID", "read", 20, 1)])
        finally:
            self.d.chassis.control("set_card", slot=20, edid=[])
        self.assertEqual(self.read(0x0a, 80).ack, 7)
        self.assertEqual(self.read(0x0a, 79).ack, 16)
        self.assertFalse(os.path.exists(os.path.join(self.d.board, "tmp", "EDID_Export_output59_4.dat")))

    def test_e_bad_requests_change_nothing(self):
        ok = {"deviceId": 0, "outputId": 0}
        cases = [
            (0x02, b"not json", 7),
            (0x02, [dict(ok, name="x"), {"deviceId": 0, "name": "y"}], 2),
            (0x02, [{"outputId": 0, "name": "x"}], 2),
            (0x02, [{"deviceId": 0, "outputId": "0", "name": "x"}], 2),
            (0x02, [{"deviceId": 0, "outputId": 256, "name": "x"}], 16),
            (0x02, [{"deviceId": 0, "outputId": 79, "name": "x"}], 16),
            (0x02, [dict(ok, name=5)], 2),
            (0x02, [dict(ok, name="n" * 101)], 16),
            (0x02, [dict(ok, colorSpace=0, sampleRate=1)], 16),
            (0x05, [dict(ok, horizontal={"addrTime": 70000})], 16),
            (0x05, [{"deviceId": 0, "outputId": 256, "refreshRate": 5000}], 16),
            (0x06, [dict(ok, saturation=101)], 16),
            (0x06, [dict(ok, hue="red")], 2),
            (0x07, [dict(ok, gamma=-1)], 16),
            (0x03, [dict(ok, testPattern=1, bright=4, grid=0, speed=0)], 16),
            (0x03, [dict(ok, testPattern=1, bright=0, grid=0)], 2),
            (0x03, [{"deviceId": 0, "outputId": 256, "testPattern": 1, "bright": 0, "grid": 0,
                     "speed": 0}], 16),
            (0x09, [{"outputId": 3, "enable": 1}], 2),
            (0x09, [{"outputId": 255, "enable": 7}], 16),
            (0x09, [{"outputId": 255}], 2),
            (0x09, [{"outputId": 255, "enable": 1}] * 2, 2),
        ]
        files = {o: read_text(self.output_file(o)) for o in range(8)}
        layers = self.read(0x00, 0, base=LAYER_CLASS)
        for sub, body, ack in cases:
            with self.subTest(sub=sub, body=body):
                r, sent = self.change(sub, body, quiet=0.1)
                self.assertEqual((r.ack, r.data), (ack, b""))
                self.assertEqual(sent, [])
        time.sleep(0.3)
        self.assertEqual(card_ops(self.d.chassis.new_events()), [])
        self.assertEqual({o: read_text(self.output_file(o)) for o in range(8)}, files)
        self.assertEqual(self.read(0x09).json(), [{"outputId": 255, "enable": 0}])
        # The screen on outputs 0 and 1 is still there (a timing change would have deleted it).
        self.assertEqual(self.read(0x00, 0, base=LAYER_CLASS).ack, layers.ack)
        self.assertEqual(self.outputs()[0]["isUsed"], 1)
        self.assertTrue(self.d.running())


if __name__ == "__main__":
    unittest.main()

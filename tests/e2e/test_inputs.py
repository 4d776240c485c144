"""Input commands (class 2) against the daemon with the emulated chassis: the input list and
records, general settings and timing written to the cards and the records under ./data/Input/,
EDID import from the upload area and export, crops that follow the input's resolution, VGA
adjust; the records read back after a restart; a card plugged again or swapped for another
kind; and bad requests refused with the records as they were and nothing sent to a card."""
import json
import os
import time
import unittest

import card_writes as cw
import test_presets
from daemon_tree import SOURCE_DIR, Daemon, port_holders
from test_device import wait_until
from test_presets import screen_fixture, tree_files

DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
INPUT_CLASS = 2
INPUT_SLOTS = {0, 1, 21}
CARD_FUNCS = {"INPUTCARD_INTFTIMINGCFG", "INPUTCARD_INTFEDID", "INPUTCARD_CSCMODE",
              "INPUTCARD_VGAREGULATE"}


def read_json(path):
    with open(path) as f:
        return json.load(f)


def edid_bytes(seed):
    """A valid base block (header, zero sum) followed by an extension-like tail."""
    e = bytearray((seed * 7 + i * 13) & 0xFF for i in range(256))
    e[0:8] = bytes.fromhex("00ffffffffffff00")
    e[127] = (-sum(e[:127])) & 0xFF
    return bytes(e)


def edid_dump(e):
    lines = ["EDID BYTES:", "0x   " + " ".join("%02X" % i for i in range(16)), "    " + "-" * 48]
    for r in range(16):
        lines.append("%02X |" % r + "".join(" %02X" % b for b in e[r * 16:(r + 1) * 16]))
    return "\n".join(lines) + "\n"


def parse_dump(text):
    out = []
    for line in text.splitlines():
        if "|" in line:
            out += [int(x, 16) for x in line.split("|")[1].split()]
    return bytes(out)


class InputCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        cls.upload = os.path.join(cls.d.board, "tmp")
        os.makedirs(cls.upload)
        cw.install_crosspoint(cls.d.board)
        screen_fixture(cls.d)
        cls.start_daemon()

    # Started, restarted and stopped as the preset suite's daemon is.
    start_daemon = test_presets.PresetCommands.__dict__["start_daemon"]
    restart = test_presets.PresetCommands.__dict__["restart"]
    tearDownClass = test_presets.PresetCommands.__dict__["tearDownClass"]

    def setUp(self):
        self.assertNotEqual(port_holders(self.d.proc.pid, (8200,)), "foreign",
                            "a control port is held by a process other than the daemon under test")
        self.d.chassis.control("clear_faults")

    # -- protocol ------------------------------------------------------------------------------

    def write(self, sub, items):
        data = items if isinstance(items, bytes) else json.dumps(items).encode()
        return self.client.call(1, 2, INPUT_CLASS, sub, data=data)

    def read(self, sub, arg2=0):
        return self.client.call(0, 1, INPUT_CLASS, sub, args=(0, arg2, 0, 0))

    def detail(self, ident):
        r = self.read(0x01, ident)
        self.assertEqual(r.ack, 0)
        return r.json()[0]

    def record(self, ident):
        return read_json(self.d.data("Input", "input%d" % ident, "input.json"))

    def card_writes(self, events):
        return [e for e in events if e["kind"] == "card_req" and e.get("op") == "write" and
                e.get("slot") in INPUT_SLOTS and CARD_FUNCS & set(e.get("funcs") or [])]

    def change(self, sub, items, quiet=0.5):
        """One write: its acknowledge and the input-card setting writes it caused."""
        self.d.chassis.new_events()
        r = self.write(sub, items)
        time.sleep(quiet)
        return r, self.card_writes(self.d.chassis.new_events())

    def card(self, slot):
        return next(s for s in self.d.chassis.control("state")["slots"] if s["slot"] == slot)

    def crops(self, ident):
        r = self.read(0x06, ident)
        self.assertEqual(r.ack, 0)
        return r.json()[0]["crops"]

    def put_upload(self, name, text):
        path = os.path.join(self.upload, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    # -- tests ---------------------------------------------------------------------------------

    def test_list_brief_and_full(self):
        brief = self.read(0x00, 0)
        self.assertEqual(brief.ack, 0)
        inputs = brief.json()[0]["inputs"]
        self.assertEqual(len(inputs), 160)
        self.assertEqual([e["inputId"] for e in inputs], list(range(160)))
        online = {e["inputId"] for e in inputs if e["online"]}
        # Slot 0 (four HDMI), slot 1 (DP 1.2: interface 1 idle beside a 4K interface 0), slot 21.
        self.assertEqual(online, {0, 1, 2, 3, 4, 6, 7, 80, 81, 82, 83})
        self.assertEqual(inputs[80]["name"], "input 22-1")
        self.assertEqual(set(inputs[0]), {"name", "inputId", "online", "isUsed"})
        full = self.read(0x00, 1).json()[0]["inputs"]
        self.assertEqual(len(full), 160)
        self.assertEqual(full[4]["general"]["connectCapacity"], 2)
        self.assertEqual(full[4]["resolution"]["width"], 3840)
        self.assertEqual((full[4]["name"], list(full[4])[-2:]), ("input 2-1", ["name", "isUsed"]))
        self.assertEqual(self.read(0x01, 160).ack, 16)
        self.assertEqual(self.read(0x04, 160).ack, 7)

        # An input a programme layer shows is in use.
        self.assertEqual([e["isUsed"] for e in inputs[:8]], [0] * 8)
        r = self.client.call(1, 2, 5, 0x02, data=json.dumps([{
            "deviceId": 0, "screenId": 0, "general": {"layerId": -1, "zorder": -1, "name": "L"},
            "source": {"sourceType": 1, "inputId": 6, "cropId": 255},
            "window": {"x": 0, "y": 0, "width": 960, "height": 540}}]).encode())
        self.assertEqual(r.ack, 0)
        layer = r.json()[0]["id"]
        try:
            used = lambda form: [e["inputId"] for e in self.read(0x00, form).json()[0]["inputs"]
                                 if e["isUsed"]]
            self.assertEqual((used(0), used(1)), ([6], [6]))
        finally:
            r = self.client.call(1, 2, 5, 0x03, data=json.dumps(
                [{"deviceId": 0, "screenId": 0, "layerId": layer}]).encode())
            self.assertEqual(r.ack, 0)

    def test_general_and_timing_reach_the_card_and_survive_a_restart(self):
        name = "Stage cam \u00e9\u2605"
        r, sent = self.change(0x02, [{"deviceId": 0, "inputId": 2, "name": name, "cscMode": 3}])
        self.assertEqual(r.ack, 0)
        self.assertEqual([(e["slot"], e["ch"], e["data"]) for e in sent], [(0, 2, "03")])
        self.assertEqual(self.record(2)["general"]["name"], name)

        timing = {"horizontal": {"totalTime": 2640, "sync": 44, "addrTime": 1920, "frontPorch": 528,
                                 "syncPolarity": 1},
                  "vertical": {"totalTime": 1125, "sync": 5, "addrTime": 1080, "frontPorch": 4,
                               "syncPolarity": 0},
                  "refreshRate": 5000, "templateOperationType": 0}
        r, sent = self.change(0x03, [dict(timing, deviceId=0, inputId=2, inputIdList=[2])])
        self.assertEqual(r.ack, 0)
        self.assertEqual(len(sent), 1)
        block = self.card(0)["timings"][2]
        self.assertEqual((block["Hori_Total"], block["Hori_FrontPorch"], block["Hori_Polarity"],
                          block["Frame_Rate"], block["templateOperationType"]), (2640, 528, 1, 5000, 0))
        self.assertEqual(self.record(2)["timing"], timing)
        # An SDI input takes no timing: accepted, nothing sent.
        r, sent = self.change(0x03, [dict(timing, deviceId=0, inputId=80)])
        self.assertEqual((r.ack, sent), (0, []))

        # A refused timing leaves the record and the timing in force as they were.
        before = self.detail(2)
        self.d.chassis.control("fault", kind="refuse", slot=0, func="INPUTCARD_INTFTIMINGCFG", count=1)
        changed = dict(timing, refreshRate=3000, deviceId=0, inputId=2)
        r, sent = self.change(0x03, [changed])
        self.assertEqual((r.ack, len(sent)), (7, 1))
        self.assertEqual(self.detail(2), before)
        r, _ = self.change(0x02, [{"deviceId": 0, "inputId": 2, "cscMode": 3}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.record(2)["timing"]["refreshRate"], 5000)

        self.restart()
        self.assertEqual(self.detail(2), before)
        self.assertEqual(self.card(0)["timings"][2]["Frame_Rate"], 5000)
        self.assertFalse([p for p in os.listdir(self.d.data("Input", "input2")) if p.startswith(".")])

    def test_edid_import_export_and_the_upload_area(self):
        e = edid_bytes(3)
        path = self.put_upload("panel edid.dat", edid_dump(e))
        r, sent = self.change(0x04, [{"deviceId": 0, "inputId": 1, "file": {"fileName": path}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(len(sent), 1)
        self.assertEqual(self.card(0)["edid"][1], e.hex())
        kept = self.d.data("edid", "EDID_Import_input_1_2.dat")
        with open(kept) as f:
            self.assertEqual(parse_dump(f.read()), e)

        # Export writes the dump beside the uploads, replacing a link planted under its name.
        target = os.path.join(self.d.top, "victim.txt")
        with open(target, "w") as f:
            f.write("keep")
        exported = os.path.join(self.upload, "EDID_input1_2.dat")
        os.symlink(target, exported)
        r = self.read(0x04, 1)
        self.assertEqual(r.ack, 0)
        reply = r.json()[0]
        self.assertEqual((reply["inputId"], reply["file"]["fileName"]), (1, exported))
        self.assertFalse(os.path.islink(exported))
        with open(exported) as f:
            self.assertEqual(parse_dump(f.read()), e)
        with open(target) as f:
            self.assertEqual(f.read(), "keep")

        # Files the import does not take: nothing goes to a card, the kept EDID stays.
        outside = os.path.join(self.d.tree, "edid.dat")
        with open(outside, "w") as f:
            f.write(edid_dump(edid_bytes(4)))
        link = os.path.join(self.upload, "link.dat")
        os.symlink(outside, link)
        bad_sum = bytearray(edid_bytes(5))
        bad_sum[127] ^= 1
        bad_head = bytearray(edid_bytes(6))
        bad_head[0] = 1
        big = self.put_upload("big.dat", edid_dump(edid_bytes(7)) + "x" * 70000)
        cases = [
            ("outside the upload area", outside, 16),
            ("link", link, 16),
            ("device file", "/dev/zero", 16),
            ("checksum", self.put_upload("sum.dat", edid_dump(bad_sum)), 16),
            ("header", self.put_upload("head.dat", edid_dump(bad_head)), 16),
            ("too large", big, 16),
            ("not a dump", self.put_upload("text.dat", "hello\n"), 16),
        ]
        for what, name, ack in cases:
            with self.subTest(what):
                r, sent = self.change(0x04, [{"deviceId": 0, "inputId": 1, "file": {"fileName": name}}],
                                      quiet=0.2)
                self.assertEqual((r.ack, sent), (ack, []))
        self.assertEqual(self.card(0)["edid"][1], e.hex())
        with open(kept) as f:
            self.assertEqual(parse_dump(f.read()), e)
        self.assertEqual(self.d.chassis.violations(), [])

    def test_crops_follow_the_resolution_and_survive_a_restart(self):
        r = self.write(0x07, [{"deviceId": 0, "inputId": 0, "name": "Left half \u00e9",
                               "x": 960, "y": 0, "width": 960, "height": 1080}])
        self.assertEqual((r.ack, r.json()), (0, [{"id": 0}]))
        r = self.write(0x07, [{"deviceId": 0, "inputId": 0, "name": "Whole"}])
        self.assertEqual((r.ack, r.json()), (0, [{"id": 1}]))
        stored = read_json(self.d.data("Input", "input0", "crop", "crop0.json"))
        self.assertEqual((stored["x_rate"], stored["h_rate"]), (50000, 50000))
        self.assertEqual([(c["cropId"], c["width"]) for c in self.crops(0)], [(0, 960), (1, 1920)])
        self.assertEqual(self.write(0x09, [{"deviceId": 0, "inputId": 0, "cropId": 1, "name": "Top",
                                            "height": 540}]).ack, 0)
        # The input goes to 3840 x 2160: the card's interrupt brings the crops along.
        self.d.chassis.control("set_card", slot=0, sources=[
            {"timing_state": 1, "HActive": 3840, "VActive": 2160, "framerate": 3000}])
        try:
            self.assertTrue(wait_until(lambda: self.crops(0)[0]["x"] == 1920), self.crops(0))
            self.assertEqual([(c["x"], c["width"], c["height"]) for c in self.crops(0)],
                             [(1920, 1920, 2160), (0, 3840, 1080)])
            self.assertEqual(self.record(0)["resolution"]["width"], 3840)
        finally:
            desc = read_json(DEFAULT_CHASSIS)["cards"][0]["sources"]
            self.d.chassis.control("set_card", slot=0, sources=desc)
        self.assertTrue(wait_until(lambda: self.crops(0)[0]["x"] == 960), self.crops(0))
        self.restart()
        self.assertEqual([(c["cropId"], c["name"], c["x"], c["width"]) for c in self.crops(0)],
                         [(0, "Left half \u00e9", 960, 960), (1, "Top", 0, 1920)])
        self.assertEqual(self.write(0x08, [{"deviceId": 0, "inputId": 0, "cropId": 1}]).ack, 0)
        self.assertFalse(os.path.exists(self.d.data("Input", "input0", "crop", "crop1.json")))
        self.assertEqual([c["cropId"] for c in self.crops(0)], [0])

    def test_vga_adjust(self):
        before = self.card(21)["vga_regulate"]
        r = self.write(0x12, [{"inputId": 81}, {"inputId": 83}])
        self.assertEqual(r.ack, 0)
        after = self.card(21)["vga_regulate"]
        self.assertEqual([a - b for a, b in zip(after, before)], [0, 1, 0, 1])
        self.d.chassis.control("fault", kind="refuse", slot=21, func="INPUTCARD_VGAREGULATE", count=1)
        self.assertEqual(self.write(0x12, [{"inputId": 81}]).ack, 7)

    def test_bad_requests_change_nothing(self):
        ok_timing = {"horizontal": {"totalTime": 2200}}
        cases = [
            # (what, sub, body, ack)
            ("general: input 160", 0x02, [{"deviceId": 0, "inputId": 160, "name": "x"}], 16),
            ("general: input 256 is not input 0", 0x02, [{"deviceId": 0, "inputId": 256, "name": "x"}], 16),
            ("general: input not there", 0x02, [{"deviceId": 0, "inputId": 9, "name": "x"}], 16),
            ("general: id as text", 0x02, [{"deviceId": 0, "inputId": "0", "name": "x"}], 2),
            ("general: no deviceId", 0x02, [{"inputId": 0, "name": "x"}], 2),
            ("general: name too long", 0x02, [{"deviceId": 0, "inputId": 0, "name": "n" * 40}], 16),
            ("general: name a number", 0x02, [{"deviceId": 0, "inputId": 0, "name": 5}], 2),
            ("general: cscMode text", 0x02, [{"deviceId": 0, "inputId": 0, "cscMode": "3"}], 2),
            ("general: not an array", 0x02, {"deviceId": 0, "inputId": 0}, 7),
            ("general: element not an object", 0x02, [5], 2),
            ("timing: input -1", 0x03, [dict(ok_timing, deviceId=0, inputId=-1)], 16),
            ("timing: no inputId", 0x03, [dict(ok_timing, deviceId=0)], 2),
            ("timing: horizontal a number", 0x03, [{"deviceId": 0, "inputId": 0, "horizontal": 5}], 2),
            ("timing: total out of range", 0x03,
             [{"deviceId": 0, "inputId": 0, "horizontal": {"totalTime": 70000}}], 16),
            ("edid: one id out of range", 0x04,
             [{"deviceId": 0, "inputId": 0, "file": {"fileName": "/tmp/x"}},
              {"deviceId": 0, "inputId": 300, "file": {"fileName": "/tmp/x"}}], 16),
            ("edid: file not an object", 0x04, [{"deviceId": 0, "inputId": 0, "file": "x"}], 2),
            ("edid: name too long", 0x04, [{"deviceId": 0, "inputId": 0, "file": {"fileName": "/" * 300}}], 16),
            ("crop create: foreign device", 0x07, [{"deviceId": 5, "inputId": 0, "name": "c"}], 16),
            ("crop create: input 160", 0x07, [{"deviceId": 0, "inputId": 160, "name": "c"}], 16),
            ("crop create: input not there", 0x07, [{"deviceId": 0, "inputId": 9, "name": "c"}], 16),
            ("crop create: x as text", 0x07, [{"deviceId": 0, "inputId": 0, "x": "1"}], 2),
            ("crop create: x negative", 0x07, [{"deviceId": 0, "inputId": 0, "x": -5}], 16),
            ("crop create: no deviceId", 0x07, [{"inputId": 0, "name": "c"}], 2),
            ("crop delete: crop 255", 0x08, [{"deviceId": 0, "inputId": 3, "cropId": 255}], 16),
            ("crop delete: crop 256 is not crop 0", 0x08, [{"deviceId": 0, "inputId": 3, "cropId": 256}], 16),
            ("crop delete: unknown crop", 0x08, [{"deviceId": 0, "inputId": 3, "cropId": 7}], 16),
            ("crop update: unknown crop", 0x09, [{"deviceId": 0, "inputId": 3, "cropId": 7, "x": 1}], 16),
            ("crop update: crop 300", 0x09, [{"deviceId": 0, "inputId": 3, "cropId": 300, "x": 1}], 16),
            ("crop update: width text", 0x09, [{"deviceId": 0, "inputId": 3, "cropId": 0, "width": "w"}], 2),
            ("crop update: no cropId", 0x09, [{"deviceId": 0, "inputId": 3, "width": 5}], 2),
            ("vga: input 999", 0x12, [{"inputId": 999}], 16),
            ("vga: no inputId", 0x12, [{}], 2),
        ]
        self.assertEqual(self.write(0x07, [{"deviceId": 0, "inputId": 3, "name": "keep"}]).ack, 0)
        files = tree_files(self.d.data("Input"))
        records = [self.detail(i) for i in (0, 3)]
        for what, sub, body, ack in cases:
            with self.subTest(what):
                r, sent = self.change(sub, body, quiet=0.1)
                self.assertEqual((r.ack, sent), (ack, []))
        time.sleep(0.4)
        self.assertEqual(self.card_writes(self.d.chassis.new_events()), [])
        self.assertEqual(tree_files(self.d.data("Input")), files)
        self.assertEqual([self.detail(i) for i in (0, 3)], records)
        self.assertEqual([c["name"] for c in self.crops(3)], ["keep"])

    def test_zz_same_card_again_keeps_its_settings_another_kind_resets_them(self):
        e = edid_bytes(9)
        path = self.put_upload("replug.dat", edid_dump(e))
        self.assertEqual(self.write(0x04, [{"deviceId": 0, "inputId": 2, "file": {"fileName": path}}]).ack, 0)
        self.assertEqual(self.write(0x02, [{"deviceId": 0, "inputId": 2, "name": "Desk"}]).ack, 0)
        self.assertEqual(self.write(0x07, [{"deviceId": 0, "inputId": 2, "name": "c"}]).ack, 0)
        online = lambda i, v: wait_until(lambda: self.read(0x00, 0).json()[0]["inputs"][i]["online"] == v,
                                         timeout=15)

        # The same card out and in again: name, crops and EDID come back; the kept EDID goes
        # to the card again.
        self.d.chassis.control("unplug", slot=0)
        self.assertTrue(online(2, 0))
        self.d.chassis.new_events()
        self.d.chassis.control("plug", slot=0)
        self.assertTrue(online(2, 1))
        edid_writes = [w["data"] for w in self.card_writes(self.d.chassis.new_events())
                       if "INPUTCARD_INTFEDID" in w["funcs"] and w["ch"] == 2]
        self.assertEqual(edid_writes, ["00" + e.hex()])
        # Re-importing the kept dump does not empty it.
        with open(self.d.data("edid", "EDID_Import_input_1_3.dat")) as f:
            self.assertEqual(parse_dump(f.read()), e)
        rec = self.record(2)
        self.assertEqual((rec["general"]["name"], rec["timing"]["templateOperationType"]), ("Desk", 1))
        self.assertEqual([c["name"] for c in self.crops(2)], ["c"])

        # A timing set by hand drops the kept EDID: the next card does not get it again.
        timing = {"horizontal": {"totalTime": 2200}, "templateOperationType": 0}
        self.assertEqual(self.write(0x03, [dict(timing, deviceId=0, inputId=2)]).ack, 0)
        self.assertFalse(os.path.exists(self.d.data("edid", "EDID_Import_input_1_3.dat")))

        # Another kind of card in the slot: name, timing and crops are reset.
        self.d.chassis.control("unplug", slot=0)
        self.assertTrue(online(2, 0))
        self.d.chassis.control("plug", slot=0, card={"model_id": "0x7B03", "interfaces": [8, 8, 8, 8]})
        self.assertTrue(online(2, 1))
        rec = self.record(2)
        self.assertEqual((rec["general"]["name"], rec["interfaceType"]), ("input 1-3", 8))
        self.assertEqual((rec["general"]["connectCapacity"], rec["timing"]["horizontal"]["totalTime"]),
                         (2, 4400))
        self.assertEqual(self.crops(2), [])
        self.assertFalse(os.path.exists(self.d.data("Input", "input2", "crop")))
        self.assertEqual(rec["timing"]["templateOperationType"], 0)


if __name__ == "__main__":
    unittest.main()

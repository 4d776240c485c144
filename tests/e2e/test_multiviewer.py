"""Multiviewer commands (classes 7 and 8) against the daemon with the emulated chassis and a
screen from fixture files: input and PGM windows created, moved, given borders and captions and
deleted, with the blocks the multiviewer card in slot 60 receives; the window files read back
after a restart; the source and window limits; and bad requests refused with nothing sent to the
card and no file changed."""
import json
import os
import struct
import time
import unittest

import card_writes as cw
from served import ServedDaemonCase
from test_presets import screen_fixture, tree_files

MVR_CLASS = 7
WINDOW_CLASS = 8
MVR_SLOT = 60
# Version-1 addresses of the multiviewer card's functions: base and step per channel.
cw.FUNCS.update({
    "MVR_PARA_UPDATE": (0x2001000, 0x1000000),
    "MVR_SCREEN_INFO": (0x2001001, 0x1000000),
    "MVR_BOARDER_CONFIG": (0x2001300, 0x20),
    "MVR_UMD_CONFIG": (0x2001B00, 0x10),
    "MVR_INPUT_WINDOW": (0x2002000, 0x8),
    "MVR_UMD_DATA": (0x2300000, 0x1000),
    "OUTPUTCARD_MVRINFO": (0x2000C00, 0x40),
    "OUTPUTCARD_MVRNETMODE": (0x2000, 0x1000000),
    "OUTPUTCARD_MVRIP": (0x2100, 0x20),
    "OUTPUTCARD_MVRURL": (0x8000000, 0x80),
    "MVR_JSON": (0x9001000, 0x1000000),
    "INPUTCARD_MVRCFG": (0x4000000, 0x1000000),
})
MVR_FUNCS = {"MVR_PARA_UPDATE", "MVR_SCREEN_INFO", "MVR_BOARDER_CONFIG", "MVR_UMD_CONFIG",
             "MVR_INPUT_WINDOW", "MVR_UMD_DATA"}


def color(r, g, b):
    return r << 22 | g << 12 | b << 2


def border_block(x, y, width, c, w, h):
    return struct.pack("<HHHHIHHB", x, y, width, width, c, w, h, 0x0F)


def osd_block(x, y, h, v, c):
    return struct.pack("<HHHHIB", x, y, h, v, c, 1)


class MultiviewerCommands(ServedDaemonCase):
    @classmethod
    def prepare(cls, d):
        screen_fixture(d)

    def write(self, base, sub, items):
        return self.client.call(1, 2, base, sub, data=json.dumps(items).encode())

    def read(self, base, sub, mvr=0, window=0, device=0):
        return self.client.call(0, 1, base, sub, args=(device, mvr, window, 0))

    def change(self, sub, items, base=WINDOW_CLASS):
        """One write; its reply and the multiviewer-card writes it caused, by function."""
        self.d.chassis.new_events()
        r = self.write(base, sub, items)
        events = cw.settle(self.d.chassis, quiet=0.4, funcs=MVR_FUNCS)
        self.tiles = [w for w in cw.writes(events, {"OUTPUTCARD_MVRINFO"}) if w.slot != MVR_SLOT]
        sent = [w for w in cw.writes(events, MVR_FUNCS) if w.slot == MVR_SLOT]
        return r, sent

    @staticmethod
    def last(sent, func, ch):
        got = [w.data for w in sent if w.func == func and w.ch == ch]
        return got[-1] if got else None

    def window_file(self, n):
        with open(self.d.data("MVR", "MVR0", "MVRWindow%d.json" % n)) as f:
            return json.load(f)

    def delete_all(self):
        r = self.read(WINDOW_CLASS, 0x00)
        for w in r.json()[0]["MVRWindows"]:
            self.assertEqual(self.write(WINDOW_CLASS, 0x03, [{"MVRId": 0, "windowId": w["windowId"]}]).ack, 0)

    def tearDown(self):
        self.delete_all()

    def test_an_input_window_from_creation_to_deletion(self):
        r, sent = self.change(0x02, [{"MVRId": 0, "windowType": 0, "srcId": 1,
                                      "window": {"x": 100, "y": 50, "width": 999, "height": 999},
                                      "umd": {"umdName": "Cam 1"}}])
        self.assertEqual((r.ack, r.json()), (0, [{"id": 0}]))
        # Worked by hand: source 0 shows input 1 at (100, 50); the size is forced to 240x135;
        # the caption "Cam 1" is 5 characters of 32 rows: 160 wide, centred at the bottom.
        self.assertEqual(self.last(sent, "MVR_INPUT_WINDOW", 0), bytes([1, 1, 100, 0, 50, 0]))
        self.assertEqual(self.last(sent, "MVR_BOARDER_CONFIG", 0), border_block(100, 50, 0, 0, 240, 135))
        self.assertEqual(self.last(sent, "MVR_UMD_CONFIG", 0),
                         osd_block(140, 143, 160, 32, color(100, 100, 100)))
        self.assertEqual(len(self.last(sent, "MVR_UMD_DATA", 0)), 160 // 8 * 32)
        self.assertTrue(any(self.last(sent, "MVR_UMD_DATA", 0)), "the caption is drawn, not blank")
        self.assertEqual(self.last(sent, "MVR_SCREEN_INFO", 0), struct.pack("<HH", 1920, 1080))
        latch = [w.data for w in sent if w.func == "MVR_PARA_UPDATE"]
        self.assertEqual(latch[-2:], [b"\x01", b"\x00"])
        self.assertEqual(self.window_file(0)["window"]["width"], 240)

        r, sent = self.change(0x05, [{"MVRId": 0, "windowId": 0, "borderWidth": 4}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.last(sent, "MVR_BOARDER_CONFIG", 0), border_block(100, 50, 4, 0, 240, 135))
        self.assertEqual(self.last(sent, "MVR_UMD_CONFIG", 0),
                         osd_block(140, 139, 160, 32, color(100, 100, 100)))
        r, sent = self.change(0x06, [{"MVRId": 0, "windowId": 0, "R": 255, "G": 0, "B": 0}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.last(sent, "MVR_BOARDER_CONFIG", 0)[8:12], struct.pack("<I", 0x3FC00000))
        r, sent = self.change(0x08, [{"MVRId": 0, "windowId": 0, "fontColor": {"R": 0, "G": 255, "B": 0}}])
        self.assertEqual(self.last(sent, "MVR_UMD_CONFIG", 0)[8:12], struct.pack("<I", color(0, 255, 0)))
        # A move keeps the input window's size, in the file too.
        r, sent = self.change(0x04, [{"MVRId": 0, "windowId": 0, "window": {"x": 300, "y": 200, "width": 50}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.last(sent, "MVR_INPUT_WINDOW", 0), bytes([1, 1, 44, 1, 200, 0]))
        self.assertEqual(self.window_file(0)["window"], {"x": 300, "y": 200, "width": 240, "height": 135,
                                                         "umdEnable": 0, "image": {"width": 0, "height": 0}})
        r = self.read(WINDOW_CLASS, 0x04, window=0)
        self.assertEqual(r.json()[0]["window"], {"x": 300, "y": 200, "width": 240, "height": 135})
        self.assertEqual(self.read(WINDOW_CLASS, 0x06, window=0).json()[0]["R"], 255)
        r, sent = self.change(0x07, [{"MVRId": 0, "windowId": 0, "umdEnable": 0}])
        self.assertEqual(self.last(sent, "MVR_UMD_CONFIG", 0), bytes(13))
        # The same input again moves its window and answers 19 with its id.
        r, _ = self.change(0x02, [{"MVRId": 0, "windowType": 0, "srcId": 1, "window": {"x": 0, "y": 0}}])
        self.assertEqual((r.ack, r.json()), (19, [{"id": 0}]))

        r, sent = self.change(0x03, [{"MVRId": 0, "windowId": 0}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.last(sent, "MVR_INPUT_WINDOW", 0), bytes(6))
        self.assertEqual(self.last(sent, "MVR_BOARDER_CONFIG", 0), bytes(17))
        self.assertEqual(self.last(sent, "MVR_UMD_CONFIG", 0), bytes(13))
        self.assertFalse(os.path.exists(self.d.data("MVR", "MVR0", "MVRWindow0.json")))
        self.assertEqual(self.read(WINDOW_CLASS, 0x00).json()[0]["MVRWindows"], [])

    def test_pgm_and_input_windows_survive_a_restart(self):
        r, sent = self.change(0x02, [{"MVRId": 0, "windowType": 1, "srcId": 0,
                                      "window": {"x": 960, "y": 0, "width": 480, "height": 270}}])
        self.assertEqual(r.ack, 0)
        pgm = r.json()[0]["id"]
        self.assertEqual(self.window_file(pgm)["umd"]["umdName"], "Wall")
        self.assertEqual(self.last(sent, "MVR_BOARDER_CONFIG", pgm), border_block(960, 0, 0, 0, 480, 270))
        # Screen 0 is outputs 0 and 1 of slot 20 side by side: a tile of 240x270 on each.
        tiles = {(t.slot, t.ch): struct.unpack_from("<HHHH", t.data, 16) for t in self.tiles}
        self.assertEqual(tiles, {(20, 0): (960, 0, 240, 270), (20, 1): (1200, 0, 240, 270)})
        r, _ = self.change(0x02, [{"MVRId": 0, "windowType": 0, "srcId": 2, "window": {"x": 8, "y": 9}}])
        inp = r.json()[0]["id"]
        self.assertEqual(self.write(WINDOW_CLASS, 0x05, [{"MVRId": 0, "windowId": pgm, "borderWidth": 3}]).ack, 0)
        before = {n: self.window_file(n) for n in (pgm, inp)}
        self.d.chassis.new_events()
        self.restart()
        sent = [w for w in cw.writes(self.d.chassis.new_events(), MVR_FUNCS) if w.slot == MVR_SLOT]
        self.assertEqual({n: self.window_file(n) for n in (pgm, inp)}, before)
        ids = sorted(w["windowId"] for w in self.read(WINDOW_CLASS, 0x00).json()[0]["MVRWindows"])
        self.assertEqual(ids, sorted((pgm, inp)))
        self.assertEqual(self.last(sent, "MVR_BOARDER_CONFIG", pgm), border_block(960, 0, 3, 0, 480, 270))
        self.assertEqual(self.last(sent, "MVR_INPUT_WINDOW", 0), bytes([1, 2, 8, 0, 9, 0]))
        # Switching the input window to another input renames its caption from that input.
        r, sent = self.change(0x09, [{"MVRId": 0, "windowId": inp, "windowType": 0, "srcId": 3}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.last(sent, "MVR_INPUT_WINDOW", 0)[:2], bytes([1, 3]))
        # A window keeps its kind.
        r, _ = self.change(0x09, [{"MVRId": 0, "windowId": inp, "windowType": 1, "srcId": 0}])
        self.assertEqual(r.ack, 7)

    def test_limits_and_caption_cut(self):
        for i in range(8):
            r = self.write(WINDOW_CLASS, 0x02, [{"MVRId": 0, "windowType": 0, "srcId": i}])
            self.assertEqual((r.ack, r.json()), (0, [{"id": i}]))
        files = tree_files(self.d.data("MVR"))
        r, sent = self.change(0x02, [{"MVRId": 0, "windowType": 0, "srcId": 8}])
        self.assertEqual(r.ack, 7)
        self.assertEqual((sent, tree_files(self.d.data("MVR"))), ([], files))
        # 41 bytes: the caption takes 31 of them (16 characters), never half a character.
        name = "a" + "\u00e9" * 20
        r, sent = self.change(0x04, [{"MVRId": 0, "windowId": 3, "umd": {"umdName": name}}])
        self.assertEqual(r.ack, 0)
        osd = self.last(sent, "MVR_UMD_CONFIG", 3)
        self.assertEqual(struct.unpack_from("<HH", osd, 4), (224, 224 // 16))
        self.assertEqual(self.window_file(3)["umd"]["umdName"], name)

    def test_bad_requests_change_nothing(self):
        r = self.write(WINDOW_CLASS, 0x02, [{"MVRId": 0, "windowType": 0, "srcId": 4, "window": {"x": 10}}])
        self.assertEqual(r.ack, 0)
        wid = r.json()[0]["id"]
        files = tree_files(self.d.data("MVR"))
        cases = [
            ("type 2", 0x02, [{"MVRId": 0, "windowType": 2, "srcId": 0}], 2),
            ("unknown type", 0x02, [{"MVRId": 0, "windowType": 7, "srcId": 0}], 2),
            ("input out of range", 0x02, [{"MVRId": 0, "windowType": 0, "srcId": 160}], 16),
            ("mistyped source", 0x02, [{"MVRId": 0, "windowType": 0, "srcId": "1"}], 2),
            ("no screen", 0x02, [{"MVRId": 0, "windowType": 1, "srcId": 9}], 7),
            ("x off the canvas", 0x02, [{"MVRId": 0, "windowType": 0, "srcId": 5, "window": {"x": 5000}}], 16),
            ("multiviewer 1", 0x02, [{"MVRId": 1, "windowType": 0, "srcId": 5}], 16),
            ("no multiviewer id", 0x02, [{"windowType": 0, "srcId": 5}], 2),
            ("not an array", 0x02, {"MVRId": 0, "windowType": 0, "srcId": 5}, 7),
            ("delete missing", 0x03, [{"MVRId": 0, "windowId": 39}], 16),
            ("delete id 40", 0x03, [{"MVRId": 0, "windowId": 40}], 16),
            ("second element bad", 0x03, [{"MVRId": 0, "windowId": wid}, {"MVRId": 0}], 2),
            ("border too wide", 0x05, [{"MVRId": 0, "windowId": wid, "borderWidth": 100000}], 16),
            ("border mistyped", 0x05, [{"MVRId": 0, "windowId": wid, "borderWidth": "2"}], 2),
            ("colour above 255", 0x06, [{"MVRId": 0, "windowId": wid, "R": 256, "G": 0, "B": 0}], 16),
            ("colour missing", 0x06, [{"MVRId": 0, "windowId": wid, "R": 1}], 2),
            ("caption flag 2", 0x07, [{"MVRId": 0, "windowId": wid, "umdEnable": 2}], 16),
            ("width too large", 0x04, [{"MVRId": 0, "windowId": wid, "window": {"height": 5000}}], 16),
            ("type change by move", 0x04, [{"MVRId": 0, "windowId": wid, "windowType": 1}], 16),
            ("no such window", 0x04, [{"MVRId": 0, "windowId": 20, "window": {"x": 1}}], 16),
            ("input above 159", 0x09, [{"MVRId": 0, "windowId": wid, "windowType": 0, "srcId": "x"}], 2),
        ]
        for name, sub, body, ack in cases:
            with self.subTest(name):
                r, sent = self.change(sub, body)
                self.assertEqual(r.ack, ack)
                self.assertEqual(sent, [])
                self.assertEqual(tree_files(self.d.data("MVR")), files)
        self.assertEqual(self.read(WINDOW_CLASS, 0x04, mvr=1).ack, 16)
        self.assertEqual(self.read(WINDOW_CLASS, 0x05, mvr=1).ack, 7)
        self.assertEqual(self.read(WINDOW_CLASS, 0x01, window=30).ack, 7)

    def test_a_replugged_card_gets_its_windows_again(self):
        r = self.write(WINDOW_CLASS, 0x02, [{"MVRId": 0, "windowType": 0, "srcId": 6, "window": {"x": 16, "y": 32}}])
        self.assertEqual(r.ack, 0)
        wid = r.json()[0]["id"]
        mark = len(self.d.log())
        self.d.chassis.control("unplug", slot=MVR_SLOT)
        deadline = time.monotonic() + 20
        while "MVR card,slotId(60) is offline" not in self.d.log()[mark:] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.d.chassis.new_events()
        self.d.chassis.control("plug", slot=MVR_SLOT)
        got = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            got += [w for w in cw.writes(self.d.chassis.new_events(), MVR_FUNCS) if w.slot == MVR_SLOT]
            if self.last(got, "MVR_UMD_CONFIG", wid) is not None:
                break
            time.sleep(0.1)
        self.assertEqual(self.last(got, "MVR_INPUT_WINDOW", 0), bytes([1, 6, 16, 0, 32, 0]))
        self.assertEqual(self.last(got, "MVR_BOARDER_CONFIG", wid), border_block(16, 32, 0, 0, 240, 135))

    def test_an_input_rename_reaches_its_caption(self):
        r = self.write(WINDOW_CLASS, 0x02, [{"MVRId": 0, "windowType": 0, "srcId": 0}])
        self.assertEqual(r.ack, 0)
        wid = r.json()[0]["id"]
        name = "\u00dcber Cam"
        r, sent = self.change(0x02, [{"deviceId": 0, "inputId": 0, "name": name}], base=2)
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.window_file(wid)["umd"]["umdName"], name)
        # 8 characters of 32 rows would be 256 wide: the caption's 224 at most, 28 rows.
        self.assertEqual(struct.unpack_from("<HH", self.last(sent, "MVR_UMD_CONFIG", wid), 4), (224, 28))

    def test_card_network_settings_at_discovery(self):
        with open(self.d.data("Device", "MVRIP.json")) as f:
            stored = json.load(f)
        sent = [w for w in cw.writes(self.d.chassis.events(), {"OUTPUTCARD_MVRNETMODE", "OUTPUTCARD_MVRIP",
                                                                "OUTPUTCARD_MVRURL"}) if w.slot == MVR_SLOT]
        funcs = [w.func for w in sent]
        self.assertIn("OUTPUTCARD_MVRNETMODE", funcs)
        self.assertLess(funcs.index("OUTPUTCARD_MVRNETMODE"), funcs.index("OUTPUTCARD_MVRIP"))
        ip = stored["id0"]["ip"]
        first = next(w for w in sent if w.func == "OUTPUTCARD_MVRIP" and w.ch == 0)
        self.assertEqual(first.data[:4], bytes([ip["ip3"], ip["ip2"], ip["ip1"], ip["ip0"]]))
        url = next(w for w in sent if w.func == "OUTPUTCARD_MVRURL" and w.ch == 0)
        self.assertEqual(url.data.rstrip(b"\0").decode(), stored["encoding"]["mvrUrl"])

    def test_multiviewer_mode_follows_the_input_cards(self):
        # The default chassis holds input cards of models 0x7B00..0x7B3F from slot 16 on (slot
        # 21), so every such card, the multiviewer card and auxiliary FPGA A get 240 x 135.
        events = self.d.chassis.events()
        sent = cw.writes(events, {"MVR_JSON", "INPUTCARD_MVRCFG"})
        cfg = [w for w in sent if w.func == "MVR_JSON"]
        self.assertTrue(cfg)
        self.assertEqual(cfg[-1].slot, MVR_SLOT)
        self.assertEqual(json.loads(cfg[-1].data.decode()), {"cmd": "mvr-cfg", "mvr_mode": "fixed"})
        # (output cards have a function at the same address)
        modes = {w.slot: struct.unpack("<HH", w.data) for w in sent
                 if w.func == "INPUTCARD_MVRCFG" and (w.slot < 20 or w.slot % 2)}
        self.assertEqual(modes, {0: (240, 135), 1: (240, 135), 5: (240, 135), 21: (240, 135)})
        aux = [e for e in events if e["kind"] == "reg_write" and e.get("link") == "spi" and e.get("addr") == 3992]
        self.assertTrue(aux)
        self.assertEqual(bytes.fromhex(aux[-1]["data"]), bytes([0x00, 0x5A]))
        out = [e for e in events if e["kind"] == "reg_write" and e.get("link") == "gbit" and e.get("addr") == 3985]
        self.assertTrue(out, "the output-slot flag of auxiliary FPGA B")
        self.assertEqual(bytes.fromhex(out[-1]["data"]), b"\0")

    def test_multiviewer_record(self):
        r = self.read(MVR_CLASS, 0x00)
        self.assertEqual((r.ack, r.json()), (0, [{"deviceId": 0, "MVRs": [{"name": "MVR", "MVRId": 0}]}]))
        self.assertEqual(self.read(MVR_CLASS, 0x01, mvr=1).ack, 2)
        self.assertEqual(self.read(MVR_CLASS, 0x01, device=1).ack, 2)
        self.assertEqual(self.write(MVR_CLASS, 0x02, [{"enable": 1}]).ack, 0)
        self.assertEqual(self.read(MVR_CLASS, 0x02).json(), [{"enable": 1, "deviceId": 0}])
        files = tree_files(self.d.data("MVR"))
        for name, sub, body, ack in [
            ("enable missing", 0x02, [{}], 2),
            ("enable 2", 0x02, [{"enable": 2}], 2),
            ("object body", 0x02, {"enable": 0}, 7),
            ("multiviewer 1", 0x03, [{"MVRId": 1, "name": "x"}], 16),
            ("depth mistyped", 0x03, [{"MVRId": 0, "colorDepth": "8"}], 2),
            ("green above 255", 0x04, [{"MVRId": 0, "G": 300}], 16),
        ]:
            with self.subTest(name):
                self.assertEqual(self.write(MVR_CLASS, sub, body).ack, ack)
                self.assertEqual(tree_files(self.d.data("MVR")), files)
        # Only the members sent change.
        self.assertEqual(self.write(MVR_CLASS, 0x03, [{"MVRId": 0, "name": "Wall view"}]).ack, 0)
        self.assertEqual(self.read(MVR_CLASS, 0x03).json(),
                         [{"name": "Wall view", "colorDepth": 0, "colorSpace": 0, "connectCapacity": 0,
                           "deviceId": 0, "MVRId": 0}])
        self.assertEqual(self.write(MVR_CLASS, 0x04, [{"MVRId": 0, "R": 10}]).ack, 0)
        self.assertEqual(self.read(MVR_CLASS, 0x04).json(),
                         [{"R": 10, "G": 0, "B": 0, "deviceId": 0, "MVRId": 0}])


if __name__ == "__main__":
    unittest.main()

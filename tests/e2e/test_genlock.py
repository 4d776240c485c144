"""Genlock, work mode and background colours (device class 1, codes 0x05, 0x33, 0x39) against
the daemon with the emulated chassis and a screen that has a layer and a background picture:
a change of the reference rate blanks the background, sets the auxiliary board's selection and
the screen's genlock and unblanks, in that order on the chassis; the external sync event of
card 127 is followed; the work mode and the colours reach the output cards; bad requests are
refused with nothing stored or sent; the settings are read back after a restart."""
import json
import os
import struct
import subprocess
import time
import unittest

import card_writes as cw
import test_layers
from daemon_tree import SOURCE_DIR, Daemon
from served import ServedDaemonCase
from test_layers import write_json
from test_device import OFFLINE_DONE
DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
DEVICE = 1
GENLOCK, WORK_MODE, BG_COLOR = 0x05, 0x33, 0x39
COUNT_60HZ, COUNT_50HZ = 2083333, 2500000
REG_SELECT = 32
OUTPUT_SLOTS = (20, 22, 24, 26)  # the output and sending cards of the default chassis
SENDING_SLOTS = (24, 26)
GENLOCK_FUNCS = ("SCREEN_BKG_EN", "SCREEN_GENLOCKINFO", "SCREEN_OSD_EN", "SCREEN_OSD_IMAGE_EN")


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def screen_fixture(d):
    """Screen 0 over outputs 0 and 1 (slot 20), layer 1 on input 0, a background picture."""
    os.makedirs(d.data("BKGImage"))
    subprocess.run(["convert", "-size", "320x180", "xc:#336699",
                    "BMP3:" + d.data("BKGImage", "wall.bmp")], check=True)
    write_json(d.data("BKGList", "bkg0.json"),
               {"bkgId": 0, "general": {"name": "mur é"},
                "data": {"image": {"fileName": "./data/BKGImage/wall.bmp", "width": 320,
                                   "height": 180}}})
    test_layers.screen_fixture(d)
    folder = d.data("ScreenList", "Screen0")
    write_json(os.path.join(folder, "screen.json"),
               {"screenId": 0, "general": {"name": "Wall"}, "Bkg": {"enable": 1, "bkgId": 0}})
    write_json(os.path.join(folder, "ScenePlay0", "layer1.json"),
               {"general": {"layerId": 1, "zorder": 0, "name": "L1"},
                "source": {"sourceType": 1, "inputId": 0, "cropId": 255},
                "window": {"x": 200, "y": 100, "width": 1920, "height": 800}})


def card_events(events, func, slots=None):
    """(index, slot, data hex) of each card write of func among events."""
    return [(i, e["slot"], e.get("data") or "") for i, e in enumerate(events)
            if e["kind"] == "card_req" and e.get("op") == "write" and func in (e.get("funcs") or [])
            and (slots is None or e["slot"] in slots)]


def select_writes(events):
    """(index, data hex) of each write of the auxiliary board's vertical-sync selection (80
    bytes; the free-run reference of the outputs is a write of its own at the same address)."""
    return [(i, e["data"]) for i, e in enumerate(events)
            if e["kind"] == "reg_write" and e.get("link") == "gbit" and e.get("addr") == REG_SELECT
            and e.get("len") == 80]


def rgb(data):
    """The colour of a 4-byte colour block, blue first: (R, G, B)."""
    b, g, r = bytes.fromhex(data)[:3]
    return r, g, b


def genlock_freq(data):
    """The rate of a 5-byte SCREEN_GENLOCKINFO block: screen id, enable, type, rate (LE)."""
    return struct.unpack_from("<H", bytes.fromhex(data), 3)[0]


class GenlockCommands(ServedDaemonCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        os.makedirs(os.path.join(cls.d.board, "tmp"))
        cw.install_crosspoint(cls.d.board)
        screen_fixture(cls.d)
        cls.start_daemon()

    # -- protocol ------------------------------------------------------------------------------

    def write(self, sub, items):
        data = items if isinstance(items, bytes) else json.dumps(items).encode()
        return self.client.call(1, 2, DEVICE, sub, data=data)

    def read(self, sub, device_id=0):
        return self.client.call(0, 1, DEVICE, sub, args=(device_id, 0, 0, 0))

    def change(self, sub, items):
        """One write; its acknowledge and the events it caused (the write returns after the
        change, blanking pause included)."""
        self.d.chassis.new_events()
        r = self.write(sub, items)
        return r, self.d.chassis.new_events() + cw.settle(self.d.chassis, quiet=0.5,
                                                          funcs=set(GENLOCK_FUNCS))

    def set_count(self, count):
        self.d.chassis.control("set_reg", link="gbit", addr=304,
                               data=struct.pack("<I", count).hex())

    def log_since(self, mark, text, timeout=10.0):
        """True once text is in the log written after mark."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.d.log()[mark:]:
                return True
            time.sleep(0.05)
        return False

    def sync_event(self, count, done):
        """The external sync changes to count and card 127 tells; the events until the log
        says done."""
        self.set_count(count)
        return self.card_event(127, done)

    def card_event(self, slot, done):
        """The card in slot raises its event; the events until the log says done."""
        self.d.chassis.new_events()
        mark = len(self.d.log())
        self.d.chassis.control("error_bitmap", slots=[slot])
        self.assertTrue(self.log_since(mark, done), self.d.log()[mark:])
        return self.d.chassis.new_events() + cw.settle(self.d.chassis, quiet=0.5,
                                                       funcs=set(GENLOCK_FUNCS))

    def genlock(self, enable, type_, input_id=0, ext=0):
        return self.change(GENLOCK, [{"deviceId": 0, "enable": enable, "type": type_,
                                      "inputId": input_id, "extSignal": ext}])

    def record(self):
        r = self.read(GENLOCK)
        self.assertEqual(r.ack, 0)
        return r.json()[0]

    def assert_rate_change(self, events, rate, select):
        """Background off on both outputs, latched; the selection (or none); the screen's
        genlock with the new rate; background on again, latched."""
        off = [i for i, _, data in card_events(events, "SCREEN_BKG_EN", (20,)) if data == "00"]
        on = [i for i, _, data in card_events(events, "SCREEN_BKG_EN", (20,)) if data == "01"]
        info = card_events(events, "SCREEN_GENLOCKINFO", (20,))
        sel = select_writes(events)
        self.assertEqual((len(off), len(on)), (2, 2), "each output blanked and unblanked once")
        self.assertTrue(info, "the screen is genlocked again")
        self.assertEqual({genlock_freq(data) for _, _, data in info}, {rate})
        if select is None:
            self.assertEqual(sel, [], "the selection is left alone")
        else:
            self.assertEqual([data for _, data in sel], [("%02x" % select) * 80])
            self.assertTrue(max(off) < sel[0][0] < min(i for i, _, _ in info))
        latches = [i for i, e in enumerate(events) if cw.is_latch(e)]
        self.assertTrue(any(max(off) < i < min(i for i, _, _ in info) for i in latches),
                        "the blanking takes effect before the genlock changes")
        self.assertTrue(max(i for i, _, _ in info) < min(on))
        self.assertTrue(any(i > max(on) for i in latches), "the unblanking is latched")

    # -- genlock -------------------------------------------------------------------------------

    def test_genlock_follows_the_external_sync_and_its_event(self):
        # A sync above 125 Hz is no reference: the setting is kept for a sync to come, nothing
        # is sent.
        self.set_count(999999)
        r, events = self.genlock(1, 0)
        self.assertEqual(r.ack, 0)
        self.assertEqual(card_events(events, "SCREEN_GENLOCKINFO") +
                         card_events(events, "SCREEN_BKG_EN") + select_writes(events), [])
        self.assertEqual(self.record()["enable"], 1)
        self.set_count(COUNT_60HZ)
        # A client cannot claim a measured signal: extSignal stays what the board said (none
        # at start).
        r, events = self.genlock(1, 0, ext=1)
        self.assertEqual(r.ack, 0)
        self.assert_rate_change(events, 6000, 0)
        self.assertEqual(self.record(), {"enable": 1, "type": 0, "inputId": 0, "extSignal": 0,
                                         "deviceId": 0})
        # The same rate again: nothing blinks.
        r, events = self.genlock(1, 0)
        self.assertEqual(r.ack, 0)
        self.assertEqual(card_events(events, "SCREEN_BKG_EN"), [])
        # The sync changes; card 127 tells.
        events = self.sync_event(COUNT_50HZ, "genlock bkg osd open end")
        self.assertIn("set genlock extSignal 1", self.d.log())
        self.assert_rate_change(events, 5000, 0)
        self.assertEqual(self.record()["extSignal"], 1)
        # The sync goes away: the screens run free.
        events = self.sync_event(0, "genlock bkg osd open end")
        self.assert_rate_change(events, 0, None)
        self.assertEqual(self.record()["extSignal"], 0)

    def test_a_shown_osd_text_is_drawn_again_once_the_new_rate_holds(self):
        osd = {"deviceId": 0, "screenId": 0, "type": 0, "enable": 1, "x": 100, "y": 10, "width": 400,
               "height": 64, "words": {"chars": "OSD", "fontPercent": 50}}
        self.d.chassis.new_events()
        self.assertEqual(self.client.call(1, 2, 4, 0x0C, data=json.dumps([osd]).encode()).ack, 0)
        self.assertEqual(self.genlock(0, 0)[0].ack, 0)
        self.set_count(COUNT_50HZ)
        r, events = self.genlock(1, 0)
        self.assertEqual(r.ack, 0)
        on = [i for i, _, data in card_events(events, "SCREEN_OSD_EN", (20,)) if data == "01"]
        text = [i for i, _, data in card_events(events, "OUTPUTCARD_OSDWORD", (20,)) if data.strip("0")]
        self.assertTrue(on, "the text is switched on again")
        self.assertTrue(text and min(text) > max(on), "and drawn again after it")
        # Back as the other tests expect: no OSD, genlock off.
        self.client.call(1, 2, 4, 0x0C, data=json.dumps([dict(osd, enable=0)]).encode())
        self.assertEqual(self.genlock(0, 0)[0].ack, 0)

    def test_input_genlock_selects_the_input_card_and_switching_off_keeps_the_selection(self):
        # Input 4 (slot 1, interface 0) measures 30.00 Hz: card index 1, selection byte 2.
        r, events = self.genlock(1, 1, input_id=4)
        self.assertEqual(r.ack, 0)
        self.assert_rate_change(events, 3000, 2)
        # The input's rate changes, then its signal goes: the genlock follows both.
        source = {"timing_state": 1, "HActive": 3840, "VActive": 2160, "framerate": 2500,
                  "Htotal": 4400, "Vtotal": 2250, "HSync": 88, "VSync": 10,
                  "H_BackPorch": 296, "V_BackPorch": 72, "bit_Depth": 10}
        self.d.chassis.control("set_card", slot=1, sources=[source])
        self.addCleanup(self.d.chassis.control, "set_card", slot=1,
                        sources=[dict(source, framerate=3000)])
        self.assert_rate_change(self.card_event(1, "genlock bkg osd open end"), 2500, 2)
        self.d.chassis.control("set_card", slot=1, sources=[])
        self.assert_rate_change(self.card_event(1, "genlock bkg osd open end"), 0, None)
        self.d.chassis.control("set_card", slot=1, sources=[dict(source, framerate=3000)])
        self.assert_rate_change(self.card_event(1, "genlock bkg osd open end"), 3000, 2)
        # Off: rate 0, one blink, the selection is not rewritten.
        r, events = self.genlock(0, 1, input_id=4)
        self.assertEqual(r.ack, 0)
        self.assert_rate_change(events, 0, None)
        # An input without a signal gives nothing to lock to: stored, nothing sent.
        r, events = self.genlock(1, 1, input_id=7)
        self.assertEqual(r.ack, 0)
        self.assertEqual(card_events(events, "SCREEN_BKG_EN") + select_writes(events), [])
        self.assertEqual(self.record()["inputId"], 7)
        self.genlock(0, 0)

    def test_bad_genlock_requests_change_nothing_and_send_nothing(self):
        self.genlock(0, 0)
        path = self.d.data("Device", "deviceGenlock.json")
        before = read_file(path)
        good = {"deviceId": 0, "enable": 1, "type": 1, "inputId": 4, "extSignal": 0}
        cases = [
            ("type out of range", [dict(good, type=3)], 16),
            ("input out of range", [dict(good, inputId=160)], 16),
            ("enable 2", [dict(good, enable=2)], 16),
            ("text for a number", [dict(good, type="1")], 2),
            ("no extSignal", [{k: v for k, v in good.items() if k != "extSignal"}], 2),
            ("no deviceId", [{k: v for k, v in good.items() if k != "deviceId"}], 2),
            ("not an array", b'{"enable": 1}', 2),
        ]
        for name, body, ack in cases:
            with self.subTest(name):
                r, events = self.change(GENLOCK, body)
                self.assertEqual(r.ack, ack)
                self.assertEqual(card_events(events, "SCREEN_GENLOCKINFO") +
                                 card_events(events, "SCREEN_BKG_EN") + select_writes(events), [])
                self.assertEqual(read_file(path), before)
        self.assertEqual(self.read(GENLOCK, device_id=1).ack, 7)

    # -- work mode -----------------------------------------------------------------------------

    def test_work_mode_goes_to_every_output_card_and_bad_modes_are_refused(self):
        path = self.d.data("Device", "deviceWorkMode.json")
        r, events = self.change(WORK_MODE, [{"mode": 1}])
        self.assertEqual(r.ack, 0)
        fpga = card_events(events, "DEVICE_WORKMODE")
        mcu = card_events(events, "DEVICE_WORKMODE_FPGAB")
        self.assertEqual(sorted(s for _, s, _ in fpga), list(OUTPUT_SLOTS))
        self.assertEqual(sorted(s for _, s, _ in mcu), list(OUTPUT_SLOTS))
        self.assertEqual({d for _, _, d in fpga + mcu}, {"01"})
        for slot in OUTPUT_SLOTS:
            first = min(i for i, s, _ in fpga if s == slot)
            self.assertTrue(any(i > first for i, s, _ in mcu if s == slot))
        self.assertEqual(json.loads(read_file(path)), {"deviceId": 0, "mode": 1})
        self.assertEqual(self.read(WORK_MODE).json(), [{"deviceId": 0, "mode": 1}])
        before = read_file(path)
        for body in ([{"mode": 2}], [{"mode": 257}], [{"mode": "1"}], [{}], [], b"[{"):
            with self.subTest(body=body):
                r, events = self.change(WORK_MODE, body)
                self.assertEqual(r.ack, 2)
                self.assertEqual(card_events(events, "DEVICE_WORKMODE"), [])
                self.assertEqual(read_file(path), before)
        r, _ = self.change(WORK_MODE, [{"mode": 0}])
        self.assertEqual((r.ack, json.loads(read_file(path))), (0, {"deviceId": 0, "mode": 0}))

    def test_a_card_that_refuses_the_work_mode_fails_the_command_and_stops_its_second_write(self):
        self.d.chassis.control("fault", kind="refuse", slot=22, func="DEVICE_WORKMODE")
        self.addCleanup(self.d.chassis.control, "clear_faults")
        r, events = self.change(WORK_MODE, [{"mode": 0}])
        self.assertEqual(r.ack, 7)
        mcu = card_events(events, "DEVICE_WORKMODE_FPGAB")
        self.assertEqual(sorted(s for _, s, _ in mcu), [20, 24, 26], "the other cards get it")

    def test_a_sending_card_plugged_back_gets_the_work_mode_and_its_video_on(self):
        self.assertEqual(self.change(WORK_MODE, [{"mode": 1}])[0].ack, 0)
        self.addCleanup(self.change, WORK_MODE, [{"mode": 0}])
        ch = self.d.chassis
        mark = len(self.d.log())
        ch.control("unplug", slot=26)
        self.assertTrue(self.log_since(mark, OFFLINE_DONE, 30), self.d.log()[mark:])
        ch.new_events()
        mark = len(self.d.log())
        ch.control("plug", slot=26)
        self.assertTrue(self.log_since(mark, " output on-line-Sta  Report", 30),
                        self.d.log()[mark:])
        events = ch.new_events()
        self.assertEqual([d for _, _, d in card_events(events, "DEVICE_WORKMODE", (26,))], ["01"])
        self.assertEqual([d for _, _, d in card_events(events, "DEVICE_WORKMODE_FPGAB", (26,))],
                         ["01"])
        self.assertEqual([d for _, _, d in card_events(events, "DEVICE_VIDEOOUTEN")], ["01"])
        self.assertEqual([s for _, s, _ in card_events(events, "DEVICE_VIDEOOUTEN")], [26])

    # -- background colours --------------------------------------------------------------------

    def test_background_colours_reach_the_screen_and_bad_colours_are_refused(self):
        path = self.d.data("Device", "deviceBgColor.json")
        r, events = self.change(BG_COLOR, [{"deviceId": 0, "screen": {"R": 10, "G": 20, "B": 30}}])
        self.assertEqual(r.ack, 0)
        sent = card_events(events, "SCREEN_REG_BGCOLOR")
        self.assertEqual(sorted(s for _, s, _ in sent), [20, 20], "both outputs of the screen")
        self.assertEqual({rgb(d) for _, _, d in sent}, {(10, 20, 30)})
        self.assertEqual(card_events(events, "LAYER_REG_BGCOLOR"), [])
        r, events = self.change(BG_COLOR, [{"deviceId": 0, "layer": {"R": 255, "G": 0, "B": 1}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual({rgb(d) for _, _, d in card_events(events, "LAYER_REG_BGCOLOR")},
                         {(255, 0, 1)})
        self.assertEqual(card_events(events, "SCREEN_REG_BGCOLOR"), [])
        self.assertEqual(self.read(BG_COLOR).json(),
                         [{"screen": {"R": 10, "G": 20, "B": 30}, "layer": {"R": 255, "G": 0, "B": 1}}])
        before = read_file(path)
        cases = [
            ("red above 255", [{"deviceId": 0, "screen": {"R": 256, "G": 0, "B": 0}}], 16),
            ("negative", [{"deviceId": 0, "layer": {"R": -1}}], 16),
            ("not an object", [{"deviceId": 0, "screen": 5}], 2),
            ("no deviceId", [{"screen": {"R": 1, "G": 1, "B": 1}}], 2),
            ("not an array", b'{"deviceId": 0}', 2),
        ]
        for name, body, ack in cases:
            with self.subTest(name):
                r, events = self.change(BG_COLOR, body)
                self.assertEqual(r.ack, ack)
                self.assertEqual(card_events(events, "SCREEN_REG_BGCOLOR") +
                                 card_events(events, "LAYER_REG_BGCOLOR"), [])
                self.assertEqual(read_file(path), before)
        # Neither colour: nothing to do, done.
        r, events = self.change(BG_COLOR, [{"deviceId": 0}])
        self.assertEqual((r.ack, card_events(events, "SCREEN_REG_BGCOLOR")), (0, []))
        self.assertEqual(self.read(BG_COLOR, device_id=1).ack, 7)

    # -- restart -------------------------------------------------------------------------------

    def test_settings_are_read_back_and_applied_after_a_restart(self):
        self.assertEqual(self.genlock(1, 1, input_id=4)[0].ack, 0)
        self.assertEqual(self.change(WORK_MODE, [{"mode": 1}])[0].ack, 0)
        self.assertEqual(self.change(BG_COLOR, [{"deviceId": 0,
                                                 "screen": {"R": 1, "G": 2, "B": 3}}])[0].ack, 0)
        colours = self.read(BG_COLOR).json()
        # The chassis's event log lives on over the restart.
        seen = len(self.d.chassis.events())
        self.client.close()
        self.d.stop()
        type(self).start_daemon()
        self.assertEqual(self.record(), {"enable": 1, "type": 1, "inputId": 4, "extSignal": 0,
                                         "deviceId": 0})
        self.assertEqual(self.read(WORK_MODE).json(), [{"deviceId": 0, "mode": 1}])
        self.assertEqual(self.read(BG_COLOR).json(), colours)
        events = self.d.chassis.events()[seen:]
        # Start-up: the selection of input 4's card, the stored mode to every output card as
        # it comes online, the screen's colour and genlock rate, the sending cards' video on.
        self.assertIn("02" * 80, [data for _, data in select_writes(events)])
        mode = card_events(events, "DEVICE_WORKMODE")
        self.assertEqual(sorted(s for _, s, d in mode if d == "01"), list(OUTPUT_SLOTS))
        self.assertIn((1, 2, 3), {rgb(d) for _, _, d in card_events(events, "SCREEN_REG_BGCOLOR")})
        self.assertIn(3000, {genlock_freq(d) for _, _, d in card_events(events, "SCREEN_GENLOCKINFO")})
        video = card_events(events, "DEVICE_VIDEOOUTEN")
        self.assertEqual(sorted((s, d) for _, s, d in video), [(s, "01") for s in SENDING_SLOTS])
        self.genlock(0, 0)
        self.change(WORK_MODE, [{"mode": 0}])


if __name__ == "__main__":
    unittest.main()

"""Fonts and the screen OSD against the daemon with the emulated chassis: the install tree's
system fonts listed, a client font installed from the upload area, an OSD text drawn into the
output card's picture memory with one blender block per output it crosses, and bad requests
answered with a code, nothing sent and the OSD on display as it was."""
import json
import os
import shutil
import time
import unittest

import test_screen_commands as sc
from served import ServedDaemonCase
from test_presets import screen_fixture

DEVICE_CLASS, SCREEN_CLASS = 1, 4
TEXT_ADDR = 0x2000000          # channel 0's text memory on an output card
DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


def u16(b, off):
    return int.from_bytes(b[off:off + 2], "little")


def u32(b, off):
    return int.from_bytes(b[off:off + 4], "little")


class OSDCommands(ServedDaemonCase):
    @classmethod
    def prepare(cls, d):
        screen_fixture(d)

    quiet = sc.ScreenCommands.quiet

    def write(self, base, sub, items):
        data = items if isinstance(items, bytes) else json.dumps(items).encode()
        return self.client.call(1, 2, base, sub, data=data)

    def read(self, base, sub, screen=0):
        return self.client.call(0, 1, base, sub, args=(0, screen, 0, 0))

    def change(self, items):
        self.d.chassis.new_events()
        r = self.write(SCREEN_CLASS, 0x0C, items)
        return r, self.quiet(0.6)

    def ddr(self, slot, addr, n):
        got = self.d.chassis.control("get_mem", slot=slot, target="ddr", addr=addr, len=n)
        return bytes.fromhex(got["data"])

    def test_system_fonts_and_a_client_font(self):
        fonts = self.read(DEVICE_CLASS, 0x3A).json()[0]["fontList"]
        by_id = {f["id"]: f for f in fonts}
        self.assertEqual(by_id[0]["name"], "DejaVu Sans")
        self.assertEqual(by_id[0]["type"], 0)
        self.assertTrue(by_id[0]["path"].endswith("font_0/DejaVuSans.ttf"))
        upload = os.path.join(self.d.board, "tmp", "Mono font \u00e9.ttf")
        shutil.copy(DEJAVU_MONO, upload)
        r = self.write(DEVICE_CLASS, 0x3B, [{"deviceId": 0, "path": upload}])
        self.assertEqual(r.ack, 0)
        made = r.json()[0]
        # The family is the install tree's font 5: its entry now holds the client's font.
        self.assertEqual((made["id"], made["name"], made["type"]), (5, "DejaVu Sans Mono", 1))
        self.assertFalse(os.path.exists(upload))
        self.assertTrue(os.path.exists(self.d.data("font", "custom", "font_%d" % made["id"], "Mono font \u00e9.ttf")))
        # A file outside the upload area and a file that is no font are refused.
        outside = os.path.join(self.d.tree, "elsewhere.ttf")
        shutil.copy(DEJAVU_MONO, outside)
        not_font = os.path.join(self.d.board, "tmp", "text.ttf")
        with open(not_font, "w") as f:
            f.write("no font")
        for path in (outside, not_font):
            with self.subTest(path=path):
                self.assertEqual(self.write(DEVICE_CLASS, 0x3B, [{"deviceId": 0, "path": path}]).ack, 16)
        self.assertEqual(len(self.read(DEVICE_CLASS, 0x3A).json()[0]["fontList"]), len(fonts))
        self.assertEqual(self.write(DEVICE_CLASS, 0x3C, [{"deviceId": 0, "fontList": [{"id": made["id"]}]}]).ack, 0)
        self.assertNotIn(5, [f["id"] for f in self.read(DEVICE_CLASS, 0x3A).json()[0]["fontList"]])
        self.assertFalse(os.path.exists(self.d.data("font", "custom", "font_5")))

    def test_osd_text_reaches_the_card_memory_and_bad_texts_change_nothing(self):
        item = {"deviceId": 0, "screenId": 0, "type": 0, "enable": 1, "x": 1800, "y": 10, "width": 400,
                "height": 64, "words": {"chars": "OSD \u00fc\u00e9", "fontPercent": 50}}
        r, events = self.change([item])
        self.assertEqual(r.ack, 0)
        blocks = [(s, ch, d) for s, ch, d in sc.sent(events, "OUTPUTCARD_OSDWORD") if any(d)]
        self.assertEqual([(s, ch) for s, ch, _ in blocks], [(20, 0), (20, 1)])
        first, second = blocks[0][2], blocks[1][2]
        self.assertEqual((u32(first, 0), u16(first, 4), u16(first, 17), first[33]), (512, 120, 1800, 1))
        self.assertEqual((u16(second, 4), u16(second, 12), u16(second, 17)), (280, 120, 0))
        self.assertEqual(u32(first, 8), TEXT_ADDR)
        # The bitmap in the card's memory: 512 / 8 bytes a row, 64 rows, ink only where the text is.
        bitmap = self.ddr(20, TEXT_ADDR, 64 * 64)
        self.assertTrue(any(bitmap))
        rows = [bitmap[64 * y:64 * (y + 1)] for y in range(64)]
        self.assertFalse(any(rows[0]) or any(rows[63]))
        self.assertFalse(any(b for row in rows for b in row[32:]))   # nothing right of the text
        osd = self.read(SCREEN_CLASS, 0x0C).json()[0]
        self.assertEqual((osd["screenId"], osd["words"]["chars"]), (0, "OSD \u00fc\u00e9"))
        stored = sc.read_json(self.d.data("ScreenList", "Screen0", "ScreenOSD.json"))

        for bad, ack in ((b'[{"deviceId":0,"screenId":0,"enable":1,"words":{"chars":"a\xc3"}}]', 16),
                         ([dict(item, words={"chars": "x" * 1025})], 2),
                         ([dict(item, height=5000)], 16),
                         ([dict(item, width=32768, height=1024)], 16),
                         ([dict(item, words={"chars": "a", "font": 29})], 2)):
            with self.subTest(bad=str(bad)[:60]):
                r, events = self.change(bad)
                self.assertEqual(r.ack, ack)
                self.assertEqual(sc.sent(events, "OUTPUTCARD_OSDWORD"), [])
                self.assertEqual(self.ddr(20, TEXT_ADDR, 64 * 64), bitmap)
                self.assertEqual(sc.read_json(self.d.data("ScreenList", "Screen0", "ScreenOSD.json")), stored)

        # After a restart the OSD is shown again from its record.
        self.d.chassis.control("set_mem", slot=20, target="ddr", addr=TEXT_ADDR, data="00" * 64 * 64)
        self.restart()
        deadline = time.monotonic() + 10
        while not any(self.ddr(20, TEXT_ADDR, 64 * 64)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.ddr(20, TEXT_ADDR, 64 * 64), bitmap)


if __name__ == "__main__":
    unittest.main()

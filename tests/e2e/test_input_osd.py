"""The input OSD against the daemon with the emulated chassis: a text drawn into the input
card's OSD memory (read back from the card), the buffer not on display written before the card
switches to it, a refused packet that leaves the old buffer shown and fails the command, a
picture from the upload area scaled to one buffer, and bad requests answered with a code,
nothing sent and the OSD on display as it was."""
import json
import os
import subprocess
import unittest

import test_screen_commands as sc
from served import ServedDaemonCase

INPUT_CLASS, OSD_ROW = 2, 0x05
SLOT, INPUT, CH = 0, 1, 1            # input 1: slot 0, interface 1, a 1280 x 720 signal
REGION = (CH + 4) * 0x40000          # interface 1's OSD memory: two buffers of 128 KiB
BUFFERS = (REGION, REGION + 0x20000)
OSD_FUNCS = ("INPUTCARD_OSD", "INPUTCARD_DMACFG", "INPUTCARD_DMADATA")


def cfg(data):
    """The fields of a 20-byte InputOSDCFG."""
    u16 = lambda o: int.from_bytes(data[o:o + 2], "little")  # noqa: E731
    return {"weight": u16(0), "heigth": u16(2), "x": u16(4), "y": u16(6), "blender_weight": u16(8),
            "blender_heigth": u16(10), "base_addr": int.from_bytes(data[12:16], "little"),
            "re_back": data[16], "alpha": data[17], "en": data[18], "update": data[19]}


class InputOSD(ServedDaemonCase):
    quiet = sc.ScreenCommands.quiet

    def write(self, items):
        data = items if isinstance(items, bytes) else json.dumps(items).encode()
        self.d.chassis.new_events()
        r = self.client.call(1, 2, INPUT_CLASS, OSD_ROW, data=data)
        return r, self.quiet(0.6)

    def read(self, input_id):
        return self.client.call(0, 1, INPUT_CLASS, OSD_ROW, args=(0, input_id, 0, 0))

    def osd_memory(self, addr, n):
        out = b""
        while len(out) < n:       # in pieces: one control reply is a datagram
            k = min(16384, n - len(out))
            got = self.d.chassis.control("get_mem", slot=SLOT, target="ddr", addr=addr + len(out), len=k)
            out += bytes.fromhex(got["data"])
        return out

    def card(self):
        return next(c for c in self.d.chassis.control("state")["slots"] if c["slot"] == SLOT)

    def shown(self):
        return self.card()["osd_shown"][CH]

    def text(self, chars, **extra):
        item = {"deviceId": 0, "inputId": INPUT, "enable": 1, "type": 0, "x": 8, "y": 4, "width": 200,
                "height": 40, "isJudge": 1, "words": {"chars": chars, "fontSize": 80}}
        item.update(extra)
        return item

    def osd_writes(self, events):
        return [(name, s, ch, d) for name in OSD_FUNCS for s, ch, d in sc.sent(events, name)]

    def test_text_reaches_the_hidden_buffer_and_refusals_keep_the_old_one(self):
        r, events = self.write([self.text("Cam \u00fc 1")])
        self.assertEqual(r.ack, 0)
        blocks = sc.sent(events, "INPUTCARD_OSD")
        self.assertEqual([(s, ch) for s, ch, _ in blocks], [(SLOT, CH), (SLOT, CH)])
        first, second = cfg(blocks[0][2]), cfg(blocks[1][2])
        self.assertEqual((first["weight"], first["heigth"], first["x"], first["y"]), (200, 40, 8, 4))
        self.assertEqual((first["blender_weight"], first["blender_heigth"]), (1280, 720))
        self.assertEqual((first["en"], first["update"], second["update"], first["alpha"]), (1, 1, 0, 128))
        first_buffer = first["base_addr"]
        self.assertIn(first_buffer, BUFFERS)
        self.assertEqual(self.shown(), first_buffer)
        # The bitmap read back from the card: red ink at alpha 128 on a clear background.
        bitmap = self.osd_memory(first_buffer, 200 * 40 * 4)
        pixels = [bitmap[i:i + 4] for i in range(0, len(bitmap), 4)]
        ink = [p for p in pixels if p[3]]
        self.assertGreater(len(ink), 100)
        self.assertTrue(all(p == b"\x00\x00\xff\x80" for p in ink))
        self.assertFalse(any(pixels[x][3] for x in range(200)))        # the top row is clear
        got = self.read(INPUT).json()[0]
        self.assertEqual((got["inputId"], got["deviceId"], got["words"]["chars"]), (INPUT, 0, "Cam \u00fc 1"))

        # The next text goes into the other buffer while the first stays shown and untouched.
        r, events = self.write([self.text("Cam 2")])
        self.assertEqual(r.ack, 0)
        second_buffer = cfg(sc.sent(events, "INPUTCARD_OSD")[0][2])["base_addr"]
        self.assertEqual({first_buffer, second_buffer}, set(BUFFERS))
        self.assertEqual(self.osd_memory(first_buffer, len(bitmap)), bitmap)
        self.assertEqual(self.shown(), second_buffer)
        shown_bitmap = self.osd_memory(second_buffer, len(bitmap))

        # A packet refused once is sent again; refused twice, the transfer ends, the card is not
        # switched and the command fails.
        self.d.chassis.control("set_card", slot=SLOT, dma_refuse={"after": 4, "count": 1})
        r, _ = self.write([self.text("Cam 3")])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.shown(), first_buffer)
        shown_bitmap = self.osd_memory(first_buffer, len(bitmap))
        self.d.chassis.control("set_card", slot=SLOT, dma_refuse={"after": 4, "count": 2})
        r, events = self.write([self.text("Cam 4")])
        self.assertEqual(r.ack, 2)
        self.assertEqual(sc.sent(events, "INPUTCARD_OSD"), [])
        self.assertEqual(self.shown(), first_buffer)
        self.assertEqual(self.osd_memory(first_buffer, len(bitmap)), shown_bitmap)
        # The next text still goes to the buffer not on display.
        r, events = self.write([self.text("Cam 5")])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.shown(), second_buffer)

        # Moving the overlay sends the configuration only.
        r, events = self.write([self.text("Cam 5", x=300)])
        self.assertEqual(r.ack, 0)
        self.assertEqual([n for n, *_ in self.osd_writes(events)], ["INPUTCARD_OSD"] * 2)
        self.assertEqual(cfg(sc.sent(events, "INPUTCARD_OSD")[0][2])["x"], 300)

    def test_bad_requests_change_nothing(self):
        r, _ = self.write([self.text("Shown")])
        self.assertEqual(r.ack, 0)
        buffer = self.shown()
        bitmap = self.osd_memory(buffer, 200 * 40 * 4)
        stored = self.read(INPUT).json()[0]
        fake = os.path.join(self.d.board, "tmp", "fake.png")
        with open(fake, "w") as f:
            f.write("not a picture")
        outside = os.path.join(self.d.tree, "pic.png")
        subprocess.run(["convert", "-size", "10x10", "xc:blue", "png:" + outside], check=True)
        twenty = "ABCDEFGHIJKLMNOPQRST"
        cases = (
            ([self.text("x", words={"chars": "x", "font": 29, "fontSize": 80})], 2),   # no such font
            ([self.text("")], 2),                                                      # empty text
            ([self.text(twenty, isJudge=0, height=40, words={"chars": twenty, "fontSize": 100})], 20),
            ([self.text("wide", width=600)], 20),                                      # over one buffer
            ([self.text("tall", height=100)], 20),
            ([self.text("taller", height=5000)], 2),                                   # out of range
            ([self.text("x", x=-5)], 2),                                               # out of range
            ([dict(self.text("p"), type=1, image={"file": {"fileName": fake}})], 2),
            ([dict(self.text("p"), type=1, image={"file": {"fileName": outside}})], 2),
            ([dict(self.text("other device"), deviceId=3)], 2),                        # skipped
            (b'[{"deviceId":0,"inputId":1,"words":{"chars":"a\xc3"}}]', 2),
        )
        for items, ack in cases:
            with self.subTest(items=str(items)[:70]):
                r, events = self.write(items)
                self.assertEqual(r.ack, ack)
                self.assertEqual(self.osd_writes(events), [])
                self.assertEqual(self.shown(), buffer)
                self.assertEqual(self.osd_memory(buffer, len(bitmap)), bitmap)
                self.assertEqual(self.read(INPUT).json()[0], stored)
        self.assertTrue(os.path.exists(fake) and os.path.exists(outside))
        self.assertEqual(self.read(160).ack, 7)

    def test_picture_from_the_upload_area_is_scaled_to_one_buffer(self):
        upload = os.path.join(self.d.board, "tmp", "logo \u00e9.png")
        subprocess.run(["convert", "-size", "1000x100", "xc:blue", "png:" + upload], check=True)
        item = {"deviceId": 0, "inputId": 0, "enable": 1, "type": 1,
                "image": {"opacity": 50, "file": {"fileName": upload}}}
        r, events = self.write([item])
        self.assertEqual(r.ack, 0)
        blocks = sc.sent(events, "INPUTCARD_OSD")
        first = cfg(blocks[0][2])
        self.assertEqual((blocks[0][1], first["weight"], first["heigth"], first["alpha"]), (0, 512, 64, 64))
        self.assertEqual((first["blender_weight"], first["blender_heigth"]), (1920, 1080))
        self.assertIn(first["base_addr"], (0x100000, 0x120000))
        bitmap = self.osd_memory(first["base_addr"], 512 * 64 * 4)
        self.assertEqual(bitmap[0:4], b"\xff\x00\x00\x80")              # blue, B first, alpha 0..128
        self.assertFalse(os.path.exists(upload))
        stored = self.read(0).json()[0]["image"]["file"]
        self.assertTrue(os.path.basename(stored["fileName"]).startswith("in_osd_"), stored)
        self.assertEqual((stored["width"], stored["height"]), (1000, 100))
        self.assertTrue(os.path.exists(self.d.data("Input", "input0", "OSD", os.path.basename(stored["fileName"]))))


if __name__ == "__main__":
    unittest.main()

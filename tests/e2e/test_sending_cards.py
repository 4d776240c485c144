"""Sending cards against the daemon with the emulated chassis: the sender numbers the cards
are told in slot order, a screen's brightness, HDR and 3D reaching exactly the sending cards
that feed it (register, device type, data), the settings kept over a restart, bad requests
refused with nothing sent, and a pulled card renumbering the rest."""
import json
import os
import struct
import time

from served import DEFAULT_CHASSIS, ServedDaemonCase
from test_layers import screen_fixture

SCREEN_CLASS = 4


def write_json(path, obj):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(obj, f)


def chassis():
    """The default chassis with its sending cards, 0x7B46 (slot 24) and 0x7B48 (slot 26) on
    protocol 1, and a 0x7B4A on protocol 2 in slot 28."""
    with open(DEFAULT_CHASSIS) as f:
        desc = json.load(f)
    desc["cards"].append({"slot": 28, "model_id": "0x7B4A", "protocol": 2,
                          "interfaces": [17, 17, 17, 17]})
    return desc


MODELS = {24: 0x7B46, 26: 0x7B48, 28: 0x7B4A}


def led_screen(d, screen_id, outputs):
    folder = d.data("ScreenList", "Screen%d" % screen_id)
    write_json(os.path.join(folder, "screen.json"), {"screenId": screen_id, "general": {"name": "LED %d" % screen_id}})
    write_json(os.path.join(folder, "screenOutMode.json"),
               {"mosaic": {"row": 1, "column": len(outputs)},
                "size": {"width": 1920 * len(outputs), "height": 1080, "x": 0, "y": 0}})
    for k, o in enumerate(outputs):
        write_json(os.path.join(folder, "Interface", "OutInterface%d.json" % k),
                   {"interfaceId": k, "outputId": o, "x": 1920 * k, "y": 0, "width": 1920,
                    "height": 1080, "interfaceType": 17, "modelId": MODELS[o // 4 * 2 + 20]})


class SendingCards(ServedDaemonCase):
    chassis = chassis()

    @classmethod
    def prepare(cls, d):
        screen_fixture(d)                 # screen 0 on the output card of slot 20
        led_screen(d, 1, [8, 12])         # slots 24 and 26
        led_screen(d, 2, [16, 17])        # slot 28

    def cards(self):
        return {c["slot"]: c for c in self.d.chassis.control("state")["slots"]
                if c["kind"] == "sending"}

    def write(self, sub, items):
        data = items if isinstance(items, bytes) else json.dumps(items).encode()
        return self.client.call(1, 2, SCREEN_CLASS, sub, data=data)

    def read(self, sub, screen):
        return self.client.call(0, 1, SCREEN_CLASS, sub, args=(0, screen, 0, 0))

    def frames_of(self, sub, items):
        """One write: its acknowledge and the register frames each sending card took."""
        before = {s: len(c["register_frames"]) for s, c in self.cards().items()}
        r = self.write(sub, items)
        time.sleep(0.2)
        after = self.cards()
        return r, {s: c["register_frames"][before.get(s, 0):] for s, c in after.items()
                   if len(c["register_frames"]) > before.get(s, 0)}

    def test_a_cards_are_numbered_in_slot_order(self):
        self.assertEqual({s: c["sender_no"] for s, c in self.cards().items()}, {24: 0, 26: 1, 28: 2})

    def test_b_brightness_reaches_the_cards_of_the_screen(self):
        r, frames = self.frames_of(0x10, [{"screenId": 1, "brightness": 50}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sorted(frames), [24, 26])
        for slot, dest in ((24, 0), (26, 1)):
            self.assertEqual(frames[slot], [{"dest": dest, "dev": 1, "code": 1, "reg": 0x02000001,
                                             "data": "7f"}])
        self.assertEqual(self.read(0x10, 1).json()[0]["brightness"], 50)
        r, frames = self.frames_of(0x10, [{"screenId": 0, "brightness": 20}])
        self.assertEqual(frames, {})       # an ordinary output card takes no register frame

    def test_c_hdr_and_3d(self):
        r, frames = self.frames_of(0x14, [{"screenId": 2, "hdrEn": 1, "peakLight": 2000}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sorted(frames), [28])
        self.assertEqual([(f["reg"], f["data"]) for f in frames[28]],
                         [(0x02200117, "58"), (0x02200118, "d007"), (0x0220011A, "1e"),
                          (0x0220012E, "0f"), (0x02200129, "04")])
        got = self.read(0x14, 2).json()[0]
        self.assertEqual((got["hdrEn"], got["peakLight"]), (1, 2000))
        r, frames = self.frames_of(0x15, [{"screenId": 1, "enable": 1, "type": 1, "Emitter": 3,
                                           "delayTimeMs": 1, "delayTimeUs": 500}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sorted(frames), [24, 26])
        self.assertEqual([(f["dev"], f["reg"]) for f in frames[26]][-2:],
                         [(4, 0x02000001), (4, 0x02000002)])
        self.assertEqual(frames[26][-1]["data"], "6cdc02")
        self.assertEqual(self.read(0x15, 1).json()[0]["Emitter"], 3)

    def test_d_bad_requests_send_nothing(self):
        cases = [
            (0x10, [{"screenId": 1, "brightness": 101}], 2),
            (0x10, [{"screenId": 1}], 16),
            (0x10, [{"brightness": 10}], 16),
            (0x10, [{"screenId": 9, "brightness": 10}], 16),
            (0x14, [{"screenId": 2, "hdrMode": 3}], 2),
            (0x14, [{"screenId": 2, "peakLight": 99}], 2),
            (0x14, [{"screenId": 2, "hdrEn": "1"}], 2),
            (0x17, [{"screenId": 1, "brightness": -1}], 2),
            (0x15, [{"enable": 1}], 16),
        ]
        for sub, items, ack in cases:
            r, frames = self.frames_of(sub, items)
            self.assertEqual((r.ack, frames), (ack, {}), (sub, items))

    def test_e_settings_survive_a_restart(self):
        self.write(0x10, [{"screenId": 2, "brightness": 30}])
        self.write(0x14, [{"screenId": 2, "hdrEn": 0, "lowGray": 20}])
        type(self).restart()
        self.assertEqual(self.read(0x10, 2).json()[0]["brightness"], 30)
        got = self.read(0x14, 2).json()[0]
        self.assertEqual((got["hdrEn"], got["lowGray"]), (0, 20))
        regs = self.cards()[28]["registers"]
        self.assertEqual(regs.get("0:0x0220012E"), "14")   # re-sent at start
        self.assertEqual(regs.get("0:0x02200117"), "00")

    def test_f_a_pulled_card_renumbers_the_rest(self):
        self.d.chassis.control("unplug", slot=24)
        self.assertTrue(self.wait(lambda: self.cards().get(26, {}).get("sender_no") == 0))
        self.assertEqual(self.cards()[28]["sender_no"], 1)
        self.d.chassis.control("plug", slot=24)
        self.assertTrue(self.wait(lambda: self.cards().get(28, {}).get("sender_no") == 2))

    # -- register frames of the configuration tool -----------------------------------------

    @staticmethod
    def reg_frame(dest, dev, code, reg, data=b"", length=None, src=0x21):
        length = len(data) if length is None else length
        f = struct.pack("<BBBBBBBBHBBIH", 0x55, 0xAA, 0, 0x07, src, dest, dev, 0xFF, 0x00FF, code,
                        0x00, reg, length) + (data if code == 1 else b"")
        return f + struct.pack("<H", (sum(f[2:]) + 0x5555) & 0xFFFF)

    def reg_call(self, frame, expect_reply=True):
        """Sends one register frame: its reply and the register frames each card took."""
        before = {s: len(c["register_frames"]) for s, c in self.cards().items()}
        self.client.send(frame)
        reply = None
        if expect_reply:
            head = self.client._exact(18)
            n = head[16] | head[17] << 8
            reply = head + self.client._exact(n + 2)
        else:
            self.assertTrue(self.client.nothing_within(0.5))
        time.sleep(0.2)
        after = self.cards()
        return reply, {s: c["register_frames"][before.get(s, 0):] for s, c in after.items()
                       if len(c["register_frames"]) > before.get(s, 0)}

    @staticmethod
    def expected_reply(req, ack, data=b""):
        head = bytearray(req[:18])
        head[0:2] = b"\xAA\x55"
        head[2] = ack
        head[4], head[5] = req[5], req[4]
        struct.pack_into("<H", head, 16, len(data))
        body = bytes(head) + data
        return body + struct.pack("<H", (sum(body[2:]) + 0x5555) & 0xFFFF)

    def test_g_register_write_forwarded_and_mirrored(self):
        req = self.reg_frame(1, 1, 1, 0x02000001, b"\x40")      # sender 1 = slot 26
        reply, frames = self.reg_call(req)
        self.assertEqual(reply, self.expected_reply(req, 0))
        bri = {s: [f for f in fs if f["reg"] == 0x02000001] for s, fs in frames.items()}
        self.assertEqual({s: fs for s, fs in bri.items() if fs},
                         {26: [{"dest": 1, "dev": 1, "code": 1, "reg": 0x02000001, "data": "40"}]})
        self.assertEqual(self.read(0x10, 1).json()[0]["brightness"], 0x40)
        # Device type 0 at the same register is forwarded only.
        req = self.reg_frame(1, 0, 1, 0x02000001, b"\x41")
        reply, frames = self.reg_call(req)
        self.assertEqual(reply, self.expected_reply(req, 0))
        self.assertEqual(self.read(0x10, 1).json()[0]["brightness"], 0x40)
        # 255: every sending card through the two groups.
        req = self.reg_frame(255, 0, 1, 0x02200129, b"\x05")
        reply, frames = self.reg_call(req)
        self.assertEqual(reply, self.expected_reply(req, 0))
        self.assertEqual(sorted(s for s, fs in frames.items()
                                if any(f["reg"] == 0x02200129 and f["data"] == "05" for f in fs)),
                         [24, 26, 28])
        self.assertEqual(self.read(0x14, 2).json()[0]["modeFlag"], 5)

    def test_h_register_read_answers_from_the_card(self):
        self.reg_call(self.reg_frame(0, 0, 1, 0x0220011A, b"\x21"))
        req = self.reg_frame(0, 0, 0, 0x0220011A, length=1)
        reply, _ = self.reg_call(req)
        self.assertEqual(reply, self.expected_reply(req, 0, b"\x21"))

    def test_i_bad_register_frames(self):
        cases = [
            (self.reg_frame(7, 0, 1, 0x02000001, b"\x10"), 0xFE),           # no such sender
            (self.reg_frame(0, 0, 1, 0x02000001, b""), 4),                   # no data
            (self.reg_frame(0, 1, 1, 0x02000001, b""), 4),                   # brightness, no data
        ]
        for req, ack in cases:
            reply, frames = self.reg_call(req)
            sent = [f for fs in frames.values() for f in fs if f["reg"] == 0x02000001]
            self.assertEqual((reply, sent), (self.expected_reply(req, ack), []), req.hex())
        # The list rebuild gets no reply.
        _, frames = self.reg_call(self.reg_frame(0, 0, 1, 0x01000000, b"\x01"), expect_reply=False)
        self.assertFalse(any(f["reg"] == 0x01000000 for fs in frames.values() for f in fs))

    def test_j_information_block_answered_by_the_daemon(self):
        # Sender 0 is the card in slot 24, sender 2 the one in slot 28. The block carries what
        # the card's base-information read returned: vendor 1, protocol field 2, the chassis's
        # default serial number, MCU run mode 1.
        for dest, model, proto, slot in ((0, 0x7B46, 2, 24), (2, 0x7B4A, 2, 28)):
            req = self.reg_frame(dest, 0, 0, 0x00, length=32)
            reply, frames = self.reg_call(req)
            block = (struct.pack("<HHHBHB", 1, model, proto, 0xA8, 512, 0) + bytes(12)
                     + bytes(7) + bytes([slot]) + b"\x00\x55")
            self.assertEqual(reply, self.expected_reply(req, 0, block), dest)
            self.assertEqual(frames, {})
        req = self.reg_frame(1, 0, 0, 0x1C, length=4)         # an offset inside the block
        reply, _ = self.reg_call(req)
        self.assertEqual(reply, self.expected_reply(req, 0, b"\x00\x1a\x00\x55"))
        # No such card, or no data to write: no answer; a range past the block: ACK 4.
        for req in (self.reg_frame(9, 0, 0, 0x00, length=4), self.reg_frame(0, 0, 1, 0x00, b""),
                    self.reg_frame(0, 0, 1, 0x00, bytes(257)), self.reg_frame(0, 0, 1, 0x3D, b"\x01"),
                    self.reg_frame(0, 0, 1, 0x3D, bytes(196))):
            _, frames = self.reg_call(req, expect_reply=False)
            self.assertEqual(frames, {}, req.hex())
        req = self.reg_frame(0, 0, 0, 0xF0, length=32)
        reply, frames = self.reg_call(req)
        self.assertEqual((reply, frames), (self.expected_reply(req, 4), {}))
        # A block write that stops short of the serial number is taken and goes to no card.
        req = self.reg_frame(0, 0, 1, 0x00, bytes(8))
        reply, frames = self.reg_call(req)
        self.assertEqual((reply, frames), (self.expected_reply(req, 0), {}))

    def test_k_flash_and_gamma_writes_are_forwarded(self):
        cases = [
            (self.reg_frame(0, 0, 1, 0x0E203FF8, bytes(range(8))), [24]),
            (self.reg_frame(1, 0, 1, 0x0E203FF0, bytes(8)), [26]),
            (self.reg_frame(255, 0, 1, 0x01000001, b"\x01"), [24, 26, 28]),
            (self.reg_frame(2, 0, 1, 0x02000074, b"\x01\x02"), [28]),
            (self.reg_frame(1, 0, 1, 0x01000002, b"\x01"), [26]),
        ]
        for req, slots in cases:
            reply, frames = self.reg_call(req)
            self.assertEqual(reply, self.expected_reply(req, 0), req.hex())
            reg = struct.unpack_from("<I", req, 12)[0]
            data = req[18:-2].hex()
            self.assertEqual(sorted(s for s, fs in frames.items()
                                    if any(f["reg"] == reg and f["data"] == data for f in fs)),
                             slots, req.hex())
        # An unknown sender: ACK 0xFE and nothing sent.
        req = self.reg_frame(7, 0, 1, 0x01000001, b"\x01")
        reply, frames = self.reg_call(req)
        self.assertEqual((reply, frames), (self.expected_reply(req, 0xFE), {}))

    def test_l_a_refused_forward_is_reported(self):
        # The card in slot 26 (sender 1, in the protocol-1 group) refuses register frames.
        self.d.chassis.control("fault", kind="refuse", slot=26, func="OUTPUTCARD_SENDERWRITE")
        try:
            req = self.reg_frame(1, 0, 1, 0x02200129, b"\x01")
            reply, _ = self.reg_call(req)
            self.assertEqual(reply[2], 0x01, reply.hex())       # the card's own code
            # To all: the protocol-2 group after it succeeds, which must not hide the failure.
            req = self.reg_frame(255, 0, 1, 0x02200129, b"\x02")
            reply, frames = self.reg_call(req)
            self.assertNotEqual(reply[2], 0, reply.hex())
            self.assertIn(28, frames)
        finally:
            self.d.chassis.control("clear_faults")

    def test_m_a_read_beyond_the_reply_buffer_is_refused(self):
        req = self.reg_frame(0, 0, 0, 0x0220011A, length=2000)
        reply, frames = self.reg_call(req)
        self.assertEqual((reply, frames), (self.expected_reply(req, 4), {}))

    def test_n_software_area_kept_by_the_daemon(self):
        data = "Wand Ost ä".encode()
        req = self.reg_frame(2, 0, 1, 0x05000100, data)
        reply, frames = self.reg_call(req)
        self.assertEqual((reply, frames), (self.expected_reply(req, 0), {}))
        req = self.reg_frame(2, 0, 0, 0x05000100, length=len(data))
        reply, _ = self.reg_call(req)
        self.assertEqual(reply, self.expected_reply(req, 0, data))
        # Another card's area is its own; a range past the area gets no answer and no card
        # hears of it.
        req = self.reg_frame(0, 0, 0, 0x05000100, length=len(data))
        reply, _ = self.reg_call(req)
        self.assertNotEqual(reply[18:-2], data)
        _, frames = self.reg_call(self.reg_frame(2, 0, 0, 0x0507FFFF, length=2), expect_reply=False)
        self.assertEqual(frames, {})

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

"""Firmware upgrade (device class 1, 0x0C to 0x0E) against the daemon with the emulated chassis:
images encrypted by the openssl command line with the test's own key file are decrypted,
checked and sent to input cards, output cards (a group of two), the auxiliary board and the
back-board MCU, which keep exactly the plaintext; progress runs from 0 to 100 through the
progress read; other traffic is refused while it runs and served again afterwards; bad images,
bad paths and bad slots end as failures with nothing sent to any card."""
import hashlib
import json
import os
import subprocess
import time
import unittest

import test_presets
from daemon_tree import SOURCE_DIR, Daemon, port_holders
from test_protocol import Client

DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
DEVICE = 1
KEY = "00112233445566778899aabbccddeeff"
IV = "0123456789abcdef"
UPGRADE_FUNCS = {"SUBCARD_UPDATE_INFO", "SUBCARD_UPDATE_ERASE", "SUBCARD_UPDATE_FILE",
                 "SUBCARD_UPDATE_REMARK", "SUBCARD_UPDATE_STATUS"}
XML = ("<?xml version=\"1.0\"?><Package><CommandConfig><CmdName>OverallVersionAndRemark"
       "</CmdName><Data>2-1-0-7</Data></CommandConfig></Package>")


def chassis_desc():
    with open(DEFAULT_CHASSIS) as f:
        desc = json.load(f)
    # A second card of the output and of the input model, so both are upgraded as groups.
    desc["cards"] += [{"slot": 28, "model_id": "0x7B40"}, {"slot": 2, "model_id": "0x7B00"}]
    return desc


def plaintext(model, n, seed):
    data = bytearray((i * 13 + seed + (i >> 9)) & 0xFF for i in range(n))
    data[136:138] = model.to_bytes(2, "little")
    return bytes(data)


def encrypt(plain, key=KEY, iv=IV):
    """The image layout: every 1024 bytes encrypted on their own by openssl enc."""
    out = b""
    for at in range(0, len(plain), 1024):
        out += subprocess.run(["openssl", "enc", "-rc2-cbc", "-provider", "legacy",
                               "-provider", "default", "-K", key, "-iv", iv],
                              input=plain[at:at + 1024], stdout=subprocess.PIPE,
                              check=True).stdout
    return out


class Upgrade(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=chassis_desc(), platform={})
        cls.fw = os.path.join(cls.d.board, "tmp", "fw")
        os.makedirs(cls.fw)
        key_file = os.path.join(cls.d.top, "fw.key")
        with open(key_file, "w") as f:
            f.write(KEY + "\n" + IV + "\n")
        os.chmod(key_file, 0o600)
        settings_file = os.path.join(cls.d.tree, "conf", "platform.json")
        with open(settings_file) as f:
            settings = json.load(f)
        settings["firmwareKeyFile"] = key_file
        with open(settings_file, "w") as f:
            json.dump(settings, f)
        cls.put("pkg.xml", XML.encode())
        test_presets.PresetCommands.start_daemon.__func__(cls)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.d.cleanup()

    @classmethod
    def put(cls, name, data):
        path = os.path.join(cls.fw, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def setUp(self):
        self.assertNotEqual(port_holders(self.d.proc.pid, (8200,)), "foreign")

    # -- protocol ------------------------------------------------------------------------------

    def call_read(self, sub, arg1=0):
        return self.client.call(0, 1, DEVICE, sub, args=(arg1, 0, 0, 0))

    def request(self, items):
        return self.client.call(1, 2, DEVICE, 0x0D, data=json.dumps(items).encode())

    def progress(self):
        r = self.call_read(0x0E)
        return r, (r.json()[0] if r.ack == 0 else None)

    def wait_done(self, timeout=120):
        deadline = time.monotonic() + timeout
        rates = []
        while time.monotonic() < deadline:
            r, p = self.progress()
            self.assertEqual(0, r.ack)
            rates.append(p["totalRate"])
            if p["processStatus"] == 0:
                return p, rates
            time.sleep(0.1)
        self.fail("the upgrade did not end")

    def target(self, slot, **modes):
        return self.d.chassis.control("upgrade", slot=slot, **modes)["upgrade"]

    @staticmethod
    def section(code, path, xml=True, name="Pièce 1"):
        s = {"code": code, "filePath": path, "name": name}
        if xml:
            s["xmlPath"] = os.path.join(Upgrade.fw, "pkg.xml")
        return s

    def sent(self, events):
        """Upgrade requests among the events (several functions share their addresses)."""
        return [e for e in events if e.get("kind") in ("card_req", "uart_req")
                and UPGRADE_FUNCS & set(e.get("funcs") or [e.get("func")])]

    # -- the cases -----------------------------------------------------------------------------

    def test_1_progress_before_any_request_is_refused(self):
        self.assertEqual(12, self.call_read(0x0E).ack)

    def test_2_every_card_kind_receives_the_plaintext(self):
        images = {}

        def image(name, model, n, seed):
            plain = plaintext(model, n, seed)
            images[name] = plain
            return self.put(name, encrypt(plain))

        out = image("out.bin", 0x7B40, 6000, 1)
        inp = image("in.bin", 0x7B00, 4096, 2)
        aux = image("aux.bin", 0x7B87, 3000, 3)
        mcu = image("mcu.bin", 0x7B88, 2100, 4)
        for slot in (0, 2, 20, 28, 202, 203):
            self.target(slot, reset=True, erase_busy=2)
        self.d.chassis.new_events()
        req = [{"outputCard": [{"modelId": 0x7B40, "slotID": s, "sections": [self.section(5, out)]}
                               for s in (20, 28)],
                "inputCard": [{"modelId": 0x7B00, "slotID": s, "sections": [self.section(6, inp)]}
                              for s in (0, 2)],
                "auxcard": {"modelId": 0x7B87, "sections": [self.section(5, aux)]},
                "backboard": {"modelId": 0x7B88, "sections": [self.section(2, mcu)]}}]
        self.assertEqual(0, self.request(req).ack)
        r, p = self.progress()
        self.assertEqual(1, p["processStatus"])
        # Other classes wait; a second upgrade is refused and changes nothing.
        self.assertEqual(11, self.client.call(0, 1, 5, 0x00, args=(0, 0, 0, 0)).ack)
        self.assertEqual(18, self.request(req).ack)
        p, rates = self.wait_done()
        self.assertEqual(100, p["totalRate"])
        self.assertEqual(rates, sorted(rates))
        for key in ("outputCard", "inputCard"):
            for card in p[key]:
                self.assertEqual([(5 if key == "outputCard" else 6, 100, 0)],
                                 [(s["code"], s["rate"], s["result"]) for s in card["sections"]])
        for key in ("auxcard", "backboard"):  # the request's own member names
            self.assertEqual([0], [s["result"] for s in p[key]["sections"]], key)
        self.assertEqual("Pièce 1", p["outputCard"][0]["sections"][0]["name"])
        for slot, name in ((20, "out.bin"), (28, "out.bin"), (0, "in.bin"), (2, "in.bin"),
                           (202, "aux.bin"), (203, "mcu.bin")):
            st = self.target(slot)
            self.assertEqual(hashlib.sha256(images[name]).hexdigest(), st["sha256"], (slot, st, len(images[name])))
            self.assertEqual(3, st["erases"], slot)  # two "still erasing", then done
            self.assertEqual(bytes([2, 1, 0, 7]).hex(), st["remark"][:8], slot)
        events = self.sent(self.d.chassis.new_events())
        files = [e for e in events if "SUBCARD_UPDATE_FILE" in (e.get("funcs") or [])]
        # The two output cards and the two input cards take the same frames as groups.
        self.assertTrue(any(e["group"] and sorted(e["targets"]) == [20, 28] for e in files))
        self.assertTrue(any(e["group"] and sorted(e["targets"]) == [0, 2] for e in files))
        # Afterwards normal work resumes and the versions read back.
        # (the chassis has no screen 0, so the layer list answers 16, but it is served)
        self.assertEqual(16, self.client.call(0, 1, 5, 0x00, args=(0, 0, 0, 0)).ack)
        r = self.call_read(0x0C)
        self.assertEqual(0, r.ack)
        v = r.json()[0]
        self.assertEqual(29982, v["mainControl"]["modelId"])
        self.assertEqual({0, 1, 2, 5, 21}, {c["slotId"] for c in v["inputCard"]})
        self.assertEqual(60, v["mvrCard"]["slotId"])
        self.assertEqual(7, self.call_read(0x0C, arg1=3).ack)

    def test_3_bad_input_ends_as_failures_with_nothing_sent(self):
        good = plaintext(0x7B41, 3000, 9)
        cipher = encrypt(good)
        wrong_model = self.put("wrong.bin", encrypt(plaintext(0x7B00, 3000, 9)))
        truncated = self.put("trunc.bin", cipher[:-3])
        bad_pad = self.put("pad.bin", encrypt(good[:1024]) + encrypt(b"\x00" * 8)[:8])
        other_key = self.put("key.bin", encrypt(good, key="ff" * 16))
        fifo = os.path.join(self.fw, "pipe")
        os.mkfifo(fifo)
        outside = os.path.join(self.d.top, "outside.bin")
        with open(outside, "wb") as f:
            f.write(cipher)
        link = os.path.join(self.fw, "link.bin")
        os.symlink(outside, link)
        ok = self.put("ok.bin", cipher)
        cases = [(wrong_model, 8), (truncated, 3), (bad_pad, 3), (other_key, None), (fifo, 3),
                 (outside, 3), (link, 3), (os.path.join(self.fw, "..", "..", "..", "outside.bin"), 3)]
        before = self.target(22, reset=True)
        self.d.chassis.new_events()
        for path, want in cases:
            with self.subTest(path=path):
                req = [{"outputCard": [{"modelId": 0x7B41, "slotID": 22,
                                        "sections": [self.section(5, path)]}]}]
                self.assertEqual(0, self.request(req).ack)
                p, _ = self.wait_done()
                result = p["outputCard"][0]["sections"][0]["result"]
                if want is None:
                    self.assertIn(result, (3, 8))   # garbage: bad padding or a wrong model
                else:
                    self.assertEqual(want, result)
        # A slot outside 0..60 is refused on its own and nothing reaches the "all cards" slot.
        req = [{"outputCard": [{"modelId": 0x7B41, "slotID": 255,
                                "sections": [self.section(5, ok)]}]}]
        self.assertEqual(0, self.request(req).ack)
        p, _ = self.wait_done()
        # The report indexes cards by slots 0..60, so the refused one keeps its request text.
        self.assertNotIn("result", p["outputCard"][0]["sections"][0])
        self.assertEqual([], self.sent(self.d.chassis.new_events()))
        self.assertEqual(before, self.target(22))
        # A malformed request is refused and the last report stays.
        self.assertEqual(2, self.request([{"outputCard": [{"modelId": 1, "sections": [
            {"code": 5, "filePath": 7}]}]}]).ack)
        self.assertEqual(0, self.progress()[0].ack)

    def test_4_a_refused_chunk_fails_that_card_only(self):
        plain = plaintext(0x7B40, 5000, 5)
        path = self.put("out2.bin", encrypt(plain))
        self.target(20, reset=True, erase_busy=0, refuse_chunk=2)
        self.target(28, reset=True, erase_busy=0, refuse_chunk=-1)
        req = [{"outputCard": [{"modelId": 0x7B40, "slotID": s, "sections": [self.section(5, path)]}
                               for s in (20, 28)]}]
        self.assertEqual(0, self.request(req).ack)
        p, _ = self.wait_done()
        results = {c["slotID"]: c["sections"][0]["result"] for c in p["outputCard"]}
        self.assertEqual({20: 5, 28: 0}, results)
        self.assertEqual(hashlib.sha256(plain).hexdigest(), self.target(28)["sha256"])
        self.target(20, refuse_chunk=-1)


if __name__ == "__main__":
    unittest.main()

"""Screens stored under data/ScreenList/ come back when the daemon starts on the emulated chassis;
a broken or foreign folder never stops the others. Without debug mode, every output of every
output card exists once the cards are online, with its timing on its card, and a screen loaded
from its files places its layer on the cards of its outputs."""
import json
import os
import struct
import subprocess
import time
import unittest

import card_writes as cw
from daemon_tree import SOURCE_DIR, Daemon
from test_device import OFFLINE_DONE

PROGRESS_100 = "Device init status rate(100)"
DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")


class ScreensAtStart(unittest.TestCase):
    def setUp(self):
        self.d = Daemon(chassis=DEFAULT_CHASSIS)
        self.addCleanup(self.d.cleanup)

    def put(self, rel, obj):
        path = self.d.data("ScreenList", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(obj if isinstance(obj, str) else json.dumps(obj))

    def test_stored_screens_load_and_bad_folders_are_skipped(self):
        self.put("Screen0/screen.json", {"screenId": 0, "general": {"name": "lobby"}})
        self.put("Screen0/screenOutMode.json", {"size": {"width": 3840, "height": 1080}})
        for k, o in ((0, 0), (1, 1)):
            self.put("Screen0/Interface/OutInterface%d.json" % k,
                     {"interfaceId": k, "outputId": o, "x": 1920 * k, "width": 1920, "height": 1080})
        self.put("Screen3/screen.json", "{broken")
        self.put("Screen007/screen.json", {"general": {"name": "not canonical"}})
        self.put("notes/readme.json", {})
        self.d.start("-d")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        log = self.d.log()
        self.assertIn("DAT_LoadAllScreen Screen count=[2]", log)
        self.assertIn("DAT_LoadAllScreen Interface count=[2]", log)
        self.assertIn("Screen007 skipped", log)
        self.assertTrue(self.d.running())
        # The stored records stay as they were; the missing ones are made from the templates.
        with open(self.d.data("ScreenList", "Screen0", "screen.json")) as f:
            self.assertEqual(json.load(f)["general"]["name"], "lobby")
        self.assertTrue(os.path.exists(self.d.data("ScreenList", "Screen0", "ImageQuality",
                                                   "imagequality7.json")))
        self.assertTrue(os.path.exists(self.d.data("ScreenList", "Screen007", "screen.json")))
        with open(self.d.data("ScreenList", "Screen3", "screen.json")) as f:
            self.assertEqual(f.read(), "{broken")


def wait_until(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def read_json(path):
    with open(path) as f:
        return json.load(f)


def write_json(path, obj):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(obj, f)


# Card kinds by model id: output cards carry four outputs each.
OUTPUT_MODELS = {0x7B40, 0x7B41, 0x7B49}


def timing_v1(data):
    """The version-1 output timing block: hs_total, hs_active, hs_frontporch, hs_sync,
    hs_polarity, vs_total, vs_active, vs_frontporch, vs_sync, vs_polarity, freqx100."""
    return struct.unpack("<xHHHHBHHHHBH", data)


class OutputsAndScreenOnTheChassis(unittest.TestCase):
    """One daemon, not in debug mode, over the default chassis. Screen 2 spans output 1 (slot
    20, channel 1) and output 4 (slot 22, channel 0); its programme holds layer 3 on input 0
    (slot 0, interface 0, 1920 x 1080), placed over both outputs."""

    LAYER = {"x": 1000, "y": 100, "width": 1920, "height": 800}

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        os.makedirs(os.path.join(cls.d.board, "tmp"))
        cw.install_crosspoint(cls.d.board)
        folder = cls.d.data("ScreenList", "Screen2")
        write_json(os.path.join(folder, "screen.json"), {"screenId": 2, "general": {"name": "Hall"}})
        write_json(os.path.join(folder, "screenOutMode.json"),
                   {"mosaic": {"row": 1, "column": 2},
                    "size": {"width": 3840, "height": 1080, "x": 0, "y": 0}})
        for k, (o, model, itype) in enumerate(((1, 0x7B40, 5), (4, 0x7B41, 3))):
            write_json(os.path.join(folder, "Interface", "OutInterface%d.json" % k),
                       {"interfaceId": k, "outputId": o, "x": 1920 * k, "y": 0, "width": 1920,
                        "height": 1080, "modelId": model, "interfaceType": itype})
        write_json(os.path.join(folder, "ScenePlay0", "layer3.json"),
                   {"general": {"layerId": 3, "zorder": 0, "name": "Feed"},
                    "source": {"sourceType": 1, "inputId": 0, "cropId": 255},
                    "window": cls.LAYER})
        cls.d.start()
        if not cls.d.wait_for(PROGRESS_100, 60):
            log = cls.d.log()
            cls.d.cleanup(check=False)
            raise AssertionError("daemon did not start:\n" + log)
        # Everything up to here was sent before the start-up finished.
        cls.events = cls.d.chassis.events()

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def test_every_output_of_every_output_card_exists_with_its_timing_on_its_card(self):
        with open(DEFAULT_CHASSIS) as f:
            cards = [(c["slot"], int(str(c["model_id"]), 0)) for c in json.load(f)["cards"]]
        output_cards = [(slot, model) for slot, model in cards if model in OUTPUT_MODELS]
        self.assertTrue(output_cards)
        timing = {w.key()[1:]: w for w in cw.writes(self.events, ["OUTPUTCARD_INTFRESCFG"])}
        for slot, model in output_cards:
            for ch in range(4):
                o = (slot - 20) // 2 * 4 + ch
                with self.subTest(output=o):
                    rec = read_json(self.d.data("Output", "output%d.json" % o))
                    self.assertEqual((rec["outputId"], rec["slotId"], rec["interfaceId"],
                                      rec["modelId"]), (o, slot, ch, model))
                    self.assertEqual(rec["general"]["name"], "output %d-%d" % (slot + 1, ch + 1))
                    self.assertNotEqual(rec["interfaceType"], 0)
                    w = timing.get((slot, ch))
                    self.assertIsNotNone(w, "no timing block for slot %d channel %d" % (slot, ch))
                    self.assertEqual((w.length, w.model), (21, model))
                    h, v = rec["timing"]["horizontal"], rec["timing"]["vertical"]
                    self.assertEqual(timing_v1(w.data),
                                     (h["totalTime"], h["addrTime"], h["frontPorch"], h["sync"],
                                      h["syncPolarity"], v["totalTime"], v["addrTime"],
                                      v["frontPorch"], v["sync"], v["syncPolarity"],
                                      rec["timing"]["refreshRate"]))
        # No output where no card sits (output cards sit in the even slots 20..58).
        occupied = {slot for slot, _ in cards}
        for slot in range(20, 59, 2):
            if slot not in occupied:
                for ch in range(4):
                    o = (slot - 20) // 2 * 4 + ch
                    self.assertFalse(os.path.exists(self.d.data("Output", "output%d.json" % o)), o)
        self.assertEqual(self.d.chassis.violations(), [])

    def test_the_stored_screen_places_its_layer_on_the_cards_of_its_outputs(self):
        log = self.d.log()
        self.assertIn("DAT_LoadAllScreen Screen count=[1]", log)
        self.assertIn("DAT_LoadAllScreen Interface count=[2]", log)
        for k, o in ((0, 1), (1, 4)):
            rec = read_json(self.d.data("ScreenList", "Screen2", "Interface", "OutInterface%d.json" % k))
            self.assertEqual(rec["outputId"], o, "the interface stays bound to its output")
        scalers = cw.writes(self.events, ["OUTPUTCARD_SCALERCFG"])
        blocks = {w.slot: w for w in scalers if any(w.data)}
        self.assertEqual(sorted(blocks), [20, 22], scalers)
        # The box of output 1 is channel 1 of slot 20 and shows x 1000..1920 of the canvas; the
        # box of output 4 is channel 0 of slot 22 and shows x 1920..2920.
        for slot, i, start, width in ((20, 1, 1000, 920), (22, 0, 0, 1000)):
            with self.subTest(slot=slot):
                w = blocks[slot]
                self.assertEqual((w.length, w.ch < 16, w.model), (cw.SCALER_BLOCK, True,
                                                                 0x7B40 if slot == 20 else 0x7B41))
                stage = cw.out_stage(w.data, i)
                self.assertEqual((stage["out_start_h"], stage["out_h_disp"], stage["out_start_v"],
                                  stage["out_v_disp"], stage["frc_sel"]), (start, width, 100, 800, i))
                # 1080 source lines shrink to the 800 of the layer in the input stage; the
                # output stage then copies 1:1.
                self.assertEqual(struct.unpack_from("<II", w.data, 0), (65536, 1080 * 65536 // 800))
                self.assertEqual((stage["h_ratio"], stage["v_ratio"]), (65536, 65536))
                for other in set(range(4)) - {i}:
                    self.assertEqual(cw.out_stage(w.data, other)["out_h_disp"], 0, other)
                t = cw.tail(w.data)
                self.assertEqual((t["en"], t["zorder"]), (1, 0))
        # The blend of each card switches on exactly the output the layer covers, in the
        # programme bank of scene 0.
        blend = {w.slot: list(w.data) for w in cw.writes(self.events, ["OUTPUTCARD_BLENDERCFG"])
                 if w.ch == blocks.get(w.slot, w).ch}
        self.assertEqual(blend, {20: [0, 1, 0, 0], 22: [1, 0, 0, 0]})
        self.assertTrue(cw.ends_latched(self.events), "the cards are latched after the layer")
        # Input 0 (slot 0 interface 0: chip port 5) reaches the scaler of each card.
        routes = cw.routes(self.d.board)
        for slot in (20, 22):
            port = cw.OUTPUT_LANES[(slot - 20) // 2][blocks[slot].ch]
            self.assertEqual(routes.get((0, port)), cw.INPUT_LANES[0][0], (slot, routes))

    def test_the_stored_screen_announces_itself_and_runs_free_on_its_first_output(self):
        def mcu_writes(func):
            # Output cards only: the IP decoding card of slot 5 and the multiviewer card of slot
            # 60 take their network mode at the same MCU address.
            return [e for e in self.events if e["kind"] == "card_req" and e.get("op") == "write"
                    and 20 <= e["slot"] <= 58 and func in (e.get("funcs") or [])]
        ids = {e["slot"]: e.get("data") for e in mcu_writes("SUBCARD_SLOT_INTF_SCREENID")}
        # Output 1 is channel 1 of slot 20, output 4 channel 0 of slot 22; screen 2 owns them.
        self.assertEqual(ids, {20: "ff02ffff", 22: "02ffffff"})
        masks = {e["slot"]: e.get("data") for e in mcu_writes("OUTPUTCARD_GENLOCK")}
        self.assertEqual(masks, {20: "02", 22: "01"})
        resets = {e["slot"]: e.get("data") for e in mcu_writes("OUTPUTCARD_INTFACE_RST")}
        self.assertEqual(resets, {20: "02", 22: "01"})
        # No device genlock: both outputs take output 1's vertical sync (code 1 + 33).
        refs = {e["addr"]: e["data"] for e in self.events
                if e["kind"] == "reg_write" and e.get("addr") in (32 + 1, 32 + 4)}
        self.assertEqual(refs, {33: "22", 36: "22"})
        # The effect block stands in the cut position of scene 0 on both outputs.
        effect = {(w.slot, w.ch): w.data for w in cw.writes(self.events, ["OUTPUTCARD_EEFECTSWITCH"])}
        for key in ((20, 1), (22, 0)):
            self.assertIn(key, effect)
            self.assertEqual((effect[key][0], effect[key][1], effect[key][15]), (1, 0, 1), key)


def last_writes(events, slot, funcs):
    """{(function, channel): data} of the last write of each function and channel to slot."""
    return {(w.func, w.ch): w.data for w in cw.writes(events, funcs) if w.slot == slot}


def card_writes(events, slot, func):
    """The data of each write of func to slot (functions the card file names, not channels)."""
    return [e.get("data") for e in events if e["kind"] == "card_req" and e.get("op") == "write"
            and e["slot"] == slot and func in (e.get("funcs") or [])]


class OutputCardBackUnderAScreen(unittest.TestCase):
    """The output card in slot 22 is pulled and plugged back while screens use the chassis.
    Screen 2 spans output 1 (slot 20, channel 1) and output 4 (slot 22, channel 0) and holds
    layer 3 over both outputs and layer 5 on output 4 alone, over a background picture;
    screen 0 has output 0 (slot 20, channel 0) only, with layer 1. The card that comes back
    gets what it held before."""

    LAYERS = {3: (0, {"x": 1000, "y": 100, "width": 1920, "height": 800}),
              5: (1, {"x": 2100, "y": 200, "width": 960, "height": 540})}
    SCREEN_FUNCS = ["OUTPUTCARD_SCALERCFG", "OUTPUTCARD_BLENDERCFG", "OUTPUTCARD_EEFECTSWITCH"]

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        os.makedirs(os.path.join(cls.d.board, "tmp"))
        cw.install_crosspoint(cls.d.board)
        screens = {2: ("Hall", ((1, 0x7B40, 5), (4, 0x7B41, 3)), cls.LAYERS),
                   0: ("Desk", ((0, 0x7B40, 5),),
                       {1: (1, {"x": 200, "y": 0, "width": 960, "height": 540})})}
        # Screen 2 shows a background picture as well.
        os.makedirs(cls.d.data("BKGImage"))
        subprocess.run(["convert", "-size", "320x180", "xc:#336699",
                        "BMP3:" + cls.d.data("BKGImage", "wall.bmp")], check=True)
        write_json(cls.d.data("BKGList", "bkg0.json"),
                   {"bkgId": 0, "general": {"name": "wall"},
                    "data": {"image": {"fileName": "./data/BKGImage/wall.bmp", "width": 320,
                                       "height": 180}}})
        for sid, (name, outputs, layers) in screens.items():
            folder = cls.d.data("ScreenList", "Screen%d" % sid)
            write_json(os.path.join(folder, "screen.json"),
                       dict({"screenId": sid, "general": {"name": name}},
                            **({"Bkg": {"enable": 1, "bkgId": 0}} if sid == 2 else {})))
            write_json(os.path.join(folder, "screenOutMode.json"),
                       {"mosaic": {"row": 1, "column": len(outputs)},
                        "size": {"width": 1920 * len(outputs), "height": 1080, "x": 0, "y": 0}})
            for k, (o, model, itype) in enumerate(outputs):
                write_json(os.path.join(folder, "Interface", "OutInterface%d.json" % k),
                           {"interfaceId": k, "outputId": o, "x": 1920 * k, "y": 0, "width": 1920,
                            "height": 1080, "modelId": model, "interfaceType": itype})
            for z, (lid, (inp, window)) in enumerate(sorted(layers.items())):
                write_json(os.path.join(folder, "ScenePlay0", "layer%d.json" % lid),
                           {"general": {"layerId": lid, "zorder": z, "name": "L%d" % lid},
                            "source": {"sourceType": 1, "inputId": inp, "cropId": 255},
                            "window": window})
        cls.d.start()
        try:
            if not cls.d.wait_for(PROGRESS_100, 60):
                raise AssertionError("daemon did not start:\n" + cls.d.log())
            cls.before = cls.d.chassis.events() + cw.settle(cls.d.chassis, quiet=1.0,
                                                            funcs=set(cw.FUNCS))
            # A card of the same kind, blank: nothing of the old card's memory is left.
            cls.after = cls.replug({"model_id": "0x7B41", "interfaces": [3, 3, 3, 3]})
            # Then a card of the same model whose outputs are of another type.
            cls.log_mark = len(cls.d.log())
            cls.changed = cls.replug({"model_id": "0x7B41", "interfaces": [5, 5, 5, 5]})
        except AssertionError:
            cls.d.cleanup(check=False)
            raise

    @classmethod
    def replug(cls, card=None):
        """Pulls the card of slot 22 and plugs it (or card) back; the events from the plug
        until the cards fall quiet after the daemon reported the slot online."""
        ch = cls.d.chassis
        mark = len(cls.d.log())
        ch.control("unplug", slot=22)
        if not wait_until(lambda: OFFLINE_DONE in cls.d.log()[mark:], 15):
            raise AssertionError("slot 22 did not go offline:\n" + cls.d.log()[mark:])
        ch.new_events()
        mark = len(cls.d.log())
        ch.control("plug", slot=22, **({"card": card} if card else {}))
        # The report follows the re-sending.
        if not wait_until(lambda: " output on-line-Sta  Report" in cls.d.log()[mark:], 30):
            raise AssertionError("slot 22 did not come back:\n" + cls.d.log()[mark:])
        return ch.new_events() + cw.settle(ch, quiet=1.0, funcs=set(cw.FUNCS))

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def test_the_card_gets_its_layer_blocks_blends_and_effect_blocks_again(self):
        held = cw.layer_registers(self.before, 22)
        used = sorted(ch for ch, regs in held.items() if any(regs))
        self.assertEqual(len(used), 2, "layers 3 and 5 each hold a scaler on slot 22")
        # The card comes back blank: what it is sent after the plug alone must rebuild it.
        again = cw.layer_registers(self.after, 22)
        for ch in used:
            with self.subTest(scaler=ch):
                self.assertIn(ch, again, "the layer is not sent again after the re-plug")
                self.assertEqual(again[ch].hex(), held[ch].hex())
                self.assertEqual(cw.tail(again[ch])["en"], 1)
        effect = ("OUTPUTCARD_EEFECTSWITCH", 0)
        before = last_writes(self.before, 22, [effect[0]])
        self.assertIn(effect, before)
        self.assertEqual(last_writes(self.after, 22, [effect[0]]).get(effect, b"").hex(),
                         before[effect].hex(), "the effect block is not sent again")
        self.assertTrue(cw.ends_latched(self.after, set(self.SCREEN_FUNCS)),
                        "the cards are latched after the re-sending")

    def test_the_screen_announces_itself_on_the_card_again(self):
        for func, data in (("SUBCARD_SLOT_INTF_SCREENID", "02ffffff"),
                           ("OUTPUTCARD_GENLOCK", "01"), ("OUTPUTCARD_INTFACE_RST", "01")):
            with self.subTest(func=func):
                self.assertEqual(card_writes(self.before, 22, func)[-1:], [data])
                self.assertEqual(card_writes(self.after, 22, func)[-1:], [data],
                                 "not sent again after the re-plug")
        # Both outputs of the screen take output 1's vertical sync again (no device genlock).
        refs = {e["addr"]: e["data"] for e in self.after
                if e["kind"] == "reg_write" and e.get("addr") in (32 + 1, 32 + 4)}
        self.assertEqual(refs, {33: "22", 36: "22"})

    def test_the_background_picture_reaches_the_card_again(self):
        def card_write_events(events, func):
            return [(i, e) for i, e in enumerate(events) if e["kind"] == "card_req"
                    and e.get("op") == "write" and e["slot"] == 22 and func in (e.get("funcs") or [])]
        # The picture's memory and size on the card.
        self.assertEqual(card_writes(self.after, 22, "OUTPUTCARD_DMACFG")[-1:],
                         card_writes(self.before, 22, "OUTPUTCARD_DMACFG")[-1:])
        # The card joins a slot group, the picture (320 x 180, 32-bit pixels) goes to that
        # group, and the card leaves it again.
        joins = card_write_events(self.after, "SUBCARD_SLOT_GROUP")
        self.assertEqual(len(joins), 2, joins)
        (start, join), (end, leave) = joins
        group = bytes.fromhex(join["data"])[0]
        self.assertNotIn(group, (0, 0xFF))
        self.assertEqual(leave["data"], "ffffffffff")
        sent = sum(e["len"] for e in self.after[start:end] if e["kind"] == "card_req"
                   and e.get("group") == group and "OUTPUTCARD_DMADATA" in (e.get("funcs") or []))
        self.assertEqual(sent, 320 * 180 * 4)
        # The background scaler block goes out switched off, as at start-up otherwise; then the
        # screen's background is switched on.
        block = bytes.fromhex(card_writes(self.before, 22, "OUTPUTCARD_BKG_SCALER")[-1])
        scalers = card_write_events(self.after, "OUTPUTCARD_BKG_SCALER")
        self.assertTrue(scalers)
        last, again = scalers[-1][0], bytes.fromhex(scalers[-1][1]["data"])
        self.assertEqual(len(again), len(block))
        diff = [(i, block[i], again[i]) for i in range(len(block)) if block[i] != again[i]]
        self.assertEqual([(b, a) for _, b, a in diff], [(1, 0)], "only the enable differs")
        self.assertEqual([e["data"] for i, e in card_write_events(self.after, "SCREEN_BKG_EN")
                          if i > last], ["01"])

    def test_a_screen_without_an_output_there_gets_only_its_effect_block(self):
        # Screen 0's layer 1 is the slot-20 block that shows on output stage 0 (channel 0).
        held = last_writes(self.before, 20, ["OUTPUTCARD_SCALERCFG"])
        own = [k[1] for k, data in held.items() if any(data) and cw.out_stage(data, 0)["out_h_disp"]]
        self.assertEqual(len(own), 1, held)
        again = last_writes(self.after, 20, ["OUTPUTCARD_SCALERCFG", "OUTPUTCARD_BLENDERCFG",
                                             "OUTPUTCARD_EEFECTSWITCH"])
        self.assertNotIn(("OUTPUTCARD_SCALERCFG", own[0]), again)
        self.assertNotIn(("OUTPUTCARD_BLENDERCFG", own[0]), again)
        effect = last_writes(self.before, 20, ["OUTPUTCARD_EEFECTSWITCH"])[("OUTPUTCARD_EEFECTSWITCH", 0)]
        self.assertEqual(again.get(("OUTPUTCARD_EEFECTSWITCH", 0), b"").hex(), effect.hex())

    def test_a_card_with_other_output_types_leaves_the_screen(self):
        self.assertIn("output card ** interface_type_old != interface_type",
                      self.d.log()[self.log_mark:])
        folder = self.d.data("ScreenList", "Screen2", "Interface")
        self.assertEqual([read_json(os.path.join(folder, "OutInterface%d.json" % k))["outputId"]
                          for k in (0, 1)], [1, 255], "output 4 is dropped, output 1 stays")
        shown = {ch for ch, regs in cw.layer_registers(self.changed, 22).items() if any(regs)}
        self.assertEqual(shown, set(), "no layer is placed on the changed card")


if __name__ == "__main__":
    unittest.main()

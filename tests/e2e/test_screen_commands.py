"""Screen commands (class 4) against the daemon with the emulated chassis: screens created by a
client over their outputs (screen ids, free run, genlock, cut position and background colours on
the cards, the size from the interfaces), listed, read, renamed, moved to other outputs and
deleted with their folder; fade to black, freeze, clearing, the genlock phase, non-time and
automatic play, a take through the preset play, the layer cell templates; the records read back
after a restart; and bad requests answered with a code, nothing sent and no file changed."""
import json
import os
import sys
import time
import unittest

import card_writes as cw
import test_presets
from daemon_tree import SOURCE_DIR, Daemon
from test_presets import read_json, tree_files, write_json

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "chassis"))
from codec import FUNC_BY_NAME  # noqa: E402

DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
SCREEN_CLASS = 4
LAYER_CLASS = 5
PRESET_CLASS = 6
FREE_RUN_REG = 32  # back-board register of output o: 32 + o
SCREEN_COLOUR = {"R": 10, "G": 20, "B": 30}
LAYER_COLOUR = {"R": 1, "G": 2, "B": 3}
FT_LIGHT, FT_BLACK = 2, 3


def sent(events, name):
    """(slot, channel, data) of every card write of the function among events."""
    f = FUNC_BY_NAME[name]
    out = []
    for e in events:
        if e["kind"] != "card_req" or e.get("op") != "write" or name not in (e.get("funcs") or []):
            continue
        ch = (e["eff_addr"] - f.addr) // f.step if f.step and e["eff_addr"] >= f.addr else 0
        out.append((e["slot"], ch, bytes.fromhex(e.get("data") or "")))
    return out


def interfaces(*outputs):
    """Interface entries side by side, 1920 x 1080 each."""
    return [{"interfaceId": k, "outputId": o, "x": 1920 * k, "y": 0, "width": 1920, "height": 1080}
            for k, o in enumerate(outputs)]


class ScreenCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        os.makedirs(os.path.join(cls.d.board, "tmp"))
        cw.install_crosspoint(cls.d.board)
        write_json(cls.d.data("Device", "deviceBgColor.json"), {"screen": SCREEN_COLOUR, "layer": LAYER_COLOUR})
        cls.start_daemon()

    # Started, restarted and checked as the preset suite's daemon is.
    start_daemon = classmethod(test_presets.PresetCommands.start_daemon.__func__)
    restart = classmethod(test_presets.PresetCommands.restart.__func__)
    tearDownClass = classmethod(test_presets.PresetCommands.tearDownClass.__func__)
    setUp = test_presets.PresetCommands.setUp

    # -- protocol ------------------------------------------------------------------------------

    def write(self, sub, items, base=SCREEN_CLASS):
        data = items if isinstance(items, bytes) else json.dumps(items).encode()
        return self.client.call(1, 2, base, sub, data=data)

    def read(self, sub, screen=0, ident=0, base=SCREEN_CLASS):
        return self.client.call(0, 1, base, sub, args=(0, screen, ident, 0))

    def change(self, sub, items, base=SCREEN_CLASS, quiet=0.6):
        """One write; its reply and the chassis events it caused."""
        self.d.chassis.new_events()
        r = self.write(sub, items, base)
        return r, self.quiet(quiet)

    def quiet(self, quiet=0.6):
        """Events until no card write, latch or back-board register write has come for quiet
        seconds (the daemon's polls read and go on meanwhile)."""
        got = []
        last = time.monotonic()
        deadline = last + 15
        while time.monotonic() < deadline:
            new = self.d.chassis.new_events()
            got += new
            if any((e["kind"] == "card_req" and e.get("op") == "write") or e["kind"] == "latch" or
                   (e["kind"] == "reg_write" and FREE_RUN_REG <= e.get("addr", 0) < FREE_RUN_REG + 80)
                   for e in new):
                last = time.monotonic()
            elif time.monotonic() - last >= quiet:
                break
            time.sleep(0.02)
        return got

    def folder(self, sid):
        return self.d.data("ScreenList", "Screen%d" % sid)

    def create(self, sid, outputs, name="Wall", **extra):
        item = {"deviceId": 0, "screenId": sid, "name": name, "createTime": "2026-12-31 23:00:00",
                "mosaic": {"row": 1, "column": len(outputs)}, "screenInterfaces": interfaces(*outputs)}
        item.update(extra)
        return self.change(0x02, [item], quiet=0.8)

    def delete(self, sid):
        return self.change(0x03, [{"deviceId": 0, "screenId": sid}])

    def add_layer(self, sid, input_id=0, window=(100, 100, 1600, 900), name="Feed"):
        r, _ = self.change(0x02, [{
            "deviceId": 0, "screenId": sid, "general": {"layerId": -1, "zorder": -1, "name": name},
            "source": {"sourceType": 1, "inputId": input_id, "cropId": 255},
            "window": dict(zip(("x", "y", "width", "height"), window))}], base=LAYER_CLASS)
        self.assertEqual(r.ack, 0)
        return r.json()[0]["id"]

    def layers(self, sid):
        return [l["layerId"] for l in self.read(0x00, sid, base=LAYER_CLASS).json()[0]["screenLayers"]]

    # -- tests ---------------------------------------------------------------------------------

    def test_a_screen_from_creation_to_deletion(self):
        r, events = self.create(3, (1, 4), name="Hall \u00e9 \u2605 with a name longer than thirty-two")
        self.assertEqual((r.ack, r.json()), (0, [{"id": 3}]))
        # The cards learn the screen: its id on both cards' channels, the free-run reference,
        # genlock enables, the cut position and both background colours.
        ids = {(s, d) for s, _, d in sent(events, "SUBCARD_SLOT_INTF_SCREENID")}
        self.assertIn((20, bytes([255, 3, 255, 255])), ids)
        self.assertIn((22, bytes([3, 255, 255, 255])), ids)
        free_run = [(e["addr"], e["data"]) for e in events if e["kind"] == "reg_write"
                    and e.get("addr") in (FREE_RUN_REG + 1, FREE_RUN_REG + 4)]
        self.assertIn((FREE_RUN_REG + 1, "%02x" % (1 + 33)), free_run)
        self.assertIn((FREE_RUN_REG + 4, "%02x" % (1 + 33)), free_run)
        genlock = {s: d for s, _, d in sent(events, "OUTPUTCARD_GENLOCK")}
        self.assertEqual(genlock[20][0] & 0x02, 0x02)
        self.assertEqual(genlock[22][0] & 0x01, 0x01)
        self.assertTrue(sent(events, "OUTPUTCARD_EEFECTSWITCH"))
        colour = sent(events, "SCREEN_REG_BGCOLOR")
        self.assertIn((20, 1, bytes([30, 20, 10, 0])), colour)
        self.assertIn((22, 0, bytes([30, 20, 10, 0])), colour)
        self.assertIn((22, 0, bytes([3, 2, 1, 0])), sent(events, "LAYER_REG_BGCOLOR"))

        # Its size follows its interfaces; the lists cut names to 32 characters.
        mode = self.read(0x05, 3).json()[0]
        self.assertEqual(mode["size"], {"width": 3840, "height": 1080, "x": 0, "y": 0})
        self.assertEqual([i["outputId"] for i in mode["screenInterfaces"]], [1, 4])
        self.assertEqual((mode["deviceId"], mode["screenId"]), (0, 3))
        listed = {s["screenId"]: s for s in self.read(0x00).json()[0]["screens"]}
        self.assertEqual(listed[3]["name"], "Hall \u00e9 \u2605 with a name longer than")
        self.assertEqual(listed[3]["createTime"], "2026-12-31 23:00:00")
        detail = self.read(0x01, 3).json()[0]
        self.assertEqual(detail["general"]["name"], "Hall \u00e9 \u2605 with a name longer than thirty-two")
        self.assertEqual(len(detail["imageQuality"]), 8)
        self.assertEqual([(i["slotId"], i["isCardOnline"]) for i in detail["outputMode"]["screenInterfaces"]],
                         [(20, 1), (22, 1)])
        self.assertEqual(detail["presetPoll"], {"enable": 0, "presetGroupId": 0})
        self.assertEqual(detail["screenLayers"], [])
        brief = self.read(0x20, 3).json()[0]
        self.assertEqual(list(brief)[:2], ["deviceId", "screenId"])
        self.assertEqual(brief["general"]["name"], detail["general"]["name"])
        self.assertEqual(brief["outputMode"], detail["outputMode"])

        # Rename, new outputs, and a restart: the records come back.
        self.assertEqual(self.write(0x04, [{"deviceId": 0, "screenId": 3, "name": "Foyer \u00fc"}]).ack, 0)
        r, events = self.change(0x05, [{"deviceId": 0, "screenId": 3, "mosaic": {"row": 1, "column": 1},
                                        "screenInterfaces": interfaces(5)}], quiet=0.8)
        self.assertEqual(r.ack, 0)
        ids = {(s, d) for s, _, d in sent(events, "SUBCARD_SLOT_INTF_SCREENID")}
        self.assertIn((20, bytes([255, 255, 255, 255])), ids)
        self.assertIn((22, bytes([255, 3, 255, 255])), ids)
        self.assertIn((22, 1, bytes([30, 20, 10, 0])), sent(events, "SCREEN_REG_BGCOLOR"))
        self.restart()
        self.assertEqual(self.read(0x04, 3).json(), [{"deviceId": 0, "screenId": 3, "name": "Foyer \u00fc"}])
        mode = self.read(0x05, 3).json()[0]
        self.assertEqual((mode["size"]["width"], [i["outputId"] for i in mode["screenInterfaces"]]), (1920, [5]))

        # Deleting it clears its outputs and removes its folder.
        r, events = self.delete(3)
        self.assertEqual(r.ack, 0)
        self.assertIn((22, bytes([255, 255, 255, 255])),
                      {(s, d) for s, _, d in sent(events, "SUBCARD_SLOT_INTF_SCREENID")})
        self.assertFalse(os.path.exists(self.folder(3)))
        self.assertEqual(self.read(0x04, 3).ack, 16)
        self.assertNotIn(3, [s["screenId"] for s in self.read(0x00).json()[0]["screens"]])

    def test_two_screens_in_one_create_answer_the_second_and_ids_out_of_range_make_nothing(self):
        items = [{"deviceId": 0, "screenId": -1, "name": "A", "mosaic": {"row": 1, "column": 1},
                  "screenInterfaces": interfaces(8)},
                 {"deviceId": 0, "screenId": -1, "name": "B", "mosaic": {"row": 1, "column": 1},
                  "screenInterfaces": interfaces(9)}]
        r = self.write(0x02, items)
        self.assertEqual(r.ack, 0)
        second = r.json()[0]["id"]
        names = {s["screenId"]: s["name"] for s in self.read(0x00).json()[0]["screens"]}
        self.assertEqual(names[second], "B")
        self.assertIn("A", names.values())
        before = sorted(os.listdir(self.d.data("ScreenList")))
        for sid in (255, 256, 300, -2, 1e12):
            with self.subTest(screenId=sid):
                r, events = self.create(sid, (10,))
                self.assertEqual(r.ack, 16)
                self.assertEqual(sent(events, "SUBCARD_SLOT_INTF_SCREENID"), [])
        self.assertEqual(sorted(os.listdir(self.d.data("ScreenList"))), before)
        for sid in list(names):
            if names[sid] in ("A", "B"):
                self.assertEqual(self.delete(sid)[0].ack, 0)

    def test_fade_to_black_freeze_and_clear(self):
        self.assertEqual(self.create(6, (2,))[0].ack, 0)
        self.add_layer(6, window=(0, 0, 1920, 1080))
        self.add_layer(6, input_id=1, window=(100, 100, 800, 600), name="PiP")
        # Type 0 fades the programme to black, 1 lights it again.
        for ftb_type, mode in ((0, FT_BLACK), (1, FT_LIGHT)):
            r, events = self.change(0x09, [{"deviceId": 0, "screenId": 6, "type": ftb_type}])
            self.assertEqual(r.ack, 0)
            ftb = sent(events, "OUTPUTCARD_SCREENFTB")
            self.assertEqual([(s, d) for s, _, d in ftb], [(20, bytes([mode]))])
            self.assertTrue(any(e["kind"] == "latch" for e in events))
        for enable in (1, 0):
            r, events = self.change(0x0a, [{"deviceId": 0, "screenId": 6, "enable": enable}])
            self.assertEqual(r.ack, 0)
            freezes = [d for s, _, d in sent(events, "OUTPUTCARD_LAYERFREEZE") if s == 20]
            self.assertGreaterEqual(len(freezes), 2)
            self.assertEqual({d for d in freezes}, {bytes([enable])})
        self.assertEqual(len(self.layers(6)), 2)
        r, events = self.change(0x11, [{"deviceId": 0, "screenId": 6}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.layers(6), [])
        self.assertTrue(sent(events, "OUTPUTCARD_SCALERCFG"))
        self.assertEqual([f for f in os.listdir(os.path.join(self.folder(6), "ScenePlay0"))
                          if f.startswith("layer")], [])
        self.assertEqual(self.delete(6)[0].ack, 0)

    def test_gamma_and_image_quality_reach_every_card_of_the_screen(self):
        self.assertEqual(self.create(4, (2, 6))[0].ack, 0)
        r, events = self.change(0x0d, [{"deviceId": 0, "screenId": 4, "gamma": 30}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sorted((s, d) for s, _, d in sent(events, "SUBCARD_SLOT_SCREEN_GAMMA")),
                         [(20, bytes([4, 30, 0])), (22, bytes([4, 30, 0]))])
        self.assertTrue(any(e["kind"] == "latch" for e in events))
        self.assertEqual(read_json(os.path.join(self.folder(4), "screen.json"))["gamma"], 30)
        for o in (2, 6):
            self.assertEqual(read_json(self.d.data("Output", "output%d.json" % o))["gamma"]["gamma"], 30)
        r, events = self.change(0x0e, [{"deviceId": 0, "screenId": 4, "brightness": {"all": 60, "R": 61, "G": 62, "B": 63}}])
        self.assertEqual(r.ack, 0)
        csc = sent(events, "SUBCARD_SLOT_SCREEN_CSC")
        self.assertEqual(sorted(s for s, _, _ in csc), [20, 22])
        # The screen id, then brightness all, R, G, B; the groups not asked for go as all ones.
        self.assertEqual(csc[0][2][:5], bytes([4, 60, 61, 62, 63]))
        self.assertEqual(csc[0][2][5:7], b"\xff\xff")
        used = read_json(os.path.join(self.folder(4), "screen.json"))
        stored = [read_json(os.path.join(self.folder(4), "ImageQuality", "imagequality%d.json" % k))["imageQuality"]
                  for k in range(8)]
        chosen = [q for q in stored if q["imageQualityMode"] == used["usedImageQualityMode"]
                  and q["eyeCare"] == used["usedEyeCare"]][0]
        self.assertEqual(chosen["brightness"], {"all": 60, "R": 61, "G": 62, "B": 63})
        # Switching the mode recalls that mode's stored preset on the cards.
        r, events = self.change(0x0e, [{"deviceId": 0, "screenId": 4, "imageQualityMode": 2}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(read_json(os.path.join(self.folder(4), "screen.json"))["usedImageQualityMode"], 2)
        self.assertEqual(len(sent(events, "SUBCARD_SLOT_SCREEN_CSC")), 2)
        self.assertEqual(self.delete(4)[0].ack, 0)

    def test_genlock_phase_and_cell_templates_survive_a_restart(self):
        self.assertEqual(self.create(7, (3,))[0].ack, 0)
        r, events = self.change(0x18, [{"deviceId": 0, "screenId": 7, "phaseEn": 1, "phaseOffset": -1200}])
        self.assertEqual(r.ack, 0)
        # The device runs without genlock here: the phase is stored, nothing reaches the cards.
        self.assertEqual(sent(events, "SCREEN_GENLOCKPHASE"), [])
        self.assertEqual(read_json(os.path.join(self.folder(7), "screen.json"))["genlockPhase"],
                         {"phaseEn": 1, "phaseOffset": -1200})
        cells = self.read(0x27).json()
        self.assertEqual(len(cells), 1)
        # New cells take the lowest free ids; the first eight can never be deleted.
        made = []
        while not made or made[-1] < 8:
            r = self.write(0x28, [{"id": -1, "name": "Quad \u00e9 %d" % len(made), "cells": []}])
            self.assertEqual(r.ack, 0)
            made.append(r.json()[0]["id"])
        cell = made[-1]
        self.assertEqual(self.write(0x28, []).json(), [{"id": 255}])
        self.restart()
        self.assertEqual(self.read(0x18, 7).json(),
                         [{"phaseEn": 1, "phaseOffset": -1200, "deviceId": 0, "screenId": 7}])
        listed = self.read(0x27).json()[0]["cellList"]
        self.assertIn(cell, [c["id"] for c in listed])
        self.assertEqual(self.write(0x29, [{"id": cell}]).ack, 0)
        self.assertNotIn(cell, [c["id"] for c in self.read(0x27).json()[0]["cellList"]])
        self.assertEqual(self.write(0x29, [{"id": 0}]).ack, 16)  # the fixed cells stay
        self.assertEqual(self.delete(7)[0].ack, 0)

    def test_non_time_and_automatic_play_and_a_take_through_the_presets(self):
        self.assertEqual(self.create(5, (6,))[0].ack, 0)
        self.add_layer(5, window=(0, 0, 1920, 1080), name="Stage")
        # Non-time on: the programme is kept as the non-time set.
        r = self.write(0x12, [{"deviceId": 0, "screenId": 5, "enNonTime": 1, "manualPlay": 0}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(read_json(os.path.join(self.folder(5), "screen.json"))["nonTime"], 1)
        detail = self.read(0x13, 5).json()[0]
        self.assertEqual((detail["screenId"], detail["en_non_time"]), (5, 1))
        self.assertEqual([l["general"]["name"] for l in detail["layers"]], ["Stage"])
        self.assertEqual(list(detail["layers"][0])[-1], "source")
        self.assertIn("connectCapacity", detail["layers"][0]["source"])
        # Automatic play builds a new non-time set; manual play takes it on air.
        auto = [{"general": {"layerId": 0, "zorder": 0, "name": "Auto \u00e9"},
                 "source": {"sourceType": 1, "inputId": 0, "cropId": 255},
                 "window": {"x": 0, "y": 0, "width": 960, "height": 540}}]
        self.assertEqual(self.write(0x19, [{"deviceId": 0, "screenId": 5, "layers": auto}]).ack, 0)
        self.assertEqual([l["general"]["name"] for l in self.read(0x13, 5).json()[0]["layers"]], ["Auto \u00e9"])
        r, events = self.change(0x12, [{"deviceId": 0, "screenId": 5, "enNonTime": 1, "manualPlay": 1}], quiet=1.0)
        self.assertEqual(r.ack, 0)
        blocks = [d for s, _, d in sent(events, "OUTPUTCARD_SCALERCFG") if d != bytes(cw.SCALER_BLOCK)]
        self.assertTrue(blocks)
        self.assertTrue(any(e["kind"] == "latch" for e in events))
        # Off again; a stored preset is recalled through the preset play.
        self.assertEqual(self.write(0x12, [{"deviceId": 0, "screenId": 5, "enNonTime": 0}]).ack, 0)
        self.assertEqual(read_json(os.path.join(self.folder(5), "screen.json"))["nonTime"], 0)
        r = self.write(0x02, [{"deviceId": 0, "screenId": 5, "presetId": -1, "overWrite": 0, "name": "P"}],
                       base=PRESET_CLASS)
        self.assertEqual(r.ack, 0)
        preset = r.json()[0]["id"]
        self.assertEqual(self.change(0x11, [{"deviceId": 0, "screenId": 5}])[0].ack, 0)
        self.assertEqual(self.layers(5), [])
        r, events = self.change(0x05, [{"deviceId": 0, "screenId": 5, "presetId": preset}], base=PRESET_CLASS,
                                quiet=1.0)
        self.assertEqual(r.ack, 0)
        self.assertEqual(len(self.layers(5)), 1)
        self.assertEqual(self.delete(5)[0].ack, 0)
        self.assertFalse(os.path.exists(self.d.data("preset", "Screen5", "PresetList.json")))

    def test_bad_requests_change_nothing(self):
        self.assertEqual(self.create(9, (7,))[0].ack, 0)
        self.quiet()
        before = tree_files(self.d.data("ScreenList"))
        cells = tree_files(self.d.data())
        cells = {k: v for k, v in cells.items() if k.endswith("layerCellList.json")}
        ok = {"deviceId": 0, "screenId": 9}
        big = "x" * 300
        cases = [
            # create
            (0x02, [{"deviceId": 0, "screenId": 9, "mosaic": {"row": 1, "column": 1},
                     "screenInterfaces": interfaces(11)}], 7),
            (0x02, [{"deviceId": 0, "screenId": 20, "mosaic": {"row": 1, "column": 1}}], 2),
            (0x02, [{"deviceId": 0, "screenId": "20", "mosaic": {"row": 1, "column": 1},
                     "screenInterfaces": interfaces(11)}], 2),
            (0x02, [{"deviceId": 0, "screenId": 20, "name": big, "mosaic": {"row": 1, "column": 1},
                     "screenInterfaces": interfaces(11)}], 16),
            (0x02, [{"deviceId": 0, "screenId": 20, "mosaic": {"row": "1", "column": 1},
                     "screenInterfaces": interfaces(11)}], 2),
            (0x02, [{"deviceId": 0, "screenId": 20, "mosaic": {"row": 1, "column": 1},
                     "screenInterfaces": interfaces(7)}], 16),
            (0x02, [{"deviceId": 0, "screenId": 20, "mosaic": {"row": 1, "column": 1},
                     "screenInterfaces": interfaces(80)}], 16),
            (0x02, [{"deviceId": 0, "screenId": 20, "mosaic": {"row": 1, "column": 1},
                     "screenInterfaces": [{"interfaceId": 0, "outputId": 11, "width": "wide"}]}], 2),
            (0x02, {"not": "an array"}, 2),
            # delete
            (0x03, [{"deviceId": 0, "screenId": 44}], 16),
            (0x03, [{"deviceId": 0, "screenId": 9 + 256}], 16),
            (0x03, [{"deviceId": 0}], 2),
            (0x03, [{"screenId": 9}], 2),
            (0x03, [{"deviceId": 0, "screenId": "9"}], 2),
            # rename
            (0x04, [dict(ok, name=big)], 16),
            (0x04, [dict(ok, name=5)], 2),
            (0x04, [ok], 2),
            (0x04, [{"deviceId": 0, "screenId": 265, "name": "n"}], 16),
            (0x04, [{"deviceId": 0, "screenId": 44, "name": "n"}], 16),
            # output mode
            (0x05, [dict(ok, mosaic={"row": 1, "column": 1})], 16),
            (0x05, [dict(ok, mosaic={"row": 1, "column": 1}, screenInterfaces=interfaces(7, 7))], 16),
            (0x05, [dict(ok, mosaic={"row": 1, "column": 1}, screenInterfaces=interfaces(300))], 16),
            (0x05, [dict(ok, mosaic={"row": 1000, "column": 1}, screenInterfaces=interfaces(7))], 16),
            (0x05, [dict(ok, mosaic={"row": 1, "column": 1}, screenInterfaces="7")], 2),
            (0x05, [{"deviceId": 0, "screenId": 44, "mosaic": {"row": 1, "column": 1},
                     "screenInterfaces": interfaces(11)}], 7),
            (0x05, b"[{", 16),
            # outputs
            (0x07, [dict(ok, outputId=80)], 16),
            (0x07, [{"deviceId": 0, "screenId": 44, "outputId": 1}], 16),
            (0x08, [dict(ok, outputId=7 + 256)], 16),
            (0x08, [dict(ok, outputId="7")], 2),
            (0x08, [ok], 16),
            (0x08, [dict(ok, outputId=12)], 7),
            # fade to black, freeze, background
            (0x09, [dict(ok, type=2)], 16),
            (0x09, [dict(ok, type="1")], 2),
            (0x09, [ok], 16),
            (0x09, [{"deviceId": 0, "screenId": 9 + 256, "type": 1}], 16),
            (0x0a, [dict(ok, enable=1.5)], 2),
            (0x0a, [dict(ok, enable=-1)], 16),
            (0x0b, [dict(ok, bkgId=5000, enable=1)], 16),
            (0x0b, [dict(ok, bkgId=3, enable=1)], 7),
            (0x0b, [dict(ok, enable=1)], 16),
            # clear
            (0x11, [{"deviceId": 0, "screenId": 44}], 16),
            (0x11, b"nonsense", 16),
            # non-time and automatic play
            (0x12, [dict(ok, enNonTime=2)], 16),
            (0x12, [dict(ok, enNonTime="1")], 2),
            (0x12, [ok], 2),
            (0x12, [{"deviceId": 0, "enNonTime": 1}], 16),
            (0x12, [{"deviceId": 0, "screenId": 9 + 256, "enNonTime": 1}], 16),
            (0x12, b"{", 7),
            (0x19, [dict(ok, layers=[{"source": {"sourceType": 1, "inputId": 400}}])], 16),
            (0x19, [dict(ok, layers=[{"source": {"sourceType": 1, "inputId": 0},
                                      "window": {"x": 0, "y": 0, "width": "w", "height": 10}}])], 2),
            (0x19, [dict(ok, layers="none")], 2),
            # genlock phase
            (0x18, [dict(ok, phaseEn=2)], 16),
            (0x18, [dict(ok, phaseOffset=1e12)], 16),
            (0x18, [dict(ok, phaseOffset="5")], 2),
            (0x18, [{"deviceId": 0, "phaseEn": 1}], 16),
            # gamma and image quality
            (0x0d, [ok], 16),
            (0x0d, [dict(ok, gamma="30")], 2),
            (0x0d, [dict(ok, gamma=70000)], 16),
            (0x0d, [{"deviceId": 0, "screenId": 44, "gamma": 30}], 16),
            (0x0e, [dict(ok, brightness={"all": 500})], 16),
            (0x0e, [dict(ok, brightness={"all": "x"})], 2),
            (0x0e, [dict(ok, imageQualityMode=9)], 16),
            (0x0e, [{"deviceId": 0, "imageQualityMode": 1}], 16),
            # cells
            (0x28, [{"id": 999, "name": "far"}], 16),
            (0x29, [{"id": 3}], 16),
            (0x29, b"[", 7),
        ]
        self.d.chassis.new_events()
        for sub, items, ack in cases:
            with self.subTest(sub=hex(sub), items=items):
                r = self.write(sub, items)
                self.assertEqual((r.ack, r.data), (ack, b""))
        r = self.client.call(1, 2, SCREEN_CLASS, 0x04, data=b'[{"deviceId":0,"screenId":9,"name":"bad \xff"}]')
        self.assertEqual(r.ack, 16)
        for sub in (0x01, 0x04, 0x05, 0x13, 0x18, 0x20):
            with self.subTest(read=hex(sub)):
                self.assertEqual(self.read(sub, 44).ack, 16)
        events = self.quiet()
        writes = [e for e in events if e["kind"] == "card_req" and e.get("op") == "write"]
        self.assertEqual(writes, [])
        self.assertEqual(tree_files(self.d.data("ScreenList")), before)
        self.assertEqual({k: v for k, v in tree_files(self.d.data()).items() if k.endswith("layerCellList.json")},
                         cells)
        self.assertTrue(self.d.running())
        self.assertEqual(self.delete(9)[0].ack, 0)


if __name__ == "__main__":
    unittest.main()

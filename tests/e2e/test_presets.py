"""Preset commands (class 6) against the daemon with the emulated chassis and a screen from
fixture files: presets made from the screen's layers, listed and read, recalled by cut and by
fade with the layer blocks of the layers they hold, renamed, copied and deleted; groups and
polling; the preset files read back after a restart; and bad requests refused with nothing
sent to the cards and no file changed."""
import json
import os
import time
import unittest

import card_writes as cw
from served import ServedDaemonCase
LAYER_CLASS = 5
PRESET_CLASS = 6
TAKE_FUNCS = cw.LAYER_FUNCS | {"OUTPUTCARD_EEFECTSWITCH"}


def write_json(path, obj):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(obj, f)


def read_json(path):
    with open(path) as f:
        return json.load(f)


def screen_fixture(d):
    """Screen 0 over outputs 0 and 1 (slot 20), side by side."""
    folder = d.data("ScreenList", "Screen0")
    write_json(os.path.join(folder, "screen.json"), {"screenId": 0, "general": {"name": "Wall"}})
    write_json(os.path.join(folder, "screenOutMode.json"),
               {"mosaic": {"row": 1, "column": 2},
                "size": {"width": 3840, "height": 1080, "x": 0, "y": 0}})
    for k in (0, 1):
        write_json(os.path.join(folder, "Interface", "OutInterface%d.json" % k),
                   {"interfaceId": k, "outputId": k, "x": 1920 * k, "y": 0, "width": 1920,
                    "height": 1080, "modelId": 0x7B40, "interfaceType": 5})


def tree_files(root):
    """{path: content} of every file under root."""
    out = {}
    for base, _, files in os.walk(root):
        for name in files:
            p = os.path.join(base, name)
            with open(p, "rb") as f:
                out[p] = f.read()
    return out


class PresetCommands(ServedDaemonCase):
    @classmethod
    def prepare(cls, d):
        screen_fixture(d)

    # -- protocol ------------------------------------------------------------------------------

    def write(self, sub, items, base=PRESET_CLASS):
        return self.client.call(1, 2, base, sub, data=json.dumps(items).encode())

    def read(self, sub, screen=0, ident=0, base=PRESET_CLASS):
        return self.client.call(0, 1, base, sub, args=(0, screen, ident, 0))

    def change(self, sub, items, base=PRESET_CLASS, quiet=0.6):
        """One write; its acknowledge and the layer and effect writes it caused."""
        self.d.chassis.new_events()
        r = self.write(sub, items, base)
        events = cw.settle(self.d.chassis, quiet=quiet, funcs=TAKE_FUNCS)
        return r, cw.writes(events, TAKE_FUNCS), events

    def list_file(self):
        return read_json(self.d.data("preset", "Screen0", "PresetList.json"))

    @staticmethod
    def blocks(sent):
        """The non-empty scaler blocks among card writes, by slot and channel."""
        return {(w.slot, w.ch): w.data for w in sent
                if w.func == "OUTPUTCARD_SCALERCFG" and w.data != bytes(cw.SCALER_BLOCK)}

    def make_layers(self):
        """Two layers on screen 0; the scaler blocks their creation sent."""
        made = {}
        for name, src, win in (("Stage \u00e9st", 0, (100, 100, 1920, 800)),
                               ("Wide cam", 1, (2400, 200, 1000, 600))):
            r, sent, _ = self.change(0x02, [{
                "deviceId": 0, "screenId": 0,
                "general": {"layerId": -1, "zorder": -1, "name": name},
                "source": {"sourceType": 1, "inputId": src, "cropId": 255},
                "window": dict(zip(("x", "y", "width", "height"), win))}], base=LAYER_CLASS)
            self.assertEqual(r.ack, 0, name)
            made.update(self.blocks(sent))
        return made

    def clear_layers(self):
        for layer in self.read(0x00, base=LAYER_CLASS).json()[0]["screenLayers"]:
            r, _, _ = self.change(0x03, [{"deviceId": 0, "screenId": 0, "layerId": layer["layerId"]}],
                                  base=LAYER_CLASS)
            self.assertEqual(r.ack, 0)

    # -- tests ---------------------------------------------------------------------------------

    def test_a_preset_from_snapshot_to_recall_and_restart(self):
        created = self.make_layers()
        self.assertEqual(len(created), 2)
        r = self.write(0x02, [{"deviceId": 0, "screenId": 0, "presetId": -1, "overWrite": 0,
                               "name": "Morning \u00e9", "createTime": "2026-12-31 21:00"}])
        self.assertEqual((r.ack, r.json()), (0, [{"id": 0}]))
        stored = self.list_file()
        self.assertEqual(stored["screen"]["screenId"], 0)
        self.assertEqual(len(stored["screen"]["InterfaceList"]), 2)
        entry = stored["presets"][0]
        self.assertEqual((entry["presetId"], entry["name"]), (0, "Morning \u00e9"))
        self.assertEqual([l["general"]["name"] for l in entry["layers"]], ["Stage \u00e9st", "Wide cam"])
        presets = self.read(0x00).json()[0]["presets"]
        self.assertEqual([(p["presetId"], p["name"]) for p in presets], [(0, "Morning \u00e9")])
        detail = self.read(0x01, 0, 0).json()[0]
        self.assertEqual([l["window"]["x"] for l in detail["layers"]], [100, 2400])
        self.assertEqual(list(detail["layers"][0])[-1], "source")

        # Cut: an empty screen gets the preset's layers with the blocks their creation sent.
        self.clear_layers()
        self.assertEqual(self.write(0x10, [{"deviceId": 0, "effectEnable": 0, "effectTime": 3}]).ack, 0)
        r, sent, events = self.change(0x05, [{"deviceId": 0, "screenId": 0, "presetId": 0}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.blocks(sent), created)
        self.assertTrue(cw.ends_latched(events, TAKE_FUNCS))
        self.assertEqual([l["name"] for l in self.read(0x00, base=LAYER_CLASS).json()[0]["screenLayers"]],
                         ["Stage \u00e9st", "Wide cam"])

        # Fade: the preset is built as the preview with the same windows, then the effect runs
        # from 0 to 128 and the scene slots swap.
        self.clear_layers()
        self.assertEqual(self.write(0x10, [{"deviceId": 0, "effectEnable": 1, "effectTime": 3}]).ack, 0)
        r, sent, events = self.change(0x05, [{"deviceId": 0, "screenId": 0, "presetId": 0}], quiet=1.0)
        self.assertEqual(r.ack, 0)
        geometry = lambda blocks: sorted(tuple(cw.out_stage(b, i)["out_start_h"] for i in range(4)) +
                                         tuple(cw.out_stage(b, i)["out_h_disp"] for i in range(4))
                                         for b in blocks.values())
        self.assertEqual(geometry(self.blocks(sent)), geometry(created))
        steps = [w.data[1] for w in sent if w.func == "OUTPUTCARD_EEFECTSWITCH"]
        self.assertGreaterEqual(len(steps), 4)
        self.assertEqual(steps, sorted(steps))
        self.assertEqual(steps[-1], 128)
        self.assertEqual(read_json(self.d.data("ScreenList", "Screen0", "screen.json"))
                         ["switchEffect"]["PlayPGMIndex"], 1)

        # Rename, copy, and a restart: the files are read back whole.
        self.assertEqual(self.write(0x04, [{"deviceId": 0, "screenId": 0, "presetId": 0,
                                            "name": "Evening \u2605"}]).ack, 0)
        r = self.write(0x0d, [{"deviceId": 0, "screenId": 0, "presetId": 0, "name": "Copy A"}])
        self.assertEqual((r.ack, r.json()), (0, [{"id": 1}]))
        before = [self.read(0x01, 0, i).json() for i in (0, 1)]
        self.restart()
        self.assertEqual([self.read(0x01, 0, i).json() for i in (0, 1)], before)
        self.assertEqual([(p["presetId"], p["name"]) for p in self.read(0x00).json()[0]["presets"]],
                         [(0, "Evening \u2605"), (1, "Copy A")])
        self.assertEqual(self.read(0x10).json(), [{"effectEnable": 1, "effectTime": 3, "deviceId": 0}])

        # Delete both: the list file goes with the last.
        for pid in (1, 0):
            self.assertEqual(self.write(0x03, [{"deviceId": 0, "screenId": 0, "presetId": pid}]).ack, 0)
        self.assertFalse(os.path.exists(self.d.data("preset", "Screen0", "PresetList.json")))

    def test_groups_and_polling(self):
        if not self.read(0x00, base=LAYER_CLASS).json()[0]["screenLayers"]:
            self.make_layers()
        ids = []
        for name in ("Poll A", "Poll B"):
            r = self.write(0x02, [{"deviceId": 0, "screenId": 0, "presetId": -1, "overWrite": 0,
                                   "name": name}])
            self.assertEqual(r.ack, 0)
            ids.append(r.json()[0]["id"])
        r = self.write(0x07, [{"deviceId": 0, "screenId": 0, "presetGroupId": -1, "name": "Loop",
                               "time": 1, "presets": [{"presetId": ids[0], "zorder": 0},
                                                      {"presetId": ids[1], "zorder": 1}]}])
        self.assertEqual(r.ack, 0)
        group = r.json()[0]["id"]
        self.assertEqual(self.read(0x09, 0, group).json()[0]["presets"],
                         [{"presetId": ids[0], "zorder": 0, "name": "Poll A"},
                          {"presetId": ids[1], "zorder": 1, "name": "Poll B"}])
        self.assertEqual(self.write(0x10, [{"deviceId": 0, "effectEnable": 0, "effectTime": 5}]).ack, 0)
        self.d.chassis.new_events()
        start = time.monotonic()
        self.assertEqual(self.write(0x0c, [{"deviceId": 0, "screenId": 0, "enable": 1,
                                            "presetGroupId": group}]).ack, 0)
        # Each recall of a cut take freezes the programme first: count the takes by those
        # bursts, one group time apart.
        events = []
        while time.monotonic() - start < 3.6:
            events += self.d.chassis.new_events()
            time.sleep(0.05)
        self.assertEqual(self.write(0x0c, [{"deviceId": 0, "screenId": 0, "enable": 0,
                                            "presetGroupId": group}]).ack, 0)
        self.assertEqual(self.read(0x0c).json(),
                         [{"devicedId": 0, "screenId": 0, "enable": 0, "presetGroupId": group}])
        bursts = self.take_bursts(events)
        self.assertGreaterEqual(len(bursts), 3)
        self.assertLessEqual(len(bursts), 5)
        gaps = [b - a for a, b in zip(bursts, bursts[1:])]
        for g in gaps:
            self.assertGreater(g, 700)
            self.assertLess(g, 1600)
        # Off: no further take.
        cw.settle(self.d.chassis, funcs=TAKE_FUNCS)
        time.sleep(1.5)
        self.assertEqual(self.take_bursts(self.d.chassis.new_events()), [])
        self.assertEqual(read_json(self.d.data("preset", "Screen0", "PollPreset.json")),
                         {"enable": 0, "groupId": group})

    @staticmethod
    def take_bursts(events):
        """Times (ms) of the first static-frame write of each cut take (freezes 300 ms apart or
        more count as separate takes)."""
        times = []
        for e in events:
            for w in cw.writes([e], {"OUTPUTCARD_LAYERFREEZE"}):
                if w.data == b"\x01":
                    t = e["t"]
                    if not times or t - times[-1] > 300:
                        times.append(t)
        return times

    def test_bad_requests_change_nothing(self):
        r = self.write(0x02, [{"deviceId": 0, "screenId": 0, "presetId": 5, "overWrite": 0, "name": "keep"}])
        self.assertEqual(r.ack, 0)
        cw.settle(self.d.chassis, funcs=TAKE_FUNCS)
        before = tree_files(self.d.data("preset"))
        cases = [
            (0x02, [{"deviceId": 0, "screenId": 0, "presetId": 5, "overWrite": 0}], 18),
            (0x02, [{"deviceId": 0, "screenId": 0, "presetId": -1, "name": "no mode"}], 7),
            (0x02, [{"deviceId": 0, "screenId": 0, "presetId": 1, "overWrite": 0, "name": "x" * 33}], 16),
            (0x02, [{"deviceId": 0, "screenId": 0, "presetId": 1, "overWrite": 0, "name": 12}], 2),
            (0x02, [{"deviceId": 0, "screenId": 9, "presetId": 1, "overWrite": 0}], 16),
            (0x02, [{"deviceId": 0, "screenId": 0, "presetId": 400, "overWrite": 0}], 16),
            (0x03, [{"deviceId": 0, "screenId": 0, "presetId": 77}], 7),
            (0x05, [{"deviceId": 0, "screenId": 0, "presetId": 77}], 7),
            (0x05, [{"deviceId": 0, "screenId": 0, "presetId": "5"}], 2),
            (0x07, [{"deviceId": 0, "screenId": 0, "presetGroupId": 4, "name": "G", "time": 1, "presets": []}], 16),
            (0x07, [{"deviceId": 0, "screenId": 0, "presetGroupId": -1, "name": "G", "time": 1,
                     "presets": [{"presetId": "5", "zorder": 0}]}], 2),
            (0x08, [{"deviceId": 0, "screenId": 0, "presetGroupId": 33}], 16),
            (0x0a, [{"deviceId": 0, "screenId": 0, "presetGroupId": 33, "presetId": 5}], 16),
            (0x0c, [{"deviceId": 0, "screenId": 0, "enable": 3, "presetGroupId": 0}], 16),
            (0x0d, [{"deviceId": 0, "screenId": 0, "presetId": 77, "name": "c"}], 7),
            (0x10, [{"deviceId": 0, "effectTime": 1000}], 16),
        ]
        for sub, items, ack in cases:
            with self.subTest(sub=sub, items=items):
                self.assertEqual(self.write(sub, items).ack, ack)
        r = self.client.call(1, 2, PRESET_CLASS, 0x04, data=b'[{"screenId":0,"presetId":5,"name":"bad \xff"}]')
        self.assertEqual(r.ack, 16)
        events = cw.settle(self.d.chassis, funcs=TAKE_FUNCS)
        self.assertEqual(cw.writes(events, TAKE_FUNCS), [])
        self.assertEqual(tree_files(self.d.data("preset")), before)
        self.assertEqual(self.write(0x03, [{"deviceId": 0, "screenId": 0, "presetId": 5}]).ack, 0)


if __name__ == "__main__":
    unittest.main()

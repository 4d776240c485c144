"""Layer commands (class 5) against the daemon with the emulated chassis and a screen from
fixture files: list, create, move, resize, re-source, freeze, lock, order and delete; the layer
files follow each change, the cards are latched after it, and bad requests are refused with
nothing sent to the cards and nothing saved."""
import json
import os
import time
import unittest

import card_writes as cw
from daemon_tree import SOURCE_DIR, Daemon
from served import ServedDaemonCase

DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
LAYER_CLASS = 5


def write_json(path, obj):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(obj, f)


def read_json(path):
    with open(path) as f:
        return json.load(f)


def read_text(path):
    with open(path) as f:
        return f.read()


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


class LayerCommands(ServedDaemonCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        os.makedirs(os.path.join(cls.d.board, "tmp"))
        cw.install_crosspoint(cls.d.board)
        screen_fixture(cls.d)
        cls.start_daemon()

    def write(self, sub, items):
        return self.client.call(1, 2, LAYER_CLASS, sub, data=json.dumps(items).encode())

    def read(self, sub, screen=0, layer=0):
        return self.client.call(0, 1, LAYER_CLASS, sub, args=(0, screen, layer, 0))

    def layer_file(self, layer_id):
        return self.d.data("ScreenList", "Screen0", "ScenePlay0", "layer%d.json" % layer_id)

    def drain(self):
        self.d.chassis.new_events()

    def change(self, sub, items):
        """Sends one layer write; its acknowledge, then its card writes up to the cards falling
        quiet, and whether a global update ended them."""
        self.drain()
        r = self.write(sub, items)
        events = cw.settle(self.d.chassis)
        return r, cw.writes(events, cw.LAYER_FUNCS), cw.ends_latched(events)

    def assertBlock(self, w, stages, blend, zorder=0, freeze=0, src_cap=0):
        """A layer block on slot 20: stages {output i: (start x, width, start y, height)}, the
        others empty, and its tail."""
        self.assertEqual((w.func, w.slot, w.length, w.model),
                         ("OUTPUTCARD_SCALERCFG", 20, cw.SCALER_BLOCK, 0x7B40))
        for i in range(4):
            st = cw.out_stage(w.data, i)
            got = (st["out_start_h"], st["out_h_disp"], st["out_start_v"], st["out_v_disp"])
            self.assertEqual(got, stages.get(i, (0, 0, 0, 0)), "output stage %d" % i)
        t = cw.tail(w.data)
        self.assertEqual((t["en"], t["blend"], t["zorder"], t["freeze"], t["src_cap"]),
                         (1, blend, zorder, freeze, src_cap))

    def test_a_layer_from_creation_to_deletion(self):
        self.assertEqual(self.read(0x00).json(),
                         [{"deviceId": 0, "screenId": 0, "screenLayers": []}])
        r, sent, latched = self.change(0x02, [{
            "deviceId": 0, "screenId": 0,
            "general": {"layerId": -1, "zorder": -1, "name": "Camera"},
            "source": {"sourceType": 1, "inputId": 0, "cropId": 255},
            "window": {"x": 100, "y": 100, "width": 1920, "height": 800}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(r.json(), [{"id": 0}])
        # One scaler of slot 20 shows x 100..1920 on output 0 and 1920..2020 on output 1; the
        # blend follows in its own write (programme bank 1 of scene 0 on both outputs).
        self.assertEqual([w.func for w in sent], ["OUTPUTCARD_SCALERCFG", "OUTPUTCARD_BLENDERCFG"])
        scaler = sent[0].ch
        self.assertBlock(sent[0], {0: (100, 1820, 100, 800), 1: (0, 100, 100, 800)}, [0, 0, 0, 0])
        self.assertEqual((sent[1].slot, sent[1].ch, list(sent[1].data)), (20, scaler, [1, 1, 0, 0]))
        self.assertTrue(latched)
        # Input 0 (slot 0 interface 0) is routed to that scaler.
        lane = cw.OUTPUT_LANES[0][scaler]
        self.assertEqual(cw.routes(self.d.board).get((0, lane)), cw.INPUT_LANES[0][0])
        stored = read_json(self.layer_file(0))
        self.assertEqual(stored["window"], {"x": 100, "y": 100, "width": 1920, "height": 800})
        self.assertEqual(stored["source"]["inputId"], 0)
        self.assertEqual(self.read(0x00).json()[0]["screenLayers"], [{"name": "Camera", "layerId": 0}])

        # Move: the old block is cleared, the new one carries its blend at once.
        r, sent, latched = self.change(0x05, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                              "x": 1000, "y": 0}])
        self.assertEqual(r.ack, 0)
        self.assertEqual([(w.func, w.ch) for w in sent],
                         [("OUTPUTCARD_SCALERCFG", scaler)] * 2 + [("OUTPUTCARD_BLENDERCFG", scaler)])
        self.assertEqual(sent[0].data, bytes(cw.SCALER_BLOCK))
        self.assertBlock(sent[1], {0: (1000, 920, 0, 800), 1: (0, 1000, 0, 800)}, [1, 1, 0, 0])
        self.assertTrue(latched)
        self.assertEqual(read_json(self.layer_file(0))["window"]["x"], 1000)

        # Resize: 2000 wide from x 1000 reaches 920 pixels into output 0 and 1080 into output 1.
        r, sent, latched = self.change(0x05, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                              "width": 2000, "height": 1080}])
        self.assertEqual(r.ack, 0)
        self.assertBlock(sent[1], {0: (1000, 920, 0, 1080), 1: (0, 1080, 0, 1080)}, [1, 1, 0, 0])
        self.assertEqual(cw.out_stage(sent[1].data, 0)["h_ratio"], 1919 * 65536 // 1999)
        self.assertTrue(latched)
        self.assertEqual(self.read(0x05, 0, 0).json(),
                         [{"deviceId": 0, "screenId": 0, "layerId": 0,
                           "window": {"x": 1000, "y": 0, "width": 2000, "height": 1080}}])
        self.assertEqual(read_json(self.layer_file(0))["window"]["width"], 2000)

        # Another source: held on a still frame while the block is rewritten, then released;
        # the scaler now takes input 1 (slot 0 interface 1, 1280 wide).
        r, sent, latched = self.change(0x06, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                              "sourceType": 1, "inputId": 1, "cropId": 255}])
        self.assertEqual(r.ack, 0)
        self.assertEqual([(w.func, w.ch, w.data.hex() if w.length == 1 else w.length) for w in sent],
                         [("OUTPUTCARD_LAYERFREEZE", scaler, "01"),
                          ("OUTPUTCARD_SCALERCFG", scaler, cw.SCALER_BLOCK),
                          ("OUTPUTCARD_IMGCTRL", scaler, "00"),
                          ("OUTPUTCARD_LAYERFREEZE", scaler, "00")])
        self.assertBlock(sent[1], {0: (1000, 920, 0, 1080), 1: (0, 1080, 0, 1080)}, [1, 1, 0, 0],
                         freeze=1)
        self.assertEqual(cw.out_stage(sent[1].data, 0)["h_ratio"], 1279 * 65536 // 1999)
        self.assertTrue(latched)
        self.assertEqual(cw.routes(self.d.board).get((0, lane)), cw.INPUT_LANES[0][1])
        self.assertEqual(self.read(0x06, 0, 0).json(),
                         [{"deviceId": 0, "screenId": 0, "layerId": 0, "sourceType": 1,
                           "sourceId": 1, "cropId": 255}])
        self.assertEqual(read_json(self.layer_file(0))["source"]["inputId"], 1)

        # Freeze reaches the card; lock stays in the file.
        r, sent, latched = self.change(0x09, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                              "enable": 1}])
        self.assertEqual(r.ack, 0)
        self.assertEqual([(w.func, w.slot, w.ch, w.data) for w in sent],
                         [("OUTPUTCARD_LAYERFREEZE", 20, scaler, b"\x01")])
        self.assertTrue(latched)
        self.assertEqual(read_json(self.layer_file(0))["general"]["isFreeze"], 1)
        r, sent, latched = self.change(0x0a, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                              "lock": 1}])
        self.assertEqual((r.ack, sent, latched), (0, [], False))
        self.assertEqual(read_json(self.layer_file(0))["general"]["lock"], 1)

        # A second layer on top, on input 4 (slot 1 interface 0, a 4K source): four scalers of
        # slot 20, one per vertical strip of 160 pixels, fed by the card's four lanes.
        r, sent, latched = self.change(0x02, [{
            "deviceId": 0, "screenId": 0, "general": {"layerId": -1},
            "source": {"sourceType": 1, "inputId": 4, "cropId": 255},
            "window": {"x": 0, "y": 0, "width": 640, "height": 360}}])
        self.assertEqual(r.json(), [{"id": 1}])
        blocks = [w for w in sent if w.func == "OUTPUTCARD_SCALERCFG"]
        strips = [w.ch for w in blocks]
        self.assertEqual(len(set(strips)), 4)
        self.assertNotIn(scaler, strips)
        for j, w in enumerate(blocks):
            self.assertBlock(w, {0: (160 * j, 160, 0, 360)}, [0, 0, 0, 0], zorder=1,
                             src_cap=strips[0] << 4 | 2)
        self.assertEqual([(w.ch, list(w.data)) for w in sent if w.func == "OUTPUTCARD_BLENDERCFG"],
                         [(ch, [1, 0, 0, 0]) for ch in strips])
        self.assertTrue(latched)
        routes = cw.routes(self.d.board)
        self.assertEqual([routes.get((0, cw.OUTPUT_LANES[0][ch])) for ch in strips],
                         list(cw.INPUT_LANES[1]))

        # The first layer to the top: both layers' scalers get their new z-order.
        r, sent, latched = self.change(0x08, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                              "layersZOrderAct": 3}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(sorted((w.func, w.ch, w.data) for w in sent),
                         sorted([("OUTPUTCARD_ZORDERCFG", ch, b"\x00") for ch in strips] +
                                [("OUTPUTCARD_ZORDERCFG", scaler, b"\x01")]))
        self.assertTrue(latched)
        self.assertEqual(self.read(0x07).json()[0]["layersZOrder"],
                         [{"layerId": 0, "zOrder": 1}, {"layerId": 1, "zOrder": 0}])
        self.assertEqual(read_json(self.layer_file(0))["general"]["zorder"], 1)

        # Delete both: each scaler gets an empty block, then the cards are latched.
        for layer_id, chans in ((0, [scaler]), (1, strips)):
            r, sent, latched = self.change(0x03, [{"deviceId": 0, "screenId": 0,
                                                   "layerId": layer_id}])
            self.assertEqual(r.ack, 0)
            self.assertEqual([(w.func, w.slot, w.ch, w.data) for w in sent],
                             [("OUTPUTCARD_SCALERCFG", 20, ch, bytes(cw.SCALER_BLOCK))
                              for ch in chans])
            self.assertTrue(latched)
            self.assertFalse(os.path.exists(self.layer_file(layer_id)))
        self.assertEqual(self.read(0x00).json()[0]["screenLayers"], [])

    def test_bad_requests_change_nothing(self):
        r = self.write(0x02, [{"deviceId": 0, "screenId": 0, "general": {"layerId": 7},
                               "source": {"sourceType": 1, "inputId": 0, "cropId": 255},
                               "window": {"x": 0, "y": 0, "width": 100, "height": 100}}])
        self.assertEqual(r.json(), [{"id": 7}])
        before = read_text(self.layer_file(7))
        cw.settle(self.d.chassis)
        cases = [
            (0x05, [{"deviceId": 0, "screenId": 0, "width": 10}], 2),
            (0x05, [{"deviceId": 0, "screenId": 0, "layerId": 7, "width": 0}], 16),
            (0x05, [{"deviceId": 0, "screenId": 0, "layerId": 7, "height": -4}], 16),
            (0x05, [{"deviceId": 0, "screenId": 0, "layerId": 7, "width": "wide"}], 16),
            (0x05, [{"deviceId": 0, "screenId": 9, "layerId": 7, "width": 10}], 16),
            (0x05, [{"deviceId": 0, "screenId": 0, "layerId": 8, "width": 10}], 16),
            (0x06, [{"deviceId": 0, "screenId": 0, "layerId": 7, "sourceType": 1,
                     "inputId": 160}], 16),
            (0x06, [{"deviceId": 0, "screenId": 0, "layerId": 7, "sourceType": 3,
                     "streamId": 12}], 16),
            (0x09, [{"deviceId": 0, "screenId": 0, "layerId": 7}], 2),
            (0x02, [{"deviceId": 0, "screenId": 0}], 2),
            (0x02, [{"deviceId": 0, "screenId": 4, "general": {"layerId": -1}}], 16),
            (0x02, [{"deviceId": 0, "screenId": 0, "general": {"layerId": 7}}], 7),
            (0x03, [{"deviceId": 0, "screenId": 0, "layerId": 8}], 7),
        ]
        for sub, items, ack in cases:
            with self.subTest(sub=sub, items=items):
                self.assertEqual(self.write(sub, items).ack, ack)
        events = cw.settle(self.d.chassis)
        self.assertEqual(cw.writes(events, cw.LAYER_FUNCS), [])
        self.assertEqual(cw.latch_pairs(events), 0)
        self.assertEqual(read_text(self.layer_file(7)), before)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.layer_file(7)))), ["layer7.json"])
        self.assertEqual(self.write(0x03, [{"deviceId": 0, "screenId": 0, "layerId": 7}]).ack, 0)


if __name__ == "__main__":
    unittest.main()

"""Layer commands (class 5) against the daemon with the emulated chassis and a screen from
fixture files: list, create, move, resize, re-source, freeze, lock, order and delete; the layer
files follow each change, the cards are latched after it, and bad requests are refused with
nothing sent to the cards and nothing saved."""
import json
import os
import time
import unittest

from daemon_tree import SOURCE_DIR, Daemon
from test_protocol import Client, port_holders, ports_free

PROGRESS_100 = "Device init status rate(100)"
DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
LAYER_CLASS = 5
# Card functions of the layer operations.
LAYER_FUNCS = {"OUTPUTCARD_SCALERCFG", "OUTPUTCARD_ZORDERCFG", "OUTPUTCARD_IMGCTRL",
               "OUTPUTCARD_SRCTYPE", "OUTPUTCARD_PURECOLOR", "OUTPUTCARD_BLENDERCFG",
               "OUTPUTCARD_LAYERFREEZE"}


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


class LayerCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not ports_free():
            raise unittest.SkipTest("a control port (8200, 5200, 6000, 3800) is in use")
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        os.makedirs(os.path.join(cls.d.board, "tmp"))
        screen_fixture(cls.d)
        cls.d.start()
        if not cls.d.wait_for(PROGRESS_100, 120):
            log = cls.d.log()
            cls.d.cleanup()
            raise AssertionError("daemon did not start:\n" + log)
        # Other checkouts run daemons on the same fixed ports: talk only to our own.
        deadline = time.monotonic() + 10
        state = port_holders(cls.d.proc.pid, (8200,))
        while state == "missing" and time.monotonic() < deadline:
            time.sleep(0.05)
            state = port_holders(cls.d.proc.pid, (8200,))
        if state != "ok":
            log = cls.d.log()
            cls.d.cleanup()
            if state == "foreign":
                raise unittest.SkipTest("a control port is held by another process")
            raise AssertionError("the daemon does not listen on 8200:\n" + log)
        cls.client = Client(8200)

    def setUp(self):
        if port_holders(self.d.proc.pid, (8200,)) == "foreign":
            self.skipTest("a control port is held by another process")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.d.cleanup()

    def write(self, sub, items):
        return self.client.call(1, 2, LAYER_CLASS, sub, data=json.dumps(items).encode())

    def read(self, sub, screen=0, layer=0):
        return self.client.call(0, 1, LAYER_CLASS, sub, args=(0, screen, layer, 0))

    def layer_file(self, layer_id):
        return self.d.data("ScreenList", "Screen0", "ScenePlay0", "layer%d.json" % layer_id)

    def drain(self):
        self.d.chassis.new_events()

    def latched(self, timeout=5.0):
        return self.d.chassis.wait_event(lambda e: e["kind"] == "latch", timeout=timeout)

    def test_a_layer_from_creation_to_deletion(self):
        self.assertEqual(self.read(0x00).json(),
                         [{"deviceId": 0, "screenId": 0, "screenLayers": []}])
        self.drain()
        r = self.write(0x02, [{"deviceId": 0, "screenId": 0,
                               "general": {"layerId": -1, "zorder": -1, "name": "Camera"},
                               "source": {"sourceType": 1, "inputId": 0, "cropId": 255},
                               "window": {"x": 100, "y": 100, "width": 1920, "height": 800}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(r.json(), [{"id": 0}])
        self.latched()
        stored = read_json(self.layer_file(0))
        self.assertEqual(stored["window"], {"x": 100, "y": 100, "width": 1920, "height": 800})
        self.assertEqual(stored["source"]["inputId"], 0)
        self.assertEqual(self.read(0x00).json()[0]["screenLayers"], [{"name": "Camera", "layerId": 0}])

        # Move, then resize.
        self.drain()
        self.assertEqual(self.write(0x05, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                            "x": 1000, "y": 0}]).ack, 0)
        self.latched()
        self.assertEqual(read_json(self.layer_file(0))["window"]["x"], 1000)
        self.assertEqual(self.write(0x05, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                            "width": 2000, "height": 1080}]).ack, 0)
        self.assertEqual(self.read(0x05, 0, 0).json(),
                         [{"deviceId": 0, "screenId": 0, "layerId": 0,
                           "window": {"x": 1000, "y": 0, "width": 2000, "height": 1080}}])

        # Another source.
        self.drain()
        self.assertEqual(self.write(0x06, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                            "sourceType": 1, "inputId": 1, "cropId": 255}]).ack, 0)
        self.latched()
        self.assertEqual(self.read(0x06, 0, 0).json(),
                         [{"deviceId": 0, "screenId": 0, "layerId": 0, "sourceType": 1,
                           "sourceId": 1, "cropId": 255}])

        # Freeze and lock.
        self.drain()
        self.assertEqual(self.write(0x09, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                            "enable": 1}]).ack, 0)
        self.latched()
        self.assertEqual(read_json(self.layer_file(0))["general"]["isFreeze"], 1)
        self.assertEqual(self.write(0x0a, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                            "lock": 1}]).ack, 0)
        self.assertEqual(read_json(self.layer_file(0))["general"]["lock"], 1)

        # A second layer on top; then the first to the top.
        r = self.write(0x02, [{"deviceId": 0, "screenId": 0, "general": {"layerId": -1},
                               "source": {"sourceType": 1, "inputId": 4, "cropId": 255},
                               "window": {"x": 0, "y": 0, "width": 640, "height": 360}}])
        self.assertEqual(r.json(), [{"id": 1}])
        self.assertEqual(self.write(0x08, [{"deviceId": 0, "screenId": 0, "layerId": 0,
                                            "layersZOrderAct": 3}]).ack, 0)
        self.assertEqual(self.read(0x07).json()[0]["layersZOrder"],
                         [{"layerId": 0, "zOrder": 1}, {"layerId": 1, "zOrder": 0}])

        # Delete both.
        for layer_id in (0, 1):
            self.drain()
            self.assertEqual(self.write(0x03, [{"deviceId": 0, "screenId": 0,
                                                "layerId": layer_id}]).ack, 0)
            self.latched()
            self.assertFalse(os.path.exists(self.layer_file(layer_id)))
        self.assertEqual(self.read(0x00).json()[0]["screenLayers"], [])

    def test_bad_requests_change_nothing(self):
        r = self.write(0x02, [{"deviceId": 0, "screenId": 0, "general": {"layerId": 7},
                               "source": {"sourceType": 1, "inputId": 0, "cropId": 255},
                               "window": {"x": 0, "y": 0, "width": 100, "height": 100}}])
        self.assertEqual(r.json(), [{"id": 7}])
        before = read_text(self.layer_file(7))
        time.sleep(0.3)
        self.drain()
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
        time.sleep(0.3)
        sent = [e for e in self.d.chassis.new_events()
                if e["kind"] == "latch" or (e["kind"] == "card_req" and e.get("func") in LAYER_FUNCS)]
        self.assertEqual(sent, [])
        self.assertEqual(read_text(self.layer_file(7)), before)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.layer_file(7)))), ["layer7.json"])
        self.assertEqual(self.write(0x03, [{"deviceId": 0, "screenId": 0, "layerId": 7}]).ack, 0)


if __name__ == "__main__":
    unittest.main()

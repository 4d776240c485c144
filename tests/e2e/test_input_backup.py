"""Input groups and hot-backup pairs (class 2) against the daemon with the emulated chassis:
groups made, listed, changed and deleted, pairs bound and listed, all read back after a
restart; bad requests refused with their codes, no file changed and nothing sent to the
cards; a layer on the main input of a pair switched to the backup when the main input loses
its signal and back when it returns; a pair unbound while its main input has no signal."""
import json
import os
import time
import unittest

import card_writes as cw
from daemon_tree import SOURCE_DIR, Daemon, ServedDaemon
from test_presets import read_json, screen_fixture, tree_files
from test_protocol import Client

DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
INPUT_CLASS = 2
LAYER_CLASS = 5
# Slot 0 of the default chassis: inputs 0 and 1 with signals, 2 and 3 without.
SIGNALS = [{"timing_state": 1, "HActive": 1920, "VActive": 1080, "framerate": 6000, "Htotal": 2200,
            "Vtotal": 1125, "HSync": 44, "VSync": 5, "H_BackPorch": 148, "V_BackPorch": 36,
            "bit_Depth": 8},
           {"timing_state": 1, "HActive": 1280, "VActive": 720, "framerate": 5000, "Htotal": 1980,
            "Vtotal": 750, "HSync": 40, "VSync": 5, "H_BackPorch": 220, "V_BackPorch": 20,
            "bit_Depth": 8}]
# The hot backup arms itself 30 ticks of 500 ms after loading and holds off 30 more.
ARMED_AFTER = 31.0


def pair(left, right, enable=1, lcrop=255, rcrop=255):
    return {"srcBackupLeft": left, "cropBackupLeft": lcrop, "srcBackupRight": right,
            "cropBackupRight": rcrop, "enable": enable}


class InputBackupCommands(ServedDaemon, unittest.TestCase):
    client_class = Client

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        cw.install_crosspoint(cls.d.board)
        screen_fixture(cls.d)
        cls.start_daemon()

    def write(self, sub, items, base=INPUT_CLASS):
        body = items if isinstance(items, bytes) else json.dumps(items).encode()
        return self.client.call(1, 2, base, sub, data=body)

    def read(self, sub, a2=0, a3=0, base=INPUT_CLASS):
        return self.client.call(0, 1, base, sub, args=(0, a2, a3, 0))

    def refused(self, cases):
        """Each (sub, body, ack) answers ack; no file changes and no card write is made."""
        before = tree_files(self.d.data())
        self.d.chassis.new_events()
        for sub, body, ack in cases:
            self.assertEqual(self.write(sub, body).ack, ack, (sub, body))
        self.assertEqual(cw.writes(cw.settle(self.d.chassis, quiet=0.4)), [])
        self.assertEqual(tree_files(self.d.data()), before)

    def set_signal(self, interface, on):
        sources = [dict(s) for s in SIGNALS]
        sources[interface]["timing_state"] = 1 if on else 0
        self.d.chassis.control("set_card", slot=0, sources=sources)
        self.d.chassis.control("error_bitmap", slots=[0])

    def layer_input(self, layer):
        pgm = read_json(self.d.data("ScreenList", "Screen0", "screen.json")).get(
            "switchEffect", {}).get("PlayPGMIndex", 0)
        f = self.d.data("ScreenList", "Screen0", "ScenePlay%d" % pgm, "layer%d.json" % layer)
        return read_json(f)["source"]["inputId"]

    def wait_layer_input(self, layer, want, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.layer_input(layer) == want:
                return True
            time.sleep(0.1)
        return self.layer_input(layer) == want

    # -- tests ---------------------------------------------------------------------------------

    def test_a_groups_and_restart(self):
        r = self.write(0x0b, [{"deviceId": 0, "name": "Stage cams \u00e9",
                               "inputs": [{"inputId": 0}, {"inputId": 81, "cropId": 255}]},
                              {"deviceId": 0, "name": "Spare", "inputGroupId": 7}])
        self.assertEqual((r.ack, r.json()), (0, [{"id": 7}]))
        self.assertEqual(self.write(0x10, [{"deviceId": 0, "inputGroupId": 7, "inputId": 159}]).ack, 0)
        self.assertEqual(self.write(0x0c, [{"deviceId": 0, "groups": [{"inputGroupId": 0,
                                                                       "name": "Front row"}]}]).ack, 0)
        listed = self.read(0x0a).json()
        self.assertEqual(listed, [{"deviceId": 0, "inputGroupList": [
            {"inputGroupId": 0, "name": "Front row", "zorder": 1},
            {"inputGroupId": 7, "name": "Spare", "zorder": 2}]}])
        members = self.read(0x0e, 0).json()
        self.assertEqual([m["inputId"] for m in members[0]["inputs"]], [0, 81])
        self.assertEqual(read_json(self.d.data("InputGroup", "group7.json")),
                         [{"inputGroupId": 7, "name": "Spare", "zorder": 2,
                           "inputs": [{"inputId": 159, "cropId": 255}]}])

        self.refused([
            (0x0b, [{"deviceId": 256, "name": "x"}], 2),           # not device 0
            (0x0b, [{"deviceId": 0, "inputGroupId": 50}], 16),      # would not come back
            (0x0b, [{"deviceId": 0, "inputGroupId": 7}], 16),       # taken
            (0x0b, [{"deviceId": 0, "inputs": [{"inputId": 256}]}], 16),
            (0x0b, [{"deviceId": 0, "inputs": [{"inputId": 1}, {"inputId": "2"}]}], 2),
            (0x0b, [{"deviceId": 0, "inputs": [{"inputId": 1, "cropId": 4}]}], 16),
            (0x10, [{"deviceId": 0, "inputGroupId": 7, "inputId": 159}], 16),  # already there
            (0x10, [{"deviceId": 0, "inputGroupId": 256, "inputId": 3}], 16),
            (0x10, [{"deviceId": 0, "inputGroupId": 3, "inputId": 3}], 16),
            (0x11, [{"deviceId": 0, "inputGroupId": 7, "inputId": 5}], 16),
            (0x0c, [{"deviceId": 0, "groups": [{"inputGroupId": 0, "name": "y"}, {"inputGroupId": 9}]}], 16),
            (0x0d, [{"deviceId": 0, "inputGroupId": 9}], 16),
            (0x0d, [{"deviceId": 0}], 2),
            (0x0f, [{"deviceId": 0, "inputGroupId": 7, "inputs": [{"inputId": 160}]}], 16),
            (0x0f, [{"deviceId": 0, "inputGroupId": 9}], 16),
            (0x0b, b"[{\"deviceId\":0,", 2),
        ])
        self.assertEqual(self.read(0x0e, 9).ack, 16)
        self.assertEqual(self.read(0x0e, 7, 1).ack, 16)  # group 263, not 7

        # Replace group 7 whole, take a member out of group 0, and read it all back.
        self.assertEqual(self.write(0x0f, [{"deviceId": 0, "inputGroupId": 7, "name": "Spare 2",
                                            "inputs": [{"inputId": 3}]}]).ack, 0)
        self.assertEqual(self.write(0x11, [{"deviceId": 0, "inputGroupId": 0, "inputId": 0}]).ack, 0)
        self.assertEqual(self.write(0x0b, [{"deviceId": 0, "name": "Gone"}]).json(), [{"id": 1}])
        self.assertEqual(self.write(0x0d, [{"deviceId": 0, "inputGroupId": 1}]).ack, 0)
        self.assertFalse(os.path.exists(self.d.data("InputGroup", "group1.json")))
        before = (self.read(0x0a).json(), self.read(0x0e, 0).json(), self.read(0x0e, 7).json())
        self.assertEqual([m["inputId"] for m in before[1][0]["inputs"]], [81])
        self.restart()
        self.assertEqual((self.read(0x0a).json(), self.read(0x0e, 0).json(), self.read(0x0e, 7).json()),
                         before)

    def test_b_pairs_switch_and_unbind(self):
        self.assertEqual(self.write(0x14, [pair(0, 1)]).ack, 0)
        bound = [{"deviceId": 0, "inputs": [{"srcBackupLeft": 0, "cropBackupLeft": 255,
                                             "srcBackupRight": 1, "cropBackupRight": 255}]}]
        self.assertEqual(self.read(0x13).json(), bound)
        self.refused([
            (0x14, [pair(2, 256)], 16),     # not input 0
            (0x14, [pair(1, 3)], 16),       # 1 is a backup already
            (0x14, [pair(2, 3)], 16),       # no signal on either
            (0x14, [pair(4, 5, 1, 3)], 16),
            (0x14, [{"srcBackupLeft": 2, "srcBackupRight": 3, "enable": 1}], 2),
            (0x14, [dict(pair(2, 3), enable="1")], 2),
            (0x14, [pair(2, 3, 2)], 16),
        ])
        self.restart()
        self.assertEqual(self.read(0x13).json(), bound)

        # A layer on the main input follows the pair.
        r = self.write(0x02, [{"deviceId": 0, "screenId": 0,
                               "general": {"layerId": -1, "zorder": -1, "name": "Main cam"},
                               "source": {"sourceType": 1, "inputId": 0, "cropId": 255,
                                          "originalInputId": 0, "originalCropId": 255},
                               "window": {"x": 0, "y": 0, "width": 1920, "height": 1080}}],
                       base=LAYER_CLASS)
        self.assertEqual(r.ack, 0)
        layer = r.json()[0]["id"]
        self.set_signal(0, False)
        wait = max(0.0, self.loaded + ARMED_AFTER - time.monotonic()) + 3.0
        self.assertTrue(self.wait_layer_input(layer, 1, wait), self.d.log()[-3000:])
        self.set_signal(0, True)
        self.assertTrue(self.wait_layer_input(layer, 0, 3.0))

        # Unbinding needs no signal on the main input.
        self.set_signal(0, False)
        self.assertTrue(self.wait_layer_input(layer, 1, 3.0))
        self.assertEqual(self.write(0x14, [pair(0, 1, 0)]).ack, 0)
        self.assertEqual(self.read(0x13).json(), [{"deviceId": 0, "inputs": []}])
        self.set_signal(0, True)


if __name__ == "__main__":
    unittest.main()

"""Multiviewer IP windows against the daemon with the emulated chassis: a window showing the IP
stream a layer decodes shares the layer's decoder (no second play; the layer leaving takes
nothing from the window; the window leaving last deletes it once), is moved, given a border and a
caption and survives a restart with the same geometry, as the multiviewer card in slot 60 keeps
it; bad requests take no decoder, send nothing and change no file."""
import json
import os
import time
import unittest

import card_writes as cw
from served import ServedDaemonCase
from test_multiviewer import MVR_FUNCS, MVR_SLOT, WINDOW_CLASS
from test_presets import screen_fixture, tree_files

IPC_CLASS = 10
LAYER_CLASS = 5
IPC_SLOT = 5      # the default chassis's IP decoding card (16 decoders)


def source(name):
    return {"deviceId": 0, "sourceName": name, "ip": "10.0.0.7", "decodeCapacity": 2,
            "channelList": [{"channelIndex": 0, "channelName": "main", "streamList": [
                {"streamIndex": 0, "protocol": {"type": 1, "rtsp": {
                    "rtspUrl": "rtsp://10.0.0.7:554/live/1", "rtspIp": "10.0.0.7", "rtspPort": 554,
                    "userName": "", "password": ""}}}]}]}


class MultiviewerIPWindows(ServedDaemonCase):
    @classmethod
    def prepare(cls, d):
        screen_fixture(d)

    def write(self, base, sub, items):
        return self.client.call(1, 2, base, sub, data=json.dumps(items).encode())

    def slot(self, n):
        return next(s for s in self.d.chassis.control("state")["slots"] if s["slot"] == n)

    def wait(self, pred, timeout=5.0):
        deadline = time.monotonic() + timeout
        while not pred() and time.monotonic() < deadline:
            time.sleep(0.05)
        return pred()

    def window_file(self, n):
        with open(self.d.data("MVR", "MVR0", "MVRWindow%d.json" % n)) as f:
            return json.load(f)

    def stream(self, name):
        r = self.write(IPC_CLASS, 0x04, [source(name)])
        self.assertEqual(r.ack, 0)
        return r.json()[0]["channelList"][0]["streamList"][0]["streamId"]

    def layer(self, sid, x):
        r = self.write(LAYER_CLASS, 0x02, [{
            "deviceId": 0, "screenId": 0, "general": {"layerId": -1, "zorder": -1, "name": "Cam %d" % sid},
            "source": {"sourceType": 3, "streamId": sid},
            "window": {"x": x, "y": 0, "width": 1920, "height": 1080}}])
        self.assertEqual(r.ack, 0)
        return r.json()[0]["id"]

    def test_a_window_shares_the_decoder_of_a_layer(self):
        sid = self.stream("Dock gate")
        layer = self.layer(sid, 0)
        self.assertTrue(self.wait(lambda: sum(self.slot(IPC_SLOT)["plays"].values()) == 1), self.slot(IPC_SLOT))
        files = [self.d.data("ScreenList", "Screen0", "ScenePlay%d" % k, "layer%d.json" % layer) for k in (0, 1)]
        with open(next(f for f in files if os.path.exists(f))) as f:
            shown = json.load(f)["source"]["inputId"]

        r = self.write(WINDOW_CLASS, 0x02, [{"MVRId": 0, "windowType": 3, "srcId": 0, "ipcSourceId": sid,
                                             "window": {"x": 480, "y": 0, "width": 999, "height": 999},
                                             "umd": {"umdName": "Dock gate"}}])
        self.assertEqual(r.ack, 0)
        wid = r.json()[0]["id"]
        stored = self.window_file(wid)
        self.assertEqual((stored["srcId"], stored["sources"]["ipcId0"], stored["windowType"]), (shown, sid, 3))
        mvr = self.slot(MVR_SLOT)
        self.assertEqual(mvr["input_windows"], {"0": {"input": shown, "x": 480, "y": 0}})
        self.assertEqual(mvr["borders"][str(wid)], {"x": 480, "y": 0, "border": 0, "color": 0,
                                                     "width": 240, "height": 135})
        self.assertIn(str(wid), mvr["captions"])
        self.assertEqual(sum(self.slot(IPC_SLOT)["plays"].values()), 1, "the window plays nothing more")

        self.assertEqual(self.write(WINDOW_CLASS, 0x04, [{"MVRId": 0, "windowId": wid,
                                                          "window": {"x": 960, "y": 540}}]).ack, 0)
        self.assertEqual(self.write(WINDOW_CLASS, 0x05, [{"MVRId": 0, "windowId": wid, "borderWidth": 2}]).ack, 0)
        mvr = self.slot(MVR_SLOT)
        self.assertEqual(mvr["input_windows"], {"0": {"input": shown, "x": 960, "y": 540}})
        self.assertEqual(mvr["borders"][str(wid)]["border"], 2)
        self.assertEqual(self.window_file(wid)["window"]["width"], 240)

        # A second layer's stream decoded in the same four-way group joins the window's list.
        other = self.stream("Dock road")
        self.layer(other, 1920)
        self.assertEqual(self.window_file(wid)["sources"],
                         {"ipcId0": sid, "ipcId1": other, "ipcId2": 0xFFFF, "ipcId3": 0xFFFF})

        # The first layer goes: the window keeps its decoder, and the card keeps playing both.
        self.assertEqual(self.write(LAYER_CLASS, 0x03, [{"deviceId": 0, "screenId": 0, "layerId": layer}]).ack, 0)
        ipc = self.slot(IPC_SLOT)
        self.assertEqual((ipc["deletes"], len(ipc["playing"])), ({}, 2))
        self.assertEqual(self.window_file(wid)["srcId"], shown)
        self.assertEqual([v for v in self.d.chassis.violations() if v.get("slot") in (IPC_SLOT, MVR_SLOT)], [])

        before = self.window_file(wid)
        self.restart()
        self.assertEqual(self.window_file(wid), before)
        mvr = self.slot(MVR_SLOT)
        self.assertEqual(mvr["input_windows"], {"0": {"input": shown, "x": 960, "y": 540}})
        self.assertEqual(mvr["borders"][str(wid)], {"x": 960, "y": 540, "border": 2, "color": 0,
                                                     "width": 240, "height": 135})

        # The window was the last user of the first stream: its decoder alone is deleted, once;
        # the card shows nothing.
        self.assertEqual(self.write(WINDOW_CLASS, 0x03, [{"MVRId": 0, "windowId": wid}]).ack, 0)
        self.assertTrue(self.wait(lambda: sum(self.slot(IPC_SLOT)["deletes"].values()) == 1), self.slot(IPC_SLOT))
        time.sleep(0.3)
        ipc = self.slot(IPC_SLOT)
        self.assertEqual((list(ipc["deletes"].values()), len(ipc["playing"])), ([1], 1))
        mvr = self.slot(MVR_SLOT)
        self.assertEqual((mvr["input_windows"], mvr["borders"], mvr["captions"]), ({}, {}, {}))
        self.assertFalse(os.path.exists(self.d.data("MVR", "MVR0", "MVRWindow%d.json" % wid)))

    def test_an_input_of_the_decoding_card_is_captioned_with_its_montage(self):
        r = self.write(WINDOW_CLASS, 0x02, [{"MVRId": 0, "windowType": 0, "srcId": 0}])
        self.assertEqual(r.ack, 0)
        wid = r.json()[0]["id"]
        # Inputs 21 and 23 are the montage outputs 0 and 1 of the card in slot 5.
        for inp, name in ((21, "Input 6-1"), (23, "Input 6-3")):
            r = self.write(WINDOW_CLASS, 0x09, [{"MVRId": 0, "windowId": wid, "windowType": 0, "srcId": inp}])
            self.assertEqual(r.ack, 0)
            self.assertEqual(self.window_file(wid)["umd"]["umdName"], name)
        self.assertEqual(self.write(WINDOW_CLASS, 0x03, [{"MVRId": 0, "windowId": wid}]).ack, 0)

    def test_bad_requests_change_nothing(self):
        sid = self.stream("Yard")
        files = tree_files(self.d.data("MVR")), tree_files(self.d.data("IPC"))
        plays = self.slot(IPC_SLOT)["plays"]
        for name, body, ack in [
            ("unknown stream", [{"MVRId": 0, "windowType": 3, "srcId": 0, "ipcSourceId": 4000}], 7),
            ("stream id out of range", [{"MVRId": 0, "windowType": 3, "srcId": 0, "ipcSourceId": 70000}], 16),
            ("mistyped stream id", [{"MVRId": 0, "windowType": 3, "srcId": 0, "ipcSourceId": str(sid)}], 2),
            ("no stream id", [{"MVRId": 0, "windowType": 3, "srcId": 0}], 2),
            ("x off the canvas", [{"MVRId": 0, "windowType": 3, "ipcSourceId": sid, "window": {"x": 5000}}], 16),
        ]:
            with self.subTest(name):
                self.d.chassis.new_events()
                self.assertEqual(self.write(WINDOW_CLASS, 0x02, body).ack, ack)
                sent = [w for w in cw.writes(cw.settle(self.d.chassis, quiet=0.3, funcs=MVR_FUNCS), MVR_FUNCS)
                        if w.slot == MVR_SLOT]
                self.assertEqual(sent, [])
                self.assertEqual((tree_files(self.d.data("MVR")), tree_files(self.d.data("IPC"))), files)
                self.assertEqual(self.slot(IPC_SLOT)["plays"], plays)


if __name__ == "__main__":
    unittest.main()

"""IP sources (class 10) against the daemon with the emulated IP decoding card of slot 5:
sources created, listed and read back after a restart from private files, the camera scan,
a montage template played and deleted exactly once, a card event updating the decode status,
and bad requests refused with nothing stored. No log line carries the camera login."""
import json
import os
import stat
import time
import unittest

from daemon_tree import SOURCE_DIR, Daemon
from served import ServedDaemonCase

DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
IPC = 10
SLOT = 5          # the default chassis's IP decoding card, RK chip
PASSWORD = "pa ss%w0rd"

SOURCE = {"deviceId": 0, "sourceName": "Quai nord é", "ip": "10.0.0.5", "decodeCapacity": 2,
          "channelList": [{"channelIndex": 0, "channelName": "main", "streamList": [
              {"streamIndex": 0, "protocol": {"type": 1, "rtsp": {
                  # The URL carries the login percent-encoded; the field holds it as typed.
                  "rtspUrl": "rtsp://admin:pa%20ss%25w0rd@10.0.0.5:554/live/1",
                  "rtspIp": "10.0.0.5", "rtspPort": 554, "userName": "admin",
                  "password": PASSWORD}}}]}]}


def write_json(path, obj):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(obj, f)


class IPSources(ServedDaemonCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        # The card was in montage mode when the daemon last ran.
        write_json(cls.d.data("IPC", "ipc%d" % SLOT, "cardInfo.json"),
                   {"videoMode": 0, "hardwareType": 1})
        cls.start_daemon()

    def write(self, sub, items):
        return self.client.call(1, 2, IPC, sub, data=json.dumps(items).encode())

    def read(self, sub, a2=0, a3=0, a4=0):
        return self.client.call(0, 1, IPC, sub, args=(0, a2, a3, a4))

    def card(self):
        for s in self.d.chassis.control("state")["slots"]:
            if s["slot"] == SLOT:
                return s
        raise AssertionError("no card in slot %d" % SLOT)

    def wait(self, pred, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if pred():
                return True
            time.sleep(0.05)
        return pred()

    def test_sources_scan_montage_events_and_restart(self):
        r = self.write(0x04, [SOURCE])
        self.assertEqual(r.ack, 0)
        created = r.json()
        self.assertEqual(created[0]["sourceId"], 0)
        stream = created[0]["channelList"][0]["streamList"][0]["streamId"]

        bad = dict(SOURCE, ip="10.0.0.300")
        self.assertEqual(self.write(0x04, [bad]).ack, 16)
        self.assertEqual(self.write(0x04, [{"sourceName": "no device id"}]).ack, 2)
        page = self.write(0x00, [{"deviceId": 0, "seqPageIndex": 0, "seqPageSize": 10}])
        self.assertEqual(page.ack, 0)
        self.assertEqual(page.json()[0]["nums"], 1)

        # The tree is the daemon's user's alone.
        top = self.d.data("IPC")
        for root, dirs, files in os.walk(top):
            for name in dirs:
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, name)).st_mode), 0o700, name)
            for name in files:
                if not name.startswith("."):
                    self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, name)).st_mode), 0o600, name)

        # Camera scan: the first read starts it, the card ends it, the next read lists.
        cams = [{"ip": "10.0.1.%d" % i, "name": "cam %d" % i} for i in range(3)]
        self.d.chassis.control("set_card", slot=SLOT, cameras=cams)
        self.assertEqual(self.read(0x01, 0).json()[0]["processSta"], 1)
        self.assertEqual(self.card()["scan"], 1)
        self.d.chassis.control("set_card", slot=SLOT, scan=2)
        listed = self.read(0x01, 0).json()[0]
        self.assertEqual(listed["processSta"], 0)
        self.assertEqual([c["ip"] for c in listed["ipcCameraList"]], [c["ip"] for c in cams])

        # A montage template in use plays its stream once; deleting it deletes it once.
        tmpl = {"deviceId": 0, "slotId": SLOT, "montageId": 1, "isUsed": 1, "name": "Hall",
                "streamList": [{"streamId": stream, "index": 0, "x": 0, "y": 0,
                                "width": 1920, "height": 1080}]}
        m = self.write(0x18, [tmpl])
        self.assertEqual(m.ack, 0)
        tid = m.json()[0]["id"]
        self.assertTrue(self.wait(lambda: self.card()["plays"] == {"0/1": 1}), self.card())

        # A stream event: the daemon reads the status the card gives.
        self.d.chassis.control("set_card", slot=SLOT,
                               status={"width": 1280, "height": 720, "framerate": 25, "decoding": 12})
        self.d.chassis.control("set_card", slot=SLOT, event={"type": 10, "stream": stream})
        detail = lambda: self.write(0x1d, [{"deviceId": 0, "streamList": [{"streamId": stream}]}]).json()
        self.assertTrue(self.wait(lambda: detail()[0]["streamList"][0]["decodeStatus"]["decoding"] == 12))

        self.assertEqual(self.write(0x19, [{"deviceId": 0, "slotId": SLOT, "montageId": 1,
                                            "templateId": tid}]).ack, 0)
        st = self.card()
        self.assertEqual((st["plays"], st["deletes"], st["playing"]), ({"0/1": 1}, {"0/1": 1}, []))
        self.assertEqual([v for v in self.d.chassis.violations() if v.get("slot") == SLOT], [])

        # After a restart the catalogue reads its files back.
        type(self).restart()
        back = self.read(0x09, 0, 0).json()
        self.assertEqual(back[0]["sourceName"], "Quai nord é")
        self.assertEqual(back[0]["protocol"]["rtsp"]["password"], PASSWORD)
        self.assertNotIn(PASSWORD, self.d.log())
        self.assertNotIn("pa%20ss", self.d.log())
        self.assertNotIn("admin:", self.d.log())

    def test_video_mode_of_the_card(self):
        def write(items):
            return self.client.call(1, 2, 1, 0x17, data=json.dumps(items).encode())

        def read(slot, device=0):
            return self.client.call(0, 1, 1, 0x17, args=(device, slot, 0, 0))

        before = list(self.card()["video_modes"])
        mode = read(SLOT).json()[0]["videoMode"]
        new = 1 if mode != 1 else 2
        self.assertEqual(write([{"deviceId": 0, "slotId": SLOT, "videoMode": new}]).ack, 0)
        self.assertEqual(self.card()["video_modes"], before + [new])
        self.assertEqual(read(SLOT).json(), [{"deviceId": 0, "slotId": SLOT, "videoMode": new}])
        for item, ack in (({"deviceId": 0, "slotId": SLOT, "videoMode": 4}, 16),
                          ({"deviceId": 0, "slotId": 4, "videoMode": 1}, 16),  # no decoding card
                          ({"deviceId": 0, "slotId": SLOT + 256, "videoMode": 1}, 16),
                          ({"deviceId": 0, "slotId": SLOT}, 2),
                          ({"deviceId": 0, "slotId": SLOT, "videoMode": "1"}, 2)):
            self.assertEqual(write([item]).ack, ack, item)
        self.assertEqual(self.card()["video_modes"], before + [new])
        self.assertEqual(read(SLOT, device=1).ack, 7)
        self.assertEqual(read(61).ack, 16)
        self.assertEqual([v for v in self.d.chassis.violations() if v.get("slot") == SLOT], [])


if __name__ == "__main__":
    unittest.main()

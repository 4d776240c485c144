"""The device overview (class 1, 0x00), slot (0x02), interface (0x03) and slot-function (0x06)
commands against the daemon and the emulated chassis: every slot listed with its card, the
connector pairs and sending-card ports, a pulled card gone within two scans, writes reaching
the cards, and bad requests leaving cards and files as they were."""
import json
import os
import time
import unittest

from served import DEFAULT_CHASSIS, ServedDaemonCase
from test_device import wait_until
from test_presets import tree_files

DEVICE = 1
SENDER_4A = 28        # a 0x7B4A sending card added to the default chassis
LINKS_4A = bytes(range(36))
EMPTY = 2             # a slot the chassis leaves empty
CARRIER = os.path.join("sys", "class", "net", "eth1", "carrier")


def chassis_with_sender():
    with open(DEFAULT_CHASSIS) as f:
        desc = json.load(f)
    desc["cards"].append({"slot": SENDER_4A, "model_id": "0x7B4A", "protocol": 2,
                          "interfaces": [17, 17, 17, 17], "links": LINKS_4A.hex()})
    return desc


def default_cards():
    return {c["slot"]: int(c["model_id"], 0) for c in chassis_with_sender()["cards"]}


class DeviceSlotCase(ServedDaemonCase):
    chassis = chassis_with_sender()

    @classmethod
    def prepare(cls, d):
        path = os.path.join(d.board, CARRIER)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("1\n")

    def read(self, sub, slot=0, intf=0, device=0):
        return self.client.call(0, 1, DEVICE, sub, args=(device, slot, intf, 0))

    def write(self, sub, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        return self.client.call(1, 2, DEVICE, sub, data=data)

    def overview(self):
        r = self.read(0x00)
        self.assertEqual(r.ack, 0)
        return r.json()[0]

    def slot_file(self, slot):
        with open(self.d.data("Device", "Slot", "Slot%d" % slot, "Slot%d.json" % slot)) as f:
            return json.load(f)

    def card_writes(self, slot, func):
        """The chassis's record of the daemon's writes of func to the card in slot, since the
        last call."""
        return [e for e in self.d.chassis.new_events()
                if e["kind"] == "card_req" and e.get("op") == "write" and e.get("slot") == slot
                and func in (e.get("funcs") or [])]

    def data_tree(self):
        """Every record file under ./data with its contents (what a refused write must leave)."""
        return tree_files(self.d.data())


class OverviewTest(DeviceSlotCase):
    def test_every_slot_in_order_with_its_card(self):
        o = self.overview()
        cards = default_cards()
        self.assertEqual([s["slotId"] for s in o["slotList"]], list(range(61)))
        for s in o["slotList"]:
            with self.subTest(slot=s["slotId"]):
                if s["slotId"] in cards:
                    self.assertEqual(s["modelId"], cards[s["slotId"]])
                    self.assertNotEqual(s["cardType"], 0)
                else:
                    self.assertEqual((s["cardType"], s["interfaces"]), (0, []))
                    self.assertNotIn("linkstatus", s)
        self.assertNotIn("pwd", o)
        self.assertEqual((o["modelId"], o["deviceType"], o["status"]), (29982, 7, 1))
        self.assertEqual([f["fanId"] for f in o["fanList"]], list(range(10)))
        self.assertEqual([u["usbId"] for u in o["usbStatus"]], [0, 1])
        self.assertEqual(len(o["powerList"]), 4)
        for key in ("genlock", "network", "MAC", "volt", "temp", "extSignal", "memory"):
            self.assertIn(key, o)
        # A member the record already carries is replaced, never doubled.
        raw = self.read(0x00).data.decode()
        self.assertEqual(raw.count('"modelId":29982'), 1)

    def test_connector_pairs_and_sending_card_ports(self):
        slots = {s["slotId"]: s for s in self.overview()["slotList"]}
        # 0x7B03 with its interface on DP 1.2: the HDMI connector idle, the signal on DP only.
        pair = slots[1]["interfaces"]
        self.assertEqual([(e["interfaceId"], e["interfaceType"], e["functionType"]) for e in pair],
                         [(0, 6, 255), (1, 8, 3)])
        self.assertEqual(pair[0]["iSignal"], 0)
        read = self.read(0x02, 1).json()[0]["interfaces"]
        self.assertEqual([e["iSignal"] for e in read], [pair[1]["iSignal"]] * 2)
        self.assertTrue(all("isUsed" not in e for e in read))
        # Interface records in the overview carry "isUsed" once.
        for e in slots[0]["interfaces"]:
            self.assertIn(e["isUsed"], (0, 1))

        s48 = slots[26]
        self.assertEqual(sorted(s48["linkstatus"], key=lambda k: int(k[4:])),
                         ["link%d" % k for k in range(20)])
        self.assertNotIn("lightstatus", s48)

        def ports_4a():
            s = {x["slotId"]: x for x in self.overview()["slotList"]}[SENDER_4A]
            return s.get("linkstatus"), s.get("lightstatus")
        want = ({"link%d" % k: k for k in range(32)}, {"link%d" % k: 32 + k for k in range(4)})
        self.assertTrue(wait_until(lambda: ports_4a() == want), ports_4a())
        self.assertEqual(self.read(0x02, SENDER_4A).json()[0]["lightstatus"], want[1])

    def test_a_pulled_card_is_empty_within_two_scans(self):
        slot = 22
        self.assertEqual(self.read(0x02, slot).ack, 0)
        self.d.chassis.control("unplug", slot=slot)
        try:
            start = time.monotonic()
            # The slot poll scans every 500 ms; two scans, and the answer's own time.
            self.assertTrue(wait_until(lambda: self.read(0x02, slot).ack == 16, timeout=1.5),
                            "the pulled card is still listed")
            gone = {s["slotId"]: s for s in self.overview()["slotList"]}[slot]
            self.assertLess(time.monotonic() - start, 1.5)
            self.assertEqual((gone["cardType"], gone["interfaces"]), (0, []))
        finally:
            self.d.chassis.control("plug", slot=slot)
        self.assertTrue(wait_until(lambda: self.read(0x02, slot).ack == 0, timeout=15))


class SlotReadTest(DeviceSlotCase):
    def test_slot_and_interface_reads(self):
        s0 = self.read(0x02, 0).json()[0]
        self.assertEqual((s0["slotId"], s0["deviceId"], s0["modelId"]), (0, 0, 0x7B00))
        self.assertNotIn("resolution", s0)
        self.assertIn("resolution", self.read(0x02, 24).json()[0])

        mvr = self.read(0x02, 60).json()[0]
        self.assertEqual([i["id"] for i in mvr["network"]["ips"]], [0, 1])
        self.assertEqual(sorted(mvr["network"]["ips"][0]["mac"]), ["mac%d" % k for k in range(6)])
        self.assertEqual(sorted(mvr["encoding"]), ["echoUrl", "mvrUrl"])

        ipc = self.read(0x02, 5).json()[0]
        self.assertEqual((ipc["hardwareType"], ipc["ipcMode"]), (1, ipc["ipcMode"]))
        self.assertEqual(sorted(ipc["network"]), ["dhcp", "ips", "mode", "wanId"])

        i = self.read(0x03, 0, 1).json()[0]
        self.assertEqual((i["deviceId"], i["slotId"], i["interfaceId"], i["interfaceType"]),
                         (0, 0, 1, 5))

        f = self.read(0x06, 0).json()[0]
        self.assertEqual((f["deviceId"], f["slotId"]), (0, 0))
        self.assertEqual([x["interfaceId"] for x in f["interfaces"]], [0, 1, 2, 3])
        self.assertTrue(all("interfaceType" not in x and "iSignal" not in x for x in f["interfaces"]))

        for sub, slot, intf, device, ack in ((0x02, 61, 0, 0, 16), (0x02, EMPTY, 0, 0, 16),
                                             (0x02, 0, 0, 1, 7), (0x03, 61, 0, 0, 16),
                                             (0x03, 0, 4, 0, 16), (0x03, EMPTY, 0, 0, 16),
                                             (0x03, 60, 2, 0, 16),  # no connector there
                                             (0x03, 0, 0, 1, 7), (0x06, 61, 0, 0, 16),
                                             (0x06, 255, 0, 0, 16)):
            with self.subTest(sub=sub, slot=slot, intf=intf, device=device):
                r = self.read(sub, slot, intf, device)
                self.assertEqual((r.ack, r.data), (ack, b""))


class SlotWriteTest(DeviceSlotCase):
    def test_writes_reach_the_cards(self):
        self.d.chassis.new_events()
        # An output card's pair to dual link: the card takes it, then the record and its file.
        r = self.write(0x02, [{"deviceId": 0, "slotId": 20,
                               "functions": {"id0": {"functionType": 1, "isUsed": 1}}}])
        self.assertEqual(r.ack, 0)
        w = self.card_writes(20, "OUTPUTCARD_SET_INTERFACE_MODE")
        self.assertEqual([(e["ch"], e["data"]) for e in w], [(0, "0101")])
        self.assertEqual(self.slot_file(20)["functions"]["id0"], {"functionType": 1, "isUsed": 1})

        # An input card: only the flag of interface 1, nothing sent.
        r = self.write(0x02, [{"deviceId": 0, "slotId": 0, "functions": {"id1": {"isUsed": 1}}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.slot_file(0)["functions"]["id1"]["isUsed"], 1)
        self.assertEqual(self.slot_file(0)["functions"]["id0"]["functionType"], 0)
        self.assertEqual(self.card_writes(0, "OUTPUTCARD_SET_INTERFACE_MODE"), [])

        # The multiviewer card's address and stream; the slot read shows what was set.
        ips = [{"id": 1, "ip": {"ip0": 10, "ip1": 1, "ip2": 2, "ip3": 3},
                "subnetMask": {"subnetMask0": 255, "subnetMask1": 255, "subnetMask2": 255, "subnetMask3": 0},
                "gateway": {"gateway0": 10, "gateway1": 1, "gateway2": 2, "gateway3": 1}}]
        r = self.write(0x02, [{"deviceId": 0, "slotId": 60, "network": {"mode": 1, "wanId": 0, "ips": ips},
                               "encoding": {"mvrUrl": "rtsp://10.1.2.3/mvr é"}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(len(self.card_writes(60, "OUTPUTCARD_MVRIP")), 1)
        mvr = self.read(0x02, 60).json()[0]
        self.assertEqual(mvr["network"]["ips"][1]["ip"], ips[0]["ip"])
        self.assertEqual(mvr["encoding"]["mvrUrl"], "rtsp://10.1.2.3/mvr é")

        # The IP decoding card's network.
        r = self.write(0x02, [{"deviceId": 0, "slotId": 5, "network": {"mode": 1, "wanId": 1, "dhcp": 0, "ips": ips}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(len(self.card_writes(5, "IPC_INTFIP")), 1)

        # A sending card's colour depth goes to the card as a register frame.
        r = self.write(0x02, [{"deviceId": 0, "slotId": 24, "SenderColorDepth": 1}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(len(self.card_writes(24, "OUTPUTCARD_SENDERWRITE")), 1)
        self.assertEqual(self.slot_file(24)["SenderColorDepth"], 1)
        r = self.write(0x02, [{"deviceId": 0, "slotId": 24, "resolution": {"width": 1920, "height": 1080}}])
        self.assertEqual(r.ack, 0)
        self.assertEqual(self.slot_file(24)["resolution"]["width"], 1920)
        self.assertEqual(self.read(0x02, 24).json()[0]["resolution"]["height"], 1080)

    def test_bad_requests_change_nothing(self):
        good = {"deviceId": 0, "slotId": 20, "functions": {"id1": {"functionType": 1}}}
        net = {"mode": 1, "wanId": 0, "ips": [{"id": 0, "ip": {"ip0": 10, "ip1": 0, "ip2": 0, "ip3": 9},
                                               "subnetMask": {"subnetMask0": 255, "subnetMask1": 0, "subnetMask2": 0, "subnetMask3": 0},
                                               "gateway": {"gateway0": 10, "gateway1": 0, "gateway2": 0, "gateway3": 1}}]}

        def with_ip(**octets):
            n = json.loads(json.dumps(net))
            n["ips"][0]["ip"].update(octets)
            return n
        cases = [
            (b"[{", 2),
            (b'{"slotId": 20}', 2),
            ([good, {"deviceId": 0, "slotId": 61, "functions": {}}], 16),
            ([good, {"deviceId": 0, "slotId": "20", "functions": {}}], 2),
            ([good, {"deviceId": 0, "functions": {}}], 2),
            ([good, {"deviceId": 0, "slotId": EMPTY, "functions": {}}], 16),
            ([good, {"deviceId": 0, "slotId": 0}], 16),               # no "functions"
            ([good, {"deviceId": 0, "slotId": 22, "functions": {"id0": {"functionType": "1"}}}], 2),
            ([good, {"deviceId": 0, "slotId": 22, "functions": {"id0": {"functionType": 257}}}], 16),
            ([good, {"deviceId": 0, "slotId": 22, "functions": {"id0": {"isUsed": 2}}}], 16),
            ([good, {"deviceId": 0, "slotId": 60, "network": with_ip(ip3=256)}], 16),
            ([good, {"deviceId": 0, "slotId": 60, "network": with_ip(ip3="9")}], 2),
            ([good, {"deviceId": 0, "slotId": 60, "network": dict(net, ips=[dict(net["ips"][0], id=2)])}], 16),
            ([good, {"deviceId": 0, "slotId": 60, "network": net, "encoding": {"mvrUrl": "u" * 128}}], 16),
            ([good, {"deviceId": 0, "slotId": 5, "network": dict(net, dhcp=0, ips=None)}], 2),
            ([good, {"deviceId": 0, "slotId": 24, "SenderColorDepth": 3}], 16),
            ([good, {"deviceId": 0, "slotId": 24, "SenderColorDepth": 256 + 1}], 16),
            ([good, {"deviceId": 0, "slotId": 24, "cardMode": "2"}], 2),
            ([good, {"deviceId": 0, "slotId": 24, "resolution": {"width": "1920"}}], 2),
            ([good, {"deviceId": 0, "slotId": 24, "resolution": {"width": 20000}}], 16),
            ([good, {"deviceId": 0, "slotId": 24, "resolution": 1920}], 2),
        ]
        before = self.data_tree()
        self.d.chassis.new_events()
        for body, ack in cases:
            with self.subTest(body=body):
                self.assertEqual(self.write(0x02, body).ack, ack)
        sent = [e for e in self.d.chassis.new_events() if e["kind"] == "card_req" and e.get("op") == "write"
                and e.get("slot") in (5, 20, 22, 24, 60)]
        self.assertEqual(sent, [])
        self.assertEqual(self.data_tree(), before)


class SlotFunctionWriteTest(DeviceSlotCase):
    def test_functions_reach_the_card_and_bad_elements_apply_nothing(self):
        good = {"deviceId": 0, "slotId": 0, "interfaces": [{"interfaceId": 0, "functionType": 0}]}
        before = self.data_tree()
        self.d.chassis.new_events()
        for body, ack in ((b"not json", 2),
                          ([good, {"deviceId": 0, "slotId": 0}], 2),   # no "interfaces"
                          ([good, {"slotId": 0, "interfaces": []}], 2),
                          ([good, dict(good, slotId=61)], 16),
                          ([good, dict(good, slotId="0")], 2),
                          ([good, dict(good, interfaces=[{"interfaceId": 4}])], 16),
                          ([good, dict(good, interfaces=[{"interfaceId": "0"}])], 2),
                          ([good, dict(good, interfaces=[{"interfaceId": 0, "functionType": 7}])], 16),
                          ([good, dict(good, slotId=20)], 16),          # an output card
                          ([good, dict(good, slotId=EMPTY)], 16)):
            with self.subTest(body=body):
                self.assertEqual(self.write(0x06, body).ack, ack)
        self.assertEqual(self.card_writes(0, "INPUTCARD_INTFTYPE"), [])
        self.assertEqual(self.data_tree(), before)

        self.assertEqual(self.write(0x06, [good]).ack, 0)
        self.assertEqual(len(self.card_writes(0, "INPUTCARD_INTFTYPE")), 1)
        self.assertIn("pIntf is NULL!", self.d.log())


if __name__ == "__main__":
    unittest.main()

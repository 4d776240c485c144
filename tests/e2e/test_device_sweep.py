"""Sweep of the device class (class 1): every registered row with good and bad requests,
each answered with its acknowledge code; every code and direction without a row answered 4.
Requests that would power the chassis off, restart it, reset it or start an upgrade or a
self-check are sent only in forms that must be refused (or that do nothing)."""
import json
import unittest

from served import ServedDaemonCase

DEVICE = 1
R, W = 1, 2
OTHER = 1             # a device id of another chassis
EMPTY_SLOT = 2
IPC_SLOT = 5

# The rows of the class: function code -> directions served.
ROWS = {
    0x00: (R,), 0x01: (R, W), 0x02: (R, W), 0x03: (R,), 0x05: (R, W), 0x06: (R, W),
    0x07: (R, W), 0x08: (R, W), 0x09: (W,), 0x0A: (W,), 0x0B: (W,), 0x0C: (R,), 0x0D: (W,),
    0x0E: (R,), 0x10: (W,), 0x11: (R,), 0x12: (R, W), 0x14: (R,), 0x15: (R, W), 0x16: (R, W),
    0x17: (R, W), 0x18: (R,), 0x20: (W,), 0x30: (W,), 0x31: (W,), 0x33: (R, W), 0x35: (R,),
    0x39: (R, W), 0x3A: (R,), 0x3B: (W,), 0x3C: (W,), 0x46: (R, W), 0x47: (R, W), 0x48: (W,),
    0xF0: (R, W),
}

NOT_JSON = b"[{"


def args(slot=0, intf=0, device=0):
    return (device, slot, intf, 0)


# (code, direction, request, acknowledge), sent in order. A read's request is its arguments,
# a write's its body (bytes as they stand, anything else as JSON).
CASES = [
    (0x00, R, args(), 0),
    (0x01, R, args(), 0),
    (0x01, W, [{"deviceId": 0, "name": "Salle é 1"}], 0),
    (0x01, W, [{"name": "no device id"}], 2),
    (0x01, W, [{"deviceId": 0, "name": 5}], 2),
    (0x01, W, NOT_JSON, 2),
    (0x02, R, args(0), 0),
    (0x02, R, args(61), 16),
    (0x02, R, args(EMPTY_SLOT), 16),
    (0x02, R, args(0, device=OTHER), 7),
    (0x02, W, [{"deviceId": 0, "slotId": 0, "functions": {"id1": {"isUsed": 0}}}], 0),
    (0x02, W, [{"deviceId": 0, "slotId": 61, "functions": {}}], 16),
    (0x02, W, [{"deviceId": 0, "slotId": 0}], 16),
    (0x02, W, [{"deviceId": 0, "slotId": "0", "functions": {}}], 2),
    (0x02, W, NOT_JSON, 2),
    (0x03, R, args(0, 0), 0),
    (0x03, R, args(0, 4), 16),
    (0x03, R, args(61, 0), 16),
    (0x03, R, args(0, 0, OTHER), 7),
    (0x05, R, args(), 0),
    (0x05, R, args(device=OTHER), 7),
    (0x05, W, [{"deviceId": 0, "enable": 0, "type": 2, "inputId": 0, "extSignal": 0}], 0),
    (0x05, W, [{"deviceId": 0, "enable": 0, "type": 2, "inputId": 0}], 2),
    (0x05, W, NOT_JSON, 2),
    (0x06, R, args(0), 0),
    (0x06, R, args(61), 16),
    (0x06, W, [{"deviceId": 0, "slotId": 0, "interfaces": [{"interfaceId": 0, "functionType": 0}]}], 0),
    (0x06, W, [{"deviceId": 0, "slotId": 0}], 2),
    (0x06, W, [{"deviceId": 0, "slotId": 61, "interfaces": []}], 16),
    (0x07, R, args(), 0),
    (0x07, R, args(device=OTHER), 7),
    (0x07, W, {"deviceId": 0}, 7),
    (0x07, W, [{"deviceId": 0, "ip": {"ip0": "10", "ip1": 0, "ip2": 0, "ip3": 5},
                "gateway": {"gateway0": 10, "gateway1": 0, "gateway2": 0, "gateway3": 1}}], 2),
    (0x08, R, args(), 0),
    (0x08, W, NOT_JSON, 2),
    (0x08, W, [], 2),
    (0x09, W, [{"deviceId": 0}], 0),
    (0x09, W, [], 0),
    (0x09, W, [{}], 2),
    (0x0A, W, [{"type": 1}], 0),          # any type but 0 does nothing
    (0x0A, W, {"type": 0}, 7),
    (0x0B, W, [{"type": 5}], 0),          # an unknown type does nothing
    (0x0B, W, {"type": 1}, 7),
    (0x0C, R, args(), 0),
    (0x0C, R, args(device=OTHER), 7),
    (0x0D, W, NOT_JSON, 2),
    (0x0E, R, args(), 12),                # no upgrade asked for yet
    (0x10, W, NOT_JSON, 16),
    (0x10, W, [{"deviceId": OTHER}], 16),
    (0x11, R, args(), 0),
    (0x11, R, args(device=OTHER), 7),
    (0x12, R, args(), 0),
    (0x12, W, NOT_JSON, 2),
    (0x14, R, args(), 0),
    (0x15, R, args(), 0),
    (0x15, W, [{"deviceId": 0, "lang": "fr"}], 0),
    (0x15, W, NOT_JSON, 2),
    (0x16, R, args(), 0),
    (0x16, W, [{"deviceId": 0, "automatic": 1, "time": {"year": 2026, "month": 13, "day": 1,
                                                        "hour": 0, "minute": 0, "second": 0}}], 16),
    (0x16, W, [{"deviceId": 0}], 2),
    (0x16, W, NOT_JSON, 2),
    (0x17, R, args(IPC_SLOT), 0),
    (0x17, R, args(61), 16),
    (0x17, R, args(IPC_SLOT, device=OTHER), 7),
    (0x17, W, [{"deviceId": 0, "slotId": IPC_SLOT, "videoMode": 4}], 16),
    (0x17, W, [{"deviceId": 0, "slotId": IPC_SLOT}], 2),
    (0x18, R, args(), 0),
    (0x20, W, b"", 0),
    (0x20, W, NOT_JSON, 0),
    (0x30, W, [{"deviceId": 0}], 0),
    (0x30, W, NOT_JSON, 2),
    (0x31, W, [{"deviceId": 0, "type": 2, "filePath": "/tmp/x.zip"}], 2),
    (0x31, W, [{"deviceId": 0, "type": 0}], 2),
    (0x31, W, NOT_JSON, 2),
    (0x33, R, args(), 0),
    (0x33, W, [{"deviceId": 0, "mode": 0}], 0),
    (0x33, W, [{"deviceId": 0, "mode": 2}], 2),
    (0x35, R, args(), 0),
    (0x39, R, args(), 0),
    (0x39, R, args(device=OTHER), 7),
    (0x39, W, NOT_JSON, 2),
    (0x3A, R, args(), 0),
    (0x3A, R, args(device=OTHER), 7),
    (0x3B, W, [{"path": "/tmp/none.ttf"}], 2),
    (0x3B, W, NOT_JSON, 2),
    (0x3C, W, [{"fontList": []}], 2),
    (0x3C, W, NOT_JSON, 2),
    (0x46, R, args(), 0),
    (0x46, R, args(device=OTHER), 7),
    (0x46, W, [{"deviceId": 0, "enable": 0, "type": 0}], 0),
    (0x46, W, [{"deviceId": 0, "enable": 2, "type": 0}], 16),
    (0x46, W, [{"deviceId": 0, "enable": 0, "type": 3}], 16),
    (0x47, R, args(), 0),
    (0x47, W, [{"deviceId": 0}], 2),
    (0x47, W, NOT_JSON, 2),
    (0x48, W, [{"deviceId": 0}], 2),
    (0x48, W, NOT_JSON, 2),
    (0xF0, R, args(), 2),                 # nothing stored yet
    (0xF0, W, [{"a": 1}], 0),
    (0xF0, R, args(), 0),
    (0xF0, W, NOT_JSON, 2),
]


class DeviceClassSweep(ServedDaemonCase):
    def send(self, sub, kind, request):
        if kind == R:
            return self.client.call(0, R, DEVICE, sub, args=request)
        data = request if isinstance(request, bytes) else json.dumps(request).encode()
        return self.client.call(1, W, DEVICE, sub, data=data)

    def test_every_row_answers_as_specified(self):
        covered = set()
        for sub, kind, request, ack in CASES:
            with self.subTest(code=hex(sub), kind=kind, request=request):
                r = self.send(sub, kind, request)
                self.assertEqual(r.ack, ack, r.data[:200])
                if kind == R and ack == 0:
                    self.assertIsInstance(r.json(), list)
                if ack not in (0, 7) or kind == W:
                    # Refusals carry no text, and writes none but a font's.
                    self.assertEqual(r.data, b"")
            covered.add((sub, kind))
        self.assertEqual(covered, {(sub, k) for sub, kinds in ROWS.items() for k in kinds},
                         "the table of cases covers every row in both directions it serves")
        self.assertEqual(self.send(0xF0, R, args()).json(), [{"a": 1}])
        self.assertTrue(self.d.running())

    def test_codes_without_a_row_are_unknown(self):
        for sub in range(256):
            for kind in (R, W):
                if kind in ROWS.get(sub, ()):
                    continue
                with self.subTest(code=hex(sub), kind=kind):
                    r = self.send(sub, kind, args() if kind == R else [{"deviceId": 0}])
                    self.assertEqual((r.ack, r.data), (4, b""))


if __name__ == "__main__":
    unittest.main()

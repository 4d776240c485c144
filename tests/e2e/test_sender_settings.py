"""Sending-card settings of a slot against the daemon with the emulated chassis: the stored
direction and resolution reach each card when it comes online, the 0x7B4A card gets its stored
card mode and splice mode back, a card of another model starts from the defaults, the slot
files keep the values over a restart, and a card refusing its direction still comes online."""
import json
import os

from served import ServedDaemonCase
from test_device import wait_until
from test_outputs import chassis_with_v2_card   # the default chassis and a 0x7B4A in slot 28

SENDER = {"protocol": 1, "interfaces": [17, 17, 17, 17]}
DEFAULTS = {"direction": 0, "width": 3840, "height": 2160, "refresh": 6000}


# What the slot files hold before the first start, and what each card must be told.
STORED = {
    24: (0x7B46, {"direction": 2, "width": 1920, "height": 1080, "refresh": 5000}, 2),
    26: (0x7B48, {"direction": 5, "width": 2000, "height": 1000, "refresh": 3000}, 2),
    28: (0x7B4A, {"direction": 3, "width": 3840, "height": 2160, "refresh": 6000}, 1),
}


class SenderSettings(ServedDaemonCase):
    chassis = chassis_with_v2_card()

    @classmethod
    def slot_file(cls, d, slot):
        return d.data("Device", "Slot", "Slot%d" % slot, "Slot%d.json" % slot)

    @classmethod
    def prepare(cls, d):
        for slot, (model, res, mode) in STORED.items():
            path = cls.slot_file(d, slot)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                json.dump({"slotId": slot, "cardType": 2, "modelId": model,
                           "resolution": dict(res, outputCount=4), "cardMode": mode}, f)

    @staticmethod
    def wait_until(cond):
        return wait_until(cond, timeout=20.0)

    def cards(self):
        return {c["slot"]: c for c in self.d.chassis.control("state")["slots"]
                if c["kind"] == "sending"}

    def stored(self, slot):
        with open(self.slot_file(self.d, slot)) as f:
            return json.load(f)

    def replace(self, slot, model):
        """A fresh card of that model in the slot, once the daemon has seen the slot empty."""
        seen = len(self.d.log())
        self.d.chassis.control("unplug", slot=slot)
        self.assertTrue(self.wait_until(lambda: "output off-line-Sta  Report" in self.d.log()[seen:]))
        self.d.chassis.control("plug", slot=slot, card=dict(SENDER, model_id=model))

    def test_a_stored_settings_reach_the_cards_at_start(self):
        cards = self.cards()
        for slot, (_, res, _) in STORED.items():
            self.assertEqual(cards[slot]["direction"], res, slot)
        # 0x7B4A: its stored mode 1 in all four fields; 3840 over its 1920-wide outputs is no
        # splice of its own.
        self.assertEqual(cards[28]["card_mode"], 0x55)
        self.assertEqual(cards[28]["splice_mode"], 0)

    def test_b_a_replaced_card_gets_the_stored_or_the_default_values(self):
        self.replace(24, "0x7B46")
        self.assertTrue(self.wait_until(lambda: (self.cards().get(24) or {}).get("direction") == STORED[24][1]))
        # A card coming back gets its stored card mode too; only 0x7B4A takes a splice mode.
        self.assertTrue(self.wait_until(lambda: self.cards()[24]["card_mode"] == 0xAA))
        self.assertIsNone(self.cards()[24]["splice_mode"])
        # Another model in slot 26: its stored display settings no longer apply.
        self.replace(26, "0x7B46")
        self.assertTrue(self.wait_until(lambda: (self.cards().get(26) or {}).get("direction") == DEFAULTS))
        self.assertTrue(self.wait_until(lambda: self.stored(26)["resolution"]["width"] == 3840))
        self.assertEqual(self.stored(26)["modelId"], 0x7B46)

    def test_c_kept_over_a_restart(self):
        seen = len(self.d.log())
        type(self).restart()
        self.assertIn("write sender slot[24] direction [2] width [1920] height[1080] refresh [5000]success",
                      self.d.log()[seen:])
        cards = self.cards()
        self.assertEqual(cards[24]["direction"], STORED[24][1])
        self.assertEqual(cards[28]["direction"], STORED[28][1])
        self.assertEqual(self.stored(28)["cardMode"], 1)
        self.assertEqual(self.stored(24)["resolution"]["direction"], 2)

    def test_d_a_card_refusing_its_direction_still_comes_online(self):
        self.d.chassis.control("fault", kind="refuse", slot=24, func="SERDER_DIRECTION")
        try:
            seen = len(self.d.log())
            self.replace(24, "0x7B46")
            self.assertTrue(self.wait_until(lambda: (self.cards().get(24) or {}).get("sender_no") is not None),
                            "\n".join(l for l in self.d.log()[seen:].splitlines() if "24" in l)[-4000:])
            self.assertEqual(self.cards()[24]["direction_writes"], 5, "five tries")
        finally:
            self.d.chassis.control("clear_faults")
        # The file still holds what the card should have.
        self.assertEqual(self.stored(24)["resolution"]["width"], 1920)


if __name__ == "__main__":
    import unittest
    unittest.main()

"""The daemon against the emulated chassis without debug mode: card discovery and bring-up,
the slot records across a restart, hot plug, card interrupts, the start-up PHY recovery and
odd card answers."""
import json
import os
import stat
import time
import unittest

from daemon_tree import SOURCE_DIR, Daemon

PROGRESS_100 = "Device init status rate(100)"
DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
CARD_TYPES = {"input": 1, "ip": 1, "output": 2, "sending": 2, "multiviewer": 4}
KIND_OF_MODEL = {0x7B00: "input", 0x7B03: "input", 0x7B09: "input", 0x7B05: "ip",
                 0x7B40: "output", 0x7B41: "output", 0x7B49: "output", 0x7B46: "sending",
                 0x7B48: "sending", 0x7B4A: "sending", 0x7B47: "multiviewer"}


def load_default_cards():
    with open(DEFAULT_CHASSIS) as f:
        return [(c["slot"], int(str(c["model_id"]), 0)) for c in json.load(f)["cards"]]


def read_json(path):
    with open(path) as f:
        return json.load(f)


# The slot poll has taken an output or sending card off line. "HPD is offline" alone is logged
# as soon as the card is missed, before its link is seen down; a card plugged in again before
# this line is taken for the one that never left.
OFFLINE_DONE = " output off-line-Sta  Report"


def wait_until(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


class DaemonCase(unittest.TestCase):
    def start(self, chassis=DEFAULT_CHASSIS, platform=None, args=(), prepare=None):
        self.d = Daemon(platform=platform, chassis=chassis)
        self.addCleanup(self.d.cleanup)
        os.makedirs(os.path.join(self.d.board, "tmp"))
        if prepare:
            prepare(self.d)
        self.d.start(*args)
        return self.d

    def slot_record(self, slot):
        return read_json(self.d.data("Device", "Slot", "Slot%d" % slot, "Slot%d.json" % slot))

    def log_after(self, mark):
        log = self.d.log()
        return log[log.rfind(mark):] if mark in log else ""


class DiscoveryTest(DaemonCase):
    def test_every_card_comes_online_and_its_records_survive_a_restart(self):
        cards = load_default_cards()
        d = self.start()
        self.assertTrue(d.wait_for(PROGRESS_100, timeout=40), d.log())
        log = d.log()
        self.assertIn("Device init status rate(89)", log, "the wait ended by the first scan")
        self.assertNotIn("WaitSubOnline timeout", log)
        for slot, model in cards:
            with self.subTest(slot=slot):
                self.assertIn("ack_state=0, slot_id=%d, modeid=%d," % (slot, model), log)
                rec = self.slot_record(slot)
                # 0x7B09 comes online but is shown as not supported in this device (4).
                status = 4 if model == 0x7B09 else 1
                self.assertEqual((rec["slotId"], rec["status"], rec["modelId"], rec["cardType"]),
                                 (slot, status, model, CARD_TYPES[KIND_OF_MODEL[model]]))
        intf = read_json(d.data("Device", "deviceSlot0deviceInterface0.json"))
        self.assertEqual((intf["interfaceId"], intf["interfaceType"]), (0, 5))
        self.assertEqual(d.chassis.violations(), [])
        # Start-up clears the output cards' image memory: 500 zeroed 1 KiB blocks to every card.
        clears = [e for e in d.chassis.events("card_req")
                  if e["slot"] == 255 and e.get("eff_addr") == 0x19300000]
        self.assertEqual(len(clears), 500)
        self.assertEqual({(e["op"], e["len"], e["model"]) for e in clears},
                         {("write", 1024, 0x7B40)})

        # A stored setting of the same card stays over a restart; a card of another model than
        # the one stored gets the defaults. Every slot starts empty and is found again.
        def edit(slot, **changes):
            path = d.data("Device", "Slot", "Slot%d" % slot, "Slot%d.json" % slot)
            rec = read_json(path)
            rec["resolution"]["width"] = 1920
            rec.update(changes)
            with open(path, "w") as f:
                json.dump(rec, f)
        edit(20)
        edit(22, modelId=0x7B40, cardMode=0)
        d.stop()
        os.rename(d.log_file, d.log_file + ".1")
        d.start()
        self.assertTrue(d.wait_for(PROGRESS_100, timeout=40), d.log())
        self.assertIn("ack_state=0, slot_id=20, modeid=%d," % 0x7B40, d.log())
        rec = self.slot_record(20)
        self.assertEqual((rec["status"], rec["resolution"]["width"]), (1, 1920))
        rec = self.slot_record(22)
        self.assertEqual((rec["modelId"], rec["resolution"]["width"], rec["cardMode"]),
                         (0x7B41, 3840, 2))


    def test_a_central_control_card_is_reached_over_the_uart_and_counts_as_handled(self):
        # Present in slot 7 without a PHY link: probed over the back-board UART 5 s after it
        # was first seen; its answer ends the wait without a time-out.
        d = self.start(chassis={
            "mcu": {"central_control_slots": [7]},
            "cards": [{"slot": 7, "model_id": "0x7209", "kind": "card", "link": False},
                      {"slot": 20, "model_id": "0x7B40"}]})
        self.assertTrue(d.wait_for(PROGRESS_100, timeout=40), d.log())
        log = d.log()
        self.assertIn("CentralControlCard modelId:0x7209", log)
        self.assertNotIn("WaitSubOnline timeout", log)
        self.assertNotIn("slot 7 HPD is online err", log)
        probes = [e for e in d.chassis.events("uart_req") if e.get("slot") == 7]
        self.assertTrue(probes, "the probe went over the UART")


class HotPlugTest(DaemonCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        cls.d.start()
        if not cls.d.wait_for(PROGRESS_100, timeout=40):
            log = cls.d.log()
            cls.d.cleanup(check=False)
            raise AssertionError("no start-up:\n" + log)
        cls.ch = cls.d.chassis

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def card_requests(self, slot, func, timeout=5.0):
        # Several functions share an address: the chassis lists every name it can stand for.
        return self.ch.wait_event(lambda e: e["kind"] == "card_req" and e["slot"] == slot and
                                  func in (e.get("funcs") or []), timeout=timeout)

    def log_from(self, offset, text, timeout=10.0):
        """True once text appears in the daemon log after the first offset characters."""
        return wait_until(lambda: text in self.d.log()[offset:], timeout)

    def test_unplug_takes_each_kind_of_card_offline_and_plugging_back_brings_it_online(self):
        # slot, the report line of the unplug, of the plug, and what the card is asked again
        # once back: an input or output card is asked only for interfaces that had gone away.
        cases = [
            (0, " input off-line-Sta  Report", " input on-line-Sta  Report", "INPUTCARD_SRCINFO"),
            (20, " output off-line-Sta  Report", " output on-line-Sta  Report", "OUTPUTCARD_EN"),
            (24, " output off-line-Sta  Report", " output on-line-Sta  Report",
             "OUTPUTCARD_HPD_STATUS"),
            (60, " mvr off line Report", " mvr online Report", "SUBCARD_CHIP_TYPE"),
        ]
        for slot, off, on, asked in cases:
            with self.subTest(slot=slot):
                mark = len(self.d.log())
                self.ch.control("unplug", slot=slot)
                self.assertTrue(self.log_from(mark, "slot %d HPD is offline" % slot),
                                self.d.log()[mark:])
                self.assertTrue(self.log_from(mark, off), self.d.log()[mark:])
                self.assertNotIn("ack_state=0, slot_id=%d," % slot, self.d.log()[mark:])
                mark = len(self.d.log())
                self.ch.new_events()
                self.ch.control("plug", slot=slot)
                self.assertTrue(self.log_from(mark, "ack_state=0, slot_id=%d," % slot),
                                self.d.log()[mark:])
                self.assertTrue(self.log_from(mark, on), self.d.log()[mark:])
                self.card_requests(slot, asked, timeout=10)
        # An output card's protocol is probed again after it was away.
        mark = len(self.d.log())
        self.ch.control("unplug", slot=26)
        self.assertTrue(wait_until(lambda: OFFLINE_DONE in self.d.log()[mark:]))
        self.ch.new_events()
        self.ch.control("plug", slot=26)
        probe = self.ch.wait_event(lambda e: e["kind"] == "card_req" and e["slot"] == 26 and
                                   e["op"] == "write" and e["addr"] == 0xFFFF, timeout=10)
        self.assertEqual(probe["version"], 1)
        self.assertEqual(self.ch.violations(), [])

    def test_aux_err_re_reads_what_the_card_reports(self):
        self.ch.new_events()
        self.ch.control("error_bitmap", slots=[22])
        self.card_requests(22, "OUTPUTCARD_HPD_STATUS")
        self.card_requests(22, "OUTPUTCARD_INTERRUPT")
        self.ch.control("error_bitmap", slots=[1])
        self.card_requests(1, "INPUTCARD_SRCINFO")
        self.assertTrue(self.d.wait_for("cardId = 1 cardType = 1"), self.d.log())

    def test_aux_err_of_the_multiviewer_ip_card_and_genlock(self):
        self.ch.new_events()
        mark = len(self.d.log())
        self.ch.control("error_bitmap", slots=[60])
        self.card_requests(60, "OUTPUTCARD_HPD_STATUS")
        self.assertTrue(self.log_from(mark, " mvr OnAuxEvent"), self.d.log()[mark:])
        # The IP decoding card's events belong to its source list: it reads the card's event
        # record once, and no signal of an input card.
        mark = len(self.d.log())
        self.ch.control("error_bitmap", slots=[5, 127])
        self.assertTrue(self.log_from(mark, "cardId = 5 cardType = 1"), self.d.log()[mark:])
        self.assertTrue(self.log_from(mark, "cardId = 127 cardType = 0"), self.d.log()[mark:])
        self.assertTrue(self.log_from(mark, "INVALID INTERRUPT ack = 0 , model id = 7501"))
        time.sleep(0.3)
        self.assertEqual([e["func"] for e in self.ch.new_events()
                          if e["kind"] == "card_req" and e["slot"] == 5], ["IPC_EVENTTYPE"])

    def test_aux_err_for_an_empty_slot_only_logs(self):
        self.ch.new_events()
        self.ch.control("error_bitmap", slots=[40])
        self.assertTrue(self.d.wait_for("cardId = 40 cardType = 0"), self.d.log())
        self.assertTrue(self.d.wait_for("INVALID INTERRUPT ack = 0 , model id = 7501"),
                        self.d.log())
        self.assertFalse([e for e in self.ch.new_events()
                          if e["kind"] == "card_req" and e["slot"] == 40])


class RecoveryTest(DaemonCase):
    """A card that is plugged in but whose link never comes up makes the start-up wait end
    in a time-out; with a healthy auxiliary board the PHY recovery runs and the process ends."""

    CHASSIS = {"cards": [{"slot": 3, "model_id": "0x7B00", "link": False},
                         {"slot": 20, "model_id": "0x7B40"}]}

    def start_recovery(self, prepare=None):
        return self.start(chassis=self.CHASSIS, prepare=prepare,
                          platform={"subCardWaitMs": 1500,
                                    "/usr/Vexlar/bin/daemon.log": "log/daemon.log"})

    def tmp(self, name):
        return os.path.join(self.d.board, "tmp", name)

    def test_first_stage_pulses_the_phy_resets_and_exits_0(self):
        d = self.start_recovery()
        self.assertEqual(d.proc.wait(timeout=40), 0, d.log())
        log = d.log()
        self.assertIn("WaitSubOnline timeout!", log)
        self.assertIn("ERR SUBCARD ONLINE, EXIT", log, "the log is flushed before the exit")
        self.assertNotIn("Device init status rate(89)", log)
        st = os.lstat(self.tmp("reset_phy_flag1"))
        self.assertTrue(stat.S_ISREG(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        with open(os.path.join(d.tree, "log", "daemon.log")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "The No1-1 run for Phy error:++++++++++")
        self.assertIn("Offline Slot Num 3", lines)
        self.assertNotIn("Offline Slot Num 20", lines)
        self.assertEqual(lines[-1], "The print end for Phy error----------")
        self.assertTrue(os.path.exists(os.path.join(d.tree, "timeout.aaaa")))
        resets = [e for e in d.chassis.events("reg_write") if e["addr"] == 0xF80]
        self.assertEqual([(e["link"], e["data"]) for e in resets[-4:]],
                         [("spi", "01"), ("spi", "01"), ("spi", "00"), ("spi", "00")])
        self.assertTrue(any(e.get("func") == "BACKBOARD_PHY_CONFIG"
                            for e in d.chassis.events("card_req")))

    def test_second_stage_power_cycles_the_silent_slot(self):
        # The marker of a first stage that ran before.
        d = self.start_recovery(
            lambda d: open(os.path.join(d.board, "tmp", "reset_phy_flag1"), "w").close())
        self.assertEqual(d.proc.wait(timeout=60), 0, d.log())
        self.assertFalse(os.path.exists(self.tmp("reset_phy_flag1")))
        self.assertTrue(os.path.isfile(self.tmp("reset_phy_G_flag1")))
        with open(os.path.join(d.tree, "log", "daemon.log")) as f:
            lines = f.read().splitlines()
        self.assertIn("Power cycle Slot Num 3", lines)
        power = [(e["slot"], e["on"]) for e in d.chassis.events("slot_power")]
        self.assertEqual(power, [(3, False), (3, True)])

    def test_a_planted_link_is_neither_followed_nor_counted(self):
        def plant(d):
            with open(os.path.join(d.top, "victim.txt"), "w") as f:
                f.write("keep")
            os.symlink(os.path.join(d.top, "victim.txt"),
                       os.path.join(d.board, "tmp", "reset_phy_flag1"))
        d = self.start_recovery(plant)
        victim = os.path.join(d.top, "victim.txt")
        self.assertEqual(d.proc.wait(timeout=40), 0, d.log())
        with open(victim) as f:
            self.assertEqual(f.read(), "keep")
        self.assertTrue(os.path.islink(self.tmp("reset_phy_flag1")))
        with open(os.path.join(d.tree, "log", "daemon.log")) as f:
            self.assertEqual(f.readline().strip(), "The No1-1 run for Phy error:++++++++++",
                             "a link does not count as the first stage's marker")


class OddAnswersTest(DaemonCase):
    def test_unknown_interface_types_and_models_are_bounded(self):
        d = self.start(chassis={"cards": [
            {"slot": 2, "model_id": "0x7B00", "interfaces": [99, 5, 255, 5]},
            {"slot": 4, "model_id": "0x1234", "kind": "input", "interfaces": [5, 5, 5, 5]},
            {"slot": 28, "model_id": "0x7B40", "interfaces": [200, 3, 3, 3]}]})
        self.assertTrue(d.wait_for(PROGRESS_100, timeout=40), d.log())
        log = d.log()
        self.assertIn("slot 2 interface 0 reports unknown type 99", log)
        self.assertIn("slot 2 interface 2 reports unknown type 255", log)
        self.assertIn("slot 28 interface 0 reports unknown type 200", log)
        intf = read_json(d.data("Device", "deviceSlot2deviceInterface0.json"))
        self.assertEqual(intf["interfaceType"], 0)
        self.assertEqual(self.slot_record(4)["modelId"], 0x1234)
        self.assertEqual(d.chassis.violations(), [])
        self.assertTrue(d.running())


if __name__ == "__main__":
    unittest.main()

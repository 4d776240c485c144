"""The daemon starts in an install tree, walks its start-up and keeps running."""
import os
import shutil
import time
import unittest

from daemon_tree import Daemon, port_holders, ports_free
from test_protocol import Client

PROGRESS_100 = "Device init status rate(100)"


class DebugStartup(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.addCleanup(self.d.cleanup)

    def test_reaches_progress_100_and_keeps_running(self):
        self.d.start("-d", trace=True)
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        time.sleep(1.0)
        self.assertTrue(self.d.running(), "the daemon ended after start-up")
        log = self.d.log()
        self.d.stop()

        expected = ["Compile date:", "XXXXXX argc:2", "debug mode", "Device Init begin",
                    "Device init status rate(30)", "Device Init finish",
                    "Device load data begin:path(./data/Device/)", "QRVK devicetype is 7",
                    "Device init status rate(90)", PROGRESS_100]
        at = -1
        for text in expected:
            found = log.find(text, at + 1)
            self.assertGreater(found, at, "%r missing or out of order in\n%s" % (text, log))
            at = found
        self.assertNotIn("rate(89)", log, "debug mode does not wait for the sub-cards")
        self.assertNotIn("Vexlar-daemon start_Middleware", log)

        with open(os.path.join(self.d.board, "run", "Vexlar", "power_state")) as f:
            self.assertEqual(f.read(), "on\n")
        self.assertEqual(os.listdir(self.d.home), [])
        self.assertEqual(sorted(os.listdir(self.d.top)),
                         sorted(["inst", "board", "home", "stdout.txt"] +
                                (["trace.txt"] if self.d.trace else [])))
        self.assertFalse(os.path.exists(os.path.join(self.d.tree, "timeout.aaaa")))
        if self.d.trace:
            inside = (self.d.tree + os.sep, self.d.board + os.sep)
            outside = [p for p in self.d.written_paths()
                       if not p.startswith(inside) and p not in ("/dev/null", "/dev/tty")]
            self.assertEqual(outside, [], "written outside the install tree and board root")

    def test_dx_counts_as_debug(self):
        self.d.start("-dx")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        self.assertIn("debug mode", self.d.log())

    def test_missing_templates_are_logged_and_startup_goes_on(self):
        shutil.rmtree(os.path.join(self.d.tree, "node"))
        self.d.start("-d")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        self.assertIn("template folder ./node/ is missing", self.d.log())


class WithoutLogConfiguration(unittest.TestCase):
    """A missing or unusable ./conf/zlog.conf: the daemon says so on standard output, logs
    nothing and still walks its whole start-up (seen through the progress read)."""

    def progress(self, d, timeout=30.0):
        deadline = time.monotonic() + timeout
        rate = None
        while time.monotonic() < deadline and d.running():
            try:
                c = Client(8200)
                try:
                    rate = c.call(0, 1, 1, 0x18).json()[0]["rate"]
                finally:
                    c.close()
                if rate == 100:
                    break
            except (OSError, ConnectionError, ValueError):
                pass
            time.sleep(0.1)
        return rate

    def test_missing_or_broken_log_configuration(self):
        for conf, line in ((None, "zlog init failed"), ("no logger here\n", "zlog get cat fail")):
            with self.subTest(line=line):
                self.assertTrue(ports_free(), "a control port is still held before the daemon starts")
                d = Daemon()
                self.addCleanup(d.cleanup)
                path = os.path.join(d.tree, "conf", "zlog.conf")
                os.remove(path)
                if conf is not None:
                    with open(path, "w") as f:
                        f.write(conf)
                d.start("-d")
                rate = self.progress(d)
                self.assertTrue(d.running(), "the daemon ended")
                self.assertEqual(port_holders(d.proc.pid, (8200,)), "ok",
                                 "the answers came from a process other than the daemon under test")
                self.assertEqual(rate, 100)
                d.stop()
                with open(os.path.join(d.top, "stdout.txt"), errors="replace") as f:
                    self.assertIn(line, f.read())
                self.assertEqual(d.log(), "")
                d.cleanup()


class NormalStartup(unittest.TestCase):
    """Without -d the daemon waits for the sub-cards before it goes on."""

    def setUp(self):
        # A card that is plugged in but whose link never comes up keeps the wait going.
        self.d = Daemon(chassis={"cards": [{"slot": 3, "model_id": "0x7B00", "link": False}]})
        self.addCleanup(self.d.cleanup)

    def assert_waiting(self):
        self.assertTrue(self.d.wait_for("Device init status rate(30)"), self.d.log())
        self.assertTrue(self.d.wait_for("QRVK devicetype is 7"), self.d.log())
        time.sleep(1.5)
        self.assertTrue(self.d.running())
        self.assertNotIn("Device init status rate(90)", self.d.log())

    def test_r_only_logs_its_line(self):
        self.d.start("-r")
        self.assert_waiting()
        log = self.d.log()
        self.assertIn("Vexlar-daemon start_Middleware", log)
        self.assertNotIn("debug mode", log)

    def test_unknown_argument_starts_normally(self):
        self.d.start("--verbose")
        self.assert_waiting()
        self.assertNotIn("debug mode", self.d.log())
        self.assertNotIn("Vexlar-daemon start_Middleware", self.d.log())


class FactoryResetAtStart(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.addCleanup(self.d.cleanup)

    def state(self):
        """The data folder after start, without the files managers write at start when they
        are missing: the screen list's layer-cell list and the device's input-backup
        relations."""
        return [n for n in os.listdir(self.d.data())
                if n != "layerCellList.json" and not (n == "Device" and not self.device_files())]

    def device_files(self):
        return [n for n in os.listdir(self.d.data("Device")) if n != "deviceInputBackList.json"]

    def lay(self, *files):
        for name in files:
            path = self.d.data(name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("{}")

    def test_both_markers_wipe_the_state_tree(self):
        self.lay("restore_factory", "restore_factory_edid", "Device/deviceCom.json",
                 "edid/e.txt", "Input/input0/input.json", ".keep")
        self.d.start("-d")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        self.assertEqual(self.state(), [".keep"])
        self.assertIn("reset all", self.d.log())

    def test_settings_only_keeps_edid_backgrounds_and_serial_settings(self):
        self.lay("restore_factory", "Device/deviceCom.json", "Device/device.json",
                 "edid/e.txt", "BKGList/bkg0.json", "Input/input0/input.json")
        self.d.start("-d")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        self.assertEqual(sorted(self.state()), ["BKGList", "Device", "edid"])
        self.assertEqual(self.device_files(), ["deviceCom.json"])
        self.assertIn("reset message exist edid bkg", self.d.log())

    def test_lone_edid_marker_is_removed_with_a_log_line(self):
        self.lay("restore_factory_edid", "Input/input0/input.json")
        self.d.start("-d")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        self.assertEqual(self.state(), ["Input"])
        self.assertIn("lone restore_factory_edid marker", self.d.log())


if __name__ == "__main__":
    unittest.main()

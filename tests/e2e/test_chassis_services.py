"""Chassis services from outside, against the emulated chassis: the status and USB monitors
(card temperatures, over-temperature, fan faults, power alarms, USB sticks) with the device
reports they raise, and the status monitor during a self-check; configuration export and import through the protocol (class 1, 0x31) with
the real zip and unzip; factory reset (0x0B) and shut-down (0x0A) and what the next start does
with them. The board's system tools are stand-ins that record their calls."""
import json
import os
import select
import subprocess
import time
import unittest
import zipfile

from daemon_tree import SOURCE_DIR, Daemon, port_holders, report_listener, wait_serving
from test_device import wait_until
from test_protocol import Client

PROGRESS_100 = "Device init status rate(100)"
DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
RECORD_TOOL = os.path.join(SOURCE_DIR, "src", "platform", "standins", "record-tool")
DEVICE = 1
# Board tools and the installation settings that name them.
TOOLS = {"Vexlar-shutdown.sh": "shutdownScript",
         "python3.6": "/usr/bin/python3.6", "fw_setenv": "fw_setenv",
         "sysconfig": "sysconfig"}


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


class ServiceDaemon(unittest.TestCase):
    """One daemon per class over the default chassis, with quick monitors, a mount table of
    its own and the tool stand-ins; restart() starts it again over the same install tree."""

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS, platform={})
        d = cls.d
        os.makedirs(os.path.join(d.board, "tmp"))
        tools = os.path.join(d.top, "tools")
        os.makedirs(tools)
        settings = {"activeReportInterface": "127.0.0.1", "statusMonitorPeriodMs": "200",
                    "usbMonitorPeriodMs": "200", "/proc/mounts": os.path.join(d.top, "mounts")}
        for name, key in TOOLS.items():
            os.symlink(RECORD_TOOL, os.path.join(tools, name))
            settings[key] = os.path.join(tools, name)
        conf = os.path.join(d.tree, "conf", "platform.json")
        with open(conf) as f:
            base = json.load(f)
        base.update(settings)
        with open(conf, "w") as f:
            json.dump(base, f)
        write_text(os.path.join(d.top, "mounts"), "/dev/root / ext4 rw 0 0\n")
        # The installer puts the owner file into the configuration tree.
        write_text(d.data("ower"), "751E\n")
        cls.start_daemon()

    @classmethod
    def start_daemon(cls):
        seen = len(cls.d.log())
        cls.d.start()
        try:
            ok = wait_until(lambda: PROGRESS_100 in cls.d.log()[seen:] or not cls.d.running(), 120)
            if not ok or PROGRESS_100 not in cls.d.log()[seen:]:
                raise AssertionError("daemon did not start:\n" + cls.d.log()[seen:])
            wait_serving(cls.d, (8200,))
        except AssertionError:
            cls.d.cleanup(check=False)
            raise

    @classmethod
    def restart(cls):
        cls.d.stop()
        cls.start_daemon()

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    def setUp(self):
        self.assertNotEqual(port_holders(self.d.proc.pid, (8200,)), "foreign",
                            "a control port is held by a process other than the daemon under test")

    @staticmethod
    def call(*args, **kwargs):
        # A connection of its own per command: the daemon closes one that stays idle.
        c = Client(8200)
        c.sock.settimeout(60)
        try:
            return c.call(*args, **kwargs)
        finally:
            c.close()

    def write(self, sub, body):
        raw = body if isinstance(body, bytes) else json.dumps(body).encode()
        return self.call(1, 2, DEVICE, sub, data=raw)

    def read(self, sub):
        return self.call(0, 1, DEVICE, sub)

    def log_since(self, mark):
        """The log written since it was mark characters long, also after the file rolled over."""
        text = self.d.log()
        if len(text) >= mark:
            return text[mark:]
        try:
            rolled = read_text(self.d.log_file + ".1")
        except FileNotFoundError:
            rolled = ""
        return rolled[mark:] + text

    def tool_calls(self):
        path = os.path.join(self.d.home, "tool-calls.log")
        if not os.path.exists(path):
            return []
        return [line.split("\t") for line in read_text(path).splitlines()]

    def upload(self, name):
        return os.path.join(self.d.board, "tmp", name)


class Monitors(ServiceDaemon):
    def listener(self):
        s = report_listener()
        if s is None:
            self.skipTest("no multicast on loopback here")
        self.addCleanup(s.close)
        return s

    @staticmethod
    def device_reports(sock, seconds):
        """The device reports (type 0) received within seconds."""
        out = []
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return out
            r, _, _ = select.select([sock], [], [], left)
            if not r:
                return out
            try:
                report = json.loads(sock.recv(2048))[0]
            except (ValueError, IndexError):
                continue
            if report.get("type") == 0:
                out.append(report)

    def quiet(self, sock, seconds=1.5):
        """Waits until no device report has come for the given time."""
        while self.device_reports(sock, seconds):
            pass

    def test_faults_raised_on_the_chassis_reach_the_status_and_the_reports(self):
        sock = self.listener()
        ch = self.d.chassis
        self.quiet(sock)
        # Every card's FPGA temperatures are read, over each card's own link and function.
        self.assertTrue(wait_until(lambda: {0, 20, 24, 60} <= {
            e["slot"] for e in ch.events("card_req")
            if {"READ_SUB_TEMP", "OUTPUTCARD_PROTOCOL2_BASICINFO"} & set(e.get("funcs") or [])
            and e.get("op") == "read" and e.get("want") == 4}), self.d.log()[-3000:])
        duties = [e["duty"] for e in ch.events("fan_duty")]
        self.assertTrue(duties, "the fans are driven")
        self.assertTrue(all(len(x) == 10 and len(set(x)) == 1 and 30 <= x[0] <= 100 for x in duties))

        cases = [
            ("output card over temperature", lambda: ch.control("set_card", slot=20, temps=[40, 112, 46]),
             "temp erris 1,max output"),
            ("cooled down", lambda: ch.control("set_card", slot=20, temps=[40, 45, 46]),
             "temp err is 0 (recover)"),
            ("input card over temperature", lambda: ch.control("set_card", slot=0, temps=[40, 90, 46]),
             "temp erris 1,max output"),
            ("input card cooled", lambda: ch.control("set_card", slot=0, temps=[40, 45, 46]),
             "temp err is 0 (recover)"),
            ("fan 7 stands", lambda: ch.control("mcu", fan_rpm=[3000] * 7 + [0] + [3000] * 2),
             "input fan 7 err is 1"),
            ("fan 7 turns again", lambda: ch.control("mcu", fan_rpm=[3000] * 10),
             "input fan 7 err is 0"),
            ("power module 1 over voltage", lambda: ch.control("mcu", power=[{}, {"voltage": 132}, {}, {}]),
             "power 1 err is 1"),
            ("power module 1 normal", lambda: ch.control("mcu", power=[{}, {}, {}, {}]),
             "power 1 err is 0"),
            ("stick in /mnt/usb2", lambda: write_text(os.path.join(self.d.top, "mounts"),
                                                     "/dev/root / ext4 rw 0 0\n/dev/sdb1 /mnt/usb2 vfat rw 0 0\n"),
             None),
        ]
        for what, act, line in cases:
            with self.subTest(what):
                mark = len(self.d.log())
                act()
                if line:
                    self.assertTrue(wait_until(lambda: line in self.log_since(mark), 20),
                                    self.log_since(mark)[-3000:])
                    self.assertEqual(self.log_since(mark).count(line), 1)
                reports = self.device_reports(sock, 3.0)
                self.assertGreaterEqual(len(reports), 1, what)
                self.assertTrue(all(r["deviceId"] == 0 for r in reports))
                self.quiet(sock)
        # The stick stays: no further report.
        self.assertEqual(self.device_reports(sock, 1.5), [])
        # The over-temperature raised the fans.
        self.assertTrue(any(e["duty"][0] > 30 for e in ch.events("fan_duty")))

    def test_self_check_runs_the_fans_at_half_speed_until_it_ends(self):
        ch = self.d.chassis
        ch.new_events()
        mark = len(self.d.log())
        self.assertEqual(self.write(0x10, [{"deviceId": 0}]).ack, 0)
        self.assertIsNotNone(ch.wait_event(lambda e: e["kind"] == "fan_duty" and e["duty"] == [50] * 10,
                                           timeout=15), self.log_since(mark)[-3000:])
        self.assertTrue(wait_until(lambda: self.read(0x11).json()[0]["processStatus"] == 0, 180),
                        self.log_since(mark)[-3000:])
        # Afterwards the fans follow the (cool) cards again.
        self.assertIsNotNone(ch.wait_event(lambda e: e["kind"] == "fan_duty" and e["duty"][0] != 50,
                                           timeout=15))


class Installation(ServiceDaemon):
    """Configuration transfer, factory reset and shut-down; each case checks the next start."""

    def guide(self, kind, path):
        return self.write(0x31, [{"deviceId": 0, "type": kind, "filePath": path}])

    def name(self):
        r = self.read(0x01)
        self.assertEqual(r.ack, 0)
        return r.json()[0]["name"]

    def set_name(self, name):
        self.assertEqual(self.write(0x01, [{"deviceId": 0, "name": name}]).ack, 0)

    def test_1_export_and_import_through_the_protocol(self):
        self.set_name("Hall A ü")
        path = self.upload("config a.zip")
        r = self.guide(1, path)
        self.assertEqual(r.ack, 0, self.d.log()[-2000:])
        listing = subprocess.run(["unzip", "-l", path], capture_output=True, text=True)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn("data/ower", listing.stdout)
        self.assertIn("data/Device/device.json", listing.stdout)
        self.assertEqual(subprocess.run(["unzip", "-tqq", path]).returncode, 0)
        with zipfile.ZipFile(path) as z:
            self.assertTrue(all(n.startswith("data/") for n in z.namelist()))
            self.assertIn("Hall A ü", z.read("data/Device/device.json").decode())

        self.set_name("changed")
        r = self.guide(0, path)
        self.assertEqual(r.ack, 0, self.d.log()[-2000:])
        self.assertIn("Hall A ü", read_text(self.d.data("Device", "device.json")))
        with zipfile.ZipFile(os.path.join(self.d.tree, "data-old.zip")) as z:
            self.assertIn("changed", z.read("data/Device/device.json").decode())
        # The running process keeps what it loaded; the next start reads the imported tree.
        self.restart()
        self.assertEqual(self.name(), "Hall A ü")

    def test_2_bad_requests_and_archives_change_nothing(self):
        def make(name, members):
            with zipfile.ZipFile(self.upload(name), "w") as z:
                for member, content, mode in members:
                    info = zipfile.ZipInfo(member)
                    info.create_system = 3
                    info.external_attr = mode << 16
                    z.writestr(info, content)
        make("abs.zip", [("data/ower", "751E", 0o100644), ("/etc/mw-evil", "x", 0o100644)])
        make("dotdot.zip", [("data/ower", "751E", 0o100644), ("data/../restore.py", "x", 0o100644)])
        make("link.zip", [("data/ower", "751E", 0o100644), ("data/Device", "/etc", 0o120777)])
        make("foreign.zip", [("data/ower", "7520", 0o100644), ("data/Device/device.json", "{}", 0o100644)])
        make("owner-less.zip", [("data/Device/device.json", "{}", 0o100644)])
        make("good.zip", [("data/ower", "751E", 0o100644), ("data/Device/device.json", "{}", 0o100644)])
        with open(self.upload("good.zip"), "rb") as f:
            raw = f.read()
        with open(self.upload("cut.zip"), "wb") as f:
            f.write(raw[:len(raw) // 2])
        os.makedirs(self.upload("folder.zip"), exist_ok=True)
        device = read_text(self.d.data("Device", "device.json"))
        before_old = os.path.exists(os.path.join(self.d.tree, "data-old.zip")) and \
            os.path.getmtime(os.path.join(self.d.tree, "data-old.zip"))
        cases = [
            ("absolute member", 0x31, [{"deviceId": 0, "type": 0, "filePath": self.upload("abs.zip")}], 2,
             "member refused (absolute path)"),
            ("'..' member", 0x31, [{"deviceId": 0, "type": 0, "filePath": self.upload("dotdot.zip")}], 2,
             "member refused (\"..\" in name)"),
            ("link member", 0x31, [{"deviceId": 0, "type": 0, "filePath": self.upload("link.zip")}], 2,
             "member refused (symbolic link)"),
            ("truncated archive", 0x31, [{"deviceId": 0, "type": 0, "filePath": self.upload("cut.zip")}], 2,
             "Guide file data is ERROR:"),
            ("other device's archive", 0x31, [{"deviceId": 0, "type": 0, "filePath": self.upload("foreign.zip")}],
             2, "Guide file data does not match device type :"),
            ("no owner member", 0x31, [{"deviceId": 0, "type": 0, "filePath": self.upload("owner-less.zip")}],
             2, "Guide file data has no ower:"),
            ("a folder", 0x31, [{"deviceId": 0, "type": 0, "filePath": self.upload("folder.zip")}], 2,
             "Guide file isn't exist:"),
            ("outside the upload area", 0x31,
             [{"deviceId": 0, "type": 0, "filePath": os.path.join(self.d.tree, "data-old.zip")}], 2,
             "Guide file isn't exist:"),
            ("type 2", 0x31, [{"deviceId": 0, "type": 2, "filePath": self.upload("good.zip")}], 2, None),
            ("no filePath", 0x31, [{"deviceId": 0, "type": 0}], 2, None),
            ("filePath a number", 0x31, [{"deviceId": 0, "type": 1, "filePath": 5}], 2, None),
            ("export to an option", 0x31, [{"deviceId": 0, "type": 1, "filePath": "-r"}], 2, None),
            ("export outside the upload area", 0x31,
             [{"deviceId": 0, "type": 1, "filePath": os.path.join(self.d.top, "x.zip")}], 2, None),
            ("not JSON", 0x31, b"[{", 2, None),
            ("reset body not an array", 0x0B, {"type": 1}, 7, None),
            ("shut-down body not an array", 0x0A, {"type": 0}, 7, None),
            ("reset of an unknown type", 0x0B, [{"type": 5}], 0, None),
            ("shut-down of type 1", 0x0A, [{"type": 1}], 0, None),
        ]
        for what, sub, body, ack, line in cases:
            with self.subTest(what):
                mark = len(self.d.log())
                self.assertEqual(self.write(sub, body).ack, ack)
                if line:
                    self.assertIn(line, self.log_since(mark))
        self.assertFalse(os.path.exists("/etc/mw-evil"))
        self.assertFalse(os.path.exists(os.path.join(self.d.top, "x.zip")))
        self.assertFalse(os.path.exists(os.path.join(self.d.tree, "restore.py")))
        self.assertEqual(read_text(self.d.data("Device", "device.json")), device)
        self.assertFalse(os.path.exists(self.d.data("restore_factory")))
        now_old = os.path.exists(os.path.join(self.d.tree, "data-old.zip")) and \
            os.path.getmtime(os.path.join(self.d.tree, "data-old.zip"))
        self.assertEqual(now_old, before_old)
        self.assertEqual([n for n in os.listdir(self.d.tree) if n.startswith(".")], [])
        self.assertFalse([c for c in self.tool_calls() if c[0] == "Vexlar-shutdown.sh"])

    def test_3_factory_reset_takes_effect_at_the_next_start(self):
        kept = {("edid", "edid0.bin"): "edid", ("BKGList", "BKGImage", "a.png"): "png",
                ("language", "Language.json"): "{}",
                ("Device", "deviceCom.json"): '{"comIn":{"baudRate":19200}}'}
        gone = {("ScreenList", "Screen5", "note.txt"): "x", ("Device", "note.txt"): "y"}
        for parts, text in list(kept.items()) + list(gone.items()):
            write_text(self.d.data(*parts), text)
        calls = len(self.tool_calls())
        self.assertEqual(self.write(0x0B, [{"type": 1}]).ack, 0)
        self.assertTrue(os.path.exists(self.d.data("restore_factory")))
        self.assertFalse(os.path.exists(self.d.data("restore_factory_edid")))
        self.assertEqual(self.tool_calls()[calls:], [["python3.6", "./restore.py"]])
        self.restart()
        self.assertFalse(os.path.exists(self.d.data("restore_factory")))
        for parts, text in kept.items():
            self.assertEqual(read_text(self.d.data(*parts)), text, parts)
        for parts in gone:
            self.assertFalse(os.path.exists(self.d.data(*parts)), parts)

        # The full reset also sets the factory network and takes the EDID.
        calls = len(self.tool_calls())
        self.assertEqual(self.write(0x0B, [{"type": 0}]).ack, 0)
        self.assertEqual(self.tool_calls()[calls:], [
            ["sysconfig", "set", "ethmode_eth1", "0"],
            ["sysconfig", "set", "ipaddr_eth1", "192.168.0.10"],
            ["sysconfig", "set", "netmask_eth1", "255.255.255.0"],
            ["sysconfig", "set", "gateway_eth1", "192.168.0.1"],
            ["python3.6", "./restore.py", "all"], ["python3.6", "./restore.py"]])
        self.restart()
        for parts in kept:
            self.assertFalse(os.path.exists(self.d.data(*parts)), parts)
        self.assertFalse(os.path.exists(self.d.data("restore_factory_edid")))

    def test_4_shut_down_switches_the_cards_off_and_runs_the_script(self):
        ch = self.d.chassis
        ch.new_events()
        calls = len(self.tool_calls())
        t0 = time.monotonic()
        r = self.write(0x0A, [{"type": 0}])
        self.assertEqual(r.ack, 0)
        self.assertGreaterEqual(time.monotonic() - t0, 2.0)
        writes = [e for e in ch.new_events() if e.get("kind") == "uart_req" and e.get("op") == "write"
                  and 0x2100 <= e.get("addr", 0) <= 0x2100 + 62]
        self.assertEqual([e["addr"] - 0x2100 for e in writes], list(range(63)))
        self.assertEqual({e["data"] for e in writes}, {"00"})
        self.assertEqual(self.tool_calls()[calls], ["fw_setenv", "restore_factory_enable", "1"])
        self.assertTrue(wait_until(lambda: ["Vexlar-shutdown.sh"] in self.tool_calls()[calls:], 10),
                        self.tool_calls())
        self.assertIn("Got Device_Shutdown_W", self.d.log())
        # Powered again (a fresh chassis), the unit starts as before with its cards.
        self.restart()
        self.assertIn("ack_state=0, slot_id=20,", self.d.log())


if __name__ == "__main__":
    unittest.main()

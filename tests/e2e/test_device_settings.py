"""The control board's own settings through the device class (1) against the emulated chassis:
network of eth1 (0x07), serial ports (0x08), language (0x15) and local time (0x16), with the
platform tools played by the stand-ins of src/platform/standin, whose state and call records
the tests read. Each setting is read back after a restart; the active reports carry the unit's
MAC; bad requests are refused with no tool started and no file written."""
import json
import os
import select
import shutil
import socket
import subprocess
import termios
import time
import tty
import unittest

from daemon_tree import SOURCE_DIR, Daemon, wait_serving
from test_protocol import Client

PROGRESS_100 = "Device init status rate(100)"
DEVICE = 1
STANDIN = os.path.join(SOURCE_DIR, "src", "platform", "standin")
TOOLS = ("sysconfig", "ifconfig", "route", "date", "hwclock", "timedatectl", "fw_setenv",
         "Vexlar-shutdown.sh")
MAC = "02:5a:11:22:33:44"


IP = shutil.which("ip") or "/usr/sbin/ip"


def make_eth1():
    """An eth1 (one end of a veth pair) with a known hardware address in this suite's network
    namespace."""
    subprocess.run([IP, "link", "del", "eth1"], capture_output=True)
    subprocess.run([IP, "link", "add", "eth1", "type", "veth", "peer", "name", "eth1peer"],
                   check=True)
    subprocess.run([IP, "link", "set", "eth1", "address", MAC], check=True)


def ip_body(ip=None, gateway=None, mask=None, **extra):
    e = {"deviceId": 0}
    for name, value in (("ip", ip), ("gateway", gateway), ("subnetMask", mask)):
        if value is not None:
            e[name] = {"%s%d" % (name, i): v for i, v in enumerate(value)}
    e.update(extra)
    return [e]


class DeviceSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_eth1()
        cls.masters = {}
        overrides = {"activeReportInterface": "127.0.0.1", "controlInterface": "eth1"}
        for dev in ("/dev/ttyS1", "/dev/ttyS0"):
            master, slave = os.openpty()
            tty.setraw(master)
            overrides[dev] = os.ttyname(slave)
            os.close(slave)
            cls.masters[dev] = master
        cls.d = Daemon(overrides)
        cls.tools = os.path.join(cls.d.top, "tools")
        os.makedirs(cls.tools)
        for name in TOOLS:
            os.symlink(os.path.join(STANDIN, "platform-tool"), os.path.join(cls.tools, name))
            key = "shutdownScript" if name == "Vexlar-shutdown.sh" else name
            overrides[key] = os.path.join(cls.tools, name)
        with open(os.path.join(STANDIN, "Vexlar_env.sh")) as src, \
                open(os.path.join(cls.tools, "Vexlar_env.sh"), "w") as dst:
            dst.write(src.read())
        cls.gui_language = os.path.join(cls.d.top, "GUI", "Language.json")
        overrides["envScript"] = os.path.join(cls.tools, "Vexlar_env.sh")
        overrides["guiLanguageFile"] = cls.gui_language
        platform = os.path.join(cls.d.tree, "conf", "platform.json")
        with open(platform) as f:
            settings = json.load(f)
        settings.update(overrides)
        with open(platform, "w") as f:
            json.dump(settings, f)
        cls.client = None
        cls.start_daemon()

    @classmethod
    def start_daemon(cls):
        seen = len(cls.d.log())
        cls.d.start("-d")
        deadline = time.monotonic() + 60
        while PROGRESS_100 not in cls.d.log()[seen:] and time.monotonic() < deadline:
            if not cls.d.running():
                break
            time.sleep(0.05)
        if PROGRESS_100 not in cls.d.log()[seen:]:
            log = cls.d.log()
            cls.d.cleanup(check=False)
            raise AssertionError("daemon did not start:\n" + log)
        wait_serving(cls.d, (8200,))
        cls.client = Client(8200)

    @classmethod
    def restart(cls):
        cls.client.close()
        cls.d.stop()
        cls.start_daemon()

    @classmethod
    def tearDownClass(cls):
        if cls.client:
            cls.client.close()
        cls.d.cleanup()
        for fd in cls.masters.values():
            os.close(fd)
        subprocess.run([IP, "link", "del", "eth1"], capture_output=True)

    # -- protocol and stand-ins ----------------------------------------------------------------

    def read(self, sub, arg1=0):
        r = self.client.call(0, 1, DEVICE, sub, args=(arg1, 0, 0, 0))
        return r.ack, (r.json() if r.ack == 0 and r.data else None)

    def write(self, sub, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        return self.client.call(1, 2, DEVICE, sub, data=data).ack

    def calls(self):
        try:
            with open(os.path.join(self.tools, "calls.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def new_calls(self, before):
        return [(c["tool"], c["args"]) for c in self.calls()[len(before):]]

    def sysconfig(self):
        out = {}
        try:
            with open(os.path.join(self.tools, "sysconfig.txt")) as f:
                for line in f:
                    k, _, v = line.rstrip("\n").partition("=")
                    out[k] = v
        except FileNotFoundError:
            pass
        return out

    def files(self, *paths):
        out = {}
        for p in paths:
            try:
                with open(p, "rb") as f:
                    out[p] = f.read()
            except FileNotFoundError:
                out[p] = None
        return out

    def assert_refused(self, sub, cases, paths, quiet=0.0):
        """Each (name, body, ack) is answered ack, and no tool runs and no file changes."""
        for name, body, ack in cases:
            with self.subTest(name):
                before, stored = self.calls(), self.files(*paths)
                self.assertEqual(self.write(sub, body), ack)
                if quiet:
                    time.sleep(quiet)
                self.assertEqual(self.new_calls(before), [])
                self.assertEqual(self.files(*paths), stored)

    def report_listener(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("", 7777))
        mreq = socket.inet_aton("235.235.235.236") + socket.inet_aton("127.0.0.1")
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.addCleanup(s.close)
        return s

    def wait_report(self, sock, pred, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
            if not r:
                break
            report = json.loads(sock.recv(2048))[0]
            if pred(report):
                return report
        return None

    # -- network -------------------------------------------------------------------------------

    def test_network_static_and_dhcp_and_read_back_after_restart(self):
        ack, view = self.read(0x07)
        self.assertEqual(ack, 0)
        self.assertEqual(view, [{"ip": {"ip0": 192, "ip1": 168, "ip2": 0, "ip3": 10},
                                 "subnetMask": {"subnetMask0": 255, "subnetMask1": 255,
                                                "subnetMask2": 255, "subnetMask3": 0},
                                 "gateway": {"gateway0": 0, "gateway1": 0, "gateway2": 0,
                                             "gateway3": 0},
                                 "dhcp": 0, "deviceId": 0}])
        self.assertEqual(self.read(0x07, arg1=3)[0], 7, "another device id: no cascade")

        before = self.calls()
        self.assertEqual(self.write(0x07, ip_body((10, 20, 30, 40), (10, 20, 30, 254),
                                                  (255, 255, 0, 0), dhcp=0)), 0)
        route = ("route", ["add", "-net", "235.235.235.236", "netmask", "255.255.255.255",
                           "dev", "eth1"])
        self.assertEqual(self.new_calls(before), [
            ("ifconfig", ["eth1", "10.20.30.40"]),
            ("sysconfig", ["set", "ipaddr_eth1", "10.20.30.40"]),
            ("route", ["del", "default"]),
            ("route", ["add", "default", "gw", "10.20.30.254"]),
            ("sysconfig", ["set", "gateway_eth1", "10.20.30.254"]),
            ("ifconfig", ["eth1", "netmask", "255.255.0.0"]),
            ("sysconfig", ["set", "netmask_eth1", "255.255.0.0"]),
            ("sysconfig", ["set", "ethmode_eth1", "0"]),
            route])

        # A mask alone changes only the mask, and the mode stays static.
        before = self.calls()
        self.assertEqual(self.write(0x07, ip_body(mask=(255, 255, 255, 128), dhcp=0)), 0)
        self.assertEqual([c for c in self.new_calls(before) if c[0] == "ifconfig"],
                         [("ifconfig", ["eth1", "netmask", "255.255.255.128"])])

        self.restart()
        expected = {"ip": {"ip0": 10, "ip1": 20, "ip2": 30, "ip3": 40},
                    "subnetMask": {"subnetMask0": 255, "subnetMask1": 255, "subnetMask2": 255,
                                   "subnetMask3": 128},
                    "gateway": {"gateway0": 10, "gateway1": 20, "gateway2": 30, "gateway3": 254},
                    "dhcp": 0, "deviceId": 0}
        self.assertEqual(self.read(0x07), (0, [expected]))

        before = self.calls()
        self.assertEqual(self.write(0x07, [{"deviceId": 0, "dhcp": 1}]), 0)
        self.assertEqual(self.new_calls(before), [("set_dhcp", ["eth1"]),
                                                  ("sysconfig", ["set", "ethmode_eth1", "1"]),
                                                  route])
        self.assertEqual(self.read(0x07)[1][0]["dhcp"], 1)
        # Back to a static address for the cases that follow.
        self.assertEqual(self.write(0x07, ip_body(dhcp=0)), 0)
        self.assertEqual(self.read(0x07)[1][0]["dhcp"], 0)

    def test_customisation_reads_its_file_or_the_default(self):
        cfg = os.path.join(self.d.tree, "custom", "customCfg.json")
        if os.path.exists(cfg):
            os.unlink(cfg)
        self.assertEqual(self.read(0x12), (0, [{"nomarkMode": 0, "deviceId": 0}]))
        self.assertEqual(self.write(0x12, [{"deviceId": 0, "nomarkMode": 1}]), 0)
        ack, got = self.read(0x12)
        self.assertEqual(ack, 0)
        self.assertEqual((got[0]["nomarkMode"], got[0]["deviceId"]), (1, 0))
        self.assertEqual(self.write(0x12, [{"nomarkMode": 0}]), 2)
        self.assertEqual(self.write(0x12, b"not json"), 2)
        self.assertEqual(self.read(0x12)[1][0]["nomarkMode"], 1)

    def test_bad_network_requests_run_no_tool(self):
        good_gw = (192, 168, 0, 1)
        self.assert_refused(0x07, [
            ("address ending in 1", ip_body((192, 168, 0, 1), good_gw), 16),
            ("address ending in 255", ip_body((192, 168, 0, 255), good_gw), 16),
            ("address ending in 0", ip_body((192, 168, 0, 0), good_gw), 16),
            ("gateway ending in 255", ip_body((192, 168, 0, 10), (192, 168, 0, 255)), 16),
            ("loopback address", ip_body((127, 0, 0, 10), good_gw), 16),
            ("multicast address", ip_body((224, 1, 1, 10), good_gw), 16),
            ("octet over 255", ip_body((192, 168, 300, 10), good_gw), 16),
            ("negative octet", ip_body((192, -1, 0, 10), good_gw), 16),
            ("octet missing", [{"deviceId": 0, "ip": {"ip0": 192, "ip1": 168, "ip3": 10},
                                "gateway": {"gateway%d" % i: v for i, v in enumerate(good_gw)}}],
             2),
            ("octet as text", ip_body((192, 168, "0", 10), good_gw), 2),
            ("address without gateway", ip_body((192, 168, 0, 10)), 2),
            ("gateway without address", ip_body(gateway=good_gw), 2),
            ("mask with a hole", ip_body(mask=(255, 0, 255, 0)), 16),
            ("mask of all ones", ip_body(mask=(255, 255, 255, 255)), 16),
            ("good address, bad mask", ip_body((192, 168, 0, 10), good_gw, (255, 0, 255, 0)), 16),
            ("dhcp as text", [{"deviceId": 0, "dhcp": "1"}], 2),
            ("dhcp out of range", [{"deviceId": 0, "dhcp": 2}], 16),
            ("object instead of array", {"deviceId": 0, "dhcp": 1}, 7),
            ("empty array", [], 2),
        ], [os.path.join(self.tools, "sysconfig.txt"), os.path.join(self.tools, "net.json")])

    # -- serial ports --------------------------------------------------------------------------

    def test_serial_settings_reopen_the_ports_and_survive_a_restart(self):
        com_file = self.d.data("Device", "deviceCom.json")
        default = {"baudRate": 9600, "dataBits": 8, "stopBits": 1, "parity": 0, "waitTime": 200}
        ack, rec = self.read(0x08)
        self.assertEqual(ack, 0)
        self.assertEqual(rec[0]["comIn"], default)
        self.assertEqual(rec[0]["comOut"], default)

        self.assertEqual(self.write(0x08, [{"deviceId": 0,
                                            "comIn": {"baudRate": 19200, "parity": 2},
                                            "comOut": {"baudRate": 57600, "dataBits": 7,
                                                       "stopBits": 2}}]), 0)
        comin = dict(default, baudRate=19200, parity=2)
        comout = dict(default, baudRate=57600, dataBits=7, stopBits=2)
        with open(com_file) as f:
            stored = json.load(f)
        self.assertEqual((stored["comIn"], stored["comOut"]), (comin, comout))
        # The listener reopens both ports with the new settings (the master shows them) once its
        # read of the control port returns: at the latest after the read time-out (20 s).
        deadline = time.monotonic() + 25
        speeds = None
        while time.monotonic() < deadline:
            speeds = tuple(termios.tcgetattr(self.masters[p])[4] for p in ("/dev/ttyS1", "/dev/ttyS0"))
            if speeds == (termios.B19200, termios.B57600):
                break
            time.sleep(0.1)
        self.assertEqual(speeds, (termios.B19200, termios.B57600))
        # A pseudo-terminal keeps 8 data bits and no parity whatever it is told; stop bits stay.
        self.assertTrue(termios.tcgetattr(self.masters["/dev/ttyS0"])[2] & termios.CSTOPB)

        self.assert_refused(0x08, [
            ("unsupported rate", [{"deviceId": 0, "comIn": {"baudRate": 12345}}], 16),
            ("rate over the limit", [{"deviceId": 0, "comOut": {"baudRate": 230400}}], 16),
            ("nine data bits", [{"deviceId": 0, "comIn": {"dataBits": 9}}], 16),
            ("parity out of range", [{"deviceId": 0, "comIn": {"parity": 3}}], 16),
            ("good port, bad other", [{"deviceId": 0, "comIn": {"baudRate": 4800},
                                       "comOut": {"stopBits": 3}}], 16),
            ("rate as text", [{"deviceId": 0, "comIn": {"baudRate": "9600"}}], 2),
            ("no element", [], 2),
            ("not JSON", b"[{", 2),
        ], [com_file])

        self.restart()
        ack, rec = self.read(0x08)
        self.assertEqual((rec[0]["comIn"], rec[0]["comOut"]), (comin, comout))

    # -- language ------------------------------------------------------------------------------

    def test_language_file_report_and_restart(self):
        lang_file = self.d.data("language", "Language.json")
        if os.path.exists(lang_file):
            os.unlink(lang_file)
        self.assertEqual(self.read(0x15), (0, [{"lang": "null", "deviceId": 0}]))
        with open(lang_file) as f:
            self.assertEqual(json.load(f), {"lang": "null"})

        sock = self.report_listener()
        self.assertEqual(self.write(0x15, [{"deviceId": 0, "lang": "en"}]), 0)
        report = self.wait_report(sock, lambda r: r.get("lang") == "en")
        self.assertIsNotNone(report, self.d.log())
        self.assertEqual(report["MAC"], MAC.replace(":", "-"))
        with open(lang_file) as f:
            self.assertEqual(json.load(f), {"lang": "en"})
        # Without "lang" nothing changes.
        self.assertEqual(self.write(0x15, [{"deviceId": 0}]), 0)
        self.assertEqual(self.read(0x15), (0, [{"lang": "en", "deviceId": 0}]))

        self.assert_refused(0x15, [
            ("number", [{"deviceId": 0, "lang": 5}], 2),
            ("empty", [{"deviceId": 0, "lang": ""}], 16),
            ("blank inside", [{"deviceId": 0, "lang": "e n"}], 16),
            ("path", [{"deviceId": 0, "lang": "../en"}], 16),
            ("longer than a report carries", [{"deviceId": 0, "lang": "abcdefghijk"}], 16),
            ("non-ASCII", [{"deviceId": 0, "lang": "fran\u00e7ais"}], 16),
            ("no element", [], 2),
        ], [lang_file])

        self.restart()
        self.assertEqual(self.read(0x15), (0, [{"lang": "en", "deviceId": 0}]))
        # A language file the user interface installs is taken over.
        os.makedirs(os.path.dirname(self.gui_language), exist_ok=True)
        with open(self.gui_language, "w") as f:
            json.dump({"lang": "de"}, f)
        self.assertEqual(self.read(0x15), (0, [{"lang": "de", "deviceId": 0}]))
        self.assertFalse(os.path.exists(self.gui_language))

    # -- local time ----------------------------------------------------------------------------

    def wait_calls(self, before, last, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.new_calls(before)
            if any(c[0] == last for c in got):
                return got
            time.sleep(0.1)
        return self.new_calls(before)

    def test_time_change_applies_powers_cards_off_and_restarts(self):
        ack, t = self.read(0x16)
        self.assertEqual(ack, 0)
        self.assertEqual(t[0]["automatic"], 0)
        self.assertEqual(t[0]["time"]["year"], time.localtime().tm_year)

        when = {"year": 2031, "month": 5, "day": 6, "hour": 7, "minute": 8, "second": 9}
        self.assert_refused(0x16, [
            ("manual without time", [{"deviceId": 0, "automatic": 1}], 2),
            ("field missing", [{"deviceId": 0, "automatic": 1,
                                "time": {k: v for k, v in when.items() if k != "second"}}], 2),
            ("no automatic", [{"deviceId": 0, "time": when}], 2),
            ("no device id", [{"automatic": 1, "time": when}], 2),
            ("month 13", [{"deviceId": 0, "automatic": 1, "time": dict(when, month=13)}], 16),
            ("30 February", [{"deviceId": 0, "automatic": 1,
                              "time": dict(when, month=2, day=30)}], 16),
            ("29 February of a common year", [{"deviceId": 0, "automatic": 1,
                                               "time": dict(when, month=2, day=29)}], 16),
            ("hour 24", [{"deviceId": 0, "automatic": 1, "time": dict(when, hour=24)}], 16),
            ("minute 60", [{"deviceId": 0, "automatic": 1, "time": dict(when, minute=60)}], 16),
            ("year 1999", [{"deviceId": 0, "automatic": 1, "time": dict(when, year=1999)}], 16),
            ("negative day", [{"deviceId": 0, "automatic": 1, "time": dict(when, day=-1)}], 16),
            ("mode as text", [{"deviceId": 0, "automatic": "1", "time": when}], 2),
        ], [os.path.join(self.tools, "sysconfig.txt"), os.path.join(self.tools, "clock.json")],
            quiet=2.5)

        self.d.chassis.new_events()
        before = self.calls()
        self.assertEqual(self.write(0x16, [{"deviceId": 0, "automatic": 1, "time": when}]), 0)
        got = self.wait_calls(before, "Vexlar-shutdown.sh")
        self.assertEqual(got, [("sysconfig", ["set", "localTimeGetMode", "1"]),
                               ("timedatectl", ["set-ntp", "false"]),
                               ("hwclock", ["--set", "--date", "2031-5-6 7:8:9"]),
                               ("hwclock", ["--hctosys"]),
                               ("fw_setenv", ["restore_factory_enable", "1"]),
                               ("Vexlar-shutdown.sh", [])], self.d.log())
        off = {e["slot"] for e in self.d.chassis.new_events()
               if e["kind"] == "slot_power" and not e["on"]}
        self.assertEqual(off, set(range(61)))

        self.restart()
        ack, t = self.read(0x16)
        self.assertEqual(t[0]["automatic"], 1)
        got = t[0]["time"]
        self.assertEqual({k: got[k] for k in ("year", "month", "day", "hour")},
                         {"year": 2031, "month": 5, "day": 6, "hour": 7})

        before = self.calls()
        self.assertEqual(self.write(0x16, [{"deviceId": 0, "automatic": 0}]), 0)
        got = self.wait_calls(before, "Vexlar-shutdown.sh")
        self.assertEqual(got[:3], [("sysconfig", ["set", "localTimeGetMode", "0"]),
                                   ("date", ["-s", "2000-01-01 00:00:00"]),
                                   ("timedatectl", ["set-ntp", "true"])])
        self.assertEqual(self.read(0x16)[1][0]["automatic"], 0)


if __name__ == "__main__":
    unittest.main()

"""The daemon's control protocol from outside: binary frames on TCP 8200 and 5200, the
control-centre protocol on UDP 6000 and the serial control port, discovery on UDP 3800.

The client below is written from the frame layouts alone; it shares nothing with the daemon.
The daemon listens on fixed ports: the suite runs in a network namespace of its own (see
daemon_tree), and a class fails when a port turns out to be held by a process other than its
own daemon (UDP ports can be bound twice).
"""
import json
import os
import select
import socket
import struct
import time
import tty
import unittest

from daemon_tree import TCP_PORTS, UDP_PORTS, Daemon, port_holders, report_listener, wait_serving

PROGRESS_100 = "Device init status rate(100)"


def checksum(data):
    """Sum of the bytes plus 0x5555, 16 bits, little-endian."""
    return struct.pack("<H", (sum(data) + 0x5555) & 0xFFFF)


def app_request(code, kind, base, sub, args=(0, 0, 0, 0), data=b"", ext=b"", head=None):
    """A frame of packet type 0x30: 18-byte frame header, 18-byte application header,
    extension data, command data, checksum. args are arguments 1..4."""
    payload_len = 18 + len(ext) + len(data)
    labels, src, dst, devtype, port, board, reg = head or (0x11, 0x22, 0x33, 0x44, 0x55,
                                                           0x6677, 0x8899AABB)
    frame = struct.pack("<BBBBBBBBHBBIH", 0x55, 0xAA, 0, labels, src, dst, devtype, port, board,
                        code, 0x30, reg, payload_len & 0xFFFF)
    app = struct.pack("<HBIIBBBBBBB", payload_len >> 16, kind, 1, 2, sub, base,
                      args[3], args[2], args[1], args[0], len(ext))
    body = frame + app + ext + data
    return body + checksum(body[2:])


class Reply:
    def __init__(self, raw):
        self.raw = raw
        (self.head0, self.head1, self.ack, self.labels, self.src, self.dst, self.devtype,
         self.port, self.board, self.code, self.ptype, self.reg,
         self.data_length) = struct.unpack_from("<BBBBBBBBHBBIH", raw, 0)
        self.data_explen = struct.unpack_from("<H", raw, 18)[0]
        self.app = raw[18:36]
        self.payload_len = self.data_length | (self.data_explen << 16)
        explen = raw[35]
        self.data = raw[36 + explen:18 + self.payload_len]
        self.checksum_ok = raw[18 + self.payload_len:20 + self.payload_len] == checksum(
            raw[2:18 + self.payload_len])

    def json(self):
        return json.loads(self.data.decode())


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)

    def close(self):
        self.sock.close()

    def send(self, raw):
        self.sock.sendall(raw)

    def nothing_within(self, seconds):
        r, _, _ = select.select([self.sock], [], [], seconds)
        return not r

    def reply(self):
        head = self._exact(20)
        payload_len = (head[16] | head[17] << 8) | ((head[18] | head[19] << 8) << 16)
        return Reply(head + self._exact(payload_len))

    def call(self, *args, **kwargs):
        self.send(app_request(*args, **kwargs))
        return self.reply()

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("closed after %d of %d bytes" % (len(buf), n))
            buf += chunk
        return buf


def udp_exchange(port, datagrams, timeout=5.0):
    """Sends the datagrams in order from one socket; the first answer that comes back."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    try:
        for d in datagrams:
            s.sendto(d, ("127.0.0.1", port))
        return s.recvfrom(65536)[0]
    except socket.timeout:
        return None
    finally:
        s.close()


def still_open(sock):
    """True when the peer has neither sent anything nor closed (checked without waiting)."""
    r, _, _ = select.select([sock], [], [], 0)
    return not r


class DaemonCase(unittest.TestCase):
    debug = True
    chassis = None   # the emulated chassis' description (default: no cards)
    # The ports this class's daemon serves once it is up.
    serving = TCP_PORTS + UDP_PORTS

    @classmethod
    def setUpClass(cls):
        cls.master, slave = os.openpty()
        tty.setraw(cls.master)
        cls.slave_name = os.ttyname(slave)
        os.close(slave)
        cls.d = Daemon({"/dev/ttyS1": cls.slave_name, "activeReportInterface": "127.0.0.1"},
                       chassis=cls.chassis)
        cls.d.start(*(["-d"] if cls.debug else []))
        if cls.debug:
            ok = cls.d.wait_for(PROGRESS_100)
        else:
            ok = cls.d.wait_for("QRVK devicetype is 7")
        if not ok:
            log = cls.d.log()
            cls.d.cleanup(check=False)
            os.close(cls.master)
            raise AssertionError("daemon did not start:\n" + log)
        try:
            cls.wait_port(8200)
            wait_serving(cls.d, cls.serving)
        except AssertionError:
            cls.d.cleanup(check=False)
            os.close(cls.master)
            raise

    def require_own_ports(self):
        """Fails when another process has come up on a control port since the class started."""
        self.assertNotEqual(port_holders(self.d.proc.pid, self.serving), "foreign",
                            "a control port is held by a process other than the daemon under test")

    @classmethod
    def tearDownClass(cls):
        os.close(cls.master)
        cls.d.cleanup()

    @classmethod
    def wait_port(cls, port, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("port %d does not listen:\n%s" % (port, cls.d.log()))


class StartupGate(DaemonCase):
    """Without -d and without cards the daemon stays at progress 30 during the sub-card wait."""
    debug = False
    serving = (8200,)

    def test_only_the_progress_read_is_served(self):
        c = Client(8200)
        self.addCleanup(c.close)
        r = c.call(0, 1, 1, 0x18)
        self.assertEqual(r.ack, 0)
        self.assertEqual(r.json(), [{"deviceId": 0, "rate": 30, "process": 0, "slotList": []}])
        for kind, base, sub in [(1, 1, 0x35), (1, 1, 0x01), (2, 1, 0x20), (1, 2, 0x01),
                                (1, 0x0B, 0x00)]:
            r = c.call(0 if kind == 1 else 1, kind, base, sub, data=b"[]" if kind == 2 else b"")
            self.assertEqual(r.ack, 21, (kind, base, sub))
            self.assertEqual(r.data, b"")

    def test_later_listeners_are_not_up_yet(self):
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", 5200), timeout=1).close()


class Protocol(DaemonCase):
    def client(self, port=8200):
        c = Client(port)
        self.addCleanup(c.close)
        return c

    def test_reply_bytes(self):
        for port in TCP_PORTS:
            self.wait_port(port)
            c = self.client(port)
            r = c.call(0, 1, 1, 0x35, args=(0, 7, 8, 9), ext=b"\x01\x02\x03")
            data = b'[{"deviceId":0,"deviceType":7}]'
            # Header AA 55, ack, echoed fields, 32-bit length 18 + 3 + 31 = 52, application
            # header and extension echoed, the data, checksum.
            expected = (bytes([0xAA, 0x55, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x77, 0x66, 0x00,
                               0x30, 0xBB, 0xAA, 0x99, 0x88, 52, 0x00,
                               0x00, 0x00, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 0x35, 0x01, 9, 8, 7, 0,
                               3, 1, 2, 3]) + data)
            expected += checksum(expected[2:])
            self.assertEqual(r.raw, expected, port)

    def test_large_reply_carries_the_high_length_half(self):
        c = self.client()
        text = '["%s"]' % ("x" * 70000)
        r = c.call(1, 2, 1, 0xF0, data=text.encode())
        self.assertEqual(r.ack, 0)
        r = c.call(0, 1, 1, 0xF0)
        self.assertEqual(r.ack, 0)
        self.assertEqual(r.data.decode(), text)
        self.assertEqual(r.data_explen, (18 + len(text)) >> 16)
        self.assertEqual(r.data_length, (18 + len(text)) & 0xFFFF)
        self.assertTrue(r.checksum_ok)

    def test_frames_without_reply_keep_the_connection(self):
        c = self.client()
        good = app_request(0, 1, 1, 0x35)
        # A reply sent back to the daemon (0xAA 0x55) is no request: dropped, no answer.
        c.send(b"\xAA\x55" + good[2:])
        self.assertTrue(c.nothing_within(0.3))
        c.send(good)
        self.assertEqual(c.reply().json(), [{"deviceId": 0, "deviceType": 7}])
        # Request kind that does not match the direction: no reply.
        c.send(app_request(1, 1, 1, 0x35))
        self.assertTrue(c.nothing_within(0.3))
        self.assertEqual(c.call(0, 1, 1, 0x35).ack, 0)

    def test_nineteen_bytes_get_no_reply_and_the_connection_stays(self):
        c = self.client()
        # Nineteen bytes of a 20-byte register read (of a register the cards answer, 0x03000000):
        # nothing to answer yet, nothing closed.
        register_read = bytes([0x55, 0xAA, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 3]) + b"\0" * 4
        c.send(register_read[:19])
        self.assertTrue(c.nothing_within(0.5))
        self.assertTrue(still_open(c.sock))
        # Its last byte completes a register read of no data, answered with ACK 4 and nothing
        # forwarded; the connection then goes on as before.
        c.send(register_read[19:])
        reply = c._exact(20)
        self.assertEqual((reply[0], reply[1], reply[2], reply[16], reply[17]), (0xAA, 0x55, 4, 0, 0))
        self.assertEqual(c.call(0, 1, 1, 0x35).json(), [{"deviceId": 0, "deviceType": 7}])

    def test_bad_input_is_answered_logged_and_survived(self):
        c = self.client()
        good = app_request(0, 1, 1, 0x35)
        short_payload = bytearray(app_request(0, 1, 1, 0x35))[:30]
        short_payload[16:18] = struct.pack("<H", 10)   # no room for the application header
        ext_too_long = bytearray(good)
        ext_too_long[35] = 200                        # extension beyond the payload
        # Declares one byte more than the receive buffer holds; sent whole, it is skipped.
        oversized = bytearray(app_request(1, 2, 1, 0xF0, data=b" " * (524303 - 18)))
        oversized[16:20] = struct.pack("<HH", 524303 & 0xFFFF, 524303 >> 16)
        bare = bytearray(good[:18])
        bare[16:18] = b"\0\0"
        bare += checksum(bare[2:])
        cases = [
            # (what, bytes, expected ack or None for no reply, log text)
            ("garbage", b"GET / HTTP/1.0\r\n\r\n", None, "recv data error,total len"),
            ("application frame without application header", bytes(bare), None,
             "payload bytes but 20 bytes arrived"),
            ("payload shorter than its header", bytes(short_payload), None,
             "application header does not fit its payload of 10 bytes"),
            ("extension beyond the payload", bytes(ext_too_long), None,
             "application header does not fit its payload of 18 bytes"),
            ("length over the buffer", bytes(oversized), None,
             "frame of 524323 bytes exceeds the 524322-byte buffer"),
            ("invalid JSON", app_request(1, 2, 1, 0x01, data=b'[{"deviceId":'), 2,
             "device command 0x01: body is not JSON"),
            ("JSON not an array", app_request(1, 2, 1, 0x01, data=b'{"deviceId":0}'), 2,
             "device command 0x01: body is not a JSON array"),
            ("element without deviceId", app_request(1, 2, 1, 0x09, data=b'[{"a":1}]'), 2,
             "device command 0x09: element 0 is not an object"),
            ("unknown class", app_request(0, 1, 0x0C, 0x01), 4,
             "no command base_code:0x0C,sub_code:0x01 for kind 1"),
            ("unknown function", app_request(1, 2, 1, 0x99, data=b"[]"), 4,
             "no command base_code:0x01,sub_code:0x99 for kind 2"),
        ]
        for what, raw, ack, text in cases:
            c.send(raw)
            if ack is None:
                self.assertTrue(c.nothing_within(0.3), what)
            else:
                r = c.reply()
                self.assertEqual((r.ack, r.data), (ack, b""), what)
            self.assertTrue(self.d.wait_for(text, timeout=5), what)
            # The same connection still answers.
            c.send(good)
            self.assertEqual(c.reply().json(), [{"deviceId": 0, "deviceType": 7}], what)
        # A frame cut in two halves is one request.
        c.send(good[:25])
        self.assertTrue(c.nothing_within(0.3))
        c.send(good[25:])
        self.assertEqual(c.reply().ack, 0)
        self.assertTrue(self.d.running())

    def test_unknown_classes_and_functions(self):
        c = self.client()
        for code, kind, base, sub in [(0, 1, 0x0B, 0x00), (0, 1, 1, 0x77), (1, 2, 1, 0x0C),
                                      (1, 2, 1, 0x00), (0, 1, 1, 0x09)]:
            r = c.call(code, kind, base, sub, data=b"[]" if kind == 2 else b"")
            self.assertEqual(r.ack, 4, (kind, base, sub))
            self.assertEqual(r.data, b"")

    def test_device_commands_end_to_end(self):
        c = self.client()
        r = c.call(0, 1, 1, 0x18)
        self.assertEqual(r.json(), [{"deviceId": 0, "rate": 100, "process": 0, "slotList": []}])
        self.assertEqual(c.call(0, 1, 1, 0x14).json(), [{"deviceId": 0, "isSupport": 0}])

        body = json.dumps([{"deviceId": 0, "name": "Hall B", "pwd": "x"}]).encode()
        self.assertEqual(c.call(1, 2, 1, 0x01, data=body).ack, 0)
        self.assertEqual(c.call(0, 1, 1, 0x01).json(),
                         [{"deviceId": 0, "name": "Hall B", "deviceType": 7}])
        with open(self.d.data("Device", "device.json")) as f:
            saved = json.load(f)
        self.assertEqual(saved["name"], "Hall B")
        self.assertEqual(saved.get("pwd", ""), "")

        bad = json.dumps([{"deviceId": 0, "name": "ok"}, {"name": "no id"}]).encode()
        self.assertEqual(c.call(1, 2, 1, 0x01, data=bad).ack, 2)
        self.assertEqual(c.call(0, 1, 1, 0x01).json()[0]["name"], "ok")
        self.assertEqual(c.call(1, 2, 1, 0x01, data=b"[{").ack, 2)

        self.assertEqual(c.call(1, 2, 1, 0x09, data=b'[{"deviceId":0}]').ack, 0)
        self.assertEqual(c.call(1, 2, 1, 0x20).ack, 0)

        self.assertEqual(c.call(1, 2, 1, 0xF0, data=b'[{"a":1}]').ack, 0)
        with open(os.path.join(self.d.tree, "device_test.json")) as f:
            self.assertEqual(json.load(f), [{"a": 1}])
        self.assertEqual(c.call(0, 1, 1, 0xF0).json(), [{"a": 1}])

    def test_slow_commands_are_noted_with_their_time(self):
        c = self.client()
        # A save waits 200 ms per element: three take over half a second, six over one.
        for n, text in [(3, "[exec time:>0.5s("), (6, "[exec time:>=1s(")]:
            body = json.dumps([{"deviceId": 0}] * n).encode()
            self.assertEqual(c.call(1, 2, 1, 0x09, data=body).ack, 0)
            self.assertTrue(self.d.wait_for(text, timeout=5), n)
        line = [l for l in self.d.log().splitlines() if "[exec time:>=1s(" in l][-1]
        self.assertIn("command [R/W(2) base_code:0x01,sub_code:0x09] ACK(0)", line)

    def test_json_is_parsed_within_its_length(self):
        c = self.client()
        # Valid JSON followed by more bytes inside the declared length is still one value; a
        # body cut short inside the frame does not parse.
        self.assertEqual(c.call(1, 2, 1, 0xF0, data=b'[{"b":2}]   ').ack, 0)
        self.assertEqual(c.call(0, 1, 1, 0xF0).json(), [{"b": 2}])
        self.assertEqual(c.call(1, 2, 1, 0xF0, data=b'[{"b":').ack, 2)

    def test_control_centre_over_udp(self):
        self.require_own_ports()
        self.assertEqual(
            json.loads(udp_exchange(6000, [b'[{"cmd":"w0135"}]', b"[]", b"junk",
                                           b'[{"cmd":"R0135"}]'])),
            [{"deviceId": 0, "deviceType": 7, "cmd": "R0135", "ack": "Ok"}])
        self.assertEqual(udp_exchange(6000, [b'[{"cmd":"W0120"}]']),
                         b'[{"cmd":"W0120","deviceId":0,"ack":"Ok"}]')
        self.assertEqual(udp_exchange(6000, [b'[{"cmd":"W0100"}]']),
                         b'[{"cmd":"W0100","deviceId":0,"ack":"Error"}]')
        self.assertEqual(udp_exchange(6000, [b'[{"cmd":"R0B00","param0":0}]']),
                         b'[{"deviceId":0,"cmd":"R0B00","ack":"Error"}]')
        self.assertEqual(udp_exchange(6000, [b'[{"cmd":"R0118"}]']),
                         b'[{"deviceId":0,"rate":100,"process":0,"slotList":[],'
                         b'"cmd":"R0118","ack":"Ok"}]')

    def test_control_centre_bad_input_is_logged(self):
        self.require_own_ports()
        for datagram, text in [(b"junk", "Json CtlCenter protocol is null"),
                               (b'[{"cmd":"R0G35"}]', "cmd is error: R0G35"),
                               (b'[{"cmd":"x"}]', 'CtlCenter command without a valid "cmd"')]:
            self.assertIsNone(udp_exchange(6000, [datagram], timeout=0.5), datagram)
            self.assertTrue(self.d.wait_for(text, timeout=5), datagram)
        self.assertIsNotNone(udp_exchange(6000, [b'[{"cmd":"R0135"}]']))

    def test_control_centre_over_the_serial_port(self):
        self.assertTrue(self.d.wait_for("com0 name=" + self.slave_name), self.d.log())
        os.write(self.master, b'\r\nxx[{"cmd":"R01')
        time.sleep(0.2)
        os.write(self.master, b'35","opt":{"a":[1,2]}}]')
        self.assertEqual(self.read_serial(), b'[{"deviceId":0,"deviceType":7,"cmd":"R0135",'
                                             b'"ack":"Ok"}]')
        os.write(self.master, b'[ {"cmd":"W0120"}][{"cmd":"W0120"}]')
        self.assertEqual(self.read_serial(), b'[{"cmd":"W0120","deviceId":0,"ack":"Ok"}]')
        os.write(self.master, b'[{"cmd":"W0100"}]')
        self.assertEqual(self.read_serial(), b'[{"cmd":"W0100","deviceId":0,"ack":"Error"}]')
        os.write(self.master, b'[{"cmd":"R0177","param0":0}]')
        self.assertEqual(self.read_serial(), b'[{"deviceId":0,"cmd":"R0177","ack":"Error"}]')

    def read_serial(self, timeout=25.0):
        """One answer: a whole JSON array read from the terminal."""
        buf = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.master], [], [], 0.2)
            if r:
                buf += os.read(self.master, 65536)
                try:
                    json.loads(buf)
                    return buf
                except ValueError:
                    pass
        return buf

    def test_discovery(self):
        self.require_own_ports()
        self.assertEqual(udp_exchange(3800, [b"rqTavix", b"rpTavix:App,0161", b"rqTavix:x"]),
                         b"rpTavix:App,0161")


class Connections(DaemonCase):
    """100 clients per binary listener at once; the 101st is closed. A web client (8200) that
    stays silent for two 17-second receive periods is dropped; a configuration-tool client
    (5200) never is."""

    def test_connection_limit_and_silent_clients(self):
        start = time.monotonic()
        silent = {port: socket.create_connection(("127.0.0.1", port), timeout=5)
                  for port in TCP_PORTS}
        clients = {port: [silent[port]] for port in TCP_PORTS}
        try:
            for port in TCP_PORTS:
                for _ in range(99):
                    # Paced, so that the listen backlog of 10 never overflows into SYN retries.
                    time.sleep(0.015)
                    clients[port].append(socket.create_connection(("127.0.0.1", port),
                                                                  timeout=5))
                time.sleep(0.1)
                extra = socket.create_connection(("127.0.0.1", port), timeout=5)
                extra.settimeout(5)
                try:
                    self.assertEqual(extra.recv(1), b"", port)   # closed at once
                except ConnectionResetError:
                    pass
                extra.close()
            self.assertTrue(self.d.wait_for("TCPServer connfd FULL:(100)"))
            # Every held connection is served, all requests in flight at once.
            request = app_request(0, 1, 1, 0x35)
            for port in TCP_PORTS:
                for s in clients[port][1:]:
                    s.sendall(request)
            for port in TCP_PORTS:
                for s in clients[port][1:]:
                    c = Client.__new__(Client)
                    c.sock = s
                    self.assertEqual(c.reply().json(), [{"deviceId": 0, "deviceType": 7}])
            # Silent for 30 s: both still held.
            time.sleep(max(0.0, start + 30 - time.monotonic()))
            self.assertTrue(still_open(silent[8200]))
            self.assertTrue(still_open(silent[5200]))
            # Past two periods (34 s) the web client is gone, the tool's client stays.
            silent[8200].settimeout(max(1.0, start + 45 - time.monotonic()))
            try:
                self.assertEqual(silent[8200].recv(1), b"")
            except ConnectionResetError:
                pass
            self.assertGreaterEqual(time.monotonic() - start, 33.5)
            self.assertTrue(self.d.wait_for("client timeout closed!"))
            self.assertTrue(still_open(silent[5200]))
            c = Client.__new__(Client)
            c.sock = silent[5200]
            c.send(request)
            self.assertEqual(c.reply().ack, 0)
        finally:
            for port in TCP_PORTS:
                for s in clients[port]:
                    s.close()


class Reports(DaemonCase):
    """Active reports of the daemon reach a multicast listener on this machine: the installation
    names loopback as the outgoing interface, a card pulled and plugged back is reported."""
    chassis = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "chassis",
                           "default-chassis.json")

    def listener(self):
        s = report_listener()
        if s is None:
            self.skipTest("no multicast on loopback here")
        self.addCleanup(s.close)
        return s

    def wait_report(self, sock, pred, timeout=15.0):
        """The first report that pred accepts, as received."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
            if not r:
                break
            raw = sock.recv(2048)
            try:
                report = json.loads(raw)
            except ValueError:
                continue
            if pred(report[0]):
                return raw
        return None

    def test_pulled_and_plugged_card_is_reported(self):
        sock = self.listener()
        ch = self.d.chassis
        # The slot poll's first full scan has brought the cards online.
        self.assertTrue(self.d.wait_for("sem_post", timeout=40), self.d.log())
        ch.control("unplug", slot=20)
        slot20 = lambda r: r.get("type") == 1 and r.get("slotId") == 20
        raw = self.wait_report(sock, slot20)
        self.assertIsNotNone(raw, self.d.log())
        self.assertLessEqual(len(raw), 199)
        report = json.loads(raw)
        self.assertEqual(len(report), 1)
        self.assertEqual(list(report[0]), ["deviceId", "type", "slotId", "slotStatus", "MAC",
                                           "sourceId", "channelId", "montageId", "screenId"])
        self.assertIsInstance(report[0]["MAC"], str)
        self.assertEqual({k: v for k, v in report[0].items() if k != "MAC"},
                         {"deviceId": 0, "type": 1, "slotId": 20, "slotStatus": 0,
                          "sourceId": 0, "channelId": 0, "montageId": 0, "screenId": 0})
        ch.control("plug", slot=20)
        self.assertIsNotNone(self.wait_report(sock, slot20), self.d.log())


if __name__ == "__main__":
    unittest.main()

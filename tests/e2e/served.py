"""A test class over one daemon that serves the control port 8200: started (and restarted) until
its log shows the end of start-up, one protocol client, and a check before each test that the
port is still the daemon's own."""
import time
import unittest

from daemon_tree import port_holders, wait_serving
from test_protocol import Client

PROGRESS_100 = "Device init status rate(100)"


class ServedDaemonCase(unittest.TestCase):
    d = None      # the Daemon, made by the subclass's setUpClass before start_daemon
    client = None

    @classmethod
    def start_daemon(cls):
        # The log lives on over a restart: only what this start writes counts.
        seen = len(cls.d.log())
        cls.d.start()
        try:
            deadline = time.monotonic() + 120
            while PROGRESS_100 not in cls.d.log()[seen:] and time.monotonic() < deadline:
                if not cls.d.running():
                    break
                time.sleep(0.05)
            if PROGRESS_100 not in cls.d.log()[seen:]:
                raise AssertionError("daemon did not start:\n" + cls.d.log())
            wait_serving(cls.d, (8200,))
        except AssertionError:
            cls.d.cleanup(check=False)
            raise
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
        if cls.d:
            cls.d.cleanup()

    def setUp(self):
        self.assertNotEqual(port_holders(self.d.proc.pid, (8200,)), "foreign",
                            "a control port is held by a process other than the daemon under test")

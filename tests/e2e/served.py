"""A black-box suite's daemon: one install tree with the default emulated chassis, started
once per class (fixture files first) and restartable, served on the web port."""
import os
import time
import unittest

import card_writes as cw
from daemon_tree import SOURCE_DIR, Daemon, port_holders, wait_serving
from test_protocol import Client

PROGRESS_100 = "Device init status rate(100)"
DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")


class ServedDaemonCase(unittest.TestCase):
    """Subclasses write their files in prepare(d) before the first start; chassis is the
    emulated chassis's description (a file name or a dict)."""
    chassis = DEFAULT_CHASSIS

    @classmethod
    def prepare(cls, d):
        pass

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=cls.chassis)
        os.makedirs(os.path.join(cls.d.board, "tmp"))
        cw.install_crosspoint(cls.d.board)
        cls.prepare(cls.d)
        cls.start_daemon()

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
        if getattr(cls, "client", None):
            cls.client.close()
        if getattr(cls, "d", None):
            cls.d.cleanup()

    def setUp(self):
        self.assertNotEqual(port_holders(self.d.proc.pid, (8200,)), "foreign",
                            "a control port is held by a process other than the daemon under test")

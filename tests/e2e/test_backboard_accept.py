"""The daemon's own auxiliary-FPGA channels and UART with the UDP link selected reach the
emulated chassis: register, card and MCU traffic on every link, from start-up on."""
import os
import random
import shutil
import tempfile
import time
import unittest

from daemon_tree import UART_MUX, UART_PORT, Daemon, assert_no_violations
from harness import ChassisError, ChassisProcess

PROGRESS_100 = "Device init status rate(100)"
CHASSIS = {"cards": [{"slot": 3, "model_id": "0x7B00", "protocol": 1},
                     {"slot": 20, "model_id": "0x7B40", "protocol": 1}]}


class DaemonChannelsOverUdp(unittest.TestCase):
    def setUp(self):
        # The test devices' fixed ports 8090 and 8091 on a loopback address of our own, so that
        # other checkouts running their chassis at the same time do not meet ours.
        rng = random.SystemRandom()
        self.chassis_dir = tempfile.mkdtemp(prefix="mw-accept-")
        self.addCleanup(shutil.rmtree, self.chassis_dir, True)
        # After the daemon and the chassis have stopped: the event log stays until the folder goes.
        self.addCleanup(lambda: assert_no_violations(self.chassis))
        for _ in range(20):
            host = "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(256), rng.randrange(1, 255))
            self.d = Daemon(platform={"auxTestHost": host}, chassis=False)
            self.addCleanup(self.d.cleanup)
            mux = os.path.join(self.d.board, UART_MUX)
            os.makedirs(os.path.dirname(mux), exist_ok=True)
            os.makedirs(os.path.join(self.d.board, "dev"), exist_ok=True)
            try:
                self.chassis = ChassisProcess(self.chassis_dir, chassis=CHASSIS,
                                              gbit="%s:8090" % host, spi="%s:8091" % host,
                                              uart=os.path.join(self.d.board, UART_PORT),
                                              mux_file=mux).start()
                break
            except ChassisError:
                continue
        else:
            self.fail("no free loopback address for the test devices")
        self.addCleanup(self.chassis.stop)

    def wait_events(self, pred, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            found = [e for e in self.chassis.events() if pred(e)]
            if found or time.monotonic() > deadline:
                return found
            time.sleep(0.1)

    def test_spi_gbit_and_uart_reach_the_chassis(self):
        self.d.start("-d")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        log = self.d.log()
        self.assertNotIn("io-dev is null", log)
        # Both FPGAs answer: their PHY reset is written and the version reading completes.
        for link in ("spi", "gbit"):
            with self.subTest(link=link):
                self.assertTrue(self.wait_events(lambda e, l=link: e["kind"] == "reg_write"
                                                 and e["link"] == l and e["addr"] == 0xF80))
        self.assertTrue(self.wait_events(lambda e: e["kind"] == "reg_answer" and e["link"] == "gbit"
                                         and e["addr"] == 0xF00))
        # The query thread reads the auxiliary board over gbit and the MCU over the UART, and
        # each request is answered.
        aux = self.wait_events(lambda e: e["kind"] == "card_resp" and e["link"] == "gbit"
                               and e["slot"] == 202 and not e.get("dropped"))
        self.assertTrue(aux)
        mcu = self.wait_events(lambda e: e["kind"] == "uart_resp" and e["slot"] == 203)
        self.assertTrue(mcu)
        # The input card behind FPGA A and the output card behind FPGA B are reached.
        self.assertTrue(self.wait_events(lambda e: e["kind"] == "card_resp" and e["link"] == "spi"
                                         and e["slot"] == 3), self.chassis.events("card_req"))
        self.assertTrue(self.wait_events(lambda e: e["kind"] == "card_resp" and e["link"] == "gbit"
                                         and e["slot"] == 20))
        self.assertTrue(self.d.running())


if __name__ == "__main__":
    unittest.main()

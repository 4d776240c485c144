"""Background commands (class 9) against the daemon with the emulated chassis: pictures from
the upload area (names with blanks and non-ASCII text) added, listed, read, renamed and deleted,
the records read back after a restart; a background a screen shows is put on the cards at start
and cannot be deleted while shown; ids past one byte stay apart; and bad requests refused with
their codes, no file changed."""
import json
import os
import subprocess
import time
import unittest

import card_writes as cw
from daemon_tree import SOURCE_DIR, Daemon
from served import ServedDaemonCase
from test_presets import read_json, screen_fixture, write_json
from test_presets import tree_files as presets_tree_files

DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")
BKG_CLASS = 9
ACK_MALFORMED, ACK_FAILED, ACK_ID = 2, 7, 16
PICTURE_FUNCS = ("OUTPUTCARD_BKG_SCALER", "OUTPUTCARD_DMADATA", "SCREEN_BKG_EN")


def make_image(path, w, h, fill="xc:red", fmt="png"):
    subprocess.run(["/usr/bin/convert", "-size", "%dx%d" % (w, h), fill, "%s:%s" % (fmt, path)],
                   check=True, capture_output=True)


def tree_files(*roots):
    """{path: content} of every file under the roots."""
    return {p: c for root in roots for p, c in presets_tree_files(root).items()}


class BackgroundCommands(ServedDaemonCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(chassis=DEFAULT_CHASSIS)
        cls.uploads = os.path.join(cls.d.board, "tmp")
        cls.outside = os.path.join(cls.d.top, "outside")
        os.makedirs(cls.uploads)
        os.makedirs(cls.outside)
        cw.install_crosspoint(cls.d.board)
        screen_fixture(cls.d)
        cls.start_daemon()

    # -- protocol ------------------------------------------------------------------------------

    def write(self, sub, items):
        data = items if isinstance(items, bytes) else json.dumps(items, ensure_ascii=False).encode()
        return self.client.call(1, 2, BKG_CLASS, sub, data=data)

    def read(self, sub, a2=0, a3=0):
        return self.client.call(0, 1, BKG_CLASS, sub, args=(0, a2, a3, 0))

    def add(self, name, bkg_id=-1, fmt="png", size=(64, 32)):
        path = os.path.join(self.uploads, name)
        make_image(path, *size, fmt=fmt)
        r = self.write(0x02, [{"deviceId": 0, "bkgId": bkg_id, "image": {"fileName": path}}])
        self.assertEqual(r.ack, 0, name)
        self.assertFalse(os.path.exists(path), "the upload is taken")
        return r.json()[0]["id"]

    def detail(self, bkg_id):
        r = self.read(0x01, bkg_id & 0xFF, bkg_id >> 8)
        return r.ack, (r.json() if r.ack == 0 else None)

    def brief(self):
        r = self.read(0x00)
        self.assertEqual(r.ack, 0)
        return [(b["bkgId"], b["name"]) for b in r.json()[0]["bkgs"]]

    def remove_all(self):
        for bkg_id, _ in self.brief():
            self.assertEqual(self.write(0x03, [{"deviceId": 0, "bkgId": bkg_id}]).ack, 0)

    # -- tests ---------------------------------------------------------------------------------

    def test_a_add_list_read_rename_delete_and_restart(self):
        self.remove_all()
        first = self.add("Hall \u00e9t\u00e9 1.png")
        self.assertEqual(first, 0)
        wide = self.add("night sky.jpg", bkg_id=300, fmt="jpeg", size=(40, 20))
        self.assertEqual(wide, 300)

        self.assertEqual(self.brief(), [(0, "BKG-1"), (300, "BKG-301")])
        r = self.read(0x00, 1)
        self.assertEqual(r.ack, 0)
        whole = r.json()[0]
        self.assertEqual(whole["deviceId"], 0)
        self.assertEqual([(b["bkgId"], b["name"], b["general"]["name"]) for b in whole["bkgs"]],
                         [(0, "BKG-1", "BKG-1"), (300, "BKG-301", "BKG-301")])

        ack, rec = self.detail(0)
        self.assertEqual(ack, 0)
        image = rec[0]["data"]["image"]
        self.assertEqual((image["fileName"], image["width"], image["height"]),
                         ("./data/BKGImage/Hall \u00e9t\u00e9 1.jpg", 64, 32))
        self.assertEqual(rec[0]["deviceId"], 0)
        with open(self.d.data("BKGImage", "Hall \u00e9t\u00e9 1.jpg"), "rb") as f:
            self.assertEqual(f.read(3), b"\xff\xd8\xff", "converted to JPEG")
        self.assertEqual(self.detail(300)[1][0]["data"]["image"]["fileName"],
                         "./data/BKGImage/night sky.jpg")
        # 300 is not 44: the low byte alone names no background.
        self.assertEqual(self.detail(44)[0], ACK_ID)

        self.assertEqual(self.write(0x04, [{"deviceId": 0, "bkgId": 0, "name": "Entr\u00e9e \u2605"}]).ack, 0)
        before = [self.detail(i) for i in (0, 300)]
        self.restart()
        self.assertEqual([self.detail(i) for i in (0, 300)], before)
        self.assertEqual(self.brief(), [(0, "Entr\u00e9e \u2605"), (300, "BKG-301")])

        # Deleting 256 must not reach 0; deleting 300 takes its record and picture.
        self.assertEqual(self.write(0x03, [{"deviceId": 0, "bkgId": 256}]).ack, ACK_FAILED)
        self.assertEqual(self.detail(0)[0], 0)
        r = self.write(0x03, [{"deviceId": 0, "bkgId": 300}])
        self.assertEqual((r.ack, r.data), (0, b""))
        self.assertEqual(self.detail(300)[0], ACK_ID)
        self.assertFalse(os.path.exists(self.d.data("BKGList", "bkg300.json")))
        self.assertFalse(os.path.exists(self.d.data("BKGImage", "night sky.jpg")))
        self.assertEqual(self.brief(), [(0, "Entr\u00e9e \u2605")])

    def test_b_a_shown_background_is_on_the_cards_and_cannot_be_deleted(self):
        self.remove_all()
        bkg_id = self.add("sc\u00e8ne backdrop.png", size=(3840, 1080))
        screen_file = self.d.data("ScreenList", "Screen0", "screen.json")

        def show(enable):
            def edit():
                s = read_json(screen_file)
                s["Bkg"] = {"enable": enable, "bkgId": bkg_id}
                write_json(screen_file, s)
            return edit

        self.restart(show(1))
        sent = [e for e in self.d.chassis.events("card_req")
                if e.get("op") == "write" and e.get("slot") == 20
                and set(PICTURE_FUNCS) & set(e.get("funcs") or [])]
        funcs = {f for e in sent for f in e["funcs"]}
        self.assertTrue({"OUTPUTCARD_BKG_SCALER", "OUTPUTCARD_DMADATA"} <= funcs, funcs)

        # Shown: the delete is refused and both files stay.
        self.assertEqual(self.write(0x03, [{"deviceId": 0, "bkgId": bkg_id}]).ack, ACK_FAILED)
        self.assertEqual(self.detail(bkg_id)[0], 0)
        self.assertTrue(os.path.exists(self.d.data("BKGImage", "sc\u00e8ne backdrop.jpg")))

        self.restart(show(0))
        self.assertEqual(self.write(0x03, [{"deviceId": 0, "bkgId": bkg_id}]).ack, 0)
        self.assertFalse(os.path.exists(self.d.data("BKGImage", "sc\u00e8ne backdrop.jpg")))

    def test_c_bad_requests_are_refused_and_change_nothing(self):
        self.remove_all()
        self.assertEqual(self.add("kept.png"), 0)
        fresh = os.path.join(self.uploads, "fresh.png")
        make_image(fresh, 16, 16)
        away = os.path.join(self.outside, "away.png")
        make_image(away, 16, 16)
        link = os.path.join(self.uploads, "link.png")
        os.symlink(away, link)
        ok = {"deviceId": 0, "bkgId": -1, "image": {"fileName": fresh}}
        cases = [
            (0x02, b"not json", ACK_MALFORMED),
            (0x02, [], ACK_MALFORMED),
            (0x02, [{"deviceId": 0, "image": {"fileName": fresh}}], ACK_MALFORMED),
            (0x02, [{"bkgId": "-1", "image": {"fileName": fresh}}], ACK_MALFORMED),
            (0x02, [{"bkgId": 1025, "image": {"fileName": fresh}}], ACK_ID),
            (0x02, [{"bkgId": -7, "image": {"fileName": fresh}}], ACK_ID),
            (0x02, [{"bkgId": -1, "image": {"fileName": ["x"]}}], ACK_MALFORMED),
            (0x02, [ok, {"bkgId": -1}], ACK_MALFORMED),
            (0x02, [{"bkgId": -1, "image": {"fileName": away}}], ACK_FAILED),
            (0x02, [{"bkgId": -1, "image": {"fileName": link}}], ACK_FAILED),
            (0x02, [{"bkgId": -1, "image": {"fileName": self.uploads + "/../../outside/away.png"}}],
             ACK_FAILED),
            (0x02, [{"bkgId": -1, "image": {"fileName": fresh + "x" * 5000}}], ACK_FAILED),
            (0x02, [{"bkgId": 0, "image": {"fileName": fresh}}], ACK_FAILED),
            (0x03, [{"bkgId": 0}], ACK_ID),
            (0x03, [{"deviceId": 0}], ACK_ID),
            (0x03, [{"deviceId": 0, "bkgId": "0"}], ACK_MALFORMED),
            (0x03, [{"deviceId": 0, "bkgId": 65536}], ACK_ID),
            (0x03, [{"deviceId": 0, "bkgId": 0}, {"deviceId": 0, "bkgId": 1.5}], ACK_MALFORMED),
            (0x03, [{"deviceId": 0, "bkgId": 256}], ACK_FAILED),
            (0x04, [{"bkgId": 0, "name": "x"}], ACK_ID),
            (0x04, [{"deviceId": 0, "bkgId": 0, "name": None}], ACK_MALFORMED),
            (0x04, [{"deviceId": 0, "bkgId": 0, "name": "x" * 33}], ACK_ID),
            (0x04, [{"deviceId": 0, "bkgId": 0, "name": ""}], ACK_ID),
            (0x04, [{"deviceId": 0, "bkgId": -1, "name": "x"}], ACK_ID),
            (0x04, [{"deviceId": 0, "bkgId": 256, "name": "x"}], ACK_FAILED),
        ]
        roots = (self.d.data("BKGList"), self.d.data("BKGImage"), self.uploads)
        before = tree_files(*roots)
        for sub, body, ack in cases:
            with self.subTest(sub=sub, body=body):
                r = self.write(sub, body)
                self.assertEqual((r.ack, r.data), (ack, b""))
                self.assertEqual(tree_files(*roots), before)
        self.assertEqual(self.brief(), [(0, "BKG-1")])
        # Unknown rows and raw kinds of the class.
        self.assertEqual(self.client.call(0, 1, BKG_CLASS, 0x05).ack, 4)
        self.assertEqual(self.client.call(1, 4, BKG_CLASS, 0x02, data=b"{}").ack, 4)
        self.assertEqual(self.read(0x01, 9).ack, ACK_ID)


if __name__ == "__main__":
    unittest.main()

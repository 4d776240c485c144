"""Screens stored under data/ScreenList/ come back when the daemon starts on the emulated chassis;
a broken or foreign folder never stops the others."""
import json
import os
import unittest

from daemon_tree import SOURCE_DIR, Daemon

PROGRESS_100 = "Device init status rate(100)"
DEFAULT_CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")


class ScreensAtStart(unittest.TestCase):
    def setUp(self):
        self.d = Daemon(chassis=DEFAULT_CHASSIS)
        self.addCleanup(self.d.cleanup)

    def put(self, rel, obj):
        path = self.d.data("ScreenList", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(obj if isinstance(obj, str) else json.dumps(obj))

    def test_stored_screens_load_and_bad_folders_are_skipped(self):
        self.put("Screen0/screen.json", {"screenId": 0, "general": {"name": "lobby"}})
        self.put("Screen0/screenOutMode.json", {"size": {"width": 3840, "height": 1080}})
        for k, o in ((0, 0), (1, 1)):
            self.put("Screen0/Interface/OutInterface%d.json" % k,
                     {"interfaceId": k, "outputId": o, "x": 1920 * k, "width": 1920, "height": 1080})
        self.put("Screen3/screen.json", "{broken")
        self.put("Screen007/screen.json", {"general": {"name": "not canonical"}})
        self.put("notes/readme.json", {})
        self.d.start("-d")
        self.assertTrue(self.d.wait_for(PROGRESS_100), self.d.log())
        log = self.d.log()
        self.assertIn("DAT_LoadAllScreen Screen count=[2]", log)
        self.assertIn("DAT_LoadAllScreen Interface count=[2]", log)
        self.assertIn("Screen007 skipped", log)
        self.assertTrue(self.d.running())
        # The stored records stay as they were; the missing ones are made from the templates.
        with open(self.d.data("ScreenList", "Screen0", "screen.json")) as f:
            self.assertEqual(json.load(f)["general"]["name"], "lobby")
        self.assertTrue(os.path.exists(self.d.data("ScreenList", "Screen0", "ImageQuality",
                                                   "imagequality7.json")))
        self.assertTrue(os.path.exists(self.d.data("ScreenList", "Screen007", "screen.json")))
        with open(self.d.data("ScreenList", "Screen3", "screen.json")) as f:
            self.assertEqual(f.read(), "{broken")


if __name__ == "__main__":
    unittest.main()

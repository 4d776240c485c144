"""The upgrade state of an emulated target: erase answers, chunks kept in order, progress."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import upgrade  # noqa: E402


class FlasherTest(unittest.TestCase):
    def test_erase_busy_then_chunks_and_progress(self):
        f = upgrade.Flasher()
        f.set({'erase_busy': 2, 'refuse_chunk': 1})
        self.assertEqual(0, f.write(upgrade.UPDATE_INFO, b'\x05\x00\x40\x7b\x14'))
        self.assertIsNone(f.write(upgrade.UPDATE_REMARK, bytes(256)))
        acks = [f.write(upgrade.UPDATE_ERASE, b'x' * 5) for _ in range(3)]
        self.assertEqual([38, 38, 0], acks)
        self.assertEqual([0, 5, 0], [f.write(upgrade.UPDATE_FILE, d) for d in (b'ab', b'XX', b'cd')])
        self.assertEqual(b'abcd', bytes(f.image))
        reads = [struct.unpack('>HH', f.status(4)) for _ in range(3)]
        self.assertEqual([(1, 50), (1, 100), (1, 100)], reads)

    def test_failure_modes(self):
        cases = [({'erase_busy': -1}, 'erase'), ({'never_complete': True}, 'progress'),
                 ({'fail': True}, 'status')]
        for modes, what in cases:
            with self.subTest(what):
                f = upgrade.Flasher()
                f.set(modes)
                if what == 'erase':
                    self.assertTrue(all(f.write(upgrade.UPDATE_ERASE, b'') == 38
                                        for _ in range(100)))
                elif what == 'progress':
                    self.assertTrue(all(struct.unpack('>HH', f.status(4))[1] < 100
                                        for _ in range(100)))
                else:
                    self.assertEqual(255, struct.unpack('>HH', f.status(4))[0])
        with self.assertRaises(ValueError):
            upgrade.Flasher().set({'bogus': 1})

    def test_a_new_information_block_starts_a_new_image(self):
        f = upgrade.Flasher()
        f.write(upgrade.UPDATE_FILE, b'old')
        f.write(upgrade.UPDATE_INFO, b'\0' * 5)
        f.write(upgrade.UPDATE_FILE, b'new')
        self.assertEqual(b'new', bytes(f.image))


if __name__ == '__main__':
    unittest.main()

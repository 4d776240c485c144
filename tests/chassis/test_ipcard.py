"""The IP decoding card's answers: camera scan and pages, network, video mode, events that
raise the card interrupt, status, and play/delete bookkeeping per decoder and montage."""

import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import codec                       # noqa: E402
from cards import MCU, make_card     # noqa: E402
import ipcard                      # noqa: E402


class Events:
    def __init__(self):
        self.log = []

    def emit(self, kind, **fields):
        self.log.append(dict(fields, kind=kind))


class StubChassis:
    def __init__(self):
        self.events = Events()
        self.bitmaps = []

    def cmd_error_bitmap(self, cmd):
        self.bitmaps.append(cmd['slots'])


def req(addr, data=None, want=0):
    write = data is not None
    return codec.CardRequest(seq=1, model=0x7B05, group=0, slot=5, flag=MCU,
                             code=codec.CODE_WRITE if write else codec.CODE_READ, blocks=1,
                             addr=addr, length=len(data) if write else want, version=1,
                             data=bytes(data or b''))


class IPCardTest(unittest.TestCase):
    def setUp(self):
        self.card = ipcard.IPDecodingCard({'slot': 5, 'model_id': '0x7B05', 'chip_type': 1})
        self.chassis = StubChassis()
        self.card.chassis = self.chassis

    def read(self, addr, n):
        return self.card.handle(req(addr, want=n)).data

    def write(self, addr, data):
        return self.card.handle(req(addr, data)).ack

    def violations(self):
        return [e for e in self.chassis.events.log if e['kind'] == 'violation']

    def test_model_maps_to_this_card(self):
        self.assertIsInstance(make_card({'slot': 5, 'model_id': '0x7B05'}), ipcard.IPDecodingCard)

    def test_scan_runs_as_the_test_drives_it_and_pages_the_list(self):
        cams = [{'ip': '10.0.0.%d' % i, 'name': 'cam %d' % i} for i in range(17)]
        self.card.set({'cameras': cams})
        self.assertEqual(self.read(ipcard.SCAN_STATE, 2), b'\x00\x00')
        self.assertEqual(self.write(ipcard.SCAN_CTRL, b'\x01\x00'), 0)
        self.assertEqual(self.read(ipcard.SCAN_STATE, 2), b'\x01\x00')
        self.card.set({'scan': 2})
        self.assertEqual(struct.unpack('<H', self.read(ipcard.CAM_TOTAL, 2))[0], 17)
        self.assertEqual(self.write(ipcard.CAM_INDEX, struct.pack('<HH', 15, 2)), 0)
        page = self.read(ipcard.CAM_PAGE, 512)
        self.assertEqual(len(page), 512)
        self.assertEqual(json.loads(page.rstrip(b'\x00')), cams[15:17])
        self.assertEqual(self.write(ipcard.CAM_INDEX, struct.pack('<HH', 0, 16)), 1)
        self.assertEqual(len(self.violations()), 1)
        self.assertEqual(self.write(ipcard.SCAN_CTRL, b'\x02\x00'), 0)
        self.assertEqual(self.read(ipcard.SCAN_STATE, 2), b'\x00\x00')

    def test_network_per_interface(self):
        self.assertEqual(self.write(ipcard.NET_MODE, b'\x01\x00'), 0)
        self.assertEqual(self.read(ipcard.NET_MODE, 2), b'\x01\x00')
        block = bytes([3, 2, 1, 10, 0, 0, 255, 255, 1, 0, 1, 10])
        self.assertEqual(self.write(ipcard.INTF_IP + 0x20, block), 0)
        back = self.read(ipcard.INTF_IP + 0x20, 18)
        self.assertEqual(back[:12], block)
        self.assertEqual(back[17], 1)
        self.assertEqual(self.read(ipcard.INTF_IP, 18)[:12], bytes(12))
        self.assertEqual(self.write(ipcard.INTF_IP, block[:8]), 1)

    def test_video_mode_text(self):
        self.assertEqual(self.write(ipcard.VIDEO_MODE, b'{"slotId":5,"videoMode":0}'), 0)
        self.assertEqual(self.write(ipcard.VIDEO_MODE, b'{"slotId":4,"videoMode":0}'), 1)
        self.assertEqual(self.write(ipcard.VIDEO_MODE, b'{"slotId":5,"videoMode":4}'), 1)
        self.assertEqual(self.card.state()['video_modes'], [0])

    def test_events_raise_the_interrupt_and_queue(self):
        self.card.set({'event': {'type': 10, 'stream': 0x1234}})
        self.card.set({'event': {'type': 0}})
        self.assertEqual(self.chassis.bitmaps, [[5], [5]])
        self.assertEqual(self.read(ipcard.EVENT, 16)[:4], bytes([10, 2, 0x34, 0x12]))
        self.assertEqual(self.read(ipcard.EVENT, 16)[:2], bytes([0, 0]))
        self.assertEqual(self.read(ipcard.EVENT, 16)[0], 255)

    def test_status_of_the_selected_stream(self):
        self.card.set({'status': {'width': 3840, 'height': 2160, 'framerate': 25, 'decoding': 12}})
        self.assertEqual(self.write(ipcard.STATUS_SEL, bytes([3, 0, 1, 0])), 0)
        text = self.read(ipcard.STATUS, 252)
        self.assertEqual(len(text), 252)
        self.assertEqual(json.loads(text.rstrip(b'\x00'))['decoding'], 12)
        self.assertEqual(self.write(ipcard.STATUS_SEL, bytes([3, 0, 2, 0])), 1)

    def test_play_and_delete_are_counted_per_decoder_and_montage(self):
        play = {'cmd': 'play', 'montageId': 1, 'sourceList': [
            {'streamId': 7, 'streamIndex': 0, 'rtsp': {'rtspUrl': 'rtsp://10.0.0.5/a'},
             'channelId': 2, 'sizepos': {'x': 0, 'y': 0, 'width': 1920, 'height': 1080}}]}
        delete = {'cmd': 'delete', 'montageId': 1, 'sourceList': [
            {'streamId': 7, 'streamIndex': 0, 'channelId': 2, 'release_level': 0}]}
        enc = lambda m: json.dumps(m).encode()
        self.assertEqual(self.write(ipcard.CONFIGURE, enc(play)), 0)
        self.assertEqual(self.card.state()['playing'], [[2, 1]])
        self.assertEqual(self.write(ipcard.CONFIGURE, enc(play)), 0)      # twice: reported
        self.assertEqual(self.write(ipcard.CONFIGURE, enc(delete)), 0)
        self.assertEqual(self.write(ipcard.CONFIGURE, enc(delete)), 0)    # not playing: reported
        self.assertEqual(len(self.violations()), 2)
        st = self.card.state()
        self.assertEqual((st['plays'], st['deletes'], st['playing']), ({'2/1': 2}, {'2/1': 2}, []))
        self.assertEqual(self.write(ipcard.CONFIGURE, b'{"cmd":"play"'), 1)
        kinds = [e['kind'] for e in self.chassis.events.log]
        self.assertEqual(kinds.count('ipc_play'), 2)
        self.assertEqual(kinds.count('ipc_delete'), 2)


if __name__ == '__main__':
    unittest.main()

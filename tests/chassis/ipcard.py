"""The IP-camera decoding card (model 0x7B05): an input card with a processor of its own that
scans the network for cameras, keeps two network interfaces, decodes streams on its decoders
and montage outputs, and signals events through the slot's card interrupt.

What it answers (MCU target, little-endian):

  f    address               dir           data
  14   0x23                  read 4        signal byte per interface (inherited)
  105  0x9000001             read 2        u16 number of cameras found
  106  0x9000009             read 2        u16 scan state: 0 idle, 1 searching, 2 ended
  107  0x9000007             write 2       u16 1 start (-> 1), 2 end (-> 0)
  108  0x9000003             write 4       u16 first index, u16 count (at most 15)
  109  0x9000100             read 512      JSON array text of the selected page, NUL-padded
  110  0x2000                read/write 2  u8 net mode, u8 dhcp
  111  0x2100 + 0x20 x ch    write 12 / read 18   ip, mask, gateway least significant octet
                                           first (+ mac on read); ch 0 or 1
  112  0x9000500             write text    {"slotId":<slot>,"videoMode":<0..3>}, no terminator
  113  0x9000700             read 16       event_type u8 (0 HPD, 10 stream status), len u8, buf;
                                           255 when none is queued
  114  0x9000800             write 4       u16 decoder index, u8 montage, 0
  115  0x9000804             read 252      JSON status text of the selected stream
  117  0x9001000             write <= 1023 {"cmd":"play"|"delete","sourceList":[...],"montageId"}

Test-driven state, through "set_card": "scan" (set the scan state, e.g. 2 = ended),
"cameras" (the fixed camera list, objects with at least "ip"), "status" (the status object
answered by 115), "event" ({"type": 0|10, "stream": id}: queued, and the slot's card interrupt
raised). Each play and delete is recorded per (decoder index, montage) so a test can assert that
each is sent exactly once; a play for a decoder already playing, a delete for one not playing
and a malformed text are reported as violations.
"""

import json
import struct

from cards import MCU, InputCard, fit, num

SCAN_STATE, SCAN_CTRL, CAM_INDEX, CAM_TOTAL, CAM_PAGE = 0x9000009, 0x9000007, 0x9000003, 0x9000001, 0x9000100
NET_MODE, INTF_IP = 0x2000, 0x2100
VIDEO_MODE, EVENT, STATUS_SEL, STATUS, CONFIGURE = 0x9000500, 0x9000700, 0x9000800, 0x9000804, 0x9001000
PAGE_BYTES, STATUS_BYTES, EVENT_BYTES, MESSAGE_MAX, PAGE_MAX = 512, 252, 16, 1023, 15


class IPDecodingCard(InputCard):
    """IP-camera decoding card (0x7B05); "chip_type" 0 HiSi, 1 RK."""
    kind = 'ip'
    READS = {
        **InputCard.READS,
        (MCU, 0x80): 'chip',                               # SUBCARD_CHIP_TYPE
        (MCU, CAM_TOTAL): 'camera_total',
        (MCU, SCAN_STATE): 'scan_state',
        (MCU, CAM_PAGE): 'camera_page',
        (MCU, NET_MODE): 'net_mode',
        (MCU, INTF_IP): 'intf_ip',
        (MCU, INTF_IP + 0x20): 'intf_ip',
        (MCU, EVENT): 'event',
        (MCU, STATUS): 'status',
    }
    WRITES = {
        **InputCard.WRITES,
        (MCU, SCAN_CTRL): 'set_scan',
        (MCU, CAM_INDEX): 'set_index',
        (MCU, NET_MODE): 'set_net_mode',
        (MCU, INTF_IP): 'set_intf_ip',
        (MCU, INTF_IP + 0x20): 'set_intf_ip',
        (MCU, VIDEO_MODE): 'set_video_mode',
        (MCU, STATUS_SEL): 'select_status',
        (MCU, CONFIGURE): 'configure',
    }
    KEYS = InputCard.KEYS | {'cameras', 'status'}
    SET_KEYS = InputCard.SET_KEYS | {'scan', 'cameras', 'status', 'event'}

    def __init__(self, desc):
        self.scan = 0
        self.page = (0, 0)
        self.net = [1, 1]
        self.intf = [bytes(12) + bytes([0x02, 0, 0, 0, self_slot(desc), i]) for i in range(2)]
        self.video_modes = []
        self.events = []
        self.selected = None
        self.playing = set()
        self.streams = {}                      # (index, montage) -> stream playing there
        self.plays = {}
        self.deletes = {}
        self.cameras = []
        self.status_obj = {'width': 1920, 'height': 1080, 'framerate': 60, 'decoding': 0}
        super().__init__(desc)

    def set(self, desc, initial=False):
        own = {k: desc[k] for k in ('scan', 'cameras', 'status', 'event') if k in desc}
        super().set({k: v for k, v in desc.items() if k not in own}, initial)
        if 'scan' in own:
            self.scan = num(own['scan'])
        if 'cameras' in own:
            cams = own['cameras']
            if not isinstance(cams, list) or not all(isinstance(c, dict) and 'ip' in c for c in cams):
                raise ValueError('"cameras" is a list of objects with "ip"')
            self.cameras = cams
        if 'status' in own:
            self.status_obj = dict(own['status'])
        if 'event' in own:
            ev = own['event']
            kind = num(ev['type'])
            buf = struct.pack('<H', num(ev['stream'])) if kind == 10 else b''
            self.events.append(bytes([kind, len(buf)]) + buf)
            if self.chassis is not None:
                self.chassis.cmd_error_bitmap({'slots': [self.slot]})

    def state(self):
        s = super().state()
        s.update({'scan': self.scan, 'net': self.net, 'video_modes': self.video_modes,
                  'playing': sorted([list(k) for k in self.playing]),
                  'plays': {'%d/%d' % k: n for k, n in sorted(self.plays.items())},
                  'deletes': {'%d/%d' % k: n for k, n in sorted(self.deletes.items())},
                  'events_queued': len(self.events)})
        return s

    def violation(self, what, **fields):
        if self.chassis is not None:
            self.chassis.events.emit('violation', what=what, slot=self.slot, problems=[what], **fields)

    # -- camera scan --

    def scan_state(self, req, size):
        return fit(struct.pack('<H', self.scan), size)

    def set_scan(self, req):
        if len(req.data) != 2:
            self.violation('scan control of %d bytes' % len(req.data))
            return 1
        v = struct.unpack('<H', req.data)[0]
        if v not in (1, 2):
            self.violation('scan control %d' % v)
            return 1
        self.scan = 1 if v == 1 else 0
        return 0

    def camera_total(self, req, size):
        return fit(struct.pack('<H', len(self.cameras)), size)

    def set_index(self, req):
        if len(req.data) != 4:
            self.violation('camera index of %d bytes' % len(req.data))
            return 1
        first, count = struct.unpack('<HH', req.data)
        if count > PAGE_MAX or first + count > len(self.cameras):
            self.violation('camera page %d+%d of %d' % (first, count, len(self.cameras)))
            return 1
        self.page = (first, count)
        return 0

    def camera_page(self, req, size):
        first, count = self.page
        text = json.dumps(self.cameras[first:first + count], separators=(',', ':')).encode()
        if len(text) > PAGE_BYTES:
            raise ValueError('camera page text of %d bytes does not fit %d' % (len(text), PAGE_BYTES))
        return fit(text, size)

    # -- network --

    def net_mode(self, req, size):
        return fit(bytes(self.net), size)

    def set_net_mode(self, req):
        if len(req.data) != 2 or req.data[1] > 1:
            self.violation('net mode %s' % req.data.hex())
            return 1
        self.net = list(req.data)
        return 0

    def intf_ip(self, req, size):
        return fit(self.intf[(req.eff_addr - INTF_IP) // 0x20], size)

    def set_intf_ip(self, req):
        if len(req.data) != 12:
            self.violation('interface address of %d bytes' % len(req.data))
            return 1
        ch = (req.eff_addr - INTF_IP) // 0x20
        self.intf[ch] = bytes(req.data) + self.intf[ch][12:]
        return 0

    # -- decoding --

    def set_video_mode(self, req):
        try:
            msg = json.loads(bytes(req.data).decode())
        except (UnicodeDecodeError, ValueError):
            self.violation('video mode text does not parse')
            return 1
        if bytes(req.data).endswith(b'\x00') or msg.get('slotId') != self.slot or msg.get('videoMode') not in (0, 1, 2, 3):
            self.violation('video mode %r' % (msg,))
            return 1
        self.video_modes.append(msg['videoMode'])
        return 0

    def event(self, req, size):
        rec = self.events.pop(0) if self.events else bytes([255, 0])
        return fit(rec + bytes(EVENT_BYTES - len(rec)), size)

    def select_status(self, req):
        if len(req.data) != 4 or req.data[2] > 1 or req.data[3] != 0:
            self.violation('status select %s' % bytes(req.data).hex())
            return 1
        self.selected = struct.unpack_from('<HB', req.data)
        return 0

    def status(self, req, size):
        text = json.dumps(self.status_obj, separators=(',', ':')).encode()
        return fit(text[:STATUS_BYTES], size)

    def configure(self, req):
        data = bytes(req.data)
        try:
            msg = json.loads(data.decode())
            cmd = msg['cmd']
            montage = msg['montageId']
            entry = msg['sourceList'][0]
            index = entry['channelId']
        except (UnicodeDecodeError, ValueError, KeyError, IndexError, TypeError):
            self.violation('configure text does not parse')
            return 1
        if len(data) > MESSAGE_MAX or data.endswith(b'\x00') or montage not in (0, 1):
            self.violation('configure message shape')
            return 1
        key = (index, montage)
        if cmd == 'play':
            if 'sizepos' not in entry or not any(p in entry for p in ('rtsp', 'onvif', 'gb28181')):
                self.violation('play without position or protocol')
                return 1
            if key in self.playing and self.streams.get(key) == entry.get('streamId'):
                self.violation('play for decoder %d/%d already playing' % key)
            self.playing.add(key)
            self.streams[key] = entry.get('streamId')
            self.plays[key] = self.plays.get(key, 0) + 1
        elif cmd == 'delete':
            if key not in self.playing:
                self.violation('delete for decoder %d/%d not playing' % key)
            self.playing.discard(key)
            self.deletes[key] = self.deletes.get(key, 0) + 1
        else:
            self.violation('configure command %r' % cmd)
            return 1
        if self.chassis is not None:
            self.chassis.events.emit('ipc_' + cmd, slot=self.slot, index=index, montage=montage,
                                     stream=entry.get('streamId'))
        return 0


def self_slot(desc):
    """The slot number as the card's MAC address ends with it."""
    return num(desc['slot']) & 0xFF

"""Firmware upgrade of the emulated cards, the auxiliary board and the back-board MCU.

Every target keeps an upgrade state of its own: the information and erase blocks it was given,
the remark, and the image chunks (function 85) in the order they came. The erase answers 38
("still erasing") `erase_busy` times first (-1: for ever); a progress read (function 87) answers
status 1 with a percent that grows by `step` per read up to 100, or status 255 once `fail` is
set; `never_complete` keeps it below 100; `refuse_chunk` n answers the n-th chunk (from 0)
with acknowledge 5 and keeps it out of the image.
"""

import hashlib
import struct

UPDATE_FILE = 0x18000000     # SUBCARD_UPDATE_FILE
UPDATE_INFO = 0x18200000     # SUBCARD_UPDATE_INFO
UPDATE_REMARK = 0x18201000   # SUBCARD_UPDATE_REMARK
UPDATE_ERASE = 0x18202000    # SUBCARD_UPDATE_ERASE
UPDATE_STATUS = 0x18500000   # SUBCARD_UPDATE_STATUS
WRITE_ADDRS = (UPDATE_FILE, UPDATE_INFO, UPDATE_REMARK, UPDATE_ERASE)
ERASING = 38
REFUSED = 5
MODES = ('erase_busy', 'never_complete', 'fail', 'refuse_chunk', 'step')


class Flasher:
    def __init__(self):
        self.erase_busy = 0
        self.never_complete = False
        self.fail = False
        self.refuse_chunk = -1
        self.step = 50
        self.reset_counts()

    def reset_counts(self):
        self.infos = []
        self.erases = 0
        self.remark = b''
        self.image = bytearray()
        self.chunks = 0
        self.progress = 0
        self.status_reads = 0

    def set(self, modes):
        unknown = set(modes) - set(MODES)
        if unknown:
            raise ValueError('upgrade: unknown modes %s' % ', '.join(sorted(unknown)))
        for k, v in modes.items():
            setattr(self, k, type(getattr(self, k))(v))

    def write(self, addr, data):
        """The acknowledge byte of an upgrade write."""
        data = bytes(data)
        if addr == UPDATE_INFO:
            self.infos.append(data.hex())
            self.image = bytearray()
            self.chunks = 0
            self.progress = 0
            return 0
        if addr == UPDATE_REMARK:
            self.remark = data
            return None          # also the version remark the card reports from now on
        if addr == UPDATE_ERASE:
            self.erases += 1
            if self.erase_busy:
                if self.erase_busy > 0:
                    self.erase_busy -= 1
                return ERASING
            return 0
        n = self.chunks
        self.chunks += 1
        if n == self.refuse_chunk:
            return REFUSED
        self.image += data
        return 0

    def status(self, size):
        self.status_reads += 1
        if self.never_complete:
            self.progress = min(self.progress + self.step, 90)
        else:
            self.progress = min(self.progress + self.step, 100)
        block = struct.pack('>HH', 255 if self.fail else 1, self.progress)
        return block[:size].ljust(size, b'\0')

    def state(self):
        return {'infos': self.infos, 'erases': self.erases, 'remark': self.remark.hex(),
                'chunks': self.chunks, 'length': len(self.image),
                'sha256': hashlib.sha256(bytes(self.image)).hexdigest(),
                'status_reads': self.status_reads, 'progress': self.progress}


def flasher(owner):
    f = getattr(owner, '_flasher', None)
    if f is None:
        f = owner._flasher = Flasher()
    return f


def card_write(card, addr, data):
    """(handled, ack) for a write addressed to a card's MCU."""
    if addr not in WRITE_ADDRS:
        return False, None
    return True, flasher(card).write(addr, data)


def card_read(card, addr, size):
    """The answer of a progress read, or None for other addresses."""
    if addr != UPDATE_STATUS:
        return None
    return flasher(card).status(size)

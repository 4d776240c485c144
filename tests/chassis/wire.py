"""A tiny client of the chassis links for its tests, written apart from the chassis's codec.

It plays the daemon's UDP test device: sends raw auxiliary packets, receives
u32-LE-length-prefixed packets.
"""

import socket
import struct


def csum(frame):
    return (sum(frame[2:]) + 0x5555) & 0xFFFF


def seal(frame):
    return bytes(frame) + struct.pack('<H', csum(frame))


def aux(addr, code, data=b'', length=None):
    return struct.pack('<BIBH', 0xFD, addr, code, len(data) if length is None else length) + data


def reg_read(addr, n):
    return aux(addr, 0, b'', n)


def reg_write(addr, data):
    return aux(addr, 1, data)


def relay(frame):
    return aux(0x20000, 1, frame)


def req_v1(seq, model, slot, code, addr, length, data=b'', group=0, flag=1):
    return seal(struct.pack('<2BBHBBBHBBIH', 0x55, 0xAA, seq, model, group, slot, flag, 0, code,
                            1, addr, length) + data)


def req_v2(seq, model, slot, code, addr, payload, head=None, group=0, flag=1):
    """payload = write data or read command; head = (address, length) with the marker."""
    big_l = len(payload) + (6 if head else 0)
    body = struct.pack('<IHH', addr, 0, big_l)
    if head:
        body += struct.pack('<IH', *head)
    return seal(struct.pack('<2BBHBBBHBBIH', 0x55, 0xAA, seq, model, group, slot, flag, 0, code,
                            1, addr, big_l + 8) + body + payload)


def resp(frame):
    """Fields of a card response frame."""
    seq, ack, model, slot, rsv, code, count = (frame[2], frame[3],
                                               struct.unpack_from('<H', frame, 4)[0], frame[7],
                                               struct.unpack_from('<H', frame, 9)[0], frame[11],
                                               frame[12])
    blocks, pos = [], 13
    for _ in range(count):
        a, n = struct.unpack_from('<IH', frame, pos)
        blocks.append((a, frame[pos + 6:pos + 6 + n]))
        pos += 6 + n
    return {'seq': seq, 'ack': ack, 'model': model, 'slot': slot, 'rsv': rsv, 'code': code,
            'blocks': blocks, 'sum_ok': struct.unpack_from('<H', frame, len(frame) - 2)[0]
            == (sum(frame[2:-2]) + 0x5555) & 0xFFFF, 'end': pos + 2 == len(frame)}


class Link:
    """One UDP test device talking to one chassis link."""

    def __init__(self, peer):
        self.peer = peer
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(('127.0.0.1', 0))

    def close(self):
        self.sock.close()

    def send(self, packet):
        self.sock.sendto(packet, self.peer)

    def recv(self, timeout=2.0):
        """The next packet; its length prefix must match what arrived."""
        self.sock.settimeout(timeout)
        dgram = self.sock.recv(65535)
        n = struct.unpack_from('<I', dgram)[0]
        assert n == len(dgram) - 4, 'length prefix %d, %d bytes follow' % (n, len(dgram) - 4)
        return dgram[4:]

    def silent(self, timeout=0.3):
        """True when nothing arrives within the time-out."""
        self.sock.settimeout(timeout)
        try:
            self.sock.recv(65535)
        except socket.timeout:
            return True
        return False

    def drain(self, quiet=0.3):
        """Every packet until the link stays quiet."""
        out = []
        while True:
            try:
                out.append(self.recv(quiet))
            except socket.timeout:
                return out

    def ask(self, packet, timeout=2.0):
        self.send(packet)
        return self.recv(timeout)


def uart_v0(label, slot, code, addr, length, data=b'', model=0x7B88, flag=1):
    return seal(struct.pack('<2BBHBBBHBBIH', 0x55, 0xAA, label, model, 0, slot, flag, 0, code, 1,
                            addr, length) + data)


def uart_v1(label, code, addr, length, data=b''):
    return seal(struct.pack('<2BBBBBBBIH', 0x55, 0xAA, 0, label, code, 0, 0, 1, addr, length)
                + data)


class Serial:
    """The daemon's end of the auxiliary UART: the pseudo-terminal behind the link."""

    def __init__(self, path, mux_file):
        import os
        import tty
        self.os = os
        self.mux_file = mux_file
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.buf = b''

    def close(self):
        self.os.close(self.fd)

    def select(self, channel):
        with open(self.mux_file, 'w', encoding='ascii') as f:
            f.write('%d\n' % channel)

    def send(self, data):
        self.os.write(self.fd, data)

    def _fill(self, timeout):
        import select
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        self.buf += self.os.read(self.fd, 4096)
        return True

    def reply(self, variant=0, timeout=2.0):
        """The next reply frame (AA 55 first), None when none came in time."""
        while True:
            if len(self.buf) >= 15 and self.buf[:2] == b'\xaa\x55':
                n = None
                if variant == 0:
                    if self.buf[12] == 0:
                        n = 15
                    elif len(self.buf) >= 19:
                        n = 21 + struct.unpack_from('<H', self.buf, 17)[0]
                else:
                    n = 16 + struct.unpack_from('<H', self.buf, 12)[0]
                if n is not None and len(self.buf) >= n:
                    frame, self.buf = self.buf[:n], self.buf[n:]
                    return frame
            if not self._fill(timeout):
                return None

    def silent(self, timeout=0.3):
        return self.reply(timeout=timeout) is None and not self.buf

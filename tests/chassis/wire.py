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

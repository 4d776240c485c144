"""Fault table of the emulated chassis: answers to drop, delay, refuse or spoil, set over control.

A fault matches requests by any of: link ("spi", "gbit", "uart"), slot, function (code or
name; matched by the addresses that function uses), card address, operation ("read" or
"write"). Kinds:
  drop            no answer
  delay           answer after "ms" milliseconds
  refuse          card answer with acknowledge byte "ack" (default 1)
  bad_checksum    card answer with a wrong checksum
  wrong_seq       first an answer carrying the previous sequence, then the right one
  duplicate       the answer twice
  short           the answer cut to "len" bytes (default: its head only)
  overlong        card answer whose block length runs past the frame
                  (UART: a sound reply of 500 bytes or more)
  wrong_len       register answer of "len" bytes instead of the length asked for
  ack             register answer with code 1 and acknowledge byte "ack"
  length_field    register answer whose length field says more than the data it carries
"count" limits how many answers a fault spoils (default: until cleared).
A fault with a slot or a function, or of a card-only kind, spoils card answers (and UART
replies); one of a register-only kind spoils register answers; the others spoil both.
"""

import codec
from cards import num

CARD_KINDS = ('refuse', 'bad_checksum', 'wrong_seq', 'overlong')
REGISTER_KINDS = ('wrong_len', 'ack', 'length_field')
KINDS = ('drop', 'delay', 'duplicate', 'short') + CARD_KINDS + REGISTER_KINDS
OPS = ('read', 'write')


class Fault:
    def __init__(self, desc):
        self.kind = desc['kind']
        if self.kind not in KINDS:
            raise ValueError('unknown fault kind %r' % self.kind)
        self.link = desc.get('link')
        self.slot = num(desc['slot']) if 'slot' in desc else None
        self.op = desc.get('op')
        if self.op is not None and self.op not in OPS:
            raise ValueError('op must be "read" or "write"')
        self.addrs = None
        if 'func' in desc:
            self.addrs = codec.func_addresses(codec.func_of(desc['func']))
        if 'addr' in desc:
            self.addrs = (self.addrs or set()) | {num(desc['addr'])}
        self.ms = num(desc.get('ms', 0))
        self.ack = num(desc.get('ack', 1))
        self.len = num(desc['len']) if 'len' in desc else None
        self.count = num(desc['count']) if 'count' in desc else None
        if self.kind in REGISTER_KINDS:
            if self.slot is not None or 'func' in desc:
                raise ValueError('%s spoils register answers: give addr, not slot or func'
                                 % self.kind)
            self.scopes = ('register',)
        elif self.kind in CARD_KINDS or self.slot is not None or 'func' in desc:
            self.scopes = ('card',)
        else:
            self.scopes = ('register', 'card')
        self.desc = desc

    def matches(self, scope, link, slot, addr, op):
        if self.count is not None and self.count <= 0:
            return False
        return (scope in self.scopes
                and (self.link is None or self.link == link)
                and (self.slot is None or self.slot == slot)
                and (self.addrs is None or addr in self.addrs)
                and (self.op is None or self.op == op))


class FaultTable:
    def __init__(self):
        self.faults = []

    def add(self, desc):
        self.faults.append(Fault(desc))

    def clear(self):
        self.faults = []

    def take(self, scope, link, slot, addr, op):
        """The faults that spoil this answer ("register" or "card"), each counted once."""
        hit = [f for f in self.faults if f.matches(scope, link, slot, addr, op)]
        for f in hit:
            if f.count is not None:
                f.count -= 1
        self.faults = [f for f in self.faults if f.count is None or f.count > 0]
        return hit

    def state(self):
        return [dict(f.desc, remaining=f.count) for f in self.faults]

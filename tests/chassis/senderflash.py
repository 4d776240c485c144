"""The sending card's flash: its LED parameters kept in flash pages and the parameter tables
that describe them, as the daemon's flash mirror reads and writes them.

What it answers (MCU target, little-endian):

  f    address                  dir           data
  120  0x9000000 + 0x200 x p    read/write    at most 512 bytes of flash from address p x 512
  121  0x9200000                read 512      the first parameter table
                                write 1       a byte 0: the daemon's online check ended
  122  0x9300000                read 512      the second parameter table (0x7B4A only)

Parameter table: u16 count, then 12-byte entries {code u16, addr u32, len u32, check_sum u16}.
Flash pages 0x200000 and 0x300000 share their wire address with the tables; the card answers
the tables there, so a chassis file keeps its codes below 2 MiB.

Chassis file keys (also taken by "set_card"): "flash_tables": [[entry, ...], [entry, ...]],
entries {"code", "addr", "check_sum", "len"?, "data"? (hex, put into flash at addr; "len"
defaults to its length)}; "flash": {addr: hex}, raw flash contents. get_mem / set_mem with
target "flash" read and write the flash. State: "flash_tables" (entries as numbers),
"flash_checks" (closing writes taken), "flash_writes" ([addr, length] of every page write, in
order) and "fresh_marker" (the fresh-card marker 0x5AA5F639 was written at address 0).
"""

import struct

from cards import FPGA, MCU, CardAnswer, SendingCard, check_keys, fit, hexbytes, num
from memory import Memory

FLASH_DATA, FLASH_INFO, FLASH_INFO_FREELINE = 0x9000000, 0x9200000, 0x9300000
FLASH_END = FLASH_DATA + 0x200 * 0x10000     # the channel is 16 bits wide
PIECE, TABLE_LEN, TABLE_ENTRIES = 512, 512, 42
FRESH_MARKER = struct.pack('<I', 0x5AA5F639)
ENTRY_KEYS = {'code', 'addr', 'len', 'check_sum', 'data'}


def pack_table(entries):
    """The 512 bytes of a parameter table."""
    if len(entries) > TABLE_ENTRIES:
        raise ValueError('a parameter table holds at most %d entries' % TABLE_ENTRIES)
    raw = struct.pack('<H', len(entries)) + b''.join(
        struct.pack('<HIIH', e['code'], e['addr'], e['len'], e['check_sum']) for e in entries)
    return fit(raw, TABLE_LEN)


def unpack_table(raw):
    count = struct.unpack_from('<H', raw)[0]
    return [dict(zip(('code', 'addr', 'len', 'check_sum'), struct.unpack_from('<HIIH', raw, 2 + 12 * i)))
            for i in range(min(count, TABLE_ENTRIES))]


class FlashSendingCard(SendingCard):
    """A sending card with its flash and parameter tables (see the module text)."""
    KEYS = SendingCard.KEYS | {'flash', 'flash_tables'}
    SET_KEYS = SendingCard.SET_KEYS | {'flash_tables'}
    READS = {
        **SendingCard.READS,
        (MCU, FLASH_INFO): 'read_flash_table',
        (MCU, FLASH_INFO_FREELINE): 'read_flash_table',
    }
    WRITES = {
        **SendingCard.WRITES,
        (MCU, FLASH_INFO): 'end_flash_check',
    }

    def __init__(self, desc):
        self.flash = Memory()
        self.flash_tables = [[], []]
        self.flash_checks = 0
        self.flash_writes = []
        self.fresh_marker = False
        super().__init__(desc)
        for addr, data in desc.get('flash', {}).items():
            self.flash.write(num(addr), hexbytes(data))

    def set(self, desc, initial=False):
        super().set({k: v for k, v in desc.items() if k != 'flash_tables'}, initial)
        if initial and 'flash_tables' not in desc:
            return
        if 'flash_tables' in desc:
            tables = desc['flash_tables']
            if not isinstance(tables, list) or len(tables) > 2:
                raise ValueError('"flash_tables" holds at most 2 tables')
            self.flash_tables = [self.table_entries(t) for t in tables]
            self.flash_tables += [[]] * (2 - len(self.flash_tables))

    def table_entries(self, table):
        entries = []
        for e in table:
            check_keys(e, ENTRY_KEYS, 'flash table entry')
            data = hexbytes(e['data']) if 'data' in e else None
            entry = {'code': num(e['code']), 'addr': num(e['addr']), 'check_sum': num(e['check_sum']),
                     'len': num(e['len']) if 'len' in e else len(data or b'')}
            if data is not None:
                self.flash.write(entry['addr'], data)
            entries.append(entry)
        pack_table(entries)           # refuses a table the 512 bytes cannot hold
        return entries

    # -- requests --

    def handle(self, req):
        addr = req.eff_addr
        target = req.flag if req.flag in (FPGA, MCU) else MCU
        if target != MCU or not FLASH_DATA <= addr < FLASH_END or addr in (FLASH_INFO, FLASH_INFO_FREELINE):
            return super().handle(req)
        at = addr - FLASH_DATA
        if req.is_write:
            self.writes += 1
            if len(req.data) > PIECE:
                self.flash_violation(['flash write of %d bytes, more than %d' % (len(req.data), PIECE)])
                return self.answer(1)
            self.flash.write(at, req.data)
            self.flash_writes.append([at, len(req.data)])
            if at == 0 and bytes(req.data[:4]) == FRESH_MARKER:
                self.fresh_marker = True
            return self.answer(0)
        size = req.want if req.want is not None else PIECE
        if size > PIECE:
            self.flash_violation(['flash read of %d bytes, more than %d' % (size, PIECE)])
        return self.answer(0, self.flash.read(at, size))

    @staticmethod
    def answer(ack, data=None):
        return CardAnswer(ack, data)

    def flash_violation(self, problems):
        if self.chassis is not None:
            self.chassis.events.emit('violation', what='flash', problems=problems, slot=self.slot)

    def read_flash_table(self, req, size):
        which = 0 if req.eff_addr == FLASH_INFO else 1
        if size != TABLE_LEN:
            self.flash_violation(['parameter table read of %d bytes, not %d' % (size, TABLE_LEN)])
        if which == 1 and self.model != 0x7B4A:
            self.flash_violation(['second parameter table asked of model 0x%04X' % self.model])
        return fit(pack_table(self.flash_tables[which]), size)

    def end_flash_check(self, req):
        if bytes(req.data) != b'\x00':
            self.flash_violation(['online check ended with %s, not 00' % bytes(req.data).hex()])
            return 1
        self.flash_checks += 1
        return 0

    def state(self):
        st = super().state()
        st.update(flash_tables=self.flash_tables, flash_checks=self.flash_checks,
                  flash_writes=list(self.flash_writes), fresh_marker=self.fresh_marker)
        return st

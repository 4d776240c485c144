"""Sparse byte-addressed register memory of the emulated FPGAs and cards (zeros where unwritten)."""

PAGE_BITS = 12
PAGE = 1 << PAGE_BITS
ADDR_MASK = 0xFFFFFFFF


class Memory:
    """32-bit address space kept in 4 KiB pages that exist once written."""

    def __init__(self, presets=None):
        self._pages = {}
        for addr, data in (presets or {}).items():
            self.write(addr, data)

    def write(self, addr, data):
        data = memoryview(bytes(data))
        pos = 0
        while pos < len(data):
            a = (addr + pos) & ADDR_MASK
            page = self._pages.get(a >> PAGE_BITS)
            if page is None:
                page = self._pages[a >> PAGE_BITS] = bytearray(PAGE)
            off = a & (PAGE - 1)
            n = min(PAGE - off, len(data) - pos)
            page[off:off + n] = data[pos:pos + n]
            pos += n

    def read(self, addr, length):
        out = bytearray(length)
        pos = 0
        while pos < length:
            a = (addr + pos) & ADDR_MASK
            off = a & (PAGE - 1)
            n = min(PAGE - off, length - pos)
            page = self._pages.get(a >> PAGE_BITS)
            if page is not None:
                out[pos:pos + n] = page[off:off + n]
            pos += n
        return bytes(out)

    def byte(self, addr):
        return self.read(addr, 1)[0]

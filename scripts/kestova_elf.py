# SPDX-License-Identifier: MIT
"""Reading of the chip image: a small 32-bit little-endian ELF reader, the chip's memory map,
GNU ld map files and Intel HEX files. Used by the size report and the image checks."""

import re
import struct
from dataclasses import dataclass

# Memory of the PIC32MX695F512H, as the core addresses it.
BOOT_FLASH = (0xBFC00000, 12 * 1024)      # kseg1; physical 0x1FC00000
CONFIG_WORDS = (0xBFC02FF0, 16)           # DEVCFG3, DEVCFG2, DEVCFG1, DEVCFG0
PROGRAM_FLASH = (0x9D000000, 512 * 1024)  # kseg0; physical 0x1D000000
RAM = (0x80000000, 128 * 1024)            # kseg0; physical 0x00000000

SHT_PROGBITS, SHT_SYMTAB, SHT_NOBITS = 1, 2, 8
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 0x1, 0x2, 0x4
PT_LOAD = 1
EM_MIPS = 8


def physical(address):
    """Physical address of a kseg0 or kseg1 address."""
    return address & 0x1FFFFFFF


def inside(region, address, size=1):
    start, length = region
    return start <= address and address + size <= start + length


@dataclass
class Section:
    name: str
    type: int
    flags: int
    addr: int
    offset: int
    size: int


@dataclass
class Segment:
    type: int
    offset: int
    vaddr: int
    paddr: int
    filesz: int
    memsz: int
    flags: int


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    info: int
    shndx: int


class Elf:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF":
            raise ValueError(f"{path}: not an ELF file")
        self.elf_class, self.endianness = d[4], d[5]
        if self.elf_class != 1 or self.endianness != 1:
            # Only what the reader understands; the checks report the class and byte order.
            self.machine = None
            return
        (self.type, self.machine, _, self.entry, phoff, shoff, self.flags, _, phentsize, phnum,
         shentsize, shnum, shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", d, 16)
        self.segments = [Segment(*struct.unpack_from("<IIIIIIII", d, phoff + i * phentsize)[:7])
                         for i in range(phnum)]
        raw = [struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx][4]
        self.sections = [Section(self._string(names + r[0]), r[1], r[2], r[3], r[4], r[5])
                         for r in raw]
        self.symbols = []
        for r in raw:
            if r[1] != SHT_SYMTAB:
                continue
            strtab = raw[r[6]][4]
            for i in range(r[5] // 16):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", d, r[4] + 16 * i)
                self.symbols.append(Symbol(self._string(strtab + name), value, size, info, shndx))

    def _string(self, offset):
        end = self.data.index(b"\0", offset)
        return self.data[offset:end].decode()

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def symbol(self, name):
        for s in self.symbols:
            if s.name == name and s.shndx != 0:
                return s
        return None

    def symbols_at(self, address):
        return [s for s in self.symbols if s.value == address and s.shndx != 0 and s.name]

    def read(self, address, size):
        """Bytes at a (virtual) address, from the section that holds them."""
        for s in self.sections:
            if (s.flags & SHF_ALLOC and s.type != SHT_NOBITS and s.addr <= address
                    and address + size <= s.addr + s.size):
                o = s.offset + address - s.addr
                return self.data[o:o + size]
        raise KeyError(f"no section holds 0x{address:08X}..+{size}")

    def word(self, address):
        return struct.unpack("<I", self.read(address, 4))[0]

    def load_image(self):
        """{physical address: byte} of everything a programmer writes: the contents of the
        allocated sections at their load addresses (gaps between sections are not written)."""
        image = {}
        for s in self.sections:
            if not s.flags & SHF_ALLOC or s.type == SHT_NOBITS or s.size == 0:
                continue
            seg = next((g for g in self.segments if g.type == PT_LOAD
                        and g.offset <= s.offset < g.offset + g.filesz), None)
            if seg is None:
                continue
            base = physical(seg.paddr + s.offset - seg.offset)
            for i, b in enumerate(self.data[s.offset:s.offset + s.size]):
                image[base + i] = b
        return image


def read_hex(path):
    """{address: byte} of an Intel HEX file; raises ValueError on a malformed record."""
    image = {}
    upper = 0
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if not line.startswith(":"):
                raise ValueError(f"{path}:{number}: not a record")
            raw = bytes.fromhex(line[1:])
            if sum(raw) & 0xFF:
                raise ValueError(f"{path}:{number}: checksum")
            count, offset, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
            payload = raw[4:4 + count]
            if kind == 0x00:
                for i, b in enumerate(payload):
                    image[upper + offset + i] = b
            elif kind == 0x01:
                break
            elif kind == 0x04:
                upper = ((payload[0] << 8) | payload[1]) << 16
            elif kind == 0x02:
                upper = ((payload[0] << 8) | payload[1]) << 4
            elif kind in (0x03, 0x05):
                pass  # start address: not written to the chip
            else:
                raise ValueError(f"{path}:{number}: record type {kind}")
    return image


@dataclass
class MapEntry:
    output: str   # output section
    input: str    # input section
    address: int
    size: int
    origin: str   # object file, "archive.a(member.o)" for archive members


_OUTPUT = re.compile(r"^(\.\S+|/DISCARD/)\s*(?:(0x[0-9a-f]+)\s+(0x[0-9a-f]+))?")
_INPUT = re.compile(r"^ (\S+)\s*(?:(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*))?$")
_CONTINUED = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")


def read_map(path):
    """Input sections of a GNU ld map file, with the output section each went into."""
    entries = []
    with open(path) as f:
        lines = f.read().split("\n")
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        return entries
    output = None
    pending = None
    for line in lines[start + 1:]:
        if pending is not None:
            m = _CONTINUED.match(line)
            if m:
                entries.append(MapEntry(output, pending, int(m[1], 16), int(m[2], 16), m[3]))
            pending = None
            continue
        m = _OUTPUT.match(line)
        if m:
            output = m[1]
            continue
        m = _INPUT.match(line)
        if m and output and not m[1].startswith("*") and m[1] not in ("LOAD", "OUTPUT"):
            if m[2] is None:
                pending = m[1]  # name too long: address, size and file follow on the next line
            elif not m[4].startswith("0x"):
                entries.append(MapEntry(output, m[1], int(m[2], 16), int(m[3], 16), m[4]))
    return entries

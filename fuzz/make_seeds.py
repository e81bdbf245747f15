#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the seed corpora of the fuzz harnesses (fuzz/corpus/<harness>/). Run from anywhere;
# the files are kept in the repository, this only shows how they were made.
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Operations as the harness reads them (see queue_model.h, step()).
IS_EMPTY, SET_EMPTY, ENQUEUE, DEQUEUE, NYBBLE, EXTEND, READ, NEW = range(8)


def enqueue(source, data):
    return bytes([ENQUEUE, source, len(data)]) + bytes(data)


def new(source, s):
    return bytes([NEW, source, s])


def extend(source, s):
    return bytes([EXTEND, source, s])


def nybbles(text):
    hexval = "0123456789ABCDEF"
    return b"".join(bytes([NYBBLE, hexval.index(c)]) for c in text)


def read(text):
    t = text.encode() if isinstance(text, str) else text
    return bytes([READ, len(t)]) + t


TELEMETRY = "07123450078000080010FFEF40000004012C"
EXAMPLES = ["", "00", "0A", "0109", "0109000111", "01090A", "0700000000000004012C", "0100",
            "0109000011", TELEMETRY, "010a", "0109\r\n", "01", "01090001", "0109000"]

ops = {
    "telemetry": enqueue(7, [0x12, 0x34, 0x50, 0x07, 0x80]) + enqueue(8, [0, 0x10, 0xFF, 0xEF, 0x40, 0])
    + enqueue(4, [0x01, 0x2C]) + bytes([DEQUEUE, IS_EMPTY, DEQUEUE, DEQUEUE, IS_EMPTY, DEQUEUE]),
    "commands": new(1, 9) + new(1, 0x11) + extend(1, 0x0A) + bytes([DEQUEUE]) + new(1, 0x0C)
    + bytes([DEQUEUE, DEQUEUE, DEQUEUE]),
    "empty-and-unknown": enqueue(1, [0]) + enqueue(0, [1, 2]) + new(10, 1) + bytes([DEQUEUE, SET_EMPTY]),
    "fill-symbols": enqueue(9, [0x78] * 253) + extend(9, 0x79) + new(1, 9) + bytes([SET_EMPTY])
    + enqueue(9, [0x78] * 254),
    "fill-chunks": new(1, 0x11) * 86,
    "nybbles": nybbles("1F0A") + bytes([NYBBLE, 0x80, 0x61, NYBBLE, 0x80, 0x00, NYBBLE, 0x80, 0x0D]) + nybbles("1") + enqueue(9, [0x78] * 252)
    + nybbles("F") + nybbles("0"),
    "read": read("0109000111") + read(TELEMETRY) + bytes([DEQUEUE]) + read("01090A"),
    "near-full-read": enqueue(9, [0x78] * 249) + read("0109000111") + bytes([SET_EMPTY])
    + enqueue(9, [0x78] * 251) + read("01090A0B0C"),
}

reader = {f"example-{i}": b"\x00\x00" + t.encode() for i, t in enumerate(EXAMPLES)}
reader.update({
    "behind-chunk": b"\x00" + bytes([len(enqueue(7, [1, 2, 3, 4, 5]))]) + enqueue(7, [1, 2, 3, 4, 5])
    + b"0109000111",
    "near-full": b"\x45" + bytes([len(enqueue(9, [0x78] * 249))]) + enqueue(9, [0x78] * 249)
    + b"0109000111",
    "half-pair": b"\x00" + bytes([len(nybbles("1"))]) + nybbles("1") + TELEMETRY.encode(),
    "long": b"\x00\x00" + ("0109" + "000111" * 90).encode(),
})


def write(harness, seeds):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"\x00" + data if harness == "queue_ops" else data)


write("queue_ops", ops)
write("payload_reader", reader)

#!/usr/bin/env python3
"""Builds a test ZIP with a real producer: Python's zipfile or Info-ZIP `zip`.

Usage: make_bundle_zip.py OUT_DIR < spec.json   (writes OUT_DIR/0.zip, 1.zip, ...)

spec: {"archives": [ARCHIVE, ...]}
ARCHIVE: {"producer": "python" | "python-stream" | "infozip" | "infozip-stream" | "infozip-zip64",
       "entries": [{"name": str, "data_hex": str, "repeat": int,
                    "method": "deflated" | "stored",
                    "zip64": bool,             # python: ZIP64 extra fields forced
                    "raw_name_hex": str,       # stored name bytes replacing `name`
                    "local_name_hex": str,     # the local header's name only (same length)
                    "external_attr": int,      # python: the external attributes as stored
                    "symlink_target": str,     # infozip: the entry is a symbolic link
                    "declared_size": int,      # lie about the uncompressed size
                    "compressed_size_delta": int,  # lie about the compressed size
                    "local_fields": {FIELD: int},       # the local header only
                    "descriptor_fields": {FIELD: int},  # the data descriptor only
                    "unlisted": bool,          # its central record is left out
                    "before_hex": str,         # bytes inserted before its local header
                    "sfx_stub_hex": str,       # first entry: a stub put before the archive,
                                               # offsets adjusted by `zip -A`
                    "corrupt": bool}]}         # flip a byte in the middle of the data
FIELD: "flags", "method", "crc", "compressed_size", "uncompressed_size" (no method or flags
in a descriptor), "zip64_uncompressed_size" (the local ZIP64 extra field, when it comes first). "-stream" producers write to a pipe, so each entry is followed by a data
descriptor; "infozip-zip64" is `zip -fz`. Names ending in "/" are directories. The byte
patches are applied to the finished archive, so the producer itself always writes a
well-formed file.
"""
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile


def entry_data(entry):
    return bytes.fromhex(entry.get("data_hex", "")) * entry.get("repeat", 1)


class Pipe(io.RawIOBase):
    """A stream that cannot seek, as a socket or pipe would be."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.data += data
        return len(data)


def write_python(path, entries, stream=False):
    target = Pipe() if stream else path
    with zipfile.ZipFile(target, "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 5, 6, 7, 8, 10))
            method = entry.get("method", "deflated")
            info.compress_type = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
            if "external_attr" in entry:
                info.external_attr = entry["external_attr"]
            elif entry["name"].endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = 0o100644 << 16
            data = entry_data(entry)
            info.file_size = len(data)
            with archive.open(info, "w", force_zip64=entry.get("zip64", False)) as out:
                out.write(data)
    if stream:
        with open(path, "wb") as out:
            out.write(target.data)


def write_infozip(path, entries, options=(), stream=False):
    with tempfile.TemporaryDirectory() as root:
        names = []
        for entry in entries:
            target = os.path.join(root, entry["name"])
            if entry["name"].endswith("/"):
                os.makedirs(target, exist_ok=True)
            elif "symlink_target" in entry:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                os.symlink(entry["symlink_target"], target)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as out:
                    out.write(entry_data(entry))
            names.append(entry["name"])
        # -y stores a symbolic link as a link, as an attacker's zip would.
        command = ["zip", "-q", "-X", "-y", *options]
        if not stream:
            subprocess.run([*command, os.path.abspath(path), "--", *names], cwd=root, check=True)
            return
        written = subprocess.run([*command, "-", "--", *names], cwd=root, check=True,
                                 stdout=subprocess.PIPE)
        with open(path, "wb") as out:
            out.write(written.stdout)


LOCAL_FIELDS = {"flags": (6, "H"), "method": (8, "H"), "crc": (14, "I"),
                "compressed_size": (18, "I"), "uncompressed_size": (22, "I")}


def has_zip64_extra(extra):
    pos = 0
    while pos + 4 <= len(extra):
        tag, length = struct.unpack_from("<HH", extra, pos)
        if tag == 1:
            return True
        pos += 4 + length
    return False


def patch_descriptor(data, info, data_start, fields):
    pos = data_start + info.compress_size
    if data[pos:pos + 4] == b"PK\x07\x08":
        pos += 4
    name_len, extra_len = struct.unpack_from("<HH", data, info.header_offset + 26)
    extra_start = info.header_offset + 30 + name_len
    width = "Q" if has_zip64_extra(data[extra_start:extra_start + extra_len]) else "I"
    size = struct.calcsize(width)
    places = {"crc": (0, "I"), "compressed_size": (4, width),
              "uncompressed_size": (4 + size, width)}
    for field, value in fields.items():
        offset, form = places[field]
        struct.pack_into("<" + form, data, pos + offset, value)


def patch(path, entries):
    with open(path, "rb") as source:
        data = bytearray(source.read())
    with zipfile.ZipFile(path) as archive:
        infos = {info.filename: info for info in archive.infolist()}
    for entry in entries:
        info = infos[entry["name"]]
        local = info.header_offset
        name_len, extra_len = struct.unpack_from("<HH", data, local + 26)
        if "local_name_hex" in entry:
            local_name = bytes.fromhex(entry["local_name_hex"])
            assert len(local_name) == name_len
            data[local + 30:local + 30 + name_len] = local_name
        if entry.get("corrupt"):
            spot = local + 30 + name_len + extra_len + info.compress_size // 2
            data[spot] ^= 0xFF
        if "declared_size" in entry:
            size = entry["declared_size"]
            struct.pack_into("<I", data, local + 22, size)
            central = find_central(data, info)
            struct.pack_into("<I", data, central + 24, size)
        if "compressed_size_delta" in entry:
            size = info.compress_size + entry["compressed_size_delta"]
            struct.pack_into("<I", data, local + 18, size)
            struct.pack_into("<I", data, find_central(data, info) + 20, size)
        for field, value in entry.get("local_fields", {}).items():
            if field == "zip64_uncompressed_size":
                extra = local + 30 + name_len
                assert struct.unpack_from("<H", data, extra)[0] == 1
                struct.pack_into("<Q", data, extra + 4, value)
                continue
            offset, form = LOCAL_FIELDS[field]
            struct.pack_into("<" + form, data, local + offset, value)
        if "descriptor_fields" in entry:
            patch_descriptor(data, info, local + 30 + name_len + extra_len,
                             entry["descriptor_fields"])
    for entry in entries:
        if "raw_name_hex" in entry:
            raw = bytes.fromhex(entry["raw_name_hex"])
            placeholder = entry["name"].encode()
            assert len(raw) == len(placeholder)
            data = bytearray(bytes(data).replace(placeholder, raw))
    if any(entry.get("unlisted") or "before_hex" in entry for entry in entries):
        data = relaid(data, entries, infos)
    with open(path, "wb") as out:
        out.write(data)


def relaid(data, entries, infos):
    """The archive with bytes inserted before local headers and central records left out,
    every offset moved to match (an archive without ZIP64 end records)."""
    end = data.rindex(b"PK\x05\x06")
    count, _, directory = struct.unpack_from("<HII", data, end + 10)
    inserts = {infos[e["name"]].header_offset: bytes.fromhex(e["before_hex"])
               for e in entries if "before_hex" in e}
    unlisted = {infos[e["name"]].header_offset for e in entries if e.get("unlisted")}

    def moved(offset):
        return offset + sum(len(b) for at, b in inserts.items() if at <= offset)

    for at in sorted(inserts, reverse=True):
        data[at:at] = inserts[at]
    directory = moved(directory)
    records, pos, kept = bytearray(), directory, 0
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        length = 46 + name_len + extra_len + comment_len
        record = bytearray(data[pos:pos + length])
        (offset,) = struct.unpack_from("<I", record, 42)
        if offset not in unlisted:
            struct.pack_into("<I", record, 42, moved(offset))
            records += record
            kept += 1
        pos += length
    tail = bytearray(data[pos:])
    struct.pack_into("<HHII", tail, 8, kept, kept, len(records), directory)
    return data[:directory] + records + tail


def find_central(data, info):
    pos = 0
    while True:
        pos = data.index(b"PK\x01\x02", pos)
        (offset,) = struct.unpack_from("<I", data, pos + 42)
        if offset == info.header_offset:
            return pos
        pos += 4


def add_sfx_stub(path, stub):
    with open(path, "rb") as source:
        data = source.read()
    with open(path, "wb") as out:
        out.write(stub + data)
    subprocess.run(["zip", "-q", "-A", path], check=True)


def main():
    # Duplicate names are made on purpose.
    warnings.filterwarnings("ignore", message="Duplicate name")
    for number, archive in enumerate(json.load(sys.stdin)["archives"]):
        path = os.path.join(sys.argv[1], "%d.zip" % number)
        entries = archive["entries"]
        producer = archive.get("producer", "python")
        if producer.startswith("infozip"):
            write_infozip(path, entries, ["-fz"] if producer == "infozip-zip64" else [],
                          producer == "infozip-stream")
        else:
            write_python(path, entries, producer == "python-stream")
        patch(path, entries)
        if entries and "sfx_stub_hex" in entries[0]:
            add_sfx_stub(path, bytes.fromhex(entries[0]["sfx_stub_hex"]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Builds a test ZIP with a real producer: Python's zipfile or Info-ZIP `zip`.

Usage: make_bundle_zip.py OUT_DIR < spec.json   (writes OUT_DIR/0.zip, 1.zip, ...)

spec: {"archives": [ARCHIVE, ...]}
ARCHIVE: {"producer": "python" | "infozip",
       "entries": [{"name": str, "data_hex": str, "repeat": int,
                    "method": "deflated" | "stored",
                    "raw_name_hex": str,       # stored name bytes replacing `name`
                    "local_name_hex": str,     # the local header's name only (same length)
                    "external_attr": int,      # python: the external attributes as stored
                    "symlink_target": str,     # infozip: the entry is a symbolic link
                    "declared_size": int,      # lie about the uncompressed size
                    "corrupt": bool}]}         # flip a byte in the middle of the data
Names ending in "/" are directories. The byte patches are applied to the finished archive,
so the producer itself always writes a well-formed file.
"""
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


def write_python(path, entries):
    with zipfile.ZipFile(path, "w") as archive:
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
            archive.writestr(info, entry_data(entry))


def write_infozip(path, entries):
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
        subprocess.run(["zip", "-q", "-X", "-y", os.path.abspath(path), "--", *names],
                       cwd=root, check=True)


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
    for entry in entries:
        if "raw_name_hex" in entry:
            raw = bytes.fromhex(entry["raw_name_hex"])
            placeholder = entry["name"].encode()
            assert len(raw) == len(placeholder)
            data = bytearray(bytes(data).replace(placeholder, raw))
    with open(path, "wb") as out:
        out.write(data)


def find_central(data, info):
    pos = 0
    while True:
        pos = data.index(b"PK\x01\x02", pos)
        (offset,) = struct.unpack_from("<I", data, pos + 42)
        if offset == info.header_offset:
            return pos
        pos += 4


def main():
    # Duplicate names are made on purpose.
    warnings.filterwarnings("ignore", message="Duplicate name")
    for number, archive in enumerate(json.load(sys.stdin)["archives"]):
        path = os.path.join(sys.argv[1], "%d.zip" % number)
        entries = archive["entries"]
        if archive.get("producer", "python") == "infozip":
            write_infozip(path, entries)
        else:
            write_python(path, entries)
        patch(path, entries)


if __name__ == "__main__":
    main()

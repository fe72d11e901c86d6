#!/usr/bin/env python3
"""Prints what Python's zipfile reads from an archive, one line per entry:
name|Y-M-D h:m:s|mode (octal)|method|extra length|comment length|data length|data sha256
and a last line "archive comment length N"."""
import hashlib
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        data = archive.read(info)
        print("%s|%04d-%02d-%02d %02d:%02d:%02d|%o|%s|%d|%d|%d|%s" % (
            info.filename, *info.date_time, info.external_attr >> 16,
            "deflated" if info.compress_type == zipfile.ZIP_DEFLATED else
            "stored" if info.compress_type == zipfile.ZIP_STORED else info.compress_type,
            len(info.extra), len(info.comment), len(data), hashlib.sha256(data).hexdigest()))
    print("archive comment length %d" % len(archive.comment))

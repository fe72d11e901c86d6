#!/usr/bin/env python3
"""Writes starting inputs for the fuzz targets into OUT_DIR/<target>/: requests for each
route (with "@T@" for the session token), a few bundles made by Python's zipfile, a deck
file, and typed addresses and forms.

Usage: fuzz/make_seeds.py OUT_DIR
"""
import hashlib
import io
import os
import sys
import zipfile

DECK = "deck_version=2\ntitle=Words\n:::\nto eat\n---\ncomer\n=1=\nto drink\n---\nbeber\n"
UUID = "4f9a2c1e-8b7d-4e3a-9c5b-1d2e3f4a5b6c"


def bundle(study_history):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Words.feruna-deck", DECK)
        archive.writestr("Words/audio/a.mp3", b"ID3" + bytes(range(64)))
        archive.writestr("Words/audio-manifest.tsv", "version\t1\naudio/a.mp3\tcomer\n")
        if study_history:
            archive.writestr("Words.reviews.sqlite3", b"SQLite format 3\x00" + b"r" * 64)
    return buffer.getvalue()


def entry_check_bundles():
    """Bundles that reach the entry checks: a symbolic link, a local header that names
    another path than the directory, and a file path that is also a directory prefix."""
    def build(extra):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("Words.feruna-deck", DECK)
            extra(archive)
        return buffer.getvalue()

    def link(archive):
        info = zipfile.ZipInfo("Words/link.mp3")
        info.external_attr = 0o120777 << 16
        archive.writestr(info, "../../../escaped_target")

    def slip(archive):
        archive.writestr("Words/xxxxxxxxxxxxx.mp3", b"ID3")

    def prefix(archive):
        archive.writestr("Words/a.mp3", b"ID3")
        archive.writestr("Words/a.mp3/b.mp3", b"ID3")

    slipped = bytearray(build(slip))
    local = slipped.index(b"Words/xxxxxxxxxxxxx.mp3")  # the local header comes first
    slipped[local:local + 23] = b"../../../local_slip.mp3"
    return [build(link), bytes(slipped), build(prefix)]


def request(method, target, headers=(), body=b""):
    lines = [f"{method} {target} HTTP/1.1", "Host: sync.example"] + list(headers)
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def requests():
    study = bundle(True)
    digest = "sha256:" + hashlib.sha256(study).hexdigest()
    auth = "Authorization: Bearer @T@"
    form = "Content-Type: application/x-www-form-urlencoded"
    return [
        request("GET", "/"), request("GET", "/privacy"), request("GET", "/api/v1/privacy"),
        request("GET", "/api/v1/quota", [auth]), request("GET", "/api/v1/me/decks", [auth]),
        request("GET", f"/api/v1/decks/{UUID}"),
        request("GET", f"/api/v1/decks/{UUID}/download?kind=owner-study-history", [auth]),
        request("POST", f"/api/v1/decks/{UUID}/upload",
                [auth, "X-Feruna-Visibility: public", f"X-Feruna-Study-History-Hash: {digest}",
                 f"X-Feruna-Study-History-Length: {len(study)}"], study),
        request("DELETE", f"/api/v1/decks/{UUID}", [auth]),
        request("POST", "/api/v1/auth/logout", [auth]),
        request("POST", "/api/v1/auth/fedi/browser-start"),
        request("POST", "/api/v1/auth/fedi/poll", ["X-Feruna-Login-Token: abc"]),
        request("GET", "/auth/fedi/register?login_token=abc"),
        request("POST", "/auth/fedi/register", [form],
                b"login_token=abc&fedi_instance=%40ada%40social.example&privacy_acceptance=yes"),
        request("GET", "/auth/fedi/callback?state=abc&code=x"),
        request("POST", "/auth/fedi/delete", [form],
                b"fedi_account=%40ada%40social.example&deletion_confirmation=yes"),
    ]


def main():
    out = sys.argv[1]
    seeds = {
        "request_fuzz": requests(),
        "bundle_fuzz": [bundle(False), bundle(True) + b"\x01", *entry_check_bundles()],
        "deck_file_fuzz": [DECK.encode()],
        "text_input_fuzz": [b"https://social.example:443/path?q#f", b"@ada@social.example",
                            b"a=1&b=%41+c", b"http://[::1]/"],
    }
    for target, inputs in seeds.items():
        os.makedirs(os.path.join(out, target), exist_ok=True)
        for number, data in enumerate(inputs):
            with open(os.path.join(out, target, f"seed-{number}"), "wb") as seed:
                seed.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reads and writes trace files with python-can's own readers and writers (can.io), for
the trace tests: a third party's view of the files our writers make, and files of its
making for our readers.

    reference_trace.py read FORMAT PATH    prints the frames as one JSON list
    reference_trace.py write FORMAT PATH   writes the JSON list on stdin as frames

FORMAT is log, asc or trc. A frame is {"t": seconds, "ch": channel, "id": int,
"ext": bool, "rtr": bool, "err": bool, "dlc": int, "data": "hex", "rx": bool}; for asc
and trc "ch" is python-can's channel number (asc counts from 0, trc as the file does).
"""
import json
import sys

import can


def read(kind, path):
    if kind == "log":
        reader = can.CanutilsLogReader(path)
    elif kind == "asc":
        reader = can.ASCReader(path, relative_timestamp=False)
    else:
        reader = can.TRCReader(path)
    frames = []
    for msg in reader:
        frames.append({
            "t": msg.timestamp,
            "ch": msg.channel,
            "id": msg.arbitration_id,
            "ext": msg.is_extended_id,
            "rtr": msg.is_remote_frame,
            "err": msg.is_error_frame,
            "dlc": msg.dlc,
            "data": bytes(msg.data or b"").hex(),
            "rx": msg.is_rx,
        })
    print(json.dumps(frames))


def write(kind, path):
    frames = json.load(sys.stdin)
    if kind == "log":
        writer = can.CanutilsLogWriter(path)
    elif kind == "asc":
        writer = can.ASCWriter(path)
    else:
        writer = can.TRCWriter(path)
    for f in frames:
        writer.on_message_received(can.Message(
            timestamp=f["t"], channel=f["ch"], arbitration_id=f["id"],
            is_extended_id=f["ext"], is_remote_frame=f["rtr"], is_error_frame=f["err"],
            dlc=f["dlc"], data=bytes.fromhex(f["data"]) if not f["rtr"] else None,
            is_rx=f["rx"]))
    writer.stop()


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("read", "write") or \
            sys.argv[2] not in ("log", "asc", "trc"):
        sys.exit(__doc__)
    (read if sys.argv[1] == "read" else write)(sys.argv[2], sys.argv[3])

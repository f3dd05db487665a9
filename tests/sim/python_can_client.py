#!/usr/bin/python3
"""python-can's socketcand interface joins the simulator's bus as a third-party client.

Starts the tavikcan-sim program on a free port, then, as a python-can client: waits for
node 5's heartbeat, reads 0x1000 with SDO frames, starts the node, receives its TPDO,
writes its outputs with an RPDO and reads them back. Ends the program with SIGINT and
expects a clean exit. Exit code 0 on success; a message on stderr otherwise.
"""

import re
import signal
import subprocess
import sys
import time

import can

NODE = 5
TIMEOUT = 10.0


def receive(bus, wanted, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        message = bus.recv(timeout=0.5)
        if message is not None and wanted(message):
            return message
    raise AssertionError(f"no {what} within {TIMEOUT} s")


def sdo(bus, request):
    bus.send(can.Message(arbitration_id=0x600 + NODE, data=request, is_extended_id=False))
    reply = receive(bus, lambda m: m.arbitration_id == 0x580 + NODE, "SDO response")
    return bytes(reply.data)


def exercise(port):
    bus = can.interface.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can0")
    try:
        # The heartbeat: a 0x700 + NODE frame other than the boot-up message (00). The
        # program prints its port only once the boot-up has gone through the bus, so this
        # client should not get one; a client joining a live bus skips it all the same.
        def heartbeat(message):
            return message.arbitration_id == 0x700 + NODE and bytes(message.data) != b"\x00"

        beat = receive(bus, heartbeat, "heartbeat")
        assert bytes(beat.data) == b"\x7f", f"heartbeat {bytes(beat.data).hex()}"

        reply = sdo(bus, [0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0])
        assert reply == bytes([0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x03, 0x00]), reply.hex()

        bus.send(can.Message(arbitration_id=0x000, data=[0x01, NODE], is_extended_id=False))
        tpdo = receive(bus, lambda m: m.arbitration_id == 0x180 + NODE, "TPDO1")
        assert len(tpdo.data) == 5, f"TPDO1 of {len(tpdo.data)} bytes"

        bus.send(can.Message(arbitration_id=0x200 + NODE, data=[0x12, 0x34], is_extended_id=False))
        deadline = time.monotonic() + TIMEOUT
        while True:
            reply = sdo(bus, [0x40, 0x00, 0x62, 0x02, 0, 0, 0, 0])
            if reply[:5] == bytes([0x4F, 0x00, 0x62, 0x02, 0x34]):
                break
            assert time.monotonic() < deadline, f"RPDO not written: {reply.hex()}"
    finally:
        bus.shutdown()


def main():
    program = sys.argv[1]
    signal.alarm(120)  # never hang the test run
    sim = subprocess.Popen([program, "--port", "0", "--beacon-interval", "0", "--node", str(NODE)],
                           stdout=subprocess.PIPE, text=True)
    try:
        line = sim.stdout.readline()
        found = re.search(r"127\.0\.0\.1:(\d+)", line)
        if not found:
            raise AssertionError(f"no port in the program's first line: {line!r}")
        exercise(int(found.group(1)))
    finally:
        sim.send_signal(signal.SIGINT)
        code = sim.wait(timeout=10)
    if code != 0:
        raise AssertionError(f"tavikcan-sim ended with {code} after SIGINT")
    print("python-can exchanged frames with the simulator's node", NODE)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)

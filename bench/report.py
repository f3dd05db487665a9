"""Prints the benchmark figures of one run, one line each, from the JSON files that
run.sh collected: figure, value, baseline, ratio, goal, goal met."""
import json
import os
import statistics
import sys

work = sys.argv[1]


def load(name):
    path = os.path.join(work, name + ".json")
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    with open(path) as f:
        return json.load(f).get("benchmarks", [])


def runs(entries, name):
    """The entries of one benchmark: its median when repeated, else its one run."""
    medians = [e for e in entries if e.get("run_name") == name and e.get("aggregate_name") == "median"]
    if medians:
        return medians
    return [e for e in entries if e.get("run_name") == name and e.get("run_type", "iteration") == "iteration"
            and not e.get("error_occurred")]


def ns(entries, name):
    values = [e["real_time"] for e in runs(entries, name)]
    return statistics.median(values) if values else None


def counter(entries, name, key):
    values = [e[key] for e in runs(entries, name) if key in e]
    return values[0] if values else None


lines = []


def line(figure, value, baseline, ratio, goal, met, unit=""):
    lines.append((figure, value, baseline, ratio, goal, met, unit))


def fmt(x, unit):
    if x is None:
        return "n/a"
    if unit == "/s":
        return "%.3gM/s" % (x / 1e6)
    if unit == "B/s":
        return "%.3gMB/s" % (x / 1e6)
    if unit == "xfer/s":
        return "%.3g/s" % x
    if unit == "bytes":
        return "%d B" % x
    if unit == "KiB":
        return "%d KiB" % x
    return "%.3g %s" % (x, unit)


calls = load("calls_a") + load("calls_b")
nolog = load("nolog_a") + load("nolog_b")

# 1. Call overhead: library operation against the direct call of the same entry point.
operations = [
    ("TransmitPdo", "BM_Library_TransmitPdo", "BM_Direct_TransmitPDO"),
    ("SetNodeState", "BM_Library_SetNodeState", "BM_Direct_SetNodeState"),
    ("GetPdo (none pending)", "BM_Library_GetPdo_NonePending", "BM_Direct_GetPDO_NonePending"),
]
for label, library, direct in operations:
    value, base = ns(calls, library), ns(calls, direct)
    if value is None or base is None:
        line("call overhead " + label, value, base, None, "<= 2x", "not measured", "ns")
        continue
    ratio = value / base
    line("call overhead " + label, value, base, ratio, "<= 2x", "yes" if ratio <= 2 else "no", "ns")

# 2. Notification path: throughput and latency against the lock-free queue.
flow = load("flow")
for batch in (1, 16):
    lib = "BM_Library_PdoPath/%d/iterations:1/real_time" % batch
    base = "BM_Baseline_QueuePdoPath/%d/iterations:1/real_time" % batch
    lib_rate, base_rate = counter(flow, lib, "pdos_per_s"), counter(flow, base, "pdos_per_s")
    if lib_rate is None or base_rate is None:
        line("PDO throughput batch %d" % batch, lib_rate, base_rate, None, ">= 0.5x and >= 1M/s",
             "not measured", "/s")
        continue
    ratio = lib_rate / base_rate
    met = ratio >= 0.5 and lib_rate >= 1e6
    line("PDO throughput batch %d" % batch, lib_rate, base_rate, ratio, ">= 0.5x and >= 1M/s",
         "yes" if met else "no", "/s")
    for key in ("p50_ns", "p99_ns"):
        v, b = counter(flow, lib, key), counter(flow, base, key)
        line("PDO latency %s batch %d" % (key[:3], batch), v, b, (v / b) if v and b else None,
             "(reported)", "-", "ns")

# 3. Logging off against logging compiled out, the same operations.
for label, library, _ in operations:
    value, base = ns(calls, library), ns(nolog, library)
    if value is None or base is None:
        line("logging off " + label, value, base, None, "<= 1.05x", "not measured", "ns")
        continue
    ratio = value / base
    line("logging off " + label, value, base, ratio, "<= 1.05x", "yes" if ratio <= 1.05 else "no", "ns")

# 4. End to end, against the same frames replayed over a bare loopback TCP connection
# (the limit). The driver's default for 1 KiB and 64 KiB is block transfer; "plain"
# switches it off. "simulator alone" replays the frames to the simulator from a bare
# client (no library, no driver): its share of the end-to-end time.
e2e = load("e2e")
end_to_end = [
    ("SDO expedited", "SdoReadExpedited", "TcpExpedited", "SocketcandExpedited"),
    ("SDO 1 KiB", "SdoReadSegmented/1024", "TcpSegmented/1024", "SocketcandSegmented/1024"),
    ("SDO 64 KiB", "SdoReadSegmented/65536", "TcpSegmented/65536", "SocketcandSegmented/65536"),
    ("SDO 1 KiB plain", "SdoReadSegmentedPlain/1024", "TcpSegmentedPlain/1024",
     "SocketcandSegmentedPlain/1024"),
    ("SDO 64 KiB plain", "SdoReadSegmentedPlain/65536", "TcpSegmentedPlain/65536",
     "SocketcandSegmentedPlain/65536"),
]
for label, library, limit, alone in end_to_end:
    library = "BM_Library_%s/real_time" % library
    limit = "BM_Limit_%s/real_time" % limit
    alone = "BM_Sim_%s/real_time" % alone
    entries = runs(e2e, library)
    protocol = entries[0].get("label", "") if entries else ""
    frames = counter(e2e, library, "frames")
    if protocol and frames:
        label += " (%s, %d frames)" % (protocol, frames)
    for key, unit, what in (("items_per_second", "xfer/s", "transfers"),
                            ("bytes_per_second", "B/s", "bytes")):
        v, b = counter(e2e, library, key), counter(e2e, limit, key)
        figure = "e2e %s %s" % (label, what)
        if v is None or b is None:
            line(figure, v, b, None, ">= 0.5x", "not measured", unit)
            continue
        ratio = v / b
        line(figure, v, b, ratio, ">= 0.5x", "yes" if ratio >= 0.5 else "no", unit)
    v, b = counter(e2e, alone, "items_per_second"), counter(e2e, limit, "items_per_second")
    line("e2e %s simulator alone vs limit" % label, v, b, (v / b) if v and b else None,
         "(reported)", "-", "xfer/s")
    v, b = counter(e2e, library, "items_per_second"), counter(e2e, alone, "items_per_second")
    line("e2e %s library vs simulator alone" % label, v, b, (v / b) if v and b else None,
         "(reported)", "-", "xfer/s")

# 5. Memory: resident memory after many delivered PDOs against after few.
memory = load("memory")
name = "BM_Memory_PdoPath/iterations:1/real_time"
early, late = counter(memory, name, "rss_early_kib"), counter(memory, name, "rss_late_kib")
n_early, n_late = counter(memory, name, "pdos_early"), counter(memory, name, "pdos_late")
if early is None or late is None:
    line("RSS after many PDOs", late, early, None, "no growth", "not measured", "KiB")
else:
    # Allocator bookkeeping may move a few pages; growth per PDO would be megabytes.
    met = late - early <= 512
    line("RSS after %d PDOs (vs %d)" % (n_late, n_early), late, early, late / early,
         "no growth (<= 512 KiB)", "yes" if met else "no", "KiB")
# Live heap (malloc's bytes in use, all arenas) tells data kept per PDO from allocator
# behaviour: RSS also counts free chunks the allocator keeps and pages first touched late.
heap_early = counter(memory, name, "heap_in_use_early")
heap_late = counter(memory, name, "heap_in_use_late")
if heap_early and heap_late:
    met = heap_late - heap_early <= 512 * 1024
    line("live heap after %d PDOs (vs %d)" % (n_late, n_early), heap_late, heap_early,
         heap_late / heap_early, "no growth (<= 512 KiB)", "yes" if met else "no", "bytes")
held_early = counter(memory, name, "heap_held_early")
held_late = counter(memory, name, "heap_held_late")
if held_early and held_late:
    line("malloc held after %d PDOs (vs %d)" % (n_late, n_early), held_late, held_early,
         held_late / held_early, "(reported)", "-", "bytes")

width = max(len(l[0]) for l in lines)
print("%-*s  %12s  %12s  %7s  %-22s  %s" % (width, "figure", "value", "baseline", "ratio", "goal", "met"))
for figure, value, baseline, ratio, goal, met, unit in lines:
    print("%-*s  %12s  %12s  %7s  %-22s  %s" % (
        width, figure, fmt(value, unit), fmt(baseline, unit),
        "n/a" if ratio is None else "%.2f" % ratio, goal, met))

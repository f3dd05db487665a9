"""Prints the figures of one bench/run.sh run from the JSON files it collected
(GROUP.ROUND.json, one process each) and machine.txt: per figure the medians of value
and baseline over the rounds, the median and the range of the rounds' ratios, the goal
and whether the median meets it; then one line per goal."""
import json
import os
import statistics
import sys

work = sys.argv[1]
# --markdown: the table of the README's Benchmarks section instead of the text report.
markdown = "--markdown" in sys.argv[2:]


def read_machine():
    info = {}
    path = os.path.join(work, "machine.txt")
    if os.path.exists(path):
        with open(path) as f:
            for text in f:
                key, _, value = text.strip().partition(" ")
                info[key] = value
    return info


machine = read_machine()
rounds = int(machine.get("rounds", "1"))


def load(group, round_):
    """The benchmark entries of one group's process in one round; [] when it printed
    none (not built, filter matched nothing, crashed)."""
    path = os.path.join(work, "%s.%d.json" % (group, round_))
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    try:
        with open(path) as f:
            return json.load(f).get("benchmarks", [])
    except ValueError:
        return []


_cache = {}


def entries(group, round_):
    key = (group, round_)
    if key not in _cache:
        _cache[key] = load(group, round_)
    return _cache[key]


def matching(group, round_, name):
    """Runs of benchmark `name`: its run name, or that followed by "/..." for the
    suffixes Google Benchmark adds (/real_time, /iterations:1, /threads:N). Where
    several run names match (arguments a figure does not name), the first one's runs
    only, so that different arguments never mix in one value."""
    found, chosen = [], None
    for e in entries(group, round_):
        run = e.get("run_name", e.get("name", ""))
        if run != name and not run.startswith(name + "/"):
            continue
        if e.get("run_type", "iteration") != "iteration" or e.get("error_occurred"):
            continue
        if chosen is None:
            chosen = run
        if run == chosen:
            found.append(e)
    return found


# Google Benchmark's time units in milliseconds.
MS_PER_UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def metric(group, round_, name, key):
    """One round's value of a benchmark: real time (key "time", in the benchmark's
    unit; "time_ms" in milliseconds whatever the unit) or a counter; the median when the
    process repeated it; None when not measured."""
    values = []
    for e in matching(group, round_, name):
        if key == "time":
            values.append(e["real_time"])
        elif key == "time_ms":
            values.append(e["real_time"] * MS_PER_UNIT[e.get("time_unit", "ns")])
        elif key in e:
            values.append(e[key])
    return statistics.median(values) if values else None


def label_of(group, name):
    for r in range(1, rounds + 1):
        for e in matching(group, r, name):
            return e.get("label", ""), e.get("frames")
    return "", None


class Measure:
    """One benchmark's value in a group: ("calls", "BM_Library_TransmitPdo", "time")."""

    def __init__(self, group, name, key):
        self.group, self.name, self.key = group, name, key

    def at(self, round_):
        return metric(self.group, round_, self.name, self.key)


figures = []  # (figure, value, baseline, median ratio, low, high, goal, met, unit, rounds, is_goal)


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def figure(label, value, base, goal=None, unit="", extra=None, extra_text="", inverse=False):
    """value / baseline in each round (baseline / value with `inverse`, for a time
    against the least time it could take). goal: ("<=", x) or (">=", x), judged on the
    median; extra(median value) adds a condition on the value itself."""
    ratios, values, bases = [], [], []
    for r in range(1, rounds + 1):
        v, b = value.at(r), base.at(r)
        values.append(v)
        bases.append(b)
        if inverse and b is not None and v:
            ratios.append(b / v)
        elif not inverse and v is not None and b:
            ratios.append(v / b)
    v_med, b_med = median_or_none(values), median_or_none(bases)
    goal_text = "(reported)" if goal is None else "%s %gx%s" % (goal[0], goal[1], extra_text)
    if not ratios:
        figures.append((label, v_med, b_med, None, None, None, goal_text,
                        "not measured" if goal else "-", unit, 0, goal is not None))
        return
    ratio = statistics.median(ratios)
    met = "-"
    if goal is not None:
        ok = ratio <= goal[1] if goal[0] == "<=" else ratio >= goal[1]
        if extra is not None:
            ok = ok and v_med is not None and extra(v_med)
        met = "yes" if ok else "no"
    figures.append((label, v_med, b_med, ratio, min(ratios), max(ratios), goal_text, met, unit,
                    len(ratios), goal is not None))


# 1. Call overhead: the guarded call against the direct call of the same entry point,
# and logging off against logging compiled out.
operations = [
    ("TransmitPdo", "BM_Library_TransmitPdo", "BM_Direct_TransmitPDO"),
    ("SetNodeState", "BM_Library_SetNodeState", "BM_Direct_SetNodeState"),
    ("GetPdo (none pending)", "BM_Library_GetPdo_NonePending", "BM_Direct_GetPDO_NonePending"),
]
for label, library, direct in operations:
    figure("guarded call %s vs direct call" % label, Measure("calls", library, "time"),
           Measure("calls", direct, "time"), ("<=", 2), "ns")
for label, library, _ in operations:
    figure("%s logging off vs compiled out" % label, Measure("calls", library, "time"),
           Measure("nolog", library, "time"), ("<=", 1.05), "ns")

# 2. Notification path against the same threads joined by a blocking lock-free queue:
# saturated (at most 4096 PDOs in flight: latency there is mostly the backlog), one PDO
# in flight (ping-pong), and paced at a fixed rate.
for batch in (1, 16):
    lib = "BM_Library_PdoPath/%d" % batch
    base = "BM_Baseline_QueuePdoPath/%d" % batch
    figure("PDO throughput batch %d vs lock-free queue" % batch,
           Measure("flow_lib", lib, "pdos_per_s"), Measure("flow_base", base, "pdos_per_s"),
           (">=", 0.5), "/s", extra=lambda v: v >= 1e6, extra_text=" and >= 1M/s")
    for key in ("p50_ns", "p99_ns"):
        figure("PDO latency saturated %s batch %d" % (key[:3], batch),
               Measure("flow_lib", lib, key), Measure("flow_base", base, key), None, "ns")
for kind, group in (("ping-pong", "pingpong"), ("paced", "paced")):
    suffix = "PingPong" if group == "pingpong" else "Paced"
    lib = "BM_Library_PdoLatency" + suffix
    base = "BM_Baseline_PdoLatency" + suffix
    figure("PDO latency %s p50" % kind, Measure(group + "_lib", lib, "p50_ns"),
           Measure(group + "_base", base, "p50_ns"), None, "ns")
    figure("PDO latency %s p99" % kind, Measure(group + "_lib", lib, "p99_ns"),
           Measure(group + "_base", base, "p99_ns"), ("<=", 2), "ns")

# 3. Memory: resident memory and live heap after many delivered PDOs against after few.
# Allocator bookkeeping may move a few pages; growth per PDO would be megabytes. The
# goal is on the growth (<= 512 KiB); the ratio is shown beside it.
memory = "BM_Memory_PdoPath"


def growth_figure(label, late_key, early_key, scale, unit):
    late, early = Measure("memory", memory, late_key), Measure("memory", memory, early_key)
    growths, ratios = [], []
    for r in range(1, rounds + 1):
        l, e = late.at(r), early.at(r)
        if l is not None and e:
            growths.append((l - e) * scale)
            ratios.append(l / e)
    lates = median_or_none([late.at(r) for r in range(1, rounds + 1)])
    earlies = median_or_none([early.at(r) for r in range(1, rounds + 1)])
    if not ratios:
        figures.append((label, lates, earlies, None, None, None, "no growth (<= 512 KiB)",
                        "not measured", unit, 0, True))
        return
    met = "yes" if statistics.median(growths) <= 512 * 1024 else "no"
    figures.append((label, lates, earlies, statistics.median(ratios), min(ratios), max(ratios),
                    "no growth (<= 512 KiB)", met, unit, len(ratios), True))


growth_figure("RSS after many PDOs vs after few", "rss_late_kib", "rss_early_kib", 1024, "KiB")
growth_figure("live heap after many PDOs vs after few", "heap_in_use_late", "heap_in_use_early",
              1, "bytes")

# 4. End to end, embedded simulator: the library through the open driver against the
# same frames replayed over a bare loopback TCP connection (the limit); "simulator
# alone" replays them to the simulator from a bare client, without library and driver.
end_to_end = [
    ("SDO expedited", "SdoReadExpedited", "TcpExpedited", "SocketcandExpedited", 0.5),
    ("SDO 1 KiB", "SdoReadSegmented/1024", "TcpSegmented/1024", "SocketcandSegmented/1024", 0.5),
    ("SDO 64 KiB", "SdoReadSegmented/65536", "TcpSegmented/65536", "SocketcandSegmented/65536",
     0.6),
    ("SDO 1 KiB plain", "SdoReadSegmentedPlain/1024", "TcpSegmentedPlain/1024",
     "SocketcandSegmentedPlain/1024", 0.5),
    ("SDO 64 KiB plain", "SdoReadSegmentedPlain/65536", "TcpSegmentedPlain/65536",
     "SocketcandSegmentedPlain/65536", 0.5),
]
for label, library, limit, alone, goal in end_to_end:
    library = "BM_Library_" + library
    protocol, frames = label_of("e2e_lib", library)
    if protocol and frames:
        label += " (%s, %d frames)" % (protocol, frames)
    figure("e2e %s vs TCP limit" % label, Measure("e2e_lib", library, "items_per_second"),
           Measure("e2e_limit", "BM_Limit_" + limit, "items_per_second"), (">=", goal), "xfer/s")
    figure("e2e %s simulator alone vs limit" % label,
           Measure("e2e_sim", "BM_Sim_" + alone, "items_per_second"),
           Measure("e2e_limit", "BM_Limit_" + limit, "items_per_second"), None, "xfer/s")
    figure("e2e %s library vs simulator alone" % label,
           Measure("e2e_lib", library, "items_per_second"),
           Measure("e2e_sim", "BM_Sim_" + alone, "items_per_second"), None, "xfer/s")

# 5. End to end against the simulator in a separate process; the baseline is the same
# frames ping-ponged between the same two processes.
figure("e2e separate process SDO expedited vs TCP ping-pong",
       Measure("remote_lib", "BM_Remote_Library_SdoReadExpedited", "items_per_second"),
       Measure("remote_limit", "BM_Remote_Limit_TcpExpedited", "items_per_second"),
       (">=", 0.85), "xfer/s")
figure("e2e separate process SDO 64 KiB block vs TCP limit",
       Measure("remote_lib", "BM_Remote_Library_SdoReadSegmented/65536", "items_per_second"),
       Measure("remote_limit", "BM_Remote_Limit_TcpSegmented/65536", "items_per_second"),
       (">=", 0.6), "xfer/s")

# What a transfer costs the host: the CPU time (user and system) of the host process's
# threads per read (benchmark thread, library, the driver's reader and notification
# threads), the simulator in its own process; against the CPU time of the TCP ping-pong's
# client per round trip of the same frames, counted the same way (host_cpu.h).
figure("host CPU per SDO expedited read vs TCP ping-pong round trip",
       Measure("remote_lib", "BM_Remote_Library_SdoReadExpedited", "host_cpu_ns"),
       Measure("remote_limit", "BM_Remote_Limit_TcpExpedited", "host_cpu_ns"), ("<=", 2), "ns")
figure("host CPU per SDO 64 KiB block read vs TCP limit",
       Measure("remote_lib", "BM_Remote_Library_SdoReadSegmented/65536", "host_cpu_ns"),
       Measure("remote_limit", "BM_Remote_Limit_TcpSegmented/65536", "host_cpu_ns"), None, "ns")

# 6. Many nodes on the bus, and several host threads reading different nodes.
nodes_one = Measure("nodes", "BM_Library_SdoReadNodes/1", "items_per_second")
figure("SDO expedited, 10 operational nodes vs 1",
       Measure("nodes", "BM_Library_SdoReadNodes/10", "items_per_second"), nodes_one, None,
       "xfer/s")
figure("SDO expedited, 100 operational nodes vs 1",
       Measure("nodes", "BM_Library_SdoReadNodes/100", "items_per_second"), nodes_one,
       (">=", 0.9), "xfer/s")
one_thread = Measure("threads", "BM_Library_SdoReadThreads/real_time/threads:1",
                     "items_per_second")
for threads in (2, 4, 8):
    figure("SDO expedited, %d host threads (own nodes) vs 1, aggregate" % threads,
           Measure("threads", "BM_Library_SdoReadThreads/real_time/threads:%d" % threads,
                   "items_per_second"), one_thread, None, "xfer/s")

# 7. On the simulator's timed bus (bus_limit_bench.cpp), one transfer per round: block
# transfers against the bus's capacity for their frames (the sum of their bit times),
# segmented transfers against their protocol limit: that capacity plus one bridge round
# trip per turn, since every segment waits for its answer. The bridge round trip at a
# bit rate is a bare client's expedited read through the simulator at that rate less
# its two frames' bus time: what the bridge adds to a turn (TCP both ways, its own work,
# the node's). "simulator alone": the same frames sent by a bare client.
def bridge_round_trip(round_, rate):
    """One round's bridge round trip at `rate`, in ms."""
    name = "BM_Bus_BridgeRoundTrip/%d" % rate
    total = metric("bus", round_, name, "time_ms")
    frames = metric("bus", round_, name, "capacity_ms")
    return None if total is None or frames is None else total - frames


class BusLimit:
    """The least time a recorded transfer can take: its frames' bus time, plus one
    bridge round trip per turn when `round_trips`."""

    def __init__(self, group, name, rate, round_trips):
        self.group, self.name, self.rate, self.round_trips = group, name, rate, round_trips

    def at(self, round_):
        capacity = metric(self.group, round_, self.name, "capacity_ms")
        if capacity is None or not self.round_trips:
            return capacity
        turns = metric(self.group, round_, self.name, "turns")
        trip = bridge_round_trip(round_, self.rate)
        if turns is None or trip is None:
            return None
        return capacity + turns * trip


def counter_of(group, name, key):
    for r in range(1, rounds + 1):
        value = metric(group, r, name, key)
        if value is not None:
            return value
    return None


def size_text(size):
    return "%d KiB" % (size // 1024) if size % 1024 == 0 else "%d B" % size


def us_text(ms):
    return "n/a" if ms is None else "%.0f us" % (ms * 1000)


untimed_trip = median_or_none([bridge_round_trip(r, 0) for r in range(1, rounds + 1)])
for rate, rate_text in ((1000000, "1 Mbit/s"), (125000, "125 kbit/s")):
    trip = median_or_none([bridge_round_trip(r, rate) for r in range(1, rounds + 1)])
    for kind, text, goal in (("BlockDownload", "block download", 0.95),
                             ("BlockUpload", "block upload", 0.95),
                             ("SegmentedDownload", "segmented download", 0.9),
                             ("SegmentedUpload", "segmented upload", 0.9)):
        segmented = kind.startswith("Segmented")
        library = "BM_Bus_%s/%d" % (kind, rate)
        alone = "BM_Bus_SimAlone_%s/%d" % (kind, rate)
        size, frames = counter_of("bus", library, "bytes"), counter_of("bus", library, "frames")
        detail = ""
        if size and frames:
            detail = " (%s, %d frames)" % (size_text(int(size)), frames)
        if segmented:
            against = "protocol limit (bridge round trip %s; %s untimed)" % (
                us_text(trip), us_text(untimed_trip))
        else:
            against = "bus capacity"
        figure("bus %s %s%s vs %s" % (rate_text, text, detail, against),
               Measure("bus", library, "time_ms"), BusLimit("bus", library, rate, segmented),
               (">=", goal), "ms", inverse=True)
        figure("bus %s %s simulator alone vs %s" % (rate_text, text,
                                                   "protocol limit" if segmented else "capacity"),
               Measure("bus", alone, "time_ms"), BusLimit("bus", alone, rate, segmented), None,
               "ms", inverse=True)


# 8. The whole bus through the capture export (capture_bench.cpp): the simulator at
# 1 Mbit/s kept fully loaded (about 8000 frames a second) for 10 s, read by a host in the
# same process (export) and by `tavikcan monitor --all` writing a decoded line per frame
# (tool). Goals: every frame the simulator put on the bus captured, in order, none lost;
# and the host's CPU time per frame within a budget. The budgets: the export alone costs
# the host one wake-up of the driver's reader per TCP segment, and the bridge sends each
# frame as the bus carries it, one segment per frame: 25 us a frame is a fifth of one core
# at 8000 frames/s. The tool adds decoding, a text line and its write: 60 us a frame is
# under half a core, leaving CI's second core to the bridge.
class Constant:
    """A baseline that is a fixed figure (a budget)."""

    def __init__(self, value):
        self.value = value

    def at(self, round_):
        return self.value


for kind, name, budget_us in (("export", "BM_Capture_Export", 25), ("tool", "BM_Capture_Tool", 60)):
    run = name + "/iterations:1/manual_time"
    figure("capture 1 Mbit/s full bus (%s): frames captured vs put on the bus" % kind,
           Measure("capture", run, "captured"), Measure("capture", run, "bus_frames"),
           (">=", 1.0), "frames")
    figure("capture 1 Mbit/s full bus (%s): frames lost" % kind,
           Measure("capture", run, "lost"), Constant(1), ("<=", 0), "frames")
    figure("capture 1 Mbit/s full bus (%s): host CPU per frame vs budget %d us" % (kind, budget_us),
           Measure("capture", run, "host_cpu_ns"), Constant(budget_us * 1000), ("<=", 1.0), "ns")
figure("capture 1 Mbit/s full bus: frames per second on the bus",
       Measure("capture", "BM_Capture_Export/iterations:1/manual_time", "frames_per_s"),
       Constant(8000), None, "/s")

# The LSS master at 125 kbit/s (lss_bench.cpp). Assign-all of 8 nodes against the
# least time its steps need with its step time-out (the LSS frames' bus time, a silent
# step's time-out instead of its request frame); a fastscan with vendor and product known
# against one from nothing.
assign_all = "BM_Lss_AssignAll/iterations:1/manual_time"
figure("LSS assign-all 8 nodes 125 kbit/s: minimum of its steps vs time",
       Measure("lss", assign_all, "time_ms"), Measure("lss", assign_all, "minimum_ms"),
       (">=", 0.8), "ms", inverse=True)
figure("LSS fastscan 125 kbit/s: known product vs full scan",
       Measure("lss", "BM_Lss_Fastscan/1/iterations:1/manual_time", "time_ms"),
       Measure("lss", "BM_Lss_Fastscan/0/iterations:1/manual_time", "time_ms"), None, "ms")

# --- network boot: 16 EDS nodes with a DCF of 32 entries each at 125 kbit/s
# (boot_bench.cpp): the bus time of its frames against its time (the share of the bus's
# capacity it used), and booting one node after another against booting all at once,
# with no frame delay and with every frame 2 ms or 5 ms late (a device's answer time and
# a bridge's: 4 or 10 ms per transfer). Booting at once fills the bus, so what it gains is
# at most (bus time + answer time) / bus time per transfer: the 5x goal is judged where a
# transfer takes 10 ms to answer, as slow devices and bridges do; the others are shown.
boot_parallel = "BM_Boot_Parallel/%d/iterations:1/manual_time"
boot_sequential = "BM_Boot_Sequential/%d/iterations:1/manual_time"
figure("boot 16 nodes 125 kbit/s: bus time of its frames vs boot time",
       Measure("boot", boot_parallel % 0, "bus_ms"), Measure("boot", boot_parallel % 0, "time_ms"),
       (">=", 0.7), "ms")
figure("boot 16 nodes 125 kbit/s, frames 5 ms late: one after another vs at once",
       Measure("boot", boot_sequential % 5, "time_ms"), Measure("boot", boot_parallel % 5, "time_ms"),
       (">=", 5.0), "ms")
figure("boot 16 nodes 125 kbit/s, frames 2 ms late: one after another vs at once",
       Measure("boot", boot_sequential % 2, "time_ms"), Measure("boot", boot_parallel % 2, "time_ms"),
       None, "ms")
figure("boot 16 nodes 125 kbit/s, no frame delay: one after another vs at once",
       Measure("boot", boot_sequential % 0, "time_ms"), Measure("boot", boot_parallel % 0, "time_ms"),
       None, "ms")


# --- web: `tavikcan web` on the fully loaded 1 Mbit/s bus (web_bench.cpp): 8 nodes' 32
# TPDOs back to back, about 8400 a second, for 10 s, with one client reading the stream;
# `tavikcan monitor --all` on the same traffic (with the same EDS files) is the baseline.
# Goals: the server's CPU time per second (the whole process) at most twice the monitor's,
# and a PDO's value in the stream at most 100 ms (p99) after the bus carried it.
web_server = "BM_Web_Server/iterations:1/manual_time"
web_monitor = "BM_Web_Monitor/iterations:1/manual_time"
figure("web 1 Mbit/s full bus: server CPU per second (one stream client) vs monitor --all",
       Measure("web_server", web_server, "cpu_share"),
       Measure("web_monitor", web_monitor, "cpu_share"), ("<=", 2), "cores")
figure("web 1 Mbit/s full bus: server CPU per frame vs monitor --all",
       Measure("web_server", web_server, "cpu_per_frame_ns"),
       Measure("web_monitor", web_monitor, "cpu_per_frame_ns"), None, "ns")
figure("web 1 Mbit/s full bus: PDO on the bus to its value in the stream, p99 vs 100 ms",
       Measure("web_server", web_server, "delay_p99_ms"), Constant(100), ("<=", 1.0), "ms")
figure("web 1 Mbit/s full bus: PDO on the bus to its value in the stream, p50 vs 100 ms",
       Measure("web_server", web_server, "delay_p50_ms"), Constant(100), None, "ms")
figure("web 1 Mbit/s full bus: PDO values in the stream vs PDOs on the bus",
       Measure("web_server", web_server, "delay_samples"),
       Measure("web_server", web_server, "bus_frames"), None, "frames")
figure("web 1 Mbit/s full bus: stream batches per second vs 20",
       Measure("web_server", web_server, "batches_per_s"), Constant(20), None, "/s")
figure("web 1 Mbit/s full bus: frames the server lost",
       Measure("web_server", web_server, "server_overruns"), Constant(1), None, "frames")
# --- end web


def scaled(x, suffix):
    for factor, prefix in ((1e6, "M"), (1e3, "k")):
        if abs(x) >= factor:
            return "%.3g%s%s" % (x / factor, prefix, suffix)
    return "%.3g%s" % (x, suffix)


def fmt(x, unit):
    if x is None:
        return "n/a"
    if unit in ("/s", "xfer/s"):
        return scaled(x, "/s")
    if unit == "ns":
        if x >= 1e6:
            return "%.3g ms" % (x / 1e6)
        return "%.3g us" % (x / 1e3) if x >= 1e3 else "%.3g ns" % x
    if unit == "ms" and x >= 1000:
        return "%.3g s" % (x / 1000)
    if unit == "frames":
        return "%d" % x
    if unit == "bytes":
        return "%d B" % x
    if unit == "KiB":
        return "%d KiB" % x
    return "%.3g %s" % (x, unit)


def ratio_text(x):
    return "n/a" if x is None else "%.2f" % x


def range_text(low, high):
    return "n/a" if low is None else "%.2f-%.2f" % (low, high)


if markdown:
    print("| figure | library | baseline | ratio (range) | goal: met |")
    print("|---|---|---|---|---|")
    for (label, value, base, ratio, low, high, goal, met, unit, _, _) in figures:
        if ratio is None and met == "-":
            continue
        spread = "" if low is None else " (%s)" % range_text(low, high)
        verdict = goal if met == "-" else "%s: %s" % (goal, met)
        print("| %s | %s | %s | %s%s | %s |" % (label, fmt(value, unit), fmt(base, unit),
                                              ratio_text(ratio), spread, verdict))
    sys.exit(0)

print("machine: %s, %s cores; load average before %s, after %s; %s mode, %d round(s)" % (
    machine.get("cpu", "unknown"), machine.get("cores", "?"), machine.get("load_before", "?"),
    machine.get("load_after", "?"), machine.get("mode", "?"), rounds))
print()
width = max(len(f[0]) for f in figures)
header = "%-*s  %12s  %12s  %6s  %11s  %-26s  %s"
print(header % (width, "figure (medians over rounds)", "value", "baseline", "ratio", "range",
                "goal", "met"))
for (label, value, base, ratio, low, high, goal, met, unit, _, _) in figures:
    print(header % (width, label, fmt(value, unit), fmt(base, unit), ratio_text(ratio),
                    range_text(low, high), goal, met))

print()
print("goals (verdict on the median ratio of the rounds):")
goal_rows = [f for f in figures if f[10]]
gwidth = max(len(f[0]) for f in goal_rows)
for (label, value, base, ratio, low, high, goal, met, unit, n, _) in goal_rows:
    print("GOAL %-*s  baseline %-12s  median %-5s  range %-11s  goal %-26s  met %s  (%d/%d rounds)"
          % (gwidth, label, fmt(base, unit), ratio_text(ratio), range_text(low, high), goal, met,
             n, rounds))

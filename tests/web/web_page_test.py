#!/usr/bin/env python3
"""The page of `tavikcan web` in headless Chromium against the bridge simulator: each case
starts its own simulator and `tavikcan web` on loopback, opens the printed URL and works
the page as a user would.

Usage: web_page_test.py --tool TAVIKCAN --sim TAVIKCAN_SIM --eds-dir DIR --networks-dir DIR --work DIR
                       [--shots DIR] [unittest arguments]

Exit code 77 (a skip for CTest) when Chromium, ChromeDriver or selenium is missing and the
machine is no CI machine; on CI (CI set) a missing one is a failure.
"""
import argparse
import os
import pathlib
import re
import shutil
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import web_harness as harness  # noqa: E402

SKIP = 77
settings = None


class PageTest(unittest.TestCase):
    """One simulator, one `tavikcan web`, one browser per case; arguments per case in
    `simulator_arguments` and `web_arguments`."""

    simulator_arguments = ()
    web_arguments = ()

    def setUp(self):
        self.work = settings.work / self.id().rsplit(".", 2)[-2] / self._testMethodName
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.simulator = harness.Simulator(settings.sim, self.work, self.simulator_arguments)
        self.addCleanup(self.simulator.stop)
        self.web = harness.WebCommand(settings.tool, self.simulator, self.work, self.web_arguments)
        self.addCleanup(self.web.stop)
        self.browser = harness.Browser(settings.browser, settings.driver, self.work)
        self.addCleanup(self.browser.quit)
        # Runs before quit (cleanups run last in, first out): the page's state at a failure.
        self.addCleanup(self.keep_evidence)
        self.browser.driver.get(self.web.url)
        self.browser.wait(lambda d: self.browser.attribute("#connection", "data-connected") == "true",
                          "the page's live stream connected")

    def keep_evidence(self):
        self.browser.screenshot(self.work / "last.png")
        (self.work / "page.html").write_text(self.browser.driver.page_source, encoding="utf-8")
        self.browser.javascript_errors()
        self.assertEqual(self.browser.script_errors, [], "the page's scripts raised errors")

    def shot(self, name):
        """A screenshot into the build folder (docs/ takes copies of good ones), as tall as
        the page's content."""
        settings.shots.mkdir(parents=True, exist_ok=True)
        self.browser.screenshot_of_content(settings.shots / (name + ".png"))

    def row(self, node):
        return '#nodes-table tr[data-node="%d"]' % node

    def wait_state(self, node, state):
        self.browser.wait(lambda d: self.browser.text(self.row(node) + " .state") == state,
                          "node %d shown %s (shown: %r)" % (node, state, self.browser.text(self.row(node) + " .state")))


def eds(name):
    return str(settings.eds_dir / name)


class NodesTest(PageTest):
    simulator_arguments = ("--node", "5:" + "{eds}/io_device_401.eds", "--node", "6", "--node", "7")
    # Node 7 without an EDS: the grid shows it all the same, without a name.
    web_arguments = ("--eds", "5={eds}/io_device_401.eds", "--eds", "6={eds}/io_device_401.eds")

    def test_lists_the_simulated_nodes_with_their_states(self):
        for node in (5, 6, 7):
            self.wait_state(node, "pre-operational")
            self.browser.wait(lambda d: self.browser.attribute(self.row(node) + " .heartbeat", "data-heartbeat") == "ok",
                              "node %d's heartbeat ok" % node)
        # The names come from the EDS files.
        self.assertIn("TavikCan sim I/O 401", self.browser.text(self.row(5) + " .name"))
        self.assertEqual(self.browser.text(self.row(7) + " .name"), "")
        self.assertEqual(sorted(int(r.get_attribute("data-node")) for r in self.browser.find_all("#nodes-table tbody tr")),
                         [5, 6, 7])
        self.shot("web-nodes-listed")

    def test_nmt_from_the_page_turns_the_state_in_the_grid(self):
        self.wait_state(6, "pre-operational")
        self.browser.tab("actions")
        self.browser.select("#nmt-node", 6)
        self.browser.find("#nmt-stop").click()
        self.browser.tab("nodes")
        self.wait_state(6, "stopped")
        self.assertEqual(self.browser.text(self.row(5) + " .state"), "pre-operational")
        # Node 0 is every node.
        self.browser.tab("actions")
        self.browser.select("#nmt-node", 0)
        self.browser.find("#nmt-start").click()
        self.browser.tab("nodes")
        for node in (5, 6, 7):
            self.wait_state(node, "operational")

    def test_a_lost_heartbeat_is_marked(self):
        self.browser.wait(lambda d: self.browser.attribute(self.row(5) + " .heartbeat", "data-heartbeat") == "ok",
                          "node 5's heartbeat ok")
        self.simulator.fault("offline=5")
        self.browser.wait(lambda d: self.browser.attribute(self.row(5) + " .heartbeat", "data-heartbeat") == "lost",
                          "node 5's heartbeat marked lost", deadline=harness.DEADLINE + 30)
        heartbeat = self.browser.find(self.row(5) + " .heartbeat")
        self.assertIn("hb-lost", heartbeat.get_attribute("class").split())
        self.assertIn("lost", heartbeat.text)
        self.assertEqual(self.browser.attribute(self.row(6) + " .heartbeat", "data-heartbeat"), "ok")
        self.shot("web-heartbeat-lost")
        # Plugged in again it boots, and its heartbeat is fine again.
        self.simulator.fault("offline=5,off")
        self.browser.wait(lambda d: self.browser.attribute(self.row(5) + " .heartbeat", "data-heartbeat") == "ok",
                          "node 5's heartbeat ok again")


    def test_an_emergency_shows_decoded_with_the_nodes_history(self):
        self.wait_state(5, "pre-operational")
        for code in ("2310", "8130"):
            self.simulator.fault("emcy=5,code=%s" % code)
            self.browser.wait(lambda d: ("0x" + code) in (self.browser.text(self.row(5) + " .emcy") or ""),
                              "node 5's last emergency shown as 0x%s" % code)
        self.browser.wait(lambda d: self.browser.text(self.row(5) + " .emcy-count") == "2", "two emergencies counted")
        # The words come from the server's decoding, not only the code.
        self.assertGreater(len(self.browser.text(self.row(5) + " .emcy")), len("0x8130 "))
        self.browser.find(self.row(5)).click()
        history = "#emcy-history tbody tr"
        self.browser.wait(lambda d: len(self.browser.find_all(history)) == 2, "node 5's two emergencies listed")
        codes = [r.find_element("css selector", "td:nth-child(2)").text for r in self.browser.find_all(history)]
        self.assertEqual(codes, ["0x8130", "0x2310"], "newest first")
        self.assertEqual(self.browser.text(self.row(6) + " .emcy-count"), "0")


class BusTest(PageTest):
    # A timed bus, so that the bridge reports its load; node 5's PDOs make traffic.
    simulator_arguments = ("--bitrate", "500k", "--node", "5", "--node", "6", "--operational", "5")
    web_arguments = ("--eds", "5={eds}/io_device_401.eds", "--eds", "6={eds}/io_device_401.eds")

    def test_the_bus_shows_its_rate_load_and_services(self):
        self.browser.tab("bus")
        self.browser.wait(lambda d: self.browser.text("#bus-bitrate") == "500 kbit/s", "the bit rate")
        self.browser.wait(lambda d: (self.browser.text("#bus-load") or "").endswith("%"), "the bus load in per cent")
        self.browser.wait(lambda d: int(self.browser.attribute("#bus-chart", "data-points") or 0) >= 3,
                          "three seconds of load on the chart")
        self.assertEqual(self.browser.attribute("#bus-chart", "data-series"), "1")
        rate = lambda service: self.browser.text('#bus-services tr[data-service="%s"] td.num' % service)
        self.browser.wait(lambda d: rate("pdo") not in (None, "0"), "PDO frames per second")
        self.browser.wait(lambda d: rate("hb") not in (None, "0"), "heartbeats per second")
        self.assertEqual(self.browser.text("#bus-overruns"), "0")
        self.shot("web-bus")


class TraceTest(PageTest):
    def test_the_trace_filters_and_downloads_what_it_shows(self):
        self.browser.tab("trace")
        rows = "#trace-table tbody tr"
        self.browser.wait(lambda d: {r.get_attribute("data-node") for r in self.browser.find_all(rows)} >= {"5", "6"},
                          "heartbeats of nodes 5 and 6 in the trace")
        self.browser.find("#trace-node").send_keys("6")
        self.browser.wait(lambda d: self.browser.find_all(rows) and
                          {r.get_attribute("data-node") for r in self.browser.find_all(rows)} == {"6"},
                          "only node 6's lines")
        self.browser.find("#trace-pause").click()
        count = len(self.browser.find_all(rows))
        self.browser.find("#trace-search").send_keys("no such text in any line")
        self.browser.wait(lambda d: not self.browser.find_all(rows), "a search that matches nothing empties the table")
        link = self.browser.attribute("#trace-download", "href")
        self.assertIn("node=6", link)
        # The log as the link gives it: candump lines of node 6 only (heartbeats on 0x706).
        log = self.browser.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(r => r.text()).then(done, e => done('failed: ' + e));", link)
        lines = [line for line in log.splitlines() if line.strip()]
        self.assertTrue(lines, "an empty log")
        for line in lines:
            match = re.match(r"^\((\d+\.\d{6})\) can0 ([0-9A-F]{3})#([0-9A-F]*|R\d?)$", line)
            self.assertTrue(match, "no candump -l line: %r" % line)
            identifier, data = int(match.group(2), 16), match.group(3)
            # A node's own frames carry its id in the low bits; NMT names it in byte 1.
            self.assertTrue(identifier & 0x7F == 6 or (identifier == 0 and data[2:4] == "06"),
                            "a line of another node: " + line)
        self.assertGreater(count, 0)


class ObjectDictionaryTest(PageTest):
    simulator_arguments = ("--node", "5:{eds}/io_device_401.eds")
    web_arguments = ("--eds", "5={eds}/io_device_401.eds")

    def open_entry(self, index, sub):
        self.browser.tab("objects")
        self.browser.select("#od-node", 5)
        button = '#od-tree button.entry[data-index="%s"][data-sub="%d"]' % (index, sub)
        self.browser.wait(lambda d: self.browser.find_all(button), "entry %s:%d in the tree" % (index, sub))
        details = self.browser.find_all('#od-tree details[data-index="%s"]' % index)
        if details and details[0].get_attribute("open") is None:
            details[0].find_element("css selector", "summary").click()
        self.browser.find(button).click()
        self.browser.wait(lambda d: self.browser.find("#od-editor").is_displayed(), "the entry's editor")

    def test_an_sdo_write_from_the_page_arrives_in_the_node(self):
        self.open_entry("0x2100", 0)
        value = self.browser.find("#od-value")
        value.clear()
        value.send_keys("750")
        self.browser.find("#od-write").click()
        self.browser.wait(lambda d: "ok" in (self.browser.attribute("#od-result", "class") or "").split(),
                          "the write answered (%r)" % self.browser.text("#od-result"))
        # Another client reads it from the node: the write went over the bus.
        read = harness.run_tool(settings.tool, self.simulator, "sdo", "read", "5", "2100", "--type", "u16")
        self.assertRegex(read, r"0x2100:00 = 750\b")
        # Read back in the page as well.
        value.clear()
        self.browser.find("#od-read").click()
        self.browser.wait(lambda d: "750" in (self.browser.text("#od-result .value") or ""), "the read shows 750")
        self.shot("web-objects")

    def test_a_refused_write_shows_the_abort_in_words(self):
        self.simulator.fault("refuse-write=5,index=2100")
        self.open_entry("0x2100", 0)
        value = self.browser.find("#od-value")
        value.clear()
        value.send_keys("600")
        self.browser.find("#od-write").click()
        self.browser.wait(lambda d: "error" in (self.browser.attribute("#od-result", "class") or "").split(),
                          "the write refused")
        text = self.browser.text("#od-result")
        self.assertIn("0x08000020", text)
        self.assertRegex(text.lower(), r"cannot be (transferred|stored)")
        # A value the page cannot send as its type is refused by the server, not sent.
        value.clear()
        value.send_keys("seventy")
        self.browser.find("#od-write").click()
        self.browser.wait(lambda d: "seventy" in (self.browser.text("#od-result .error-text") or ""),
                          "the bad value named (%r)" % self.browser.text("#od-result"))
        self.assertEqual(self.browser.text("#od-result"), self.browser.text("#od-result .error-text"))

    def test_a_watched_entry_follows_the_node_and_is_plotted(self):
        self.open_entry("0x2100", 0)
        self.browser.find("#od-watch-period").clear()
        self.browser.find("#od-watch-period").send_keys("100")
        self.browser.find("#od-watch").click()
        watch = "#watches tbody tr"
        self.browser.wait(lambda d: self.browser.attribute(watch + " .value", "data-value") == "0", "the watch reads 0")
        # Another client changes the entry; the watch follows.
        harness.run_tool(settings.tool, self.simulator, "sdo", "write", "5", "2100:00", "600", "--type", "u16")
        self.browser.wait(lambda d: self.browser.attribute(watch + " .value", "data-value") == "600",
                          "the watch reads 600")
        self.assertIn("600", self.browser.text(watch + " .value"))
        self.browser.wait(lambda d: int(self.browser.attribute("#watch-chart", "data-points") or 0) >= 3,
                          "the watch plotted")
        self.browser.find(watch + " button.stop").click()
        self.browser.wait(lambda d: not self.browser.find_all(watch), "the watch stopped")
        self.assertEqual(self.browser.attribute("#watch-chart", "data-series"), "0")


class PdoTest(PageTest):
    # The built-in device (its inputs move: a sawtooth on analog input 1), operational from
    # the start, so that its TPDO1 flows; the page names its values from the same EDS.
    simulator_arguments = ("--node", "5", "--operational", "5")
    web_arguments = ("--eds", "5={eds}/io_device_401.eds")

    def test_a_pdo_values_plot_moves(self):
        self.browser.tab("pdos")
        rows = '#pdo-values tr[data-node="5"]'
        self.browser.wait(lambda d: self.browser.find_all(rows), "node 5's PDO values listed")
        analog = [r for r in self.browser.find_all(rows) if r.get_attribute("data-index") == "0x6401"] or \
            [r for r in self.browser.find_all(rows) if "analog" in (r.get_attribute("data-name") or "").lower()]
        self.assertTrue(analog, "an analog input among %s" % [r.get_attribute("data-name") for r in self.browser.find_all(rows)])
        key = analog[0].get_attribute("data-key")
        row = '#pdo-values tr[data-key="%s"]' % key
        self.browser.find(row + " input.plot").click()
        chart = "#pdo-chart"
        self.browser.wait(lambda d: int(self.browser.attribute(chart, "data-points") or 0) >= 3,
                          "three points plotted")
        # A second value in the same chart.
        if len(analog) > 1:
            self.browser.find('#pdo-values tr[data-key="%s"] input.plot' % analog[1].get_attribute("data-key")).click()
            self.browser.wait(lambda d: self.browser.attribute(chart, "data-series") == "2", "two series in one chart")
        first_last = float(self.browser.attribute(chart, "data-last"))
        seen = set()

        def moved(_):
            seen.add(self.browser.text(row + " .value"))
            return float(self.browser.attribute(chart, "data-last") or 0) > first_last and len(seen) >= 3

        self.browser.wait(moved, "the plot moves on with changing values")
        self.assertTrue(self.browser.find(chart + " canvas").is_displayed())
        # Some seconds of both, for the picture (a PDO every 250 ms).
        self.browser.wait(lambda d: int(self.browser.attribute(chart, "data-points") or 0) >= 24, "six seconds plotted")
        self.shot("web-pdos")
        # Paused, the chart stays where it is while values go on.
        self.browser.find("#pdo-pause").click()
        held = self.browser.attribute(chart, "data-last")
        values_then = self.browser.text(row + " .value")
        self.browser.wait(lambda d: self.browser.text(row + " .value") != values_then, "values go on while paused")
        self.assertEqual(self.browser.attribute(chart, "data-last"), held)
        self.browser.find("#pdo-pause").click()
        self.browser.wait(lambda d: self.browser.attribute(chart, "data-last") != held, "the chart goes on resumed")


class ActionsTest(PageTest):
    simulator_arguments = ("--node", "5", "--node", "6")
    web_arguments = ("--eds", "5={eds}/io_device_401.eds")

    def job(self):
        """Waits for the one job of the page to end; its element."""
        job = "#jobs .job"
        self.browser.wait(lambda d: self.browser.attribute(job, "data-done") == "true",
                          "the job done (%r)" % self.browser.text(job), deadline=harness.DEADLINE + 30)
        return self.browser.find(job)

    def test_an_sdo_file_goes_to_the_node_and_comes_back(self):
        content = bytes((i * 7 + 3) % 256 for i in range(3000))
        source = self.work / "parameters.bin"
        source.write_bytes(content)
        self.browser.tab("actions")
        self.browser.select("#file-node", 5)
        for field, value in (("#file-index", "0x2000"), ("#file-sub", "0")):
            self.browser.find(field).clear()
            self.browser.find(field).send_keys(value)
        self.browser.find("#file-input").send_keys(str(source))
        self.browser.find("#file-upload").click()
        job = self.job()
        self.assertNotIn("failed", job.get_attribute("class").split(), job.text)
        self.assertEqual(job.find_element("css selector", "progress").get_attribute("value"), "1")
        copy = self.work / "read-back.bin"
        harness.run_tool(settings.tool, self.simulator, "sdo", "read", "5", "2000:00", "--file", str(copy))
        self.assertEqual(copy.read_bytes(), content)
        # The page's upload fetches the same bytes.
        self.browser.find("#file-download").click()
        self.browser.wait(lambda d: "3000 bytes" in (self.browser.text("#message") or ""), "the upload's size")

    def test_a_dcf_applied_from_the_page_is_in_the_node(self):
        dcf = self.work / "heartbeat.dcf"
        dcf.write_text("[FileInfo]\nFileName=heartbeat.dcf\n[DeviceInfo]\nProductName=TavikCan sim I/O 401\n"
                       "[MandatoryObjects]\nSupportedObjects=1\n1=0x1017\n"
                       "[1017]\nParameterName=Producer heartbeat time\nObjectType=0x7\nDataType=0x0006\n"
                       "AccessType=rw\nDefaultValue=1000\nParameterValue=750\nPDOMapping=0\n", encoding="ascii")
        self.browser.tab("actions")
        self.browser.select("#dcf-node", 6)
        self.browser.find("#dcf-file").send_keys(str(dcf))
        self.browser.find("#dcf-apply").click()
        job = self.job()
        self.assertNotIn("failed", job.get_attribute("class").split(), job.text)
        self.assertIn("succeeded true", job.text)
        read = harness.run_tool(settings.tool, self.simulator, "sdo", "read", "6", "1017", "--type", "u16")
        self.assertRegex(read, r"0x1017:00 = 750\b")

    def test_sync_starts_and_stops_from_the_page(self):
        self.browser.tab("actions")
        self.browser.find("#sync-period").clear()
        self.browser.find("#sync-period").send_keys("20")
        self.browser.find("#sync-start").click()
        self.browser.tab("bus")
        sync = '#bus-services tr[data-service="sync"] td.num'
        self.browser.wait(lambda d: float((self.browser.text(sync) or "0").replace(",", "")) >= 20,
                          "SYNC frames on the bus")
        self.browser.tab("actions")
        self.browser.find("#sync-stop").click()
        self.browser.tab("bus")
        self.browser.wait(lambda d: self.browser.text(sync) == "0", "no SYNC frame after the stop")


class LssTest(PageTest):
    simulator_arguments = ("--node", "5", "--unconfigured", "1")

    def test_lss_assign_all_gives_the_unconfigured_device_an_id(self):
        self.wait_state(5, "pre-operational")
        self.browser.tab("actions")
        self.browser.find("#lss-assign").click()
        self.browser.wait(lambda d: self.browser.attribute("#jobs .job", "data-done") == "true", "assign-all done",
                          deadline=harness.DEADLINE + 30)
        assigned = self.browser.find_all("#jobs .job .job-result li[data-node]")
        self.assertEqual(len(assigned), 1, self.browser.text("#jobs"))
        node = int(assigned[0].get_attribute("data-node"))
        self.assertNotEqual(node, 5)
        self.browser.tab("nodes")
        self.wait_state(node, "pre-operational")


class BootTest(PageTest):
    # The sample network; node 6 sends no heartbeat, so its boot fails at E.
    simulator_arguments = ("--node", "5:{eds}/io_device_401.eds", "--node", "6:{eds}/hex_style_encoder.eds",
                           "--node", "7:{eds}/test_device.eds", "--fault", "no-heartbeat=6")
    web_arguments = ("--network", "{networks}/example.yml")

    def test_the_boot_shows_each_nodes_result_with_its_letter_in_words(self):
        self.wait_state(5, "pre-operational")
        self.browser.tab("actions")
        self.browser.find("#boot-run").click()
        self.browser.wait(lambda d: self.browser.attribute("#jobs .job", "data-done") == "true", "the boot done",
                          deadline=harness.DEADLINE + 60)
        self.browser.tab("nodes")
        boot = lambda node: self.row(node) + " .boot"
        self.browser.wait(lambda d: self.browser.attribute(boot(6), "data-letter") == "E", "node 6's boot failed at E")
        self.assertIn("boot-failed", self.browser.attribute(boot(6), "class").split())
        words = self.browser.text(boot(6))
        self.assertTrue(words.startswith("E: ") and len(words) > len("E: ") + 5, words)
        self.browser.wait(lambda d: "boot-ok" in (self.browser.attribute(boot(5), "class") or "").split(),
                          "node 5 booted")
        self.wait_state(5, "operational")
        self.shot("web-nodes")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--eds-dir", required=True)
    parser.add_argument("--networks-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shots")
    arguments, rest = parser.parse_known_args()
    try:
        browser, driver = harness.find_browser()
    except harness.Missing as missing:
        if os.environ.get("CI"):
            print("web page tests: %s (scripts/setup.sh installs them; CI must run these tests)" % missing)
            return 1
        print("web page tests skipped: %s" % missing)
        return SKIP

    global settings
    work = pathlib.Path(arguments.work)
    settings = argparse.Namespace(tool=arguments.tool, sim=arguments.sim, eds_dir=pathlib.Path(arguments.eds_dir),
                                  work=work, shots=pathlib.Path(arguments.shots) if arguments.shots else work / "screenshots",
                                  browser=browser, driver=driver)
    places = {"{eds}": arguments.eds_dir, "{networks}": arguments.networks_dir}

    def placed(argument):
        for place, path in places.items():
            argument = argument.replace(place, path)
        return argument

    for case in (NodesTest, BusTest, TraceTest, ObjectDictionaryTest, PdoTest, ActionsTest, LssTest, BootTest):
        case.simulator_arguments = tuple(placed(a) for a in case.simulator_arguments)
        case.web_arguments = tuple(placed(a) for a in case.web_arguments)
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

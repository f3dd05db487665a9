#!/usr/bin/env python3
"""The page of `tavikcan web` in headless Chromium against the bridge simulator: each case
starts its own simulator and `tavikcan web` on loopback, opens the printed URL and works
the page as a user would.

Usage: web_page_test.py --tool TAVIKCAN --sim TAVIKCAN_SIM --eds-dir DIR --work DIR [unittest arguments]

Exit code 77 (a skip for CTest) when Chromium, ChromeDriver or selenium is missing and the
machine is no CI machine; on CI (CI set) a missing one is a failure.
"""
import argparse
import os
import pathlib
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
        """A screenshot into the build folder (docs/ takes copies of good ones)."""
        settings.shots.mkdir(parents=True, exist_ok=True)
        self.browser.screenshot(settings.shots / (name + ".png"))

    def row(self, node):
        return '#nodes-table tr[data-node="%d"]' % node

    def wait_state(self, node, state):
        self.browser.wait(lambda d: self.browser.text(self.row(node) + " .state") == state,
                          "node %d shown %s (shown: %r)" % (node, state, self.browser.text(self.row(node) + " .state")))


def eds(name):
    return str(settings.eds_dir / name)


class NodesTest(PageTest):
    simulator_arguments = ("--node", "5:" + "{eds}/io_device_401.eds", "--node", "6", "--node", "7")
    web_arguments = ("--eds", "5={eds}/io_device_401.eds")

    def test_lists_the_simulated_nodes_with_their_states(self):
        for node in (5, 6, 7):
            self.wait_state(node, "pre-operational")
            self.browser.wait(lambda d: self.browser.attribute(self.row(node) + " .heartbeat", "data-heartbeat") == "ok",
                              "node %d's heartbeat ok" % node)
        # The name of node 5 comes from its EDS.
        self.assertIn("TavikCan sim I/O 401", self.browser.text(self.row(5) + " .name"))
        self.assertEqual(sorted(int(r.get_attribute("data-node")) for r in self.browser.find_all("#nodes-table tbody tr")),
                         [5, 6, 7])
        self.shot("web-nodes")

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
        self.assertEqual(read.split()[0] if read.split() else "", "750", read)
        # Read back in the page as well.
        value.clear()
        self.browser.find("#od-read").click()
        self.browser.wait(lambda d: "750" in (self.browser.text("#od-result .value") or ""), "the read shows 750")
        self.shot("web-objects")

    def test_a_refused_write_shows_the_abort_in_words(self):
        # 0x1018:01 (vendor id) is read-only: the node aborts with 0x06010002.
        self.open_entry("0x1018", 1)
        self.browser.driver.execute_script("document.getElementById('od-write').disabled = false;")
        value = self.browser.find("#od-value")
        value.clear()
        value.send_keys("1")
        self.browser.find("#od-write").click()
        self.browser.wait(lambda d: "error" in (self.browser.attribute("#od-result", "class") or "").split(),
                          "the write refused")
        text = self.browser.text("#od-result")
        self.assertIn("0x06010002", text)
        self.assertRegex(text.lower(), r"read.only")


class PdoTest(PageTest):
    # Operational from the start: its TPDO1 carries the analog inputs, which change.
    simulator_arguments = ("--node", "5:{eds}/io_device_401.eds", "--operational", "5")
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
        first_last = float(self.browser.attribute(chart, "data-last"))
        seen = set()

        def moved(_):
            seen.add(self.browser.text(row + " .value"))
            return float(self.browser.attribute(chart, "data-last") or 0) > first_last and len(seen) >= 3

        self.browser.wait(moved, "the plot moves on with changing values (seen %s)" % seen)
        self.assertTrue(self.browser.find(chart + " canvas").is_displayed())
        self.shot("web-pdos")
        # Paused, the chart stays where it is while values go on.
        self.browser.find("#pdo-pause").click()
        held = self.browser.attribute(chart, "data-last")
        values_then = self.browser.text(row + " .value")
        self.browser.wait(lambda d: self.browser.text(row + " .value") != values_then, "values go on while paused")
        self.assertEqual(self.browser.attribute(chart, "data-last"), held)
        self.browser.find("#pdo-pause").click()
        self.browser.wait(lambda d: self.browser.attribute(chart, "data-last") != held, "the chart goes on resumed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--eds-dir", required=True)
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
    for case in (NodesTest, ObjectDictionaryTest, PdoTest):
        case.simulator_arguments = tuple(a.replace("{eds}", arguments.eds_dir) for a in case.simulator_arguments)
        case.web_arguments = tuple(a.replace("{eds}", arguments.eds_dir) for a in case.web_arguments)
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What the agent asks of a vendor's site under Wine, counted in the
server's own log: a probe of an unchanged information file is one request
(a 304); an update to a new release is three (the information file, one
length probe of the package, the download); every request names the
product and version in its User-Agent; a server that answers 503 with
Retry-After is not asked again within that time. The site is the test
server, or nginx with BRELOK_SITE=nginx (the Retry-After case needs the
test server, which can be told to answer 503)."""
import json
import os
import unittest

from agent_rig import INFO, AgentRig, wait_until

INSTALLED = "PerformAutoUpdate() - END    Result=TRUE"
WAIT_ASKED = "Information file: the server asks to wait (Retry-After) "
INFO_PATH = f"/files/{INFO}"


class AgentSite(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig(self.id().split(".")[-1])
        self.addCleanup(self.rig.cleanup)
        self.location = self.rig.serve_site(self)

    def publish(self, version: int):
        r = self.rig
        r.publish("--download-url", self.location, "--update-package", r.build_update(),
                  "--version-new", str(version), "--program-name", "Tool", "--shutdown", "none")

    def probes(self) -> int:
        """Information-file fetches the agent started, by its log."""
        return sum(1 for l in self.rig.agent_lines() if "Download START" in l and l.endswith(INFO))

    def test_unchanged_information_file_costs_one_request(self):
        r = self.rig
        self.publish(1)  # not higher than the installed version: nothing to download
        r.write_original(version=1, interval=1)
        r.start_agent()
        self.assertTrue(wait_until(lambda: self.probes() >= 4, 120), r.agent_lines())
        r.stop_agent()
        probes = self.probes()
        requests = r.requests()
        # One request per probe (the last may still be on its way), nothing else asked.
        self.assertEqual({e["served"] for e in requests}, {INFO_PATH})
        self.assertIn(len(requests), (probes - 1, probes))
        statuses = [e["status"] for e in requests]
        self.assertEqual(statuses[0], 200)
        self.assertEqual(set(statuses[1:]), {304}, statuses)
        self.assertEqual({e["agent"] for e in requests}, {"Brelok-Agent/1 (Tool)"})
        self.assertEqual(set(r.decisions()), {3})

    def test_update_costs_three_requests(self):
        r = self.rig
        self.publish(2)
        r.write_original(version=1, interval=0)
        r.start_agent()
        self.assertTrue(wait_until(lambda: any(INSTALLED in l for l in r.agent_lines()), 180), r.agent_lines())
        # The successor the agent restarts probes once more, as version 2.
        self.assertTrue(wait_until(lambda: len(r.decisions()) >= 2, 120), r.agent_lines())
        r.stop_agent()
        self.assertEqual(r.original()["VersionOriginal"], "2")
        requests = r.requests()
        update = [e for e in requests if e["agent"] == "Brelok-Agent/1 (Tool)"]
        self.assertEqual([(e["served"], e["status"], e["headers"].get("Range") or None) for e in update],
                         [(INFO_PATH, 200, None), ("/files/Update.exe", 206, "bytes=0-0"),
                          ("/files/Update.exe", 200, None)], update)
        after = [e for e in requests if e["agent"] != "Brelok-Agent/1 (Tool)"]
        self.assertTrue(after, "the successor did not probe")
        self.assertEqual({(e["served"], e["agent"]) for e in after}, {(INFO_PATH, "Brelok-Agent/2 (Tool)")})

    def test_no_request_while_the_server_asks_to_wait(self):
        r = self.rig
        if r.site_kind != "test":
            self.skipTest("the test server alone answers 503 when told")
        wait = 15
        self.publish(1)
        with open(os.path.join(r.site, INFO + ".meta"), "w") as f:
            json.dump({"busy": 1, "retry_after": str(wait)}, f)
        r.write_original(version=1, interval=1)
        r.start_agent()
        self.assertTrue(wait_until(lambda: len(r.requests()) >= 3, 120), r.agent_lines())
        r.stop_agent()
        requests = r.requests()
        self.assertEqual([e["status"] for e in requests[:3]], [503, 200, 304])
        self.assertTrue(any(WAIT_ASKED + f"{wait} s" in l for l in r.agent_lines()), r.agent_lines())
        # Times of the server's own clock: the first answer's end to the
        # next request's start. A probe every second resumes after the wait.
        served = [e for e in requests if "start" in e]
        quiet = served[1]["start"] - served[0]["end"]
        self.assertGreaterEqual(quiet, wait - 1, served)
        self.assertLess(served[2]["start"] - served[1]["end"], 10, served)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Test mode from the machine's registry under Wine: with TestMode 1 and
today's date the agent probes every 5 seconds, from the test folder only;
with yesterday's date the test mode is off and the update site is used, and
a test mode written for the user alone is ignored. The registry values are
removed again at the end (the test prefix is shared)."""
import datetime
import os
import re
import unittest

from agent_rig import INFO, AgentRig, wait_until, write_ini

KEY = "HKLM\\Software\\Halvoren\\Brelok\\AutoUpdate"
USER_KEY = "HKCU\\Software\\Halvoren\\Brelok\\AutoUpdate"
# The agent is a 32-bit program: it sees the 32-bit view of the machine's key.
VIEW = "/reg:32"


def date_text(day: datetime.date) -> str:
    return day.strftime("%d-") + day.strftime("%b").upper() + day.strftime("-%Y")


class TestMode(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig("agent_testmode")
        self.addCleanup(self.rig.cleanup)
        self.addCleanup(lambda: self.rig.wine.wine("reg", "delete", KEY, "/f", VIEW))
        self.addCleanup(lambda: self.rig.wine.wine("reg", "delete", USER_KEY, "/f"))
        r = self.rig
        self.testsite = os.path.join(r.dir, "testsite")
        os.makedirs(self.testsite)
        for folder in (r.site, self.testsite):
            write_ini(os.path.join(folder, INFO), {"NewSetup": {"VersionNew": 1, "Stamp": 2}})

    def set_test_mode(self, day, key=KEY, view=(VIEW,)):
        r = self.rig
        for name, value in (("TestMode", "1"), ("TestModeDate", date_text(day)),
                            ("TestModeURL", r.win(self.testsite))):
            r.wine.wine("reg", "add", key, "/v", name, "/d", value, "/f", *view, check=True)

    def probes(self):
        """(time, source) of every information-file download in the agent log."""
        found = []
        for line in self.rig.agent_lines():
            m = re.match(r"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d) .*Download START: (.*Tool\.Update\.info)$", line)
            if m:
                found.append((datetime.datetime.strptime(m.group(1), "%d/%m/%y %H:%M:%S"), m.group(2)))
        return found

    def test_on_today_off_yesterday_and_ignored_for_the_user(self):
        r = self.rig
        # Probed a moment ago, daily: no probe is due outside test mode.
        now = (datetime.datetime.now() - datetime.datetime(1899, 12, 30)).total_seconds()
        r.write_original(version=1, interval=86400, extra={"OriginalSetup": {"ProbeSecondsLast": int(now)}})

        self.set_test_mode(datetime.date.today() - datetime.timedelta(days=1))
        self.set_test_mode(datetime.date.today(), key=USER_KEY, view=())
        r.start_agent()
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60))
        self.assertFalse(wait_until(lambda: self.probes(), 8), "probed outside test mode")
        r.launcher("/TEST=0")
        self.assertTrue(wait_until(lambda: self.probes(), 30))
        self.assertEqual([source for _, source in self.probes()], [r.win(r.site) + "\\" + INFO])
        r.stop_agent()

        # The next agent gets a fresh copy once the ended one's batch is done.
        r.wait_until_copy_removed(30)
        self.set_test_mode(datetime.date.today())
        seen = len(self.probes())
        r.start_agent()
        self.assertTrue(wait_until(lambda: len(self.probes()) >= seen + 2, 60), self.probes())
        r.stop_agent()
        probes = self.probes()[seen:]
        self.assertTrue(all(source == r.win(self.testsite) + "\\" + INFO for _, source in probes), probes)
        gap = (probes[1][0] - probes[0][0]).total_seconds()
        self.assertGreaterEqual(gap, 4, probes)  # 5 s, on a clock of whole seconds
        self.assertTrue(any(l.endswith("TestMode=TRUE") for l in r.agent_lines()))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The agent log under Wine: on for every agent, kept to its bound (the
older part moved to <log>.1, replacing the one before), and never written
through a second name of another file planted in its place."""
import os
import unittest

from agent_rig import AgentRig, wait_until


class AgentLog(unittest.TestCase):
    def test_a_full_log_moves_aside(self):
        r = AgentRig("agent_log_bound")
        self.addCleanup(r.cleanup)
        r.write_original(version=1, interval=-1)
        old = b"old line\r\n" * 110000  # past the bound of about 1 MB
        with open(r.agent_log, "wb") as f:
            f.write(old)
        with open(r.agent_log + ".1", "wb") as f:
            f.write(b"older still")
        r.start_agent()
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60))
        r.stop_agent()
        with open(r.agent_log + ".1", "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertLess(os.path.getsize(r.agent_log), 100000)
        self.assertTrue(any("=== START ===" in l for l in r.agent_lines()))

    def test_a_planted_second_name_gets_nothing(self):
        r = AgentRig("agent_log_link")
        self.addCleanup(r.cleanup)
        r.write_original(version=1, interval=-1)
        victim = os.path.join(r.dir, "victim.txt")
        with open(victim, "wb") as f:
            f.write(b"victim")
        os.link(victim, r.agent_log)
        process = r.start_agent()
        self.assertTrue(wait_until(lambda: r.pids_of("X_Agent.exe"), 60))
        r.stop_agent()
        self.assertTrue(wait_until(lambda: process.poll() is not None, 30))
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"victim")


if __name__ == "__main__":
    unittest.main()

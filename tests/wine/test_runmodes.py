#!/usr/bin/env python3
"""The agent run modes under Wine: the agent launcher makes and starts the
X_ copy, forwards /WM_MSG=, /TEST=, /STOP=, /TRANSIENT= and /DELAY=; the X_
copy answers agent commands, notifies the linked window, ends on
wm_ShutDown and deletes itself; both write the agent log."""
import os
import re
import shutil
import threading
import time
import unittest

from setup_packages import ENGINE, Setup, read_kv, wait_until

CLIENT = os.path.join(os.environ["BRELOK_WIN32_BIN"], "tests", "agentclient.exe")


def agent_package(name: str) -> tuple:
    s = Setup(name)
    empty = os.path.join(s.dir, "empty")
    os.makedirs(empty)
    agent = s.build(out_name="Agent.exe", src=empty,
                    sections={"package": {"agent-file": "Agent.exe", "info-file": "Agent.info"},
                              "trailer": {"agent": 1, "agent-log": 1}, "launch": {}})
    with open(os.path.join(s.dir, "Agent.original"), "w") as f:
        f.write("[OriginalSetup]\nVersionOriginal=1234\nProbeSecondsInterval=5\n")
    return s, agent


def lines_of(path: str) -> list:
    with open(path, "rb") as f:
        return f.read().decode("latin-1").split("\r\n")


class AgentLauncher(unittest.TestCase):
    def test_test_switch_links_a_window_runs_commands_and_ends_the_new_agent(self):
        s, agent = agent_package("runmode_test")
        x_copy = os.path.join(s.dir, "X_Agent.exe")
        self.addCleanup(lambda: os.path.exists(x_copy) and s.start(agent, "/STOP=0"))
        out = os.path.join(s.dir, "client.txt")
        client = threading.Thread(target=lambda: s.wine.run(
            CLIENT, f'"out={s.win(out)}" msg=49001 commands=4:0,12:77,8:0,7:0,5:0 ms=120000', timeout=200))
        with s.wine.viewer(s.trace):
            client.start()
            self.assertTrue(wait_until(lambda: os.path.exists(out), 60))
            hwnd = read_kv(out)["hwnd"]
            started = time.monotonic()
            self.assertEqual(s.start(agent, f"/WM_MSG={hwnd}:49001 /TEST=1", timeout=120), 0)
            client.join(200)
            # The X_ copy ends (ShutDown 2 at ticks) and removes its file.
            self.assertTrue(wait_until(lambda: not os.path.exists(x_copy), 60))
        self.assertLess(time.monotonic() - started, 90)
        record = lines_of(out)
        notes = [l for l in record if l.startswith("note=")]
        x_window = notes[0].split(",")[1]
        self.assertEqual(notes[0], "note=50," + x_window)
        self.assertNotEqual(x_window, "0")
        self.assertEqual(notes[1], "note=51,1125")
        self.assertEqual(notes[-1], "note=43,0")
        # Between them only what the update cycle itself reports (40-42).
        self.assertTrue(all(re.fullmatch(r"note=4[012],[12]", n) for n in notes[2:-1]), notes)
        results = [l for l in record if l.startswith("result=")]
        self.assertEqual(results, ["result=4:0=1234", "result=12:77=0", "result=8:0=77", "result=7:0=0",
                                   "result=5:0=0"])
        with open(os.path.join(s.dir, "Agent.original")) as f:
            self.assertIn("ProbeSecondsInterval=77", f.read())
        trace = s.trace_lines()
        x_pid = next(l.split()[0] for l in trace if "==== STUB START ====> " in l and "X_Agent.exe" in l)
        self.assertIn(f"{x_pid} wm_LocalMsg {hwnd}, 49001", trace)
        self.assertIn(f"{x_pid} wm_AgentMsg 31, 1", trace)
        self.assertIn(f"{x_pid} wm_ShutDown 2", trace)
        self.assertLess(trace.index(f"{x_pid} wm_AgentMsg 31, 1"), trace.index(f"{x_pid} wm_ShutDown 2"))
        log = lines_of(os.path.join(s.dir, "X_Agent.log"))
        body = [re.sub(r"^\S+ \S+ +\d+", "", l) for l in log]
        for expected in ["   === START === " + s.win(agent), "   CreateAndRun_X_Exe() --- Start",
                         "   PostProcessMessage(wm_AgentMsg) to: " + s.win(x_copy) + " - AU_PerformUpdateCycle (1)",
                         " X === START === " + s.win(x_copy), " X DoRunStubWin() --- End", " X DeleteMySelf"]:
            self.assertIn(expected, body)

    def test_plain_start_then_stop_and_the_forwarded_switches(self):
        s, agent = agent_package("runmode_plain")
        x_copy = os.path.join(s.dir, "X_Agent.exe")
        self.addCleanup(lambda: os.path.exists(x_copy) and s.start(agent, "/STOP=0"))
        with s.wine.viewer(s.trace):
            self.assertEqual(s.start(agent, "", timeout=120), 0)
            self.assertTrue(wait_until(lambda: os.path.exists(x_copy), 30))
            time.sleep(3)
            # A second launcher start: X_ runs, so nothing is copied; /STOP=0 ends it.
            self.assertEqual(s.start(agent, "/STOP=0", timeout=120), 0)
            self.assertTrue(wait_until(lambda: not os.path.exists(x_copy), 60))
            # Restart with the switches that are handed on.
            self.assertEqual(s.start(agent, "/TRANSIENT=|1|255|0|255|255|255|255|255| /DELAY=0", timeout=120), 0)
            self.assertTrue(wait_until(lambda: os.path.exists(x_copy), 30))
            self.assertEqual(s.start(agent, "/STOP=1", timeout=120), 0)
            self.assertTrue(wait_until(lambda: not os.path.exists(x_copy), 60))
        trace = s.trace_lines()
        x_starts = [l for l in trace if "==== STUB START ====> " in l and "X_Agent.exe" in l]
        self.assertEqual(len(x_starts), 2, trace)
        self.assertTrue(x_starts[0].endswith("X_Agent.exe<"), x_starts[0])
        self.assertTrue(x_starts[1].endswith("X_Agent.exe /TRANSIENTx=|1|255|0|255|255|255|255|255| /SleepX=0<"),
                        x_starts[1])
        log = [re.sub(r"^\S+ \S+ +\d+", "", l) for l in lines_of(os.path.join(s.dir, "X_Agent.log"))]
        posted = [l for l in log if "PostProcessMessage" in l]
        self.assertEqual(posted, ["   PostProcessMessage(wm_ShutDown) to: " + s.win(x_copy)] * 2)

    def test_copy_in_a_folder_with_spaces_is_started_not_a_program_named_by_its_first_words(self):
        s, built = agent_package("runmode_spaces")
        folder = os.path.join(s.dir, "my apps", "tool x")
        os.makedirs(folder)
        agent = os.path.join(folder, "Agent.exe")
        os.rename(built, agent)
        x_copy = os.path.join(folder, "X_Agent.exe")
        self.addCleanup(lambda: os.path.exists(x_copy) and s.start(agent, "/STOP=0"))
        # "...\my apps\tool x\X_Agent.exe" read word by word would start "...\my apps\tool.exe".
        decoy = os.path.join(s.dir, "my apps", "tool.exe")
        shutil.copy(ENGINE, decoy)
        with open(os.path.join(s.dir, "my apps", "engine.cfg"), "w") as f:
            f.write(f"record={s.win(s.record)}\r\n")
        with s.wine.viewer(s.trace):
            self.assertEqual(s.start(agent, "/TEST=0", timeout=120), 0)
            self.assertTrue(wait_until(lambda: any(" wm_AgentMsg 31, 0" in l for l in s.trace_lines()), 60))
            self.assertEqual(s.start(agent, "/STOP=0", timeout=120), 0)
            self.assertTrue(wait_until(lambda: not os.path.exists(x_copy), 60))
        self.assertEqual(s.records(), [])
        # /TEST=0 asks for a cycle but never for the shutdown.
        self.assertFalse(any(" wm_ShutDown 2" in l for l in s.trace_lines()))


if __name__ == "__main__":
    unittest.main()

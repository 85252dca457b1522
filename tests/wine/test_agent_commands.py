#!/usr/bin/env python3
"""A client application talks to the running agent under Wine: linked
through the launcher's /WM_MSG=, it sends agent commands through
wm_AgentMsg (the time settings written and read back, overrides, the
countdown, fetching the information file only, and a manual check) and
records the notifications 40 to 43, 50 and 51. The manual check asks before
the probe and then explains, in developer mode with code and reason, why
nothing is installed; /STOP= ends the agent."""
import os
import subprocess
import unittest

from agent_rig import HELPERS, INFO, AgentRig, in_thread, read_ini, wait_until, write_ini

COMMANDS = "9:0,13:77,9:0,14:1000,10:0,15:2000,11:0,20:0,21:0,25:1,30:-1,32:0,31:2"


class AgentCommands(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig("agent_commands")
        self.addCleanup(self.rig.cleanup)

    def test_client_commands_notifications_and_manual_check(self):
        r = self.rig
        write_ini(os.path.join(r.site, INFO), {"NewSetup": {"DownloadURL_UPDATE": r.win(r.site), "VersionNew": 1,
                                                             "Stamp": 3, "NameOfUpdateFile": "Update.exe"}})
        r.write_original(version=1, interval=-1, texts={"s21": "No newer version.",
                                                        "s22": "Look for a new PROG_NAME?"})
        client_out = os.path.join(r.dir, "client.txt")
        r.start_agent(extra_env={"DVX": "947"})
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60))
        client = subprocess.Popen(["wine", os.path.join(HELPERS, "agentclient.exe"), f"out={r.win(client_out)}",
                                   "msg=49001", f"commands={COMMANDS}", "ms=200000"], env=r.wine.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r.started.append(client)
        self.assertTrue(wait_until(lambda: os.path.exists(client_out) and os.path.getsize(client_out) > 0, 60))
        with open(client_out) as f:
            hwnd = f.readline().strip().split("=")[1]

        question, notice = os.path.join(r.dir, "question.txt"), os.path.join(r.dir, "notice.txt")
        thread, asked = in_thread(r.robot_on, "X_Agent.exe", question, "key:y")
        self.assertEqual(r.launcher(f"/WM_MSG={hwnd}:49001"), 0)
        thread.join(240)
        self.assertEqual(asked, [0])
        self.assertEqual(r.robot_on("X_Agent.exe", notice, "enter"), 0)
        r.stop_agent()
        self.assertEqual(client.wait(60), 0)

        with open(question, "rb") as f:
            self.assertIn("text=Look for a new Tool?", f.read().decode("latin-1"))
        with open(notice, "rb") as f:
            text = f.read().decode("latin-1")
        self.assertIn("title=Attention", text)
        self.assertIn("text=No newer version.\\r\\n\\r\\n(3 - New version is not higher then old version)   ", text)

        with open(client_out) as f:
            record = f.read().split("\n")
        record = [l.strip() for l in record if l.strip()]
        results = [l for l in record if l.startswith("result=")]
        self.assertEqual(results, ["result=9:0=0", "result=13:77=0", "result=9:0=77", "result=14:1000=0",
                                   "result=10:0=1000", "result=15:2000=0", "result=11:0=2000", "result=20:0=0",
                                   "result=21:0=0", "result=25:1=0", "result=30:-1=0", "result=32:0=0",
                                   "result=31:2=0"])
        notes = [l[5:] for l in record if l.startswith("note=")]
        self.assertEqual(notes[:2], [notes[0], "51,1125"])
        self.assertTrue(notes[0].startswith("50,"))
        # Fetching only the information file, then the probe of the manual check.
        self.assertEqual(notes[2:], ["40,1", "40,2", "40,1", "40,2", "43,0"])
        self.assertEqual(record[-1], "end=43")

        original = read_ini(os.path.join(r.app, "Tool.original"))["OriginalSetup"]
        self.assertEqual(original["ReAskSecondsInterval"], "77")
        self.assertEqual(original["ReAskSecondsLast"], "2000")
        self.assertNotEqual(original["ProbeSecondsLast"], "1000")  # the probe wrote its time
        self.assertEqual(original["VersionOriginal"], "1")
        self.assertTrue(os.path.exists(os.path.join(r.app, INFO)))
        lines = r.agent_lines()
        self.assertEqual(r.decisions(), [3])
        self.assertTrue(any(l.endswith("PostProcessMessage(wm_ShutDown) to: " + r.win(r.x_agent)) for l in lines))


def agent_mutex_name(agent_path):
    """The name the agent at agent_path gives its mutex: FNV-1a of the path in capitals."""
    h = 0xcbf29ce484222325
    for c in agent_path.upper().encode("latin-1"):
        h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "Global\\Brelok.Agent.%016x" % h


class AgentWindowSquatter(unittest.TestCase):
    def test_a_window_of_the_agents_class_from_another_program_does_not_stop_the_agent(self):
        r = AgentRig("agent_squatter")
        self.addCleanup(r.cleanup)
        r.write_original(version=1, interval=-1)
        squatter = subprocess.Popen(["wine", os.path.join(HELPERS, "squatter.exe"), ".AutoUpdate.X_Agent", "120000"],
                                    env=r.wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r.started.append(squatter)
        self.assertTrue(wait_until(lambda: squatter.poll() is None and
                                   any("squatter.exe" in a for a in self.wine_processes(r)), 30))
        r.launcher("/TEST=0")  # starts the agent unless one runs
        self.assertTrue(wait_until(lambda: r.pids_of("X_Agent.exe"), 60), r.agent_lines())
        self.assertTrue(any(l.endswith("X_ExeIsRunning=FALSE") for l in r.agent_lines()), r.agent_lines())
        # Wine has no private namespaces: the agent says it fell back to the
        # global name, which a user could take first.
        fallback = "Agent mutex claimed under a global name (no private namespaces on this system"
        self.assertTrue(wait_until(lambda: any(fallback in l for l in r.agent_lines()), 60), r.agent_lines())

    def test_a_mutex_of_the_agents_name_made_without_its_owner_and_list_does_not_count(self):
        r = AgentRig("agent_mutex_squatter")
        self.addCleanup(r.cleanup)
        r.write_original(version=1, interval=-1)
        squatter = subprocess.Popen(["wine", os.path.join(HELPERS, "squatter.exe"), ".AutoUpdate.X_Agent", "120000",
                                     agent_mutex_name(r.win(r.x_agent))],
                                    env=r.wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r.started.append(squatter)
        self.assertTrue(wait_until(lambda: squatter.poll() is None and
                                   any("squatter.exe" in a for a in self.wine_processes(r)), 30))
        r.launcher("/TEST=0")
        self.assertTrue(wait_until(lambda: r.pids_of("X_Agent.exe"), 60), r.agent_lines())
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60), r.agent_lines())
        lines = r.agent_lines()
        self.assertTrue(any(l.endswith("X_ExeIsRunning=FALSE") for l in lines), lines)
        # The agent runs all the same, and says why launchers cannot see it.
        self.assertTrue(any("Agent mutex made first by a process that is no administrator" in l for l in lines), lines)
        # Unseen by launchers, it cannot be asked to stop: ended here.
        for pid in r.pids_of("X_Agent.exe"):
            os.kill(pid, 9)

    @staticmethod
    def wine_processes(r):
        return subprocess.run(["ps", "-eo", "args="], stdout=subprocess.PIPE, text=True).stdout.splitlines()


if __name__ == "__main__":
    unittest.main()

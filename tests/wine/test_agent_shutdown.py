#!/usr/bin/env python3
"""Each shut-down method of an update under Wine: WM_QUIT, Terminate
Process and Don't Shut Down without questions, and "Issue a Message Box",
whose notice s15 comes back after every OK until the user has closed the
program. The new setup runs each time; the program is started again only
when the agent ended it."""
import os
import unittest

from agent_rig import AgentRig, in_thread, wait_until


class ShutDownMethods(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig(self.id().split(".")[-1])
        self.addCleanup(self.rig.cleanup)

    def update(self, method):
        r = self.rig
        package = r.build_update()
        r.publish("--download-url", r.win(r.site), "--update-package", package, "--version-new", "2", "--stamp", "9",
                  "--program-name", "Tool", "--shutdown", method, "--restart",
                  "--running-process", r.win(os.path.join(r.app, "dummyapp.exe")))
        r.write_original(version=1, interval=0, texts={"s15": "Please close <B>PROG_NAME</B>."})
        self.first_app = r.start_app("quit=quit")
        r.start_agent()

    def finished(self):
        r = self.rig
        self.assertTrue(wait_until(lambda: any("PerformAutoUpdate() - END" in l for l in r.agent_lines()), 120),
                        r.agent_lines())
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertEqual(len(r.engine_records()), 1)

    def app_log(self):
        if not os.path.exists(self.rig.app_log):
            return [""]
        with open(self.rig.app_log) as f:
            return f.read().split("\n")

    def restarted(self):
        """The first application ended and another runs from the same file."""
        r = self.rig
        return self.first_app.poll() is not None and wait_until(lambda: r.app_pids(), 30)

    def test_quit(self):
        self.update("wm-quit")
        self.finished()
        self.assertIn("quit 15 255", self.app_log())
        self.assertTrue(self.restarted())

    def test_terminate(self):
        self.update("terminate")
        self.finished()
        self.assertNotIn("quit 15 255", self.app_log())
        self.assertTrue(self.restarted())
        self.assertTrue(any("Method: Using Terminate Process" in l for l in self.rig.agent_lines()))

    def test_dont_shut_down_leaves_the_program_alone(self):
        self.update("none")
        self.finished()
        self.assertIsNone(self.first_app.poll())
        self.assertEqual(len(self.rig.app_pids()), 1)
        self.assertEqual(self.app_log(), [""])

    def test_message_box_until_the_user_closes_the_program(self):
        r = self.rig
        self.update("message-box")
        first, second = os.path.join(r.dir, "s15-1.txt"), os.path.join(r.dir, "s15-2.txt")
        self.assertEqual(r.robot_on("X_Agent.exe", first, "enter"), 0)
        # OK alone does not do: the notice comes back while the program runs.
        closed = os.path.join(r.dir, "app-closed")
        thread, result = in_thread(r.robot_on, "X_Agent.exe", second, "waitfile:" + r.win(closed) + ",enter")
        # A bound, not a timing check: on a busy machine the box has taken over
        # a minute; the robot itself looks for it for two.
        self.assertTrue(wait_until(lambda: os.path.exists(second), 150))
        self.assertEqual(r.robot_on("dummyapp.exe", os.path.join(r.dir, "app.txt"), "close", "BrelokDummyMain"), 0)
        self.assertTrue(wait_until(lambda: self.first_app.poll() is not None, 60))
        open(closed, "w").close()
        thread.join(240)
        self.assertEqual(result, [0])
        self.finished()
        for record in (first, second):
            with open(record, "rb") as f:
                self.assertIn("text=ATTENTION\\r\\n\\r\\nPlease close dummyapp.exe.", f.read().decode("latin-1"))
        self.assertTrue(self.restarted())


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Staged rollout, halt and minimum version under Wine: a release at 0%
reaches no machine (nothing recorded, nothing downloaded, and a manual check
says so) until the publisher raises it to 100% with `brelok-pack rollout`;
a halted release is not downloaded; an installation below the minimum
version installs without the confirmations the release asks for; of 20
installations at 50%, between 6 and 14 take the release, the same ones at
every probe. The site is the test server, or nginx with BRELOK_SITE=nginx."""
import os
import random
import subprocess
import unittest

from agent_rig import INFO, PACK, AgentRig, wait_until
from brelok_wine import scratch_dir

NOT_OFFERED = "Release offer: a new release is not yet offered to this machine - rollout 0%"
HALTED = "Release offer: the new release is halted by its publisher; the installed version is kept - Halted=1"
INSTALLED = "PerformAutoUpdate() - END    Result=TRUE"


class Rollout(unittest.TestCase):
    def setUp(self):
        name = self.id().split(".")[-1]
        self.key = os.path.join(scratch_dir(name + "_keys"), "publisher.key")
        subprocess.run([PACK, "keygen", "-o", self.key], check=True, stdout=subprocess.DEVNULL)
        self.rig = AgentRig(name, sign_key=self.key)
        self.addCleanup(self.rig.cleanup)
        self.location = self.rig.serve_site(self)

    def release(self, *extra):
        r = self.rig
        r.publish("--download-url", self.location, "--update-package", r.build_update(), "--version-new", "2",
                  "--program-name", "Tool", "--shutdown", "wm-close",
                  "--running-process", "<InstallDir>\\dummyapp.exe", *extra, sign_key=self.key)

    def rollout(self, *change):
        subprocess.run([PACK, "rollout", "--info-file", os.path.join(self.rig.site, INFO), "--sign-key", self.key,
                        *change], check=True, stdout=subprocess.DEVNULL)

    def run_agent_until(self, text: str, seconds=180) -> list:
        """Starts the agent and waits for a new agent log line containing text;
        returns the new lines, the agent stopped."""
        r = self.rig
        seen = len(r.agent_lines())
        for _ in range(3):  # see test_agent_signed: an X_ copy may go with a stopped agent
            wait_until(lambda: not os.path.exists(r.x_agent), 15)
            r.start_agent()
            if wait_until(lambda: any("=== START ===" in l for l in r.agent_lines()[seen:]), 20):
                break
        found = wait_until(lambda: any(text in l for l in r.agent_lines()[seen:]), seconds)
        r.stop_agent()
        lines = r.agent_lines()[seen:]
        self.assertTrue(found, f"{text!r} not in {lines}")
        return lines

    def assert_nothing_taken(self, lines):
        r = self.rig
        self.assertFalse(any("Download START" in l and "Update.exe" in l for l in lines), lines)
        self.assertEqual(r.engine_records(), [])
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertEqual(r.original()["Stamp"], "0", "a release not taken was recorded")

    def test_rollout_from_none_to_every_machine(self):
        r = self.rig
        self.release("--rollout", "0")
        r.write_original(version=1, interval=0)
        self.assert_nothing_taken(self.run_agent_until(NOT_OFFERED))
        self.rollout("--percent", "100")
        lines = self.run_agent_until(INSTALLED)
        self.assertTrue(any("Release offer: a new release is offered to this machine - rollout 100%" in l
                            for l in lines), lines)
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertEqual(len(r.engine_records()), 1)

    def test_manual_check_says_not_yet_offered(self):
        r = self.rig
        self.release("--rollout", "0")
        r.write_original(version=1, interval=-1, texts={"s21": "Tool is up to date."})
        r.start_agent()
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60))
        r.launcher("/TEST=2")  # a manual check: asks before the probe, tells what it found
        question, notice = os.path.join(r.dir, "question.txt"), os.path.join(r.dir, "notice.txt")
        self.assertEqual(r.robot_on("X_Agent.exe", question, "sleep:1000,enter"), 0)
        self.assertEqual(r.robot_on("X_Agent.exe", notice, "sleep:2000,enter"), 0)
        with open(notice, "rb") as f:
            told = f.read().decode("latin-1")
        self.assertIn("a new release is not yet offered to this machine", told)
        self.assertNotIn("up to date", told)
        r.stop_agent()
        self.assert_nothing_taken(r.agent_lines())

    def test_halted_release_is_not_downloaded(self):
        self.release()
        self.rollout("--halt")
        self.rig.write_original(version=1, interval=0)
        self.assert_nothing_taken(self.run_agent_until(HALTED))

    def test_below_minimum_version_installs_without_confirmations(self):
        r = self.rig
        # Confirmations would hold the update at a question nobody answers.
        self.release("--confirm-download", "--confirm-install", "--minimum-version", "2")
        r.write_original(version=1, interval=0)
        lines = self.run_agent_until(INSTALLED)
        self.assertTrue(any("installed version 1 is below the minimum version 2: updating without asking" in l
                            for l in lines), lines)
        self.assertTrue(any("No confirmation asked: below the release's minimum version" in l for l in lines), lines)
        self.assertEqual(r.original()["VersionOriginal"], "2")

    def test_twenty_installations_at_half_the_same_ones_every_probe(self):
        r = self.rig
        if r.site_kind != "test":
            self.skipTest("the test server alone serves a package cut short")
        # Served cut short, an offered package is fetched and refused: the
        # installation stays as it was for the next id, cheaply.
        r.publish("--download-url", self.location.replace("/files", "/short"), "--update-package", r.build_update(),
                  "--version-new", "2", "--program-name", "Tool", "--shutdown", "none", "--rollout", "50",
                  sign_key=self.key)
        ids = [random.Random(n).randbytes(16).hex() for n in range(20)]

        def installation(number):
            r.write_original(version=1, interval=-1, extra={"OriginalSetup": {"InstallationId": ids[number]}})

        installation(0)
        r.start_agent()
        self.assertTrue(wait_until(lambda: any("WinMain" in l for l in r.agent_lines()), 60))
        rounds = []
        for _ in range(2):
            taken = set()
            for number in range(20):
                installation(number)
                seen = len(r.agent_lines())
                r.launcher("/TEST=0")
                offer = lambda: [l for l in r.agent_lines()[seen:] if "Release offer: " in l]
                self.assertTrue(wait_until(offer, 60), r.agent_lines()[seen:])
                if "a new release is offered to this machine - rollout 50%" in offer()[0]:
                    taken.add(number)
                    self.assertTrue(wait_until(lambda: any(
                        "PerformAutoUpdate() - END" in l for l in r.agent_lines()[seen:]), 60))
                    # The release is recorded as handled after that line; the
                    # next installation's file must not be written under it.
                    self.assertTrue(wait_until(lambda: r.original().get("Stamp", "0") != "0", 30))
                lines = r.agent_lines()[seen:]
                downloaded = any("Download START" in l and "Update.exe" in l for l in lines)
                self.assertEqual(downloaded, number in taken, lines)
            rounds.append(taken)
        r.stop_agent()
        self.assertTrue(6 <= len(rounds[0]) <= 14, rounds[0])
        self.assertEqual(rounds[0], rounds[1])
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertEqual(r.engine_records(), [])


if __name__ == "__main__":
    unittest.main()

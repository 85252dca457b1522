#!/usr/bin/env python3
"""A setup signed with Authenticode by a standard tool (osslsigncode) after
packaging still verifies as signed, still reads as a package (the reader
stops at the package end and ignores the signature behind it), and still
extracts and runs its engine under Wine."""
import os
import subprocess
import unittest

from setup_packages import PACK, Setup


def make_certificate(folder: str):
    key, cert = os.path.join(folder, "publisher.pem"), os.path.join(folder, "publisher.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-keyout", key,
                    "-out", cert, "-subj", "/CN=Brelok Test Publisher"], check=True, capture_output=True)
    return key, cert


class Authenticode(unittest.TestCase):
    def test_signed_setup_verifies_reads_and_runs(self):
        s = Setup("authenticode")
        s.add_engine(copyto=s.win(s.copy), exit="7")
        s.add_file("payload.txt", b"payload of the signed setup")
        setup = s.build(sections={"package": {"token": "signed-token"}})
        key, cert = make_certificate(s.dir)
        signed = os.path.join(s.dir, "Signed.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Brelok test setup",
                        "-in", setup, "-out", signed], check=True, capture_output=True)
        with open(setup, "rb") as f:
            plain = f.read()
        with open(signed, "rb") as f:
            tail = f.read()[len(plain):]
        self.assertGreater(len(tail), 500)  # the certificate table follows the package

        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("Signature verification: ok", verify.stdout)

        # The reader ignores the tail: the package is sound and the same.
        for command in (["verify", signed], ["list", signed]):
            result = subprocess.run([PACK, *command], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        listing = subprocess.run([PACK, "list", signed], capture_output=True, text=True).stdout
        self.assertIn('-> "signed-token"', listing)
        self.assertIn("payload.txt", listing)

        self.assertEqual(s.run(signed), 7)
        self.assertEqual(len(s.records()), 1)
        with open(os.path.join(s.copy, "payload.txt"), "rb") as f:
            self.assertEqual(f.read(), b"payload of the signed setup")

        # A changed byte inside the package breaks the Authenticode signature.
        broken = bytearray(plain + tail)
        broken[len(plain) // 2] ^= 1
        path = os.path.join(s.dir, "Broken.exe")
        with open(path, "wb") as f:
            f.write(broken)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                                capture_output=True, text=True)
        self.assertNotEqual(verify.returncode, 0)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The update road: client updates pushed to the update service, checked and applied or refused.

Usage: qivroad_update.py BUILD_DIR [--keep]

Everything runs in a private place (home, session, registry and machine folders of its own, removed at
the end unless --keep). A code-signing authority of the maker and its certificates are made now
(tools/gen_package_signing_certs.sh, the organisation and authority the build expects); the machine
trusts that authority. The update service is registered ("install") and started as a service of the
platform layer under its service manager (tools/qivsc). The installer it starts is the Windows
Installer's stand-in tools/qivmsiexec, which puts a package's files below the place's stand-in of the
system drive; an administrator's policy AUTOUPDATE_URL lets the service act.

Four packages are made at run time, each a Windows Installer package of a small product built by wixl
and signed by osslsigncode: version 1.0.0 signed by the maker; version 2.0.0 signed by the maker and
then changed; 2.0.0 signed by another organisation under the same authority; and 2.0.0 signed by the
maker. Each is pushed as the user-level part of the product pushes one (tools/qivpush: the package and
its ".pending" marker in the setups directory, then the global push event). The first and the last must
be installed (the installed files are the package's); the changed one and the foreign one must be
refused with the service's result codes (6: the signature does not hold, 5: the signer is not the
publisher), deleted from the setups directory, never given to the installer, and the installed files'
checksums must be the same after as before.

One line per step as it happens, with the seconds since the start. Status 0 only when all of that
holds and the service stops when told; else "qivroad-update: step STEP failed: WHY" and status 1 (2 for
a wrong command line).
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# How long a step may take: the service acts on a push at once; a step that has not come after this
# never comes.
STEP_SECONDS = 60
SERVICE = "QuendrixZorelUS23"
POLICY_URL = "https://updates.example.test/client/"
# What a result code of the update step means.
CODES = {
    0: "the installer was started",
    1: "the installer could not be started",
    2: "the secured copy's signer is not the expected publisher",
    3: "the secured copy's signature is not valid",
    4: "the package could not be moved into the update directory and secured there",
    5: "the signer of the package is not the expected publisher",
    6: "the signature of the package is not valid",
    7: "there is no package beside the marker",
}
RUNNING = 4
STOPPED = 1
# The line of a result file, once it is written whole.
RESULT_LINE = re.compile(r"^([01])\|(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d): (\d)$")


class RoadFailure(Exception):
    def __init__(self, step, why):
        super().__init__("%s: %s" % (step, why))
        self.step, self.why = step, why


def cache_value(build, name):
    """A value of the build's CMake cache, or None."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].rstrip("\n")
    return None


def checksums(folder):
    """{relative path: sha256} of every file below folder."""
    sums = {}
    for at, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(at, name)
            with open(path, "rb") as f:
                sums[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return sums


class UpdateRoad:
    def __init__(self, build, keep):
        self.build = os.path.abspath(build)
        self.keep = keep
        self.start = time.monotonic()
        self.place = tempfile.mkdtemp(prefix="qiv-update-road-")
        os.chmod(self.place, 0o755)
        self.certs = os.path.join(self.place, "certs")
        self.drive = os.path.join(self.place, "drive")
        self.log = os.path.join(self.place, "installer.log")
        self.trace = os.path.join(self.place, "service.trace")
        machine = os.path.join(self.place, "machine")
        os.makedirs(machine, mode=0o755)
        os.chmod(machine, 0o755)
        os.makedirs(self.drive)
        self.env = dict(os.environ, HOME=self.place + "/home", QIVPLAT_HOME=self.place + "/home/qivplat",
                        QIVPLAT_RUNTIME=self.place + "/run", QIVPLAT_COMMON=self.place + "/common",
                        QIVPLAT_MACHINE_RUNTIME=machine,
                        QIVPLAT_CERT_ROOTS=self.certs + "/roots", QIVPLAT_CRL_DIR=self.certs + "/crls",
                        QIV_UPDATE_MSIEXEC=os.path.join(HERE, "qivmsiexec"), QIVMSIEXEC_ROOT=self.drive,
                        QIVMSIEXEC_LOG=self.log, QIVPLAT_DEBUG="stderr")
        for d in (self.env["HOME"], self.env["QIVPLAT_HOME"], self.env["QIVPLAT_RUNTIME"]):
            os.makedirs(d, mode=0o700, exist_ok=True)
        os.makedirs(self.env["QIVPLAT_COMMON"], mode=0o755)
        self.tool = {
            "service": os.path.join(self.build, "clients/online/update/%s.exe" % SERVICE),
            "qivsc": os.path.join(self.build, "tools/qivsc"),
            "qivpush": os.path.join(self.build, "tools/qivpush"),
            "qivreg": os.path.join(self.build, "tools/qivreg"),
        }
        self.sc = None
        self.sc_lines = []
        self.sc_lock = threading.Lock()

    # ---- output ----
    def say(self, step, text):
        print("%8.2fs  %-13s %s" % (time.monotonic() - self.start, step, text), flush=True)

    def run(self, argv, step, **kw):
        kw.setdefault("env", self.env)
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False, **kw)
        if done.returncode != 0:
            raise RoadFailure(step, "%s ended with %d: %s" % (os.path.basename(argv[0]), done.returncode,
                                                               (done.stderr or done.stdout).strip()))
        return done.stdout

    def wait_for(self, step, what, check, seconds=STEP_SECONDS):
        end = time.monotonic() + seconds
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > end:
                raise RoadFailure(step, what + " did not come within %d s" % seconds)
            time.sleep(0.05)

    def close(self):
        if self.sc is not None and self.sc.poll() is None:
            try:
                self.sc.stdin.write("stop\n")
                self.sc.stdin.flush()
                self.sc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.sc.kill()
                self.sc.wait()
        if self.keep:
            print("qivroad-update: the place is kept: " + self.place, flush=True)
        else:
            shutil.rmtree(self.place, ignore_errors=True)

    # ---- the steps ----
    def make_certificates(self):
        publisher = cache_value(self.build, "QIV_UPDATE_PUBLISHER")
        issuer = cache_value(self.build, "QIV_UPDATE_ISSUER")
        if not publisher or not issuer:
            raise RoadFailure("certificates", "the build names no publisher or authority of updates")
        self.run([os.path.join(HERE, "gen_package_signing_certs.sh"), self.certs, publisher, issuer], "certificates")
        os.makedirs(self.certs + "/roots")
        shutil.copy(self.certs + "/ca.pem", self.certs + "/roots/ca.pem")
        self.say("certificates", 'the authority "%s", trusted by the machine; the maker\'s signer O=%s and '
                 'another signer O=Other Maker, both issued by it' % (issuer, publisher))

    def where(self):
        lines = self.run([self.tool["qivpush"], "where"], "service").splitlines()
        if len(lines) != 3:
            raise RoadFailure("service", "qivpush where gave %r" % lines)
        self.setups, self.update, self.policy_key = lines

    def read_sc(self):
        for line in self.sc.stdout:
            with self.sc_lock:
                self.sc_lines.append(line.rstrip("\n"))

    def state_reported(self, state):
        with self.sc_lock:
            return any(line.startswith("status %d " % state) for line in self.sc_lines)

    def start_service(self):
        out = self.run([self.tool["service"], "install"], "install")
        self.say("install", "%s install: %s" % (SERVICE, out.replace("\0", "").strip()))
        self.where()
        self.run([self.tool["qivreg"], "set", "--machine", self.policy_key, "AUTOUPDATE_URL", POLICY_URL], "policy")
        self.say("policy", "HKEY_LOCAL_MACHINE\\%s: AUTOUPDATE_URL = %s" % (self.policy_key, POLICY_URL))
        trace = open(self.trace, "w")
        self.sc = subprocess.Popen([self.tool["qivsc"], "run", self.tool["service"]], env=self.env, text=True,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=trace)
        trace.close()
        threading.Thread(target=self.read_sc, daemon=True).start()
        self.wait_for("service", "the service's RUNNING state", lambda: self.state_reported(RUNNING))
        self.say("service", "%s runs under qivsc (pid %d), SERVICE_RUNNING reported; setups directory %s"
                 % (SERVICE, self.sc.pid, self.setups))

    def make_package(self, step, version, signer, tampered=False):
        """A package of the product at version, signed by signer ("signer" or "other"), changed after
        signing when tampered; its path."""
        work = os.path.join(self.place, "package-%s-%s%s" % (version, signer, "-changed" if tampered else ""))
        os.makedirs(work)
        marker = "RoadClientBuild" + version.replace(".", "")
        with open(work + "/readme.txt", "w") as f:
            f.write("Road client %s\n" % version)
        with open(work + "/client.dat", "wb") as f:
            f.write(hashlib.sha256(version.encode()).digest() * 64)
        with open(work + "/package.wxs", "w") as f:
            f.write("<?xml version='1.0' encoding='utf-8'?>\n"
                    "<Wix xmlns='http://schemas.microsoft.com/wix/2006/wi'>"
                    "<Product Id='*' Name='Road Client' Language='1033' Version='%s' Manufacturer='Quendrix'"
                    " UpgradeCode='5A0F3C1E-7B2D-4E69-8C1A-2F3B4C5D6E7F'>"
                    "<Package InstallerVersion='200' Compressed='yes' Comments='%s'/>"
                    "<Media Id='1' Cabinet='files.cab' EmbedCab='yes'/>"
                    "<Directory Id='TARGETDIR' Name='SourceDir'><Directory Id='ProgramFilesFolder'>"
                    "<Directory Id='INSTALLDIR' Name='RoadClient'>"
                    "<Component Id='Readme' Guid='5A0F3C1E-7B2D-4E69-8C1A-2F3B4C5D6E70'>"
                    "<File Id='ReadmeFile' Name='readme.txt' Source='readme.txt'/></Component>"
                    "<Component Id='Data' Guid='5A0F3C1E-7B2D-4E69-8C1A-2F3B4C5D6E71'>"
                    "<File Id='DataFile' Name='client.dat' Source='client.dat'/></Component>"
                    "</Directory></Directory></Directory>"
                    "<Feature Id='Main' Level='1'><ComponentRef Id='Readme'/><ComponentRef Id='Data'/></Feature>"
                    "</Product></Wix>\n" % (version, marker))
        self.run(["wixl", "-o", work + "/unsigned.msi", work + "/package.wxs"], step)
        package = work + "/client-%s.msi" % version
        self.run(["osslsigncode", "sign", "-h", "sha256", "-certs", "%s/%s.pem" % (self.certs, signer),
                  "-key", "%s/%s.key" % (self.certs, signer), "-in", work + "/unsigned.msi", "-out", package], step)
        subject = self.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "oneline",
                            "-in", "%s/%s.pem" % (self.certs, signer)], step).strip()
        what = "signed by osslsigncode (%s)" % subject
        if tampered:
            with open(package, "rb") as f:
                data = bytearray(f.read())
            at = data.find(marker.encode())
            if at < 0:
                raise RoadFailure(step, "the package holds no %s to change" % marker)
            data[at] ^= 0x20
            with open(package, "wb") as f:
                f.write(data)
            what += ", then one byte of its summary changed"
        self.say(step, "client-%s.msi made by wixl, %d bytes, %s" % (version, os.path.getsize(package), what))
        return package

    def push(self, step, package, name):
        """Pushes package as name; whether the installer was started, the result code, the result line,
        and the installer's log and the service's trace as they were before."""
        before_log = self.installer_log()
        before_trace = len(self.service_trace())
        result = os.path.join(self.update, name + ".result")

        def written():
            if not os.path.exists(result):
                return None
            with open(result) as f:
                return RESULT_LINE.match(f.read().strip())
        self.run([self.tool["qivpush"], package, name], step)
        self.say(step, "%s.msi and %s.pending in the setups directory, the push event signalled" % (name, name))
        line = self.wait_for(step, "%s.result" % name, written)
        return line.group(1) == "1", int(line.group(3)), line.group(0), before_log, before_trace

    def installer_log(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def service_trace(self):
        with open(self.trace, errors="replace") as f:
            return [line.strip() for line in f]

    def service_says(self, name, since):
        """The service's trace lines since line number since about package name and its result."""
        return [line for line in self.service_trace()[since:] if name in line or "Result code" in line]

    def show_installed(self, step):
        sums = checksums(self.drive)
        for path in sorted(sums):
            self.say(step, "%s sha256 %s" % (path, sums[path]))
        return sums

    def apply(self, step, version):
        package = self.make_package(step, version, "signer")
        name = "client-" + version
        started, code, line, before, _ = self.push(step, package, name)
        if not started or code != 0:
            raise RoadFailure(step, "%s.result says %r (%s)" % (name, line, CODES.get(code, "?")))
        self.say(step, "%s.result: %s (%s)" % (name, line, CODES[code]))
        installed = self.wait_for(step, "the installer's run", lambda: self.installer_log()[len(before):])
        self.say(step, "the installer: " + "; ".join(installed))
        if not installed[0].startswith("installed "):
            raise RoadFailure(step, "the installer failed: " + installed[0])
        readme = os.path.join(self.drive, "Program Files", "RoadClient", "readme.txt")
        with open(readme) as f:
            text = f.read().strip()
        if text != "Road client %s" % version:
            raise RoadFailure(step, "the installed readme.txt says %r" % text)
        if os.path.exists(os.path.join(self.setups, name + ".msi")) or os.path.exists(
                os.path.join(self.setups, name + ".pending")):
            raise RoadFailure(step, "the setups directory still holds the package or its marker")
        self.say(step, "installed: version %s (readme.txt says \"%s\")" % (version, text))
        return self.show_installed(step)

    def refuse(self, step, package, name, expected, installed):
        started, code, line, before, since = self.push(step, package, name)
        for said in self.service_says(name, since):
            self.say(step, "the service: " + said)
        if started or code != expected:
            raise RoadFailure(step, "%s.result says %r, not code %d (%s)" % (name, line, expected, CODES[expected]))
        self.say(step, "%s.result: %s (%s)" % (name, line, CODES[code]))
        left = [p for p in (os.path.join(self.setups, name + ".msi"), os.path.join(self.setups, name + ".pending"),
                            os.path.join(self.update, name + ".msi")) if os.path.exists(p)]
        if left:
            raise RoadFailure(step, "the refused package is still there: " + ", ".join(left))
        if self.installer_log()[len(before):]:
            raise RoadFailure(step, "the installer ran: " + "; ".join(self.installer_log()[len(before):]))
        after = checksums(self.drive)
        if after != installed:
            raise RoadFailure(step, "the installed files changed: %r became %r" % (installed, after))
        for path in sorted(after):
            self.say(step, "%s sha256 %s, as before" % (path, after[path]))
        self.say(step, "refused: the package deleted, the installer not started, the %d installed files' "
                 "checksums as before" % len(after))

    def stop_service(self):
        self.sc.stdin.write("stop\n")
        self.sc.stdin.flush()
        self.wait_for("stop", "the service's STOPPED state", lambda: self.state_reported(STOPPED)
                      and self.sc.poll() is not None)
        if self.sc.returncode != 0:
            raise RoadFailure("stop", "qivsc ended with %d" % self.sc.returncode)
        self.say("stop", "%s stopped when told (SERVICE_STOPPED reported), exit code 0" % SERVICE)

    def main(self):
        for name, path in self.tool.items():
            if not os.access(path, os.X_OK):
                raise RoadFailure("build", "%s is missing: build %s first" % (path, name))
        for program in ("wixl", "osslsigncode", "msiextract", "openssl"):
            if shutil.which(program) is None:
                raise RoadFailure("build", "%s is missing: run scripts/install-deps" % program)
        self.make_certificates()
        self.start_service()
        installed = self.apply("update 1.0.0", "1.0.0")
        tampered = self.make_package("tampered", "2.0.0", "signer", tampered=True)
        self.refuse("tampered", tampered, "client-2.0.0-changed", 6, installed)
        foreign = self.make_package("other signer", "2.0.0", "other")
        self.refuse("other signer", foreign, "client-2.0.0-other", 5, installed)
        after = self.apply("update 2.0.0", "2.0.0")
        if after == installed:
            raise RoadFailure("update 2.0.0", "the installed files did not change")
        self.stop_service()
        self.say("done", "the signed updates are installed; the changed and the foreign package are refused "
                 "and leave the installed files as they were")


def main():
    argv = sys.argv[1:]
    keep = "--keep" in argv
    args = [a for a in argv if a != "--keep"]
    if len(args) != 1:
        sys.stderr.write("usage: qivroad_update.py BUILD_DIR [--keep]\n")
        return 2
    road = UpdateRoad(args[0], keep)
    try:
        road.main()
        return 0
    except RoadFailure as failure:
        print("qivroad-update: step %s failed: %s" % (failure.step, failure.why), flush=True)
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    sys.exit(main())

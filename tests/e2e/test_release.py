"""scripts/release end to end: a release signed with a throwaway certificate authority of the test's own
verifies against it, program by program, inside the installer, the check kit and an installation under Wine;
one byte changed breaks it; and without a certificate the release is unsigned and says so."""

import hashlib
import http.server
import os
import secrets
import subprocess
import tempfile
import threading
import zipfile
from pathlib import Path

import pytest

from test_installer import VERSION, deployment_values, installer, options  # noqa: F401 (the fixture)

INSTALLER = f"QuillaneSetup-{VERSION}.exe"
KIT = "QuillaneWindowsChecks.zip"
SYMBOLS = f"QuillaneSymbols-{VERSION}.zip"
SIGN_URL = "https://quillane.example/shop-software"
SEVEN_ZIP = "/usr/bin/7zz"
ROOT = Path(__file__).resolve().parents[2]


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL, capture_output=True)


def issue(folder, name, subject, usage):
    """name.key and name.pem, a certificate for `usage` (an extendedKeyUsage) issued by the test's ca.pem."""
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj",
            f"/CN={subject}", cwd=folder)
    (folder / f"{name}.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                        f"extendedKeyUsage={usage}\n")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=folder)


@pytest.fixture(scope="module")
def authority(tmp_path_factory):
    """A certificate authority that exists only for this test, a code-signing certificate it issued (as
    PKCS#12, with its password in a file) and a timestamp authority's certificate with its openssl ts
    configuration."""
    folder = tmp_path_factory.mktemp("authority")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Quillane Throwaway Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    issue(folder, "signer", "Quillane Test Publisher", "codeSigning")
    # A timestamp authority under the same root, for the signatures' timestamps.
    issue(folder, "tsa", "Quillane Throwaway Timestamps", "critical,timeStamping")
    (folder / "tsa.serial").write_text("01\n")
    (folder / "tsa.cnf").write_text(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/tsa.serial
signer_cert = {folder}/tsa.pem
certs = {folder}/ca.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256
accuracy = secs:1
ordering = yes
ess_cert_id_alg = sha256
""")
    password = "pw " + secrets.token_hex(12)
    (folder / "password.txt").write_text(password + "\n")
    openssl("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-out", "signer.pfx", "-passout",
            "file:password.txt", cwd=folder)
    return {"ca": folder / "ca.pem", "pfx": folder / "signer.pfx", "password_file": folder / "password.txt",
            "password": password}


def release(output, signing=None):
    """Runs scripts/release into `output`, packing the build the scenarios run (never rebuilding it under
    them); its exit code and what it printed. Only `signing` names a certificate: the caller's own
    variables are left out."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLANE_SIGN_")}
    env.update(signing or {})
    result = subprocess.run([str(ROOT / "scripts" / "release"), "--no-build", "--output", str(output)], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=600)
    return result.returncode, result.stdout.decode(errors="replace")


class TimestampAuthority(http.server.ThreadingHTTPServer):
    """An RFC 3161 timestamp server on localhost: openssl ts answers each request that osslsigncode posts."""

    def __init__(self, config):
        self.config = config
        self.stamped = 0
        super().__init__(("127.0.0.1", 0), TimestampRequest)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/"

    def stop(self):
        self.shutdown()
        self.server_close()


class TimestampRequest(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as work:
            Path(work, "query").write_bytes(query)
            result = subprocess.run(["openssl", "ts", "-reply", "-config", str(self.server.config), "-queryfile",
                                     "query", "-out", "reply"], cwd=work, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=60)
            reply = Path(work, "reply").read_bytes() if result.returncode == 0 else b""
        if not reply:
            self.send_error(500)
            return
        self.server.stamped += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def signed_release(tmp_path_factory, authority):
    output = tmp_path_factory.mktemp("signed-release")
    timestamps = TimestampAuthority(authority["ca"].parent / "tsa.cnf")
    try:
        code, text = release(output, {"QUILLANE_SIGN_PFX": str(authority["pfx"]),
                                      "QUILLANE_SIGN_PASSWORD_FILE": str(authority["password_file"]),
                                      "QUILLANE_SIGN_URL": SIGN_URL,
                                      "QUILLANE_SIGN_TIMESTAMP_URL": timestamps.url})
    finally:
        timestamps.stop()
    assert code == 0, text
    return output, text, timestamps.stamped


def verify(path, ca):
    """osslsigncode's verdict on the signature of `path` against the authority `ca`: exit code and text."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-TSA-CAfile", str(ca), "-in",
                             str(path)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode(errors="replace")


def assert_signed(path, ca):
    code, text = verify(path, ca)
    assert code == 0 and "Signature verification: ok" in text, f"{path}: {text}"
    assert "Message digest algorithm: SHA256" in text, text
    assert "Text description: Quillane" in text and f"URL description: {SIGN_URL}" in text, text
    assert "Timestamp Server Signature verification: ok" in text, text


def assert_whole(folder):
    """The release's four files, and SHA256SUMS names the other three with their digests."""
    assert sorted(p.name for p in folder.iterdir()) == sorted([INSTALLER, KIT, SYMBOLS, "SHA256SUMS"])
    sums = dict(reversed(line.split("  ", 1)) for line in (folder / "SHA256SUMS").read_text().splitlines())
    assert sums == {name: hashlib.sha256((folder / name).read_bytes()).hexdigest()
                    for name in (INSTALLER, KIT, SYMBOLS)}


def programs_in(archive, into):
    """Every program inside an installer (7-Zip reads NSIS's archive) or a zip, unpacked under `into`."""
    into.mkdir()
    if archive.suffix == ".zip":
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
    else:
        subprocess.run([SEVEN_ZIP, "x", f"-o{into}", str(archive)], check=True, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    return sorted(p for p in into.rglob("*") if p.suffix.lower() == ".exe")


def test_a_signed_release_verifies_against_its_authority_inside_out_and_installed(
        signed_release, authority, installer, webservice, tmp_path):  # noqa: F811
    folder, text, stamped = signed_release
    assert_whole(folder)
    assert "release: signed: " in text and "CN = Quillane Test Publisher" in text, text
    assert "release: timestamped by http://127.0.0.1:" in text, text
    assert authority["password"] not in text

    assert_signed(folder / INSTALLER, authority["ca"])
    inside = programs_in(folder / INSTALLER, tmp_path / "installer")
    assert sorted(str(p.relative_to(tmp_path / "installer")) for p in inside) == [
        "$PLUGINSDIR/install_helper.exe", "Quillane.exe", "quillaneservice.exe", "uninstall.exe"]
    kit = programs_in(folder / KIT, tmp_path / "kit")
    assert {"win32_tests.exe", "Quillane.exe", "quillaneservice.exe"} <= {p.name for p in kit}
    for program in inside + kit:
        assert_signed(program, authority["ca"])
    # Each program of the installer and the kit, and the installer: one timestamp each.
    assert stamped == len(inside) + len(kit) + 1

    # The test's own check: one byte changed in the middle of the installer's data breaks the signature.
    tampered = tmp_path / INSTALLER
    data = bytearray((folder / INSTALLER).read_bytes())
    data[len(data) // 2] ^= 0x01
    tampered.write_bytes(bytes(data))
    code, verdict = verify(tampered, authority["ca"])
    assert code != 0 and "MISMATCH" in verdict, verdict

    # Installed under Wine, the uninstaller the signed installer writes is the signed one, and so are the
    # programs.
    code, output = installer.run("/S", *options(deployment_values(webservice)), exe=folder / INSTALLER)
    assert code == 0, output
    for name in ("uninstall.exe", "Quillane.exe", "quillaneservice.exe"):
        assert_signed(installer.folder / name, authority["ca"])


def test_without_a_certificate_the_release_is_unsigned_and_says_so_in_one_line(tmp_path, authority):
    folder = tmp_path / "release"
    code, text = release(folder)
    assert code == 0, text
    assert_whole(folder)
    assert [line for line in text.splitlines() if "unsigned" in line] == [
        "release: unsigned: QUILLANE_SIGN_PFX names no certificate (Windows SmartScreen will warn; see "
        "docs/releasing.md)"], text
    code, verdict = verify(folder / INSTALLER, authority["ca"])
    assert code != 0 and "No signature found" in verdict, verdict
    # The debugging information of the three programs that ship, whichever form the build keeps it in.
    with zipfile.ZipFile(folder / SYMBOLS) as z:
        names = sorted(Path(n).stem for n in z.namelist() if not n.endswith("/"))
    assert names == ["Quillane", "install_helper", "quillaneservice"], names


def test_a_certificate_that_cannot_sign_stops_the_release_with_nothing_written(tmp_path, authority):
    """Asked to sign, a release never goes on unsigned: a wrong password ends it at the first program."""
    wrong = tmp_path / "wrong-password.txt"
    wrong.write_text("not " + authority["password"] + "\n")
    folder = tmp_path / "release"
    code, text = release(folder, {"QUILLANE_SIGN_PFX": str(authority["pfx"]),
                                  "QUILLANE_SIGN_PASSWORD_FILE": str(wrong), "QUILLANE_SIGN_URL": SIGN_URL})
    assert code != 0, text
    assert "could not sign" in text, text
    assert authority["password"] not in text
    assert list(folder.iterdir()) == []

"""scripts/release end to end: a release signed with a throwaway certificate authority of the test's own
verifies against it, program by program, inside the installer, the check kit and an installation under Wine;
one byte changed breaks it; and without a certificate the release is unsigned and says so."""

import hashlib
import os
import secrets
import subprocess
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


@pytest.fixture(scope="module")
def authority(tmp_path_factory):
    """A certificate authority that exists only for this test and a code-signing certificate it issued, as
    PKCS#12 with its password in a file."""
    folder = tmp_path_factory.mktemp("authority")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Quillane Throwaway Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr", "-subj",
            "/CN=Quillane Test Publisher", cwd=folder)
    (folder / "signer.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "signer.pem", "-days", "2", "-extfile", "signer.ext", cwd=folder)
    password = "pw " + secrets.token_hex(12)
    (folder / "password.txt").write_text(password + "\n")
    openssl("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-out", "signer.pfx", "-passout",
            "file:password.txt", cwd=folder)
    return {"ca": folder / "ca.pem", "pfx": folder / "signer.pfx", "password_file": folder / "password.txt",
            "password": password}


def release(output, signing=None):
    """Runs scripts/release into `output`; its exit code and what it printed. Only `signing` names a
    certificate: the caller's own variables are left out."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLANE_SIGN_")}
    env.update(signing or {})
    result = subprocess.run([str(ROOT / "scripts" / "release"), "--output", str(output)], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=600)
    return result.returncode, result.stdout.decode(errors="replace")


@pytest.fixture(scope="module")
def signed_release(tmp_path_factory, authority):
    output = tmp_path_factory.mktemp("signed-release")
    code, text = release(output, {"QUILLANE_SIGN_PFX": str(authority["pfx"]),
                                  "QUILLANE_SIGN_PASSWORD_FILE": str(authority["password_file"]),
                                  "QUILLANE_SIGN_URL": SIGN_URL})
    assert code == 0, text
    return output, text


def verify(path, ca):
    """osslsigncode's verdict on the signature of `path` against the authority `ca`: exit code and text."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode(errors="replace")


def assert_signed(path, ca):
    code, text = verify(path, ca)
    assert code == 0 and "Signature verification: ok" in text, f"{path}: {text}"
    assert "Message digest algorithm: SHA256" in text, text
    assert "Text description: Quillane" in text and f"URL description: {SIGN_URL}" in text, text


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
    folder, text = signed_release
    assert_whole(folder)
    assert "release: signed: " in text and "CN = Quillane Test Publisher" in text, text
    assert "not timestamped" in text, text
    assert authority["password"] not in text

    assert_signed(folder / INSTALLER, authority["ca"])
    inside = programs_in(folder / INSTALLER, tmp_path / "installer")
    assert sorted(str(p.relative_to(tmp_path / "installer")) for p in inside) == [
        "$PLUGINSDIR/install_helper.exe", "Quillane.exe", "quillaneservice.exe", "uninstall.exe"]
    kit = programs_in(folder / KIT, tmp_path / "kit")
    assert {"win32_tests.exe", "Quillane.exe", "quillaneservice.exe"} <= {p.name for p in kit}
    for program in inside + kit:
        assert_signed(program, authority["ca"])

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

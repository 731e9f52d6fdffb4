"""Certificates for the stand-in peers.

A test CA, server certificates it issues (one for "localhost", one for a host the clients never ask for),
and a second CA that is never trusted, with a "localhost" certificate of its own. The test CA is trusted only
inside the Wine prefix of a test run; nothing here touches the machine's own trust store.

Importable (make_certificates) and a command: python3 testca.py OUTDIR
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

# Valid from a day back so that a clock a little behind (Wine, a container) still accepts them.
_NOT_BEFORE_SLACK = datetime.timedelta(days=1)
_LIFETIME = datetime.timedelta(days=30)


def _key():
    # RSA rather than ECDSA: the chain check of every TLS client the tests run (Wine's included) handles it.
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def _name(common_name):
    return x509.Name(
        [
            x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Quillane test"),
            x509.NameAttribute(NameOID.COMMON_NAME, common_name),
        ]
    )


def _validity(builder):
    now = datetime.datetime.now(datetime.timezone.utc)
    return builder.not_valid_before(now - _NOT_BEFORE_SLACK).not_valid_after(now + _LIFETIME)


def _make_ca(common_name):
    key = _key()
    name = _name(common_name)
    builder = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
    )
    builder = _validity(builder)
    builder = (
        builder.add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True,
                content_commitment=False,
                key_encipherment=False,
                data_encipherment=False,
                key_agreement=False,
                key_cert_sign=True,
                crl_sign=True,
                encipher_only=False,
                decipher_only=False,
            ),
            critical=True,
        )
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    )
    return builder.sign(key, hashes.SHA256()), key


def _make_server(dns_name, ca_cert, ca_key):
    key = _key()
    builder = (
        x509.CertificateBuilder()
        .subject_name(_name(dns_name))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
    )
    builder = _validity(builder)
    # Wine's name check ignores IP-address SANs, so clients address the stand-ins as "localhost"; the IP entry
    # only helps other TLS clients (Python's own) that connect by address.
    alt_names = [x509.DNSName(dns_name)]
    if dns_name == "localhost":
        alt_names.append(x509.IPAddress(ipaddress.ip_address("127.0.0.1")))
    builder = (
        builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False
        )
    )
    return builder.sign(ca_key, hashes.SHA256()), key


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def _pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def _key_pem(key):
    return key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    )


def make_certificates(outdir):
    """Write the test certificates into outdir (created if missing) and return their paths by name.

    Keys: ca_pem, ca_der, localhost_pem, localhost_key, wronghost_pem, wronghost_key, untrusted_ca_pem,
    untrusted_pem, untrusted_key.
    """
    os.makedirs(outdir, exist_ok=True)
    paths = {
        "ca_pem": os.path.join(outdir, "ca.pem"),
        "ca_der": os.path.join(outdir, "ca.der"),
        "localhost_pem": os.path.join(outdir, "localhost.pem"),
        "localhost_key": os.path.join(outdir, "localhost.key"),
        "wronghost_pem": os.path.join(outdir, "wronghost.pem"),
        "wronghost_key": os.path.join(outdir, "wronghost.key"),
        "untrusted_ca_pem": os.path.join(outdir, "untrusted-ca.pem"),
        "untrusted_pem": os.path.join(outdir, "untrusted.pem"),
        "untrusted_key": os.path.join(outdir, "untrusted.key"),
    }

    ca_cert, ca_key = _make_ca("Quillane test CA")
    _write(paths["ca_pem"], _pem(ca_cert))
    _write(paths["ca_der"], ca_cert.public_bytes(serialization.Encoding.DER))

    for prefix, dns_name in (("localhost", "localhost"), ("wronghost", "wrong-host.example")):
        cert, key = _make_server(dns_name, ca_cert, ca_key)
        _write(paths[prefix + "_pem"], _pem(cert))
        _write(paths[prefix + "_key"], _key_pem(key))

    other_ca_cert, other_ca_key = _make_ca("Quillane untrusted CA")
    _write(paths["untrusted_ca_pem"], _pem(other_ca_cert))
    cert, key = _make_server("localhost", other_ca_cert, other_ca_key)
    _write(paths["untrusted_pem"], _pem(cert))
    _write(paths["untrusted_key"], _key_pem(key))
    return paths


def main(argv):
    if len(argv) != 2:
        print("usage: testca.py OUTDIR", file=sys.stderr)
        return 2
    for name, path in make_certificates(argv[1]).items():
        print(f"{name}: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

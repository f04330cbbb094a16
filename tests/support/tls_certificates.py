#!/usr/bin/env python3
"""Certificates for the mail-server TLS tests, written into the folder given:

ca.pem                  an authority the tests trust (through the setting that names a CA file)
good.pem/.key           issued by it for the names given, valid now
expired.pem/.key        issued by it for the names given, expired on 2020-01-02
wrongname.pem/.key      issued by it for other.example only
untrusted.pem/.key      issued for the names given by "Stranger CA", which nobody trusts
selfsigned.pem/.key     self-signed for the names given

Usage: tls_certificates.py FOLDER NAME... (a name that parses as an IP address goes in as one)
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def key():
    return ec.generate_private_key(ec.SECP256R1())


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def alt_names(names):
    out = []
    for n in names:
        try:
            out.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            out.append(x509.DNSName(n))
    return x509.SubjectAlternativeName(out)


def certificate(subject_key, subject, issuer_key, issuer, names, start, end, ca=False):
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
               .public_key(subject_key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if names:
        builder = builder.add_extension(alt_names(names), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(folder, stem, cert, private):
    with open(os.path.join(folder, stem + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if private is not None:
        with open(os.path.join(folder, stem + ".key"), "wb") as f:
            f.write(private.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                          serialization.NoEncryption()))


def main():
    folder, names = sys.argv[1], sys.argv[2:]
    now = datetime.datetime.now(datetime.timezone.utc)
    later = now + datetime.timedelta(days=30)
    earlier = now - datetime.timedelta(days=1)
    ca_key, stranger_key = key(), key()
    ca_name, stranger_name = name("Pelinor Test CA"), name("Stranger CA")
    write(folder, "ca", certificate(ca_key, ca_name, ca_key, ca_name, None, earlier, later, ca=True), None)
    stranger = certificate(stranger_key, stranger_name, stranger_key, stranger_name, None, earlier, later, ca=True)
    cases = {
        "good": (ca_key, ca_name, names, earlier, later),
        "expired": (ca_key, ca_name, names, datetime.datetime(2019, 1, 1, tzinfo=datetime.timezone.utc),
                    datetime.datetime(2020, 1, 2, 12, tzinfo=datetime.timezone.utc)),
        "wrongname": (ca_key, ca_name, ["other.example"], earlier, later),
        "untrusted": (stranger_key, stranger_name, names, earlier, later),
    }
    for stem, (issuer_key, issuer, for_names, start, end) in cases.items():
        private = key()
        subject = name(for_names[0])
        cert = certificate(private, subject, issuer_key, issuer, for_names, start, end)
        write(folder, stem, cert, private)
        if stem == "untrusted":  # the server shows its chain up to the stranger
            with open(os.path.join(folder, stem + ".pem"), "ab") as f:
                f.write(stranger.public_bytes(serialization.Encoding.PEM))
    private = key()
    subject = name(names[0])
    write(folder, "selfsigned", certificate(private, subject, private, subject, names, earlier, later), private)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Prints a JSON summary of a MIME file as Python's email package reads it."""
import email
import email.message
import email.policy
import email.utils
import hashlib
import json
import re
import sys


def summarize(msg):
    out = {
        "content_type": msg.get_content_type(),
        "subject": header_text(msg, "Subject"),
        "from": str(msg.get("From", "")),
        "to": str(msg.get("To", "")),
        "cc": str(msg.get("Cc", "")),
        "from_mailboxes": mailboxes(msg, "From"),
        "sender_mailboxes": mailboxes(msg, "Sender"),
        "reply_to_mailboxes": mailboxes(msg, "Reply-To"),
        "to_addresses": addresses(msg, "To"),
        "cc_addresses": addresses(msg, "Cc"),
        "date": str(msg.get("Date", "")),
        "message_id": str(msg.get("Message-ID", "")),
        "in_reply_to": str(msg.get("In-Reply-To", "")),
        "references": str(msg.get("References", "")),
        "texts": [],
        "parts": [],
        "embedded": [],
    }
    for part, within in leaves(msg):
        ctype = part.get_content_type()
        if ctype == "message/rfc822":
            inner = part.get_payload()
            inner = inner[0] if isinstance(inner, list) else inner
            out["embedded"].append(summarize(inner))
            continue
        payload = part.get_payload(decode=True) or b""
        entry = {
            "content_type": ctype,
            "filename": filename(part),
            "content_id": (part.get("Content-ID") or "").strip("<>"),
            "disposition": part.get_content_disposition() or "",
            "size": len(payload),
            "sha256": hashlib.sha256(payload).hexdigest(),
            "charset": part.get_content_charset() or "",
            "within": within,
        }
        if ctype.startswith("text/") and not entry["filename"]:
            entry["text"] = payload.decode(entry["charset"] or "utf-8", errors="replace")
            out["texts"].append(entry["text"])
        else:
            entry["data"] = payload.decode("latin-1")
        out["parts"].append(entry)
    return out


def filename(part):
    """The part's file name. Where the header spells it as RFC 2231 continuations (filename*0,
    filename*1, ...) beside a shortened plain filename for old readers, as msgconvert writes long
    names, the continuations are the name: the email package would give the shortened one."""
    disposition = next((str(v) for k, v in part.raw_items() if k.lower() == "content-disposition"), "")
    if re.search(r"filename\*0", disposition, re.IGNORECASE):
        legacy = email.message.Message()  # the older parser joins continuations; the default one does not
        legacy["Content-Disposition"] = disposition
        joined = [v for k, v in legacy.get_params(header="content-disposition", failobj=[]) if k == "filename"]
        if joined:
            return email.utils.collapse_rfc2231_value(joined[-1])
    return part.get_filename() or ""


def header_text(msg, name):
    """The header's text. msgconvert leaves texts it holds as 8-bit strings unencoded in the
    header (Perl writes them in Latin-1, or the code page's bytes for 8-bit files): such raw
    bytes are read as UTF-8 when they are valid UTF-8, else as Windows-1252."""
    for key, value in msg.raw_items():
        if key.lower() != name.lower():
            continue
        raw = str(value).encode("ascii", "surrogateescape")
        if all(b < 0x80 for b in raw):
            return str(msg.get(name, ""))
        try:
            return raw.decode("utf-8").strip()
        except UnicodeDecodeError:
            return raw.decode("cp1252", errors="replace").strip()
    return ""


def addresses(msg, name):
    """The addr-specs of an address header, in order; names are left out (8-bit headers that
    msgconvert writes do not decode)."""
    values = msg.get_all(name) or []
    try:
        return [a.addr_spec for value in values for a in value.addresses if a.addr_spec]
    except Exception:  # a header the structured parser rejects: the raw pairs
        raw = [str(v) for v in values]
        return [addr for _, addr in email.utils.getaddresses(raw) if addr]


def mailboxes(msg, name):
    """The header's mailboxes as [display name, addr-spec] pairs, as the structured parser reads
    them; a group contributes its members, an empty one none, and a header it reads with a defect
    none."""
    try:
        values = msg.get_all(name) or []
        if any(value.defects for value in values):
            return []
        return [[a.display_name, a.addr_spec] for value in values for a in value.addresses if a.domain]
    except Exception:
        return []


def leaves(msg, within=""):
    """The non-multipart parts of msg, not descending into attached messages, each with the type
    of the multipart it is in (empty for the message itself)."""
    if msg.is_multipart() and msg.get_content_type() != "message/rfc822":
        for sub in msg.get_payload():
            yield from leaves(sub, msg.get_content_type())
    else:
        yield msg, within


def summarize_file(path):
    with open(path, "rb") as f:
        return summarize(email.message_from_binary_file(f, policy=email.policy.default))


# One file: its summary; several: a list of summaries in the same order.
if len(sys.argv) == 2:
    json.dump(summarize_file(sys.argv[1]), sys.stdout)
else:
    json.dump([summarize_file(path) for path in sys.argv[1:]], sys.stdout)

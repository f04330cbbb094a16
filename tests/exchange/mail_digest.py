#!/usr/bin/env python3
"""Digest of mail messages as JSON, read by Python's own IMAP and MIME code (an oracle
independent of the program): one entry per message with its folder, subject, sender,
recipients, marker header, message id, body text and the SHA-256 of every attachment.

    mail_digest.py imap HOST PORT USER PASSWORD
    mail_digest.py dir FOLDER        (every .eml file below FOLDER)
    mail_digest.py content HOST PORT USER PASSWORD
                                     (as imap, with each message's class and the calendar and
                                      vCard parts it carries, read by python3-vobject)
"""
import hashlib
import imaplib
import json
import os
import re
import sys
from email import policy
from email.parser import BytesParser

LIST_LINE = re.compile(rb'\((?P<flags>[^)]*)\) (?P<delim>"[^"]*"|NIL) (?P<name>.+)')


def digest(folder, raw):
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    body = msg.get_body(preferencelist=("plain", "html"))
    attachments = []
    for part in msg.iter_attachments():
        if part.get_filename() == "rtf-body.rtf":
            continue  # readpst's form of an RTF body, not an attachment of the item
        payload = part.get_payload(decode=True)
        if payload is not None:
            attachments.append(hashlib.sha256(payload).hexdigest())
    return {
        "folder": folder,
        "subject": str(msg.get("Subject", "")),
        "from": str(msg.get("From", "")),
        "to": str(msg.get("To", "")),
        "marker": str(msg.get("X-TarvoxID", "")),
        "messageId": str(msg.get("Message-ID", "")),
        "body": body.get_content() if body is not None else "",
        "attachments": sorted(attachments),
    }


def item_content(entry, raw):
    """Adds the message class and what the text/calendar and text/vcard parts hold."""
    import vobject  # Debian's python3-vobject, for the system interpreter

    msg = BytesParser(policy=policy.default).parsebytes(raw)
    entry["class"] = str(msg.get("X-Pelinor-Message-Class", ""))
    entry["calendars"] = []
    entry["vcards"] = []
    for part in msg.walk():
        kind = part.get_content_type()
        if kind not in ("text/calendar", "text/vcard"):
            continue
        text = part.get_payload(decode=True).decode("utf-8")
        try:
            component = next(vobject.readComponents(text))
        except Exception as error:  # the reader's own complaint is the result
            entry[kind.split("/")[1] + "Error"] = str(error)
            continue
        if kind == "text/vcard":
            entry["vcards"].append({"fn": str(component.fn.value) if hasattr(component, "fn") else ""})
            continue
        for item in component.getChildren():
            if item.name not in ("VEVENT", "VTODO"):
                continue
            summary = {"kind": item.name, "method": part.get_param("method") or ""}
            for name in ("summary", "dtstart", "dtend", "due", "recurrence-id"):
                lines = item.contents.get(name, [])
                summary[name] = str(lines[0].value) if lines else ""
            entry["calendars"].append(summary)
    return entry


def from_imap(host, port, user, password, content=False):
    client = imaplib.IMAP4(host, int(port))
    client.login(user, password)
    out = []
    _, boxes = client.list()
    for line in boxes:
        match = LIST_LINE.match(line or b"")
        if not match or b"\\Noselect" in match.group("flags"):
            continue
        name = match.group("name")
        typ, _ = client.select(name, readonly=True)
        if typ != "OK":
            continue
        _, data = client.uid("SEARCH", None, "ALL")
        for uid in data[0].split():
            _, parts = client.uid("FETCH", uid, "(BODY.PEEK[])")
            raw = next(p[1] for p in parts if isinstance(p, tuple))
            entry = digest(name.decode("utf-8", "replace").strip('"'), raw)
            out.append(item_content(entry, raw) if content else entry)
    client.logout()
    return out


def from_dir(folder):
    out = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(".eml"):
                with open(os.path.join(root, name), "rb") as f:
                    out.append(digest(os.path.relpath(root, folder), f.read()))
    return out


if __name__ == "__main__":
    if sys.argv[1] in ("imap", "content"):
        result = from_imap(*sys.argv[2:6], content=sys.argv[1] == "content")
    else:
        result = from_dir(sys.argv[2])
    json.dump(result, sys.stdout)

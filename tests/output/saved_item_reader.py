#!/usr/bin/python3
"""Prints a JSON object with what independent readers find in each saved file given:
.vcs and .ics through python3-vobject (the occurrences of a recurring event expanded by
dateutil, EXDATE taken into account, and for iCalendar the series as RFC 5545 reads it: each
event with a RECURRENCE-ID in place of the occurrence it names), .eml through the standard
library's mail parser (its parts, its calendar read as above), .rtf through unrtf's text output,
.html through the standard library's HTML parser and through html5lib (the page as a browser
builds it), .msg through msgconvert then the standard library's mail parser. A file a reader
cannot read gives {"error": text}."""
import email
import email.policy
import html.parser
import itertools
import json
import os
import subprocess
import sys
import tempfile

import html5lib
import vobject

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "companions", "mapi"))
from vobject_summary import utc_text  # noqa: E402


def instant(value, component):
    """A time as its UTC instant (a vCalendar local time through the calendar's TZ and DAYLIGHT);
    a date or a time without any zone as it is."""
    return utc_text(value, component) or str(value)


def person(line):
    return {"value": str(line.value), "cn": ",".join(line.params.get("CN", []))}


def calendar(path):
    with open(path, encoding="utf-8", newline="") as f:
        return calendar_text(f.read(), path.lower().endswith(".vcs"))


def calendar_text(text, vcs):
    components = list(vobject.readComponents(text, allowQP=True))
    items = []
    series = []
    for component in components:
        for child in component.getChildren():
            if child.name not in ("VEVENT", "VTODO"):
                continue
            item = {"dtstart": [instant(p.value, component) for p in child.contents.get("dtstart", [])],
                    "dtend": [instant(p.value, component) for p in child.contents.get("dtend", [])],
                    "summary": [str(p.value) for p in child.contents.get("summary", [])],
                    "description": [str(p.value) for p in child.contents.get("description", [])],
                    "organizers": [person(p) for p in child.contents.get("organizer", [])],
                    "attendees": [person(p) for p in child.contents.get("attendee", [])]}
            item["exdate"] = [instant(v, component) for p in child.contents.get("exdate", []) for v in
                              (p.value if isinstance(p.value, list) else [p.value])]
            item["recurrence_id"] = [instant(p.value, component) for p in child.contents.get("recurrence-id", [])]
            if "rrule" in child.contents and not vcs:
                # The reader's own expansion: RRULE, RDATE and EXDATE together (it reads only the
                # iCalendar rule grammar).
                rules = child.getrruleset(addRDate=True)
                item["occurrences"] = [instant(o, component) for o in itertools.islice(rules, 50)]
                series.append((child, rules))
            items.append(item)
    expanded = []
    for master, rules in series:
        uid = master.uid.value
        overrides = [c for comp in components for c in comp.getChildren()
                     if c.name == "VEVENT" and "recurrence-id" in c.contents and c.uid.value == uid]
        replaced = {o.contents["recurrence-id"][0].value for o in overrides}
        expanded += [instant(o, None) for o in itertools.islice(rules, 50) if o not in replaced]
        expanded += [instant(o.dtstart.value, None) for o in overrides]
    return {"components": len(components), "items": items, "expanded": sorted(expanded)}


def eml(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    parts, read = [], {}
    for part in message.walk():
        parts.append({"type": part.get_content_type(), "filename": part.get_filename() or ""})
        if part.get_content_type() == "text/calendar":
            read = calendar_text(part.get_content(), False)
    body = message.get_body(preferencelist=("plain",))
    return {"parts": parts, "calendar": read, "subject": str(message["subject"]),
            "text": body.get_content() if body else ""}


def rtf(path):
    out = subprocess.run(["unrtf", "--text", "--nopict", path], capture_output=True, check=True)
    text = out.stdout.decode("utf-8", "replace")
    # unrtf's text output starts with a comment block of its own.
    lines = [line for line in text.splitlines() if not line.startswith("###")]
    return {"text": "\n".join(lines)}


class Rows(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.cell, self.cells, self.text = [], None, [], []

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.cells = []
        elif tag == "td":
            self.cell = []

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.cells.append("".join(self.cell))
            self.cell = None
            self.text.append(" ")  # cells read apart, as a browser shows them
        elif tag == "tr":
            self.rows.append(self.cells)

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)
        self.text.append(data)


def page(path):
    parser = Rows()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    # The page as a browser builds it (html5lib follows the HTML standard's tree builder): the
    # text its body shows and the rows of the header block it shows there.
    with open(path, "rb") as f:
        document = html5lib.parse(f.read(), namespaceHTMLElements=False)
    body = document.find("body")
    headers = [[("".join(cell.itertext())) for cell in row.iter("td")]
               for table in (body.iter("table") if body is not None else [])
               if table.get("class") == "pelinor-headers" for row in table.iter("tr")]
    title = document.find("head/title")
    return {"rows": parser.rows, "text": "".join(parser.text),
            "shown": "".join(body.itertext()) if body is not None else "", "shown_headers": headers,
            "title": title.text or "" if title is not None else ""}


def msg(path):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msgconvert", "--outfile", os.path.join(folder, "out.eml"), path], capture_output=True,
                       check=True)
        with open(os.path.join(folder, "out.eml"), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
    body = message.get_body(preferencelist=("plain",))
    return {"subject": str(message["subject"]), "body": body.get_content() if body else ""}


def summarize(path):
    readers = {".vcs": calendar, ".ics": calendar, ".rtf": rtf, ".html": page, ".htm": page, ".msg": msg,
               ".eml": eml}
    try:
        return readers[os.path.splitext(path)[1].lower()](path)
    except Exception as error:  # the reader's own complaint is the result
        return {"error": str(error)}


json.dump({os.path.basename(path): summarize(path) for path in sys.argv[1:]}, sys.stdout)

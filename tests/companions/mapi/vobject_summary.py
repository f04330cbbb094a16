#!/usr/bin/python3
"""Prints a JSON list with a summary of every vCard or vCalendar file given, as python3-vobject
(Debian's reader) reads it, with the number of top-level components the file holds; a file it
cannot read gives {"error": text}."""
import datetime
import hashlib
import json
import sys

import vobject


def values(component, name):
    return [line for line in component.contents.get(name, [])]


def text(component, name):
    lines = values(component, name)
    return str(lines[0].value) if lines else ""


def card(c):
    n = c.n.value if hasattr(c, "n") else None
    photo = values(c, "photo")
    return {
        "kind": "vcard",
        "version": text(c, "version"),
        "fn": text(c, "fn"),
        "given": n.given if n else "",
        "family": n.family if n else "",
        "emails": [str(e.value) for e in values(c, "email")],
        "tels": [[str(t.value), ",".join(t.params.get("TYPE", []))] for t in values(c, "tel")],
        "org": list(c.org.value) if hasattr(c, "org") else [],
        "title": text(c, "title"),
        "bday": text(c, "bday"),
        "note": text(c, "note"),
        "adr": [[a.value.street, a.value.city, a.value.code, a.value.country, ",".join(a.params.get("TYPE", []))]
                for a in values(c, "adr")],
        "urls": [str(u.value) for u in values(c, "url")],
        "photo_size": len(photo[0].value) if photo else 0,
        "photo_sha256": hashlib.sha256(photo[0].value).hexdigest() if photo else "",
    }


def utc_text(value, calendar):
    """A vCalendar 1.0 time as a UTC instant: a local one (no "Z") through the calendar's TZ and
    DAYLIGHT lines ("TRUE;+02;begin;end;..." with UTC begin and end)."""
    if not isinstance(value, datetime.datetime):
        return ""
    if value.tzinfo is not None:
        return str(value.astimezone(datetime.timezone.utc))
    def offset(text):
        sign = -1 if text.strip().startswith("-") else 1
        hours, _, minutes = text.strip().lstrip("+-").partition(":")
        return sign * datetime.timedelta(hours=int(hours), minutes=int(minutes or 0))
    zone = text(calendar, "tz") if calendar is not None else ""
    if not zone:
        return ""
    shift = offset(zone)
    for line in values(calendar, "daylight"):
        fields = str(line.value).split(";")
        if len(fields) >= 4 and fields[0].upper() == "TRUE":
            begins, ends = (datetime.datetime.strptime(f.strip().rstrip("Z"), "%Y%m%dT%H%M%S") for f in fields[2:4])
            if begins <= value - offset(fields[1]) < ends:
                shift = offset(fields[1])
    return str((value - shift).replace(tzinfo=datetime.timezone.utc))


def event(e, calendar):
    out = {"kind": e.name.lower()}
    for name in ("uid", "summary", "location", "description", "dtstart", "dtend", "due", "rrule", "status",
                 "aalarm", "priority"):
        out[name] = text(e, name)
    out["attendees"] = [{"value": str(a.value), "params": {k: ",".join(v) for k, v in a.params.items()}}
                        for a in values(e, "attendee")]
    for name in ("dtstart", "dtend"):
        lines = values(e, name)
        out[name + "_utc"] = utc_text(lines[0].value, calendar) if lines else ""
    out["exdates"] = [str(v) for x in values(e, "exdate") for v in (x.value if isinstance(x.value, list) else [x.value])]
    out["organizers"] = [{"value": str(o.value), "params": {k: ",".join(v) for k, v in o.params.items()}}
                         for o in values(e, "organizer")]
    return out


def summarize(path):
    # vCalendar 1.0 folds quoted-printable values with soft breaks, which the reader joins on request.
    try:
        with open(path, encoding="utf-8", newline="") as f:
            components = list(vobject.readComponents(f, allowQP=True))
        component = components[0]
    except Exception as error:  # the reader's own complaint is the result
        return {"error": str(error)}
    if component.name == "VCARD":
        return dict(card(component), components=len(components))
    inner = [event(c, component) for c in component.getChildren() if c.name in ("VEVENT", "VTODO")]
    return {"kind": "vcalendar", "version": text(component, "version"), "tz": text(component, "tz"),
            "daylight": [str(d.value) for d in values(component, "daylight")], "items": inner,
            "components": len(components)}


if __name__ == "__main__":
    json.dump([summarize(path) for path in sys.argv[1:]], sys.stdout)

#!/usr/bin/python3
"""Prints, as JSON, the starts of the occurrences of the recurring event of an iCalendar file as
python-icalendar reads it and dateutil expands its rule: the rule's EXDATEs taken out and the
events with a RECURRENCE-ID put in their place, each start given as a wall time ("YYYY-MM-DD HH:MM")
of the IANA zone named second. A mail file (.eml) is read by its text/calendar part. At most 400
occurrences are listed."""
import email
import email.policy
import json
import re
import sys
from datetime import timezone
from zoneinfo import ZoneInfo

import icalendar
from dateutil import rrule


def localize(naive, tz):
    """The aware time of a wall time of tz (pytz zones need localize; the others take tzinfo)."""
    return tz.localize(naive) if hasattr(tz, "localize") else naive.replace(tzinfo=tz)


def calendar_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    if not path.lower().endswith(".eml"):
        return data
    message = email.message_from_bytes(data, policy=email.policy.default)
    part = next(p for p in message.walk() if p.get_content_type() == "text/calendar")
    return part.get_content().encode("utf-8")


def main(path, zone_name):
    zone = ZoneInfo(zone_name)
    calendar = icalendar.Calendar.from_ical(calendar_bytes(path))
    events = list(calendar.walk("VEVENT"))
    series = next(e for e in events if "RRULE" in e)
    start = series["DTSTART"].dt
    tz = start.tzinfo
    # The rule is expanded on wall times of the start's own zone, as RFC 5545 says.
    text = series["RRULE"].to_ical().decode()
    until = series["RRULE"].get("UNTIL")
    text = re.sub(r";?UNTIL=[^;]*", "", text)
    rule = rrule.rrulestr(text, dtstart=start.replace(tzinfo=None))
    if until:
        rule = rule.replace(until=until[0].astimezone(tz).replace(tzinfo=None))
    gone = set()
    for entry in series.get("EXDATE", []) if isinstance(series.get("EXDATE"), list) else [series.get("EXDATE")]:
        if entry is not None:
            gone.update(d.dt.astimezone(timezone.utc) for d in entry.dts)
    starts = []
    for i, naive in enumerate(rule):
        if i >= 400:
            break
        when = localize(naive, tz).astimezone(timezone.utc)
        if when not in gone:
            starts.append(when)
    for e in events:
        if "RECURRENCE-ID" in e:
            original = e["RECURRENCE-ID"].dt.astimezone(timezone.utc)
            starts = [s for s in starts if s != original] + [e["DTSTART"].dt.astimezone(timezone.utc)]
    json.dump(sorted(s.astimezone(zone).strftime("%Y-%m-%d %H:%M") for s in starts), sys.stdout)


main(sys.argv[1], sys.argv[2])

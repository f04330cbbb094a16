#!/usr/bin/python3
"""Dovecot's checkpassword protocol for bearer-token logons: Dovecot hands the login name and the
token (as the password) on descriptor 3; the identity stand-in's introspection endpoint is asked
whether the token may open that mailbox. Yes: the reply program (the last argument) is run with
USER set; no: exit 1. Usage: oauth2_checkpassword.py INTROSPECTION_URL CA_FILE REPLY_PROGRAM"""
import json, os, ssl, sys, urllib.parse, urllib.request

url, ca_file, reply = sys.argv[1], sys.argv[2], sys.argv[3:]
with os.fdopen(3, "rb") as given:
    fields = given.read(65536).split(b"\0")
user, token = fields[0].decode(), fields[1].decode() if len(fields) > 1 else ""
body = urllib.parse.urlencode({"token": token, "mailbox": user}).encode()
try:
    context = ssl.create_default_context(cafile=ca_file)
    with urllib.request.urlopen(urllib.request.Request(url, data=body), context=context, timeout=20) as answer:
        active = json.load(answer).get("active") is True
except Exception:
    sys.exit(111)  # a temporary failure: the stand-in did not answer
if not active:
    sys.exit(1)
os.environ["USER"] = user
os.execv(reply[0], reply)

#!/usr/bin/env python3
"""A local HTTPS stand-in for the Office 365 sign-in and Graph users endpoints, in the shapes of
their public API, for the lister's tests. Usage: graph_test_server.py CERT KEY PORTFILE SCENARIO.
Writes the chosen port to PORTFILE, then serves until killed. A second listener on another port
stands for another origin: the redirect scenarios send requests there, and it appends every
credential it is given (Authorization header, sign-in form) to PORTFILE.elsewhere."""
import json, ssl, sys, threading, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, PORTFILE, SCENARIO = sys.argv[1:5]
PASSWORD = "Graph-Pa55:&+ word"
USERS = [
    {"id": "11111111-aaaa-4bbb-8ccc-000000000001", "displayName": "Ann Admin",
     "mail": "admin@contoso.test", "userPrincipalName": "admin@contoso.test"},
    {"id": "11111111-aaaa-4bbb-8ccc-000000000002", "displayName": "Jörg Ünicode",
     "mail": "joerg@contoso.test", "userPrincipalName": "joerg@contoso.test"},
    {"id": "11111111-aaaa-4bbb-8ccc-000000000003", "displayName": "No Mailbox",
     "mail": None, "userPrincipalName": "nomail@contoso.test"},
    {"id": "11111111-aaaa-4bbb-8ccc-000000000004", "displayName": "Line\nBreak <<TARVOX_TAG_123START>>",
     "mail": "x@contoso.test", "userPrincipalName": "x@contoso.test"},
    {"id": "11111111-aaaa-4bbb-8ccc-000000000005", "displayName": "Eve Example",
     "mail": "eve@contoso.test", "userPrincipalName": "eve@contoso.test"},
]
PAGE = 2
state = {"tokens": 0, "throttled": False, "expired": False, "lock": threading.Lock()}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_json(self, code, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, code, target):
        self.send_response(code)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def elsewhere(self):
        return "https://127.0.0.1:%d%s" % (other.server_port, self.path)

    def record_credentials(self, body=b""):
        if self.server is not other:
            return
        with state["lock"], open(PORTFILE + ".elsewhere", "ab") as log:
            log.write(self.headers.get("Authorization", "").encode() + b"\n" + body + b"\n")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record_credentials(body)
        if SCENARIO == "token-redirect-elsewhere" and self.server is not other:
            return self.redirect(307, self.elsewhere())
        if not self.path.endswith("/oauth2/v2.0/token"):
            return self.send_json(404, {"error": "not_found"})
        form = urllib.parse.parse_qs(body.decode())
        if form.get("grant_type") != ["password"] or form.get("password") != [PASSWORD]:
            return self.send_json(400, {"error": "invalid_grant", "error_description":
                                        "AADSTS50126: Error validating credentials due to invalid username or password.\r\nTrace ID: x"})
        with state["lock"]:
            state["tokens"] += 1
            token = "token-%d" % state["tokens"]
        self.send_json(200, {"token_type": "Bearer", "expires_in": 3599, "access_token": token})

    def do_GET(self):
        self.record_credentials()
        path, _, query = self.path.partition("?")
        if self.server is not other:
            if SCENARIO == "redirect-elsewhere":
                return self.redirect(302, self.elsewhere())
            if SCENARIO == "redirect-same" and path == "/v1.0/users":
                return self.redirect(307, self.path.replace("/v1.0/users", "/v1.0/moved/users", 1))
        path = path.replace("/v1.0/moved/users", "/v1.0/users", 1)
        if path != "/v1.0/users":
            return self.send_json(404, {"error": {"code": "NotFound", "message": "no such resource"}})
        auth = self.headers.get("Authorization", "")
        with state["lock"]:
            if SCENARIO == "expired" and not state["expired"]:
                state["expired"] = True
                return self.send_json(401, {"error": {"code": "InvalidAuthenticationToken",
                                                      "message": "Access token has expired."}})
            if SCENARIO == "expired-always":  # a renewed token is refused as well
                return self.send_json(401, {"error": {"code": "InvalidAuthenticationToken",
                                                      "message": "Access token has expired."}})
            if SCENARIO == "throttle" and not state["throttled"] and "skip=" in query:
                state["throttled"] = True
                return self.send_json(429, {"error": {"code": "TooManyRequests", "message": "slow down"}},
                                      [("Retry-After", "1")])
            if SCENARIO == "forbidden":
                return self.send_json(403, {"error": {"code": "Authorization_RequestDenied",
                                                      "message": "Insufficient privileges to complete the operation."}})
        if not auth.startswith("Bearer token-"):
            return self.send_json(401, {"error": {"code": "InvalidAuthenticationToken", "message": "no token"}})
        params = urllib.parse.parse_qs(query)
        skip = int(params.get("skip", ["0"])[0])
        body = {"value": USERS[skip:skip + PAGE]}
        if skip + PAGE < len(USERS):
            host = "elsewhere.test" if SCENARIO == "foreign-link" else "127.0.0.1:%d" % self.server.server_port
            body["@odata.nextLink"] = "https://%s/v1.0/users?skip=%d" % (host, skip + PAGE)
        self.send_json(200, body)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
other = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
other.socket = context.wrap_socket(other.socket, server_side=True)
threading.Thread(target=other.serve_forever, daemon=True).start()
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_port))
import os
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()

#!/usr/bin/env python3
"""A local HTTPS stand-in for the Office 365 sign-in and Graph users endpoints, in the shapes of
their public API, for the lister's and the sign-in's tests: the authorization endpoint (it
consents at once and redirects to the loopback address with a code), the token endpoint
(authorization code with PKCE, device code, refresh token, client credentials; the password grant
is refused, as the service refuses it for accounts with multi-factor sign-in), the
device-code endpoint, Graph's users and a token introspection endpoint (RFC 7662) for Dovecot.
An application signs in with its client secret, or with a client assertion (RFC 7523) signed by
the key of the certificate registered for it (REGISTERED, a PEM file; scenario "wrong-audience"
expects the assertion for another token endpoint). GET /stats answers how many tokens each grant
gave, the last assertion and the scope of the last token. Access tokens last an hour on the
stand-in's clock (POST /advance moves it); in scenario "said-a-minute" they are said to last a
minute. POST /revoke revokes every token given so far, as an administrator can, long before the
lifetime each was said to have; with later=1 the mail server's introspection calls every token
given later inactive too; with at_mailbox=ADDRESS that revocation comes when the introspection is
first asked for that mailbox (between two mailboxes of a job), and with hold_check=1 too every later
introspection for another mailbox is answered only after a minute (a check logon held; /stats counts them as
checks_held). Introspection asked with a mailbox as well (the mail server's checkpassword script) says
whether the token may open that mailbox: the user's own token, or the application's where it
holds full access to it (APP_FULL_ACCESS). Like the service it refuses what the service refuses: a
client id the tenant did not register (REGISTERED_CLIENTS), an authorization code redeemed by another client than the one it
was given to, a redirect address other than the registered loopback one, the
client credentials grant on a multi-tenant endpoint, a scope of a resource it does not know (the
resource of a scope is its address, not a part of its text), and Graph's advanced filters without
the eventual consistency level. As the service it refuses, too: a shared authority (organizations,
common) for the public client, which is registered for its own tenant only (AADSTS50194; scenario
"multi-tenant" registers it for several organizations); a permission no administrator consented to
(scenario "no-consent": User.Read.All, AADSTS65001; in the browser the consent page "Need admin
approval" that redirects nowhere until the user returns without granting, then with the error);
a Graph property outside what the token's permission reads (User.ReadBasic.All reads the basic
profile only). Scenario "cancelled" stands for the user cancelling in the browser; scenario
"imap-off" for mailboxes whose IMAP is off (the user's own token opens none); "device-pending" for a code
never entered, "device-declined" for one declined on the code's page; "unsupported-query", "graph-fault"
and "graph-busy" for Graph refusing the list (400, 500, 429 past every pause), "gateway-fault" for a gateway's
502 page without Graph's words; "looping-page" for a next link back to
the page it is on, "varying-page" for one to the same users with a parameter that differs each time, "foreign-link" and "foreign-port-link" for one to another host or to the other origin's port, "held-page" for a second page answered only after minutes; "old-tls-graph" and "untrusted-graph" for
a Graph at the other origin that offers only TLS 1.1 or whose certificate is not trusted, "untrusted-signin" for a
sign-in service there whose certificate is not trusted; "token-busy-once" and
"token-unavailable" for a busy sign-in service (see send_busy). Graph's users
include a guest and a mail user; the list honours the filter on userType and the Exchange plan. Usage: graph_test_server.py CERT KEY PORTFILE SCENARIO [REGISTERED].
Writes the chosen port to PORTFILE, then serves until killed. A second listener on another port
stands for another origin: the redirect scenarios send requests there, and it appends every
credential it is given (Authorization header, sign-in form) to PORTFILE.elsewhere."""
import base64, hashlib, json, ssl, sys, threading, time, urllib.parse
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, PORTFILE, SCENARIO = sys.argv[1:5]
REGISTERED = sys.argv[5] if len(sys.argv) > 5 else ""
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
    # A guest from another organization, and a mail user whose mail goes elsewhere: neither has a
    # mailbox here.
    {"id": "11111111-aaaa-4bbb-8ccc-000000000006", "displayName": "Gus Guest", "userType": "Guest",
     "mail": "gus@fabrikam.test", "userPrincipalName": "gus_fabrikam.test#EXT#@contoso.test"},
    {"id": "11111111-aaaa-4bbb-8ccc-000000000007", "displayName": "Mel Mailuser", "plans": [],
     "mail": "mel@elsewhere.test", "userPrincipalName": "mel@contoso.test"},
]
# The application (client) ids the tenant registered: the public client of the users' own sign-in
# (its redirect is the loopback address) and the administrator's application.
PUBLIC_CLIENT = "pelinor-public-client"
REGISTERED_CLIENTS = {PUBLIC_CLIENT, "app-client-id"}
EXCHANGE_HOSTS = {"outlook.office.com", "outlook.office365.com", "outlook.office365.us",
                  "outlook-dod.office365.us", "partner.outlook.cn"}
GRAPH_HOSTS = {"graph.microsoft.com", "graph.microsoft.us", "dod-graph.microsoft.us",
               "microsoftgraph.chinacloudapi.cn"}
PAGE = 2
# What User.ReadBasic.All reads of a user; the other properties need User.Read.All.
BASIC_PROPERTIES = {"id", "displayName", "givenName", "surname", "mail", "userPrincipalName", "photo"}
USER_PROPERTIES = BASIC_PROPERTIES | {"userType", "assignedPlans", "accountEnabled", "jobTitle", "proxyAddresses",
                                      "mailNickname", "businessPhones", "officeLocation", "department"}
SHARED_AUTHORITIES = ("organizations", "common", "consumers")
# Delegated permissions that only an administrator consents to.
ADMIN_CONSENT = {"User.Read.All"}
CLIENT_SECRET = "app-s3cret~value"
# The mailboxes the tenant's administrator gave the application full access to.
APP_FULL_ACCESS = {"admin@contoso.test", "joerg@contoso.test", "x@contoso.test"}
SAID_A_MINUTE = 60
GRAPH = "https://graph.microsoft.com"
state = {"tokens": 0, "throttled": False, "expired": False, "lock": threading.Lock(),
         "codes": {}, "issued": {}, "refresh": {}, "grants": {}, "device_polls": 0,
         "users_pages": 0, "token_requests": 0}
# The device-code scenarios answer their polls in this order; the last answer repeats.
DEVICE_POLLS = {"device-expired": ["authorization_pending", "expired_token"], "device-now": [None], "cancelled": [None],
                "device-pending": ["authorization_pending"], "device-declined": ["authorization_pending", "authorization_declined"]}


# The resource the scopes ask for, by the address each scope names: Exchange's, Graph's, or None
# for a resource the service does not know (or scopes of two resources).
def audience(scope):
    found = set()
    for one in scope.split():
        if "://" not in one:
            continue  # offline_access, openid, ...
        host = urllib.parse.urlparse(one).hostname or ""
        # The stand-in's own address serves as Graph where a test names it as the service.
        graph = host in GRAPH_HOSTS or host == "127.0.0.1"
        found.add("https://outlook.office.com" if host in EXCHANGE_HOSTS else GRAPH if graph else None)
    return found.pop() if len(found) == 1 else None


# The Graph permissions a token's scopes name ("https://graph.microsoft.com/User.Read.All" names
# User.Read.All); ".default" stands for what the registration holds: User.Read.All.
def permissions(scope):
    named = {one.rsplit("/", 1)[-1] for one in scope.split() if "://" in one}
    return (named - {".default"}) | ({"User.Read.All"} if ".default" in named else set())


# Why the sign-in of the public client is refused before any grant, or None: a shared authority for
# an application registered for its own tenant, a permission no administrator consented to.
def public_client_refused(path, client, scope):
    if client != PUBLIC_CLIENT:
        return None
    if path.split("/")[1] in SHARED_AUTHORITIES and SCENARIO != "multi-tenant":
        return ("invalid_request", "AADSTS50194: Application '%s'(Pelinor) is not configured as a multi-tenant "
                "application. Usage of the /common endpoint is not supported for such applications created after "
                "'10/15/2018'. Use a tenant-specific endpoint or configure the application to be multi-tenant." % client)
    if SCENARIO == "no-consent" and permissions(scope) & ADMIN_CONSENT:
        return ("invalid_grant", "AADSTS65001: The user or administrator has not consented to use the application "
                "with ID '%s' named 'Pelinor'. Send an interactive authorization request for this user and resource." % client)
    return None


def user_fields(user):
    shown = {k: v for k, v in user.items() if k != "plans"}
    shown.setdefault("userType", "Member")
    shown["assignedPlans"] = user.get("plans", [{"service": "exchange", "capabilityStatus": "Enabled"}])
    return shown


# The users the $filter of the list asks for: members, with the Exchange plan enabled.
def filtered(users, query):
    wanted = query.get("$filter", [""])[0]
    shown = [user_fields(u) for u in users]
    if "userType eq 'Member'" in wanted:
        shown = [u for u in shown if u["userType"] == "Member"]
    if "assignedPlans/any" in wanted and "'exchange'" in wanted:
        shown = [u for u in shown if any(p["service"] == "exchange" and p["capabilityStatus"] == "Enabled"
                                         for p in u["assignedPlans"])]
    return shown


# The stand-in's time: the time of day, moved on by POST /advance (seconds=N) where a test lets
# time pass without waiting for it.
CLOCK = {"offset": 0}


def clock():
    return time.time() + CLOCK["offset"]


def unpadded(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


# Why the client assertion is refused, or None: the signature by the registered certificate's key,
# its thumbprints, the audience (this token endpoint), issuer and subject, and its time.
def assertion_refused(form, audience):
    if form.get("client_assertion_type") != "urn:ietf:params:oauth:client-assertion-type:jwt-bearer":
        return "AADSTS50027: Invalid client assertion type."
    parts = form.get("client_assertion", "").split(".")
    if len(parts) != 3 or not REGISTERED:
        return "AADSTS50027: JWT token is invalid or malformed."
    with open(REGISTERED, "rb") as f:
        registered = x509.load_pem_x509_certificate(f.read())
    header, claims = json.loads(unpadded(parts[0])), json.loads(unpadded(parts[1]))
    try:
        registered.public_key().verify(unpadded(parts[2]), (parts[0] + "." + parts[1]).encode(),
                                       padding.PKCS1v15(), hashes.SHA256())
    except InvalidSignature:
        return "AADSTS700027: Client assertion failed signature validation."
    if header.get("alg") != "RS256" or unpadded(header.get("x5t", "")) != registered.fingerprint(hashes.SHA1()) \
            or unpadded(header.get("x5t#S256", "")) != registered.fingerprint(hashes.SHA256()):
        return "AADSTS700027: The certificate used to sign the client assertion is not registered on the application."
    if claims.get("aud") != audience:
        return "AADSTS700016: Client assertion audience is invalid."
    if claims.get("iss") != form.get("client_id") or claims.get("sub") != form.get("client_id") or not claims.get("jti"):
        return "AADSTS700023: Client assertion issuer or subject is invalid."
    now = clock()
    if not (claims.get("nbf", now + 1000) <= now + 300 and now < claims.get("exp", 0) <= now + 3600):
        return "AADSTS700024: Client assertion is not within its valid time range."
    return None


def pkce_ok(verifier, challenge):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode() == challenge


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

    # The sign-in service busy for now: "token-busy-once" throttles the first token request (429 with
    # temporarily_unavailable), "token-unavailable" answers every one 503 without a body; each asks
    # for a second's wait.
    def send_busy(self):
        if SCENARIO == "token-busy-once":
            return self.send_json(429, {"error": "temporarily_unavailable", "error_description":
                                        "AADSTS90033: A transient error has occurred. Please try again."},
                                  [("Retry-After", "1")])
        self.send_response(503)
        self.send_header("Retry-After", "1")
        self.send_header("Content-Length", "0")
        self.end_headers()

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
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode()).items()}
        if self.path == "/advance":
            with state["lock"]:
                CLOCK["offset"] += int(form.get("seconds", "0"))
            return self.send_json(200, {"offset": CLOCK["offset"]})
        if self.path == "/revoke":
            with state["lock"]:
                if form.get("at_mailbox"):
                    # Armed only: the revocation comes as the mail server is first asked for that mailbox.
                    state["revoke_at_mailbox"] = {"later": form.get("later") == "1", "mailbox": form["at_mailbox"],
                                                  "hold_check": form.get("hold_check") == "1"}
                    return self.send_json(200, {"armed": True})
                for issued in state["issued"].values():
                    issued["until"] = min(issued["until"], clock() - 1)
                state["refuse_later"] = form.get("later") == "1"
            return self.send_json(200, {"revoked": len(state["issued"])})
        if self.path == "/introspect":
            return self.introspect(form.get("token", ""), form.get("mailbox"))
        client = form.get("client_id", "")
        if self.path.endswith("/oauth2/v2.0/token"):
            with state["lock"]:
                state["token_requests"] += 1
                busy = SCENARIO == "token-unavailable" or (SCENARIO == "token-busy-once" and state["token_requests"] == 1)
            if busy:
                return self.send_busy()
        if self.path.endswith("/oauth2/v2.0/devicecode") or self.path.endswith("/oauth2/v2.0/token"):
            if client not in REGISTERED_CLIENTS:
                return self.send_json(400, {"error": "unauthorized_client", "error_description":
                                            "AADSTS700016: Application with identifier '%s' was not found in the "
                                            "directory 'contoso'." % client})
        if self.path.endswith("/oauth2/v2.0/devicecode") or self.path.endswith("/oauth2/v2.0/token"):
            scope = form.get("scope", "")
            if form.get("grant_type") == "urn:ietf:params:oauth:grant-type:device_code":
                scope = state.get("device_scope", "")
            refused = public_client_refused(self.path, client, scope)
            if refused:
                return self.send_json(400, {"error": refused[0], "error_description": refused[1]})
        if self.path.endswith("/oauth2/v2.0/devicecode"):
            started = {"device_code": "device-code-1", "user_code": "WDJB-MJHT",
                       "verification_uri": "https://microsoft.com/devicelogin",
                       "expires_in": 900, "interval": 1 if SCENARIO in ("device-now", "cancelled", "device-pending") else 5,
                       "message": "To sign in, use a web browser to open the page "
                                  "https://microsoft.com/devicelogin and enter the code WDJB-MJHT."}
            state["device_scope"] = form.get("scope", "")  # the token's poll names none
            if SCENARIO == "device-no-interval":  # RFC 8628: the interval is optional
                del started["interval"]
            return self.send_json(200, started)
        if not self.path.endswith("/oauth2/v2.0/token"):
            return self.send_json(404, {"error": "not_found"})
        grant = form.get("grant_type")
        user, scope = form.get("username", "admin@contoso.test"), form.get("scope", "")
        refused = None
        with state["lock"]:
            if grant == "password":
                # The tenant's accounts sign in with multi-factor authentication, which the password
                # grant cannot give: the service refuses it, whatever the password.
                refused = ("AADSTS50076: Due to a configuration change made by your administrator, or because "
                           "you moved to a new location, you must use multi-factor authentication to access "
                           "'%s'.\r\nTrace ID: x" % audience(scope))
            elif grant == "authorization_code":
                code = state["codes"].pop(form.get("code", ""), None)
                if not code or code["redirect_uri"] != form.get("redirect_uri"):
                    refused = "AADSTS70000: The provided authorization code is invalid or has expired."
                elif code["client_id"] != client:
                    refused = "AADSTS70000: The provided authorization code was issued to another application."
                elif not pkce_ok(form.get("code_verifier", ""), code["challenge"]):
                    refused = "AADSTS501481: The Code_Verifier does not match the code_challenge supplied in the authorization request."
                else:
                    user = code["user"]
            elif grant == "urn:ietf:params:oauth:grant-type:device_code":
                scope = state.get("device_scope", "")
                polls = DEVICE_POLLS.get(SCENARIO, ["authorization_pending", "slow_down", None])
                answer = polls[min(state["device_polls"], len(polls) - 1)]
                state["device_polls"] += 1
                if answer:
                    return self.send_json(400, {"error": answer, "error_description": answer})
            elif grant == "refresh_token":
                kept = state["refresh"].pop(form.get("refresh_token", ""), None)
                if not kept or SCENARIO == "revoked":
                    refused = "AADSTS700082: The refresh token has expired or was revoked."
                else:
                    user = kept
            elif grant == "client_credentials":
                tenant = self.path.split("/")[1] if self.path.count("/") > 1 else ""
                if tenant in ("organizations", "common", "consumers"):
                    refused = "AADSTS50059: No tenant-identifying information found in either the request or implied by any provided credentials."
                elif "client_assertion" in form:
                    state["last_assertion"] = form["client_assertion"]
                    tenant_path = self.path if SCENARIO != "wrong-audience" else "/another-tenant/oauth2/v2.0/token"
                    refused = assertion_refused(form, "https://127.0.0.1:%d%s" % (self.server.server_port, tenant_path))
                elif form.get("client_secret") != CLIENT_SECRET:
                    refused = "AADSTS7000215: Invalid client secret provided."
                user = "app:" + form.get("client_id", "")
            else:
                return self.send_json(400, {"error": "unsupported_grant_type"})
            if not refused and audience(scope) is None:
                return self.send_json(400, {"error": "invalid_scope", "error_description":
                                            "AADSTS500011: The resource principal named in the scope '%s' was not found." % scope})
            if refused:
                return self.send_json(400, {"error": "invalid_grant", "error_description": refused})
            state["tokens"] += 1
            token = "token-%d" % state["tokens"]
            lifetime = 3599
            state["issued"][token] = {"aud": audience(scope), "user": user, "scope": scope,
                                      "until": clock() + lifetime}
            # Scenario "said-a-minute": the token is said to last SAID_A_MINUTE seconds (within the
            # margin in which a client renews), though the stand-in honours it for the whole hour.
            if SCENARIO == "said-a-minute":
                lifetime = SAID_A_MINUTE
            state["grants"][grant] = state["grants"].get(grant, 0) + 1
            state["last_scope"] = scope
            state["last_tenant"] = self.path.split("/")[1]
            answer = {"token_type": "Bearer", "expires_in": lifetime, "access_token": token, "scope": scope}
            if grant != "client_credentials" and "offline_access" in scope:
                answer["refresh_token"] = "refresh-%d" % state["tokens"]
                state["refresh"][answer["refresh_token"]] = user
        self.send_json(200, answer)

    def do_GET(self):
        self.record_credentials()
        path, _, query = self.path.partition("?")
        if self.server is not other:
            # Graph points elsewhere (the user's own sign-in in the browser is left as it is).
            if SCENARIO == "redirect-elsewhere" and not path.endswith("/oauth2/v2.0/authorize"):
                return self.redirect(302, self.elsewhere())
            if SCENARIO == "redirect-same" and path == "/v1.0/users":
                return self.redirect(307, self.path.replace("/v1.0/users", "/v1.0/moved/users", 1))
        if path.endswith("/oauth2/v2.0/authorize"):
            return self.authorize(urllib.parse.parse_qs(query))
        if path == "/stats":
            with state["lock"]:
                return self.send_json(200, dict(state["grants"], last_assertion=state.get("last_assertion", ""),
                                                 last_scope=state.get("last_scope", ""),
                                                 last_tenant=state.get("last_tenant", ""),
                                                 device_polls=state["device_polls"],
                                                 users_pages=state["users_pages"],
                                                 token_requests=state["token_requests"],
                                                 checks_held=state.get("checks_held", 0)))
        path = path.replace("/v1.0/moved/users", "/v1.0/users", 1)
        if path != "/v1.0/users":
            return self.send_json(404, {"error": {"code": "NotFound", "message": "no such resource"}})
        auth = self.headers.get("Authorization", "")
        with state["lock"]:
            state["users_pages"] += 1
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
            if SCENARIO == "unsupported-query":  # a tenant whose directory takes no advanced query
                return self.send_json(400, {"error": {"code": "Request_UnsupportedQuery", "message":
                                                      "Unsupported query."}})
            if SCENARIO == "graph-fault":
                return self.send_json(500, {"error": {"code": "generalException",
                                                      # an unpaired direction override in Graph's words
                                                      "message": "General exception \u202ewhile processing."}})
            if SCENARIO == "gateway-fault":  # a gateway before Graph answers with a page of its own
                page = b"<html><body><h1>Bad Gateway</h1></body></html>"
                self.send_response(502)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)
                return
            if SCENARIO == "graph-busy":  # throttled past every pause it asks for
                return self.send_json(429, {"error": {"code": "TooManyRequests", "message": "slow down"}},
                                      [("Retry-After", "1")])
            if SCENARIO == "forbidden":
                return self.send_json(403, {"error": {"code": "Authorization_RequestDenied",
                                                      "message": "Insufficient privileges to complete the operation."}})
        if not auth.startswith("Bearer token-"):
            return self.send_json(401, {"error": {"code": "InvalidAuthenticationToken", "message": "no token"}})
        with state["lock"]:
            issued = state["issued"].get(auth[len("Bearer "):])
        if issued and issued["aud"] != GRAPH:
            return self.send_json(401, {"error": {"code": "InvalidAuthenticationToken",
                                                  "message": "Invalid audience."}})
        params = urllib.parse.parse_qs(query)
        # The properties the request reads or filters on, against what the token's permission reads.
        used = set(filter(None, params.get("$select", [""])[0].split(",")))
        used |= {name for name in USER_PROPERTIES if name in params.get("$filter", [""])[0]}
        granted = permissions(issued["scope"]) if issued else {"User.Read.All"}
        if not granted & {"User.Read.All", "User.ReadWrite.All", "Directory.Read.All"} and used - BASIC_PROPERTIES:
            return self.send_json(403, {"error": {"code": "Authorization_RequestDenied",
                                                  "message": "Insufficient privileges to complete the operation."}})
        if "assignedPlans" in params.get("$filter", [""])[0] and (
                self.headers.get("ConsistencyLevel", "") != "eventual" or params.get("$count") != ["true"]):
            return self.send_json(400, {"error": {"code": "Request_UnsupportedQuery", "message":
                                                  "Unsupported or invalid query filter clause specified for property 'assignedPlans' of resource 'User'."}})
        users = filtered(USERS, params)
        skip = int(params.get("skip", ["0"])[0])
        if SCENARIO == "held-page" and skip:
            time.sleep(300)
        body = {"value": users[skip:skip + PAGE]}
        looping = SCENARIO in ("looping-page", "varying-page")
        if skip + PAGE < len(users) or looping:
            host = "elsewhere.test" if SCENARIO == "foreign-link" else "127.0.0.1:%d" % (
                other.server_port if SCENARIO == "foreign-port-link" else self.server.server_port)
            kept = {k: v for k, v in params.items() if k != "skip"}
            kept["skip"] = [str(skip if looping and skip else skip + PAGE)]
            if SCENARIO == "varying-page":
                kept["n"] = [str(int(params.get("n", ["0"])[0]) + 1)]
            body["@odata.nextLink"] = "https://%s/v1.0/users?%s" % (host, urllib.parse.urlencode(kept, doseq=True))
        self.send_json(200, body)

    # RFC 7662: whether the token is one the service gave, and for whom.
    def introspect(self, token, mailbox=None):
        with state["lock"]:
            armed = state.get("revoke_at_mailbox")
            if armed and mailbox is not None and mailbox.lower() == armed["mailbox"].lower():
                for issued in state["issued"].values():
                    issued["until"] = min(issued["until"], clock() - 1)
                state["refuse_later"] = armed["later"]
                state["revoke_at_mailbox"] = None
                if armed["hold_check"]:
                    state["hold_checks_but"] = armed["mailbox"].lower()
            held = mailbox is not None and state.get("hold_checks_but") not in (None, mailbox.lower())
            if held:
                state["checks_held"] = state.get("checks_held", 0) + 1
            issued = state["issued"].get(token)
        if held:
            time.sleep(60)
        if not issued or issued["until"] < clock() or state.get("refuse_later"):
            return self.send_json(200, {"active": False})
        if mailbox is not None:
            user = issued["user"]
            allowed = user == mailbox or (user.startswith("app:") and mailbox in APP_FULL_ACCESS)
            if SCENARIO == "imap-off" and not user.startswith("app:"):
                allowed = False  # IMAP is off for the users' mailboxes (Set-CASMailbox -ImapEnabled)
            if not allowed or issued["aud"] == GRAPH:
                return self.send_json(200, {"active": False})
        return self.send_json(200, {"active": True, "aud": issued["aud"], "username": issued["user"],
                                    "scope": issued["scope"], "token_type": "Bearer"})

    # Consents at once: the code goes to the loopback redirect address with the state.
    def authorize(self, params):
        one = {k: v[0] for k, v in params.items()}
        if one.get("client_id") not in REGISTERED_CLIENTS:
            return self.send_json(400, {"error": "unauthorized_client", "error_description":
                                        "AADSTS700016: Application with identifier '%s' was not found in the "
                                        "directory 'contoso'." % one.get("client_id", "")})
        # The registered redirect is http://127.0.0.1: any port of the loopback address (RFC 8252),
        # no other host or path.
        target = urllib.parse.urlparse(one.get("redirect_uri", ""))
        if one.get("client_id") != PUBLIC_CLIENT or target.scheme != "http" or target.hostname != "127.0.0.1" \
                or target.path not in ("",) or target.query or target.fragment:
            return self.send_json(400, {"error": "invalid_request", "error_description":
                                        "AADSTS50011: The redirect URI '%s' specified in the request does not match "
                                        "the redirect URIs configured for the application." % one.get("redirect_uri", "")})
        if one.get("response_type") != "code" or one.get("code_challenge_method") != "S256" \
                or not one.get("code_challenge"):
            return self.send_json(400, {"error": "invalid_request"})
        # The service shows these in the browser's page and sends nothing back, as for a redirect
        # not registered; a consent refused or a cancel goes back to the redirect with the error.
        refused = public_client_refused(self.path, one.get("client_id"), one.get("scope", ""))
        if refused and refused[0] == "invalid_request":
            return self.send_json(400, {"error": refused[0], "error_description": refused[1]})
        # The service shows its consent page ("Need admin approval") and redirects nowhere until the user
        # chooses to return without granting: ?consent=return stands for that choice.
        if refused and one.get("consent") != "return":
            body = ("<html><body><h1>Need admin approval</h1><p>Pelinor needs permission to access resources in "
                    "your organization that only an admin can grant.</p><a href=\"?%s&consent=return\">Return to "
                    "the application without granting consent</a></body></html>" %
                    urllib.parse.urlencode(one)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return self.wfile.write(body)
        if refused or SCENARIO == "cancelled":
            error, description = ("consent_required", refused[1]) if refused else (
                "access_denied", "AADSTS65004: User declined to consent to access the app.")
            query = urllib.parse.urlencode({"error": error, "error_description": description,
                                            "state": one.get("state", "")})
            return self.redirect(302, one["redirect_uri"] + "?" + query)
        with state["lock"]:
            state["tokens"] += 1
            code = "code-%d" % state["tokens"]
            state["codes"][code] = {"challenge": one["code_challenge"], "redirect_uri": one["redirect_uri"],
                                    "client_id": one["client_id"], "user": one.get("login_hint", "admin@contoso.test")}
        query = urllib.parse.urlencode({"code": code, "state": one.get("state", "")})
        self.redirect(302, one["redirect_uri"] + "?" + query)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
other = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
# The other origin stands for a Graph named in the settings that offers only TLS 1.1, or whose
# certificate no authority of the program's vouches for; its port goes to PORTFILE.other.
other_context = context
if SCENARIO == "old-tls-graph":
    other_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    other_context.set_ciphers("DEFAULT:@SECLEVEL=0")
    other_context.minimum_version = ssl.TLSVersion.TLSv1
    other_context.maximum_version = ssl.TLSVersion.TLSv1_1
    other_context.load_cert_chain(CERT, KEY)
elif SCENARIO in ("untrusted-graph", "untrusted-signin"):
    import subprocess, tempfile
    folder = tempfile.mkdtemp()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", folder + "/key.pem", "-out", folder + "/cert.pem"], check=True, capture_output=True)
    other_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    other_context.load_cert_chain(folder + "/cert.pem", folder + "/key.pem")
other.socket = other_context.wrap_socket(other.socket, server_side=True)
threading.Thread(target=other.serve_forever, daemon=True).start()
with open(PORTFILE + ".other", "w") as f:
    f.write(str(other.server_port))
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_port))
import os
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()

/*
 * Connects to an LDAP directory through libldap, logs on by a simple bind or by Kerberos, and runs
 * paged searches that list Exchange servers and the mailboxes homed on them. Connect checks and
 * rebuilds the address, creates the handle, attaches it to m_watch and applies the TLS rules; both
 * Open overloads and OpenWithKerberos call it first, and Search, ListServers and ListMailboxes
 * need the handle it leaves. Each blocking libldap call runs through m_watch.Run, and GaveUp turns
 * a stop or a timeout into a message. Every logon failure fills *error and closes the handle, so
 * the connection is either open and bound or has no handle.
 */
#include "companions/dirquery/DirectoryConnection.h"

#include "platform/Settings.h"
#include "util/HostNames.h"

#include <ldap.h>

#include <algorithm>
#include <arpa/inet.h>

#include <memory>
#include <vector>

namespace dirquery {

namespace {
constexpr int kDefaultPageSize = 200;
// Used both as the network timeout and as the time limit of each search call.
constexpr int kTimeoutSeconds = DirectoryConnection::kTimeoutSeconds;
// Far beyond any real directory (two million entries at the default page size): a server that
// never stops handing out new cookies ends here.
constexpr int kMaxPages = 10000;

// Gives the handle a TLS context of its own that takes TLS 1.2 at least and, with demand, a
// valid server certificate. A new handle shares the process's context and none of its file
// settings, so the user's authorities, client certificate and limits are carried over first.
bool ApplyTlsSettings(LDAP* ldap, bool demand) {
  // A value the process has not set is skipped; any value the handle refuses fails the whole TLS
  // setup, so the caller never connects with half the user's settings.
  for (const int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR, LDAP_OPT_X_TLS_CERTFILE,
                           LDAP_OPT_X_TLS_KEYFILE, LDAP_OPT_X_TLS_CRLFILE, LDAP_OPT_X_TLS_CIPHER_SUITE}) {
    char* value = nullptr;
    // A null handle reads the process-wide defaults; the returned string must be released with
    // ldap_memfree.
    if (ldap_get_option(nullptr, option, &value) != LDAP_OPT_SUCCESS || !value) continue;
    const int rc = ldap_set_option(ldap, option, value);
    ldap_memfree(value);
    if (rc != LDAP_OPT_SUCCESS) return false;
  }
  // libldap over GnuTLS takes no lowest version of its own: its priority string leaves the old
  // ones out.
  char* package = nullptr;
  const bool gnutls = ldap_get_option(nullptr, LDAP_OPT_X_TLS_PACKAGE, &package) == LDAP_OPT_SUCCESS && package &&
                      qstricmp(package, "GnuTLS") == 0;
  if (package) ldap_memfree(package);
  if (gnutls) {
    char* suite = nullptr;
    ldap_get_option(nullptr, LDAP_OPT_X_TLS_CIPHER_SUITE, &suite);
    // With no suite configured this yields "NORMAL:-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1"; a
    // configured suite is kept and the same exclusions are appended to it.
    const QByteArray priorities = QByteArray(suite && *suite ? suite : "NORMAL") + ":-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1";
    if (suite) ldap_memfree(suite);
    if (ldap_set_option(ldap, LDAP_OPT_X_TLS_CIPHER_SUITE, priorities.constData()) != LDAP_OPT_SUCCESS) return false;
  }
  int minimum = 0;
  ldap_get_option(nullptr, LDAP_OPT_X_TLS_PROTOCOL_MIN, &minimum);
  // A process minimum above TLS 1.2, such as TLS 1.3, is kept; anything lower is raised to TLS
  // 1.2.
  minimum = std::max(minimum, int(LDAP_OPT_X_TLS_PROTOCOL_TLS1_2));
  if (ldap_set_option(ldap, LDAP_OPT_X_TLS_PROTOCOL_MIN, &minimum) != LDAP_OPT_SUCCESS) return false;
  int check = LDAP_OPT_X_TLS_DEMAND;
  // Only without demand, as for a loopback address, does the process's own certificate rule apply;
  // otherwise the check is always DEMAND.
  if (!demand) ldap_get_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &check);
  const int client = 0;
  // NEWCTX must come last: the handle's new client context (0 means client) is built from the
  // options set above, and options set after it would not reach it.
  return ldap_set_option(ldap, LDAP_OPT_X_TLS_REQUIRE_CERT, &check) == LDAP_OPT_SUCCESS &&
         ldap_set_option(ldap, LDAP_OPT_X_TLS_NEWCTX, &client) == LDAP_OPT_SUCCESS;
}

// The TLS version the directory at url agrees on when older ones are allowed ("TLS1.1"), asked
// on a link of its own that sends nothing but the handshake (and StartTLS), under the logon's
// watch; empty where none.
QString OfferedTlsVersion(const QString& url, bool startTls, DirectoryLinkWatch* watch) {
  LDAP* probe = nullptr;
  if (ldap_initialize(&probe, url.toUtf8().constData()) != LDAP_SUCCESS) return {};
  watch->Attach(probe);
  // The probe accepts TLS 1.0 and any certificate so that a handshake with an old server completes
  // and its version can be read; no bind is sent, so no password travels.
  const int v3 = LDAP_VERSION3, oldest = LDAP_OPT_X_TLS_PROTOCOL_TLS1_0, never = LDAP_OPT_X_TLS_NEVER, client = 0;
  timeval timeout{kTimeoutSeconds, 0};
  ldap_set_option(probe, LDAP_OPT_PROTOCOL_VERSION, &v3);
  ldap_set_option(probe, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  ldap_set_option(probe, LDAP_OPT_X_TLS_PROTOCOL_MIN, &oldest);
  ldap_set_option(probe, LDAP_OPT_X_TLS_REQUIRE_CERT, &never);
  ldap_set_option(probe, LDAP_OPT_X_TLS_NEWCTX, &client);
  QString version;
  // Runs under the same watch as the logon, so a stop request or timeout ends the probe too; any
  // failure leaves version empty.
  if (watch->Run([&] { return startTls ? ldap_start_tls_s(probe, nullptr, nullptr) : ldap_connect(probe); }) ==
      LDAP_SUCCESS) {
    char* name = nullptr;
    if (ldap_get_option(probe, LDAP_OPT_X_TLS_VERSION, &name) == LDAP_OPT_SUCCESS && name) {
      version = QString::fromLatin1(name);
      ldap_memfree(name);
    }
  }
  // The probe is unbound and the watch forgets it on every path after initialisation.
  ldap_unbind_ext_s(probe, nullptr, nullptr);
  watch->Forget();
  return version;
}

// Where a TLS handshake failed because the directory offers only a version older than TLS 1.2,
// says so naming it; else empty.
QString TooOldTls(const QString& url, bool startTls, const QString& domain, DirectoryLinkWatch* watch) {
  const QString version = OfferedTlsVersion(url, startTls, watch);
  QString plain = version;
  // Drops the 'v', so a name such as "TLSv1.1" compares equal to "TLS1.1".
  plain.remove(QLatin1Char('v'));
  // An empty version, TLS 1.2 or anything newer gives an empty result, so the caller falls back to
  // its general message.
  if (!plain.startsWith(QLatin1String("SSL")) && plain != QLatin1String("TLS1.0") && plain != QLatin1String("TLS1.1")) return {};
  return QStringLiteral("The directory of \"%1\" (%2) offers only %3, and TLS 1.2 at least is needed to protect the "
                        "password: the password was not sent. Ask the directory's administrator to turn on TLS 1.2 or 1.3.")
      .arg(domain, url, version);
}

bool IsLoopbackHost(const QString& host) {
  // Only the literal name localhost counts; no other host name is resolved.
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  const QByteArray text = host.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct UrlParts {
  bool valid = false;
  bool encrypted = false;  // ldaps://
  bool loopback = false;
  QString url;             // scheme://host[:port], the one address the connection is given
};

// An address holds one host: libldap takes spaces and commas as separators of a list of
// addresses, so such text is refused, and the address connected to is rebuilt from the host
// and port judged here.
UrlParts ParseUrl(const QString& url) {
  UrlParts parts;
  for (const QChar c : url)
    if (c.isSpace() || c == QLatin1Char(',') || c.unicode() < 0x20) return parts;
  LDAPURLDesc* description = nullptr;
  // A parse failure returns parts with valid still false.
  if (ldap_url_parse(url.toUtf8().constData(), &description) != LDAP_URL_SUCCESS) return parts;
  const QString scheme = QString::fromUtf8(description->lud_scheme ? description->lud_scheme : "").toLower();
  const QString host = QString::fromUtf8(description->lud_host ? description->lud_host : "");
  const int port = description->lud_port;
  ldap_free_urldesc(description);
  // Only ldap and ldaps, one host that passes IsSingleHost and a port from 0 to 65535 are
  // accepted.
  if ((scheme != QLatin1String("ldap") && scheme != QLatin1String("ldaps")) || !IsSingleHost(host, false) ||
      port < 0 || port > 65535)
    return parts;
  parts.valid = true;
  parts.encrypted = scheme == QLatin1String("ldaps");
  parts.loopback = IsLoopbackHost(host);
  parts.url = scheme + QLatin1String("://") + (host.contains(QLatin1Char(':')) ? '[' + host + ']' : host) +
              (port > 0 ? ':' + QString::number(port) : QString());
  return parts;
}

QString BaseDnOfDomain(const QString& domain) {
  QStringList parts;
  // Empty labels are skipped, so "corp.example." gives "dc=corp,dc=example".
  for (const QString& label : domain.split('.', Qt::SkipEmptyParts))
    parts << "dc=" + label;
  return parts.join(',');
}
}  // namespace

bool NeedsStartTls(const QString& url) {
  const UrlParts parts = ParseUrl(url);
  return parts.valid && !parts.encrypted && !parts.loopback;
}

bool DemandsCertificate(const QString& url) {
  const UrlParts parts = ParseUrl(url);
  // An invalid address counts as demanding, so only a valid loopback address relaxes the
  // certificate check.
  return !parts.valid || !parts.loopback;
}

DirectoryLocation DirectoryLocation::ForDomain(const QString& domain) {
  const QString key = domain.trimmed().toLower();
  const AppSettings settings;
  DirectoryLocation location;
  location.url = settings.GetProfileString("Directory", key, "ldap://" + key);
  location.baseDn = settings.GetProfileString("Directory", key + "/BaseDn", BaseDnOfDomain(key));
  return location;
}

QString EscapeFilterValue(const QString& value) {
  QString escaped;
  escaped.reserve(value.size());
  // Each character that has a meaning in a search filter becomes a backslash and two hex digits:
  // "a*(b)" becomes "a\2a\28b\29".
  for (const QChar c : value) {
    switch (c.unicode()) {
      case '\\': escaped += QLatin1String("\\5c"); break;
      case '*': escaped += QLatin1String("\\2a"); break;
      case '(': escaped += QLatin1String("\\28"); break;
      case ')': escaped += QLatin1String("\\29"); break;
      case 0: escaped += QLatin1String("\\00"); break;
      default: escaped += c;
    }
  }
  return escaped;
}

QString DirectoryConnection::Entry::Value(const char* name) const {
  // Attribute names match without regard to case; an attribute that is present but has no values
  // is passed over, and the result is the first value or an empty string.
  for (const auto& [attribute, values] : attributes)
    if (attribute.compare(QLatin1String(name), Qt::CaseInsensitive) == 0 && !values.isEmpty())
      return values.first();
  return {};
}

DirectoryConnection::~DirectoryConnection() { Close(); }

QString DirectoryConnection::Describe(int code) const {
  return QString::fromUtf8(ldap_err2string(code));
}

bool DirectoryConnection::Open(const QString& domain, const QString& userName,
                               const QString& password, QString* error) {
  // A domain that does not pass SingleHostProblem is refused before any connection is made, with
  // the problem text appended to "The domain ".
  if (const QString problem = SingleHostProblem(domain.trimmed()); !problem.isEmpty()) {
    *error = QStringLiteral("The domain ") + problem;
    return false;
  }
  const QString host = WithoutRootDot(domain.trimmed());
  // The same cleaned domain picks the directory location and names the directory in messages.
  return Open(DirectoryLocation::ForDomain(host), host, userName, password, error);
}

bool DirectoryConnection::Connect(const DirectoryLocation& location, const QString& domain, QString* error) {
  // Drops any earlier handle first, so calling Open again replaces the old connection.
  Close();
  m_domain = domain.trimmed();
  m_url = location.url;
  m_baseDn = location.baseDn;
  const UrlParts url = ParseUrl(m_url);
  if (!url.valid) {
    *error = QStringLiteral("The directory address \"%1\" of the domain \"%2\" is not valid: it must be "
                            "ldap:// or ldaps:// followed by one host name or address and an optional port.")
                 .arg(m_url, m_domain);
    return false;
  }
  // From here on the rebuilt address is used for the handle, the TLS checks and every message.
  m_url = url.url;
  // ldap_initialize only prepares the handle and makes no connection, so the options below still
  // apply to the first one; if the watch cannot attach, the new handle is unbound.
  if (ldap_initialize(&m_ldap, m_url.toUtf8().constData()) != LDAP_SUCCESS || !m_watch.Attach(m_ldap)) {
    if (m_ldap) ldap_unbind_ext_s(m_ldap, nullptr, nullptr);
    m_ldap = nullptr;
    *error = QStringLiteral("Cannot connect to the directory of \"%1\" (%2).").arg(m_domain, m_url);
    return false;
  }
  // The user's ldaprc or LDAPTLS_REQCERT may relax the check: beyond this machine the server
  // must prove who it is.
  const bool tls = url.encrypted || NeedsStartTls(m_url);
  // A TLS setup that fails closes the handle, so nothing is ever sent over a link whose
  // certificate rules were not set.
  if (tls && !ApplyTlsSettings(m_ldap, DemandsCertificate(m_url))) {
    *error = QStringLiteral("The directory of \"%1\" (%2) cannot be reached with a checked "
                            "certificate: the TLS settings cannot be applied.")
                 .arg(m_domain, m_url);
    Close();
    return false;
  }
  const int version = LDAP_VERSION3;
  ldap_set_option(m_ldap, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Referrals are not followed, so every operation stays on the one host that was checked.
  ldap_set_option(m_ldap, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval timeout{kTimeoutSeconds, 0};
  ldap_set_option(m_ldap, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  // The network timeout limits connecting; LDAP_OPT_TIMEOUT limits synchronous operations.
  ldap_set_option(m_ldap, LDAP_OPT_TIMEOUT, &timeout);
  return true;
}

namespace {

// GSSAPI asks nothing through the interaction callback: the ticket says who the user is.
int NoInteraction(LDAP*, unsigned, void*, void*) { return LDAP_SUCCESS; }

}  // namespace

bool DirectoryConnection::OpenWithKerberos(const DirectoryLocation& location, const QString& domain, QString* error) {
  if (!Connect(location, domain, error)) return false;
  // The service is named after the host as written in the address, never a reverse lookup.
  ldap_set_option(m_ldap, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  // The bind runs under the watch so a stop request or timeout can end it; NoInteraction answers
  // any prompt without input.
  const int rc = m_watch.Run([this] {
    return ldap_sasl_interactive_bind_s(m_ldap, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET, &NoInteraction, nullptr);
  });
  if (rc == LDAP_SUCCESS) return true;
  // false: Kerberos sends no password, so the stopped or timed-out message gets no note about one.
  if (GaveUp(false, error)) return false;
  char* diagnostic = nullptr;
  ldap_get_option(m_ldap, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic);
  // The server's own diagnostic text is preferred; the generic text of the code is used only when
  // there is none.
  const QString detail = diagnostic && *diagnostic ? QString::fromUtf8(diagnostic) : Describe(rc);
  if (diagnostic) ldap_memfree(diagnostic);
  // Connection-type codes are reported as unreachable; any other code is reported as a refused
  // logon.
  if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT)
    *error = QStringLiteral("Cannot connect to the directory of \"%1\" (%2): %3.").arg(m_domain, m_url, detail);
  else
    *error = QStringLiteral("The directory of \"%1\" refused the Kerberos logon: %2.").arg(m_domain, detail);
  Close();
  return false;
}

bool DirectoryConnection::Open(const DirectoryLocation& location, const QString& domain,
                               const QString& userName, const QString& password, QString* error) {
  if (!Connect(location, domain, error)) return false;
  // Encryption is set up before the user lookup and bind, so on a remote plain address neither the
  // account name nor the password is sent in clear.
  if (NeedsStartTls(m_url)) {
    const int rc = m_watch.Run([this] { return ldap_start_tls_s(m_ldap, nullptr, nullptr); });
    if (rc != LDAP_SUCCESS) {
      if (GaveUp(true, error)) return false;
      // Only after a failed handshake is the separate probe run, to tell an old-TLS server apart
      // from other failures.
      if (const QString old = TooOldTls(m_url, true, m_domain, &m_watch); !old.isEmpty()) {
        *error = old;
        Close();
        return false;
      }
      // A failed handshake: most often a certificate this machine does not trust.
      const QString reason = rc == LDAP_CONNECT_ERROR
                                 ? Describe(rc) + ": the server's certificate is not trusted"
                                 : Describe(rc);
      *error = QStringLiteral("The directory of \"%1\" (%2) offers no encrypted connection (%3); "
                              "the password was not sent.")
                   .arg(m_domain, m_url, reason);
      Close();
      return false;
    }
  }

  QStringList namesakes;
  // The lookup runs on the encrypted connection before any bind, so it is anonymous where the
  // directory permits it.
  const QString dn = FindUserDn(userName.trimmed(), m_domain, &namesakes);
  // true: the password has not been sent yet, so the message says so.
  if (GaveUp(true, error)) return false;
  // FindUserDn fills namesakes only when the search does not find exactly one entry, so more than
  // one here means the name is ambiguous.
  if (namesakes.size() > 1) {
    // One entry's account name may be another's principal name: the password goes to neither.
    *error = QStringLiteral("\"%1\" names %2 entries of the directory of \"%3\" (%4), so the logon cannot tell which "
                            "one is yours; the password was not sent. Type your address or the full name (DN) of "
                            "your entry.")
                 .arg(userName.trimmed(), QString::number(namesakes.size()), m_domain,
                      namesakes.join(QStringLiteral("; ")));
    Close();
    return false;
  }
  // The bytes stay alive in secret for the whole bind, since credentials only points into them.
  const QByteArray secret = password.toUtf8();
  berval credentials{static_cast<ber_len_t>(secret.size()), const_cast<char*>(secret.data())};
  const int rc = m_watch.Run([&] {
    return ldap_sasl_bind_s(m_ldap, dn.toUtf8().constData(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
  });
  // An empty password never counts as a logon, even when the server accepts the bind; it falls
  // through and is reported as a refused user name or password.
  if (rc == LDAP_SUCCESS && !secret.isEmpty()) return true;
  if (GaveUp(false, error)) return false;
  // Only on ldaps, where TLS is part of connecting, can a server-down or connect error mean an old
  // TLS version, so only then is the probe run.
  const bool ldaps = ParseUrl(m_url).encrypted;
  const QString old =
      ldaps && (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR) ? TooOldTls(m_url, false, m_domain, &m_watch) : QString();
  if (!old.isEmpty())
    *error = old;
  else if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT)
    *error = QStringLiteral("Cannot connect to the directory of \"%1\" (%2): %3.")
                 .arg(m_domain, m_url, Describe(rc));
  else if (rc == LDAP_INVALID_CREDENTIALS || rc == LDAP_INVALID_DN_SYNTAX || secret.isEmpty())
    *error = QStringLiteral("The directory of \"%1\" refused the user name or password.")
                 .arg(m_domain);
  else
    *error = QStringLiteral("The directory of \"%1\" refused the logon: %2.")
                 .arg(m_domain, Describe(rc));
  Close();
  return false;
}

// An account name is looked up (anonymously, where the directory allows it) to find the DN to
// bind with; a DN is used as it is, and a name no entry carries is offered as user@domain, which
// Active Directory accepts for a simple bind. A name several entries carry (one's account name,
// another's principal name or address) is none of theirs: their DNs go to *namesakes.
QString DirectoryConnection::FindUserDn(const QString& userName, const QString& domain, QStringList* namesakes) {
  // Any name with '=' is taken as a DN and bound with as it is, without a search.
  if (userName.contains('=')) return userName;
  const QString value = EscapeFilterValue(userName);
  const QString filter = QStringLiteral(
      "(|(sAMAccountName=%1)(uid=%1)(userPrincipalName=%1)(mail=%1))").arg(value);
  QList<Entry> entries;
  QString ignored;
  // "1.1" requests no attributes, only DNs; a failed search is ignored and leads to the
  // user@domain fallback below.
  if (Search(m_baseDn, filter, {"1.1"}, &entries, &ignored) && entries.size() == 1)
    return entries.first().dn;
  for (const Entry& entry : entries) *namesakes << entry.dn;
  return userName.contains('@') ? userName : userName + "@" + domain;
}

void DirectoryConnection::Close() {
  // The handle is set to null and the watch forgets it, so a second call does nothing more.
  if (m_ldap) ldap_unbind_ext_s(m_ldap, nullptr, nullptr);
  m_ldap = nullptr;
  m_watch.Forget();
}

bool DirectoryConnection::GaveUp(bool passwordWithheld, QString* error) {
  // A stop request is checked before the timeout, so a stopped logon is reported as stopped even
  // if the time also ran out.
  if (m_watch.Stopped())
    *error = QStringLiteral("The directory logon of \"%1\" (%2) was stopped by the user.").arg(m_domain, m_url);
  else if (m_watch.TimedOut())
    *error = Unanswered();
  else
    return false;
  if (passwordWithheld) *error += QStringLiteral(" The password was not sent.");
  Close();
  return true;
}

QString DirectoryConnection::Unanswered() const {
  // Answered tells apart a server that went silent partway through from one that took the
  // connection but never answered.
  const QString text = m_watch.Answered()
                           ? QStringLiteral("The directory server at %1 (the directory of \"%2\") stopped answering: no "
                                            "answer came within %3 seconds.")
                           : QStringLiteral("The directory server at %1 (the directory of \"%2\") accepted the connection "
                                            "but did not answer within %3 seconds.");
  return text.arg(m_url, m_domain, QString::number(m_watch.TimeoutSeconds()));
}

bool DirectoryConnection::Search(const QString& base, const QString& filter,
                                 const QStringList& attributes, QList<Entry>* entries,
                                 QString* error) {
  if (!m_ldap) {
    *error = "The directory is not connected.";
    return false;
  }
  // Cleared for each search; set below only when the search failed for a connection reason and was
  // not stopped.
  m_serverDown = false;
  const int pageSize =
      AppSettings().GetProfileInt("Directory", "PageSize", kDefaultPageSize);
  // The pointers are taken only after every array is stored, so they all point into the vector's
  // final contents; the list ends with a null pointer as libldap needs.
  std::vector<QByteArray> attributeBytes;
  std::vector<char*> attributeList;
  for (const QString& attribute : attributes) attributeBytes.push_back(attribute.toUtf8());
  for (QByteArray& bytes : attributeBytes) attributeList.push_back(bytes.data());
  attributeList.push_back(nullptr);

  // A null cookie asks for the first page; each later page sends the cookie the previous answer
  // returned.
  berval* cookie = nullptr;
  const auto freeCookie = [&cookie] {
    if (cookie) ber_bvfree(cookie);
    cookie = nullptr;
  };
  for (int page = 1;; ++page) {
    if (m_watch.Stopped()) {
      freeCookie();
      *error = QStringLiteral("The directory search of \"%1\" was stopped by the user.").arg(m_domain);
      return false;
    }
    // Checked before each request: page 10001 is never asked for.
    if (page > kMaxPages) {
      freeCookie();
      *error = QStringLiteral("The directory search of \"%1\" was ended after %2 pages of results: the directory "
                              "kept offering more.").arg(m_domain, QString::number(kMaxPages));
      return false;
    }
    LDAPControl* pageControl = nullptr;
    // A page size of zero or less from the settings falls back to 200.
    int rc = ldap_create_page_control(m_ldap, pageSize > 0 ? pageSize : kDefaultPageSize, cookie,
                                      0, &pageControl);
    if (rc != LDAP_SUCCESS) {
      freeCookie();
      *error = "Cannot page the directory search: " + Describe(rc);
      return false;
    }
    LDAPControl* controls[] = {pageControl, nullptr};
    timeval timeout{kTimeoutSeconds, 0};
    LDAPMessage* result = nullptr;
    rc = m_watch.Run([&] {
      return ldap_search_ext_s(m_ldap, base.toUtf8().constData(), LDAP_SCOPE_SUBTREE, filter.toUtf8().constData(),
                               attributeList.data(), 0, controls, nullptr, &timeout, LDAP_NO_LIMIT, &result);
    });
    ldap_control_free(pageControl);
    // Frees the result on every path out of this page, including the early returns below.
    std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> holder(result, ldap_msgfree);
    // A failing code that still came with a result goes on to be read below, so entries the server
    // did return are kept and its error is taken from the result.
    if (rc != LDAP_SUCCESS && !result) {
      freeCookie();
      // A timeout noticed by the watch counts as the server being down even when libldap reports
      // another code.
      m_serverDown = !m_watch.Stopped() &&
                     (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT || m_watch.TimedOut());
      if (m_watch.Stopped())
        *error = QStringLiteral("The directory search of \"%1\" was stopped by the user.").arg(m_domain);
      else if (m_watch.TimedOut())
        *error = Unanswered();
      else
        *error = QStringLiteral("The directory search of \"%1\" failed: %2.").arg(m_domain, Describe(rc));
      return false;
    }
    // Entries are appended across pages, so those of earlier pages stay in *entries when a later
    // page fails.
    for (LDAPMessage* message = ldap_first_entry(m_ldap, result); message;
         message = ldap_next_entry(m_ldap, message)) {
      Entry entry;
      char* dn = ldap_get_dn(m_ldap, message);
      entry.dn = QString::fromUtf8(dn ? dn : "");
      ldap_memfree(dn);
      BerElement* position = nullptr;
      for (char* name = ldap_first_attribute(m_ldap, message, &position); name;
           name = ldap_next_attribute(m_ldap, message, position)) {
        QStringList values;
        if (berval** raw = ldap_get_values_len(m_ldap, message, name)) {
          for (berval** value = raw; *value; ++value)
            values << QString::fromUtf8((*value)->bv_val, static_cast<int>((*value)->bv_len));
          ldap_value_free_len(raw);
        }
        entry.attributes.append({QString::fromUtf8(name), values});
        ldap_memfree(name);
      }
      if (position) ber_free(position, 0);
      entries->append(entry);
    }

    int code = LDAP_SUCCESS;
    char* message = nullptr;
    LDAPControl** returned = nullptr;
    // The last argument is 0 so the result is not freed here; holder frees it.
    rc = ldap_parse_result(m_ldap, result, &code, nullptr, &message, nullptr, &returned, 0);
    const QString text = QString::fromUtf8(message ? message : "");
    ldap_memfree(message);
    // A search the server ended with an error fails as a whole, with the server's text added in
    // brackets when it gave one.
    if (rc != LDAP_SUCCESS || code != LDAP_SUCCESS) {
      if (returned) ldap_controls_free(returned);
      freeCookie();
      const int failure = rc != LDAP_SUCCESS ? rc : code;
      *error = QStringLiteral("The directory search of \"%1\" failed: %2%3.")
                   .arg(m_domain, Describe(failure), text.isEmpty() ? "" : " (" + text + ")");
      return false;
    }
    // The cookie that was sent is copied before being freed, to compare with the one the server
    // returns.
    const QByteArray sent = cookie ? QByteArray(cookie->bv_val, static_cast<qsizetype>(cookie->bv_len)) : QByteArray();
    freeCookie();
    LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
    ber_int_t estimate = 0;
    berval next{0, nullptr};
    // A missing page control or an empty cookie means this was the last page.
    if (response && ldap_parse_pageresponse_control(m_ldap, response, &estimate, &next) ==
                        LDAP_SUCCESS && next.bv_len > 0) {
      cookie = ber_bvdup(&next);
      ber_memfree(next.bv_val);
    } else if (next.bv_val) {
      ber_memfree(next.bv_val);
    }
    if (returned) ldap_controls_free(returned);
    if (!cookie) return true;
    // The same cookie again asks for the same page again: the search would never end.
    if (sent == QByteArray(cookie->bv_val, static_cast<qsizetype>(cookie->bv_len))) {
      freeCookie();
      *error = QStringLiteral("The directory search of \"%1\" was ended: the directory answered page %2 with the "
                              "same position it was asked from, so the list would never end.")
                   .arg(m_domain, QString::number(page));
      return false;
    }
  }
}

bool DirectoryConnection::ListServers(QList<DirectoryServer>* servers, QString* error) {
  QList<Entry> entries;
  if (!Search(m_baseDn, "(objectClass=msExchExchangeServer)",
              {"cn", "serialNumber", "networkAddress", "legacyExchangeDN"}, &entries, error))
    return false;
  for (const Entry& entry : entries) {
    DirectoryServer server;
    server.name = entry.Value("cn");
    server.version = entry.Value("serialNumber");
    server.legacyDn = entry.Value("legacyExchangeDN");
    // The text after the last colon is the address; with no colon lastIndexOf gives -1, so the
    // whole text is kept, and with no value the entry's DN is used.
    QString address = entry.Value("networkAddress");
    const int colon = address.lastIndexOf(':');
    server.address = address.isEmpty() ? entry.dn : address.mid(colon + 1);
    servers->append(server);
  }
  return true;
}

bool DirectoryConnection::ListMailboxes(const DirectoryServer& server,
                                        QList<DirectoryMailbox>* mailboxes, QString* error) {
  // The legacy DN matches the home-server value exactly; without it any value ending in "/cn=" and
  // the escaped server name matches, the '*' being a filter wildcard.
  const QString homeFilter =
      server.legacyDn.isEmpty()
          ? QStringLiteral("(msExchHomeServerName=*/cn=%1)").arg(EscapeFilterValue(server.name))
          : QStringLiteral("(msExchHomeServerName=%1)").arg(EscapeFilterValue(server.legacyDn));
  QList<Entry> entries;
  // Only entries with a mail value count as mailboxes.
  if (!Search(m_baseDn, "(&(mail=*)" + homeFilter + ")",
              {"displayName", "cn", "legacyExchangeDN", "userPrincipalName", "mail",
               "msExchHomeServerName", "msExchArchiveName", "sAMAccountName", "uid"},
              &entries, error))
    return false;
  for (const Entry& entry : entries) {
    DirectoryMailbox mailbox;
    mailbox.displayName = entry.Value("displayName");
    // Falls back to cn when there is no display name, and to uid when there is no account name.
    if (mailbox.displayName.isEmpty()) mailbox.displayName = entry.Value("cn");
    mailbox.exchangeDn = entry.Value("legacyExchangeDN");
    mailbox.principalName = entry.Value("userPrincipalName");
    mailbox.email = entry.Value("mail");
    mailbox.distinguishedName = entry.dn;
    mailbox.homeServer = entry.Value("msExchHomeServerName");
    mailbox.accountName = entry.Value("sAMAccountName");
    if (mailbox.accountName.isEmpty()) mailbox.accountName = entry.Value("uid");
    mailboxes->append(mailbox);
    // An archive is listed as an entry of its own next to its owner's.
    const QString archive = entry.Value("msExchArchiveName");
    if (!archive.isEmpty()) {
      // The twin keeps every field of its owner, so opening it reaches the owner's account with
      // the archive name added.
      DirectoryMailbox twin = mailbox;
      twin.displayName = "(Archive) - " + mailbox.displayName;
      twin.archiveName = archive;
      mailboxes->append(twin);
    }
  }
  return true;
}

}  // namespace dirquery

/*
 * Reads the user's Kerberos state through two libraries. CurrentKerberosTicket walks the default
 * credential cache with the krb5 API and keeps the ticket-granting ticket that ends last.
 * KerberosContextError tries a first GSS-API context step toward a host-based service and turns
 * any failure into text. Neither function keeps state between calls: each acquires its library
 * objects, frees them on every path, and returns plain values. StatusText, local to this file,
 * flattens the chain of messages that one GSS status code can yield.
 */
#include "companions/mapi/logon/KerberosTicket.h"

#include <QStringList>
#include <cstring>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

namespace mapi {

std::optional<KerberosTicket> CurrentKerberosTicket() {
  krb5_context context = nullptr;
  // Without a context no cache can be opened, so the result is empty rather than an error.
  if (krb5_init_context(&context) != 0) return std::nullopt;
  std::optional<KerberosTicket> ticket;
  krb5_ccache cache = nullptr;
  krb5_principal client = nullptr;
  // Both steps must succeed. A missing default cache, or one with no principal, leaves ticket
  // empty, and the cleanup below still frees whatever was obtained.
  if (krb5_cc_default(context, &cache) == 0 && krb5_cc_get_principal(context, cache, &client) == 0) {
    char* name = nullptr;
    krb5_cc_cursor cursor = nullptr;
    // The principal's text form becomes the principal of any ticket kept. The cursor then walks
    // the cache entries in their stored order.
    if (krb5_unparse_name(context, client, &name) == 0 && krb5_cc_start_seq_get(context, cache, &cursor) == 0) {
      krb5_creds creds;
      while (krb5_cc_next_cred(context, cache, &cursor, &creds) == 0) {
        // A ticket-granting ticket has a two-part server name whose first part is exactly
        // KRB5_TGS_NAME, compared by length and then by bytes. krb5_is_config_principal first
        // filters out the cache's configuration entries, which are not tickets.
        const bool granting = !krb5_is_config_principal(context, creds.server) && creds.server->length == 2 &&
                              creds.server->data[0].length == sizeof(KRB5_TGS_NAME) - 1 &&
                              std::memcmp(creds.server->data[0].data, KRB5_TGS_NAME, sizeof(KRB5_TGS_NAME) - 1) == 0;
        if (granting) {
          // The end time is read as unsigned 32-bit seconds, so an end time whose signed value is
          // negative is read as a large positive count instead.
          const QDateTime expires = QDateTime::fromSecsSinceEpoch(static_cast<std::uint32_t>(creds.times.endtime), Qt::UTC);
          // Of several ticket-granting tickets the one expiring last wins. On a tie the earlier
          // entry is kept.
          if (!ticket || expires > ticket->expires) ticket = KerberosTicket{QString::fromUtf8(name), expires};
        }
        // Each entry's contents are freed before the next call fills creds again, including
        // entries that are not kept. The copied QString and QDateTime do not refer into them.
        krb5_free_cred_contents(context, &creds);
      }
      krb5_cc_end_seq_get(context, cache, &cursor);
    }
    // name can be set even when starting the walk failed, so it is freed outside that branch.
    if (name) krb5_free_unparsed_name(context, name);
  }
  // Cleanup runs in reverse order of acquisition. The context goes last because every other free
  // call needs it.
  if (client) krb5_free_principal(context, client);
  if (cache) krb5_cc_close(context, cache);
  krb5_free_context(context);
  return ticket;
}

namespace {

// gss_display_status hands out one message per call and sets more while messages remain, so the
// loop collects them all, joined by commas. For example, a code with two messages gives "first,
// second". A failing call ends the loop with what was gathered so far, which can be an empty
// string.
QString StatusText(OM_uint32 status, int type) {
  QStringList parts;
  OM_uint32 more = 0;
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (gss_display_status(&minor, status, type, GSS_C_NO_OID, &more, &text) != GSS_S_COMPLETE) break;
    parts << QString::fromUtf8(static_cast<const char*>(text.value), static_cast<qsizetype>(text.length));
    // Each buffer is released only after its text has been copied into the QString.
    gss_release_buffer(&minor, &text);
  } while (more != 0);
  return parts.join(QLatin1String(", "));
}

}  // namespace

// Asks the GSS-API for the first token of a Kerberos context with mutual authentication toward
// service@host, using the default credentials. Only the error is wanted: the token is discarded
// and the context deleted.
QString KerberosContextError(const QString& service, const QString& host) {
  OM_uint32 minor = 0;
  // The name is in host-based service form; for example, service "imap" and host "h" give
  // "imap@h".
  const QByteArray nameText = (service + QLatin1Char('@') + host).toUtf8();
  gss_buffer_desc buffer{static_cast<size_t>(nameText.size()), const_cast<char*>(nameText.constData())};
  gss_name_t target = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &buffer, GSS_C_NT_HOSTBASED_SERVICE, &target);
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  if (major == GSS_S_COMPLETE) {
    gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
    // A complete status and a continue-needed status both count as success here, since GSS_ERROR
    // below tests only the error bits of major.
    major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, target, const_cast<gss_OID>(gss_mech_krb5),
                                 GSS_C_MUTUAL_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token, nullptr,
                                 nullptr);
    OM_uint32 ignored = 0;
    // The output token is never sent. It is released whether or not one was produced.
    gss_release_buffer(&ignored, &token);
  }
  QString error;
  if (GSS_ERROR(major)) {
    error = StatusText(major, GSS_C_GSS_CODE);
    const QString detail = StatusText(minor, GSS_C_MECH_CODE);
    // The mechanism text is appended only when minor is nonzero and has text, giving "<major
    // text>: <mechanism text>". When the import failed, minor comes from gss_import_name.
    if (minor != 0 && !detail.isEmpty()) error += QStringLiteral(": ") + detail;
  }
  OM_uint32 ignored = 0;
  // This cleanup covers both paths: a failed import leaves context unset and target unset.
  if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
  if (target != GSS_C_NO_NAME) gss_release_name(&ignored, &target);
  return error;
}

}  // namespace mapi

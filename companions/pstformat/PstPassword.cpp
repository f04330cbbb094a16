#include "companions/pstformat/PstPassword.h"

#include "companions/pstformat/WriterFormat.h"

#include <QByteArray>
#include <iconv.h>

#include <optional>
#include <vector>

namespace pelinor::pst {

namespace {

// The code pages a password may have been set in, the western one first; Latin-1 keeps the bytes
// of a character below U+0100 that 1252 gives another place.
constexpr const char* kCodePages[] = {"CP1252", "ISO-8859-1", "CP1250", "CP1251", "CP1253", "CP1254", "CP1255", "CP1256",
                                      "CP1257", "CP1258", "CP874",  "CP932",  "CP936",  "CP949",  "CP950"};

// The password's bytes in the code page; none where a character has no place in it.
std::optional<QByteArray> InCodePage(const QString& password, const char* codePage) {
  const iconv_t cd = iconv_open(codePage, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  QByteArray input(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
  QByteArray output(password.size() * 4 + 16, '\0');
  char* in = input.data();
  char* out = output.data();
  size_t inLeft = size_t(input.size()), outLeft = size_t(output.size());
  const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  // Without //TRANSLIT a character the code page lacks stops the conversion (EILSEQ).
  if (rc == size_t(-1) || inLeft != 0) return std::nullopt;
  output.truncate(output.size() - qsizetype(outLeft));
  return output;
}

std::uint32_t CrcOf(const QByteArray& bytes) {
  const std::uint32_t crc = FormatCrc(bytes);
  return crc == 0 ? 1 : crc;
}

}  // namespace

std::uint32_t PasswordCrc(const QString& password) {
  for (const char* codePage : kCodePages)
    if (const auto bytes = InCodePage(password, codePage)) return CrcOf(*bytes);
  return CrcOf(password.toUtf8());
}

bool PasswordMatches(const QString& password, std::uint32_t crc) {
  if (password.isEmpty()) return false;
  for (const char* codePage : kCodePages)
    if (const auto bytes = InCodePage(password, codePage); bytes && CrcOf(*bytes) == crc) return true;
  return CrcOf(password.toUtf8()) == crc;
}

}  // namespace pelinor::pst

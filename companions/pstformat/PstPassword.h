#pragma once
// The password of a store: the file keeps only a CRC of it, taken over its bytes in the 8-bit
// code page of the program that set it. A password is never taken through a code page that
// cannot hold every one of its characters: "??????" is not "Пароль".

#include <QString>
#include <cstdint>

namespace pelinor::pst {

// The CRC a new file keeps: over the first of the Windows code pages that holds the whole
// password (1252 first, as Outlook on a western system
// keeps it), or its UTF-8 where none does. Never 0,
// which means "no password".
std::uint32_t PasswordCrc(const QString& password);
// Whether the password gives the CRC a file keeps, in any code page that holds it whole.
bool PasswordMatches(const QString& password, std::uint32_t crc);

}  // namespace pelinor::pst

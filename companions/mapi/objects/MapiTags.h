/*
 * Defines the MAPI property types, property ids and constant values the mail objects use, with
 * helpers that pack a 16-bit id and a 16-bit type into a 32-bit tag and split it again.
 */
#pragma once
// Property types and the property tags the stand-in reads and writes.

#include <cstdint>

namespace mapi {

// Type values form the low 16 bits of a tag.
constexpr std::uint16_t PT_UNSPECIFIED = 0x0000;
constexpr std::uint16_t PT_NULL = 0x0001;
constexpr std::uint16_t PT_SHORT = 0x0002;
constexpr std::uint16_t PT_LONG = 0x0003;
constexpr std::uint16_t PT_FLOAT = 0x0004;
constexpr std::uint16_t PT_DOUBLE = 0x0005;
constexpr std::uint16_t PT_CURRENCY = 0x0006;
constexpr std::uint16_t PT_APPTIME = 0x0007;
constexpr std::uint16_t PT_ERROR = 0x000A;
constexpr std::uint16_t PT_BOOLEAN = 0x000B;
constexpr std::uint16_t PT_OBJECT = 0x000D;
constexpr std::uint16_t PT_I8 = 0x0014;
constexpr std::uint16_t PT_STRING8 = 0x001E;
constexpr std::uint16_t PT_UNICODE = 0x001F;
constexpr std::uint16_t PT_SYSTIME = 0x0040;
constexpr std::uint16_t PT_CLSID = 0x0048;
constexpr std::uint16_t PT_BINARY = 0x0102;
// ORed onto a base type to give its multi-valued form; FixedSize masks it off again to get the
// element type.
constexpr std::uint16_t MV_FLAG = 0x1000;
// From the OR: 0x101E, 0x101F and 0x1102.
constexpr std::uint16_t PT_MV_STRING8 = MV_FLAG | PT_STRING8;
constexpr std::uint16_t PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
constexpr std::uint16_t PT_MV_BINARY = MV_FLAG | PT_BINARY;

// The id goes in the high half and the type in the low: Tag(PR_SUBJECT, PT_UNICODE) is 0x0037001F,
// from which TagId gives 0x0037 and TagType 0x001F.
constexpr std::uint32_t Tag(std::uint16_t id, std::uint16_t type) { return (std::uint32_t(id) << 16) | type; }
constexpr std::uint16_t TagId(std::uint32_t tag) { return std::uint16_t(tag >> 16); }
constexpr std::uint16_t TagType(std::uint32_t tag) { return std::uint16_t(tag & 0xFFFF); }

// Property ids.
constexpr std::uint16_t PR_MESSAGE_CLASS = 0x001A;
constexpr std::uint16_t PR_SUBJECT = 0x0037;
constexpr std::uint16_t PR_CLIENT_SUBMIT_TIME = 0x0039;
constexpr std::uint16_t PR_SENT_REPRESENTING_NAME = 0x0042;
constexpr std::uint16_t PR_SENT_REPRESENTING_ADDRTYPE = 0x0064;
constexpr std::uint16_t PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065;
constexpr std::uint16_t PR_TRANSPORT_MESSAGE_HEADERS = 0x007D;
// Read with only its low four bits compared against MAPI_TO, MAPI_CC and MAPI_BCC.
constexpr std::uint16_t PR_RECIPIENT_TYPE = 0x0C15;
constexpr std::uint16_t PR_SENDER_NAME = 0x0C1A;
constexpr std::uint16_t PR_SENDER_ADDRTYPE = 0x0C1E;
constexpr std::uint16_t PR_SENDER_EMAIL_ADDRESS = 0x0C1F;
// These three texts are recomputed from the recipients when the session creates a mail item.
constexpr std::uint16_t PR_DISPLAY_BCC = 0x0E02;
constexpr std::uint16_t PR_DISPLAY_CC = 0x0E03;
constexpr std::uint16_t PR_DISPLAY_TO = 0x0E04;
constexpr std::uint16_t PR_MESSAGE_DELIVERY_TIME = 0x0E06;
constexpr std::uint16_t PR_MESSAGE_FLAGS = 0x0E07;
constexpr std::uint16_t PR_ATTACH_SIZE = 0x0E20;
constexpr std::uint16_t PR_ATTACH_NUM = 0x0E21;
constexpr std::uint16_t PR_BODY = 0x1000;
constexpr std::uint16_t PR_RTF_COMPRESSED = 0x1009;
constexpr std::uint16_t PR_HTML = 0x1013;
constexpr std::uint16_t PR_INTERNET_MESSAGE_ID = 0x1035;
constexpr std::uint16_t PR_ROWID = 0x3000;
// A recipient's list name comes from PR_DISPLAY_NAME, else from PR_EMAIL_ADDRESS.
constexpr std::uint16_t PR_DISPLAY_NAME = 0x3001;
constexpr std::uint16_t PR_ADDRTYPE = 0x3002;
constexpr std::uint16_t PR_EMAIL_ADDRESS = 0x3003;
constexpr std::uint16_t PR_CREATION_TIME = 0x3007;
constexpr std::uint16_t PR_LAST_MODIFICATION_TIME = 0x3008;
constexpr std::uint16_t PR_STORE_SUPPORT_MASK = 0x340D;
constexpr std::uint16_t PR_ATTACH_DATA = 0x3701;  // binary data, or the embedded message object
constexpr std::uint16_t PR_ATTACH_EXTENSION = 0x3703;
constexpr std::uint16_t PR_ATTACH_FILENAME = 0x3704;
constexpr std::uint16_t PR_ATTACH_METHOD = 0x3705;
constexpr std::uint16_t PR_ATTACH_LONG_FILENAME = 0x3707;
constexpr std::uint16_t PR_RENDERING_POSITION = 0x370B;
constexpr std::uint16_t PR_ATTACH_MIME_TAG = 0x370E;
constexpr std::uint16_t PR_ATTACH_CONTENT_ID = 0x3712;
constexpr std::uint16_t PR_ATTACH_CONTENT_LOCATION = 0x3713;
constexpr std::uint16_t PR_ATTACH_FLAGS = 0x3714;
constexpr std::uint16_t PR_SMTP_ADDRESS = 0x39FE;
// CodePage reads PR_INTERNET_CPID before PR_MESSAGE_CODEPAGE.
constexpr std::uint16_t PR_INTERNET_CPID = 0x3FDE;
constexpr std::uint16_t PR_MESSAGE_CODEPAGE = 0x3FFD;

// Values of PR_ATTACH_METHOD.
constexpr std::int32_t ATTACH_BY_VALUE = 1;
constexpr std::int32_t ATTACH_EMBEDDED_MSG = 5;
// Recipient types; any other value in the low four bits is listed as To.
constexpr std::int32_t MAPI_TO = 1;
constexpr std::int32_t MAPI_CC = 2;
constexpr std::int32_t MAPI_BCC = 3;
// A PR_STORE_SUPPORT_MASK bit.
constexpr std::uint32_t STORE_UNICODE_OK = 0x00040000;

}  // namespace mapi

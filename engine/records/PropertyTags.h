#pragma once
// Property types and the property ids that the program reads by number, shared by the record
// helpers, the item list and the property grid.

#include <cstdint>

namespace PropType {
constexpr std::uint32_t Short = 0x0002;
constexpr std::uint32_t Long = 0x0003;
constexpr std::uint32_t Float = 0x0004;
constexpr std::uint32_t Double = 0x0005;
constexpr std::uint32_t Currency = 0x0006;
constexpr std::uint32_t AppTime = 0x0007;
constexpr std::uint32_t Boolean = 0x000B;
constexpr std::uint32_t LongLong = 0x0014;
constexpr std::uint32_t String8 = 0x001E;
constexpr std::uint32_t Unicode = 0x001F;
constexpr std::uint32_t SysTime = 0x0040;
constexpr std::uint32_t Clsid = 0x0048;
constexpr std::uint32_t Binary = 0x0102;
constexpr std::uint32_t MvString8 = 0x101E;
constexpr std::uint32_t MvUnicode = 0x101F;
constexpr std::uint32_t MvBinary = 0x1102;
}  // namespace PropType

namespace PropId {
constexpr std::uint32_t Importance = 0x0017;
constexpr std::uint32_t MessageClass = 0x001A;
constexpr std::uint32_t Subject = 0x0037;
constexpr std::uint32_t SubmitTime = 0x0039;
constexpr std::uint32_t RecipientType = 0x0C15;
constexpr std::uint32_t SenderName = 0x0C1A;
constexpr std::uint32_t SenderEmail = 0x0C1F;
constexpr std::uint32_t DeliveryTime = 0x0E06;
constexpr std::uint32_t MessageFlags = 0x0E07;
constexpr std::uint32_t MessageId = 0x1035;
constexpr std::uint32_t DisplayName = 0x3001;
constexpr std::uint32_t AddressType = 0x3002;
constexpr std::uint32_t EmailAddress = 0x3003;
constexpr std::uint32_t CreationTime = 0x3007;
constexpr std::uint32_t ModificationTime = 0x3008;
constexpr std::uint32_t AttachExtension = 0x3703;
constexpr std::uint32_t AttachFileName = 0x3704;
constexpr std::uint32_t AttachMethod = 0x3705;
constexpr std::uint32_t AttachLongFileName = 0x3707;
constexpr std::uint32_t AttachMimeTag = 0x370E;
constexpr std::uint32_t SmtpAddress = 0x39FE;
constexpr std::uint32_t TransmittableName = 0x3A20;
constexpr std::uint32_t RecipientEntryId = 0x5FF7;
constexpr std::uint32_t Address6001 = 0x6001;
constexpr std::uint32_t Address403E = 0x403E;
// Named property that the engine hands over under its stored id: the sender's SMTP address.
constexpr std::uint32_t SmtpAddressNamed = 0x8235;
}  // namespace PropId

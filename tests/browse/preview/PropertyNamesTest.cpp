/*
 * Checks the built-in property name tables and the two lookups over them: GetPropTagName for tag
 * keys and GetNamedPropName for named keys. The spans from PropertyNameTables are checked for
 * table order, entry counts and strictly rising keys. They are also checked against a naming rule:
 * a 0x001F or 0x101F name and its partner one key lower, whose name is the same plus "_A". The
 * lookup tests pin known keys and show that an unknown key, or a known id with another type,
 * yields an empty name. They also show that a key listed in two named tables answers with the
 * earlier table's name.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "browse/preview/PropertyNames.h"

namespace {

// Packs the id into the high 16 bits and the type into the low 16, the form both lookups take;
// Key(0x0037, 0x001F) is 0x0037001F, so the same id with another type is a different key.
constexpr std::uint32_t Key(std::uint32_t id, std::uint32_t type) { return id << 16 | type; }

TEST(PropertyNameTables, TablesComeInLookupOrderWithTheirEntryCounts) {
  // Expected tag tables in the order TagTables() returns them, each with its entry count; the
  // pairs are compared by position, so reordering the tables fails the test.
  const std::vector<std::pair<std::string, std::size_t>> tagTables = {
      {"TagNames0001", 154}, {"TagNames1000", 7},  {"TagNames1006", 8},  {"TagNames0C00", 37},
      {"TagNames0E00", 70},  {"TagNames0FF4", 12}, {"TagNames3000", 20}, {"TagNames3301", 15},
      {"TagNames3400", 17},  {"TagNames3600", 24}, {"TagNames3700", 23}, {"TagNames3900", 3},
      {"TagNames3D00", 23},  {"TagNames3E00", 18}, {"TagNames3F00", 8},  {"TagNames67F0", 2}};
  // Named tables in the order NamedTables() returns them; the lookup tests below depend on this
  // order, since a key shared by two tables answers with the earlier one.
  const std::vector<std::pair<std::string, std::size_t>> namedTables = {
      {"LidNames8500", 71},    {"LidNames0001", 32},    {"LidNames8200", 71},  {"LidNames8100", 38},
      {"LidNames8700", 12},    {"LidNames8900", 13},    {"LidNames8A00", 89},  {"LidNames8B00", 5},
      {"LidNames8000", 121},   {"AbTagNames8001", 395}, {"AbTagNames8101", 276},
      {"AbTagNames8C18", 121}};

  // Compares a span of tables with the expected name and count pairs, checks each table's key
  // order, and returns the summed counts of the tables it compared.
  auto check = [](std::span<const PropertyNameTables::Table> actual,
                  const std::vector<std::pair<std::string, std::size_t>>& expected) -> std::size_t {
    EXPECT_EQ(actual.size(), expected.size());
    std::size_t total = 0;
    // Stops at the shorter list, so a size mismatch, already reported above, does not index past
    // either one.
    for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
      EXPECT_EQ(actual[i].name, expected[i].first);
      EXPECT_EQ(actual[i].count, expected[i].second) << expected[i].first;
      total += actual[i].count;
      // Each table's keys must rise strictly, which also rules out a key listed twice within one
      // table.
      for (std::size_t e = 1; e < actual[i].count; ++e)
        EXPECT_LT(actual[i].entries[e - 1].key, actual[i].entries[e].key) << expected[i].first;
    }
    return total;
  };
  const std::size_t tags = check(PropertyNameTables::TagTables(), tagTables);
  const std::size_t named = check(PropertyNameTables::NamedTables(), namedTables);
  // 441 is the sum of the sixteen tag counts above and 1244 the sum of the twelve named counts.
  EXPECT_EQ(tags, 441u);
  EXPECT_EQ(named, 1244u);
}

// Every table except the address-book ones is complete: every entry has a name, and the naming
// rule holds (string pairs with "_A" on the 8-bit one, no "_W" names).
TEST(PropertyNameTables, NamesFollowTheStringPairRule) {
  // Runs one body over the tag spans and then the named spans; the pair rule is checked within
  // each table, so a partner sitting in another table is not looked for.
  for (auto tables : {PropertyNameTables::TagTables(), PropertyNameTables::NamedTables()}) {
    for (const auto& table : tables) {
      // Only tables whose name starts with AbTagNames may hold entries with an empty name.
      const bool addressBook = std::string(table.name).starts_with("AbTagNames");
      std::map<std::uint32_t, std::u16string> names;
      for (std::size_t e = 0; e < table.count; ++e) {
        const std::u16string name = table.entries[e].name;
        if (!addressBook) {
          EXPECT_FALSE(name.empty()) << table.name << std::hex << " " << table.entries[e].key;
        }
        // No name in any table may end in _W, the address-book tables included.
        EXPECT_FALSE(name.ends_with(u"_W")) << table.name;
        // Indexed by key so that a name's partner, one key lower, can be found.
        names[table.entries[e].key] = name;
      }
      for (const auto& [key, name] : names) {
        const std::uint32_t type = key & 0xFFFF;
        // Only non-empty names of type 0x001F or 0x101F start a pair; for PR_SUBJECT at 0x0037001F
        // the partner key is 0x0037001E.
        if ((type != 0x001F && type != 0x101F) || name.empty()) continue;
        const auto pair = names.find(key - 1);
        // A missing or unnamed partner is allowed; only a named partner must follow the rule.
        if (pair == names.end() || pair->second.empty()) continue;
        // The one odd pair keeps its listed spelling.
        if (name == u"PR_EMS_AB_REMOTE_BRIDGE_HEAD_ADDRE") continue;
        // The partner must be this name plus _A, as PR_SUBJECT_A is for PR_SUBJECT.
        EXPECT_EQ(pair->second, name + u"_A") << table.name;
      }
    }
  }
}

TEST(PropertyNameLookup, KnownKeys) {
  struct Case {
    bool named;
    std::uint32_t key;
    const char* expected;
  };
  // Each case picks the lookup by its named flag; an empty expectation means the lookup must
  // return an empty name, as for id 0x0037 under type 0x0102 or an id no table lists.
  const Case cases[] = {
      {false, Key(0x0037, 0x001F), "PR_SUBJECT"},
      {false, Key(0x0037, 0x001E), "PR_SUBJECT_A"},
      {false, Key(0x0037, 0x0102), ""},  // the type is part of the key
      {false, Key(0x0001, 0x0003), "PR_ACKNOWLEDGEMENT_MODE"},
      {false, Key(0x007F, 0x0102), "PR_TNEF_CORRELATION_KEY"},
      {false, Key(0x001C, 0x0003), ""},
      {false, Key(0x1000, 0x001F), "PR_BODY"},
      {false, Key(0x1009, 0x0102), "PR_RTF_COMPRESSED"},
      {false, Key(0x0C1F, 0x001E), "PR_SENDER_EMAIL_ADDRESS_A"},
      {false, Key(0x0FFF, 0x0102), "PR_ENTRYID"},
      {false, Key(0x3001, 0x001F), "PR_DISPLAY_NAME"},
      {false, Key(0x3701, 0x000D), "PR_ATTACH_DATA_OBJ"},
      {false, Key(0x3701, 0x0102), "PR_ATTACH_DATA_BIN"},
      {false, Key(0x3707, 0x001F), "PR_ATTACH_LONG_FILENAME"},
      {false, Key(0x3D0F, 0x101F), "PR_SERVICE_SUPPORT_FILES"},
      {false, Key(0x3D0F, 0x101E), "PR_SERVICE_SUPPORT_FILES_A"},
      {false, Key(0x3D0F, 0x001F), ""},
      {false, Key(0x3D0B, 0x001F), ""},
      {false, Key(0x3D0B, 0x001E), "PR_SERVICE_ENTRY_NAME"},
      {false, Key(0x3F06, 0x0003), ""},
      {false, Key(0x3A00, 0x001F), ""},
      {false, Key(0x3AFF, 0x0003), ""},
      {false, Key(0x4000, 0x0003), ""},
      {false, 0x000067F0, "PROP_ID_SECURE_MIN"},
      {false, 0x000067FF, "PROP_ID_SECURE_MAX"},
      {false, Key(0x0E28, 0x001F), "PR_NEXT_SEND_ACC"},
      {false, Key(0x0E29, 0x001E), "PR_NEXT_SEND_ACCT_A"},
      {false, Key(0x0E30, 0x0003), "PidTagReplItemid"},
      {false, Key(0x0E30, 0x0102), "PR_REPL_ITEMID"},
      {false, Key(0x0E5E, 0x1048), "PR_MIME_HANDLER_CLASSIDS"},
      // Named keys: long ids first, then the address book; earlier tables win shared keys.
      {true, Key(0x8005, 0x000D), "PR_EMS_AB_MANAGER"},
      {true, Key(0x8005, 0x001F), "PidLidFileUnder"},
      {true, Key(0x8005, 0x001E), "PidLidFileUnder_A"},
      {true, Key(0x8006, 0x000D), "PR_EMS_AB_HOME_MDB_O"},
      {true, Key(0x8006, 0x001E), "PR_EMS_AB_HOME_MDB_A"},
      {true, Key(0x8006, 0x0003), "PidLidFileUnderID"},
      {true, Key(0x8036, 0x001E), ""},
      {true, Key(0x8036, 0x001F), "PR_EMS_AB_EXTENSION_ATTRIBUTE_10"},
      {true, Key(0x8129, 0x0003), "PidLidTaskOwnership"},
      {true, Key(0x8101, 0x0003), "PidLidTaskStatus"},
      {true, Key(0x0002, 0x001F), "LID_WHERE"},
      {true, Key(0x0005, 0x000B), "PidLidIsRecurring"},
      {true, Key(0x8536, 0x001E), "PidLidNonSendtableTo_A"},
      {true, Key(0x8501, 0x0003), "PidLidReminderDelta"},
      {true, Key(0x8B05, 0x0003), "PidLidNoteY"},
      {true, Key(0x8A60, 0x0003), "PidLidSharingSyncFlags"},
      {true, Key(0x800E, 0x000D), "PidTagAddressBookReports"},
      {true, Key(0x800F, 0x001E), "PidTagAddressBookProxyAddresses_A"},
      {true, Key(0x8119, 0x001F), "PR_CE_SIGNATURE"},
      {true, Key(0x8119, 0x1102), "PR_EMS_AB_REGISTERED_ADDRESS"},
      {true, Key(0x811B, 0x001F), "PR_EMS_AB_REMOTE_BRIDGE_HEAD_ADDRE"},
      {true, Key(0x811B, 0x001E), "PR_EMS_AB_REMOTE_BRIDGE_HEAD_ADDRESS_A"},
      {true, Key(0x8109, 0x0102), "PR_EMS_AB_PER_RECIP_DIALOG_DISPLAY_TAB"},
      {true, Key(0xF000, 0x000D), "PR_EMS_AB_OTHER_RECIPS"},
      {true, Key(0x803C, 0x000D), "PR_EMS_AB_OBJ_DIST_NAME_O"},
      {true, Key(0x803C, 0x001E), "PR_EMS_AB_OBJ_DIST_NAME_A"},
      {true, Key(0x8C58, 0x001F), "PR_EMS_AB_EXTENSION_ATTRIBUTE_12"},
      {true, Key(0xFFFD, 0x0003), "PR_EMS_AB_CONTAINERID"},
      {true, Key(0x9000, 0x0003), ""},
      {true, Key(0x0037, 0x001F), ""},  // tag names are not named names
      {false, Key(0x8101, 0x0003), ""},
  };
  for (const Case& c : cases) {
    // The same key can name something in one lookup and nothing in the other, as the last two
    // cases show for 0x0037001F and 0x81010003.
    const QString name = c.named ? GetNamedPropName(c.key) : GetPropTagName(c.key);
    EXPECT_EQ(name, QString::fromLatin1(c.expected)) << (c.named ? "named " : "tag ") << std::hex << c.key;
  }
}

// A key may sit in two named tables; every such key answers with the earlier table's name.
TEST(PropertyNameLookup, SharedNamedKeysGiveTheEarlierTablesName) {
  // Keys met in earlier tables; a key already here is answered by the earlier table.
  std::set<std::uint32_t> seen;
  int shared = 0;
  for (const auto& table : PropertyNameTables::NamedTables()) {
    for (std::size_t e = 0; e < table.count; ++e) {
      const auto& entry = table.entries[e];
      // A repeated key is counted and not compared with this table's name, since the lookup gives
      // the earlier table's name.
      if (!seen.insert(entry.key).second) {
        ++shared;
        continue;
      }
      // Unnamed entries, which the address-book tables allow, are not compared.
      if (entry.name[0] != 0) {
        EXPECT_EQ(GetNamedPropName(entry.key), QString::fromUtf16(entry.name)) << table.name;
      }
    }
  }
  // Exactly 36 keys appear in more than one named table.
  EXPECT_EQ(shared, 36);
  // Every tag entry, named or not, must come back with its own name, so the same tag key listed
  // under a different name in another tag table would fail here.
  for (const auto& table : PropertyNameTables::TagTables())
    for (std::size_t e = 0; e < table.count; ++e)
      EXPECT_EQ(GetPropTagName(table.entries[e].key), QString::fromUtf16(table.entries[e].name));
}

}  // namespace

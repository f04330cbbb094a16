#pragma once
// Command numbers of the folder tree's and the item list's context menus.

#include "platform/WinTypes.h"

// Folder tree.
constexpr UINT ID_ADD_PST_FILES = 32863;
constexpr UINT ID_CLOSE_PST_FILES = 32864;
constexpr UINT ID_TREE_REFRESH = 32870;
constexpr UINT ID_TREE_SEARCH = 32920;
constexpr UINT ID_TREE_EXPORT_PST = 32871;
constexpr UINT ID_TREE_SAVE_MSG = 32897;
constexpr UINT ID_TREE_SAVE_EML = 32898;
constexpr UINT ID_TREE_SAVE_HTML = 32899;
constexpr UINT ID_TREE_SAVE_RTF = 32900;
constexpr UINT ID_TREE_SAVE_CAL = 32901;
constexpr UINT ID_TREE_SAVE_VCAL = 32902;
constexpr UINT ID_TREE_SAVE_VCARD = 32903;
constexpr UINT ID_TREE_SAVE_ATTACHMENT = 32869;
constexpr UINT ID_TREE_EXPORT_ALL_EXCHANGE = 32942;
constexpr UINT ID_TREE_EXPORT_ALL_OFFICE365 = 32943;
constexpr UINT ID_TREE_EXCHANGE_MAILBOX = 32889;
constexpr UINT ID_TREE_EXCHANGE_PUBLIC = 32890;
constexpr UINT ID_TREE_EXCHANGE_ARCHIVE = 32891;
constexpr UINT ID_TREE_OFFICE365_MAILBOX = 32937;
constexpr UINT ID_TREE_OFFICE365_PUBLIC = 32938;
constexpr UINT ID_TREE_OFFICE365_ARCHIVE = 32939;

// Item list.
constexpr UINT ID_LIST_OPEN_ITEM = 32856;
constexpr UINT ID_LIST_EXPORT_PST = 32924;
constexpr UINT ID_LIST_SAVE_MSG = 32913;
constexpr UINT ID_LIST_SAVE_EML = 32914;
constexpr UINT ID_LIST_SAVE_HTML = 32915;
constexpr UINT ID_LIST_SAVE_RTF = 32916;
constexpr UINT ID_LIST_SAVE_CAL = 32917;
constexpr UINT ID_LIST_SAVE_VCAL = 32918;
constexpr UINT ID_LIST_SAVE_VCARD = 32919;
constexpr UINT ID_LIST_SAVE_ATTACHMENTS = 32862;
constexpr UINT ID_LIST_SELECT_ALL = 32860;

// The save type a save command presets: "MSG Unicode" 0, "MSG" 1, "EML" 2, "RTF" 3, "Cal" 4,
// "VCal" 5, "VCard" 6, "HTML" 7; firstId is the "MSG" entry of a run of seven ids in the
// order MSG, EML, HTML, RTF, Cal, VCal, VCard. Any other id gives 0.
constexpr int SaveTypeOfCommand(UINT command, UINT firstId) {
  constexpr int kTypes[] = {1, 2, 7, 3, 4, 5, 6};
  return command >= firstId && command < firstId + 7 ? kTypes[command - firstId] : 0;
}

#pragma once
// The private window messages between the PST engine, the workers and their windows, with
// their wParam codes, and the values of the run-state word.

#include "platform/WinTypes.h"

// A worker has ended (posted to the window that started it); a job dialog, when destroyed,
// to its wizard's status page.
constexpr UINT WM_JOB_FINISHED = WM_USER + 16;  // 1040
// Progress from the engine to the second window named by SetPSTParentGUI.
constexpr UINT WM_PST_PROGRESS = WM_USER + 17;  // 1041
// One recovered item (lParam: its header record) to the first SetPSTParentGUI window.
constexpr UINT WM_PST_ITEM = WM_USER + 18;  // 1042
// A counter tick of a job dialog, a list-item dialog or the search dialog.
constexpr UINT WM_JOB_COUNT = WM_USER + 19;  // 1043
constexpr UINT WM_FILL_SEARCH_TREE = WM_USER + 20;  // 1044
// The disk search for PST files has finished.
constexpr UINT WM_PST_SEARCH_FINISHED = WM_USER + 32;  // 1056
constexpr UINT WM_APP_STARTUP = WM_USER + 35;  // 1059
constexpr UINT WM_LIST_CONTEXT_MENU = WM_USER + 54;  // 1078
// lParam of DESKTOP_ALERT_SHOW points to the text, valid while the message is handled.
constexpr UINT WM_DESKTOP_ALERT = WM_USER + 81;  // 1105
// wParam: the tree item whose check state changed.
constexpr UINT WM_SOURCE_TREE_CHECK = WM_USER + 291;  // 1315

// WM_PST_PROGRESS codes (wParam).
constexpr WPARAM PST_PROGRESS_TOTAL = 1056;            // lParam: total number of items
constexpr WPARAM PST_PROGRESS_ITEM = 1057;             // one more item delivered
constexpr WPARAM PST_PROGRESS_NONE = 1072;             // no effect
constexpr WPARAM PST_PROGRESS_RECOVERY_BEGIN = 1076;   // Cancel becomes "Skip"
constexpr WPARAM PST_PROGRESS_RECOVERY_END = 1077;     // back to "Cancel"
constexpr WPARAM PST_PROGRESS_ITEMS = 1079;            // lParam more items delivered at once (a batch)

// WM_PST_ITEM codes (wParam) that carry no item.
constexpr WPARAM PST_ITEM_NONE_1059 = 1059;
constexpr WPARAM PST_ITEM_NONE_1061 = 1061;
constexpr WPARAM PST_ITEM_LOADER_TICK = 1062;  // the engine loader's progress tick, lParam 0

// Whether a WM_PST_ITEM carries an item: receivers ignore the three codes above and lParam 0.
constexpr bool IsPstItem(WPARAM wParam, LPARAM lParam) {
  return lParam != 0 && wParam != PST_ITEM_NONE_1059 && wParam != PST_ITEM_NONE_1061 &&
         wParam != PST_ITEM_LOADER_TICK;
}

// WM_JOB_COUNT codes (wParam) that dialogs send to themselves.
constexpr WPARAM JOB_COUNT_COUNTED = 1056;     // one more item looked at
constexpr WPARAM JOB_COUNT_WRITTEN = 1057;     // one more item written or found
constexpr WPARAM JOB_COUNT_ATTACHMENT = 1058;  // one more attachment saved
constexpr WPARAM JOB_COUNT_SKIPPED = 1065;     // one more item filtered out or not written

// WM_DESKTOP_ALERT codes (wParam).
constexpr WPARAM DESKTOP_ALERT_SHOW = 1138;
constexpr WPARAM DESKTOP_ALERT_CLOSE = 1139;

// The run-state word of a dialog that owns a worker.
constexpr int RUN_STATE_RUNNING = 0;
constexpr int RUN_STATE_STOP = 1;    // stop requested (the search dialog: also idle)
constexpr int RUN_STATE_PAUSED = 2;  // a question about stopping or skipping is open

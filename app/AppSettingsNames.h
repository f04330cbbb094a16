#pragma once
// Where the application keeps its settings.

inline const char* const kRegistryKey = "Tarvox Quomira Applications Settings 20.12";
inline const char* const kProfileName = "Tarvox Pelinor";
// The section under which the frame's workspace keeps its state (look, panes).
inline const char* const kWorkspaceSection = "Pelinor Settings 20.12";
inline const char* const kApplicationLookEntry = "ApplicationLook";
inline const char* const kRecentVisualThemeEntry = "RecentVisualTheme";
// The main window's size and position, and the layout of its panes.
inline const char* const kFrameGeometryEntry = "MainFrameGeometry";
inline const char* const kFrameLayoutEntry = "MainFrameLayout";
// Addresses of the maker; settings so that a build can change them.
inline const char* const kAddressesSection = "Addresses";
inline const char* const kHomePageEntry = "HomePage";
inline const char* const kSupportMailEntry = "SupportMail";
inline const char* const kSalesMailEntry = "SalesMail";
inline const char* const kDefaultHomePage = "https://www.tarvox.example/pelinor/";
inline const char* const kDefaultSupportMail = "support@tarvox.example";
inline const char* const kDefaultSalesMail = "sales@tarvox.example";

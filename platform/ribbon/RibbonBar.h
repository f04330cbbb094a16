#pragma once
// A small ribbon of our own: an application button with its menu, category tabs with
// panels of large and small buttons (plain or split), and buttons beside the tabs.
// Every element issues a command number; the owner enables and checks elements by number.

#include <QColor>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class QAction;
class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;

// Icons of one image strip, addressed by index as the program's image tables give them.
class RibbonImageList {
 public:
  RibbonImageList() = default;
  RibbonImageList(QList<QIcon> icons, int size) : m_icons(std::move(icons)), m_size(size) {}
  QIcon Icon(int index) const;  // null for -1 or an index the strip does not have
  int Size() const { return m_size; }
  int Count() const { return int(m_icons.size()); }

 private:
  QList<QIcon> m_icons;
  int m_size = 16;
};

class RibbonBar;

// A large or small button; a split button also opens a drop-down of sub-entries.
class RibbonButton {
 public:
  QAction* Action() const { return m_action; }
  unsigned int Command() const;
  bool IsSplit() const { return m_menu != nullptr; }
  // Sub-entries of the split button's drop-down; smallImage -1 shows none.
  QAction* AddSubItem(const QString& text, unsigned int command, int smallImage = -1);
  QList<QAction*> SubItems() const;
  QToolButton* Widget() const { return m_button; }

 private:
  friend class RibbonPanel;
  RibbonBar* m_bar = nullptr;
  RibbonImageList m_smallImages;
  QAction* m_action = nullptr;
  QMenu* m_menu = nullptr;
  QToolButton* m_button = nullptr;
};

class RibbonPanel : public QWidget {
  Q_OBJECT

 public:
  RibbonPanel(RibbonBar* bar, const QString& name, const QIcon& collapsedIcon, QWidget* parent);
  ~RibbonPanel() override;

  QString Name() const { return m_name; }
  QIcon CollapsedIcon() const { return m_collapsedIcon; }
  // largeImage >= 0 makes a large button (image above the text); otherwise a small one.
  RibbonButton* AddButton(const QString& text, unsigned int command, int smallImage, int largeImage,
                          bool split = false);
  void AddSeparator();
  const QList<RibbonButton*>& Buttons() const { return m_buttons; }

  // A collapsed panel shows one button with its icon and name that drops down its elements.
  void SetCollapsed(bool collapsed);
  bool IsCollapsed() const { return m_bCollapsed; }
  QToolButton* CollapsedButton() const { return m_collapsedButton; }
  int ExpandedWidth() const;
  int CollapsedWidth() const;

 private:
  void StartColumn();
  void FillCollapsedMenu();

  RibbonBar* m_bar;
  QString m_name;
  QIcon m_collapsedIcon;
  QHBoxLayout* m_row = nullptr;
  QGridLayout* m_smallColumn = nullptr;
  int m_smallInColumn = 0;
  QList<RibbonButton*> m_buttons;
  QWidget* m_content = nullptr;
  QWidget* m_caption = nullptr;
  QToolButton* m_collapsedButton = nullptr;
  QMenu* m_collapsedMenu = nullptr;
  bool m_bCollapsed = false;
};

class RibbonCategory : public QWidget {
  Q_OBJECT

 public:
  RibbonCategory(RibbonBar* bar, const QString& name, RibbonImageList small, RibbonImageList large);
  QString Name() const { return m_name; }
  RibbonPanel* AddPanel(const QString& name, const QIcon& collapsedIcon);
  const QList<RibbonPanel*>& Panels() const { return m_panels; }
  const RibbonImageList& SmallImages() const { return m_small; }
  const RibbonImageList& LargeImages() const { return m_large; }
  // Collapses panels from the right, as few as needed, until the rest fit in width.
  void FitPanels(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  RibbonBar* m_bar;
  QString m_name;
  RibbonImageList m_small;
  RibbonImageList m_large;
  QHBoxLayout* m_layout;
  QList<RibbonPanel*> m_panels;
};

// Colours the ribbon draws with; the owner supplies them for the current look.
struct RibbonColors {
  QColor tabRow{255, 255, 255};       // behind the application button and the tabs
  QColor tabText{68, 68, 68};
  QColor body{255, 255, 255};         // behind the panels
  QColor panelBorder{213, 213, 213};
  QColor panelCaption{102, 102, 102};
  QColor buttonText{38, 38, 38};
  QColor hover{197, 222, 245};
  QColor accent{0, 122, 204};         // application button, active tab mark
  QColor accentText{255, 255, 255};
};

class RibbonBar : public QWidget {
  Q_OBJECT

 public:
  explicit RibbonBar(QWidget* parent = nullptr);
  ~RibbonBar() override;

  // The application button: its image, tooltip, description, command and the menu it opens.
  void SetApplicationButton(const QIcon& image, const QString& tooltip, const QString& description,
                            unsigned int command);
  QAction* AddMainMenuCommand(const QString& text, unsigned int command, const QIcon& icon);
  void AddMainMenuSeparator();
  QMenu* MainMenu() const { return m_mainMenu; }
  QToolButton* ApplicationButton() const { return m_appButton; }

  RibbonCategory* AddCategory(const QString& name, RibbonImageList small, RibbonImageList large);
  const QList<RibbonCategory*>& Categories() const { return m_categories; }

  // Text-only buttons beside the tabs, in the order added. A button with a menu opens it and
  // issues no command of its own.
  QToolButton* AddTabButton(const QString& text, unsigned int command);
  QToolButton* AddTabMenuButton(const QString& text, unsigned int command, QMenu* menu,
                                const QString& tooltip, const QString& description);

  // Elements by command number (an element may appear more than once).
  QList<QAction*> CommandActions(unsigned int command) const;
  QList<unsigned int> Commands() const { return m_actions.keys(); }
  void SetCommandEnabled(unsigned int command, bool enabled);
  bool IsCommandEnabled(unsigned int command) const;  // true when any element of it is enabled
  void SetCommandChecked(unsigned int command, bool checked);
  bool IsCommandChecked(unsigned int command) const;
  // Issues a command as a click on its element would (nothing when it is disabled).
  bool Trigger(unsigned int command);

  void SetColors(const RibbonColors& colors);
  const RibbonColors& Colors() const { return m_colors; }

  // Makes an action that issues the command; menus of the owner (e.g. the Style menu) use it.
  QAction* MakeCommandAction(const QString& text, unsigned int command, const QIcon& icon = {},
                             QObject* parent = nullptr);

 signals:
  void CommandIssued(unsigned int command);

 private:
  void RestyleAll();

  QWidget* m_tabRow;
  QHBoxLayout* m_tabRowLayout;
  QToolButton* m_appButton;
  QMenu* m_mainMenu;
  QTabBar* m_tabs;
  QHBoxLayout* m_sideButtons;
  QStackedWidget* m_pages;
  QList<RibbonCategory*> m_categories;
  QMap<unsigned int, QList<QAction*>> m_actions;
  RibbonColors m_colors;
};

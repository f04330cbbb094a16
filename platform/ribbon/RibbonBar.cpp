/*
 * Builds a ribbon in which every clickable element is a QAction tagged with a command number.
 * RibbonBar holds the tab row (application button and menu, tabs, side buttons) over a stack of
 * RibbonCategory pages. Each category lays out RibbonPanels left to right, each with large buttons
 * and columns of up to three small ones. MakeCommandAction records every action in a map by
 * command, so the owner can enable, check or trigger all elements of a command at once; triggered
 * actions surface as CommandIssued. On resize, a category collapses its rightmost panels into
 * drop-down buttons, and hides panels when even that is too wide.
 */
#include "platform/ribbon/RibbonBar.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Small buttons stack at most this many to a column before a new column starts.
constexpr int kSmallPerColumn = 3;
// Height of a panel's button area. Large buttons and the collapsed button are sized from it, so a
// panel keeps the same height either way.
constexpr int kPanelContentHeight = 70;
// Name of the dynamic property under which each action, and the application button, carry their
// command number.
const char* const kCommandProperty = "ribbonCommand";

QString Rgb(const QColor& c) { return c.name(QColor::HexRgb); }

// A large button shows its text on up to two lines, broken at the space nearest the middle.
QString TwoLineText(const QString& text) {
  // Picks the space closest to the middle of the text, keeping the earlier one on a tie. For
  // example, "Open New Window" (15 characters, middle 7) has spaces at 4 and 8, at distances 3 and
  // 1, so it becomes "Open New" over "Window". Text without a space comes back unchanged.
  int best = -1;
  for (int i = 0; i < text.size(); ++i)
    if (text.at(i) == QLatin1Char(' ') && (best < 0 || qAbs(i - text.size() / 2) < qAbs(best - text.size() / 2)))
      best = i;
  if (best < 0) return text;
  return text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

}  // namespace

QIcon RibbonImageList::Icon(int index) const {
  // An out-of-range index, including -1 for no image, yields a null icon rather than failing.
  if (index < 0 || index >= m_icons.size()) return {};
  return m_icons.at(index);
}

unsigned int RibbonButton::Command() const {
  // Reads the number back from the action's property; a button without an action reports 0.
  return m_action ? m_action->property(kCommandProperty).toUInt() : 0;
}

QAction* RibbonButton::AddSubItem(const QString& text, unsigned int command, int smallImage) {
  // Only a split button has a menu, so a plain button gets no sub-item and nullptr is returned.
  if (!m_menu) return nullptr;
  // The sub-item takes its image from the small strip copied into the button when it was made. It
  // is owned by the drop-down menu and is registered under its own command, so the bar can enable
  // or check it by number.
  QAction* action = m_bar->MakeCommandAction(text, command, m_smallImages.Icon(smallImage), m_menu);
  m_menu->addAction(action);
  return action;
}

QList<QAction*> RibbonButton::SubItems() const { return m_menu ? m_menu->actions() : QList<QAction*>{}; }

RibbonPanel::RibbonPanel(RibbonBar* bar, const QString& name, const QIcon& collapsedIcon, QWidget* parent)
    : QWidget(parent), m_bar(bar), m_name(name), m_collapsedIcon(collapsedIcon) {
  setObjectName(QStringLiteral("RibbonPanel"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(3, 3, 3, 1);
  outer->setSpacing(0);
  auto* content = new QWidget(this);
  content->setFixedHeight(kPanelContentHeight);
  m_content = content;
  m_row = new QHBoxLayout(content);
  m_row->setContentsMargins(0, 0, 0, 0);
  m_row->setSpacing(2);
  outer->addWidget(content);
  auto* caption = new QLabel(name, this);
  caption->setObjectName(QStringLiteral("RibbonPanelCaption"));
  caption->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  m_caption = caption;
  outer->addWidget(caption);

  m_collapsedButton = new QToolButton(this);
  m_collapsedButton->setObjectName(QStringLiteral("RibbonLargeButton"));
  m_collapsedButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_collapsedButton->setIconSize(QSize(32, 32));
  m_collapsedButton->setIcon(collapsedIcon);
  m_collapsedButton->setText(TwoLineText(name));
  m_collapsedButton->setToolTip(name);
  m_collapsedButton->setAutoRaise(true);
  m_collapsedButton->setPopupMode(QToolButton::InstantPopup);
  // The collapsed button spans the content height plus the caption height, so a collapsed panel is
  // as tall as an expanded one.
  m_collapsedButton->setFixedHeight(kPanelContentHeight + caption->sizeHint().height());
  m_collapsedMenu = new QMenu(m_collapsedButton);
  m_collapsedButton->setMenu(m_collapsedMenu);
  // The drop-down is rebuilt just before it opens, so it lists the panel's buttons as they are at
  // that moment.
  connect(m_collapsedMenu, &QMenu::aboutToShow, this, &RibbonPanel::FillCollapsedMenu);
  outer->addWidget(m_collapsedButton, 0, Qt::AlignTop);
  m_collapsedButton->hide();
}

void RibbonPanel::SetCollapsed(bool collapsed) {
  // Setting the current state again does nothing.
  if (collapsed == m_bCollapsed) return;
  m_bCollapsed = collapsed;
  m_content->setVisible(!collapsed);
  m_caption->setVisible(!collapsed);
  m_collapsedButton->setVisible(collapsed);
}

int RibbonPanel::ExpandedWidth() const {
  const QMargins margins = layout()->contentsMargins();
  // The width the panel needs when expanded: the wider of the button area and the caption, plus
  // the layout's side margins and one pixel.
  return qMax(m_content->sizeHint().width(), m_caption->sizeHint().width()) + margins.left() + margins.right() + 1;
}

int RibbonPanel::CollapsedWidth() const {
  const QMargins margins = layout()->contentsMargins();
  // Uses the same margins and extra pixel as ExpandedWidth, so the difference between the two is
  // exactly what collapsing saves.
  return m_collapsedButton->sizeHint().width() + margins.left() + margins.right() + 1;
}

void RibbonPanel::FillCollapsedMenu() {
  // The panel's own actions: enabled and checked states stay those of the update pass.
  m_collapsedMenu->clear();
  // A split button is one entry: the sub-menu under its name, which holds its choices, so that
  // no name shows twice.
  for (RibbonButton* button : m_buttons) {
    // A plain button's own action goes into the menu, so the entry's text, icon, enabled and
    // checked state match the panel button without any copying.
    if (!button->IsSplit()) {
      m_collapsedMenu->addAction(button->Action());
      continue;
    }
    QMenu* sub = m_collapsedMenu->addMenu(button->Action()->icon(), button->Action()->text());
    // The sub-menu follows the split button's enabled state; its entries are the drop-down's own
    // actions.
    sub->setEnabled(button->Action()->isEnabled());
    for (QAction* item : button->SubItems()) sub->addAction(item);
  }
}

// RibbonButton records are not QObjects, so the panel deletes them itself. Their widgets and
// actions belong to Qt parents.
RibbonPanel::~RibbonPanel() { qDeleteAll(m_buttons); }

void RibbonPanel::StartColumn() {
  // Forgetting the current column makes the next small button open a new one.
  m_smallColumn = nullptr;
  m_smallInColumn = 0;
}

RibbonButton* RibbonPanel::AddButton(const QString& text, unsigned int command, int smallImage,
                                     int largeImage, bool split) {
  // Icons come from the category the panel was added to. A panel with any other parent gets
  // buttons without icons.
  auto* category = qobject_cast<RibbonCategory*>(parentWidget());
  auto* button = new RibbonButton;
  button->m_bar = m_bar;
  const bool large = largeImage >= 0;
  // The small strip is copied into the button so that later AddSubItem calls can look up images.
  if (category) button->m_smallImages = category->SmallImages();
  QIcon icon;
  if (category) icon = large ? category->LargeImages().Icon(largeImage) : category->SmallImages().Icon(smallImage);
  // The action is owned by the bar, not by the tool button, and is recorded under its command.
  button->m_action = m_bar->MakeCommandAction(text, command, icon, m_bar);
  auto* tool = new QToolButton(this);
  button->m_button = tool;
  tool->setDefaultAction(button->m_action);
  tool->setAutoRaise(true);
  if (split) {
    button->m_menu = new QMenu(tool);
    tool->setMenu(button->m_menu);
    tool->setPopupMode(QToolButton::MenuButtonPopup);
  }
  if (large) {
    // A large button ends the current small column. Small buttons added after it start a new
    // column to its right instead of joining the earlier one.
    StartColumn();
    tool->setObjectName(QStringLiteral("RibbonLargeButton"));
    tool->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tool->setIconSize(QSize(32, 32));
    // Only the icon text shown under the image is split onto two lines; the action's text stays on
    // one line.
    button->m_action->setIconText(TwoLineText(text));
    tool->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    tool->setFixedHeight(kPanelContentHeight - 2);
    m_row->addWidget(tool, 0, Qt::AlignTop);
  } else {
    // A new column opens when none is open or the current one already holds three. For example,
    // five small buttons in a row make a column of three, then a column of two.
    if (!m_smallColumn || m_smallInColumn >= kSmallPerColumn) {
      auto* column = new QWidget(this);
      m_smallColumn = new QGridLayout(column);
      m_smallColumn->setContentsMargins(0, 0, 0, 0);
      m_smallColumn->setSpacing(1);
      // The stretch row under the last slot keeps a short column's buttons at the top.
      m_smallColumn->setRowStretch(kSmallPerColumn, 1);
      m_smallInColumn = 0;
      m_row->addWidget(column, 0, Qt::AlignTop);
    }
    tool->setObjectName(QStringLiteral("RibbonSmallButton"));
    tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tool->setIconSize(QSize(16, 16));
    tool->setFixedHeight(22);
    tool->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_smallColumn->addWidget(tool, m_smallInColumn++, 0);
    // Room for the style's padding, which the size hint leaves out.
    tool->setMinimumWidth(tool->sizeHint().width() + 4);
  }
  // Only buttons are listed here, not separators or columns, so FillCollapsedMenu sees buttons
  // alone.
  m_buttons.append(button);
  return button;
}

void RibbonPanel::AddSeparator() {
  // A separator also ends the small column, so no column spans across it.
  StartColumn();
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("RibbonSeparator"));
  line->setFrameShape(QFrame::VLine);
  line->setFixedWidth(1);
  m_row->addWidget(line);
}

RibbonCategory::RibbonCategory(RibbonBar* bar, const QString& name, RibbonImageList small,
                               RibbonImageList large)
    : QWidget(nullptr), m_bar(bar), m_name(name), m_small(std::move(small)), m_large(std::move(large)) {
  setObjectName(QStringLiteral("RibbonCategory"));
  setAttribute(Qt::WA_StyledBackground);
  m_layout = new QHBoxLayout(this);
  m_layout->setContentsMargins(2, 2, 2, 2);
  m_layout->setSpacing(0);
  // The panels collapse to fit the width; they never make the window wider.
  m_layout->setSizeConstraint(QLayout::SetNoConstraint);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The trailing stretch keeps the panels packed to the left; AddPanel inserts each panel in front
  // of it.
  m_layout->addStretch(1);
}

void RibbonCategory::FitPanels(int width) {
  const QMargins margins = m_layout->contentsMargins();
  int needed = margins.left() + margins.right();
  for (RibbonPanel* panel : m_panels) needed += panel->ExpandedWidth();
  int collapseFrom = int(m_panels.size());
  // Collapses panels from the rightmost leftwards, subtracting what each collapse saves, until the
  // total fits. Example: expanded widths 200, 150 and 100, each 60 when collapsed, margins 2+2, so
  // 454 is needed. At width 350, collapsing the third gives 414 and collapsing the second gives
  // 324. Panels two and three collapse; the first stays expanded.
  while (collapseFrom > 0 && needed > width) {
    --collapseFrom;
    needed -= m_panels[collapseFrom]->ExpandedWidth() - m_panels[collapseFrom]->CollapsedWidth();
  }
  // Narrower still than every panel collapsed: the panels that do not fit are left out rather
  // than shown cut.
  int shown = int(m_panels.size());
  // Only reached with every panel collapsed; panels are then hidden from the right. Continuing at
  // width 150: all collapsed needs 184, and hiding the third leaves 124, so two collapsed panels
  // show.
  while (shown > 0 && needed > width) {
    --shown;
    needed -= m_panels[shown]->CollapsedWidth();
  }
  // Every panel's state is set on each call, so widening the category expands and shows panels
  // again.
  for (int i = 0; i < m_panels.size(); ++i) {
    m_panels[i]->SetCollapsed(i >= collapseFrom);
    m_panels[i]->setVisible(i < shown);
  }
}

void RibbonCategory::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The category refits to every new width. Its Ignored horizontal policy lets the window make it
  // narrower than its panels.
  FitPanels(event->size().width());
}

RibbonPanel* RibbonCategory::AddPanel(const QString& name, const QIcon& collapsedIcon) {
  auto* panel = new RibbonPanel(m_bar, name, collapsedIcon, this);
  // Inserting before the stretch, which is always the last item, keeps the panels in the order
  // they were added.
  m_layout->insertWidget(m_layout->count() - 1, panel);
  m_panels.append(panel);
  return panel;
}

RibbonBar::RibbonBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RibbonBar"));
  setAttribute(Qt::WA_StyledBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  m_tabRow = new QWidget(this);
  m_tabRow->setObjectName(QStringLiteral("RibbonTabRow"));
  m_tabRow->setAttribute(Qt::WA_StyledBackground);
  m_tabRowLayout = new QHBoxLayout(m_tabRow);
  m_tabRowLayout->setContentsMargins(0, 0, 4, 0);
  m_tabRowLayout->setSpacing(2);

  m_appButton = new QToolButton(m_tabRow);
  m_appButton->setObjectName(QStringLiteral("RibbonApplicationButton"));
  m_appButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_appButton->setPopupMode(QToolButton::InstantPopup);
  m_appButton->setText(tr("File"));
  m_mainMenu = new QMenu(m_appButton);
  m_mainMenu->setObjectName(QStringLiteral("RibbonMainMenu"));
  m_appButton->setMenu(m_mainMenu);
  m_tabRowLayout->addWidget(m_appButton);

  m_tabs = new QTabBar(m_tabRow);
  m_tabs->setObjectName(QStringLiteral("RibbonTabs"));
  m_tabs->setDrawBase(false);
  m_tabs->setExpanding(false);
  m_tabRowLayout->addWidget(m_tabs);
  m_tabRowLayout->addStretch(1);
  m_sideButtons = new QHBoxLayout;
  m_sideButtons->setSpacing(0);
  m_tabRowLayout->addLayout(m_sideButtons);
  layout->addWidget(m_tabRow);

  m_pages = new QStackedWidget(this);
  m_pages->setObjectName(QStringLiteral("RibbonPages"));
  layout->addWidget(m_pages);
  // Tab index and page index stay paired because AddCategory adds a page and a tab together.
  connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
  // The style sheet is applied at once with the default colours, so the bar is styled even if
  // SetColors is never called.
  RestyleAll();
}

// The map member is destroyed before QWidget's destructor deletes the child actions. Each action's
// destroyed handler edits that map, so those handlers are disconnected here first.
RibbonBar::~RibbonBar() {
  // The actions outlive the map while the base class deletes the children.
  for (const QList<QAction*>& actions : std::as_const(m_actions))
    for (QAction* action : actions) disconnect(action, &QObject::destroyed, this, nullptr);
  m_actions.clear();
}

void RibbonBar::SetApplicationButton(const QIcon& image, const QString& tooltip, const QString& description,
                                     unsigned int command) {
  m_appButton->setIcon(image);
  m_appButton->setIconSize(QSize(16, 16));
  m_appButton->setToolTip(tooltip);
  m_appButton->setStatusTip(description);
  m_appButton->setWhatsThis(description);
  // The command is only stored as a property. Clicking the button opens the main menu and issues
  // nothing. Because no action is made for it, SetCommandEnabled and SetCommandChecked do not
  // reach it.
  m_appButton->setProperty(kCommandProperty, command);
}

QAction* RibbonBar::AddMainMenuCommand(const QString& text, unsigned int command, const QIcon& icon) {
  // Main menu entries are owned by the menu and issue their command through CommandIssued, like
  // ribbon buttons.
  QAction* action = MakeCommandAction(text, command, icon, m_mainMenu);
  m_mainMenu->addAction(action);
  return action;
}

void RibbonBar::AddMainMenuSeparator() { m_mainMenu->addSeparator(); }

RibbonCategory* RibbonBar::AddCategory(const QString& name, RibbonImageList small, RibbonImageList large) {
  auto* category = new RibbonCategory(this, name, std::move(small), std::move(large));
  m_pages->addWidget(category);
  m_tabs->addTab(name);
  m_categories.append(category);
  return category;
}

QToolButton* RibbonBar::AddTabButton(const QString& text, unsigned int command) {
  auto* button = new QToolButton(m_tabRow);
  button->setObjectName(QStringLiteral("RibbonTabButton"));
  button->setAutoRaise(true);
  // The action is owned by the bar; the button takes its text from the action.
  button->setDefaultAction(MakeCommandAction(text, command, {}, this));
  m_sideButtons->addWidget(button);
  return button;
}

QToolButton* RibbonBar::AddTabMenuButton(const QString& text, unsigned int command, QMenu* menu,
                                         const QString& tooltip, const QString& description) {
  auto* button = new QToolButton(m_tabRow);
  button->setObjectName(QStringLiteral("RibbonTabButton"));
  button->setAutoRaise(true);
  // The element stands for its command only in the update pass; clicking opens the menu.
  QAction* action = MakeCommandAction(text, command, {}, this);
  // Disconnecting every receiver of triggered removes the CommandIssued handler. This happens
  // before setDefaultAction, so the button's own link to the action is made afterwards and kept.
  // The action stays in the map, so enabling and checking by number still reach it.
  disconnect(action, &QAction::triggered, nullptr, nullptr);
  action->setMenu(menu);
  action->setToolTip(tooltip);
  action->setStatusTip(description);
  button->setDefaultAction(action);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setLayoutDirection(Qt::LeftToRight);
  m_sideButtons->addWidget(button);
  return button;
}

QAction* RibbonBar::MakeCommandAction(const QString& text, unsigned int command, const QIcon& icon,
                                      QObject* parent) {
  // A null parent makes the bar the owner.
  auto* action = new QAction(icon, text, parent ? parent : this);
  action->setProperty(kCommandProperty, command);
  connect(action, &QAction::triggered, this, [this, command] { emit CommandIssued(command); });
  // A deleted action is taken out of the map, and a command with no actions left is erased.
  // Commands therefore lists only commands that still have elements.
  connect(action, &QObject::destroyed, this, [this, command, action] {
    auto it = m_actions.find(command);
    if (it == m_actions.end()) return;
    it->removeAll(action);
    if (it->isEmpty()) m_actions.erase(it);
  });
  // Several actions may share a command; each one is appended, so duplicates are kept.
  m_actions[command].append(action);
  return action;
}

// An unknown command gives an empty list.
QList<QAction*> RibbonBar::CommandActions(unsigned int command) const { return m_actions.value(command); }

void RibbonBar::SetCommandEnabled(unsigned int command, bool enabled) {
  // Only actions whose state differs are set, so unchanged ones emit no change signals.
  for (QAction* action : m_actions.value(command))
    if (action->isEnabled() != enabled) action->setEnabled(enabled);
}

bool RibbonBar::IsCommandEnabled(unsigned int command) const {
  // A command with no elements counts as disabled.
  for (QAction* action : m_actions.value(command))
    if (action->isEnabled()) return true;
  return false;
}

void RibbonBar::SetCommandChecked(unsigned int command, bool checked) {
  for (QAction* action : m_actions.value(command)) {
    // setChecked has no effect on an action that is not checkable, so the action is made checkable
    // first.
    if (!action->isCheckable()) action->setCheckable(true);
    if (action->isChecked() != checked) action->setChecked(checked);
  }
}

bool RibbonBar::IsCommandChecked(unsigned int command) const {
  for (QAction* action : m_actions.value(command))
    if (action->isChecked()) return true;
  return false;
}

bool RibbonBar::Trigger(unsigned int command) {
  // The signal is emitted directly rather than by triggering an action, so no checkable action
  // toggles. An unknown command counts as disabled and returns false.
  if (!IsCommandEnabled(command)) return false;
  emit CommandIssued(command);
  return true;
}

void RibbonBar::SetColors(const RibbonColors& colors) {
  m_colors = colors;
  RestyleAll();
}

// One style sheet on the bar reaches every descendant through its object name, which is why each
// widget sets one. %1 to %9 map in order to tabRow, accent, accentText, tabText, body,
// panelBorder, hover, panelCaption and buttonText. The popupMode 1 selector matches split buttons
// (MenuButtonPopup) and gives them room for the arrow.
void RibbonBar::RestyleAll() {
  const RibbonColors& c = m_colors;
  setStyleSheet(QStringLiteral(
      "#RibbonTabRow { background: %1; }"
      "#RibbonApplicationButton { background: %2; color: %3; border: none; padding: 4px 14px;"
      "  font-weight: bold; }"
      "#RibbonApplicationButton::menu-indicator { image: none; width: 0px; }"
      "#RibbonApplicationButton:hover { background: %2; border-bottom: 2px solid %3; }"
      "#RibbonTabs::tab { background: transparent; color: %4; padding: 5px 16px; border: none;"
      "  margin: 0px 2px; }"
      "#RibbonTabs::tab:selected { background: %5; color: %2; border: 1px solid %6;"
      "  border-bottom: 1px solid %5; border-top: 3px solid %2; }"
      "#RibbonTabButton { color: %4; padding: 3px 8px; border: none; background: transparent; }"
      "#RibbonTabButton:hover { background: %7; }"
      "#RibbonPages, #RibbonCategory { background: %5; }"
      "#RibbonPages { border-top: 1px solid %6; border-bottom: 1px solid %6; }"
      "#RibbonPanel { background: %5; border-right: 1px solid %6; }"
      "#RibbonPanelCaption { color: %8; font-size: 8pt; }"
      "#RibbonSeparator { color: %6; background: %6; }"
      "#RibbonLargeButton, #RibbonSmallButton { color: %9; border: 1px solid transparent;"
      "  background: transparent; padding: 1px 2px; }"
      "#RibbonLargeButton:hover, #RibbonSmallButton:hover { background: %7; border: 1px solid %7; }"
      "#RibbonLargeButton:disabled, #RibbonSmallButton:disabled { color: #a0a0a0; }"
      "#RibbonTabButton:disabled { color: #a0a0a0; }"
      "#RibbonLargeButton[popupMode=\"1\"], #RibbonSmallButton[popupMode=\"1\"] { padding-right: 14px; }"
      "#RibbonLargeButton::menu-button, #RibbonSmallButton::menu-button { border: none; background: transparent;"
      "  width: 12px; }"
      "#RibbonLargeButton::menu-button:hover, #RibbonSmallButton::menu-button:hover { background: %7; }"
      "#RibbonLargeButton::menu-arrow, #RibbonSmallButton::menu-arrow { width: 7px; height: 7px; }")
                    .arg(Rgb(c.tabRow), Rgb(c.accent), Rgb(c.accentText), Rgb(c.tabText), Rgb(c.body),
                         Rgb(c.panelBorder), Rgb(c.hover), Rgb(c.panelCaption), Rgb(c.buttonText)));
}

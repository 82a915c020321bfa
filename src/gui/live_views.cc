/*
 * Builds two Qt dialogs over the running server. SessionsView logs in through an
 * admin::SessionSource and lists its sessions, one table row per session in the same order as
 * source_.sessions(), so a row index doubles as a session index for enabling and running the
 * disconnect. LogView reads new lines from admin::LogFollower objects, keeps them in lines_ and
 * shows the ones matching the filter box. Each dialog owns a QTimer that starts in showEvent and
 * stops in hideEvent, so refreshing and polling happen only while the window is shown. All visible
 * text goes through W, so each string has a language key and an English fallback.
 */
#include "gui/live_views.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>

#include "admin/tool_words.h"
#include "gui/editor_dialogs.h"
#include "platform/clock.h"

namespace orvel::gui {
namespace {

// Upper bound on lines_ kept by LogView::Poll; older lines are dropped and can no longer come back
// through Refilter.
constexpr size_t kMaxLogLines = 20000;

// Passes the key, fallback and arguments to admin::ToolWord and converts the result with Q; the
// fallbacks mark where arguments go with %1 and %2.
QString W(const admin::LangStrings& lang, std::string_view key, std::string_view fallback,
          const std::vector<std::string>& args = {}) {
  return Q(admin::ToolWord(lang, key, fallback, args));
}

}  // namespace

SessionsView::SessionsView(const admin::ToolPaths& paths, const admin::LangStrings& lang,
                           QWidget* parent)
    : QDialog(parent), paths_(paths), lang_(lang) {
  setObjectName("SessionsView");
  setWindowTitle(W(lang, "Sessions_Title", "Sessions"));
  // ConnectNow configures the source again from the same file before each login, so settings are
  // read at connect time and not only here.
  source_.Configure(paths_.File("config/set.ini"));
  auto* layout = new QVBoxLayout(this);
  auto* login = new QHBoxLayout;
  login->addWidget(new QLabel(W(lang, "Sessions_Account", "Administrator account:"), this));
  user = new QLineEdit(this);
  user->setObjectName("user");
  login->addWidget(user, 1);
  login->addWidget(new QLabel(W(lang, "Sessions_Password", "Password:"), this));
  password = new QLineEdit(this);
  password->setObjectName("password");
  password->setEchoMode(QLineEdit::Password);
  login->addWidget(password, 1);
  connect_button = new QPushButton(W(lang, "Sessions_Connect", "Connect"), this);
  login->addWidget(connect_button);
  layout->addLayout(login);
  list = new QTreeWidget(this);
  list->setObjectName("sessions");
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->setAlternatingRowColors(true);
  list->setHeaderLabels({W(lang, "Sessions_ColKind", "Kind"), W(lang, "Sessions_ColUser", "User / link"),
                         W(lang, "Sessions_ColAddress", "Address"),
                         W(lang, "Sessions_ColCommand", "Command / status"),
                         W(lang, "Sessions_ColBytes", "Bytes"), W(lang, "Sessions_ColRate", "Rate")});
  list->setColumnWidth(0, 90);
  list->setColumnWidth(1, 160);
  list->setColumnWidth(2, 200);
  list->setColumnWidth(3, 180);
  list->setColumnWidth(4, 110);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  status = new QLabel(W(lang, "Sessions_NotConnected", "Not connected: log in with an administrator account."), this);
  status->setObjectName("status");
  status->setWordWrap(true);
  bottom->addWidget(status, 1);
  kill_button = new QPushButton(W(lang, "Sessions_Kill", "Disconnect this session"), this);
  kill_button->setEnabled(false);
  bottom->addWidget(kill_button);
  layout->addLayout(bottom);
  connect(connect_button, &QPushButton::clicked, this, [this] { ConnectNow(); });
  connect(password, &QLineEdit::returnPressed, this, [this] { ConnectNow(); });
  connect(kill_button, &QPushButton::clicked, this, [this] { DisconnectSelected(); });
  // Enables the kill button only when the selected row maps to an existing session that is not
  // HTTP, matching the bounds check in DisconnectSelected.
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this] {
    QTreeWidgetItem* item = list->currentItem();
    int row = item ? list->indexOfTopLevelItem(item) : -1;
    kill_button->setEnabled(row >= 0 && static_cast<size_t>(row) < source_.sessions().size() &&
                            !source_.sessions()[static_cast<size_t>(row)].http);
  });
  // Started only in showEvent, so no refresh runs before the dialog is shown.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
  resize(860, 420);
}

// The password is copied and the field emptied before Connect, whatever the result. On success
// Refresh fills the list at once rather than after the first kRefreshMs tick.
bool SessionsView::ConnectNow() {
  source_.Configure(paths_.File("config/set.ini"));
  std::string pass = S(password->text());
  password->clear();
  bool ok = source_.Connect(S(user->text().trimmed()), std::move(pass));
  if (!ok) {
    status->setText(W(lang_, "Sessions_LoginFailed", "Login failed: %1", {source_.error()}));
    return false;
  }
  Refresh();
  return true;
}

// Does nothing until a login has succeeded. If the server does not answer, the table is cleared so
// no stale rows stay listed.
void SessionsView::Refresh() {
  if (!source_.connected()) return;
  if (!source_.Refresh(static_cast<int64_t>(platform::TickMs()))) {
    status->setText(W(lang_, "Sessions_Lost", "The server did not answer: %1", {source_.error()}));
    list->clear();
    return;
  }
  Fill();
}

// The selection is kept by position, not by session: if row 2 was selected and the new list has
// only 2 rows, nothing is selected; if sessions reorder, the same index selects a different
// session.
void SessionsView::Fill() {
  int current = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
  list->clear();
  for (const admin::LiveSession& s : source_.sessions()) {
    // For example an HTTP session with family 6 shows "HTTP IPv6"; any family other than 6 shows
    // IPv4.
    QString kind = QString(s.http ? "HTTP" : "FTP") + (s.family == 6 ? " IPv6" : " IPv4");
    QString who = s.http ? W(lang_, "Sessions_Link", "link %1", {s.link}) : Q(s.user);
    QString command = s.http ? W(lang_, "Sessions_HttpStatus", "status %1, %2 requests",
                                 {std::to_string(s.command_code), std::to_string(s.requests)})
                             : W(lang_, "Sessions_FtpCommand", "command %1",
                                 {std::to_string(s.command_code)});
    auto* item = new QTreeWidgetItem(
        {kind, who, Q(s.address), command, Q(std::to_string(s.bytes)),
         Q(admin::ByteText(s.rate) + "/s")});
    list->addTopLevelItem(item);
  }
  if (current >= 0 && current < list->topLevelItemCount()) {
    list->setCurrentItem(list->topLevelItem(current));
  }
  status->setText(W(lang_, "Sessions_Count", "%1 sessions", {std::to_string(source_.sessions().size())}));
}

void SessionsView::DisconnectSelected() {
  QTreeWidgetItem* item = list->currentItem();
  int row = item ? list->indexOfTopLevelItem(item) : -1;
  if (row < 0 || static_cast<size_t>(row) >= source_.sessions().size()) return;
  // Takes a copy of the session; after a successful Kill, Refresh rebuilds the list, while a
  // failed Kill leaves the list as it was.
  admin::LiveSession s = source_.sessions()[static_cast<size_t>(row)];
  if (!source_.Kill(s)) {
    status->setText(W(lang_, "Sessions_KillFailed", "Not disconnected: %1", {source_.error()}));
    return;
  }
  Refresh();
}

void SessionsView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  timer_->start(kRefreshMs);
}

void SessionsView::hideEvent(QHideEvent* event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

// Calls Poll once at the end, so the text is filled before the timer first fires at show time.
LogView::LogView(const admin::ToolPaths& paths, const admin::LangStrings& lang, QWidget* parent)
    : QDialog(parent) {
  setObjectName("LogView");
  setWindowTitle(W(lang, "Log_Title", "Log"));
  for (const std::string& f : admin::LogFiles(paths.base, paths.File("config/set.ini"))) {
    files_.emplace_back(f);
  }
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(W(lang, "Log_Filter", "Filter:"), this));
  filter = new QLineEdit(this);
  filter->setObjectName("filter");
  top->addWidget(filter, 1);
  follow = new QCheckBox(W(lang, "Log_Follow", "Follow"), this);
  follow->setChecked(true);
  top->addWidget(follow);
  layout->addLayout(top);
  text = new QPlainTextEdit(this);
  text->setObjectName("log");
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(text, 1);
  connect(filter, &QLineEdit::textChanged, this, [this] { Refilter(); });
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Poll(); });
  Poll();
  resize(900, 480);
}

// Every line read is stored in lines_, even when it fails the filter, so Refilter can show it
// later; only matching lines are appended to the text box.
void LogView::Poll() {
  std::string wanted = S(filter->text());
  for (size_t i = 0; i < files_.size(); ++i) {
    // The first file from LogFiles is tagged as xlog and every later one as wlog.
    const char* tag = i == 0 ? "[xlog] " : "[wlog] ";
    for (std::string& line : files_[i].Poll()) {
      std::string shown = tag + line;
      if (admin::LineMatches(shown, wanted)) text->appendPlainText(Q(shown));
      lines_.push_back(std::move(shown));
    }
  }
  // Keeps the newest lines: with 20005 stored, the first 5 are erased.
  if (lines_.size() > kMaxLogLines) lines_.erase(lines_.begin(), lines_.end() - kMaxLogLines);
  if (follow->isChecked()) text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
}

// Rebuilds the whole text box from lines_, so lines trimmed in Poll cannot reappear here.
void LogView::Refilter() {
  std::string wanted = S(filter->text());
  QStringList shown;
  for (const std::string& line : lines_) {
    if (admin::LineMatches(line, wanted)) shown << Q(line);
  }
  text->setPlainText(shown.join('\n'));
  if (follow->isChecked()) text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
}

void LogView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The timer stops in hideEvent, so a hidden log view reads nothing until it is shown again.
  timer_->start(kFollowMs);
}

void LogView::hideEvent(QHideEvent* event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

}  // namespace orvel::gui

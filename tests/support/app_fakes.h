#pragma once
// Stand-ins for everything around the main window: the loop, the tray, the socket, the modules,
// the boards and the dialogs. Each writes what happens to it into one shared journal, so a test
// can check the order of events across all of them.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop_face.h"
#include "app/panels_view.h"
#include "app/shell.h"
#include "app/sub_dialog.h"
#include "app/tray.h"
#include "controller/change_monitor.h"
#include "controller/ondrix_controllers.h"
#include "modules/module_worker_base.h"
#include "modules/radio/radio_select_dlg.h"
#include "platform/app_host.h"
#include "platform/tcp_transport.h"
#include "support/fake_transport.h"

namespace qo::test {

using Journal = std::vector<std::string>;

class FakeHost final : public IAppHost {
 public:
  explicit FakeHost(Journal& journal) : journal_(journal) {}

  struct Timer {
    std::chrono::milliseconds period{};
    std::function<void()> expired;
  };

  void Post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  void StartTimer(int id, std::chrono::milliseconds period,
                  std::function<void()> expired) override {
    journal_.push_back("timer start " + std::to_string(id) + " " + std::to_string(period.count()));
    timers[id] = Timer{period, std::move(expired)};
  }
  void StopTimer(int id) override {
    if (timers.erase(id) != 0)
      journal_.push_back("timer stop " + std::to_string(id));
  }
  int Run() override {
    journal_.push_back("run");
    quitResult.reset();
    if (onRun)
      onRun();
    while (!quitResult && !posted.empty())
      RunPosted();
    return quitResult ? *quitResult : -1;
  }
  void Quit(int result) override {
    journal_.push_back("quit " + std::to_string(result));
    quitResult = result;
  }
  // The loop serves during the wait: what `duringWait` does happens inside it.
  void Wait(std::chrono::milliseconds duration) override {
    journal_.push_back("wait " + std::to_string(duration.count()));
    if (duringWait)
      std::exchange(duringWait, nullptr)();
  }

  // Runs what was posted so far (and what that posts); returns how many ran.
  int RunPosted() {
    int ran = 0;
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
      ++ran;
    }
    return ran;
  }
  // Lets timer `id` expire, as the loop would.
  bool Fire(int id) {
    auto it = timers.find(id);
    if (it == timers.end())
      return false;
    auto expired = std::move(it->second.expired);
    timers.erase(it);
    expired();
    return true;
  }

  std::deque<std::function<void()>> posted;
  std::map<int, Timer> timers;
  std::optional<int> quitResult;
  std::function<void()> onRun;
  std::function<void()> duringWait;  // runs once, inside the next Wait

 private:
  Journal& journal_;
};

// The simulator link's socket, writing into the journal.
using qo::testing::FakeTransport;

class FakeTray final : public ITray {
 public:
  FakeTray(Journal& journal, int icon, int tooltip) : journal_(journal) {
    journal_.push_back("tray created " + std::to_string(icon) + " " + std::to_string(tooltip));
  }
  ~FakeTray() override { journal_.push_back("tray deleted"); }

  bool ChooseDefaultCommand(int id) override {
    journal_.push_back("tray default " + std::to_string(id));
    return true;
  }
  bool LoadAnimationFrames() override {
    journal_.push_back("tray frames");
    return true;
  }
  bool BeginConnectingAnimation() override {
    journal_.push_back("tray animate");
    animating = true;
    return true;
  }
  void EndConnectingAnimation() override {
    journal_.push_back("tray stop animation");
    animating = false;
  }
  bool IsAnimating() const override { return animating; }
  void ShowTooltip(int id) override { journal_.push_back("tray tooltip " + std::to_string(id)); }
  void ShowIcon(int id) override { journal_.push_back("tray icon " + std::to_string(id)); }
  void ShowNotification(const std::string& title, const std::string& text) override {
    notifications.push_back(title + ": " + text);
  }
  std::vector<std::string> notifications;
  void SetExtraMenuItems(std::vector<TrayMenuItem> items) override {
    extraItems = std::move(items);
  }
  void SetMenuHeader(std::function<std::vector<TrayMenuItem>()> header) override {
    menuHeader = std::move(header);
  }
  // What the menu would start with if it opened now.
  std::vector<TrayMenuItem> Header() const {
    return menuHeader ? menuHeader() : std::vector<TrayMenuItem>{};
  }
  bool IsAdded() const override { return added; }
  void WhenAddedLater(std::function<void()> later) override { addedLater = std::move(later); }
  // What a notification area that starts now does.
  void AddLater() {
    added = true;
    if (addedLater)
      addedLater();
  }
  std::vector<TrayMenuItem> extraItems;
  std::function<std::vector<TrayMenuItem>()> menuHeader;
  bool added = true;
  std::function<void()> addedLater;

  bool animating = false;

 private:
  Journal& journal_;
};

class FakeModule final : public CModuleWorkerBase {
 public:
  FakeModule(Journal& journal, std::string name, platform::EventLoop* loop,
             std::vector<int> types = {})
      : CModuleWorkerBase(loop), journal_(journal), name_(std::move(name)) {
    boardTypes = std::move(types);
    journal_.push_back(name_ + " created");
  }
  ~FakeModule() override { journal_.push_back(name_ + " deleted"); }

  bool RequestMonitoredVariables(COrvikSocket* link) override {
    journal_.push_back(name_ + " request " + (link != nullptr ? "link" : "none"));
    return true;
  }
  bool ProcessVariable(const char* name, const char* value) override {
    journal_.push_back(name_ + " variable " + name + "=" + value);
    return true;
  }
  // Takes the names that begin with `takes` (all when it is empty).
  VariableHandler BindVariable(const char* name) override {
    journal_.push_back(name_ + " bind " + name);
    if (std::string_view(name).substr(0, takes.size()) != takes)
      return nullptr;
    return [](CModuleWorkerBase& module, const char* n, const char* v) {
      auto& self = static_cast<FakeModule&>(module);
      self.journal_.push_back(self.name_ + " handles " + n + "=" + v);
      return true;
    };
  }
  std::string takes;
  int AddController(COndrixController*) override { return 1; }
  bool ClearControllers() override {
    journal_.push_back(name_ + " clear");
    return true;
  }
  bool ProcessOrvikLoadStage(int stage) override {
    journal_.push_back(name_ + " stage " + std::to_string(stage));
    return true;
  }
  bool ProcessVoltageChange(int&, int&) override { return true; }

  // OfferControllers zeroes this; a test sets it first to see whether boards were offered.
  int& Load3Count() { return load3Count; }

 private:
  Journal& journal_;
  std::string name_;
};

class FakeRegistry final : public IBoardRegistry {
 public:
  explicit FakeRegistry(Journal& journal) : journal_(journal) {}
  ~FakeRegistry() override { journal_.push_back("registry deleted"); }

  void SetLoadNews(LoadNews n) override { news = std::move(n); }
  bool OpenControllers() override {
    journal_.push_back("registry open");
    open = canOpen;
    taken = false;
    return open;
  }
  bool IsOpen() const override { return open; }
  bool IsLoading() const override { return loading; }
  // `found` once per opening, unless a test hands out boards itself with `pending`.
  ControllerMap TakeLoadedControllers(const std::vector<std::string>& types) override {
    std::string text = "registry take";
    for (const auto& t : types)
      text += " " + t;
    journal_.push_back(text);
    ControllerMap result;
    if (!taken)
      result = found;
    taken = true;
    result.insert(pending.begin(), pending.end());
    pending.clear();
    if (lastEndsDuringTake) {
      // The last load ends while this take runs: its board comes with the next take.
      lastEndsDuringTake = false;
      loading = false;
      pending = endingBoards;
    }
    return result;
  }
  bool LoadArrivals() override {
    journal_.push_back("registry arrivals");
    return open && arrivals;
  }
  void CancelLoads() override { journal_.push_back("registry cancel loads"); }
  void CloseControllers() override {
    journal_.push_back("registry close");
    open = false;
  }
  bool IsUpToDate() override { return open && upToDate; }

  bool canOpen = true;
  bool upToDate = false;
  bool open = false;
  bool loading = false;
  // LoadArrivals loads the boards that arrived (true), or asks for a load from scratch (false).
  bool arrivals = false;
  ControllerMap found;
  ControllerMap pending;
  bool lastEndsDuringTake = false;
  ControllerMap endingBoards;
  LoadNews news;

 private:
  Journal& journal_;
  bool taken = false;
};

class FakeMonitor final : public IChangeMonitor {
 public:
  explicit FakeMonitor(Journal& journal) : journal_(journal) {}
  ~FakeMonitor() override { journal_.push_back("monitor deleted"); }
  int Start(ControllerChangeCallback cb, void* ctx) override {
    journal_.push_back("monitor start");
    callback = cb;
    context = ctx;
    return 0;
  }
  int Stop() override {
    journal_.push_back("monitor stop");
    return 0;
  }

  ControllerChangeCallback callback = nullptr;
  void* context = nullptr;

 private:
  Journal& journal_;
};

class FakeShell final : public IShell {
 public:
  void OpenFolder(const std::string& path) override { opened.push_back(path); }
  void OpenFile(const std::string& path) override { openedFiles.push_back(path); }
  bool StartsWithDesktop() override { return autostart; }
  std::string SetStartWithDesktop(bool on) override {
    if (autostartError.empty())
      autostart = on;
    return autostartError;
  }
  std::string AskWhereToSave(const std::string& suggestedName) override {
    offeredNames.push_back(suggestedName);
    return savePath;
  }
  void Tell(const std::string& text, bool problem) override {
    told.push_back((problem ? "problem: " : "") + text);
  }
  std::vector<std::string> opened;
  std::vector<std::string> openedFiles;
  bool autostart = false;
  std::string autostartError;  // what SetStartWithDesktop answers; empty: it works
  std::string savePath;        // empty: the person cancels
  std::vector<std::string> offeredNames;
  std::vector<std::string> told;
};

class FakeDialog final : public ISubDialog {
 public:
  FakeDialog(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  int RunModal() override {
    journal_.push_back(name_ + " shown");
    ended.reset();
    if (whileOpen)
      whileOpen();
    journal_.push_back(name_ + " closed");
    return ended ? *ended : answer;
  }
  void EndDialog(int result) override {
    journal_.push_back(name_ + " ended " + std::to_string(result));
    ended = result;
  }
  void Focus() override { journal_.push_back(name_ + " focus"); }

  // Runs while the dialog is "open": what the user does meanwhile.
  std::function<void()> whileOpen;
  int answer = 1;
  std::optional<int> ended;

 private:
  Journal& journal_;
  std::string name_;
};

// The position question's window: it keeps the open question until the test answers it.
class FakeRadioPositionDialog final : public IRadioPositionDialog {
 public:
  explicit FakeRadioPositionDialog(Journal& journal) : journal_(journal) {}
  bool IsInteractive() const override { return true; }
  void Show(CRadioSelectDlg& selection, std::function<void(bool saved)> closed) override {
    journal_.push_back("question shown");
    open = &selection;
    closed_ = std::move(closed);
  }
  void Close() override {
    if (open != nullptr)
      journal_.push_back("question closed");
    open = nullptr;
    closed_ = nullptr;
  }
  // The person closes the open question with "&Save" (true) or "&Cancel".
  void Answer(bool saved) {
    auto closed = std::move(closed_);
    open = nullptr;
    if (closed)
      closed(saved);
  }

  CRadioSelectDlg* open = nullptr;

 private:
  Journal& journal_;
  std::function<void(bool)> closed_;
};

// The Panels window: it keeps the content it was shown with while "open".
class FakePanelsWindow final : public IPanelsWindow {
 public:
  explicit FakePanelsWindow(Journal& journal) : journal_(journal) {}
  void Show(IPanelsContent& shown, const std::string& serial) override {
    journal_.push_back("panels shown at " + (serial.empty() ? std::string("top") : serial));
    content = &shown;
  }
  void Close() override {
    if (content != nullptr)
      journal_.push_back("panels closed");
    content = nullptr;
  }
  bool IsOpen() const override { return content != nullptr; }

  IPanelsContent* content = nullptr;

 private:
  Journal& journal_;
};

// The desktop: a FakeTray, the dialogs `makeDialog` gives, a FakeRadioPositionDialog and a
// FakePanelsWindow.
class FakeFace final : public IDesktopFace {
  Journal& journal_;

 public:
  explicit FakeFace(Journal& journal)
      : journal_(journal), radioDialog(journal), panelsWindow(journal) {}

  std::unique_ptr<ITray> MakeTray(ICommandTarget&, CLogFile&, int iconId, int tooltipId) override {
    auto made = std::make_unique<FakeTray>(journal_, iconId, tooltipId);
    made->added = !refuseTray;
    tray = made.get();
    return made;
  }
  std::unique_ptr<ISubDialog> MakeSubDialog(int commandId) override {
    return makeDialog ? makeDialog(commandId) : nullptr;
  }
  FakeRadioPositionDialog& RadioPositionDialog() override { return radioDialog; }
  FakePanelsWindow& PanelsWindow() override { return panelsWindow; }

  FakeRadioPositionDialog radioDialog;
  FakePanelsWindow panelsWindow;
  // The tray the main window made last; null before.
  FakeTray* tray = nullptr;
  // The desktop has no notification area (yet).
  bool refuseTray = false;
  // Empty, or giving nothing: the command opens no dialog.
  std::function<std::unique_ptr<ISubDialog>(int commandId)> makeDialog;
};

}  // namespace qo::test

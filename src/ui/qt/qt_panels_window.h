#pragma once
// The Panels window drawn by Qt: one section per board with its texts (selectable), a drawing of
// its digits and lamps as the bridge last wrote them, and its Identify and Change position...
// buttons; "Copy" puts the whole window's text on the clipboard. Not modal. The window exists
// only while it is open: closing it deletes it with its refresh timer, so a closed window costs
// nothing.
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <vector>

#include "app/panels_view.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace qo::ui {

// The digits and lamps of one board, painted.
class QtPanelDrawing final : public QWidget {
 public:
  explicit QtPanelDrawing(QWidget* parent = nullptr);
  void SetBoard(const PanelsBoard& board);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PanelsBoard board_;
};

class QtPanelsWindow;

// One board's section.
class QtPanelSection final : public QWidget {
 public:
  QtPanelSection(QtPanelsWindow& window, const PanelsBoard& board, QWidget* parent);
  void Update(const PanelsBoard& board);
  const std::string& Serial() const { return serial_; }
  QPushButton* IdentifyButton() const { return identify_; }
  QPushButton* PositionButton() const { return position_; }

 private:
  std::string serial_;
  QLabel* title_;
  QLabel* details_;
  QtPanelDrawing* drawing_;
  QPushButton* identify_;
  QPushButton* position_;
};

class QtPanelsWindow final : public QWidget {
 public:
  explicit QtPanelsWindow(IPanelsContent& content);
  // Asks for the panels and shows them; rebuilds the sections when the boards changed.
  void Refresh();
  void ScrollTo(const std::string& serial);
  // The window's whole text, as Copy puts it on the clipboard.
  const std::string& Text() const { return text_; }
  QPushButton* CopyButton() const { return copy_; }
  const std::vector<QtPanelSection*>& Sections() const { return sections_; }
  int Refreshes() const { return refreshes_; }

  IPanelsContent& Content() { return content_; }

 private:
  IPanelsContent& content_;
  QPushButton* copy_;
  QLabel* empty_;
  QScrollArea* scroll_;
  QVBoxLayout* list_;
  QTimer* timer_;
  std::vector<QtPanelSection*> sections_;
  std::string text_;
  int refreshes_ = 0;
};

// What the main window uses: opens the window on demand and forgets it when it is closed.
class QtPanels final : public IPanelsWindow {
 public:
  QtPanels() = default;
  ~QtPanels() override;
  QtPanels(const QtPanels&) = delete;
  QtPanels& operator=(const QtPanels&) = delete;

  void Show(IPanelsContent& content, const std::string& serial) override;
  void Close() override;
  bool IsOpen() const override { return !window_.isNull(); }

  // The open window, else null (for tests and screenshots).
  QtPanelsWindow* OpenWindow() const { return window_.data(); }

 private:
  QPointer<QtPanelsWindow> window_;
};

}  // namespace qo::ui

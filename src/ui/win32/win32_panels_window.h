#pragma once
// The Panels window on Windows: one section per board with its texts, a drawing of its digits,
// lamps and datalines as the bridge last wrote them, and its Identify and Change position...
// buttons; "Copy" puts the whole window's text on the clipboard. Not modal: a plain top-level
// window served by the program's own loop. It exists only while it is open: its refresh timer and
// its copy of the panels go with it.
#include <windows.h>

#include <string>
#include <vector>

#include "app/panels_view.h"

namespace qo::ui {

class Win32Panels final : public IPanelsWindow {
 public:
  static constexpr int kIdcCopy = 100;
  // Section n's Identify button is kIdcFirstButton + 2n, its Change position... the next.
  static constexpr int kIdcFirstButton = 200;
  static constexpr UINT_PTR kRefreshTimer = 1;

  Win32Panels() = default;
  ~Win32Panels() override;
  Win32Panels(const Win32Panels&) = delete;
  Win32Panels& operator=(const Win32Panels&) = delete;

  void Show(IPanelsContent& content, const std::string& serial) override;
  void Close() override;
  bool IsOpen() const override { return window_ != nullptr; }

  // For tests and the screenshots: the open window (null when closed), the panels it shows, its
  // whole text as Copy gives it, and how often it asked for the panels.
  HWND Window() const { return window_; }
  const std::vector<PanelsBoard>& Shown() const { return boards_; }
  std::string Text() const { return PanelsText(boards_); }
  int Refreshes() const { return refreshes_; }
  // The button of a section: Identify (false) or Change position... (true); null when none.
  HWND SectionButton(std::size_t section, bool position) const;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Refresh();
  void RebuildButtons();
  // Places the section buttons for the scroll offset and sets the scroll bar.
  void Layout();
  void Paint(HDC dc, const RECT& area);
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  void CopyText();
  void ScrollTo(int offset);

  HWND window_ = nullptr;
  HWND copy_ = nullptr;
  HFONT font_ = nullptr;
  HFONT bold_ = nullptr;
  IPanelsContent* content_ = nullptr;
  std::vector<PanelsBoard> boards_;
  std::vector<HWND> buttons_;
  // Where each section begins, unscrolled, and the height of them all.
  std::vector<int> sectionTops_;
  int contentHeight_ = 0;
  int offset_ = 0;
  int dpi_ = 96;
  int refreshes_ = 0;
  std::string scrollTarget_;
};

}  // namespace qo::ui

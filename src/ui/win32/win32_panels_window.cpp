/*
 * Draws a live picture of the boards that a content source reports: digits, lamps and datalines,
 * with buttons to identify a board or change its position. Show opens the window and starts a
 * timer; on a tick Refresh takes a new copy of the boards, and WM_PAINT later draws from that copy
 * without asking the source again. Layout turns the section heights into section tops, the scroll
 * range and the button places, and Paint reads the same tops and offset, so the height functions
 * and the drawing must change together. WM_DESTROY drops the handles, fonts, boards and content
 * pointer, after which Show can open a new window.
 */
#include "ui/win32/win32_panels_window.h"

#include <algorithm>
#include <cstring>

#include "app/resource_ids.h"
#include "ui/win32/dialog_keyboard.h"
#include "ui/win32/win32_resources.h"

namespace qo::ui {
namespace {

constexpr const char* kWindowClass = "QuenmarOrvikPanels";

// Unscaled pixels at 96 dots per inch.
constexpr int kTopBar = 38;
constexpr int kMargin = 10;
constexpr int kTitle = 22;
constexpr int kButtonRow = 30;
constexpr int kLabel = 16;
constexpr int kDigitWidth = 20;
constexpr int kDigitHeight = 34;
constexpr int kDigitGap = 6;
// Thickness of a digit's segment and also the size of its decimal point.
constexpr int kSegment = 4;
// Distance from one lamp column to the next; it holds the dot and its label, which is cut with an
// ellipsis when too long.
constexpr int kLampCell = 200;
constexpr int kLampColumns = 3;
constexpr int kLampRow = 22;
constexpr int kLampSize = 12;
constexpr int kPortBox = 9;
constexpr int kTextLine = 16;
constexpr int kSectionGap = 16;

const COLORREF kPanel = RGB(0x1d, 0x1f, 0x21);
const COLORREF kSegmentLit = RGB(0xff, 0x5a, 0x1f);
const COLORREF kSegmentDark = RGB(0x3a, 0x30, 0x2c);
const COLORREF kLampLit = RGB(0x5c, 0xe0, 0x6c);
const COLORREF kLampDark = RGB(0x30, 0x3a, 0x32);
const COLORREF kLineLow = RGB(0xff, 0xb0, 0x20);
const COLORREF kUnknown = RGB(0x44, 0x44, 0x44);
const COLORREF kLabelText = RGB(0xb8, 0xbc, 0xc0);

// Rounds up, so a partly filled row counts: 7 lamps in 3 columns give (7 + 2) / 3 = 3 rows, and no
// lamps give 0.
int LampRows(const PanelsBoard& board) {
  return (static_cast<int>(board.lamps.size()) + kLampColumns - 1) / kLampColumns;
}

// Height of the dark panel, unscaled. The terms follow the order in which Paint moves down: label,
// digits, lamp rows, dataline caption, dataline boxes. Without lamps it is 105; 7 lamps add 3 rows
// of 22, which makes 171.
int DrawingHeight(const PanelsBoard& board) {
  return kMargin + kLabel + kDigitHeight + kMargin + LampRows(board) * kLampRow + kLabel +
         kPortBox + kMargin;
}

// The first of Lines() is left out because the title row already shows it. A board without lamps
// and with 3 lines takes 22 + 30 + 105 + 2 * 16 + 16 = 205. Paint starts the text 4 below the
// panel, and that space comes out of the section gap.
int SectionHeight(const PanelsBoard& board) {
  return kTitle + kButtonRow + DrawingHeight(board) +
         static_cast<int>(board.Lines().size() - 1) * kTextLine + kSectionGap;
}

void Fill(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// With the null pen there is no outline and the ellipse comes out one pixel smaller, hence the +
// 1. The old brush goes back into the DC before the new one is deleted, since a selected brush
// must not be deleted.
void Dot(HDC dc, int x, int y, int size, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, x, y, x + size + 1, y + size + 1);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

ATOM RegisterPanelsClass(WNDPROC windowProc) {
  // Runs once per process: later calls return the stored atom and ignore their argument. A failed
  // registration is stored too, as 0, and is not tried again.
  static const ATOM atom = [windowProc] {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = ResourceModule();
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour index plus one here in place of a real brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hIcon = LoadIconImage(res::kIconMain, GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = LoadIconImage(res::kIconMain, GetSystemMetrics(SM_CXSMICON));
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExA(&windowClass);
  }();
  return atom;
}

// The window is no dialog, but its buttons take the keyboard as a dialog's do, through a hook
// of its own.
struct PanelsKeys {};

}  // namespace

// DestroyWindow delivers WM_DESTROY before it returns, so the clean-up there still finds a living
// object.
Win32Panels::~Win32Panels() {
  Close();
}

// While the window is open, a further call only swaps the content, brings the window forward and
// scrolls. Only a pointer to `content` is kept, so it must live until the window closes or another
// content takes its place.
void Win32Panels::Show(IPanelsContent& content, const std::string& serial) {
  content_ = &content;
  if (window_ == nullptr) {
    RegisterPanelsClass(&WindowProc);
    HDC screen = GetDC(nullptr);
    // The density is read once per opening and falls back to 96 when there is no screen DC.
    dpi_ = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr)
      ReleaseDC(nullptr, screen);
    // `this` travels as the creation parameter; WindowProc picks it up in WM_NCCREATE and sets
    // window_ before this call returns.
    window_ = CreateWindowExA(0, kWindowClass, "Panels", WS_OVERLAPPEDWINDOW | WS_VSCROLL,
                              CW_USEDEFAULT, CW_USEDEFAULT, Scale(680), Scale(580), nullptr,
                              nullptr, ResourceModule(), this);
    if (window_ == nullptr)
      return;
    // The buttons and the text use the system's message font, with a bold variant for the titles.
    // Both fonts are owned here until WM_DESTROY deletes them.
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    font_ = CreateFontIndirectA(&metrics.lfMessageFont);
    LOGFONTA bold = metrics.lfMessageFont;
    bold.lfWeight = FW_BOLD;
    bold_ = CreateFontIndirectA(&bold);
    copy_ = CreateWindowExA(
        0, "BUTTON", "&Copy", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, Scale(80),
        Scale(26), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdcCopy)),
        ResourceModule(), nullptr);
    SendMessageA(copy_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    SetTimer(window_, kRefreshTimer, static_cast<UINT>(kPanelsRefresh.count()), nullptr);
    // Fills the sections and creates their buttons before the window is first shown.
    Refresh();
    ShowWindow(window_, SW_SHOWNORMAL);
    DialogKeyboard<PanelsKeys>::Attach(window_);
    // The keyboard starts on Copy; Tab goes on to the first board's buttons.
    SetFocus(copy_);
  }
  SetForegroundWindow(window_);
  // An empty serial leaves the scroll position alone, and so does one that matches no board. The
  // search uses the boards of the last refresh, so with the window already open a board that has
  // just appeared is not found yet.
  if (!serial.empty()) {
    for (std::size_t i = 0; i < boards_.size() && i < sectionTops_.size(); ++i) {
      if (boards_[i].serial == serial)
        ScrollTo(sectionTops_[i]);
    }
  }
}

void Win32Panels::Close() {
  if (window_ != nullptr)
    DestroyWindow(window_);
}

// buttons_ holds two slots per section, Identify at the even index and the position button after
// it: section 2 has slots 4 and 5. The result is null past the end and for a board that is no
// radio, so callers must test it.
HWND Win32Panels::SectionButton(std::size_t section, bool position) const {
  const std::size_t index = section * 2 + (position ? 1 : 0);
  return index < buttons_.size() ? buttons_[index] : nullptr;
}

void Win32Panels::Refresh() {
  if (content_ == nullptr)
    return;
  ++refreshes_;
  std::vector<PanelsBoard> boards = content_->Panels();
  // Compares just what the buttons and the layout depend on: serial, radio and section height. A
  // lamp or digit that changes leaves the buttons standing, so a tick does not take the keyboard
  // focus from them. The sizes are compared first, which keeps the index into boards_ in range.
  bool same = boards.size() == boards_.size();
  for (std::size_t i = 0; same && i < boards.size(); ++i)
    same = boards[i].serial == boards_[i].serial && boards[i].radio == boards_[i].radio &&
           SectionHeight(boards[i]) == SectionHeight(boards_[i]);
  // Replaced even when the layout is unchanged, because Paint takes the digits, lamps and lines
  // from here.
  boards_ = std::move(boards);
  if (!same) {
    RebuildButtons();
    Layout();
  }
  RECT area;
  GetClientRect(window_, &area);
  area.top = Scale(kTopBar);
  // No erase is asked for, since Paint fills the background itself.
  InvalidateRect(window_, &area, FALSE);
}

// The new buttons all start at the corner 0, 0, so Layout must follow to put them in their
// sections.
void Win32Panels::RebuildButtons() {
  for (HWND button : buttons_) {
    if (button != nullptr)
      DestroyWindow(button);
  }
  buttons_.clear();
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    // Two command ids per board: board 2 gets kIdcFirstButton + 4 and + 5. WM_COMMAND computes the
    // board back from the id, so both places must keep the same scheme.
    const int id = kIdcFirstButton + static_cast<int>(i) * 2;
    HWND identify = CreateWindowExA(
        0, "BUTTON", "&Identify", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
        Scale(90), Scale(24), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        ResourceModule(), nullptr);
    // Stays null for other boards but is still pushed, because SectionButton counts on two slots
    // per section.
    HWND position = nullptr;
    if (boards_[i].radio) {
      position = CreateWindowExA(
          0, "BUTTON", "Change &position...", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
          0, Scale(140), Scale(24), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id + 1)),
          ResourceModule(), nullptr);
      SendMessageA(position, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    SendMessageA(identify, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    buttons_.push_back(identify);
    buttons_.push_back(position);
  }
}

// Runs after a change of the boards, on resizing and on scrolling. It reads boards_ and offset_
// and may correct offset_.
void Win32Panels::Layout() {
  RECT client;
  GetClientRect(window_, &client);
  SetWindowPos(copy_, nullptr, client.right - Scale(kMargin + 80), Scale(6), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  sectionTops_.clear();
  int top = 0;
  for (const PanelsBoard& board : boards_) {
    // Tops are scaled pixels from the start of the content, without the top bar and the scroll
    // offset.
    sectionTops_.push_back(top);
    top += Scale(SectionHeight(board));
  }
  contentHeight_ = top;
  // The height left below the top bar, held at 0 when the window is lower than the bar.
  const int visible = std::max(0, static_cast<int>(client.bottom) - Scale(kTopBar));
  // Keeps the end of the content from scrolling above the window's bottom edge: with 900 pixels of
  // content and 500 visible, the offset stays within 0 to 400. Content that fits gives 0.
  offset_ = std::clamp(offset_, 0, std::max(0, contentHeight_ - visible));
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  // The scroll range includes its last value, so 900 pixels are 0 to 899. With a page of 500 the
  // bar then stops at 400, the same limit as the clamp above.
  info.nMax = std::max(0, contentHeight_ - 1);
  info.nPage = static_cast<UINT>(visible);
  info.nPos = offset_;
  SetScrollInfo(window_, SB_VERT, &info, TRUE);
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    // The button row lies directly under the title; Paint leaves the same space free.
    const int y = Scale(kTopBar) + sectionTops_[i] - offset_ + Scale(kTitle);
    // Buttons scrolled into the bar at the top are hidden there.
    const bool show = y >= Scale(kTopBar);
    if (HWND identify = SectionButton(i, false)) {
      SetWindowPos(identify, nullptr, Scale(kMargin), y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      ShowWindow(identify, show ? SW_SHOWNA : SW_HIDE);
    }
    if (HWND position = SectionButton(i, true)) {
      SetWindowPos(position, nullptr, Scale(kMargin + 100), y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      ShowWindow(position, show ? SW_SHOWNA : SW_HIDE);
    }
  }
}

// Takes any offset, even a negative one or one past the end, because Layout clamps it. Callers
// need no range check.
void Win32Panels::ScrollTo(int offset) {
  offset_ = offset;
  Layout();
  InvalidateRect(window_, nullptr, TRUE);
}

void Win32Panels::CopyText() {
  std::string text;
  // Clipboard text ends its lines with a carriage return and a line feed, so "a\nb" is copied as
  // "a\r\nb".
  for (const char c : Text()) {
    if (c == '\n')
      text += '\r';
    text += c;
  }
  if (!OpenClipboard(window_))
    return;
  EmptyClipboard();
  // SetClipboardData wants movable memory, and CF_TEXT a closing zero, hence the extra byte.
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
    if (void* bytes = GlobalLock(memory)) {
      std::memcpy(bytes, text.c_str(), text.size() + 1);
      GlobalUnlock(memory);
      // On success the system owns the memory and it must not be freed here; it is still ours only
      // when the call fails.
      if (SetClipboardData(CF_TEXT, memory) == nullptr)
        GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

// Expects `area` to be the whole client area starting at 0, 0, and fills it completely, since
// WM_ERASEBKGND leaves the background alone.
void Win32Panels::Paint(HDC dc, const RECT& area) {
  FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, font_);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  RECT note{Scale(kMargin), Scale(10), area.right - Scale(100), Scale(kTopBar)};
  DrawTextA(dc,
            boards_.empty() ? "No board found."
                            : "What the bridge last wrote to each board, and what it heard.",
            -1, &note, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  const int left = Scale(kMargin);
  for (std::size_t i = 0; i < boards_.size() && i < sectionTops_.size(); ++i) {
    const PanelsBoard& board = boards_[i];
    int y = Scale(kTopBar) + sectionTops_[i] - offset_;
    // Skips a section that lies wholly below the window or wholly above the lower edge of the top
    // bar.
    if (y > area.bottom || y + Scale(SectionHeight(board)) < Scale(kTopBar))
      continue;
    SelectObject(dc, bold_);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT title{left, y, area.right - left, y + Scale(kTitle)};
    DrawTextA(dc, board.title.c_str(), -1, &title, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    // Steps over the button row, which child windows fill.
    y += Scale(kTitle + kButtonRow);

    // The drawing on its dark panel.
    SelectObject(dc, font_);
    const RECT panel{left, y, area.right - left, y + Scale(DrawingHeight(board))};
    Fill(dc, panel, kPanel);
    SetTextColor(dc, kLabelText);
    int x = left + Scale(kMargin);
    const int labelY = y + Scale(kMargin);
    const int digitY = labelY + Scale(kLabel);
    for (const PanelsBoard::Display& display : board.displays) {
      // A digit takes 26 unscaled pixels with its gap, so five digits are 130 wide.
      const int width = static_cast<int>(display.patterns.size()) * Scale(kDigitWidth + kDigitGap);
      RECT label{x, labelY, x + std::max(width, Scale(40)), digitY};
      DrawTextA(dc, display.what.c_str(), -1, &label,
                DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      for (std::size_t d = 0; d < display.patterns.size(); ++d) {
        const std::uint8_t pattern = display.patterns[d];
        const int dx = x + static_cast<int>(d) * Scale(kDigitWidth + kDigitGap);
        const int w = Scale(kDigitWidth);
        const int h = Scale(kDigitHeight);
        const int t = Scale(kSegment);
        const int half = h / 2;
        // In the order of the pattern's bits, from bit 0: top, upper right, lower right, bottom,
        // lower left, upper left, middle. The pattern 0x06 lights bits 1 and 2, the two right
        // segments, which reads as a 1.
        const RECT segments[7] = {
            {dx + t, digitY, dx + w - t, digitY + t},
            {dx + w - t, digitY + t, dx + w, digitY + half - 1},
            {dx + w - t, digitY + half + 1, dx + w, digitY + h - t},
            {dx + t, digitY + h - t, dx + w - t, digitY + h},
            {dx, digitY + half + 1, dx + t, digitY + h - t},
            {dx, digitY + t, dx + t, digitY + half - 1},
            {dx + t, digitY + half - t / 2, dx + w - t, digitY + half - t / 2 + t},
        };
        for (int s = 0; s < 7; ++s)
          Fill(dc, segments[s], (pattern >> s) & 1 ? kSegmentLit : kSegmentDark);
        // Bit 7 is the decimal point. It sits in the gap after the digit: at 96 dpi it covers
        // pixels 21 to 24, and the next digit starts at 26.
        Dot(dc, dx + w + 1, digitY + h - t, t, (pattern & 0x80) != 0 ? kSegmentLit : kSegmentDark);
      }
      x += width + Scale(3 * kDigitGap);
    }
    int ly = digitY + Scale(kDigitHeight + kMargin);
    for (std::size_t l = 0; l < board.lamps.size(); ++l) {
      const PanelsBoard::Lamp& lamp = board.lamps[l];
      // Lamps run from left to right, then down: lamp index 4 lands in column 1 of row 1.
      const int cx = left + Scale(kMargin) + static_cast<int>(l % kLampColumns) * Scale(kLampCell);
      const int cy = ly + static_cast<int>(l / kLampColumns) * Scale(kLampRow);
      Dot(dc, cx, cy + Scale(2), Scale(kLampSize), lamp.lit ? kLampLit : kLampDark);
      std::string place = lamp.place;
      // Drops a bracketed ending to save room, so "A1 (left)" shows as "A1". `place` is a copy,
      // and the board keeps its full text.
      const auto bracket = place.find(" (");
      if (bracket != std::string::npos)
        place.resize(bracket);
      const std::string text = place + ": " + lamp.what;
      RECT label{cx + Scale(kLampSize + 5), cy, cx + Scale(kLampCell - 4), cy + Scale(kLampRow)};
      DrawTextA(dc, text.c_str(), -1, &label,
                DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    ly += LampRows(board) * Scale(kLampRow);
    RECT portLabel{left + Scale(kMargin), ly, area.right - left, ly + Scale(kLabel)};
    DrawTextA(dc, "datalines 1-32 (lit: pulled low)", -1, &portLabel,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    ly += Scale(kLabel);
    for (int line = 0; line < 32; ++line) {
      // Eight lines per port, lowest bit first: index 9, which is dataline 10, is bit 1 of port 1.
      // The boxes get 8 extra pixels between ports.
      const auto& port = board.ports[static_cast<std::size_t>(line / 8)];
      const int bx = left + Scale(kMargin) + line * Scale(kPortBox + 3) + (line / 8) * Scale(8);
      // A set bit keeps the dark colour and a clear bit is lit, as a low line is the active state.
      // A port without a value is grey, so it cannot be taken for a high one.
      COLORREF fill = kLampDark;
      if (!port)
        fill = kUnknown;
      else if (((*port >> (line % 8)) & 1) == 0)
        fill = kLineLow;
      Fill(dc, RECT{bx, ly, bx + Scale(kPortBox), ly + Scale(kPortBox)}, fill);
    }
    y = panel.bottom + Scale(4);

    // The text below the drawing (the title stands above it already).
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const std::vector<std::string> lines = board.Lines();
    // Starts at 1 to match SectionHeight, which leaves the first line out as well.
    for (std::size_t t = 1; t < lines.size(); ++t) {
      RECT line{left, y, area.right - left, y + Scale(kTextLine)};
      DrawTextA(dc, lines[t].c_str(), -1, &line,
                DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      y += Scale(kTextLine);
    }
  }
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK Win32Panels::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    // Messages that arrive before this find no object and get the default handling.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Panels*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // The second test turns away messages of a window other than the one this object already holds.
  if (self == nullptr || (self->window_ != nullptr && self->window_ != window))
    return DefWindowProcA(window, message, wParam, lParam);
  // CreateWindowExA has not returned yet while the first messages come in, and OnMessage works
  // with window_.
  if (self->window_ == nullptr)
    self->window_ = window;
  return self->OnMessage(message, wParam, lParam);
}

LRESULT Win32Panels::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kRefreshTimer)
        Refresh();
      return 0;
    case WM_SIZE:
      Layout();
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kIdcCopy) {
        CopyText();
      } else if (id >= kIdcFirstButton && content_ != nullptr) {
        // Reverses the numbering of RebuildButtons: an id 5 above the first gives section 2, and
        // the odd remainder means the position button.
        const auto section = static_cast<std::size_t>((id - kIdcFirstButton) / 2);
        if (section < boards_.size()) {
          // A copy: the content may change the panels while it acts.
          const std::string serial = boards_[section].serial;
          if ((id - kIdcFirstButton) % 2 == 0)
            content_->Identify(serial);
          else
            content_->ChangePosition(serial);
        }
      }
      return 0;
    }
    case WM_VSCROLL: {
      SCROLLINFO info{};
      info.cbSize = sizeof(info);
      info.fMask = SIF_ALL;
      GetScrollInfo(window_, SB_VERT, &info);
      int offset = offset_;
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          offset -= Scale(kTextLine * 2);
          break;
        case SB_LINEDOWN:
          offset += Scale(kTextLine * 2);
          break;
        case SB_PAGEUP:
          offset -= static_cast<int>(info.nPage);
          break;
        case SB_PAGEDOWN:
          offset += static_cast<int>(info.nPage);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // Taken from the scroll info because the message itself carries only 16 bits of the
          // position, too few for tall content.
          offset = info.nTrackPos;
          break;
        default:
          break;
      }
      ScrollTo(offset);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Turning the wheel forward gives a positive delta and moves up. One notch of 120 scrolls 48
      // pixels at 96 dpi; multiplying before dividing lets a finer wheel count too, as a delta of
      // 40 gives 16.
      ScrollTo(offset_ - GET_WHEEL_DELTA_WPARAM(wParam) * Scale(kTextLine * 3) / WHEEL_DELTA);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased; clearing it here would bring back the flicker that the
      // off-screen drawing avoids.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window_, &paint);
      RECT client;
      GetClientRect(window_, &client);
      // Drawn off screen first, so ten refreshes a second do not flicker.
      HDC memory = CreateCompatibleDC(dc);
      // Made from the window's DC: a fresh memory DC holds a one-bit bitmap, and one compatible
      // with it would have no colours.
      HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
      HGDIOBJ old = SelectObject(memory, bitmap);
      Paint(memory, client);
      BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
      // The bitmap must leave the DC before it can be deleted.
      SelectObject(memory, old);
      DeleteObject(bitmap);
      DeleteDC(memory);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      // Closed: nothing is asked and nothing of the panels is kept.
      KillTimer(window_, kRefreshTimer);
      DialogKeyboard<PanelsKeys>::Detach(window_);
      // Cuts the link to the object, so the messages that still follow for this window go to the
      // default handling and do not touch it.
      SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
      // A null handle makes the next Show create a window again and turns Close into a no-op.
      window_ = nullptr;
      copy_ = nullptr;
      buttons_.clear();
      boards_.clear();
      sectionTops_.clear();
      content_ = nullptr;
      // A reopened window starts at the top.
      offset_ = 0;
      if (font_ != nullptr)
        DeleteObject(font_);
      if (bold_ != nullptr)
        DeleteObject(bold_);
      font_ = bold_ = nullptr;
      return 0;
    default:
      return DefWindowProcA(window_, message, wParam, lParam);
  }
}

}  // namespace qo::ui

// The about box shown for real: the module is loaded as the host loads it,
// ENTRYPOINT1 is called with SEL_ABOUT, and a watcher thread inspects the live
// dialog, saves a picture of it beside this program (about_box.bmp), then
// closes it the way a user would. Needs a display: run it under xvfb-run
// (run-about-box-test does).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/results.h"
#include "host/host.h"
#include "resources/zerov_resources.h"
#include "win_paths.h"

namespace zerov::test {
namespace {

using EntryPoint = void(ZV_CDECL*)(int16_t, HostBlock*, intptr_t*, int16_t*);

constexpr DWORD kAppearTimeoutMs = 15000;
constexpr DWORD kCloseTimeoutMs = 5000;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring WindowTextW(HWND window) {
  wchar_t buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return buffer;
}

// The pixel rectangle of a template's x, y, cx, cy. The dialog manager maps
// position and size apart, each rounded on its own, so the right edge is not
// the mapping of x + cx.
RECT DialogUnits(HWND dialog, int x, int y, int cx, int cy) {
  RECT mapped = {x, y, cx, cy};
  MapDialogRect(dialog, &mapped);
  return {mapped.left, mapped.top, mapped.left + mapped.right, mapped.top + mapped.bottom};
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// What the watcher saw of the live box; checked on the test's thread.
struct StaticText {
  int id = 0;
  std::string className;
  DWORD style = 0;
  std::string text;
  RECT rect{};      // in the box's client coordinates
  RECT expected{};  // the template's rectangle mapped to pixels
};

struct Observation {
  bool appeared = false;
  bool closedByAction = false;
  HWND owner = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string title;
  RECT client{};
  RECT expectedClient{};
  RECT window{};
  RECT expectedWindow{};
  std::string fontFace;
  LONG fontHeight = 0;
  LONG expectedFontHeight = 0;
  std::vector<StaticText> texts;
  std::vector<int> inkPerText;  // dark pixels inside each text's rectangle in the picture
  std::string pictureError;
};

// The visible dialog-class window of that thread, if any.
BOOL CALLBACK PickDialog(HWND window, LPARAM param) {
  char name[32] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, "#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindDialogOf(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, PickDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

void WriteBmp(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels) {
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = -height;  // top row first
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  const DWORD bytes = static_cast<DWORD>(pixels.size() * 4);
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + bytes;
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, bytes, out);
    std::fclose(out);
  }
}

std::string PicturePath() {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path = exe;
  return path.substr(0, path.find_last_of("\\/") + 1) + "about_box.bmp";
}

// Copies the box from the screen into a bitmap, counts dark
// pixels inside each text's rectangle and, when asked, saves the picture.
void TakePicture(HWND dialog, bool save, Observation* seen) {
  RECT window;
  GetWindowRect(dialog, &window);
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // What is on the screen, not PrintWindow: wine's WM_PRINT leaves the child
  // controls out.
  if (!BitBlt(memory, 0, 0, width, height, screen, window.left, window.top, SRCCOPY)) {
    seen->pictureError = "BitBlt from the screen failed";
  }
  GdiFlush();
  std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                               static_cast<const uint32_t*>(bits) + static_cast<size_t>(width) * height);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  // Client coordinates to picture coordinates.
  POINT origin = {0, 0};
  ClientToScreen(dialog, &origin);
  const int dx = origin.x - window.left;
  const int dy = origin.y - window.top;
  for (const StaticText& text : seen->texts) {
    int ink = 0;
    for (int y = text.rect.top; y < text.rect.bottom; ++y) {
      for (int x = text.rect.left; x < text.rect.right; ++x) {
        const int px = x + dx, py = y + dy;
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        const uint32_t c = pixels[static_cast<size_t>(py) * width + px];
        const int luma = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
        if (luma < 3 * 96) ++ink;
      }
    }
    seen->inkPerText.push_back(ink);
  }
  if (save) WriteBmp(PicturePath(), width, height, pixels);
}

void Inspect(HWND dialog, Observation* seen) {
  seen->owner = GetWindow(dialog, GW_OWNER);
  seen->style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
  seen->exStyle = static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE));
  seen->title = Utf8(WindowTextW(dialog));
  GetClientRect(dialog, &seen->client);
  seen->expectedClient = DialogUnits(dialog, 0, 0, ZEROV_ABOUT_WIDTH, ZEROV_ABOUT_HEIGHT);
  GetWindowRect(dialog, &seen->window);
  seen->expectedWindow = seen->expectedClient;
  AdjustWindowRectEx(&seen->expectedWindow, seen->style, FALSE, seen->exStyle);

  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW logFont = {};
  if (font != nullptr && GetObjectW(font, sizeof logFont, &logFont) != 0) {
    seen->fontFace = Utf8(logFont.lfFaceName);
    seen->fontHeight = logFont.lfHeight;
  }
  HDC dc = GetDC(dialog);
  seen->expectedFontHeight = -MulDiv(ZEROV_ABOUT_FONT_POINTS, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(dialog, dc);

  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    StaticText text;
    text.id = GetDlgCtrlID(child);
    char name[32] = {};
    GetClassNameA(child, name, sizeof name);
    text.className = name;
    text.style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
    text.text = Utf8(WindowTextW(child));
    GetWindowRect(child, &text.rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&text.rect), 2);
    seen->texts.push_back(text);
  }
  for (size_t i = 0; i < seen->texts.size() && i < std::size(resources::kAboutLines); ++i) {
    const int top = resources::kAboutLines[i].y;
    seen->texts[i].expected =
        DialogUnits(dialog, ZEROV_ABOUT_TEXT_LEFT, top, ZEROV_ABOUT_TEXT_WIDTH, ZEROV_ABOUT_TEXT_HEIGHT);
  }
}

// The ways a user ends the box.
enum class Close { kCancelCommand, kEscape, kEnter, kClick };

void CloseBox(HWND dialog, Close how, const Observation& seen) {
  switch (how) {
    case Close::kCancelCommand:
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      break;
    case Close::kEscape:
    case Close::kEnter: {
      // Posted key messages go through the box's own message loop, where the
      // dialog manager turns them into IDCANCEL and IDOK.
      const WPARAM key = how == Close::kEscape ? VK_ESCAPE : VK_RETURN;
      PostMessageW(dialog, WM_KEYDOWN, key, 1);
      PostMessageW(dialog, WM_KEYUP, key, 0xC0000001);
      break;
    }
    case Close::kClick: {
      // A real click on the first text: the mouse must reach the box through
      // the static control above it.
      POINT at = {(seen.texts.empty() ? 10 : (seen.texts[0].rect.left + seen.texts[0].rect.right) / 2),
                  (seen.texts.empty() ? 10 : (seen.texts[0].rect.top + seen.texts[0].rect.bottom) / 2)};
      ClientToScreen(dialog, &at);
      SetForegroundWindow(dialog);
      SetCursorPos(at.x, at.y);
      INPUT input[2] = {};
      input[0].type = input[1].type = INPUT_MOUSE;
      input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
      input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
      SendInput(2, input, sizeof(INPUT));
      break;
    }
  }
}

void Watch(DWORD thread, Close how, bool savePicture, Observation* seen) {
  HWND dialog = nullptr;
  for (DWORD waited = 0; waited < kAppearTimeoutMs && dialog == nullptr; waited += 20) {
    Sleep(20);
    dialog = FindDialogOf(thread);
  }
  if (dialog == nullptr) {
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    return;
  }
  seen->appeared = true;
  Sleep(200);  // let the box paint once before it is pictured
  Inspect(dialog, seen);
  TakePicture(dialog, savePicture, seen);
  CloseBox(dialog, how, *seen);
  for (DWORD waited = 0; waited < kCloseTimeoutMs; waited += 20) {
    if (!IsWindow(dialog)) {
      seen->closedByAction = true;
      return;
    }
    Sleep(20);
  }
  // Not closed: end the box's message loop so the test can report it.
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
}

// --- The host around the module ---------------------------------------------

int gAllocations = 0;

Handle ZV_CDECL AllocHandle(int32_t size) {
  ++gAllocations;
  void** handle = static_cast<void**>(std::calloc(1, sizeof(void*)));
  *handle = std::calloc(1, static_cast<size_t>(size));
  return handle;
}
void ZV_CDECL FreeHandle(Handle handle) {
  std::free(*handle);
  std::free(handle);
}

class AboutBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (GetSystemMetrics(SM_CXSCREEN) <= 0) return;
    const std::string path = WindowsPath(ZEROV_MODULE_PATH);
    // PLUGIN.dll lies beside the module; the altered search path finds it there.
    module_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module_ != nullptr) {
      // FARPROC's signature is a placeholder; go through void* to the real one.
      entry_ = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(module_, "ENTRYPOINT1")));
      // The host's side: how many boxes the support library saw opened.
      boxesShown_ = reinterpret_cast<BoxesShownFn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("PLUGIN.dll"), "SupportAboutBoxesShown")));
    }

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ZerovTestHost";
    RegisterClassA(&windowClass);
    hostWindow_ = CreateWindowA("ZerovTestHost", "ZEROV test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                480, 360, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  }
  static void TearDownTestSuite() {
    if (hostWindow_ != nullptr) DestroyWindow(hostWindow_);
    if (module_ != nullptr) FreeLibrary(module_);
  }

  void SetUp() override {
    if (GetSystemMetrics(SM_CXSCREEN) <= 0) GTEST_SKIP() << "no display: run under xvfb-run";
    ASSERT_NE(module_, nullptr) << "cannot load " << ZEROV_MODULE_PATH << ": error " << GetLastError();
    ASSERT_NE(entry_, nullptr) << "no ENTRYPOINT1";
    ASSERT_NE(boxesShown_, nullptr) << "PLUGIN.dll exports no SupportAboutBoxesShown";
    ASSERT_NE(hostWindow_, nullptr);
    std::memset(&block_, 0, sizeof block_);
    window_.parentWindow = static_cast<int32_t>(reinterpret_cast<intptr_t>(hostWindow_));
    block_.windowInfo = &window_;
    block_.allocHandle = AllocHandle;
    block_.freeHandle = FreeHandle;
    gAllocations = 0;
  }
  void TearDown() override {
    if (slot_ != 0) FreeHandle(reinterpret_cast<Handle>(slot_));
  }

  // Shows the box through ENTRYPOINT1 while a watcher inspects and closes it.
  Observation ShowAndClose(Close how, bool savePicture, int16_t* result) {
    Observation seen;
    const DWORD self = GetCurrentThreadId();
    std::thread watcher(Watch, self, how, savePicture, &seen);
    entry_(SEL_ABOUT, &block_, &slot_, result);
    watcher.join();
    // A WM_QUIT the watcher posted after the box had closed on its own must
    // not reach the next case.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    return seen;
  }

  using BoxesShownFn = int32_t(ZV_CDECL*)();
  static HMODULE module_;
  static EntryPoint entry_;
  static BoxesShownFn boxesShown_;
  static HWND hostWindow_;
  HostBlock block_;
  WindowInfo window_{};
  intptr_t slot_ = 0;
};

HMODULE AboutBox::module_ = nullptr;
EntryPoint AboutBox::entry_ = nullptr;
AboutBox::BoxesShownFn AboutBox::boxesShown_ = nullptr;
HWND AboutBox::hostWindow_ = nullptr;

// The live box: its owner, frame, size, font and texts, and a picture in
// which every text has been drawn.
TEST_F(AboutBox, LiveLayoutAndPicture) {
  int16_t result = 0x5A5A;
  const Observation seen = ShowAndClose(Close::kCancelCommand, true, &result);
  ASSERT_TRUE(seen.appeared) << "no dialog window appeared";
  EXPECT_TRUE(seen.closedByAction);

  EXPECT_EQ(seen.owner, hostWindow_) << "parent read from windowInfo";
  EXPECT_TRUE(seen.style & WS_POPUP);
  EXPECT_NE(seen.style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION)) << "no title bar";
  EXPECT_TRUE(seen.exStyle & WS_EX_DLGMODALFRAME);
  EXPECT_EQ(seen.title, "");
  EXPECT_TRUE(SameRect(seen.client, seen.expectedClient))
      << Describe(seen.client) << " vs 125x112 units " << Describe(seen.expectedClient);
  EXPECT_EQ(seen.window.right - seen.window.left, seen.expectedWindow.right - seen.expectedWindow.left);
  EXPECT_EQ(seen.window.bottom - seen.window.top, seen.expectedWindow.bottom - seen.expectedWindow.top);
  EXPECT_EQ(seen.fontFace, ZEROV_ABOUT_FONT_NAME);
  EXPECT_EQ(seen.fontHeight, seen.expectedFontHeight);

  ASSERT_EQ(seen.texts.size(), std::size(resources::kAboutLines));
  for (size_t i = 0; i < seen.texts.size(); ++i) {
    const StaticText& text = seen.texts[i];
    SCOPED_TRACE("text " + std::to_string(i) + ": " + text.text);
    EXPECT_EQ(text.text, resources::kAboutLines[i].text);
    EXPECT_EQ(LOWORD(text.id), 0xFFFF) << "id -1";
    EXPECT_STRCASEEQ(text.className.c_str(), "Static");
    EXPECT_EQ(text.style & SS_TYPEMASK, static_cast<DWORD>(SS_CENTER));
    EXPECT_TRUE(SameRect(text.rect, text.expected)) << Describe(text.rect) << " vs " << Describe(text.expected);
  }
  EXPECT_EQ(seen.pictureError, "");
  ASSERT_EQ(seen.inkPerText.size(), seen.texts.size());
  for (size_t i = 0; i < seen.inkPerText.size(); ++i) {
    EXPECT_GT(seen.inkPerText[i], 10) << "nothing drawn for text " << i << "; picture " << PicturePath();
  }
  EXPECT_EQ(result, 0x5A5A) << "about without a state block leaves the result alone";
  EXPECT_EQ(gAllocations, 0);
  EXPECT_EQ(slot_, 0);
}

struct CloseCase {
  const char* name;
  Close how;
  bool withState;  // a state block exists: about goes through dispatch
  bool withParent;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class AboutBoxCloses : public AboutBox, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AboutBoxCloses, ClosesAndReports) {
  const CloseCase& c = GetParam();
  if (!c.withParent) block_.windowInfo = nullptr;
  int16_t result = 0x5A5A;
  if (c.withState) {
    entry_(SEL_OPTIONS_END, &block_, &slot_, &result);  // creates the block, does nothing else
    ASSERT_NE(slot_, 0);
    result = 0x5A5A;
  }
  const int allocationsBefore = gAllocations;
  const int32_t shownBefore = boxesShown_();
  const Observation seen = ShowAndClose(c.how, false, &result);
  ASSERT_TRUE(seen.appeared);
  EXPECT_EQ(boxesShown_(), shownBefore + 1) << "the support library did not count the dialog it ran";
  EXPECT_TRUE(seen.closedByAction) << "the box stayed open";
  EXPECT_EQ(seen.owner, c.withParent ? hostWindow_ : nullptr);
  EXPECT_EQ(result, c.withState ? RESULT_OK : 0x5A5A);
  EXPECT_EQ(gAllocations, allocationsBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, AboutBoxCloses,
                         ::testing::Values(CloseCase{"Escape", Close::kEscape, false, true},
                                           CloseCase{"Enter", Close::kEnter, false, true},
                                           CloseCase{"Click", Close::kClick, false, true},
                                           CloseCase{"EscapeWithState", Close::kEscape, true, true},
                                           CloseCase{"EnterNoParent", Close::kEnter, false, false}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zerov::test

// The window shell against the recording fake: start-up order, window sizing
// at common resolutions, the class and window it asks for, the message loop,
// the window procedure's dispatch and the timer's pace.
#include "app/shell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/support/fake_window.h"

namespace tavrin {
namespace {

using testing::FakeWindow;

std::vector<std::string> names(const FakeWindow& f, std::size_t from = 0,
                               std::size_t to = SIZE_MAX) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < f.calls.size() && i < to; ++i) out.push_back(f.calls[i].name);
  return out;
}

Msg message(std::uint32_t m, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
  Msg x;
  x.hwnd = FakeWindow::kWindow;
  x.message = m;
  x.wParam = wParam;
  x.lParam = lParam;
  return x;
}

std::intptr_t packed(int x, int y) {
  return (static_cast<std::intptr_t>(y) << 16) | x;
}

struct Shell : ::testing::Test {
  FakeWindow fake;
  Exchange ex;
  App app{fake, ex};
  std::size_t captureStartedAt = SIZE_MAX;

  int run() {
    return runMain(app, [&] { captureStartedAt = fake.calls.size(); });
  }
  std::intptr_t send(std::uint32_t m, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) {
    return wndProc(app, FakeWindow::kWindow, m, wParam, lParam);
  }
};

struct DpiCase {
  int dpi;
  double scale;
  int clientW, clientH;
  int fontBody;                  // device height of the 13 px body font
  int screenW = 0, screenH = 0;  // the screen's size, 0: not told
};

class Sizing : public Shell, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(Sizing, ClientAreaFollowsTheScreenResolution) {
  const DpiCase& c = GetParam();
  fake.dpi = c.dpi;
  fake.screenWidth = c.screenW;
  fake.screenHeight = c.screenH;
  EXPECT_EQ(run(), 0);
  EXPECT_DOUBLE_EQ(app.ws.uiScale, c.scale);
  if (c.screenH > 0) {
    EXPECT_LE(c.clientW + kFrameRoomWide, c.screenW) << "the window fits the screen";
    EXPECT_LE(c.clientH + kFrameRoomHigh, c.screenH) << "the window fits the screen";
  }

  const auto& adjust = fake.first("AdjustWindowRect");
  EXPECT_EQ(adjust.args, (std::vector<std::int64_t>{0, 0, c.clientW, c.clientH, 0x02CA0000, 0}));
  // The outer size is the adjusted rectangle's, frame included.
  const auto& create = fake.first("CreateWindowExW");
  EXPECT_EQ(create.args[4], c.clientW + 2 * FakeWindow::kFrameSide);
  EXPECT_EQ(create.args[5], c.clientH + FakeWindow::kFrameTop + FakeWindow::kFrameBottom);

  const auto& font = fake.first("CreateFontW");
  EXPECT_EQ(font.args[0], -c.fontBody);
  // The first paint (inside UpdateWindow) fills a back buffer of the client's size.
  const auto& bitmap = fake.first("CreateCompatibleBitmap");
  EXPECT_EQ(bitmap.args[1], c.clientW);
  EXPECT_EQ(bitmap.args[2], c.clientH);
}

INSTANTIATE_TEST_SUITE_P(
    Dpi, Sizing,
    ::testing::Values(DpiCase{96, 1.0, 360, 428, 13}, DpiCase{120, 1.25, 450, 535, 16},
                      // 412.5 rounds up to 413, 490.42 down to 490
                      DpiCase{110, 110.0 / 96.0, 413, 490, 15}, DpiCase{144, 1.5, 540, 642, 20},
                      DpiCase{0, 1.0, 360, 428, 13},  // no answer: scale 1
                      // Below 96 dpi the text would be too small to read: scale 1.
                      DpiCase{40, 1.0, 360, 428, 13, 1920, 1080},
                      // 192 dpi fits 1920 × 1080, not 1366 × 768: there as tall
                      // as 768 less the frame's 48 allows, 720 / 428.
                      DpiCase{192, 2.0, 720, 856, 26, 1920, 1080},
                      DpiCase{192, 720.0 / 428, 606, 720, 22, 1366, 768},
                      DpiCase{2000, 1032.0 / 428, 868, 1032, 31, 1920, 1080}),
    [](const auto& info) {
      std::string name = "dpi" + std::to_string(info.param.dpi);
      if (info.param.screenW > 0) name += "_on_" + std::to_string(info.param.screenW);
      return name;
    });

TEST_F(Shell, NoWindowSaysWhyAndEnds) {
  // Without a window the program would listen on unseen: it says why and ends,
  // before any timer or message loop.
  fake.windowFails = true;
  fake.lastError = 0x578;
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(fake.messageBoxes.size(), 1u);
  EXPECT_EQ(testing::utf8(fake.messageBoxes[0]),
            "Tavrin could not open its window: creating the window failed (0x00000578).");
  const auto& box = fake.first("MessageBoxW");
  EXPECT_EQ(box.args, (std::vector<std::int64_t>{0, 0x10}));
  EXPECT_EQ(fake.count("ShowWindow"), 0u);
  EXPECT_EQ(fake.count("SetTimer"), 0u);
  EXPECT_EQ(fake.count("GetMessageW"), 0u);
}

TEST_F(Shell, NoScreenContextKeepsScaleOne) {
  fake.screenDC = false;
  fake.dpi = 144;
  run();
  EXPECT_EQ(app.ws.uiScale, 1.0);
  EXPECT_EQ(fake.count("GetDeviceCaps"), 0u);
  EXPECT_EQ(fake.count("ReleaseDC"), 0u);
}

TEST_F(Shell, StartsUpInOrder) {
  EXPECT_EQ(run(), 0);
  const std::size_t update = fake.find("UpdateWindow");
  const std::size_t timer = fake.find("SetTimer");
  ASSERT_LT(update, timer);
  // UpdateWindow paints once, through the window procedure.
  const auto paintCalls = names(fake, update + 1, timer);
  ASSERT_FALSE(paintCalls.empty());
  EXPECT_EQ(paintCalls.front(), "BeginPaint");
  EXPECT_EQ(paintCalls.back(), "EndPaint");

  std::vector<std::string> got = names(fake, 0, update + 1);
  got.push_back("…paint…");
  for (const auto& n : names(fake, timer)) got.push_back(n);
  got.insert(got.begin() + static_cast<std::ptrdiff_t>(captureStartedAt), "<capture>");
  const std::vector<std::string> want = {
      "SetProcessDPIAware", "GetDC",
      "GetDeviceCaps",  // resolution, then the screen's width and height
      "GetDeviceCaps",      "GetDeviceCaps", "ReleaseDC",        "CreateFontW",
      "CreateFontW",        "CreateFontW",   "CreateFontW",      "CreateFontW",
      "CreateFontW",        "CreateFontW",   "<capture>",        "GetModuleHandleW",
      "LoadCursorW",        "LoadIconW",     "RegisterClassExW", "AdjustWindowRect",
      "CreateWindowExW",    "ShowWindow",    "UpdateWindow",     "…paint…",
      "SetTimer",           "GetMessageW"};
  EXPECT_EQ(got, want);

  EXPECT_EQ(fake.first("GetDC").args[0], 0) << "the screen";
  EXPECT_EQ(fake.first("GetDeviceCaps").args,
            (std::vector<std::int64_t>{FakeWindow::kScreenDC, 90}));
  EXPECT_EQ(fake.first("ReleaseDC").args, (std::vector<std::int64_t>{0, FakeWindow::kScreenDC}));
  EXPECT_EQ(fake.first("GetModuleHandleW").args[0], 0) << "this program";
  EXPECT_EQ(fake.first("LoadCursorW").args, (std::vector<std::int64_t>{0, 32512}));
  EXPECT_EQ(fake.first("LoadIconW").args, (std::vector<std::int64_t>{FakeWindow::kInstance, 1}));

  const WndClassEx& wc = fake.registered;
  EXPECT_EQ(wc.cbSize, 80u);
  EXPECT_EQ(wc.style, 0u) << "no double-click style";
  EXPECT_TRUE(static_cast<bool>(wc.lpfnWndProc));
  EXPECT_EQ(wc.cbClsExtra + wc.cbWndExtra, 0);
  EXPECT_EQ(wc.hInstance, FakeWindow::kInstance);
  EXPECT_EQ(wc.hIcon, FakeWindow::kAppIcon);
  EXPECT_EQ(wc.hIconSm, FakeWindow::kAppIcon);
  EXPECT_EQ(wc.hCursor, FakeWindow::kArrow);
  EXPECT_EQ(wc.hbrBackground, Handle{0});
  EXPECT_EQ(wc.lpszMenuName, nullptr);
  EXPECT_EQ(fake.first("RegisterClassExW").text, u"TavrinWindow");

  const auto& create = fake.first("CreateWindowExW");
  EXPECT_EQ(create.text, u"TavrinWindow|Tavrin");
  // ex style, style, x, y, (w, h), parent, menu, instance, param
  EXPECT_EQ(create.args[0], 0);
  EXPECT_EQ(create.args[1], 0x02CA0000);
  EXPECT_EQ(create.args[2], static_cast<std::int32_t>(0x80000000u));
  EXPECT_EQ(create.args[3], static_cast<std::int32_t>(0x80000000u));
  EXPECT_EQ(std::vector<std::int64_t>(create.args.begin() + 6, create.args.end()),
            (std::vector<std::int64_t>{0, 0, FakeWindow::kInstance, 0}));
  EXPECT_EQ(app.ws.mainWindow, FakeWindow::kWindow);
  EXPECT_EQ(fake.first("ShowWindow").args, (std::vector<std::int64_t>{FakeWindow::kWindow, 5}));
  EXPECT_EQ(fake.first("SetTimer").args,
            (std::vector<std::int64_t>{FakeWindow::kWindow, 1, 16, 0}));
  EXPECT_EQ(fake.first("GetMessageW").args, (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(Shell, MissingIconFallsBackToTheSystemOne) {
  fake.iconResource = false;
  run();
  const std::size_t first = fake.find("LoadIconW");
  const std::size_t second = fake.find("LoadIconW", first + 1);
  ASSERT_LT(second, fake.calls.size());
  EXPECT_EQ(fake.calls[second].args, (std::vector<std::int64_t>{0, 32512}));
  EXPECT_EQ(fake.registered.hIcon, FakeWindow::kSystemIcon);
  EXPECT_EQ(fake.registered.hIconSm, FakeWindow::kSystemIcon);
}

TEST_F(Shell, LoopDispatchesUntilQuit) {
  fake.messages = {message(WM_TIMER, 1), message(0x0200 /* WM_MOUSEMOVE */), message(WM_DESTROY),
                   message(WM_TIMER, 1)};
  EXPECT_EQ(run(), 0);
  std::vector<std::string> loop;
  for (std::size_t i = fake.find("SetTimer") + 1; i < fake.calls.size(); ++i) {
    const auto& c = fake.calls[i];
    if (c.name == "GetMessageW" || c.name == "TranslateMessage" || c.name == "DispatchMessageW" ||
        c.name == "DefWindowProcW" || c.name == "PostQuitMessage") {
      loop.push_back(c.name + (c.name == "TranslateMessage" || c.name == "DispatchMessageW"
                                   ? std::string(" ").append(std::to_string(c.args[0]))
                                   : ""));
    }
  }
  const std::vector<std::string> want = {
      "GetMessageW",
      "TranslateMessage 275",
      "DispatchMessageW 275",
      "GetMessageW",
      "TranslateMessage 512",
      "DispatchMessageW 512",
      "DefWindowProcW",
      "GetMessageW",
      "TranslateMessage 2",
      "DispatchMessageW 2",
      "PostQuitMessage",
      "GetMessageW"};  // 0: the quit message ends the loop; the last timer is never seen
  EXPECT_EQ(loop, want);
  EXPECT_EQ(fake.quitCode, 0);
  EXPECT_EQ(app.ws.timerCount, 1);
}

TEST_F(Shell, FailingGetMessageEndsTheProgramLikeQuit) {
  fake.messages = {message(WM_TIMER, 1)};
  fake.endOfScript = -1;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fake.count("DispatchMessageW"), 1u);
  EXPECT_EQ(fake.count("GetMessageW"), 2u);
}

TEST_F(Shell, WindowProcedureDispatch) {
  app.drawing.makeFonts();
  fake.clear();
  EXPECT_EQ(send(WM_ERASEBKGND), 1);
  EXPECT_TRUE(fake.calls.empty()) << "no erase, no default handling";

  EXPECT_EQ(send(WM_PAINT), 0);
  EXPECT_EQ(fake.calls.front().name, "BeginPaint");
  EXPECT_EQ(fake.calls.back().name, "EndPaint");

  fake.clear();
  EXPECT_EQ(send(0x0010 /* WM_CLOSE */, 7, 9), 0x77);
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].name, "DefWindowProcW");
  EXPECT_EQ(fake.calls[0].args, (std::vector<std::int64_t>{FakeWindow::kWindow, 16, 7, 9}));

  fake.clear();
  EXPECT_EQ(send(WM_DESTROY), 0);
  EXPECT_EQ(names(fake), std::vector<std::string>{"PostQuitMessage"});
  EXPECT_EQ(fake.quitCode, 0);
}

TEST_F(Shell, LeftButtonRunsTheControlUnderIt) {
  app.ws.uiScale = 1.5;
  app.ws.mainWindow = FakeWindow::kWindow;
  EXPECT_EQ(send(WM_LBUTTONDOWN, 1, packed(60, 369)), 0);  // ½× at scale 1.5
  EXPECT_EQ(app.v.bpmFactor, 0.5);
  EXPECT_EQ(fake.count("InvalidateRect"), 1u);
  // A second press of a double click is an ordinary press.
  send(WM_LBUTTONDOWN, 1, packed(60, 369));
  EXPECT_EQ(app.v.bpmFactor, 0.25);
  EXPECT_EQ(fake.count("DefWindowProcW"), 0u);
}

// The timer periods asked for, in order.
std::vector<std::int64_t> timerPeriods(const FakeWindow& f) {
  std::vector<std::int64_t> out;
  for (const auto& c : f.calls) {
    if (c.name == "SetTimer") out.push_back(c.args[2]);
  }
  return out;
}

// The rectangles invalidated, "l,t,r,b" each; "all" for the whole client area.
std::vector<std::string> invalidated(const FakeWindow& f) {
  std::vector<std::string> out;
  for (const auto& c : f.calls) {
    if (c.name != "InvalidateRect") continue;
    EXPECT_EQ(c.args[2], 0) << "no erase";
    if (c.args[1] == 0) {
      out.push_back("all");
      continue;
    }
    out.push_back(std::to_string(c.args[3]) + "," + std::to_string(c.args[4]) + "," +
                  std::to_string(c.args[5]) + "," + std::to_string(c.args[6]));
  }
  return out;
}

// At rest the timer wakes the window only for the next refresh; while a bar
// glides it runs every 16 ms, and each repaint asks for the bar's column alone.
TEST_F(Shell, TimerRunsEvery16msOnlyWhileABarGlides) {
  app.ws.mainWindow = FakeWindow::kWindow;
  app.repaint.takeAll();  // as after the first paint
  {
    std::lock_guard lock(ex.snapMu);
    ex.latestSnap.chroma[9] = 2.0;
  }
  send(WM_TIMER, 1);
  EXPECT_EQ(app.ws.timerCount, 1);
  EXPECT_EQ(fake.count("SetWindowTextW"), 0u) << "no refresh before the sixth step";
  EXPECT_EQ(timerPeriods(fake), std::vector<std::int64_t>{80}) << "at rest: to step 6";

  send(WM_TIMER, 1);  // steps 2 to 6: the refresh, then this very step already glided
  EXPECT_EQ(app.ws.timerCount, 6);
  EXPECT_DOUBLE_EQ(app.v.normChroma[9], 1.0);
  EXPECT_DOUBLE_EQ(app.anim.shownChroma[9], 0.2);
  EXPECT_EQ(fake.count("SetWindowTextW"), 1u);
  // Bar 9 from its 4 px floor to 12 px: its column from the taller top down.
  EXPECT_EQ(invalidated(fake), std::vector<std::string>{"261,354,280,366"});
  EXPECT_EQ(timerPeriods(fake), (std::vector<std::int64_t>{80, 16})) << "a bar glides";

  fake.clear();
  int messages = 0;
  while (!atRest(app.anim, app.v) && messages < 100) {
    send(WM_TIMER, 1);
    ++messages;
  }
  EXPECT_EQ(app.anim.shownChroma[9], 1.0);
  EXPECT_EQ(messages, 35) << "the glide snaps onto its target at its 36th step";
  // A repaint only where the drawn height changed: fewer than the glide's 30
  // steps that move more than the threshold.
  const auto repaints = invalidated(fake);
  EXPECT_GT(repaints.size(), 10u);
  EXPECT_LT(repaints.size(), 30u);
  for (const auto& r : repaints) {
    EXPECT_EQ(r.substr(0, 4), "261,");
    EXPECT_EQ(r.substr(r.size() - 8), ",280,366");
  }
  const std::int64_t count = app.ws.timerCount;
  if (count % 6 != 5) {
    EXPECT_EQ(timerPeriods(fake), std::vector<std::int64_t>{16 * (6 - count % 6)})
        << "back to sleep once at rest, until the next refresh";
  }

  // At rest every message is a refresh; nothing changes, so nothing is repainted.
  fake.clear();
  for (int i = 0; i < 30; ++i) send(WM_TIMER, 77);  // any identifier counts
  EXPECT_EQ(fake.count("InvalidateRect"), 0u);
  EXPECT_EQ(timerPeriods(fake), std::vector<std::int64_t>{96});
  EXPECT_EQ(app.ws.timerCount, count + (6 - count % 6) + 29 * 6);
}

TEST_F(Shell, StatusChangeRepaintsItsAreasAtTheRefresh) {
  app.ws.mainWindow = FakeWindow::kWindow;
  app.repaint.takeAll();  // as after the first paint
  setStatus(ex, "Activating the audio device failed (0x88890003) — retrying…", false);
  send(WM_TIMER, 1);
  EXPECT_EQ(fake.count("InvalidateRect"), 0u);
  send(WM_TIMER, 1);
  EXPECT_EQ(app.ws.timerCount, 6);
  EXPECT_EQ(app.v.statusLine, "No audio");
  // The status right of Reset, and the detail's tallest box.
  EXPECT_EQ(invalidated(fake), (std::vector<std::string>{"138,7,360,29", "24,290,336,424"}));
  for (int i = 0; i < 6; ++i) send(WM_TIMER, 1);
  EXPECT_EQ(fake.count("InvalidateRect"), 2u) << "the same status again is no change";
}

TEST_F(Shell, ClickThatStartsAGlideWakesTheTimer) {
  app.ws.mainWindow = FakeWindow::kWindow;
  app.repaint.takeAll();  // as after the first paint
  app.v.normChroma.fill(1);
  app.anim.shownChroma.fill(1);
  send(WM_TIMER, 1);
  EXPECT_EQ(timerPeriods(fake), std::vector<std::int64_t>{80});
  send(WM_LBUTTONDOWN, 1, packed(100, 15));  // Reset: every target to 0
  EXPECT_EQ(timerPeriods(fake), (std::vector<std::int64_t>{80, 16}));
  send(WM_TIMER, 1);
  EXPECT_EQ(app.ws.timerCount, 2) << "one step: the sleep was cut short";
  EXPECT_DOUBLE_EQ(app.anim.shownChroma[0], 0.8);
}

}  // namespace
}  // namespace tavrin

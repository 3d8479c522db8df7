#include "app/shell.h"

#include <cstdio>
#include <string>

#include "ui/utf16.h"

namespace tavrin {

void deriveScale(WindowPlatform& p, WindowState& ws) {
  const Handle screen = p.getDC(0);
  if (screen == 0) return;
  const int dpi = p.getDeviceCaps(screen, LOGPIXELSY);
  const int width = p.getDeviceCaps(screen, HORZRES);
  const int height = p.getDeviceCaps(screen, VERTRES);
  if (dpi > 0) ws.uiScale = boundScale(scaleFromDpi(dpi), width, height);
  p.releaseDC(0, screen);
}

namespace {

// The timer runs every 16 ms only while a bar glides; at rest it wakes the
// window for the next refresh alone.
void pace(App& app, Handle window) {
  const std::int64_t steps = stepsToNext(app.ws.timerCount, atRest(app.anim, app.v));
  if (steps == app.ws.timerSteps) return;
  app.ws.timerSteps = steps;
  app.platform.setTimer(window, kTimerId, kTimerMs * static_cast<std::uint32_t>(steps), 0);
}

}  // namespace

std::intptr_t wndProc(App& app, Handle window, std::uint32_t message, std::uintptr_t wParam,
                      std::intptr_t lParam) {
  WindowPlatform& p = app.platform;
  switch (message) {
    case WM_DESTROY:
      p.postQuitMessage(0);
      return 0;
    case WM_PAINT:
      paint(app.canvas, app.drawing, window, app.v, app.anim);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel; erasing would only flicker
    case WM_TIMER: {
      // Every timer, whatever its identifier: there is only ours. At rest it
      // stands for several steps; the ones before the last were glide steps
      // with nothing to glide.
      app.ws.timerCount += app.ws.timerSteps - 1;
      const bool repaint = timerStep(
          app.ws.timerCount, [&] { return tick(app.v, app.exchange, app.top); },
          [&] { return animate(app.anim, app.v); });
      if (repaint) app.top.invalidate();
      pace(app, window);
      return 0;
    }
    case WM_LBUTTONDOWN:
      click(app.v, app.exchange, app.top, app.ws.uiScale, lParam);
      pace(app, window);
      return 0;
    default:
      return p.defWindowProcW(window, message, wParam, lParam);
  }
}

int runMain(App& app, const std::function<void()>& startCapture) {
  WindowPlatform& p = app.platform;
  p.setProcessDPIAware();  // coordinates in device pixels from here on
  deriveScale(p, app.ws);
  app.drawing.makeFonts();  // sized by uiScale
  app.v = View{};
  startCapture();  // before the window: results may be waiting for the first refresh

  const Handle instance = p.getModuleHandleW(nullptr);
  const std::u16string className = toUtf16(kClassName);
  const std::u16string title = toUtf16(kWindowTitle);
  const Handle cursor = p.loadCursorW(0, IDC_ARROW);
  Handle icon = p.loadIconW(instance, kIconResource);
  if (icon == 0) icon = p.loadIconW(0, IDI_APPLICATION);

  WndClassEx wc;
  wc.lpfnWndProc = [&app](Handle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    return wndProc(app, w, m, wp, lp);
  };
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hCursor = cursor;
  wc.lpszClassName = className.c_str();
  wc.hIconSm = icon;
  p.registerClassExW(wc);

  Rect r = clientRect(app.ws.uiScale);
  p.adjustWindowRect(r, kWindowStyle, 0);
  app.ws.mainWindow =
      p.createWindowExW(0, className.c_str(), title.c_str(), kWindowStyle, CW_USEDEFAULT,
                        CW_USEDEFAULT, r.r - r.l, r.b - r.t, 0, 0, instance, 0);
  if (app.ws.mainWindow == 0) {
    // Without a window the program would listen on, unseen, for ever: say why and end.
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(p.getLastError()));
    const std::u16string why =
        toUtf16(std::string("Tavrin could not open its window: creating the window failed (0x") +
                code + ").");
    p.messageBoxW(0, why.c_str(), title.c_str(), MB_ICONERROR);
    return 1;
  }
  p.showWindow(app.ws.mainWindow, SW_SHOW);
  app.repaint.takeAll();  // the first paint draws all of it
  p.updateWindow(app.ws.mainWindow);
  p.setTimer(app.ws.mainWindow, kTimerId, kTimerMs, 0);

  Msg msg;
  // 0 is the quit message, −1 a failure: either ends the program.
  while (p.getMessageW(msg, 0, 0, 0) > 0) {
    p.translateMessage(msg);
    p.dispatchMessageW(msg);
  }
  return 0;
}

}  // namespace tavrin

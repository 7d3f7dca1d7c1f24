// The page's half of tazo-web, run before the program: the data folder loaded from IndexedDB
// before main(), the page's test contract (window.tazo, see index.html), and the page's
// pointer, touch and key events handed to the app. Workers of the program's threads load this
// file too, and do none of it.
if (typeof document !== "undefined") (function() {
  const SCREEN_W = 1080, SCREEN_H = 1920;  // the app's screen
  const status = document.getElementById("status");
  const show = function(text, error) {
    if (!status) return;
    status.textContent = text;
    status.className = error ? "error" : "";
  };

  const params = new URLSearchParams(location.search);
  Module.tazoPage = { account: params.get("account") || "" };

  let resolveReady, rejectReady;
  const ready = new Promise(function(resolve, reject) { resolveReady = resolve; rejectReady = reject; });
  ready.catch(function() {});  // a failed start is shown on the page
  let failed = false;
  Module.tazoFirstFrame = function() { show("", false); resolveReady(); };
  Module.tazoFailed = function(why) {
    if (failed) return;  // the first reason is the one that counts
    failed = true;
    show("tazo: " + why, true);
    rejectReady(new Error(why));
  };
  let quit = false;
  Module.tazoQuit = function() {
    quit = true;
    show("tazo has quit: reload the page to start it again", false);
    history.back();  // the entry the page kept for the back key
  };
  Module.onAbort = function(what) { Module.tazoFailed("the app stopped: " + what); };
  // The app's threads share memory, which browsers allow only to a page that is isolated
  // (the server's COOP/COEP headers) and in a secure context (https, or localhost).
  if (!self.crossOriginIsolated) {
    Module.tazoFailed(self.isSecureContext
        ? "the page is not cross-origin isolated (serve it with tazo-server --web-root)"
        : "the page needs https or localhost (see the README: a phone on the network needs https)");
  }

  const ask = function(fn, arg) {
    if (!Module.calledRun) return null;
    return JSON.parse(UTF8ToString(fn(arg || 0)));
  };
  window.tazo = {
    ready: ready,
    screen: function() { return ask(_tazo_web_screen); },
    log: function() { return ask(_tazo_web_log, 0) || []; },
    stats: function() { return ask(_tazo_web_stats) || { frames: 0, frameMs: [] }; },
  };

  // The data folder lives in IndexedDB; the app starts once it is loaded. A browser without
  // storage (a private window of some) runs with a folder that lasts as long as the page.
  Module.preRun = [].concat(Module.preRun || [], [function() {
    FS.mkdir("/data");
    try {
      FS.mount(IDBFS, {}, "/data");
    } catch (e) {
      console.warn("tazo: no browser storage; this visit's data is not kept", e);
      return;
    }
    addRunDependency("tazo-data");
    FS.syncfs(true, function(err) {
      if (err) console.warn("tazo: the browser's storage could not be read; starting afresh", err);
      removeRunDependency("tazo-data");
    });
  }]);

  // ---- input ----
  const canvas = Module.canvas;
  const toScreen = function(e) {
    const r = canvas.getBoundingClientRect();
    return [(e.clientX - r.left) * SCREEN_W / r.width, (r.bottom - e.clientY) * SCREEN_H / r.height];
  };
  const pointer = function(kind) {
    return function(e) {
      if (!Module.calledRun) return;
      if (kind === 0) {
        if (e.pointerType === "mouse" && e.button !== 0) return;
        try { canvas.setPointerCapture(e.pointerId); } catch (x) {}
      }
      const at = toScreen(e);
      _tazo_web_pointer(kind, e.pointerId, at[0], at[1]);
      e.preventDefault();
    };
  };
  canvas.addEventListener("pointerdown", pointer(0));
  canvas.addEventListener("pointermove", pointer(1));
  canvas.addEventListener("pointerup", pointer(2));
  canvas.addEventListener("pointercancel", pointer(3));
  // The wheel is a pinch about the pointer, as in the desktop window; a notch is 100 pixels of
  // scrolling, a line three.
  canvas.addEventListener("wheel", function(e) {
    if (!Module.calledRun) return;
    const at = toScreen(e);
    const unit = e.deltaMode === 1 ? 1 / 3 : e.deltaMode === 2 ? 3 : 1 / 100;
    _tazo_web_wheel(at[0], at[1], -e.deltaY * unit);
    e.preventDefault();
  }, { passive: false });
  const back = function() { if (Module.calledRun) _tazo_web_back(); };
  window.addEventListener("keydown", function(e) {
    if (e.key === "Escape" || e.key === "Backspace") { back(); e.preventDefault(); }
  });
  // The browser's back button is the phone's: the page keeps one entry of its own to go back from.
  history.pushState({ tazo: true }, "");
  window.addEventListener("popstate", function() {
    if (quit) return;
    back();
    history.pushState({ tazo: true }, "");
  });
  // What was written reaches the browser's storage before the page goes.
  const hidden = function() { if (Module.calledRun) _tazo_web_hidden(); };
  document.addEventListener("visibilitychange", function() { if (document.hidden) hidden(); });
  window.addEventListener("pagehide", hidden);
})();

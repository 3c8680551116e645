// Page calls reach the host as web messages; window.external keeps the classic entry point.
// Frames keep their own: only the top document speaks for the game window.
if (window.top === window) {
  window.external = {
    invoke: function (s) {
      window.chrome.webview.postMessage(s);
    },
  };
}

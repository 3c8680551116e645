// Page calls reach the host as web messages; window.external keeps the classic entry point.
window.external = {
  invoke: function (s) {
    window.chrome.webview.postMessage(s);
  },
};

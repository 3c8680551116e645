// Defines one native function in the page: each call gets the next number of the page's one
// registry, a pending promise there, and posts the call message to the host.
(function () {
  // Frames get no native functions: only the top document speaks for the game window.
  if (window.top !== window) return;
  var name = QM_NAME;
  var rpc = window._rpc = window._rpc || { nextSeq: 1 };
  window[name] = function () {
    var seq = rpc.nextSeq++;
    var promise = new Promise(function (resolve, reject) {
      rpc[seq] = { resolve: resolve, reject: reject };
    });
    window.external.invoke(JSON.stringify({
      id: seq,
      method: name,
      params: Array.prototype.slice.call(arguments),
    }));
    return promise;
  };
})();

(function () {
  var tag = QM_UA_TAG;
  // The browser normally runs with the full agent already; this covers a runtime started without it.
  try {
    var ua = navigator.userAgent;
    if (ua.indexOf('PelmarApp') < 0) {
      Object.defineProperty(Navigator.prototype, 'userAgent', {
        get: function () { return ua + ' ' + tag; },
        configurable: true
      });
    }
  } catch (e) {}
  window.qmAppVer = QM_APP_VERSION;
  window.qmAppEdition = QM_APP_EDITION;
  var own = /^https?:\/\/(www\.)?QM_OWN_HOST(\/|$)/i;
  // Addresses that leave the game site open in the user's browser, never in the game window.
  var ext = function (address) {
    var abs;
    try { abs = new URL(address, location.href).href; } catch (e) { return false; }
    if (!/^https?:/i.test(abs) || own.test(abs)) return false;
    window.qmOpenExternal(abs);
    return true;
  };
  // The address a link leads to, as the browser would follow it: an SVG link's href property
  // is an animated-string object, not the address.
  var linkAddress = function (link) {
    var href = link.getAttribute('href');
    try { return new URL(href, document.baseURI).href; } catch (e) { return href; }
  };
  // Only the top document speaks for the game window: a frame's links and pop-ups keep their
  // default, and the window's own pop-up handling takes care of those.
  if (window.top === window) {
    // One game window: pop-ups either leave the site or replace the current document.
    var wo = window.open;
    window.open = function (address) {
      if (address === undefined || address === null || address === '') return wo.apply(window, arguments);
      if (!ext(address)) location.href = new URL(address, location.href).href;
      return null;
    };
    document.addEventListener('click', function (e) {
      var link = e.target && e.target.closest ? e.target.closest('a[href]') : null;
      if (!link) return;
      var address = linkAddress(link);
      if (ext(address)) {
        e.preventDefault();
        e.stopPropagation();
      } else if (link.getAttribute('target') === '_blank') {
        e.preventDefault();
        location.href = address;
      }
    }, true);
  }
  document.addEventListener('keydown', function (e) {
    if (e.key === 'F11' || (e.altKey && !e.ctrlKey && !e.shiftKey && e.key === 'Enter')) {
      e.preventDefault();
      e.stopPropagation();
      // Held down, the key would toggle back and forth with every repeat.
      if (!e.repeat) window.qmFullscreen();
    } else if (e.ctrlKey && e.shiftKey && !e.altKey && e.code === 'KeyM') {
      e.preventDefault();
      e.stopPropagation();
      window.qmMini();
    }
  }, true);
  window.qmAppMini = function () { window.qmMini(); };
  // The program tells the top document where its window is: qmresume after the computer woke,
  // qmvisibility with detail.hidden when the window goes to the tray or is minimised and when it
  // comes back. The document itself stays visible on purpose, so that the game keeps running;
  // a game that wants to draw less while nobody looks listens for these.
  if (window.top === window) {
    Object.defineProperty(window, '_qmWindowEvent', {
      value: function (name, hidden) {
        if (name === 'resume') window.dispatchEvent(new Event('qmresume'));
        else if (name === 'visibility') window.dispatchEvent(new CustomEvent('qmvisibility', { detail: { hidden: hidden === true } }));
      }
    });
  }
})();

// Uses the declarations must refuse: each line is one error of its own.
window.qmOpenExternal('https://example.org/');       // may be missing outside the program
window.qmOpenExternal?.(42);                          // an address is a text
window.addEventListener('qmresume', (e) => e.detail);  // qmresume carries no detail
window.addEventListener('qmvisibility', (e) => { const n: number = e.detail.hidden; return n; });
window.qmAppVer = '2.0.0';                            // read-only

#pragma once
// What a test asks of the stand-in in another process: WM_COPYDATA to its message window, with
// one of these in dwData and a UTF-16 text as the data. Each takes effect later on the program's
// UI thread, in the order sent.
namespace standin {

enum request : unsigned long {
  webMessage = 1,          // the page posts the text (WebMessageReceived)
  processFailed = 2,       // a process of the browser fails: "kind[;reason;exit code;description]"
                           // (ProcessFailed); an unresponsive page is reported again until it
                           // answers (a web message, a navigation or a reload)
  pageSource = 16,         // the document's address becomes the text, as the runtime reports it
  newWindow = 17,          // the player's click asks for a new window on the text (NewWindowRequested)
  fullscreenElement = 18,  // "1": an element of the page enters fullscreen; anything else: leaves
  unrequestedWindow = 19,  // as newWindow, but the page asks by itself (a timer, a page load)
  frame = 32,              // a frame of the page loads the text's address (WebResourceRequested
                           // where a filter covers it; a renderer of its own for another site)
};

}  // namespace standin

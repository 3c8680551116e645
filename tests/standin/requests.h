#pragma once
// What a test asks of the stand-in in another process: WM_COPYDATA to its message window, with
// one of these in dwData and a UTF-16 text as the data. Each takes effect later on the program's
// UI thread, in the order sent.
namespace standin {

enum request : unsigned long {
  webMessage = 1,          // the page posts the text (WebMessageReceived)
  processFailed = 2,       // a process of the browser fails: "kind[;reason;exit code;description
                           // [;bucket;report id;exception code;module;module version;offset;
                           // report time as a FILETIME count]]" (ProcessFailed; the crash report
                           // only with its fields); an unresponsive page is reported again until
                           // it answers (a web message, a navigation or a reload)
  pageSource = 16,         // the document's address becomes the text, as the runtime reports it
  newWindow = 17,          // the player's click asks for a new window on the text (NewWindowRequested)
  fullscreenElement = 18,  // "1": an element of the page enters fullscreen; anything else: leaves
  unrequestedWindow = 19,  // as newWindow, but the page asks by itself (a timer, a page load)
  notification = 20,       // "origin<TAB>title<TAB>body[<TAB>tag[<TAB>silent]]" (silent: "1"): the page
                           // shows a notification (NotificationReceived)
  permission = 21,         // "origin<TAB>kind", kind as COREWEBVIEW2_PERMISSION_KIND's number: the page
                           // (or a frame of that origin) asks for a permission (PermissionRequested)
  fileDropped = 22,        // a file's path: the player drops it on the view, on a page that does not
                           // take drops
  closeNotification = 23,  // a tag: the page closes its newest notification with that tag
  frame = 32,              // a frame of the page loads the text's address (WebResourceRequested
                           // where a filter covers it; a renderer of its own for another site)
  pageHangs = 40,          // "1": the page's scripts never complete (ExecuteScript) until a new
                           // document replaces it; anything else: they complete again
  capturesHang = 41,       // "1": pictures of the view (CapturePreview) never complete; anything
                           // else: they complete again
};

}  // namespace standin

#pragma once
// The screenshot key: what the view shows goes into the player's Pictures folder as a PNG and
// onto the clipboard, and a balloon says where; a click on it shows the file in its folder.
// The picture never goes back to the page.
#include <windows.h>

#include <string>

namespace qm {

class view;
struct appShell;

class screenshots {
public:
  screenshots(view& v, appShell& shell) : view_(v), shell_(shell) {}
  // One picture at a time: a press while one is under way is passed over.
  void take();

private:
  void keep(const std::string& png);

  view& view_;
  appShell& shell_;
  bool busy_ = false;
};

// The Quillmarsh folder in the Pictures known folder (which follows a redirection, to OneDrive
// say); empty when the system names none.
std::string screenshotFolder();

}  // namespace qm

// What a test sees of a private X server from outside the program: its
// top-level windows, their titles, and the close request a window manager
// sends when the user clicks a window's close box.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class XWindows {
 public:
  // Connects to `display` (":93"); Connected() says whether it worked.
  explicit XWindows(const std::string& display);
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;

  bool Connected() const { return display_ != nullptr; }
  // The titles of the top-level windows that are shown (mapped), in
  // stacking order.
  std::vector<std::string> ShownTitles();
  // Sends WM_DELETE_WINDOW to the first top-level window titled `title`;
  // false when there is none.
  bool RequestClose(const std::string& title);

 private:
  unsigned long FindWindow(const std::string& title, bool shownOnly);
  void* display_ = nullptr;
};

}  // namespace testsupport

// A desktop shell that only records what it was asked to open.
#pragma once

#include <string>
#include <vector>

#include "platform/Shell.h"

namespace testsupport {

class RecordingShell final : public platform::Shell {
 public:
  bool Open(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
  std::vector<std::string> opened;
};

}  // namespace testsupport

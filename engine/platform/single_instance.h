#pragma once
// One engine per user session: the guard is held from start-up until the
// application object is destroyed.

#include <memory>
#include <string>

namespace qev::platform {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when another process holds the guard of the same name.
  virtual bool IsAnotherRunning() const = 0;
};

std::unique_ptr<SingleInstance> CreateSingleInstance(const std::string& name);

}  // namespace qev::platform

#include "engine/platform/single_instance.h"

#include <wx/defs.h>
#include <wx/snglinst.h>

#include <cstdlib>

namespace qev::platform {
namespace {

class WxSingleInstance : public SingleInstance {
 public:
  explicit WxSingleInstance(const std::string& name) {
    // The lock file lives in the per-session runtime folder when there is
    // one, so a stale lock cannot outlive the user's session.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    wxString path = runtime && *runtime ? wxString::FromUTF8(runtime) : wxString();
    created_ = checker_.Create(wxString::FromUTF8(name.c_str()), path);
  }
  bool IsAnotherRunning() const override { return created_ && checker_.IsAnotherRunning(); }

 private:
  wxSingleInstanceChecker checker_;
  bool created_ = false;
};

}  // namespace

std::unique_ptr<SingleInstance> CreateSingleInstance(const std::string& name) {
  return std::make_unique<WxSingleInstance>(name);
}

}  // namespace qev::platform

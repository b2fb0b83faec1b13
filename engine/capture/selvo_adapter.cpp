#include "engine/capture/selvo_adapter.h"

namespace qev {

SelvoAdapter::SelvoAdapter(std::string interfaceName, std::wstring display)
    : displayName(std::move(display)), interfaceName_(std::move(interfaceName)) {}

SelvoAdapter::~SelvoAdapter() = default;

}  // namespace qev

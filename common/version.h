#pragma once
// The release every Qev program reports ("7.4.34"): the project version that
// CMake sets, so qevEngine, qevOrbital and qevUI can never disagree.

namespace qev {

const char* VersionText();

}  // namespace qev

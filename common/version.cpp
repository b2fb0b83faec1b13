/*
 * Returns the version the build defines; building without it fails.
 */
#include "common/version.h"

#ifndef QEV_VERSION
#error "QEV_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace qev {

const char* VersionText() { return QEV_VERSION; }

}  // namespace qev

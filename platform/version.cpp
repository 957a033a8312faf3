/*
 * The version text is fixed at compile time through SORBEK_VERSION.
 */
#include "platform/version.h"

namespace sorbek::platform {

const char* SorbekVersion() { return SORBEK_VERSION; }

}  // namespace sorbek::platform

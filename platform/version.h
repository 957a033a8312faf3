#pragma once

namespace sorbek::platform {

// The program's version, from the project's version in CMakeLists.txt ("0.1").
const char* SorbekVersion();

}  // namespace sorbek::platform

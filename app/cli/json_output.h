#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "app/cli/cli_target.h"

// The one JSON form of every command's --json output (docs/json.md): an object with
// "schema", "command" and "target" first, then the command's own members. Counts a command
// did not measure are null, never 0; sizes in bytes stand beside counts of clusters; text
// read from the volume is valid UTF-8 with its control characters escaped.
namespace sorbek::cli {

using Json = nlohmann::ordered_json;
inline constexpr int kJsonSchema = 1;

// {"schema": 1, "command": ..., "target": ...}; without a target (machine commands) the
// target member is left out.
Json JsonHeader(const std::string& command, const Target* target);
// A name or text read from the volume, as JSON may carry it.
std::string JsonName(const std::string& volume_text);
std::string JsonText(const std::string& volume_text);  // keeps line breaks
// A file time (100 ns since 1601) as ISO 8601, "1999-03-14T10:22:06": the volume's local
// time, as FAT keeps it, without a zone. Null for no time (0).
Json JsonTime(uint64_t file_time);
// Prints the object on stdout, one member per line.
void PrintJson(const Json& json);

}  // namespace sorbek::cli

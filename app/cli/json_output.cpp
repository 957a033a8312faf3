#include "app/cli/json_output.h"

#include <cstdio>

#include "platform/display_text.h"

namespace sorbek::cli {

Json JsonHeader(const std::string& command, const Target* target) {
  Json j;
  j["schema"] = kJsonSchema;
  j["command"] = command;
  if (target && target->machine) {
    const platform::MachineDrive* d = target->machine->Drive(target->letter);
    Json t;
    t["drive"] = std::string(1, target->letter) + ":";
    t["path"] = d ? d->host_path : "";
    t["machine"] = target->from_machine_folder ? Json(target->machine->Folder()) : Json(nullptr);
    // The partition used, also when the first FAT partition was taken without --partition.
    t["partition"] = d && d->resolved_partition > 0 ? Json(d->resolved_partition)
                     : d && d->partition > 0        ? Json(d->partition)
                                                    : Json(nullptr);
    t["offset"] = d && d->resolved ? Json(d->offset) : Json(nullptr);
    t["length"] = d && d->resolved ? Json(d->length) : Json(nullptr);
    t["read_only"] = target->machine->ReadOnly();
    j["target"] = t;
  }
  return j;
}

std::string JsonName(const std::string& volume_text) { return platform::DisplayName(volume_text); }

std::string JsonText(const std::string& volume_text) { return platform::DisplayText(volume_text); }

Json JsonTime(uint64_t file_time) {
  if (file_time == 0) return nullptr;
  constexpr uint64_t kTicksPerSecond = 10000000;
  const uint64_t seconds = file_time / kTicksPerSecond;
  // Days since 1970-01-01 (134774 days after 1601-01-01), then the civil date.
  const int64_t days = static_cast<int64_t>(seconds / 86400) - 134774;
  const uint64_t in_day = seconds % 86400;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<unsigned long long>(in_day / 3600),
                static_cast<unsigned long long>(in_day / 60 % 60),
                static_cast<unsigned long long>(in_day % 60));
  return std::string(text);
}

void PrintJson(const Json& json) {
  // A host path that is not UTF-8 is the only text not made valid already.
  const std::string dumped = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // DEL and the C1 controls are valid in a JSON string but steer terminals: they go out as
  // \u escapes, which every reader takes back, and the output filter then finds nothing.
  std::string text;
  text.reserve(dumped.size());
  for (size_t i = 0; i < dumped.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(dumped[i]);
    const uint8_t next = i + 1 < dumped.size() ? static_cast<uint8_t>(dumped[i + 1]) : 0;
    char escape[8];
    if (c == 0x7F) {
      text += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(next));
      text += escape;
      ++i;
    } else {
      text += static_cast<char>(c);
    }
  }
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace sorbek::cli

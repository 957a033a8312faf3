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
    t["partition"] = d && d->partition > 0 ? Json(d->partition) : Json(nullptr);
    t["offset"] = d && d->resolved ? Json(d->offset) : Json(nullptr);
    t["length"] = d && d->resolved ? Json(d->length) : Json(nullptr);
    t["read_only"] = target->machine->ReadOnly();
    j["target"] = t;
  }
  return j;
}

std::string JsonName(const std::string& volume_text) { return platform::DisplayName(volume_text); }

std::string JsonText(const std::string& volume_text) { return platform::DisplayText(volume_text); }

void PrintJson(const Json& json) {
  // A host path that is not UTF-8 is the only text not made valid already.
  const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace sorbek::cli

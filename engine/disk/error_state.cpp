/*
 * Records failures of a drive operation in one shared structure. Each report sets abort and failed
 * through Fail, then adds its cause, message or code, so loops can stop on abort while the details
 * remain.
 */
#include "engine/disk/error_state.h"

namespace sorbek::engine {

void ErrorState::Fail() {
  abort = true;
  failed = 1;
}

void ErrorState::KeepCode(const std::string& short_code) {
  if (code.empty()) code = short_code;
}

void ErrorState::ReportReadError() {
  Fail();
  message = "Error reading drive";
  disk_error = true;
}

void ErrorState::ReportWriteError() {
  Fail();
  message = "Error writing drive";
  disk_error = true;
}

void ErrorState::ReportHostRoom(bool file_size_limit, const std::string& scratch_folder) {
  Fail();
  message = "Error writing drive";
  (file_size_limit ? host_file_size_limit : host_disk_full) = true;
  host_room_scratch_folder = scratch_folder;
}

void ErrorState::ReportDriveBusy() {
  Fail();
  drive_busy = true;
}

// The newest text replaces the message, but the first code stays.
void ErrorState::RecordFatalError(const std::string& text, const std::string& short_code) {
  Fail();
  structural_error = true;
  message = text;
  KeepCode(short_code);
}

void ErrorState::RecordRuntimeError(const std::string& short_code, const std::string& description) {
  Fail();
  // The code is stored only together with its text, so an earlier message keeps both out.
  if (message.empty()) {
    message = description;
    KeepCode(short_code);
  }
}

void ErrorState::RecordSystemError(const std::string& short_code) {
  Fail();
  system_error = true;
  KeepCode(short_code);
}

void ErrorState::FlagInternalError() {
  Fail();
  // Internal error is the cause of last resort: after a drive_busy report, for instance, it stays
  // unset.
  if (!(disk_error || not_enough_memory || internal_error || not_enough_free_space || drive_busy ||
        structural_error || system_error || host_disk_full || host_file_size_limit)) {
    internal_error = true;
  }
}

}  // namespace sorbek::engine

#pragma once
#include <exception>
#include <new>
#include <string>

namespace sorbek::engine {

// The shared error record of a drive operation. Failures are recorded here and reported
// by return value; every loop tests `abort`. The first code recorded wins.
struct ErrorState {
  bool abort = false;
  int failed = 0;
  std::string message;
  std::string code;
  // Causes, each turned into its own text by the result report.
  bool disk_error = false;
  bool drive_busy = false;
  bool written_by_other = false;
  bool structural_error = false;
  bool system_error = false;
  bool internal_error = false;
  bool not_enough_memory = false;
  bool not_enough_free_space = false;
  bool registry_error = false;
  bool wrong_size_file = false;
  bool program_to_close = false;
  bool root_folder_full = false;  // a FAT12/16 root with no free slot for a new file
  // The host refused a write of the image for want of room: its file system is full, or
  // the process's file size limit was reached. The drive itself is not at fault.
  bool host_disk_full = false;
  bool host_file_size_limit = false;
  // Set with one of those when the write that had no room went to a dry run's scratch
  // copy in this temporary folder: the image itself was not written.
  std::string host_room_scratch_folder;

  void ReportReadError();
  void ReportWriteError();
  void ReportDriveBusy();
  void ReportHostRoom(bool file_size_limit, const std::string& scratch_folder = "");
  void RecordFatalError(const std::string& text, const std::string& short_code);
  // `description` is the run-time failure's own text.
  void RecordRuntimeError(const std::string& short_code, const std::string& description);
  void RecordSystemError(const std::string& short_code);
  void FlagInternalError();
  void ResetErrorState() { *this = ErrorState(); }

 private:
  void Fail();
  void KeepCode(const std::string& short_code);
};

// Runs `body` as a routine with a short code: an unexpected exception is recorded under
// that code instead of escaping (std::bad_alloc as the not-enough-memory cause). Returns
// the body's result, or `on_failure` when it threw.
template <typename Result, typename Body>
Result GuardRoutine(ErrorState& err, const char* short_code, Result on_failure, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    err.not_enough_memory = true;
    err.RecordRuntimeError(short_code, "Out of memory");
  } catch (const std::exception& e) {
    err.RecordRuntimeError(short_code, e.what());
  } catch (...) {
    err.RecordRuntimeError(short_code, "Unexpected failure");
  }
  return on_failure;
}

}  // namespace sorbek::engine

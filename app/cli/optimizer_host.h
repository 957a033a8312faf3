#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "app/cli/run_host.h"
#include "engine/optimizer/file_system_host.h"

namespace sorbek::cli {

// The mover's window calls on a terminal: the run host's status line and pump, and the
// file system for calls by path.
class CliOptimizerHost : public engine::FileSystemOptimizerHost {
 public:
  CliOptimizerHost(platform::FileSystem& fs, CliRunHost& host)
      : FileSystemOptimizerHost(fs), host_(host) {}
  void PumpMessages() override { host_.PumpMessages(); }
  void ShowStatusPanel(const std::string& caption, const std::string& name1,
                       const std::string& value1, const std::string& name2,
                       const std::string& value2, const std::string& name3) override {
    host_.Status().ShowStatusPanel(caption, name1, value1, name2, value2, name3);
  }
  void SetStatusValue(int pair, const std::string& text) override {
    host_.Status().SetStatusValue(pair, text);
  }
  void TickProgress() override { host_.Strip().TickProgress(); }
  void MovedProgress(int32_t, int64_t) override { host_.PumpMessages(); }
  void FileMoved(uint32_t file, uint32_t clusters) override {
    if (on_file_moved) on_file_moved(file, clusters);
  }
  // Told of every file moved whole (its record and length).
  std::function<void(uint32_t file, uint32_t clusters)> on_file_moved;
  void ShowNotice(const std::string& text, bool visible) override {
    if (visible) host_.ShowWriteNotice(text);
  }

 private:
  CliRunHost& host_;
};

}  // namespace sorbek::cli

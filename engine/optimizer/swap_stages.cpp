/*
 * Turns stage commands into numbers and back, and decides swap sizes, the next stage and the
 * checklist from plain values. Nothing here touches a disk or keeps state, so each function
 * depends on its arguments alone. FormatSwapStageCommand does not check its values; the limits are
 * applied when ParseSwapStageCommand reads the text back.
 */
#include "engine/optimizer/swap_stages.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace sorbek::engine {

namespace {

bool ParseNumber(const std::string& text, uint32_t* out) {
  // Nine digits reach at most 999999999, which fits in 32 bits. The digit test also refuses signs,
  // blanks and trailing text, at which from_chars would merely stop.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return std::from_chars(text.data(), text.data() + text.size(), *out).ec == std::errc();
}

}  // namespace

bool ParseSwapStageCommand(const std::string& command, SwapStageCommand* out) {
  // Filled locally and copied at the end, so a refused command leaves the caller's structure
  // untouched.
  SwapStageCommand c;
  if (command.size() < 3 || command[0] != '^') return false;
  const char digit = command[1];
  if (digit != '0' && digit != '1' && digit != '3' && digit != '4') return false;
  c.stage = digit - '0';
  if (!std::isalpha(static_cast<unsigned char>(command[2]))) return false;
  c.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(command[2])));
  if (command.size() > 4) {
    if (command.size() < 9 || command[3] != ',') return false;
    std::vector<std::string> fields;
    size_t start = 4;
    for (;;) {
      const size_t comma = command.find(',', start);
      // At the last field comma is npos, and substr cuts the huge length to the end of the text. A
      // trailing comma yields an empty field, which is refused below.
      fields.push_back(command.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (fields.size() != 3 || !ParseNumber(fields[0], &c.minimum_mb) ||
        !ParseNumber(fields[1], &c.maximum_mb) || !ParseNumber(fields[2], &c.bytes_per_cluster))
      return false;
    if (c.minimum_mb < 32) return false;
    if (c.maximum_mb != 0 && c.maximum_mb < c.minimum_mb) return false;
    if (c.bytes_per_cluster == 0) return false;
    c.has_sizes = true;
  }
  *out = c;
  return true;
}

std::string FormatSwapStageCommand(int stage, char drive, uint32_t minimum_mb, uint32_t maximum_mb,
                                   uint32_t bytes_per_cluster) {
  std::string out = "^";
  out += std::to_string(stage);
  out += drive;
  for (uint32_t value : {minimum_mb, maximum_mb, bytes_per_cluster}) {
    out += ',';
    out += std::to_string(value);
  }
  return out;
}

int32_t RecommendedSwapMB(int32_t memory_mb) {
  int32_t mb = memory_mb;
  // 64 MB gives 32 + 128 = 160. 128 MB gives 320, which the clamp lowers to 256, and 8 MB gives
  // 20, raised to 32.
  if (mb < 256) mb = mb / 2 + mb * 2;
  return std::clamp(mb, 32, 256);
}

int32_t SwapMinimumMBFor(int32_t memory_mb) {
  if (memory_mb < 33) return 64;
  if (memory_mb <= 48) return 48;
  if (memory_mb <= 64) return 44;
  return 32;
}

int NextStageAfterClearing(bool too_many_locked, int32_t locked_in_area,
                           uint32_t embedded_excluded_length, bool saved_copy_in_area) {
  // Tested first, so clearing is repeated even when the other values would allow stage 4.
  if (too_many_locked) return 1;
  if (locked_in_area == 0 && embedded_excluded_length == 0 && !saved_copy_in_area) return 4;
  return 3;
}

SwapChecklist ChecklistOfStage(int stage) {
  switch (stage) {
    case kSetupBeforeRestart:
      return {0, 0};
    case 0:
      return {1, 1};
    case 1:
      return {2, 2};
    case 3:
      return {3, 3};
    case 4:
      return {4, 4};
    default:
      return {0, -1};
  }
}

std::string ChecklistText(const SwapChecklist& list) {
  std::string out;
  for (int i = 0; i < kChecklistSteps; ++i) {
    // Finished steps are tested before the running one. Stage 1 has {2, 2}: steps 0 and 1 show
    // "[x]", step 2 "[>]", and steps 3 and 4 "[ ]".
    const char* mark = i < list.checks_shown ? "[x]" : i == list.running_step ? "[>]" : "[ ]";
    out += std::string(mark) + kChecklistCaptions[i] + "\n";
  }
  return out;
}

}  // namespace sorbek::engine

/*
 * Supplies small volumes and ways to break them. Floppy makes the image and notes its chains and
 * entry offsets; a DamageCase uses these to alter a RawVolume. The damage lives in that object's
 * bytes, so a test must save it to the image before opening the drive.
 */
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {

// A floppy with A.TXT (three clusters) and B.TXT (two), and the clusters of each.
struct Floppy {
  TempDir dir;
  std::string img = dir.File("f.img");
  std::vector<uint32_t> a, b;
  uint64_t a_entry = 0, b_entry = 0;
  uint32_t highest = 0;

  Floppy() {
    MakeFat(img, 12, 1440, 1);
    PutFile(img, "::/A.TXT", Pattern(1500, 1));
    PutFile(img, "::/B.TXT", Pattern(1000, 2));
    RawVolume raw(img);
    a_entry = raw.FindEntry(0, "A.TXT");
    b_entry = raw.FindEntry(0, "B.TXT");
    a = raw.Chain(First(raw, a_entry));
    b = raw.Chain(First(raw, b_entry));
    // Cluster numbers start at 2, so the last of n clusters is n + 1.
    highest = raw.clusters + 1;
  }
  static uint32_t First(const RawVolume& raw, uint64_t at) {
    return raw.bytes[at + 26] | (raw.bytes[at + 27] << 8);
  }
  static void SetFirst(RawVolume& raw, uint64_t at, uint32_t c) {
    raw.bytes[at + 26] = uint8_t(c);
    raw.bytes[at + 27] = uint8_t(c >> 8);
  }
};

// Damage that stops a run, with the message and code it must end with.
struct DamageCase {
  const char* what;
  std::function<void(Floppy&, RawVolume&)> damage;
  const char* message;
  const char* code;
};

// Where the FAT alone shows the fault, the expected message names no file: a loop into a[1] gives
// that cluster two links, from a[0] and a[2]. A loop back to a[0] gives it one link, so the clash
// appears when A.TXT's entry claims it too, and the message carries the name.
inline std::vector<DamageCase> StructuralDamageCases() {
  return {
      {"two FAT links to one cluster", [](Floppy& f, RawVolume& r) { r.SetNext(f.b[0], f.a[1]); },
       "Crosslinked files", "F_Marks"},
      {"an entry starting inside another chain",
       [](Floppy& f, RawVolume& r) { Floppy::SetFirst(r, f.b_entry, f.a[1]); },
       "Crosslinked files B.TXT", "FDS2"},
      {"a link beyond the last cluster",
       [](Floppy& f, RawVolume& r) { r.SetNext(f.a[2], f.highest + 5); }, "Bad cluster #",
       "F_Marks"},
      {"an open chain", [](Floppy& f, RawVolume& r) { r.SetNext(f.a[1], 0); }, "Open chain",
       "F_Frag"},
      {"a chain looping back to its start",
       [](Floppy& f, RawVolume& r) { r.SetNext(f.a[2], f.a[0]); }, "Crosslinked files A.TXT",
       "FDS2"},
      {"a chain looping into its middle",
       [](Floppy& f, RawVolume& r) { r.SetNext(f.a[2], f.a[1]); }, "Crosslinked files", "F_Marks"},
      {"a first cluster above the highest",
       [](Floppy& f, RawVolume& r) { Floppy::SetFirst(r, f.a_entry, f.highest + 1); },
       "Bad cluster # A.TXT", "FDS"},
  };
}

}  // namespace sorbek::testkit

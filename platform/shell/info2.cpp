/*
 * Turns the bytes of a Recycle Bin index into records and back, both directions using one
 * little-endian layout. The parser checks the header first, then steps through the fixed-size
 * records, taking their number from the file's length and not from the header's counts. Header and
 * record are formatted apart, so a caller can append one record to an existing index.
 */
#include "platform/shell/info2.h"

#include "platform/le.h"

namespace sorbek::platform {

namespace {

uint32_t U32(const std::string& b, size_t at) {
  return Le32(reinterpret_cast<const uint8_t*>(b.data() + at));
}

void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}

}  // namespace

// When this returns false, out may already hold the version and the records read before the bad
// one.
bool ParseInfo2(const std::string& bytes, Info2File* out, std::string* error) {
  *out = Info2File();
  if (bytes.size() < info2::kHeaderSize) {
    *error = "the Recycle Bin index INFO2 is shorter than its header";
    return false;
  }
  out->version = U32(bytes, 0);
  if (out->version != 4 && out->version != 5) {
    *error =
        "the Recycle Bin index INFO2 has an unknown version (" + std::to_string(out->version) + ")";
    return false;
  }
  if (U32(bytes, 12) != info2::kRecordSize) {
    *error = "the Recycle Bin index INFO2 has records of " + std::to_string(U32(bytes, 12)) +
             " bytes instead of 280";
    return false;
  }
  if ((bytes.size() - info2::kHeaderSize) % info2::kRecordSize != 0) {
    *error = "the Recycle Bin index INFO2 ends inside a record";
    return false;
  }
  for (size_t at = info2::kHeaderSize; at < bytes.size(); at += info2::kRecordSize) {
    Info2Record r;
    const std::string path = bytes.substr(at, info2::kPathBytes);
    // The search starts at 1 because a first byte of 0 marks an emptied entry, whose remaining
    // path bytes must still end in a NUL.
    const size_t end = path.find('\0', 1);
    if (end == std::string::npos) {
      *error = "the Recycle Bin index INFO2 holds a path without its end";
      return false;
    }
    r.first_char = path[0];
    if (path[0] != '\0') r.original_path = path.substr(0, end);
    r.number = U32(bytes, at + 260);
    r.drive = U32(bytes, at + 264);
    r.deleted = FileTime(U32(bytes, at + 268)) | FileTime(U32(bytes, at + 272)) << 32;
    r.size = U32(bytes, at + 276);
    out->records.push_back(r);
  }
  return true;
}

std::string FormatInfo2Header(uint32_t version) {
  std::string b;
  Put32(b, version);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, info2::kRecordSize);
  Put32(b, 0);
  return b;
}

std::string FormatInfo2Record(const Info2Record& r) {
  // At most 259 bytes are kept, so the padding adds at least the one NUL that ParseInfo2 looks
  // for.
  std::string b = r.original_path.substr(0, info2::kPathBytes - 1);
  b.resize(info2::kPathBytes, '\0');
  Put32(b, r.number);
  Put32(b, r.drive);
  Put32(b, uint32_t(r.deleted));
  Put32(b, uint32_t(r.deleted >> 32));
  Put32(b, r.size);
  return b;
}

}  // namespace sorbek::platform

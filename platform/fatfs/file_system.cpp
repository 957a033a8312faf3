#include "platform/fatfs/file_system.h"

namespace sorbek::platform {
namespace fatfs {
class Mount {};
struct OpenFile {};
struct Search {};
}  // namespace fatfs

using namespace win32;

FileSystem::FileSystem(Machine& machine) : machine_(machine) {}
FileSystem::~FileSystem() = default;
bool FileSystem::Fail(uint32_t e) {
  last_error_ = e;
  return false;
}
fatfs::Mount* FileSystem::MountOf(char) { return nullptr; }
FileTime FileSystem::Now() { return 0; }
bool FileSystem::SetCurrentDirectory(const std::string&) { return Fail(kErrorNotReady); }
Handle FileSystem::CreateFile(const std::string&, uint32_t, uint32_t, uint32_t, uint32_t) {
  Fail(kErrorNotReady);
  return kInvalidHandleValue;
}
bool FileSystem::ReadFile(Handle, void*, uint32_t, uint32_t*) { return Fail(kErrorInvalidHandle); }
bool FileSystem::WriteFile(Handle, const void*, uint32_t, uint32_t*) {
  return Fail(kErrorInvalidHandle);
}
uint32_t FileSystem::SetFilePointer(Handle, int32_t, int32_t*, uint32_t) {
  Fail(kErrorInvalidHandle);
  return kInvalidSetFilePointer;
}
bool FileSystem::SetEndOfFile(Handle) { return Fail(kErrorInvalidHandle); }
uint32_t FileSystem::GetFileSize(Handle, uint32_t*) {
  Fail(kErrorInvalidHandle);
  return 0xFFFFFFFFu;
}
bool FileSystem::FlushFileBuffers(Handle) { return Fail(kErrorInvalidHandle); }
bool FileSystem::GetFileTime(Handle, FileTime*, FileTime*, FileTime*) {
  return Fail(kErrorInvalidHandle);
}
bool FileSystem::SetFileTime(Handle, const FileTime*, const FileTime*, const FileTime*) {
  return Fail(kErrorInvalidHandle);
}
bool FileSystem::CloseHandle(Handle) { return Fail(kErrorInvalidHandle); }
bool FileSystem::DeleteFile(const std::string&) { return Fail(kErrorNotReady); }
bool FileSystem::MoveFile(const std::string&, const std::string&) { return Fail(kErrorNotReady); }
bool FileSystem::CopyFile(const std::string&, const std::string&, bool) {
  return Fail(kErrorNotReady);
}
bool FileSystem::CreateDirectory(const std::string&) { return Fail(kErrorNotReady); }
bool FileSystem::RemoveDirectory(const std::string&) { return Fail(kErrorNotReady); }
uint32_t FileSystem::GetFileAttributes(const std::string&) {
  Fail(kErrorNotReady);
  return kInvalidFileAttributes;
}
bool FileSystem::SetFileAttributes(const std::string&, uint32_t) { return Fail(kErrorNotReady); }
Handle FileSystem::FindFirstFile(const std::string&, FindData*) {
  Fail(kErrorNotReady);
  return kInvalidHandleValue;
}
bool FileSystem::FindNextFile(Handle, FindData*) { return Fail(kErrorInvalidHandle); }
bool FileSystem::FindClose(Handle) { return Fail(kErrorInvalidHandle); }
bool FileSystem::GetShortPathName(const std::string&, std::string*) { return Fail(kErrorNotReady); }
bool FileSystem::GetLongPathName(const std::string&, std::string*) { return Fail(kErrorNotReady); }
bool FileSystem::GetDiskFreeSpace(const std::string&, uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
  return Fail(kErrorNotReady);
}
bool FileSystem::GetDiskFreeSpaceEx(const std::string&, uint64_t*, uint64_t*, uint64_t*) {
  return Fail(kErrorNotReady);
}
bool FileSystem::GetVolumeInformation(const std::string&, std::string*, uint32_t*, std::string*) {
  return Fail(kErrorNotReady);
}
unsigned FileSystem::GetDriveType(const std::string& root) { return machine_.GetDriveType(root); }
bool FileSystem::ReadWholeFile(const std::string&, std::string*) { return Fail(kErrorNotReady); }
bool FileSystem::WriteWholeFile(const std::string&, const std::string&) {
  return Fail(kErrorNotReady);
}
uint32_t FileSystem::FirstClusterOf(const std::u16string&) { return 0; }
void FileSystem::Refresh(char) {}

}  // namespace sorbek::platform

/*
 * Gives numeric values of the Windows file API their names, as compile-time constants without
 * state or logic. The path and volume code hands the error values straight to its callers, so they
 * must stay equal to the numbers Windows uses.
 */
#pragma once
#include <cstdint>

// Values of the Windows file API as its callers test them.
namespace sorbek::platform::win32 {

// Last-error values.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidDrive = 15;
constexpr uint32_t kErrorCurrentDirectory = 16;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorWriteProtect = 19;
// Mount::Open gives this when the boot sector cannot be read or does not pass its check.
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorCrc = 23;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorFileExists = 80;
// Mount::Grow gives this for the fixed FAT12/16 root folder, which cannot grow, and for a folder
// at its slot limit.
constexpr uint32_t kErrorCannotMake = 82;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorDirectory = 267;     // the name is not a folder
constexpr uint32_t kErrorFileCorrupt = 1392;  // the volume's structure is damaged

// Access rights, share modes and creation dispositions of CreateFile.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kFileShareRead = 1;
constexpr uint32_t kFileShareWrite = 2;
// One disposition is passed per call; access rights and share modes, in contrast, are bits that
// combine.
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;

// File attributes.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeSystem = 0x04;
constexpr uint32_t kAttributeVolumeLabel = 0x08;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
// Means that no other attribute is set, so it has a meaning only when used alone.
constexpr uint32_t kAttributeNormal = 0x80;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// SetFilePointer.
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;
// Can also be the low half of a real position, so on Windows the last error decides whether the
// call failed.
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;

// Drive types of GetDriveType.
constexpr unsigned kDriveUnknown = 0;
constexpr unsigned kDriveNoRootDir = 1;
constexpr unsigned kDriveRemovable = 2;
constexpr unsigned kDriveFixed = 3;

// Includes the terminating null, so ParsePath accepts at most 259 characters.
constexpr uint32_t kMaxPath = 260;

}  // namespace sorbek::platform::win32

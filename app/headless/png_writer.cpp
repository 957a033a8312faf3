/*
 * Saves a picture as an 8-bit RGB PNG, replacing the target in one step. The pixels are first
 * copied into a packed buffer with a table of row pointers, which libpng then encodes into a
 * temporary file. That file is flushed, given its final mode, closed and only then renamed over
 * the target. A failure on the way removes the temporary file and leaves the old target as it was.
 * The first error number is kept along the way, because later cleanup calls may change errno.
 */
#include "app/headless/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace sorbek::headless {
namespace {

// libpng reports errors by longjmp: this frame holds nothing that needs a destructor.
bool EncodeRgb(FILE* out, int width, int height, const std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Later libpng errors land here a second time with a nonzero result. It must be set before the
  // first call that can fail, and png and info stay unchanged after it, so both are still valid
  // for the cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The mode a new file gets (0666 less the umask), or the mode of the file it replaces.
mode_t ModeFor(const std::string& path) {
  struct stat st {};
  // The mask 07777 strips the file type and keeps the permission bits along with setuid, setgid
  // and sticky.
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  // umask can only be read by setting it, so the old value is put back at once. A umask of 022
  // gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool SavePicturePng(const toolkit::RasterPicture& picture, const std::string& path,
                    std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (picture.Empty()) return fail("The picture is empty; nothing to save");
  const int w = picture.Width(), h = picture.Height();
  // Widened to size_t before multiplying, so a large picture does not overflow int.
  std::vector<png_byte> pixels(size_t(w) * size_t(h) * 3);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  const toolkit::Colour* src = picture.Pixels().data();
  for (int y = 0; y < h; ++y) {
    png_bytep row = pixels.data() + size_t(y) * size_t(w) * 3;
    // The table points into pixels, which must not be resized before encoding ends.
    rows[size_t(y)] = row;
    for (int x = 0; x < w; ++x, ++src) {
      *row++ = png_byte(toolkit::RedOf(*src));
      *row++ = png_byte(toolkit::GreenOf(*src));
      *row++ = png_byte(toolkit::BlueOf(*src));
    }
  }
  // Written beside the target and renamed over it once complete, so a failure never
  // leaves a partial file where the picture should be.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  // The same folder means the same file system, which rename needs. "map.png" becomes
  // "./.map.png." plus six characters chosen by mkostemp.
  std::string temp = folder + "/." + std::filesystem::path(path).filename().string() + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("Cannot write " + path + ": " + std::strerror(errno));
  FILE* out = fdopen(fd, "wb");
  if (!out) {
    // Saved first, since close and unlink can overwrite errno.
    const int e = errno;
    close(fd);
    unlink(temp.c_str());
    return fail("Cannot write " + path + ": " + std::strerror(e));
  }
  // Cleared so that a nonzero value after a failed encode points to a system error; zero leads to
  // the general encoding message below.
  errno = 0;
  const bool encoded = EncodeRgb(out, w, h, rows);
  int e = errno;
  bool written = encoded && std::fflush(out) == 0;
  if (encoded && !written) e = errno;
  // mkostemp creates the file readable by its owner alone, so the mode must be set here, while fd
  // is still open.
  if (written && fchmod(fd, ModeFor(path)) != 0) {
    written = false;
    e = errno;
  }
  // fclose runs whatever happened before, as it also releases fd. Its own error counts only if
  // nothing failed earlier.
  if (std::fclose(out) != 0 && written) {
    written = false;
    e = errno;
  }
  if (written && rename(temp.c_str(), path.c_str()) != 0) {
    written = false;
    e = errno;
  }
  if (!written) {
    unlink(temp.c_str());
    if (!encoded && e == 0) return fail("Cannot write " + path + ": the image could not be encoded");
    return fail("Cannot write " + path + ": " + std::strerror(e ? e : EIO));
  }
  return true;
}

}  // namespace sorbek::headless

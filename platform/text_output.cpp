/*
 * Escapes control characters in text and places that step between the standard streams and their
 * descriptors. Escape does the conversion; OutputEscaper wraps it for text arriving in pieces.
 * FilterStandardStreams replaces stdout and stderr with cookie streams whose write callback feeds
 * an escaper, and directs the C++ streams to them. The original streams are kept so that
 * WriteTerminalControl can go around the filter.
 */
#include "platform/text_output.h"

#include <unistd.h>

#include <cerrno>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>

#include "platform/display_text.h"

namespace sorbek::platform {

namespace {

void AppendEscaped(std::string& out, uint32_t c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(c >> 4) & 15];
  out += kHex[c & 15];
}

// The length of the valid UTF-8 sequence at `s` (1-4), 0 when there is none, -1 when `s`
// ends inside what could still become one.
int SequenceLength(std::string_view s, uint32_t* code) {
  const uint8_t c = static_cast<uint8_t>(s[0]);
  int n = 0;
  uint32_t min = 0;
  // C0h and C1h are left out because they could only begin overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, *code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, *code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, *code = c & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < n; ++i) {
    if (size_t(i) >= s.size()) return -1;
    const uint8_t t = static_cast<uint8_t>(s[size_t(i)]);
    if ((t & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (t & 0x3F);
  }
  // Overlong forms and surrogates are refused: E0 80 AF decodes to 2Fh, below the 800h minimum for
  // three bytes, so it does not pass as a slash.
  if (*code < min || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
  return n;
}

std::string Escape(std::string_view s, bool at_end, std::string* rest) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
        AppendEscaped(out, c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t code = 0;
    const int n = SequenceLength(s.substr(i), &code);
    // At the end of the text a cut sequence cannot be completed, so it falls through and its bytes
    // are converted one by one.
    if (n < 0 && !at_end) {
      *rest = std::string(s.substr(i));
      return out;
    }
    if (n > 0) {
      // C1 controls can arrive as valid UTF-8: C2 9B decodes to 9Bh and comes out as "\x9b".
      if (code < 0xA0)
        AppendEscaped(out, code);
      else
        out.append(s.substr(i, size_t(n)));
      i += size_t(n);
      continue;
    }
    // Not UTF-8: a byte of the Windows code page (DisplayName escapes its controls).
    out += DisplayName(s.substr(i, 1));
    ++i;
  }
  rest->clear();
  return out;
}

}  // namespace

std::string OutputEscaper::Feed(std::string_view bytes) {
  // Working on a copy lets Escape overwrite `pending_` while it still reads the joined text.
  std::string text = pending_;
  text.append(bytes);
  return Escape(text, false, &pending_);
}

std::string OutputEscaper::Finish() {
  std::string rest;
  const std::string out = Escape(pending_, true, &rest);
  pending_.clear();
  return out;
}

std::string EscapeOutput(std::string_view text) {
  std::string rest;
  return Escape(text, true, &rest);
}

namespace {

struct FilteredFile {
  int fd;
  OutputEscaper escaper;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is repeated, and a short one continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

ssize_t FilteredWrite(void* cookie, const char* buffer, size_t size) {
  auto* f = static_cast<FilteredFile*>(cookie);
  // Success reports the bytes taken from stdio, not the escaped length, which may be larger.
  return WriteAll(f->fd, f->escaper.Feed(std::string_view(buffer, size))) ? ssize_t(size) : -1;
}

// Writes out a sequence still pending and frees the cookie; the descriptor stays open.
int FilteredClose(void* cookie) {
  auto* f = static_cast<FilteredFile*>(cookie);
  const bool ok = WriteAll(f->fd, f->escaper.Finish());
  delete f;
  return ok ? 0 : -1;
}

std::FILE* Filtered(std::FILE* original, int mode) {
  // Text already buffered must go out first, as the new stream writes to the same descriptor.
  std::fflush(original);
  auto* f = new FilteredFile{::fileno(original), {}};
  cookie_io_functions_t io{};
  io.write = FilteredWrite;
  io.close = FilteredClose;
  std::FILE* out = ::fopencookie(f, "w", io);
  if (!out) {
    delete f;
    return original;
  }
  std::setvbuf(out, nullptr, mode, BUFSIZ);
  return out;
}

std::FILE* g_raw_out = nullptr;
std::FILE* g_raw_err = nullptr;

}  // namespace

void FilterStandardStreams() {
  // A second call would wrap the filtered streams again and lose the raw ones.
  if (g_raw_out) return;
  g_raw_out = stdout;
  g_raw_err = stderr;
  std::cout.flush();
  std::cerr.flush();
  stdout = Filtered(g_raw_out, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
  stderr = Filtered(g_raw_err, _IOLBF);
  // The C++ streams write through the same stdio streams, so both keep their order.
  static __gnu_cxx::stdio_sync_filebuf<char> out_buf(stdout), err_buf(stderr);
  // The buffers are static because the C++ streams go on using them after this function returns.
  std::cout.rdbuf(&out_buf);
  std::cerr.rdbuf(&err_buf);
  std::clog.rdbuf(&err_buf);
}

void WriteTerminalControl(std::FILE* stream, std::string_view sequence) {
  // Flushing before and after keeps the sequence in its place between earlier and later text,
  // since the two streams buffer separately.
  std::fflush(stream);
  std::FILE* raw = stream == stderr && g_raw_err ? g_raw_err
                   : stream == stdout && g_raw_out ? g_raw_out
                                                   : stream;
  std::fwrite(sequence.data(), 1, sequence.size(), raw);
  std::fflush(raw);
}

}  // namespace sorbek::platform

/*
 * Tests listing and deleting entries of an index.dat on a FAT image. BuildUrlCache makes the
 * index, Put stores it on the volume, and a UrlCache over the container folder then works on it.
 * Results are checked from two sides: through the volume's own file system, and in two tests with
 * the msiecf tools on a copy taken out of the image. For that copy the file system object is
 * released first, since mtools reads the image file directly. Refusals must leave the index entry
 * and the file concerned in place.
 */
#include "platform/shell/url_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek {
namespace {

using fatfs_test::Volume;
using platform::UrlCache;
using platform::UrlCacheEntry;
using testkit::Shell;

// The folder that holds index.dat; the cache folders named in the entries lie below it.
const char* const kContainer = "C:\\TIF\\";

// 19 characters of prefix and 1481 of filler make 1500, the length the listing test expects back.
std::string LongUrl() { return "http://example.com/" + std::string(1481, 'q'); }

std::vector<UrlCacheEntry> Entries() {
  // Four shapes of entry: with file, folder and headers; with a URL alone; with a file but no
  // cache folder; and with a very long URL. The order matters, as the listing test expects the
  // long one at index 3.
  std::vector<UrlCacheEntry> e(4);
  e[0].url = "http://www.sorbek.example/index.html";
  e[0].local_file = "index[1].htm";
  e[0].cache_folder = "K3J8Q2WX";
  // The length of the page that Cache stores: 32 characters and the line end.
  e[0].size = 34;
  e[0].headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
  e[0].last_modified = 133000000000000000ull;
  e[0].last_access = 133500000000000000ull;
  e[1].url = "Visited: user@http://news.example/today";
  e[2].url = "Cookie:user@sorbek.example/";
  e[2].local_file = "user@sorbek[1].txt";
  e[3].url = LongUrl();
  return e;
}

// The URLs msiecfexport prints for an index on the image.
std::string Export(const Volume& v, const testkit::TempDir& dir) {
  // The msiecf tools need a file on the host, so the index is copied out of the image first.
  const std::string host = dir.File("index.dat");
  testkit::WriteFile(host, testkit::Mtype(v.image, "::/TIF/index.dat"));
  testkit::CommandResult info = Shell("msiecfinfo " + testkit::Quote(host));
  EXPECT_EQ(info.status, 0) << info.output;
  testkit::CommandResult r = Shell("msiecfexport " + testkit::Quote(host));
  EXPECT_EQ(r.status, 0) << r.output;
  // Both outputs in one string, so callers can look for item counts and for URLs in the same text.
  return info.output + r.output;
}

struct Cache : Volume {
  Cache() : Volume(16) {
    // The folders are made first, so that the files put below have somewhere to go.
    fs->CreateDirectory("C:\\TIF");
    fs->CreateDirectory("C:\\TIF\\K3J8Q2WX");
    Put("C:\\TIF\\K3J8Q2WX\\index[1].htm", "<html><body>Sorbek</body></html>\r\n");
    std::vector<UrlCacheEntry> e = Entries();
    Put("C:\\TIF\\index.dat", platform::BuildUrlCache({"K3J8Q2WX"}, e));
  }
};

TEST(UrlCache, EntriesAreListedAndOneIsDeleted) {
  Cache v;
  {
    testkit::TempDir host;
    // Released for the time of the export and opened again after it, because the UrlCache below
    // needs v.fs.
    v.fs.reset();
    const std::string out = Export(v, host);
    for (const UrlCacheEntry& e : Entries())
      EXPECT_NE(out.find(e.url), std::string::npos) << e.url << "\n" << out;
    EXPECT_NE(out.find("index[1].htm"), std::string::npos) << out;
    EXPECT_NE(out.find("Number of items: 4."), std::string::npos) << out;
    v.Open();
  }
  UrlCache cache(*v.fs, {kContainer});
  std::vector<std::string> urls;
  UrlCacheEntry e;
  // The first call delivers an entry as well as the handle, so the body stores before it advances.
  // When FindNextEntry reports the end, the handle is closed and the loop left. If nothing is
  // found the body does not run and the size check below fails.
  for (platform::Handle h = cache.FindFirstEntry(&e); h != platform::kInvalidHandleValue;) {
    urls.push_back(e.url);
    if (!cache.FindNextEntry(h, &e)) {
      cache.FindClose(h);
      break;
    }
  }
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[3].size(), 1500u);

  ASSERT_TRUE(cache.DeleteEntry("http://www.sorbek.example/index.html"));
  ASSERT_TRUE(cache.DeleteEntry(LongUrl()));
  // The entry went with the first call, so the same URL is now unknown.
  EXPECT_FALSE(cache.DeleteEntry("http://www.sorbek.example/index.html"));
  EXPECT_EQ(v.fs->GetFileAttributes("C:\\TIF\\K3J8Q2WX\\index[1].htm"),
            platform::win32::kInvalidFileAttributes);
  v.fs.reset();
  v.ExpectClean();
  testkit::TempDir host;
  const std::string out = Export(v, host);
  EXPECT_NE(out.find("Number of items: 2."), std::string::npos) << out;
  // msiecfinfo also counts deleted records it can still piece together. Zero means the deletion
  // left no readable remains of the two entries.
  EXPECT_NE(out.find("Number of recovered items\t: 0"), std::string::npos) << out;
  EXPECT_EQ(out.find("http://www.sorbek.example/index.html"), std::string::npos) << out;
  // The start of the filler is enough to find the long URL, and no other entry contains it.
  EXPECT_EQ(out.find("example.com/qqq"), std::string::npos) << out;
  EXPECT_NE(out.find("Visited: user@http://news.example/today"), std::string::npos) << out;
  EXPECT_NE(out.find("Cookie:user@sorbek.example/"), std::string::npos) << out;
}

TEST(UrlCache, ADamagedIndexIsRefusedAndLeftAlone) {
  Cache v;
  std::string bytes = v.Get("C:\\TIF\\index.dat");
  const struct {
    // An offset into index.dat; one byte there is replaced by value, and says is a part of the
    // problem text expected for it.
    size_t at;
    char value;
    const char* says;
  } damage[] = {{0, 'X', "no signature"},
                {28, 1, "size does not match"},
                {0x4000, 'X', "hash table"},
                {0x4010 + 4, 0x7F, "hash item points outside"}};
  for (const auto& d : damage) {
    // Starts from the intact bytes in each round, so that the damages do not add up.
    std::string damaged = bytes;
    damaged[d.at] = d.value;
    v.Put("C:\\TIF\\index.dat", damaged);
    UrlCache cache(*v.fs, {kContainer});
    UrlCacheEntry e;
    EXPECT_EQ(cache.FindFirstEntry(&e), platform::kInvalidHandleValue);
    // ASSERT, because the next line reads the first problem.
    ASSERT_EQ(cache.Problems().size(), 1u);
    EXPECT_NE(cache.Problems()[0].find(d.says), std::string::npos) << cache.Problems()[0];
    // This URL was in the index before the damage, so the refusal comes from the index and not
    // from an unknown name.
    EXPECT_FALSE(cache.DeleteEntry("Visited: user@http://news.example/today"));
    EXPECT_EQ(v.Get("C:\\TIF\\index.dat"), damaged);
  }
}

// Names from the index are data: a cache folder or file name that leads out of the
// container never reaches a delete, and the entry stays as it was.
TEST(UrlCache, HostileNamesInTheIndexDeleteNothingOutsideTheirFolder) {
  // Each pair would leave the entry's own place if simply joined to the container. "K3J8Q2WX" with
  // the last name gives C:\TIF\K3J8Q2WX\index[1].htm\..\..\index.dat, which is C:\TIF\index.dat,
  // the index itself, although it begins with a real cached file.
  const struct {
    const char* folder;
    const char* file;
  } hostile[] = {
      {"K3J8Q2WX", "..\\..\\..\\..\\AUTOEXEC.BAT"},
      {"..\\..\\..", "AUTOEXEC.BAT"},
      {"..", "index.dat"},
      {"K3J8Q2WX", "/../../AUTOEXEC.BAT"},
      {"K3J8Q2WX", "C:\\AUTOEXEC.BAT"},
      {"K3J8Q2WX", ".."},
      {".", "index.dat"},
      {"K3J8Q2WX", "index[1].htm\\..\\..\\index.dat"},
  };
  for (const auto& h : hostile) {
    // A new volume for each pair, because the harmless entry's file is deleted in every round.
    Cache v;
    v.Put("C:\\AUTOEXEC.BAT", "@ECHO OFF\r\n");
    std::vector<UrlCacheEntry> e(2);
    e[0].url = "http://evil.example/";
    e[0].cache_folder = h.folder;
    e[0].local_file = h.file;
    // A harmless neighbour in the same call shows that one refusal does not stop the rest.
    e[1].url = "http://fine.example/";
    e[1].cache_folder = "K3J8Q2WX";
    e[1].local_file = "index[1].htm";
    // The pair's folder goes into the index's folder table too, so that the entry can refer to it.
    v.Put("C:\\TIF\\index.dat", platform::BuildUrlCache({"K3J8Q2WX", h.folder}, e));
    const std::string before = v.Get("C:\\TIF\\index.dat");
    UrlCache cache(*v.fs, {kContainer});
    std::vector<bool> gone;
    std::vector<std::string> reasons;
    cache.DeleteEntries({"http://evil.example/", "http://fine.example/"}, &gone, &reasons);
    // gone follows the order of the URLs asked for, while reasons has a line just for the refused
    // one.
    EXPECT_FALSE(gone[0]) << h.folder << " " << h.file;
    EXPECT_TRUE(gone[1]);
    ASSERT_EQ(reasons.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(reasons[0].rfind("http://evil.example/: left as it is", 0), 0u) << reasons[0];
    EXPECT_EQ(v.Get("C:\\AUTOEXEC.BAT"), "@ECHO OFF\r\n");
    EXPECT_EQ(v.fs->GetFileAttributes("C:\\TIF\\K3J8Q2WX"), platform::win32::kAttributeDirectory);
    EXPECT_EQ(v.fs->GetFileAttributes("C:\\TIF\\K3J8Q2WX\\index[1].htm"),
              platform::win32::kInvalidFileAttributes);
    // The hostile entry is still listed; the other one left the index.
    UrlCache again(*v.fs, {kContainer});
    // A second UrlCache reads the index as it now stands on the volume, not what the first one may
    // remember.
    UrlCacheEntry left;
    const platform::Handle found = again.FindFirstEntry(&left);
    ASSERT_NE(found, platform::kInvalidHandleValue);
    EXPECT_EQ(left.url, "http://evil.example/");
    EXPECT_FALSE(again.FindNextEntry(found, &left));
  }
}

// A cached file a program of the machine holds open keeps its entry and its file.
TEST(UrlCache, AHeldOpenFileKeepsItsEntry) {
  Cache v;
  UrlCache cache(*v.fs, {kContainer});
  std::vector<std::string> asked;
  // Returning true declares the file in use. The check has to be set before the deletion that is
  // to consult it.
  cache.SetInUseCheck([&](const std::string& path) {
    asked.push_back(path);
    return true;
  });
  const std::string before = v.Get("C:\\TIF\\index.dat");
  EXPECT_FALSE(cache.DeleteEntry("http://www.sorbek.example/index.html"));
  ASSERT_EQ(asked.size(), 1u);
  // The check receives the full DOS path, joined from container, cache folder and file name.
  EXPECT_EQ(asked[0], "C:\\TIF\\K3J8Q2WX\\index[1].htm");
  // DeleteEntry returns just a bool, so its reason is looked up in Problems.
  ASSERT_EQ(cache.Problems().size(), 1u);
  EXPECT_NE(cache.Problems()[0].find("is in use"), std::string::npos) << cache.Problems()[0];
  EXPECT_EQ(v.Get("C:\\TIF\\index.dat"), before);
  EXPECT_NE(v.fs->GetFileAttributes("C:\\TIF\\K3J8Q2WX\\index[1].htm"),
            platform::win32::kInvalidFileAttributes);
}

// Many entries go in one pass over the index; what stays is what msiecfexport lists.
TEST(UrlCache, ManyEntriesAreDeletedInOnePass) {
  Volume v(16);
  v.fs->CreateDirectory("C:\\TIF");
  v.fs->CreateDirectory("C:\\TIF\\K3J8Q2WX");
  std::vector<UrlCacheEntry> e(600);
  std::vector<std::string> doomed;
  for (size_t i = 0; i < e.size(); ++i) {
    e[i].url = "http://host.example/page" + std::to_string(i);
    // Twelve of the 600 entries have a real file: 0, 50, 100 and so on up to 550.
    if (i % 50 == 0) {
      e[i].cache_folder = "K3J8Q2WX";
      e[i].local_file = "p" + std::to_string(i) + ".htm";
      v.Put("C:\\TIF\\K3J8Q2WX\\" + e[i].local_file, "x");
    }
    // Numbers divisible by 3 stay: 200 entries are kept and 400 are doomed.
    if (i % 3 != 0) doomed.push_back(e[i].url);
  }
  doomed.push_back(doomed.front());  // asked twice: one deletion
  v.Put("C:\\TIF\\index.dat", platform::BuildUrlCache({"K3J8Q2WX"}, e, 4096));
  UrlCache cache(*v.fs, {kContainer});
  std::vector<bool> gone;
  std::vector<std::string> reasons;
  cache.DeleteEntries(doomed, &gone, &reasons);
  // gtest evaluates the streamed reasons[0] just when the check fails, and then the list is not
  // empty.
  EXPECT_TRUE(reasons.empty()) << reasons[0];
  // 401 answers for 400 entries: the URL asked for twice is reported gone both times.
  EXPECT_EQ(std::count(gone.begin(), gone.end(), true), long(doomed.size()));
  // File 50 must be gone, as 50 % 3 is 2, while 0, 150, 300 and 450 must still be there.
  for (size_t i = 0; i < e.size(); i += 50)
    EXPECT_EQ(v.fs->GetFileAttributes("C:\\TIF\\K3J8Q2WX\\" + e[i].local_file) !=
                  platform::win32::kInvalidFileAttributes,
              i % 3 == 0)
        << i;
  v.fs.reset();
  v.ExpectClean();
  testkit::TempDir host;
  const std::string out = Export(v, host);
  EXPECT_NE(out.find("Number of items: 200."), std::string::npos) << out.substr(0, 2000);
  // The line end belongs to the search: page42 stays, so "page4" without it would be found.
  EXPECT_NE(out.find("http://host.example/page3\n"), std::string::npos);
  EXPECT_EQ(out.find("http://host.example/page4\n"), std::string::npos);
}

}  // namespace
}  // namespace sorbek

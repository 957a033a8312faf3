// A long random sequence of operations, checked against a model of the tree kept in memory,
// then against fsck.fat and against the tree mtools copies out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "platform/fatfs/names.h"
#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek::fatfs_test {
namespace {

// A file uses content and leaves children empty, a folder the reverse, and the root has no name.
// The name keeps the case it was created with, while lookups go through the folded map key.
struct Node {
  std::string name;  // as created
  bool folder = false;
  std::string content;
  std::map<std::string, Node> children;  // by upper-cased name
};

// Names that differ only in case get the same key, so "readme.txt" and "README.TXT" are one entry
// in the model, as they must be on the volume.
std::string Key(const std::string& name) { return platform::fatfs::UpperAnsi(name); }

// Chosen to collide and to strain the naming rules: the first two differ only in case, the two
// long "Long file name" entries share their first letters and the first three of the extension,
// "12345678.123" fills 8.3 exactly, and the last holds a byte above 0x7F.
const char* const kNames[] = {"readme.txt",
                              "README.TXT",
                              "Long file name.document",
                              "Long file name.doc",
                              "a.b.c",
                              "DATA",
                              "data2",
                              "Program Files",
                              "Program Data",
                              "x",
                              "Mixed Case Name",
                              "12345678.123",
                              "with  spaces ",
                              "Caf\xE9"};

// Width of the FAT, and whether the changes are batched.
class RandomOps : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RandomOps, MatchModelFsckAndMtools) {
  const int bits = std::get<0>(GetParam());
  const bool batch = std::get<1>(GetParam());
  Volume v(bits, bits == 12 ? 1440 : bits == 16 ? 16384 : 66000, 1);
  FileSystem& fs = *v.fs;
  // The seed depends on the width alone, so the batched and unbatched runs of one width draw the
  // same steps, and a failing step comes back on the next run.
  std::mt19937 rng(1234 + bits);
  if (batch) fs.BeginBatch();
  Node root;
  root.folder = true;

  // Every folder of the model with its Windows path.
  auto folders = [&] {
    // The list grows while it is walked, breadth first, hence the index instead of iterators. The
    // Node pointers hold only until the model drops a node, so each step builds the list anew.
    std::vector<std::pair<std::string, Node*>> out{{"C:", &root}};
    for (size_t i = 0; i < out.size(); ++i)
      for (auto& [k, c] : out[i].second->children)
        if (c.folder) out.push_back({out[i].first + "\\" + c.name, &c});
    return out;
  };
  // The root is in the list from the start, so the modulo never divides by zero.
  auto pick = [&](auto& v) -> auto& { return v[rng() % v.size()]; };

  for (int step = 0; step < 400; ++step) {
    auto all = folders();
    auto& [dir_path, dir] = pick(all);
    std::string name = kNames[rng() % std::size(kNames)];
    // About a third of the names get a number from 0 to 29, which widens the tree while leaving
    // enough repeats to hit existing entries.
    if (rng() % 3 == 0) name += " " + std::to_string(rng() % 30);
    // Windows strips trailing spaces and dots.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    const std::string path = dir_path + "\\" + name;
    auto it = dir->children.find(Key(name));
    const bool exists = it != dir->children.end();
    const int op = static_cast<int>(rng() % 6);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " " + path);
    // Two of the six operations write: op 0 up to 39999 bytes, op 1 up to 2999. An empty file is
    // possible in both.
    if (op <= 1) {  // write a file of a random size
      std::string data = testkit::Pattern(rng() % (op ? 3000 : 40000), step);
      bool ok = fs.WriteWholeFile(path, data);
      if (exists && it->second.folder) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(fs.GetLastError(), kErrorAccessDenied);
      } else {
        ASSERT_TRUE(ok) << fs.GetLastError();
        Node& n = dir->children[Key(name)];
        // Overwriting keeps the first spelling: after "readme.txt", a write to "README.TXT"
        // changes the content only.
        if (!exists) n.name = name;
        n.content = data;
      }
    } else if (op == 2) {  // append or shrink an existing file
      if (!exists || it->second.folder) continue;
      Handle h = fs.CreateFile(path, kGenericWrite, 0, kOpenExisting);
      ASSERT_NE(h, kInvalidHandleValue);
      uint32_t size = static_cast<uint32_t>(it->second.content.size());
      if (rng() % 2) {
        std::string more = testkit::Pattern(rng() % 5000, step + 7);
        uint32_t n;
        fs.SetFilePointer(h, 0, nullptr, kFileEnd);
        ASSERT_TRUE(fs.WriteFile(h, more.data(), static_cast<uint32_t>(more.size()), &n));
        it->second.content += more;
      } else {
        // The new size is below the old one, e.g. 0 to 2999 for a file of 3000 bytes. An empty
        // file stays at 0, which also avoids a modulo by zero.
        uint32_t to = size ? static_cast<uint32_t>(rng() % size) : 0;
        fs.SetFilePointer(h, static_cast<int32_t>(to), nullptr, kFileBegin);
        ASSERT_TRUE(fs.SetEndOfFile(h));
        it->second.content.resize(to);
      }
      ASSERT_TRUE(fs.CloseHandle(h));
    } else if (op == 3) {  // delete
      // The condition groups as (exists && folder), so a missing name goes to DeleteFile and must
      // give the file-not-found error below.
      bool ok = exists && it->second.folder ? fs.RemoveDirectory(path) : fs.DeleteFile(path);
      if (!exists) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
      } else if (it->second.folder && !it->second.children.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(fs.GetLastError(), kErrorDirNotEmpty);
      } else {
        ASSERT_TRUE(ok) << fs.GetLastError();
        dir->children.erase(it);
      }
    } else if (op == 4) {  // make a folder
      bool ok = fs.CreateDirectory(path);
      // A file of that name blocks the new folder just as a folder does, with the same error.
      if (exists) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(fs.GetLastError(), kErrorAlreadyExists);
      } else {
        ASSERT_TRUE(ok) << fs.GetLastError();
        Node& n = dir->children[Key(name)];
        n.name = name;
        n.folder = true;
      }
    } else {  // move something into another folder under a new name
      if (!exists) continue;
      // The target may be the source's own folder, which makes this a plain rename. Names drawn at
      // the top of a step never end in " moved", so a moved entry is not picked by name again,
      // though a moved folder still receives new entries.
      auto& [to_path, to_dir] = pick(all);
      std::string to_name = std::string(kNames[rng() % std::size(kNames)]) + " moved";
      // A folder never goes below itself.
      bool below = it->second.folder && (to_path == path || to_path.rfind(path + "\\", 0) == 0);
      bool clash = to_dir->children.count(Key(to_name)) > 0;
      bool ok = fs.MoveFile(path, to_path + "\\" + to_name);
      if (below || clash) {
        EXPECT_FALSE(ok);
      } else {
        ASSERT_TRUE(ok) << fs.GetLastError();
        // The node is taken out before erase destroys it and inserted last, so this also works
        // when both folders are the same.
        Node moved = std::move(it->second);
        dir->children.erase(it);
        moved.name = to_name;
        to_dir->children[Key(to_name)] = std::move(moved);
      }
    }
  }

  // The tree as the file system lists it equals the model.
  std::function<void(const std::string&, const Node&)> compare = [&](const std::string& p,
                                                                     const Node& n) {
    std::map<std::string, platform::FindData> listed;
    platform::FindData f;
    Handle h = fs.FindFirstFile(p + "\\*", &f);
    // A failed search leaves the listing empty, which passes only if the model's folder is empty
    // too.
    if (h != kInvalidHandleValue) {
      do
        if (f.name != "." && f.name != "..") listed[Key(f.name)] = f;
      while (fs.FindNextFile(h, &f));
      fs.FindClose(h);
    }
    // With equal counts, finding each model key below also proves that nothing extra is listed.
    ASSERT_EQ(listed.size(), n.children.size()) << p;
    for (const auto& [k, c] : n.children) {
      ASSERT_TRUE(listed.count(k)) << p << "\\" << c.name;
      EXPECT_EQ(listed[k].name, c.name);
      EXPECT_EQ((listed[k].attributes & kAttributeDirectory) != 0, c.folder);
      if (c.folder)
        compare(p + "\\" + c.name, c);
      else
        EXPECT_EQ(v.Get(p + "\\" + c.name), c.content) << p << "\\" << c.name;
    }
  };
  // In the batched runs the batch is still open here, so the file system has to answer correctly
  // before its changes are finished. The outside tools read the image only after EndBatch.
  compare("C:", root);
  if (batch) ASSERT_TRUE(fs.EndBatch());
  v.ExpectClean();

  // mtools copies out the same tree (names as UTF-8 on the host).
  const std::string out = v.dir.File("out");
  testkit::CommandResult r =
      testkit::Shell("mkdir " + testkit::Quote(out) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " +
                     testkit::Quote(v.image) + " '::/*' " + testkit::Quote(out));
  std::function<void(const std::string&, const Node&)> compare_host = [&](const std::string& p,
                                                                          const Node& n) {
    size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(p)) {
      (void)e;
      ++count;
    }
    EXPECT_EQ(count, n.children.size()) << p;
    for (const auto& [k, c] : n.children) {
      std::string host_name;
      // Each byte above 0x7F is taken as a code point and written as two UTF-8 bytes: 0xE9 gives
      // 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      for (char ch : c.name) {
        auto u = static_cast<uint8_t>(ch);
        if (u < 0x80)
          host_name += ch;
        else
          host_name += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
      }
      std::string hp = p + "/" + host_name;
      ASSERT_TRUE(std::filesystem::exists(hp)) << hp << "\n" << r.output;
      if (c.folder)
        compare_host(hp, c);
      else
        EXPECT_EQ(testkit::ReadFile(hp), c.content) << hp;
    }
  };
  // Comparing an empty tree would prove nothing about the copy.
  ASSERT_FALSE(root.children.empty());
  compare_host(out, root);
}

INSTANTIATE_TEST_SUITE_P(Widths, RandomOps,
                         ::testing::Combine(::testing::Values(12, 16, 32), ::testing::Bool()),
                         [](const auto& info) {
                           return "Fat" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Batched" : "");
                         });

}  // namespace
}  // namespace sorbek::fatfs_test

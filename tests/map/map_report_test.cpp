/*
 * Feeds fixed numbers to the size formatter, the fragmentation bar layout and the run summary, and
 * compares the exact text or twips returned. The summary tests share one set of totals and vary
 * the kind of run, so their expected lists show which lines depend on it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/map/format_size.h"
#include "ui/map/frag_bar.h"
#include "ui/map/summary.h"

namespace sorbek::map {
namespace {

// Sizes count 512-byte sectors, 2048 to the MB. The number of decimals follows the value before
// rounding: 20479 sectors, 9.9995 MB, give 10.00MB, but 20480 give 10.0MB. A GB here is 1000 MB,
// so 1024 MB read 1.02GB.
TEST(FormatSize, EveryRange) {
  struct Case {
    int64_t sectors;
    const char* text;
  } cases[] = {
      {0, ".0KB"},
      {1, ".5KB"},
      {2, "1KB"},
      {3, "1.5KB"},
      {2046, "1023KB"},
      {2047, "1023.5KB"},
      {2048, "1.00MB"},
      {3072, "1.50MB"},
      {20479, "10.00MB"},
      {20480, "10.0MB"},
      {204799, "100.0MB"},
      {204800, "100MB"},
      {2095104, "1023MB"},
      {2097152, "1.02GB"},
      {8388608, "4.10GB"},
      // Beyond 32 bits: a 2 TB volume does not wrap into a negative size.
      {int64_t{4294967296}, "2097.15GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.sectors), c.text) << c.sectors;
}

TEST(FragBar, FillAndText) {
  // The frame of the main window: top 308, 870 twips high, 15 twips a pixel.
  struct Case {
    int64_t fragmented, clusters;
    bool visible;
    int fill;
    const char* text;
  } cases[] = {
      {0, 1000, false, 0, "  0% frag."},
      {1, 100000, true, 15, "  0% frag."},  // a fraction of a percent shows one pixel
      {9, 100, true, 75, "  9% frag."},
      {10, 100, true, 90, "10% frag."},
      {1000, 1000, true, 55 * 15, "100% frag."},   // inner 54 pixels + 1
      {3000000, 4000000, true, 615, "75% frag."},  // 810 x 3,000,000 exceeds 31 bits
      {5, 0, false, 0, "  0% frag."},              // no geometry yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fragmented << " of " << c.clusters);
    // The visible fills are the frame less four pixels, 810 twips, times the share, cut to whole
    // pixels, plus one pixel. For 9 of 100: 72.9 twips, 4 whole pixels, so 5 pixels or 75 twips.
    FragBarLayout bar = ComputeFragBar(c.fragmented, c.clusters, 308, 870, 15);
    EXPECT_EQ(bar.fill_visible, c.visible);
    if (c.visible) {
      EXPECT_EQ(bar.fill_height, c.fill);
      // The bar's foot stays one pixel above the frame's lower edge, so a taller fill starts
      // higher.
      EXPECT_EQ(bar.fill_top, 308 + 870 - c.fill - 15);
    }
    EXPECT_EQ(bar.text, c.text);
  }
}

struct LogLines : RunLogSink {
  std::vector<std::string> lines;
  void AddLogLine(const std::string& line) override { lines.push_back(line); }
};

// Free space follows from the totals: 10000 - 7440 clusters of 8 sectors are 20480 sectors, or
// 10.0MB.
SummaryInput SampleTotals() {
  SummaryInput in;
  in.cluster_count = 10000;
  in.sectors_per_cluster = 8;
  in.total_data_sectors = 80000;
  in.files = 1234;
  in.folders = 56;
  in.chain_count = 1290;
  in.clusters_in_chains = 7440;
  in.fragmented_files = 7;
  in.cookies_sectors = 3;
  in.recycle_bin_sectors = 4096;
  in.temp_files_sectors = 20480;
  in.restore_data_clusters = 0;
  in.last_defrag = "1/2/2001";
  return in;
}

TEST(Summary, CheckAskedByTheUser) {
  SummaryInput in = SampleTotals();
  in.InteractiveRun = true;
  in.RunKind = -1;
  in.windows_me = true;
  LogLines log;
  ShowSummary(in, log);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Files = 1234, Folders = 56",
                           "Volume size = 39.1MB",
                           "Free space = 10.0MB",
                           "Cookies = 1.5KB",
                           "Recycle bin = 2.00MB",
                           "Restore data = .0KB",
                           "Temp files = 10.0MB",
                           "Fragmented files = 7",
                           "Last defrag = 1/2/2001",
                       }));
}

// Files and folders merge into the chain count, 1234 + 56 = 1290, and the cookie, recycle bin,
// restore, temp and last defrag lines stay out although windows_me is set.
TEST(Summary, UnattendedDefragmentation) {
  SummaryInput in = SampleTotals();
  in.InteractiveRun = false;
  in.RunKind = 1;
  in.windows_me = true;
  LogLines log;
  ShowSummary(in, log);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Files and folders = 1290",
                           "Volume size = 39.1MB",
                           "Free space = 10.0MB",
                           "Fragmented files = 7",
                       }));
}

}  // namespace
}  // namespace sorbek::map

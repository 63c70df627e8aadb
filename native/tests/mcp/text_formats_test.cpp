#include "mcp/text_formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "mcp/mcp_fixture.h"

namespace quillo::mcp {
namespace {

TEST(SizeText, WritesBytesBelowOneKilobyteAndTenthsOfTheLargestFittingUnit) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {-1, "-1 B"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1075, "1.0 KB"},  // 1.0498 rounds down
      {1076, "1.1 KB"},  // 1.0508 rounds up
      {1280, "1.2 KB"},  // 1.25 exactly: the tie goes to the even digit
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},        // 1.75 exactly: the tie goes to the even digit
      {1048575, "1024.0 KB"},  // just below a boundary stays in the lower unit
      {1048576, "1.0 MB"},
      {int64_t{1} << 30, "1.0 GB"},
      {(int64_t{11} << 30) / 2, "5.5 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1024.0 TB"},  // TB is the largest unit
      {std::numeric_limits<int64_t>::max(), "8388608.0 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

using testing::ScopedTimeZone;

TEST(LocalTimeText, WritesTheLocalMinuteInAZoneOneHourEastWithoutSummerTime) {
  ScopedTimeZone tz("<+01>-1");
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T01:00"},
      {59, "1970-01-01T01:00"},  // seconds are dropped, not rounded
      {60, "1970-01-01T01:01"},
      {-1, "1970-01-01T00:59"},  // before 1970: the day before, counted forward
      {-3600, "1970-01-01T00:00"},
      {-3601, "1969-12-31T23:59"},
      {1700000000, "2023-11-14T23:13"},
      {951782400, "2000-02-29T01:00"},
      {253402300799, "+10000-01-01T00:59"},  // 9999-12-31T23:59:59 UTC is the year 10000 here
      {-62167219200, "0000-01-01T01:00"},
      {-62167219200 - 86400, "-0001-12-31T01:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(local_time_text(c.seconds), c.text) << c.seconds;
}

TEST(LocalTimeText, FollowsSummerTimeOfTheZoneAtEachInstant) {
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(local_time_text(1704067200), "2024-01-01T01:00");  // winter: one hour east
  EXPECT_EQ(local_time_text(1719792000), "2024-07-01T02:00");  // summer: two hours east
  // The spring change of 2024 at 01:00 UTC: 01:59 local is followed by 03:00 local.
  EXPECT_EQ(local_time_text(1711846740), "2024-03-31T01:59");
  EXPECT_EQ(local_time_text(1711846800), "2024-03-31T03:00");
}

TEST(LocalTimeText, IsEmptyOutsideTheCalendarRange) {
  ScopedTimeZone tz("UTC0");
  // 262143-12-31 is the last day of the range and -262144-01-01 the first.
  EXPECT_EQ(local_time_text(8210298326400), "+262143-12-31T00:00");
  EXPECT_EQ(local_time_text(8210298412800), "");
  EXPECT_EQ(local_time_text(-8334632851200), "-262144-01-01T00:00");
  EXPECT_EQ(local_time_text(-8334632851201), "");
  EXPECT_EQ(local_time_text(std::numeric_limits<int64_t>::max()), "");
  EXPECT_EQ(local_time_text(std::numeric_limits<int64_t>::min()), "");
}

}  // namespace
}  // namespace quillo::mcp

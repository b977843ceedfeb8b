/*
 * Runs header texts through parsing, fitting and formatting in one go and compares the resulting
 * status, span and Content-Range text with tables. One table uses the default cap, the other lifts
 * it, and a last test fits a range at the end of an enormous file. Because the stages are checked
 * together, a failing row may come from any of them; the trace names its header.
 */
#include "media/byte_range.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// For a 416 row the offset and length are not compared, so their zeros are only fillers.
struct RangeCase {
  std::optional<std::string_view> header;
  std::uint64_t size;
  int status;                 // 200, 206 or 416
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string content_range;  // empty for 200
};

// Satisfiable has to be asked first: fit_byte_range marks a span partial before it finds that no
// byte fits, so an unsatisfiable span carries both marks.
int status_of(const ByteSpan& span) { return !span.satisfiable ? 416 : span.partial ? 206 : 200; }

TEST(ByteRange, Matrix) {
  // This is 20 MiB, well above the default cap of 8 MiB, so the same size shows an open range
  // being cut and a request without a header being left whole.
  const std::uint64_t big = 20'971'520;
  const RangeCase cases[] = {
      {std::nullopt, 1000, 200, 0, 1000, ""},
      {std::nullopt, big, 200, 0, big, ""},  // the whole file without a range, never cut
      {std::nullopt, 0, 200, 0, 0, ""},
      {"bytes=0-", big, 206, 0, 8'388'608, "bytes 0-8388607/20971520"},
      {"bytes=-500", 1000, 206, 500, 500, "bytes 500-999/1000"},
      {"bytes=-5000", 1000, 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=-0", 1000, 416, 0, 0, "bytes */1000"},
      {"bytes=900-5000", 1000, 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=1000-", 1000, 416, 0, 0, "bytes */1000"},
      {"bytes=999-", 1000, 206, 999, 1, "bytes 999-999/1000"},
      {"bytes=10-5", 1000, 416, 0, 0, "bytes */1000"},
      {"bytes=abc-10", 1000, 206, 0, 11, "bytes 0-10/1000"},
      {"bytes=5", 1000, 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=", 1000, 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=+2-+3", 1000, 206, 2, 2, "bytes 2-3/1000"},
      {"bytes=0-1,5-9", 1000, 206, 0, 1000, "bytes 0-999/1000"},  // E is "1,5-9": not a number
      {"bytes=0-99999999999999999999", 1000, 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=-x", 1000, 206, 0, 1000, "bytes 0-999/1000"},
      {"items=0-10", 1000, 200, 0, 1000, ""},
      {"Bytes=0-10", 1000, 200, 0, 1000, ""},  // the unit is matched exactly
      {"bytes=abc-5", 1000, 206, 0, 6, "bytes 0-5/1000"},
      {"bytes= 0-10", 1000, 206, 0, 11, "bytes 0-10/1000"},  // " 0" is not a number: start 0
      {"bytes=--5", 1000, 206, 0, 1000, "bytes 0-999/1000"},  // suffix "-5" is not a number: all
      {"bytes=99999999999999999999-", 1000, 206, 0, 1000, "bytes 0-999/1000"},  // past 64 bits: 0
      {"bytes=0-10\x7F", 1000, 200, 0, 1000, ""},
      {"bytes=0-10\xC3\xA9", 1000, 200, 0, 1000, ""},
      {"bytes=0-\t10", 1000, 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=0-", 0, 416, 0, 0, "bytes */0"},
      {"bytes=-1", 0, 416, 0, 0, "bytes */0"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.header ? std::string(*c.header) : std::string("(none)"));
    // No third argument, so the default cap applies to these rows.
    const ByteSpan span = fit_byte_range(parse_range_header(c.header), c.size);
    EXPECT_EQ(status_of(span), c.status);
    EXPECT_EQ(span.total, c.size);
    if (span.satisfiable) {
      EXPECT_EQ(span.offset, c.offset);
      EXPECT_EQ(span.length, c.length);
    }
    EXPECT_EQ(content_range_value(span), c.content_range);
  }
}

// The video endpoint's ranges: answered as asked, however far they reach.
TEST(ByteRange, WholeRangesAsAsked) {
  // Large enough that the default cap would shorten most of these answers; "bytes=0-" would stop
  // after 8388608 bytes.
  const std::uint64_t big = 756'118'312;
  // The largest size the type can hold. Its last byte is at 18446744073709551614, so the length
  // from 0 is exactly the maximum and adding the one does not wrap. The distance from first to
  // last byte stays one below kWholeRange, so even here nothing is cut.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const RangeCase cases[] = {
      {"bytes=0-", big, 206, 0, big, "bytes 0-756118311/756118312"},
      {"bytes=8388608-", big, 206, 8'388'608, big - 8'388'608, "bytes 8388608-756118311/756118312"},
      {"bytes=700000000-", big, 206, 700'000'000, big - 700'000'000, "bytes 700000000-756118311/756118312"},
      {"bytes=100-20000099", big, 206, 100, 20'000'000, "bytes 100-20000099/756118312"},
      {"bytes=-20000000", big, 206, big - 20'000'000, 20'000'000, "bytes 736118312-756118311/756118312"},
      {"bytes=-999999999", big, 206, 0, big, "bytes 0-756118311/756118312"},
      {"bytes=-1", big, 206, big - 1, 1, "bytes 756118311-756118311/756118312"},
      {"bytes=756118312-", big, 416, 0, 0, "bytes */756118312"},
      {std::nullopt, big, 200, 0, big, ""},
      {"bytes=0-", huge, 206, 0, huge, "bytes 0-18446744073709551614/18446744073709551615"},
      {"bytes=1-18446744073709551614", huge, 206, 1, huge - 1,
       "bytes 1-18446744073709551614/18446744073709551615"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.header ? std::string(*c.header) : std::string("(none)"));
    // The same steps as in the matrix, but with the cap lifted.
    const ByteSpan span = fit_byte_range(parse_range_header(c.header), c.size, kWholeRange);
    EXPECT_EQ(status_of(span), c.status);
    if (span.satisfiable) {
      EXPECT_EQ(span.offset, c.offset);
      EXPECT_EQ(span.length, c.length);
    }
    EXPECT_EQ(content_range_value(span), c.content_range);
  }
}

// The start is ten bytes before the end of the file, so the last byte lies 9 further on and the
// length is 10. The cap must be measured against that distance: adding it to the start would point
// far past the file.
TEST(ByteRange, CapNearTheLargestSize) {
  const std::uint64_t size = std::numeric_limits<std::int64_t>::max();
  // The header text is a temporary that lives until the end of this statement. That is long
  // enough, since the parsed range keeps numbers and no view of the text.
  const ByteSpan span = fit_byte_range(parse_range_header("bytes=" + std::to_string(size - 10) + "-"), size);
  EXPECT_EQ(span.length, 10u);
}

}  // namespace
}  // namespace hesto

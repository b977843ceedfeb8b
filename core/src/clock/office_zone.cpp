// The office's time zone, Asia/Baghdad, built into the program.
//
// The program must date receipts and reminders the same way on every office
// computer, including one whose time-zone data lack the zone or are years
// old, so it does not ask the system. The zone's whole history is short: two
// local mean times, then +03 from 1918, and summer time (+04) from 1982 until
// Iraq dropped it after the summer of 2007. The table lists every change as
// the UTC instant it took effect; time_text_test.cpp checks it against the
// system's time-zone database whenever that one has the zone. Should Iraq
// change its clocks again, a row is added here.
#include <algorithm>
#include <array>
#include <cstdint>

#include "clock/time_text.h"

namespace hesto {
namespace {

struct ZoneChange {
  std::int64_t utc_seconds;  // first instant of the new offset
  std::int32_t offset_seconds;
};

// Offset before the first change: local mean time of Baghdad, +2:57:40.
constexpr std::int32_t kEarliestOffset = 10660;

constexpr std::array<ZoneChange, 54> kChanges{{
    {-2524532260, 10656},  // 1889-12-31 21:02:20 Baghdad mean time +2:57:36
    {-1641005856, 10800},  // 1917-12-31 21:02:24 +03
    {389048400, 14400},    // 1982-04-30 21:00:00
    {402264000, 10800},    // 1982-09-30 20:00:00
    {417906000, 14400},    // 1983-03-30 21:00:00
    {433800000, 10800},    // 1983-09-30 20:00:00
    {449614800, 14400},    // 1984-03-31 21:00:00
    {465422400, 10800},    // 1984-09-30 20:00:00
    {481150800, 14400},    // 1985-03-31 21:00:00
    {496792800, 10800},    // 1985-09-28 22:00:00
    {512517600, 14400},    // 1986-03-29 22:00:00
    {528242400, 10800},    // 1986-09-27 22:00:00
    {543967200, 14400},    // 1987-03-28 22:00:00
    {559692000, 10800},    // 1987-09-26 22:00:00
    {575416800, 14400},    // 1988-03-26 22:00:00
    {591141600, 10800},    // 1988-09-24 22:00:00
    {606866400, 14400},    // 1989-03-25 22:00:00
    {622591200, 10800},    // 1989-09-23 22:00:00
    {638316000, 14400},    // 1990-03-24 22:00:00
    {654645600, 10800},    // 1990-09-29 22:00:00
    // 1991 to 2007: summer time from 1 April to 1 October, 00:00 UTC.
    {670464000, 14400},    // 1991-04-01
    {686275200, 10800},    // 1991-10-01
    {702086400, 14400},    // 1992-04-01
    {717897600, 10800},    // 1992-10-01
    {733622400, 14400},    // 1993-04-01
    {749433600, 10800},    // 1993-10-01
    {765158400, 14400},    // 1994-04-01
    {780969600, 10800},    // 1994-10-01
    {796694400, 14400},    // 1995-04-01
    {812505600, 10800},    // 1995-10-01
    {828316800, 14400},    // 1996-04-01
    {844128000, 10800},    // 1996-10-01
    {859852800, 14400},    // 1997-04-01
    {875664000, 10800},    // 1997-10-01
    {891388800, 14400},    // 1998-04-01
    {907200000, 10800},    // 1998-10-01
    {922924800, 14400},    // 1999-04-01
    {938736000, 10800},    // 1999-10-01
    {954547200, 14400},    // 2000-04-01
    {970358400, 10800},    // 2000-10-01
    {986083200, 14400},    // 2001-04-01
    {1001894400, 10800},   // 2001-10-01
    {1017619200, 14400},   // 2002-04-01
    {1033430400, 10800},   // 2002-10-01
    {1049155200, 14400},   // 2003-04-01
    {1064966400, 10800},   // 2003-10-01
    {1080777600, 14400},   // 2004-04-01
    {1096588800, 10800},   // 2004-10-01
    {1112313600, 14400},   // 2005-04-01
    {1128124800, 10800},   // 2005-10-01
    {1143849600, 14400},   // 2006-04-01
    {1159660800, 10800},   // 2006-10-01
    {1175385600, 14400},   // 2007-04-01
    {1191196800, 10800},   // 2007-10-01, +03 ever since
}};

}  // namespace

std::chrono::seconds office_utc_offset(std::chrono::system_clock::time_point time) {
  const std::int64_t t =
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  // The last change at or before t.
  auto after = std::upper_bound(kChanges.begin(), kChanges.end(), t,
                                [](std::int64_t v, const ZoneChange& c) { return v < c.utc_seconds; });
  if (after == kChanges.begin()) return std::chrono::seconds{kEarliestOffset};
  return std::chrono::seconds{std::prev(after)->offset_seconds};
}

}  // namespace hesto

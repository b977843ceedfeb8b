// The office of the property benchmarks: 20,000 varied properties (400
// archived), the same every run (a fixed seed), written straight into a
// store; optionally 6,000 public media rows with their files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench_measure.h"
#include "store/property_record.h"
#include "store/sqlite_connection.h"

namespace hesto::bench {

// Rows are numbered 0 to 19,999 and most fixed shares come from that number, so 400 are archived
// (one in 50). The benchmark report prints this count divided by 50, so the two must change
// together.
inline constexpr int kOfficeProperties = 20'000;
inline constexpr int kMediaPerProperty = 3;  // on one property in ten: 6,000 media rows

// "المنصور" takes one row in 16 (1,250 rows); the others share the rest.
inline const char* const kDistricts[] = {"المنصور", "زيونة", "الكرادة", "اليرموك", "الحارثية", "الجادرية",
                                         "حي الجامعة", "الأعظمية", "الكاظمية", "البياع", "الدورة", "الغدير",
                                         "بغداد الجديدة", "الشعب", "العامرية", "حي العدل", "السيدية", "الزعفرانية",
                                         "الشعلة", "حي الخضراء", "المأمون", "القادسية", "حي الجهاد", "الوزيرية",
                                         "الصليخ", "حي أور", "شارع فلسطين", "البلديات", "الحرية", "الغزالية"};
inline const char* const kFirstNames[] = {"أحمد", "محمد", "علي",   "حسين", "عمر",  "مصطفى", "زينب",
                                          "فاطمة", "سارة", "نور",   "كريم", "ياسر", "حيدر",  "مريم",
                                          "هدى",  "سعد",  "إبراهيم", "عباس", "رشا",  "ليلى"};
// The search report queries one of these names with a different last letter, to exercise folded
// spelling.
inline const char* const kFamilyNames[] = {"الجبوري", "العبيدي", "الدليمي", "التميمي", "الربيعي",  "الشمري", "الساعدي",
                                           "الخفاجي", "الموسوي", "الحسيني", "البياتي", "الزبيدي",  "العزاوي", "الكبيسي",
                                           "الراوي",  "الحلي",   "النجار",  "السامرائي", "القيسي", "الأنصاري"};
inline const char* const kLandmarks[] = {"جامع الرحمن",  "مدرسة النور",  "مستشفى اليرموك", "سوق الحرية",
                                         "حديقة الزوراء", "ساحة النصر",   "مول المنصور",    "كنيسة مار يوسف",
                                         "جسر الجادرية", "نادي الصيد",   "مطعم الساعة",    "محطة الوقود",
                                         "الجامعة التكنولوجية", "برج بغداد", "شارع الربيعي"};
inline const char* const kNotes[] = {"المالك مستعجل على البيع", "قابل للتفاوض بعد المعاينة", "الأوراق جاهزة ومسجلة",
                                     "يحتاج إلى ترميم بسيط", "قريب من الخدمات والمدارس"};

// One property as it was written.
struct OfficeProperty {
  std::string id;
  Specifications specifications;
  Offer offer;
  std::string owner_name;
  std::string owner_phone;
};

// Writes the office's properties into `c` in one transaction, in ascending
// sort key (the last written lists first). With `media_folder`, every tenth
// property also gets kMediaPerProperty public media rows and their one-byte
// files there. `each` sees every property as it is written. Throws when a
// row cannot be written.
inline void fill_office_properties(Connection& c, const std::filesystem::path& media_folder = {},
                                   const std::function<void(const OfficeProperty&)>& each = {}) {
  // One transaction spares SQLite a separate commit for each of up to 26,000 inserts.
  seeded(c.execute_batch("BEGIN"));
  auto insert = c.prepare(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
      "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, '2', ?10, ?11, ?12)");
  auto media = c.prepare(
      "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
      "VALUES (?1, ?2, 'public', 'image', 'photo.jpg', 'image/jpeg', 123456, 'ab', ?3, 'attached', 't')");
  if (!insert.ok() || !media.ok()) throw std::runtime_error("the bench store has not the expected tables");
  // Every value comes from this one sequence, so an added, removed or moved draw changes the data
  // that follows it, in this row and in later ones.
  std::mt19937 random(7);
  // Gives 0 to n - 1 from one draw; n must not be zero.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int i = 0; i < kOfficeProperties; ++i) {
    OfficeProperty p;
    Specifications& s = p.specifications;
    // The cast is unchecked, so the range 0 to 4 must follow the enum if that changes.
    s.property_type = static_cast<PropertyType>(pick(5));
    // The other rows draw from index 1 up, which keeps the first district at exactly 1,250 rows.
    // Its word also occurs in a landmark and in some swap texts, so more rows than that contain
    // it.
    s.district = i % 16 == 0 ? kDistricts[0] : kDistricts[1 + pick(std::size(kDistricts) - 1)];
    s.section_number = std::to_string(1 + i % 400);
    // The row number makes each plot unique, and search queries rely on it: row 4321 gets plain
    // "4321", while row 4325 divides by 5 and gets "4325/" with a digit from 1 to 9.
    s.plot_number = i % 5 == 0 ? fmt::format("{}/{}", i, 1 + pick(9)) : std::to_string(i);
    // Three rows in four are "near" a landmark: the one-word query of ~15,000 hits.
    s.landmark = std::string(i % 4 == 0 ? "مقابل " : "قرب ") + kLandmarks[pick(std::size(kLandmarks))];
    s.area_sqm = pick(3) == 0 ? fmt::format("{}.{}", 80 + pick(520), pick(10)) : std::to_string(80 + pick(520));
    s.frontage_m = std::to_string(8 + pick(20));
    s.depth_m = std::to_string(15 + pick(30));
    if (pick(2)) s.street_width_m = std::to_string(8 + pick(12));
    if (pick(2)) s.deed_type = "طابو صرف";
    // Land leaves these fields unset and skips their four draws, so the number of draws differs
    // from row to row.
    if (s.property_type != PropertyType::Land) {
      s.bedrooms = static_cast<double>(1 + pick(6));
      s.bathrooms = static_cast<double>(1 + pick(3));
      s.floors = static_cast<double>(1 + pick(3));
      s.furniture_status = pick(2) ? "مؤثث" : "غير مؤثث";
    }
    s.amenities = {"كراج", "حديقة"};
    if (pick(2)) s.amenities.push_back("مصعد");
    s.services = {"ماء", "كهرباء"};
    Offer& o = p.offer;
    o.transaction_type = static_cast<TransactionType>(pick(4));
    // Prices run from 50,000,000.000 to 949,999,000.000 in steps of 1,000.
    o.asking_price = std::to_string(50'000'000 + pick(900'000) * 1000) + ".000";
    if (o.transaction_type == TransactionType::Rent) o.rent_payment_period = RentPaymentPeriod::Monthly;
    if (o.transaction_type == TransactionType::Swap) {
      o.swap = SwapTerms{SwapTerms::Direct{}};
      o.swap_wanted = "دار في " + std::string(kDistricts[pick(std::size(kDistricts))]);
    }
    if (o.transaction_type == TransactionType::Mortgage) o.mortgage_years = static_cast<std::int64_t>(1 + pick(5));
    if (pick(3) == 0) o.notes = kNotes[pick(std::size(kNotes))];
    // A multiple of 50 is also one of 5 and 10, so every archived row has a sub-numbered plot and,
    // with a media folder, photos.
    const bool archived = i % 50 == 0;  // 400 archived
    // The last twelve hex digits are the row number, so ids stay unique even if the random parts
    // repeat; row 255 ends in 0000000000ff.
    p.id = fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", random(), pick(65536), pick(4096), pick(4096), i);
    // Days stop at 28 so that every month has them. Row 27 gives 2025-04-28, so creation dates do
    // not follow the sort key.
    const std::string created = fmt::format("2025-{:02d}-{:02d}T10:00:00.000Z", 1 + i % 12, 1 + i % 28);
    p.owner_name = std::string(kFirstNames[pick(std::size(kFirstNames))]) + " " +
                   kFamilyNames[pick(std::size(kFamilyNames))];
    const auto version = 1 + static_cast<std::int64_t>(pick(3));
    const std::string updated = pick(2) ? created : std::string("2026-01-05T09:30:00.000Z");
    // Both forms carry the same local length: replacing "+964 " with "0" gives eleven digits, as
    // in the "07" form. The search report makes that replacement and needs the space.
    p.owner_phone = pick(4) == 0 ? fmt::format("+964 77{:08d}", pick(100'000'000))
                                 : fmt::format("07{:09d}", pick(1'000'000'000));
    seeded(insert->bind_text(1, p.id));
    seeded(insert->bind_int64(2, version));
    seeded(insert->bind_text(3, write_specifications(s)));
    seeded(insert->bind_text(4, write_offer_json(o)));
    // The archived text passes through fmt, so its literal braces are doubled; the listed text
    // does not.
    seeded(insert->bind_text(5, archived ? fmt::format(R"({{"kind":"archived","archiveId":"arch-{}"}})", i)
                                         : std::string(R"({"kind":"listed","marketStatus":"available"})")));
    seeded(insert->bind_text(6, created));
    seeded(insert->bind_text(7, updated));
    seeded(insert->bind_text(8, p.owner_name));
    seeded(insert->bind_text(9, p.owner_phone));
    seeded(insert->bind_text(10, archived ? "بيع خارج المكتب" : ""));
    // The separator keeps pairs apart that would otherwise join alike, such as section 1 with plot
    // 12 and section 11 with plot 2.
    seeded(insert->bind_text(11, *s.section_number + "\x1F" + *s.plot_number));
    // Keys start at 1, and a benchmark updates the row with key 1.
    seeded(insert->bind_int64(12, i + 1));
    seeded(insert->execute());
    insert->reset();
    // An empty folder path, the default, skips the media rows as well as the files.
    for (int m = 0; !media_folder.empty() && i % 10 == 0 && m < kMediaPerProperty; ++m) {
      // The id is also the file's name, without an extension. Row 10's third photo is
      // 0000000a-1111-4000-8000-000000000002.
      const std::string media_id = fmt::format("{:08x}-1111-4000-8000-{:012x}", i, m);
      seeded(media->bind_text(1, media_id));
      seeded(media->bind_text(2, p.id));
      seeded(media->bind_int64(3, m));
      seeded(media->execute());
      media->reset();
      // The folder must already exist, since a file stream creates no directories.
      std::ofstream(media_folder / media_id) << "x";
    }
    // Runs before the commit, and the property lasts only for this pass, so a callback must copy
    // what it keeps.
    if (each) each(p);
  }
  seeded(c.execute_batch("COMMIT"));
}

}  // namespace hesto::bench

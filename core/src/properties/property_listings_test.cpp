/*
 * Checks the full and compact listings from two sides. The fixture tests put rows and files
 * straight into the store and the media folder, ask the operations by name and compare the printed
 * JSON with literals. The generator tests build records in memory, with no database, and compare
 * the directly written text with the printed value. Rows bypass the writing operations, so each
 * test must supply stored JSON in the form the reader accepts, and the sort key it passes decides
 * the row order of the reply. The silent disk test makes its own harness, because the file system
 * is handed over at construction.
 */
#include "properties/property_listings.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "media/media_item.h"
#include "media/photos_disk_calls.h"
#include "service/backend.h"
#include "testing/backend_harness.h"
#include "testing/silent_disk.h"

namespace hesto {
namespace {

// The i-th key names the i-th value in the last element of a compact row, so order matters as much
// as spelling: bedrooms is the 16th key here, and 2 is the 16th value of the specifications
// expected below.
const std::string kSpecKeys =
    R"(["propertyType","district","sectionNumber","plotNumber","landmark","areaSqm","frontageM","depthM",)"
    R"("streetWidthM","strategicPosition","constructionCondition","deedType","occupancyStatus","ownershipType",)"
    R"("furnitureStatus","bedrooms","bathrooms","floors","amenities","services","paymentMethod","negotiability"])";

class PropertyListingsTest : public ::testing::Test {
 protected:
  // Without this the operations answer SESSION_LOCKED, as the end of
  // DamagedStoredJsonFailsTheListing shows.
  void SetUp() override { harness_.unlock_session(); }

  // Inserts a row directly, so that every stored form can be set.
  void insert(std::string_view id, int sort_key, std::string_view offer, std::string_view state,
              std::string_view updated_at = "2025-01-01T00:00:00.000Z", std::string_view reason = "") {
    // The arguments go into the SQL text unescaped, so an apostrophe in one of them would end its
    // literal early. The version (3), the specifications and created_at are the same for each row;
    // the default updated_at equals created_at, which a compact row shows as null.
    harness_.execute(fmt::format(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, archive_reason, sort_key) VALUES ('{}', 3, '{}', '{}', '{}', '2025-01-01T00:00:00.000Z', "
        "'{}', 'o', '', '{}', {})",
        id,
        R"({"propertyType":"land","district":"د","sectionNumber":null,"plotNumber":"5","landmark":null,"areaSqm":"300",)"
        R"("frontageM":null,"depthM":null,"streetWidthM":null,"strategicPosition":null,"constructionCondition":null,)"
        R"("deedType":null,"occupancyStatus":null,"ownershipType":null,"furnitureStatus":null,"bedrooms":2,)"
        R"("bathrooms":1.5,"floors":null,"amenities":["a"],"services":[],"paymentMethod":null,"negotiability":null})",
        offer, state, updated_at, reason, sort_key));
  }

  // The row is written as attached with 7 bytes whether or not a file exists; with_file alone
  // makes the difference between "ready" and "missing". The file holds one byte, so a "ready"
  // answer also shows that the size is not compared.
  void add_media(std::string_view id, std::string_view property_id, std::string_view role, int position,
                 bool with_file) {
    harness_.execute(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('{}', '{}', '{}', 'image', 'n', 'image/png', 7, 's', {}, 'attached', 't')",
        id, property_id, role, position));
    if (with_file) {
      // The folder is made only when a file is wanted, which MissingMediaFolderLooksUpEachItem
      // relies on.
      std::filesystem::create_directories(harness_.data_dir() / "media");
      std::ofstream(harness_.data_dir() / "media" / std::string(id)) << "x";
    }
  }

  // A failed call is recorded and gives "", so the value of a failed result is never read and the
  // test goes on.
  std::string call_text(std::string_view op) {
    auto r = harness_.call(op);
    EXPECT_TRUE(r.ok());
    return r.ok() ? write_reply_text(r.value()) : "";
  }

  testing::BackendHarness harness_;
};

// Empty parts print as {} or [] and not as null, and the compact form carries its format number
// and keys even without rows.
TEST_F(PropertyListingsTest, EmptyOffice) {
  EXPECT_EQ(call_text("properties_list"), R"({"archiveReasons":{},"media":{},"properties":[]})");
  EXPECT_EQ(call_text("properties_list_compact"),
            R"({"archiveReasons":{},"format":1,"media":{},"rows":[],"specKeys":)" + kSpecKeys + "}");
}

// Four rows with sort keys 1 to 4 come back highest first: rows[0] is p-closed, rows[1] p-swap,
// rows[2] p-rent and rows[3] p-sale. Between them they cover the four transaction types and a
// state tuple for listed, closed, and archived with and without a market status.
TEST_F(PropertyListingsTest, CompactRowsAndMedia) {
  const std::string m1 = "bbbbbbbb-0000-4000-8000-000000000001";
  const std::string m2 = "bbbbbbbb-0000-4000-8000-000000000002";
  insert("p-sale", 1, R"({"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null})",
         R"({"kind":"listed","marketStatus":"negotiating"})", "2025-02-02T00:00:00.000Z");
  insert("p-rent", 2, R"({"transactionType":"rent","askingPrice":"7.000","rentPaymentPeriod":"monthly"})",
         R"({"kind":"archived","archiveId":"a1"})");
  insert("p-swap", 3,
         R"({"transactionType":"swap","askingPrice":"9.000","rentPaymentPeriod":null,"swap":{"mode":"direct"},"swapWanted":"بيت"})",
         R"({"kind":"archived","archiveId":"a2","marketStatus":"reserved"})", "2025-01-01T00:00:00.000Z", "سبب");
  insert("p-closed", 4, R"({"transactionType":"mortgage","askingPrice":"1.000","rentPaymentPeriod":null,"mortgageYears":4})",
         R"({"kind":"closed","currentDealId":"d9","transactionType":"mortgage"})");
  // Inserted before m1 but with the higher position, so the expected order m1, m2 can only come
  // from the position.
  add_media(m2, "p-sale", "public", 1, /*with_file=*/false);
  add_media(m1, "p-sale", "public", 0, /*with_file=*/true);
  // A document is not public media: p-rent gets no key at all in the media object, rather than an
  // empty array.
  add_media("bbbbbbbb-0000-4000-8000-000000000003", "p-rent", "document", 0, true);
  // The file is on the disk under this very name, yet the item is expected "missing", because an
  // id of this form names no stored file.
  add_media("not-an-id", "p-swap", "public", 0, true);

  auto compact = harness_.call("properties_list_compact");
  ASSERT_TRUE(compact.ok());
  const ReplyValue& rows = compact.value()["rows"];
  const std::string specs = R"(["land","د",null,"5",null,"300",null,null,null,null,null,null,null,null,null,2,1.5,null,["a"],[],null,null])";
  // The offer tuple has a fourth element, an object of the extra members, only when the offer has
  // some: mortgageYears here, swap and swapWanted in the next row. Sale and rent offers without
  // extras stop at three elements.
  EXPECT_EQ(write_reply_text(rows[0]),
            R"(["p-closed",3,"2025-01-01T00:00:00.000Z",null,["closed","d9","mortgage"],["mortgage","1.000",null,{"mortgageYears":4}],)" + specs + "]");
  EXPECT_EQ(write_reply_text(rows[1]),
            R"(["p-swap",3,"2025-01-01T00:00:00.000Z",null,["archived","a2","reserved"],["swap","9.000",null,{"swap":{"mode":"direct"},"swapWanted":"بيت"}],)" + specs + "]");
  // No market status was stored with this archiving, so the tuple ends after the archive id
  // instead of carrying a null.
  EXPECT_EQ(write_reply_text(rows[2][4]), R"(["archived","a1"])");
  EXPECT_EQ(write_reply_text(rows[2][5]), R"(["rent","7.000","monthly"])");
  EXPECT_EQ(write_reply_text(rows[3][3]), R"("2025-02-02T00:00:00.000Z")");
  EXPECT_EQ(write_reply_text(rows[3][4]), R"(["listed","negotiating"])");
  EXPECT_EQ(write_reply_text(rows[3][5]), R"(["sale","5.000",null])");
  // An archived record with an empty reason keeps its entry; the listed and the closed record have
  // none.
  EXPECT_EQ(write_reply_text(compact.value()["archiveReasons"]), R"({"p-rent":"","p-swap":"سبب"})");
  // Braces are doubled because this literal is a fmt template. An item reads id, name, kind, mime,
  // bytes, availability.
  EXPECT_EQ(write_reply_text(compact.value()["media"]),
            fmt::format(R"({{"p-sale":[["{}","n","image","image/png",7,"ready"],["{}","n","image","image/png",7,"missing"]],)"
                        R"("p-swap":[["not-an-id","n","image","image/png",7,"missing"]]}})",
                        m1, m2));

  auto full = harness_.call("properties_list");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value()["properties"].size(), 4u);
  EXPECT_EQ(write_reply_text(full.value()["properties"][3]["state"]), R"({"kind":"listed","marketStatus":"negotiating"})");
  EXPECT_EQ(full.value()["properties"][3]["video"], nullptr);
  EXPECT_EQ(write_reply_text(full.value()["media"]["p-sale"][0]),
            fmt::format(R"({{"availability":"ready","bytes":7,"id":"{}","kind":"image","mime":"image/png","name":"n"}})", m1));
  EXPECT_EQ(full.value()["archiveReasons"], compact.value()["archiveReasons"]);
}

TEST_F(PropertyListingsTest, MissingMediaFolderLooksUpEachItem) {
  insert("p", 1, R"({"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null})",
         R"({"kind":"listed","marketStatus":"available"})");
  // With no file asked for, the helper makes no folder either. The operation must still succeed
  // and show the item as missing.
  add_media("cccccccc-0000-4000-8000-000000000001", "p", "public", 0, false);
  EXPECT_EQ(harness_.call("properties_list").value()["media"]["p"][0]["availability"], "missing");
}

// A photos disk that stops answering: each listing and view answers within
// a few seconds, its photos shown missing, without holding the backend
// mutex meanwhile (a search asked during the first listing is answered while
// the disk is still silent); once the disk answers, the photos are ready.
// An id that can name no stored file keeps its place among the photos: it
// shows as missing, and the photos after it keep their own availability, in
// the listing and in one property's photos.
TEST_F(PropertyListingsTest, AMediaIdThatNamesNoFileKeepsItsPlace) {
  const std::string m1 = "cccccccc-0000-4000-8000-000000000001";
  const std::string m2 = "cccccccc-0000-4000-8000-000000000002";
  insert("p-sale", 1, R"({"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null})",
         R"({"kind":"listed","marketStatus":"negotiating"})");
  // The unusable id stands first on purpose: if it were skipped when the disk's answers are
  // matched to the items, m1 and m2 would take each other's places in the result. Positions 0, 1,
  // 2 must read missing, ready, missing.
  add_media("not-an-id", "p-sale", "public", 0, true);
  add_media(m1, "p-sale", "public", 1, true);
  add_media(m2, "p-sale", "public", 2, false);
  const std::string expected =
      fmt::format(R"([["not-an-id","n","image","image/png",7,"missing"],["{}","n","image","image/png",7,"ready"],)"
                  R"(["{}","n","image","image/png",7,"missing"]])",
                  m1, m2);

  auto compact = harness_.call("properties_list_compact");
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(write_reply_text(compact.value()["media"]["p-sale"]), expected);
  harness_.service().with_backend([&](Backend& backend) {
    auto items = list_attached_media(backend.store, backend.file_system, backend.media_root, "p-sale", "public");
    // ASSERT_TRUE leaves only this lambda, not the test; it is here so that items is not
    // dereferenced after a failure.
    ASSERT_TRUE(items.ok());
    std::vector<std::pair<std::string, bool>> seen;
    for (const MediaItem& item : *items) seen.emplace_back(item.id, item.ready);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"not-an-id", false}, {m1, true}, {m2, false}}));
  });
}

// Runs in four steps: the disk answers and the photos are ready; it falls silent while a listing
// and then a search run on threads of their own; later calls answer quickly while it is still
// silent; it answers again and the photos are ready once more.
TEST(PropertyListingsOnASilentDisk, AnswerWithinSecondsAndLetOtherCommandsThrough) {
  using std::chrono::seconds;
  using Clock = std::chrono::steady_clock;
  // The folder is left empty at first because the harness needs the disk to be built, and the data
  // folder is known only once the harness exists; set_folder fills it in.
  auto disk = std::make_shared<testing::SilentDisk>(real_file_system(), std::filesystem::path(), /*silent=*/false);
  testing::BackendHarness harness(disk);
  disk->set_folder(harness.data_dir() / "media");
  harness.unlock_session();
  // However the test ends, the disk answers and no call on it is left.
  struct Answers {
    // Locals are destroyed in reverse order, so this object, declared after the disk and the
    // harness, lets waiting calls finish while both still exist. Declared earlier, it would run
    // too late.
    testing::SilentDisk& disk;
    ~Answers() {
      disk.answer();
      testing::until_no_photos_disk_call_waits();
    }
  } answers{*disk};

  harness.execute(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
      "owner_phone, archive_reason, sort_key) VALUES ('p', 1, "
      R"('{"propertyType":"land","district":"د","sectionNumber":null,"plotNumber":"5","landmark":null,"areaSqm":"300",)"
      R"("frontageM":null,"depthM":null,"streetWidthM":null,"strategicPosition":null,"constructionCondition":null,)"
      R"("deedType":null,"occupancyStatus":null,"ownershipType":null,"furnitureStatus":null,"bedrooms":null,)"
      R"("bathrooms":null,"floors":null,"amenities":[],"services":[],"paymentMethod":null,"negotiability":null}', )"
      R"('{"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null}', )"
      R"('{"kind":"listed","marketStatus":"available"}', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'o', '', '', 1))");
  const std::vector<std::string> photos = {"dddddddd-0000-4000-8000-000000000001",
                                           "dddddddd-0000-4000-8000-000000000002"};
  std::filesystem::create_directories(harness.data_dir() / "media");
  for (std::size_t i = 0; i < photos.size(); ++i) {
    harness.execute(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('{}', 'p', 'public', 'image', 'n', 'image/png', 1, 's', {}, 'attached', 't')",
        photos[i], i));
    std::ofstream(harness.data_dir() / "media" / photos[i]) << "x";
  }
  // The availability of each photo in each answer, "ready" or "missing".
  const auto availability = [&](std::string_view operation) {
    // On a failed call the list stays empty, so the comparison with two words fails as well.
    std::vector<std::string> words;
    Result<ReplyValue> answer = harness.call(operation, R"({"id":"p"})");
    EXPECT_TRUE(answer.ok()) << operation;
    if (!answer.ok()) return words;
    // Three reply shapes: the editor gives one property's media as a plain array of objects, the
    // full listing groups such objects by property id, and the compact listing has arrays whose
    // element 5, the sixth, is the availability.
    if (operation == "property_editor") {
      for (const ReplyValue& item : answer.value()["media"]) words.push_back(item["availability"].get<std::string>());
    } else if (operation == "properties_list") {
      for (const ReplyValue& item : answer.value()["media"]["p"]) words.push_back(item["availability"].get<std::string>());
    } else {
      for (const ReplyValue& item : answer.value()["media"]["p"]) words.push_back(item[5].get<std::string>());
    }
    return words;
  };
  const std::vector<std::string> ready(2, "ready"), missing(2, "missing");
  const std::vector<std::string_view> operations = {"properties_list_compact", "properties_list", "property_editor"};
  // The baseline: both photos are ready now, so "missing" further down can only come from the
  // silence of the disk.
  for (std::string_view operation : operations) EXPECT_EQ(availability(operation), ready) << operation;

  disk->fall_silent();
  const auto from = Clock::now();
  // std::launch::async forces a separate thread. Under the default policy the call could be put
  // off until get(), and the loop below would wait for a disk access that never starts.
  std::future<std::vector<std::string>> listing =
      std::async(std::launch::async, [&] { return availability("properties_list_compact"); });
  while (!disk->asked() && Clock::now() - from < seconds(10)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The search may start only once the listing is at the disk. Started sooner, it could finish
  // before the listing begins and would prove nothing about the mutex.
  ASSERT_TRUE(disk->asked()) << "the listing never looked at the photos disk";
  std::future<Result<ReplyValue>> search =
      std::async(std::launch::async, [&] { return harness.call("properties_search", R"({"search":""})"); });
  ASSERT_EQ(listing.wait_for(seconds(10)), std::future_status::ready) << "the listing waits on the silent disk";
  EXPECT_EQ(listing.get(), missing);
  ASSERT_EQ(search.wait_for(seconds(10)), std::future_status::ready) << "the search waits behind the listing";
  EXPECT_TRUE(search.get().ok());
  // Measured from before both calls, so it bounds them together. The division drops part seconds:
  // a count of 2500 would allow 2 + 3 = 5 seconds.
  EXPECT_LT(Clock::now() - from, seconds(kPhotosDiskAnswerTime.count() / 1000 + 3));
  // The disk still silent: every later answer comes at once.
  for (std::string_view operation : operations) {
    const auto asked = Clock::now();
    EXPECT_EQ(availability(operation), missing) << operation;
    EXPECT_LT(Clock::now() - asked, seconds(1)) << operation << " waited on the silent disk";
  }

  disk->answer();
  // While an old call still waits on the disk, listings answer "missing" at once, so the check
  // below must not run until that call has gone.
  testing::until_no_photos_disk_call_waits();
  for (std::string_view operation : operations) EXPECT_EQ(availability(operation), ready) << operation;
}

TEST_F(PropertyListingsTest, DamagedStoredJsonFailsTheListing) {
  // The offer is valid JSON but lacks askingPrice and rentPaymentPeriod. One such row fails the
  // whole listing; it is not left out silently.
  insert("p", 1, R"({"transactionType":"sale"})", R"({"kind":"listed","marketStatus":"available"})");
  auto r = harness_.call("properties_list_compact");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
  // The damaged row is still stored, so getting SESSION_LOCKED instead of VALIDATION_ERROR shows
  // that the session is checked before the rows are read.
  harness_.service().with_backend([](Backend& b) { lock_session(b.session); });
  EXPECT_EQ(harness_.call("properties_list").error().code, "SESSION_LOCKED");
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

// A listing with every optional member both present and absent, texts that
// need escaping (quotes, backslashes, control characters, Arabic, a byte that
// is not UTF-8) and numbers of every written form.
PropertyListing varied_listing(std::vector<PropertyRecord>& storage, unsigned seed, int count) {
  // The standard fixes the output of mt19937 for a given seed, while the library distributions may
  // differ between implementations; hence the plain remainder. pick(n) gives 0 to n - 1 and needs
  // n above 0.
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The space after \xff is needed: b, a and d are hex digits and would otherwise be read into the
  // escape.
  const std::vector<std::string> texts = {"", "المنصور", "قرب \"الجامع\"", "a\\b/c", "tab\there\nline\r\x01\x1f",
                                          "\xff bad", "🏠 دار", "شقة في الكرادة ٤٥"};
  const auto text = [&] { return texts[pick(static_cast<int>(texts.size()))]; };
  // Absent about one time in three. A present value may itself be "", which must stay distinct
  // from an absent one.
  const auto maybe_text = [&]() -> std::optional<std::string> {
    if (pick(3) == 0) return std::nullopt;
    return text();
  };
  // 0 and -0.0 compare equal but can print differently, so both are here.
  const std::vector<double> numbers = {0, -0.0, 3, 2.5, 1e-7, 9e15, 1.5e300, -12, 123456789012.5};
  const auto maybe_number = [&]() -> std::optional<double> {
    if (pick(3) == 0) return std::nullopt;
    return numbers[pick(static_cast<int>(numbers.size()))];
  };
  // The returned listing points into storage, so a new call leaves an earlier listing with
  // dangling pointers. The test below keeps each listing inside one turn of its loop.
  storage.clear();
  storage.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    PropertyRecord r;
    // Each 17th id (0, 17, 34 and so on) contains a quote, so that ids need escaping as object
    // keys too. The index in every id keeps them distinct even if random() repeats.
    r.id = i % 17 == 0 ? "id-\"" + std::to_string(i) : fmt::format("{:08x}-0000-4000-8000-{:012x}", random(), i);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: a writer going through double
    // would print a number ending in 992.
    r.version = i % 5 == 0 ? 9007199254740993LL : i;
    Specifications& s = r.specifications;
    s.property_type = static_cast<PropertyType>(pick(5));
    s.district = text();
    s.section_number = maybe_text();
    s.plot_number = maybe_text();
    s.landmark = maybe_text();
    s.area_sqm = std::to_string(pick(1000)) + ".5";
    for (auto* field : {&s.frontage_m, &s.depth_m, &s.street_width_m, &s.strategic_position, &s.construction_condition,
                        &s.deed_type, &s.occupancy_status, &s.ownership_type, &s.furniture_status, &s.payment_method,
                        &s.negotiability})
      *field = maybe_text();
    s.bedrooms = maybe_number();
    s.bathrooms = maybe_number();
    s.floors = maybe_number();
    for (int k = pick(3); k > 0; --k) s.amenities.push_back(text());
    for (int k = pick(3); k > 0; --k) s.services.push_back(text());
    // The optional members are drawn independently of the transaction type, so unusual mixes occur
    // too, such as a sale with swap terms and mortgage years.
    Offer& o = r.offer;
    o.transaction_type = static_cast<TransactionType>(pick(4));
    o.asking_price = std::to_string(pick(100000)) + ".000";
    if (pick(2)) o.rent_payment_period = static_cast<RentPaymentPeriod>(pick(4));
    if (pick(3) == 0) {
      o.swap = pick(2) ? SwapTerms{SwapTerms::Direct{}}
                       : SwapTerms{SwapTerms::Difference{text(), static_cast<SwapPayer>(pick(2))}};
    }
    if (pick(3) == 0) o.swap_wanted = text();
    // Ranges from -2 to 27, so zero and negative numbers are printed as well.
    if (pick(3) == 0) o.mortgage_years = pick(30) - 2;
    if (pick(3) == 0) o.notes = text();
    switch (pick(4)) {
      case 0:
        r.state.kind = ListingState::Archived{text(), std::nullopt};
        break;
      case 1:
        r.state.kind = ListingState::Archived{"arch-" + std::to_string(i), static_cast<MarketStatus>(pick(3))};
        break;
      case 2:
        r.state.kind = ListingState::Closed{"deal-" + std::to_string(i), static_cast<TransactionType>(pick(4))};
        break;
      default:
        r.state.kind = ListingState::Listed{static_cast<MarketStatus>(pick(3))};
    }
    r.created_at = "2025-01-01T00:00:00.000Z";
    // About half the records have equal times, the case a compact row writes as null. The day is a
    // single digit, 1 to 9, after the fixed 0.
    r.updated_at = pick(2) ? r.created_at : "2025-03-0" + std::to_string(1 + pick(9)) + "T00:00:00.000Z";
    // Records 7, 57, 107 and so on carry images and a video; the others leave both unset.
    if (i % 50 == 7) {
      r.images.push_back(ReplyValue{{"id", "img"}, {"n", 2.5}});
      r.video = ReplyValue{{"id", "vid"}};
    }
    r.archive_reason = text();
    storage.push_back(std::move(r));
  }
  PropertyListing listing;
  for (const PropertyRecord& r : storage) {
    // Pointers are taken only now that storage has its final size; growth of a vector can move its
    // elements.
    listing.records.push_back(&r);
    if (std::holds_alternative<ListingState::Archived>(r.state.kind)) listing.archive_reasons[r.id] = r.archive_reason;
  }
  std::vector<std::string> media_owners;
  for (const PropertyRecord& r : storage)
    if (pick(2)) media_owners.push_back(r.id);
  // std::string compares by unsigned byte value, which is the group order that public_media
  // promises. The ids are distinct, so no group appears twice.
  std::sort(media_owners.begin(), media_owners.end());
  for (const std::string& id : media_owners) {
    std::vector<MediaItem> items;
    // One to three items, so no group is empty. Widening to 64 bits before multiplying lets the
    // byte count go past the 32-bit range, up to about 4.29e12.
    for (int k = 1 + pick(3); k > 0; --k)
      items.push_back(MediaItem{fmt::format("{:036x}", random()), text(), pick(2) ? "image" : "video", "image/jpeg",
                                static_cast<std::int64_t>(random()) * 1000, pick(2) == 0});
    listing.public_media.emplace_back(id, std::move(items));
  }
  // The records point into storage and not into owned, so they stay valid when the listing is
  // returned.
  return listing;
}

TEST(PropertyListingText, EqualsTheValueWriterByteForByte) {
  // Declared outside the loop because each listing only points at these records.
  std::vector<PropertyRecord> storage;
  for (unsigned seed : {1u, 2u, 3u}) {
    const PropertyListing listing = varied_listing(storage, seed, 400);
    EXPECT_EQ(property_listing_text(listing), write_reply_text(property_listing_value(listing))) << "seed " << seed;
    EXPECT_EQ(property_listing_compact_text(listing), write_reply_text(property_listing_compact_value(listing)))
        << "seed " << seed;
  }
  const PropertyListing empty;
  EXPECT_EQ(property_listing_text(empty), write_reply_text(property_listing_value(empty)));
  EXPECT_EQ(property_listing_compact_text(empty), write_reply_text(property_listing_compact_value(empty)));
}

// The operations answer the written text itself, and it is the same as the
// value of the same listing.
TEST_F(PropertyListingsTest, OperationsAnswerTheWrittenText) {
  // The escaped quotes in the notes must survive storing, reading and writing.
  insert("p-a", 1, R"({"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null,"notes":"\"ن\""})",
         R"({"kind":"archived","archiveId":"a1"})", "2025-02-02T00:00:00.000Z", "سبب");
  add_media("bbbbbbbb-0000-4000-8000-000000000001", "p-a", "public", 0, true);
  for (const std::string_view op : {"properties_list", "properties_list_compact"}) {
    // Asks the service directly to see the reply just as the operation hands it over, before
    // anything turns it into a value that can be indexed.
    auto answer = harness_.service().handle_command(op, JsonValue::object());
    ASSERT_TRUE(answer.ok());
    ASSERT_TRUE(is_prewritten_reply(answer.value()));
    const std::string text = write_reply_text(answer.value());
    const std::string expected = harness_.service().with_backend([&](Backend& b) {
      // Loads the listing afresh from the same rows and folder. EXPECT is used because ASSERT
      // returns without a value and this lambda must return a string.
      auto listing = load_property_listing(b.store, b.file_system, b.media_root);
      EXPECT_TRUE(listing.ok());
      return write_reply_text(op == "properties_list" ? property_listing_value(listing.value())
                                                      : property_listing_compact_value(listing.value()));
    });
    EXPECT_EQ(text, expected) << op;
  }
}

}  // namespace
}  // namespace hesto

// The property operations through the real command service on a fresh store.
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "service/backend.h"
#include "testing/backend_harness.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using testing::BackendHarness;

// A valid input; `extra` members are spliced into the input object.
std::string input_json(std::string_view extra = "", std::string_view offer =
                                                        R"({"transactionType":"sale","askingPrice":"150000"})",
                       std::string_view spec_extra = "") {
  // Doubled braces print as one brace, and the three {} slots take spec_extra, offer and extra in
  // that order. spec_extra lands inside `specifications` and extra after the offer, so a non-empty
  // value for either must begin with its own comma, as in `,"floorPrice":"100"`.
  return fmt::format(
      R"({{"specifications":{{"propertyType":"house","district":"المنصور","areaSqm":"200"{}}},"offer":{}{}}})",
      spec_extra, offer, extra);
}

std::string save_payload(std::string_view input, std::string_view id_member = "") {
  // id_member goes in front of `input` and must therefore end with a comma, as edit() writes it.
  // Left empty, the payload has no id and the call saves a new property.
  return fmt::format(R"({{{}"input":{}}})", id_member, input);
}

// Googletest builds a new fixture, and with it a new harness, for each test, so counts and
// versions start afresh. Tests act through named service calls and then look at the tables with
// SQL, which shows what was stored and not just what was answered.
class PropertyOperationsTest : public ::testing::Test {
 protected:
  // Unlocks without any grant. Tests that need an owner, prices or delete grant call
  // unlock_session again with it, usually after create() because the grant text contains the new
  // id.
  void SetUp() override { harness_.unlock_session(); }

  // Saves a new property and answers its id.
  std::string create(std::string_view input) {
    auto saved = harness_.call("property_save", save_payload(input));
    // EXPECT is used because the ASSERT macros only work in functions returning void. A failed
    // save is reported here and gives back an empty id, so the calling test carries on.
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().code + " " + saved.error().message);
    return saved.ok() ? saved.value()["id"].get<std::string>() : "";
  }

  Result<ReplyValue> edit(std::string_view id, std::string_view input) {
    return harness_.call("property_save", save_payload(input, fmt::format(R"("id":"{}",)", id)));
  }

  // The name is spliced into the SQL as it stands, so it may be any column of the table; the id is
  // put in quotes.
  std::string column(std::string_view id, std::string_view name) {
    return harness_.query_text(fmt::format("SELECT {} FROM properties WHERE id = '{}'", name, id));
  }

  // An empty property_id is written as SQL NULL, which makes a row that belongs to no property
  // yet; other ids are quoted. The status is free, so a test can set up rows in any stage of the
  // upload.
  void add_media(std::string_view id, std::string_view property_id, std::string_view role,
                 std::string_view status, int position = 0) {
    harness_.execute(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, "
        "created_at) VALUES ('{}', {}, '{}', 'image', 'p.jpg', 'image/jpeg', 10, 'x', {}, '{}', 't')",
        id, property_id.empty() ? "NULL" : fmt::format("'{}'", property_id), role, position, status));
  }

  // The file is named by the bare media id, without an extension. It holds five bytes while
  // add_media records 10, so the "ready" answer expected in ViewsAndTheirGrants rests on the file
  // being there and not on its size.
  void write_media_file(std::string_view id) {
    std::filesystem::create_directories(harness_.data_dir() / "media");
    std::ofstream(harness_.data_dir() / "media" / std::string(id)) << "bytes";
  }

  static void expect_error(const Result<ReplyValue>& r, std::string_view code, std::string_view message) {
    // The value is written out only when the assertion fails, which is just when there is one. The
    // ASSERT leaves this helper alone; the calling test continues after it.
    ASSERT_FALSE(r.ok()) << write_reply_text(r.value());
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }

  BackendHarness harness_;
};

// The tests use A and B as public pictures and C as a document.
const std::string kMediaA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kMediaB = "aaaaaaaa-0000-4000-8000-000000000002";
const std::string kMediaC = "aaaaaaaa-0000-4000-8000-000000000003";

// One save covers the canonical forms. "150,000" is stored as "150000.000", Arabic digits become
// Latin ones, and +964 770 555 6789 becomes 07705556789. The period sent as {"monthly":null} is
// stored as plain text. `swap` and `mortgageYears` do not belong to a rent offer and are dropped.
// Notes are trimmed, but the owner name keeps its spaces.
TEST_F(PropertyOperationsTest, NewSaveStoresCanonicalRecordAndAudit) {
  // Fixes the wall clock at 09:00 on 1 March 2025 so both timestamps can be compared as exact
  // text.
  harness_.clock().set_wall(std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{9});
  auto saved = harness_.call(
      "property_save",
      save_payload(input_json(
          R"(,"ownerName":"  علي ","ownerPhone":" +964 770 555 6789 ","floorPrice":"١٢٠٠٠٠","commissionRate":"٢٫٥","marketStatus":"reserved")",
          R"({"transactionType":"rent","askingPrice":"150,000","rentPaymentPeriod":{"monthly":null},"swap":{"mode":"direct"},"mortgageYears":3,"notes":"  ملاحظة  "})")));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  const std::string id = saved.value()["id"];
  // The id is made by the save, so only its form can be checked: 36 characters, the length of a
  // UUID in text form.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(saved.value()["version"], 1);
  EXPECT_EQ(column(id, "offer"),
            R"({"transactionType":"rent","askingPrice":"150000.000","rentPaymentPeriod":"monthly","notes":"ملاحظة"})");
  EXPECT_EQ(column(id, "state"), R"({"kind":"listed","marketStatus":"reserved"})");
  EXPECT_EQ(column(id, "owner_name"), "  علي ");
  EXPECT_EQ(column(id, "owner_phone"), "07705556789");
  EXPECT_EQ(column(id, "floor_price"), "120000.000");
  EXPECT_EQ(column(id, "commission_rate"), "2.5");
  EXPECT_EQ(column(id, "created_at"), "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(column(id, "updated_at"), "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(harness_.query_int("SELECT sort_key FROM properties"), 1);
  // Joins the audit columns into one text so a single comparison covers them. A creation has {} as
  // its detail, while an update records the new version.
  EXPECT_EQ(harness_.query_text("SELECT action || '|' || entity || '|' || entity_id || '|' || detail FROM audit"),
            "property.create|property|" + id + "|{}");
}

// The input is an owning string because most rows build it with input_json; the other members
// point to literals.
struct SaveRefusal {
  const char* name;
  std::string input;
  const char* code;
  const char* message;
};

TEST_F(PropertyOperationsTest, NewSaveRefusalsWriteNothing) {
  // Rows sit just past a limit where there is one. 100.000001 has six decimals, which is allowed,
  // so the 100% rule refuses it; 1.0000001 has seven and fails as a number. A floor of 150000.001
  // is one thousandth above the asking price of 150000. The last two rows fail while the input is
  // being read and therefore get the general request message.
  const SaveRefusal cases[] = {
      {"zero price", input_json("", R"({"transactionType":"sale","askingPrice":"0.000"})"), "VALIDATION_ERROR",
       "مبلغ العرض يجب أن يكون أكبر من صفر."},
      {"rate above 100", input_json(R"(,"commissionRate":"100.000001")"), "VALIDATION_ERROR",
       "نسبة المكتب لا تتجاوز 100%."},
      {"rate with 7 decimals", input_json(R"(,"commissionRate":"1.0000001")"), "VALIDATION_ERROR",
       "أدخل رقماً موجباً بدقة حتى 6 منازل عشرية."},
      {"rent without period", input_json("", R"({"transactionType":"rent","askingPrice":"5"})"), "VALIDATION_ERROR",
       "حدد فترة دفع الإيجار."},
      {"mortgage zero years", input_json("", R"({"transactionType":"mortgage","askingPrice":"5","mortgageYears":0})"),
       "VALIDATION_ERROR", "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر."},
      {"swap difference zero",
       input_json("", R"({"transactionType":"swap","askingPrice":"5","swap":{"mode":"difference","payer":"owner","difference":"0"}})"),
       "VALIDATION_ERROR", "الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق."},
      {"floor above asking", input_json(R"(,"floorPrice":"150000.001")"), "VALIDATION_ERROR",
       "راجع السعر المعلن مع أدنى سعر مقبول قبل الحفظ."},
      {"bad phone", input_json(R"(,"ownerPhone":"0770")"), "VALIDATION_ERROR",
       "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً."},
      {"staging media", input_json(fmt::format(R"(,"media":["{}"])", kMediaA)), "FILE_MISSING",
       "أحد الملفات المرفقة لم يعد متاحاً. أعد إضافته ثم احفظ."},
      {"input not an object", "5", "VALIDATION_ERROR", "بيانات الطلب غير صالحة: البيانات"},
      {"price as number", input_json("", R"({"transactionType":"sale","askingPrice":150000})"), "VALIDATION_ERROR",
       "بيانات الطلب غير صالحة: البيانات"},
  };
  // The row exists but has status "staging" and not "staged", the status of the rows
  // MediaSyncOnSaveAndRemovalAfterCommit attaches. The save must refuse it like a file that is not
  // there.
  add_media(kMediaA, "", "public", "staging");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the warnings logged for unreadable inputs out of the test output.
    testing::LogCapture quiet;
    expect_error(harness_.call("property_save", save_payload(c.input)), c.code, c.message);
  }
  // Counting once after the loop covers every row: a single refused save that left a property or
  // an audit entry would show here.
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM properties"), 0);
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM audit"), 0);
  EXPECT_EQ(harness_.query_text("SELECT status FROM media"), "staging");
}

// Specification rules do not stop at the first failure. Four fields are wrong at once: a blank
// district, an area with four decimals, a blank frontage and 2.5 bedrooms. Each needs its own text
// under its own key, next to one general message. The bedrooms value gets this far because the
// reader accepts 2.5 there and leaves the refusal to the validation.
TEST_F(PropertyOperationsTest, SpecificationErrorsCollectEveryField) {
  auto r = harness_.call("property_save",
                         save_payload(R"({"specifications":{"propertyType":"land","district":"  ","areaSqm":"200.0001",)"
                                      R"("frontageM":" ","bedrooms":2.5},"offer":{"transactionType":"sale","askingPrice":"1"}})"));
  expect_error(r, "VALIDATION_ERROR", "راجع الحي والمساحة والقياسات؛ القيم غير صالحة للحفظ.");
  const std::map<std::string, std::string> expected = {
      {"areaSqm", "اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5."},
      {"bedrooms", "أدخل عدداً صحيحاً غير سالب."},
      {"district", "اكتب اسم الحي أو المنطقة."},
      {"frontageM", "اكتب القياس بالأمتار، مثل 10 أو 12.5."},
  };
  EXPECT_EQ(r.error().field_errors, expected);
}

// With a single bad field, the general message and the field's text are the same.
TEST_F(PropertyOperationsTest, PhoneErrorCarriesFieldError) {
  auto r = harness_.call("property_save", save_payload(input_json(R"(,"ownerPhone":"07abc")")));
  ASSERT_FALSE(r.ok());
  // at() throws when the key is absent, which also fails the test.
  EXPECT_EQ(r.error().field_errors.at("ownerPhone"), r.error().message);
}

// Pins the order of two checks on a mutating operation. A readable payload on a locked session
// answers SESSION_LOCKED, but a numeric id is refused as unreadable even though the session is
// locked as well.
TEST_F(PropertyOperationsTest, LockedSessionRefusedAfterInputRead) {
  // Undoes the unlock done in SetUp.
  harness_.service().with_backend([](Backend& b) { lock_session(b.session); });
  expect_error(harness_.call("property_save", save_payload(input_json())), "SESSION_LOCKED",
               "الجلسة مقفلة. أدخل رمز المكتب.");
  testing::LogCapture quiet;
  expect_error(harness_.call("property_save", R"({"id":5,"input":{}})"), "VALIDATION_ERROR",
               "بيانات الطلب غير صالحة: المعرّف");
}

TEST_F(PropertyOperationsTest, DuplicatePlotKey) {
  // Goes in through spec_extra, the third parameter of input_json, which is why the offer before
  // it has to be written out each time.
  const std::string plot = R"(,"sectionNumber":"12","plotNumber":"345")";
  const std::string first = create(input_json("", R"({"transactionType":"sale","askingPrice":"1"})", plot));
  // Another writing of the same plot (Arabic digits, leading zero) is the same key.
  const std::string same = R"(,"sectionNumber":"١٢","plotNumber":"0345")";
  // The stored key comes from "12" and "345"; "١٢" and "0345" normalise to the same pair. The
  // clash is therefore found on the key and not on the texts as typed.
  expect_error(harness_.call("property_save",
                             save_payload(input_json("", R"({"transactionType":"sale","askingPrice":"1"})", same))),
               "DUPLICATE", "رقم القطعة مسجّل داخل هذه المقاطعة. عدّل السجل الموجود أو استرجعه بدلاً من تكراره.");
  // Saving the holder itself is no clash.
  auto again = edit(first, input_json(R"(,"expectedVersion":1)", R"({"transactionType":"sale","askingPrice":"1"})", same));
  ASSERT_TRUE(again.ok()) << again.error().message;
  // The version rises even though only the writing of the plot number differs.
  EXPECT_EQ(again.value()["version"], 2);
  // Two properties without plot numbers never clash.
  create(input_json());
  create(input_json());
  // The three are the first property and the two without plot numbers; the refused duplicate left
  // no row.
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM properties"), 3);
}

// An edit that sends the plot texts already stored must not work out a key. If it did, b would get
// the same key as a, and an edit that touches nothing of the plot would be refused as DUPLICATE.
TEST_F(PropertyOperationsTest, UnchangedPlotTextsKeepTheStoredKey) {
  const std::string plot = R"(,"sectionNumber":"7","plotNumber":"9")";
  const std::string a = create(input_json("", R"({"transactionType":"sale","askingPrice":"1"})", plot));
  const std::string b = create(input_json());
  // b holds the same plot without a key, as an earlier version of the data could.
  harness_.execute(fmt::format(
      "UPDATE properties SET specifications = (SELECT specifications FROM properties WHERE id = '{}') "
      "WHERE id = '{}'",
      a, b));
  auto r = edit(b, input_json(R"(,"expectedVersion":1)", R"({"transactionType":"sale","askingPrice":"1"})", plot));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Reads 1 when the key is still NULL, so b was saved without gaining one.
  EXPECT_EQ(harness_.query_int(fmt::format("SELECT plot_key IS NULL FROM properties WHERE id = '{}'", b)), 1);
}

// The stored floor is 100000 and the default asking price 150000, so the first two edits fail on
// the version alone. The third asks 90000, which breaks the floor rule too, and its message shows
// which check runs first.
TEST_F(PropertyOperationsTest, ChangeChecksVersionAfterFloorPrice) {
  const std::string id = create(input_json(R"(,"floorPrice":"100000")"));
  // Stale version with a valid body.
  expect_error(edit(id, input_json(R"(,"expectedVersion":7)")), "VERSION_CONFLICT",
               "تغيّر العقار. افتح آخر نسخة قبل التعديل.");
  // An edit that sends no expectedVersion at all is refused just like a stale one.
  expect_error(edit(id, input_json()), "VERSION_CONFLICT", "تغيّر العقار. افتح آخر نسخة قبل التعديل.");
  // Stale version and asking price below the stored floor: the floor test comes first.
  expect_error(edit(id, input_json(R"(,"expectedVersion":7)", R"({"transactionType":"sale","askingPrice":"90000"})")),
               "VALIDATION_ERROR", "راجع السعر المعلن مع أدنى سعر مقبول قبل الحفظ.");
  EXPECT_EQ(harness_.query_int("SELECT version FROM properties"), 1);
}

// Shows which members of an edit need a grant. Changing the transaction type or sending a floor
// price needs "prices:<id>"; sending the owner name or documents needs "owner:<id>". Sending the
// member is enough, even when its value is an empty list or null.
TEST_F(PropertyOperationsTest, ChangeGrants) {
  const std::string id = create(input_json(R"(,"ownerName":"م","ownerPhone":"07705556789","floorPrice":"100")"));
  const std::string forbidden = "أدخل رمز المكتب لفتح هذا القسم.";
  const std::string rent = R"({"transactionType":"rent","askingPrice":"150000","rentPaymentPeriod":"yearly"})";
  struct Case {
    const char* name;
    std::string input;
    // These are views of the strings `prices` and `owner` below, which must live as long as the
    // table.
    std::initializer_list<std::string_view> grants;
    bool ok;
  };
  const std::string prices = "prices:" + id, owner = "owner:" + id;
  // All rows edit the same property with expectedVersion 1. The accepted row has to stay last,
  // because it raises the version and any row after it would be stale.
  const Case cases[] = {
      {"terms change needs prices", input_json(R"(,"expectedVersion":1)", rent), {owner}, false},
      {"owner name needs owner", input_json(R"(,"expectedVersion":1,"ownerName":"x")"), {prices}, false},
      {"documents need owner", input_json(R"(,"expectedVersion":1,"documents":[])"), {prices}, false},
      {"floor price needs prices", input_json(R"(,"expectedVersion":1,"floorPrice":null)"), {owner}, false},
      {"phone alone needs nothing", input_json(R"(,"expectedVersion":1,"ownerPhone":"07801112233")"), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call replaces the grants of the row before. If they added up, the floor price row would
    // still hold the prices grant from the rows above it and would be let through.
    harness_.unlock_session(c.grants);
    auto r = edit(id, c.input);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error().message;
    } else {
      expect_error(r, "FORBIDDEN", forbidden);
    }
  }
  // The phone without the name changed nothing of the owner.
  EXPECT_EQ(column(id, "owner_phone"), "07705556789");
  // The accepted edit sent no floorPrice, so the stored one stays; the null sent in the row before
  // was refused and cleared nothing.
  EXPECT_EQ(column(id, "floor_price"), "100.000");
  // One of the five edits went through, so the version moved from 1 to 2, although the phone it
  // sent was not stored.
  EXPECT_EQ(harness_.query_int("SELECT version FROM properties"), 2);
}

// Floor price and commission rate behave differently when an edit leaves them out. The floor
// normally stays and goes here only because sale became rent, while a rate that is not sent is
// cleared.
TEST_F(PropertyOperationsTest, TermsChangeDropsFloorPriceAndRateIsClearedWhenNotSent) {
  const std::string id = create(input_json(R"(,"floorPrice":"140000","commissionRate":"2")"));
  // Switching from sale to rent is a terms change and would be FORBIDDEN without this grant.
  harness_.unlock_session({"prices:" + id});
  // Lowering the price under the floor while switching to rent drops the floor.
  auto r = edit(id, input_json(R"(,"expectedVersion":1)",
                               R"({"transactionType":"rent","askingPrice":"1000","rentPaymentPeriod":"monthly"})"));
  // An asking price of 1000 is far below the old floor of 140000. The edit succeeds only if that
  // floor is dropped before the two prices are compared.
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The AND gives 1 only when both columns are NULL.
  EXPECT_EQ(harness_.query_int("SELECT floor_price IS NULL AND commission_rate IS NULL FROM properties"), 1);
  EXPECT_EQ(harness_.query_text("SELECT detail FROM audit WHERE action = 'property.update'"), R"({"version":2})");
}

// Editing an archived property must not bring it back to the listing. Archiving raised the version
// to 2, which is why the edit expects 2. The market status it sends is accepted but not stored, so
// COALESCE falls back to '-'.
TEST_F(PropertyOperationsTest, ChangeKeepsStateKindAndArchivedIgnoresMarketStatus) {
  const std::string id = create(input_json());
  ASSERT_TRUE(harness_.call("property_archive", fmt::format(R"({{"id":"{}","reason":"r"}})", id)).ok());
  auto r = edit(id, input_json(R"(,"expectedVersion":2,"marketStatus":"negotiating")"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(harness_.query_text("SELECT json_extract(state, '$.kind') || ':' || "
                                "COALESCE(json_extract(state, '$.marketStatus'), '-') FROM properties"),
            "archived:-");
  EXPECT_EQ(column(id, "archive_reason"), "r");
}

// Follows files from staged rows through attachment to removal. Rows and files are both set up,
// because dropping a picture has to remove both, while a refused edit has to leave both.
TEST_F(PropertyOperationsTest, MediaSyncOnSaveAndRemovalAfterCommit) {
  for (const auto& m : {kMediaA, kMediaB, kMediaC}) {
    add_media(m, "", m == kMediaC ? "document" : "public", "staged");
    write_media_file(m);
  }
  // The public list is B, A, B. A repeated id keeps its first place and is not attached twice, so
  // B ends at position 0 and A at 1.
  const std::string id = create(input_json(
      fmt::format(R"(,"media":["{0}","{1}","{0}"],"documents":["{2}"])", kMediaB, kMediaA, kMediaC)));
  // The inner query sorts the rows so that group_concat joins them by position.
  EXPECT_EQ(harness_.query_text("SELECT group_concat(id || '@' || position, ' ') FROM "
                                "(SELECT id, position FROM media WHERE role = 'public' ORDER BY position)"),
            kMediaB + "@0 " + kMediaA + "@1");
  // An edit that drops A detaches it and removes its file after the commit.
  harness_.unlock_session({"owner:" + id});
  auto r = edit(id, input_json(fmt::format(R"(,"expectedVersion":1,"media":["{}"])", kMediaB)));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The two rows left are B and C. `documents` was not sent, so the document stays; an empty list
  // would have meant dropping it.
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM media"), 2);
  EXPECT_FALSE(std::filesystem::exists(harness_.data_dir() / "media" / kMediaA));
  EXPECT_TRUE(std::filesystem::exists(harness_.data_dir() / "media" / kMediaB));
  // A refused edit that would drop B removes nothing.
  expect_error(edit(id, input_json(R"(,"expectedVersion":1,"media":[])")), "VERSION_CONFLICT",
               "تغيّر العقار. افتح آخر نسخة قبل التعديل.");
  EXPECT_TRUE(std::filesystem::exists(harness_.data_dir() / "media" / kMediaB));
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM media"), 2);
}

// Sending the same operationId twice must run the save once. Each new property gets its own id, so
// equal replies show that the second answer repeats the first, and the count shows that no second
// row was written.
TEST_F(PropertyOperationsTest, IdempotentSaveAnswersStoredReply) {
  const std::string payload = R"({"operationId":"op-1","input":)" + input_json() + "}";
  auto first = harness_.call("property_save", payload);
  auto second = harness_.call("property_save", payload);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM properties"), 1);
}

// Takes one reserved and one available property through archive and restore. Only a status other
// than available has to be remembered in the archived state: "reserved" is kept there and comes
// back, while for the available one nothing is stored and restoring falls back to "available".
TEST_F(PropertyOperationsTest, ArchiveRestoreCycleKeepsMarketStatus) {
  const std::string reserved = create(input_json(R"(,"marketStatus":"reserved")"));
  const std::string available = create(input_json());
  auto archive = [&](const std::string& id, std::string_view reason) {
    return harness_.call("property_archive", fmt::format(R"({{"id":"{}","reason":"{}"}})", id, reason));
  };
  testing::LogCapture quiet;
  // Spaces alone are no reason. The refusal comes before any write, so the next archive still
  // answers version 2.
  expect_error(archive(reserved, "   "), "VALIDATION_ERROR", "اكتب سبب الأرشفة.");
  auto a = archive(reserved, "  بيع خارجي");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(write_reply_text(a.value()), R"({"version":2})");
  // The reason is checked for being blank but stored as sent, with its leading spaces.
  EXPECT_EQ(column(reserved, "archive_reason"), "  بيع خارجي");
  // Kept for the comparison after the second archiving, which must not reuse it.
  const std::string first_archive_id = harness_.query_text(
      fmt::format("SELECT json_extract(state, '$.archiveId') FROM properties WHERE id = '{}'", reserved));
  // Archiving is only possible from the listed state, so repeating it is refused and cannot
  // overwrite the first reason.
  expect_error(archive(reserved, "x"), "VERSION_CONFLICT", "العقار غير معروض حالياً.");
  ASSERT_TRUE(archive(available, "x").ok());
  EXPECT_EQ(column(available, "state").find("marketStatus"), std::string::npos);

  auto restore = [&](const std::string& id) {
    return harness_.call("property_restore", fmt::format(R"({{"id":"{}"}})", id));
  };
  ASSERT_TRUE(restore(reserved).ok());
  ASSERT_TRUE(restore(available).ok());
  EXPECT_EQ(column(reserved, "state"), R"({"kind":"listed","marketStatus":"reserved"})");
  EXPECT_EQ(column(available, "state"), R"({"kind":"listed","marketStatus":"available"})");
  expect_error(restore(reserved), "VERSION_CONFLICT", "العقار غير مؤرشف.");
  // A second archiving gets a fresh archive id; the old reason stays until then.
  EXPECT_EQ(column(reserved, "archive_reason"), "  بيع خارجي");
  ASSERT_TRUE(archive(reserved, "again").ok());
  EXPECT_NE(harness_.query_text(
                fmt::format("SELECT json_extract(state, '$.archiveId') FROM properties WHERE id = '{}'", reserved)),
            first_archive_id);
  // Five entries for the five calls that succeeded. The refused ones, such as the blank reason and
  // the second restore, leave no trace in the audit. Archiving records its reason and restoring
  // records {}.
  EXPECT_EQ(harness_.query_text("SELECT group_concat(action || ' ' || detail, '; ') FROM audit WHERE action <> "
                                "'property.create'"),
            R"(property.archive {"reason":"  بيع خارجي"}; property.archive {"reason":"x"}; )"
            R"(property.restore {}; property.restore {}; property.archive {"reason":"again"})");
  // updated_at does not move on archive or restore.
  EXPECT_EQ(column(reserved, "updated_at"), column(reserved, "created_at"));
  expect_error(harness_.call("property_archive", R"({"id":"nope","reason":"x"})"), "NOT_FOUND",
               "لم يعد العقار موجوداً. حدّث القائمة.");
}

// A closed property is neither listed nor archived, so all three operations must refuse it, each
// with its own message.
TEST_F(PropertyOperationsTest, ClosedPropertyRefusesArchiveRestoreRemove) {
  const std::string id = create(input_json());
  // Written straight into the table because none of the calls used in these tests closes a
  // property. The UPDATE needs no WHERE, as only one row exists.
  harness_.execute(R"(UPDATE properties SET state = '{"kind":"closed","currentDealId":"d1","transactionType":"sale"}')");
  // With the delete grant held and the version right, the refused removal below can only be due to
  // the state.
  harness_.unlock_session({"delete:" + id});
  expect_error(harness_.call("property_archive", fmt::format(R"({{"id":"{}","reason":"x"}})", id)),
               "VERSION_CONFLICT", "العقار غير معروض حالياً.");
  expect_error(harness_.call("property_restore", fmt::format(R"({{"id":"{}"}})", id)), "VERSION_CONFLICT",
               "العقار غير مؤرشف.");
  expect_error(harness_.call("property_remove_archived", fmt::format(R"({{"id":"{}","expectedVersion":1}})", id)),
               "VERSION_CONFLICT", "تغيّر العقار. أعد فتح الأرشيف قبل الحذف.");
}

// Removal needs three things: the delete grant, the current version and the archived state. The
// refusals are tried first, since the one that succeeds leaves nothing to test on.
TEST_F(PropertyOperationsTest, PermanentRemoval) {
  const std::string id = create(input_json());
  ASSERT_TRUE(harness_.call("property_archive", fmt::format(R"({{"id":"{}","reason":"x"}})", id)).ok());
  add_media(kMediaA, id, "public", "attached");
  add_media(kMediaC, id, "document", "attached");
  write_media_file(kMediaA);
  write_media_file(kMediaC);
  // Saving gave version 1 and archiving 2, so this payload carries the current version.
  const std::string remove2 = fmt::format(R"({{"id":"{}","expectedVersion":2}})", id);
  // Same payload as the later success; only the grant is lacking.
  expect_error(harness_.call("property_remove_archived", remove2), "FORBIDDEN", "أدخل رمز المكتب لفتح هذا القسم.");
  // Holds all three kinds of grant for this property and one for another, so the check at the end
  // can tell which are closed.
  harness_.unlock_session({"delete:" + id, "owner:" + id, "prices:" + id, "owner:other"});
  expect_error(harness_.call("property_remove_archived", fmt::format(R"({{"id":"{}","expectedVersion":1}})", id)),
               "VERSION_CONFLICT", "تغيّر العقار. أعد فتح الأرشيف قبل الحذف.");
  // The refused removals must not have touched the files.
  EXPECT_TRUE(std::filesystem::exists(harness_.data_dir() / "media" / kMediaA));
  auto removed = harness_.call("property_remove_archived", remove2);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(write_reply_text(removed.value()), "{}");
  // Counts cannot be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM properties") + harness_.query_int("SELECT COUNT(*) FROM media"), 0);
  EXPECT_FALSE(std::filesystem::exists(harness_.data_dir() / "media" / kMediaA));
  EXPECT_FALSE(std::filesystem::exists(harness_.data_dir() / "media" / kMediaC));
  EXPECT_EQ(harness_.query_text("SELECT detail FROM audit WHERE action = 'property.delete'"), R"({"version":2})");
  // Removing the property also closes every grant held for it, including owner and prices, while
  // the grant of the other property stays open.
  harness_.service().with_backend([&](Backend& b) {
    EXPECT_EQ(b.session.open_scopes, (std::set<std::string, std::less<>>{"owner:other"}));
  });
}

// The editor view opens with a plain unlocked session and shows the rate; the owner and prices
// views each need their own grant.
TEST_F(PropertyOperationsTest, ViewsAndTheirGrants) {
  const std::string id = create(input_json(R"(,"ownerName":"م","ownerPhone":"07705556789","commissionRate":"2")"));
  add_media(kMediaA, id, "public", "attached");
  add_media(kMediaC, id, "document", "attached");
  write_media_file(kMediaA);  // the document's file is missing

  auto editor = harness_.call("property_editor", fmt::format(R"({{"id":"{}"}})", id));
  ASSERT_TRUE(editor.ok());
  EXPECT_EQ(editor.value()["rate"], "2");
  // Only the public picture is listed; the attached document appears in the owner view alone.
  EXPECT_EQ(write_reply_text(editor.value()["media"]),
            fmt::format(R"([{{"availability":"ready","bytes":10,"id":"{}","kind":"image","mime":"image/jpeg","name":"p.jpg"}}])",
                        kMediaA));
  // Pictures are answered under `media`; the property's own `images` list stays empty.
  EXPECT_EQ(editor.value()["property"]["images"], ReplyValue::array());

  const std::string payload = fmt::format(R"({{"id":"{}"}})", id);
  harness_.unlock_session({"owner:" + id});
  // The owner grant does not open the prices; the reverse is checked further down.
  expect_error(harness_.call("property_prices", payload), "FORBIDDEN", "أدخل رمز المكتب لفتح هذا القسم.");
  auto owner = harness_.call("property_owner", payload);
  ASSERT_TRUE(owner.ok());
  // A document whose file is gone is still listed, marked "missing", so the view does not fail
  // because of it.
  EXPECT_EQ(write_reply_text(owner.value()),
            fmt::format(R"({{"documents":[],"files":[{{"availability":"missing","bytes":10,"id":"{}","kind":"image",)"
                        R"("mime":"image/jpeg","name":"p.jpg"}}],"ownerName":"م","ownerPhone":"07705556789"}})",
                        kMediaC));
  harness_.unlock_session({"prices:" + id});
  expect_error(harness_.call("property_owner", payload), "FORBIDDEN", "أدخل رمز المكتب لفتح هذا القسم.");
  auto prices = harness_.call("property_prices", payload);
  ASSERT_TRUE(prices.ok());
  // Answers null for a floor price that was never set.
  EXPECT_EQ(write_reply_text(prices.value()), R"({"advertisedPrice":"150000.000","floorPrice":null})");

  // A grant for an id that does not exist gets the call past the grant check, so the answer is
  // NOT_FOUND and not FORBIDDEN.
  harness_.unlock_session({"prices:gone"});
  expect_error(harness_.call("property_prices", R"({"id":"gone"})"), "NOT_FOUND",
               "لم يعد العقار موجوداً. حدّث القائمة.");
  testing::LogCapture quiet;
  harness_.service().with_backend([](Backend& b) { lock_session(b.session); });
  // On a locked session the payload without an id is still answered as unreadable; the complete
  // one that follows gets SESSION_LOCKED.
  expect_error(harness_.call("property_editor", "{}"), "VALIDATION_ERROR", "بيانات الطلب غير صالحة: المعرّف");
  expect_error(harness_.call("property_editor", payload), "SESSION_LOCKED", "الجلسة مقفلة. أدخل رمز المكتب.");
}

}  // namespace
}  // namespace hesto

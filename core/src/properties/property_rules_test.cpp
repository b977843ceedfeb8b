// Reading the save input, the value rules and the store routines.
#include <gtest/gtest.h>

#include "properties/property_input.h"
#include "properties/property_store.h"
#include "properties/property_validation.h"
#include "store/storage_error.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

// EXPECT reports a bad literal without stopping, since a function that returns a value cannot use
// ASSERT; the test then goes on with a default JsonValue.
JsonValue json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : JsonValue();
}

constexpr std::string_view kSpec = R"({"propertyType":"house","district":"d","areaSqm":"1"})";
constexpr std::string_view kOffer = R"({"transactionType":"sale","askingPrice":"1"})";

// The members follow the offer and must bring their own leading comma; an empty string gives the
// bare specifications and offer.
std::string input_with(std::string_view members) {
  return std::string(R"({"specifications":)") + std::string(kSpec) + R"(,"offer":)" + std::string(kOffer) +
         std::string(members) + "}";
}

// Tests the reader alone, which judges shape and type and leaves most values to the validation.
// 2.5 bedrooms and -3 mortgage years are therefore read without complaint, while 2.5 mortgage
// years and an expectedVersion of 2.5 are refused.
TEST(PropertyInput, ReadsOrRefuses) {
  // An enumerated value may be text or an object with that one name and null, so {"reserved":null}
  // is read, but another value or a second name is refused. Unknown members are ignored. A record
  // may also come as an array in field order: the save input needs all ten places, so the row with
  // eight is refused, and a rent offer of only two places is refused too.
  const struct {
    std::string input;
    bool ok;
  } cases[] = {
      {input_with(""), true},
      {input_with(R"(,"unknown":1,"marketStatus":null)"), true},
      {input_with(R"(,"marketStatus":{"reserved":null})"), true},
      {input_with(R"(,"marketStatus":{"reserved":1})"), false},
      {input_with(R"(,"marketStatus":{"reserved":null,"available":null})"), false},
      {input_with(R"(,"marketStatus":3)"), false},
      {input_with(R"(,"expectedVersion":2.5)"), false},
      {input_with(R"(,"media":null,"documents":["x"])"), true},
      {R"({"specifications":{"propertyType":{"house":null},"district":"d","areaSqm":"1","bedrooms":2.5,"x":1},"offer":)" +
           std::string(kOffer) + "}",
       true},
      {R"({"specifications":)" + std::string(kSpec) +
           R"(,"offer":{"transactionType":"mortgage","askingPrice":"1","mortgageYears":-3,"swap":null}})",
       true},
      {R"({"specifications":)" + std::string(kSpec) +
           R"(,"offer":{"transactionType":"mortgage","askingPrice":"1","mortgageYears":2.5}})",
       false},
      {R"({"specifications":)" + std::string(kSpec) + "}", false},
      {R"({"offer":)" + std::string(kOffer) + "}", false},
      // The array forms.
      {R"([null,)" + std::string(kSpec) + R"(,["rent","5","monthly"],null,null,null,null,null,null,1])", true},
      {R"([null,)" + std::string(kSpec) + R"(,["rent","5"],null,null,null,null,null,null,1])", false},
      {R"([null,)" + std::string(kSpec) + R"(,["swap","5",null,["difference"]],null,null,null,null,null])", false},
      {R"([null,)" + std::string(kSpec) + R"(,["swap","5",null,["difference"]],null,null,null,null,null,null,null])", true},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(property_input_from_value(json(c.input)).ok(), c.ok);
  }
}

// The outer optional says whether the key was sent, the inner one whether it held a value. An edit
// needs the difference: a key not sent leaves the floor price alone, while null asks to clear it.
TEST(PropertyInput, FloorPriceHasThreeStates) {
  EXPECT_EQ(property_input_from_value(json(input_with(""))).value().floor_price, std::nullopt);
  // std::in_place builds a filled outer optional around an empty inner one. Plain std::nullopt
  // would empty the outer one and mean "not sent".
  EXPECT_EQ(property_input_from_value(json(input_with(R"(,"floorPrice":null)"))).value().floor_price,
            std::optional<std::optional<std::string>>(std::in_place));
  EXPECT_EQ(property_input_from_value(json(input_with(R"(,"floorPrice":"5")"))).value().floor_price,
            std::optional<std::optional<std::string>>("5"));
}

TEST(PropertyInput, FailureLogsAndNamesTheField) {
  testing::LogCapture log;
  auto r = read_property_input(json(R"({"input":{"specifications":"x"}})"));
  const auto lines = log.stop();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "بيانات الطلب غير صالحة: البيانات");
  ASSERT_EQ(lines.size(), 1u);
  // The log line names the field and the kind of mismatch but shows "…" in place of the text that
  // was sent, so property data does not reach the log.
  EXPECT_EQ(lines[0], "WARN invalid request field input: invalid type: string \"…\", expected struct Specifications");
}

TEST(PropertyValidation, PositiveDecimal) {
  // Digits are needed, and after a dot one to three decimals. Leading zeros are fine, so "007"
  // passes.
  for (const char* ok : {"250.5", "0.5", "200", "200.000", "007"}) EXPECT_TRUE(is_positive_decimal(ok)) << ok;
  // Zero fails by value, the others by form: ".5" and "5." lack digits on one side and "5.2468"
  // has four decimals. Arabic digits fail because this check does not convert them, so a caller
  // has to normalise first.
  for (const char* bad : {"0", "0.0", ".5", "5.", "5.2468", "٥", "1,000", " 5", "-5", "", "1.2.3"})
    EXPECT_FALSE(is_positive_decimal(bad)) << bad;
}

// A direct swap ignores the other two members, so even "x" and "whoever" pass. In the difference
// mode the payer must match exactly, which refuses "Owner", and the amount must be a number above
// zero.
TEST(PropertyValidation, SwapTerms) {
  const struct {
    std::optional<SwapInput> input;
    std::string error;  // empty: accepted
  } cases[] = {
      {std::nullopt, std::string(kSwapKindMessage)},
      {SwapInput{"other", {}, {}}, std::string(kSwapKindMessage)},
      {SwapInput{"direct", "x", "whoever"}, ""},
      {SwapInput{"difference", "5", "Owner"}, std::string(kSwapPayerMessage)},
      {SwapInput{"difference", "0", "owner"}, std::string(kSwapDifferenceMessage)},
      {SwapInput{"difference", "abc", "owner"}, "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية."},
      {SwapInput{"difference", "١٥٠٠", "counterparty"}, ""},
  };
  for (const auto& c : cases) {
    auto r = validate_swap_terms(c.input);
    EXPECT_EQ(r.ok() ? "" : r.error().message, c.error);
  }
  // Accepted terms come back in canonical form: "١٥٠٠" turns into "1500.000" and the payer's text
  // into its enum value.
  auto difference = validate_swap_terms(SwapInput{"difference", "١٥٠٠", "counterparty"});
  EXPECT_EQ(difference.value(), (SwapTerms{SwapTerms::Difference{"1500.000", SwapPayer::Counterparty}}));
}

// The letter used takes two bytes in UTF-8, so 1000 of them are 2000 bytes and pass only if
// characters are counted. Three spaces at the end do not count because trimming comes first, but
// one more letter makes 1001 and is refused. Blank text is read as no text at all.
TEST(PropertyValidation, LengthsCountCharactersAfterTrim) {
  std::string notes;
  for (int i = 0; i < 1000; ++i) notes += "ب";
  EXPECT_EQ(check_notes_length(notes + "   ").value(), notes);
  EXPECT_EQ(check_notes_length(notes + "ب").error().message, kNotesLengthMessage);
  EXPECT_EQ(check_notes_length(std::string("  ")).value(), std::nullopt);
  EXPECT_EQ(check_swap_wanted_length(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(check_swap_wanted_length(std::string(301, 'x')).error().message, kSwapWantedLengthMessage);
}

// Blank text means no years were given and is no error. Otherwise only a whole number above zero
// is taken, in Latin or Arabic digits and without a sign, so even "+5" fails. 9007199254740992,
// which is 2 to the power 53, is refused for its size, although it would fit in 64 bits.
TEST(PropertyValidation, MortgageYearsText) {
  EXPECT_EQ(validate_mortgage_years("").value(), std::nullopt);
  EXPECT_EQ(validate_mortgage_years("  ").value(), std::nullopt);
  EXPECT_EQ(validate_mortgage_years("15").value(), 15);
  EXPECT_EQ(validate_mortgage_years("٢٠").value(), 20);
  for (const char* bad : {"0", "+5", "-5", "2.5", "9007199254740992", "x"})
    EXPECT_EQ(validate_mortgage_years(bad).error().message, kMortgageYearsMessage) << bad;
}

// The order of the arguments matters. An absent first text counts as no change whatever the second
// holds, while a first text against an absent second one is a change.
TEST(PropertyValidation, OptionalTextChanged) {
  EXPECT_FALSE(optional_text_changed(std::nullopt, std::string("a")));
  EXPECT_TRUE(optional_text_changed(std::string("a"), std::nullopt));
  EXPECT_TRUE(optional_text_changed(std::string("a"), std::string("b")));
  EXPECT_FALSE(optional_text_changed(std::string("a"), std::string("a")));
}

TEST(PlotKey, NormalisedSectionAndPlot) {
  // The literal is split because a hex escape takes in every hex digit that follows it; in
  // "\x1F345" the plot number would become part of the escape.
  EXPECT_EQ(plot_key_of("12", "٣٤٥"), std::string("12\x1F") + "345");
  // A key needs both parts. With either one blank there is none, which lets properties without
  // plot numbers exist side by side.
  EXPECT_EQ(plot_key_of("12", ""), std::nullopt);
  EXPECT_EQ(plot_key_of(" ", "5"), std::nullopt);
}

// Works on the store routines directly, with no service, session or audit in between, so each
// routine's own result is visible.
class PropertyStoreTest : public testing::MemoryStoreTest {
 protected:
  // Fills in just enough for write_property to accept the record; tests vary only the id and the
  // plot texts.
  PropertyRecord record(std::string id, std::optional<std::string> section, std::optional<std::string> plot) {
    PropertyRecord r{.id = std::move(id), .version = 1, .specifications = {}, .offer = {},
                     .state = ListingState{ListingState::Listed{}}, .images = {}, .video = std::nullopt,
                     .created_at = "t", .updated_at = "t", .owner_name = "", .owner_phone = "",
                     .floor_price = std::nullopt, .commission_rate = std::nullopt, .archive_reason = ""};
    r.specifications.district = "d";
    r.specifications.area_sqm = "1";
    r.specifications.section_number = std::move(section);
    r.specifications.plot_number = std::move(plot);
    r.offer.asking_price = "1.000";
    return r;
  }
  // An empty owner is written as NULL. The position is not given here, so the positions checked in
  // SyncMedia come from the sync itself.
  void media(std::string_view id, std::string_view owner, std::string_view role, std::string_view status) {
    exec("INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, status, created_at) VALUES ('" +
         std::string(id) + "', " + (owner.empty() ? "NULL" : "'" + std::string(owner) + "'") + ", '" +
         std::string(role) + "', 'image', 'n', 'm', 1, 's', '" + std::string(status) + "', 't')");
  }
};

TEST_F(PropertyStoreTest, SortKeysAndDuplicatePlot) {
  EXPECT_EQ(next_sort_key(c(), SortedTable::Properties).value(), 1);
  ASSERT_TRUE(write_property(c(), record("a", "12", "5"), true).ok());
  ASSERT_TRUE(write_property(c(), record("b", std::nullopt, std::nullopt), true).ok());
  ASSERT_TRUE(write_property(c(), record("c", std::nullopt, std::nullopt), true).ok());
  // Three rows hold the keys 1 to 3, so the next is 4.
  EXPECT_EQ(next_sort_key(c(), SortedTable::Properties).value(), 4);
  // "١٢" and "05" normalise to the key of record a, which was written as "12" and "5".
  auto clash = write_property(c(), record("d", "١٢", "05"), true);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().code, "DUPLICATE");
  // Another constraint (the primary key) is a storage failure, not DUPLICATE.
  testing::LogCapture quiet;
  // No plot numbers this time, so the repeated id is the only thing that can clash.
  auto same_id = write_property(c(), record("a", std::nullopt, std::nullopt), true);
  ASSERT_FALSE(same_id.ok());
  EXPECT_EQ(same_id.error().code, "STORAGE_ERROR");
  EXPECT_EQ(same_id.error().message, kStorageFailedMessage);
}

// Compares the texts as typed and not the normalised key. "١٢" therefore counts as a change from
// "12", an empty plot number differs from an absent one, and an unknown id answers false.
TEST_F(PropertyStoreTest, PlotNumbersUnchangedComparesStoredTexts) {
  ASSERT_TRUE(write_property(c(), record("a", "12", std::nullopt), true).ok());
  EXPECT_TRUE(plot_numbers_unchanged(c(), "a", record("a", "12", std::nullopt).specifications).value());
  EXPECT_FALSE(plot_numbers_unchanged(c(), "a", record("a", "١٢", std::nullopt).specifications).value());
  EXPECT_FALSE(plot_numbers_unchanged(c(), "a", record("a", "12", "").specifications).value());
  EXPECT_FALSE(plot_numbers_unchanged(c(), "missing", record("a", "12", std::nullopt).specifications).value());
}

TEST_F(PropertyStoreTest, SyncMedia) {
  ASSERT_TRUE(write_property(c(), record("p", std::nullopt, std::nullopt), true).ok());
  ASSERT_TRUE(write_property(c(), record("q", std::nullopt, std::nullopt), true).ok());
  // The rows cover the stages a file can be in: three ready to attach, one picture and one
  // document already on p, one on another property and one still uploading.
  for (const char* id : {"a", "b", "c"}) media(id, "", "public", "staged");
  media("old", "p", "public", "attached");
  media("doc", "p", "document", "attached");
  media("other", "q", "public", "attached");
  media("up", "", "public", "staging");
  AfterCommit removals;
  // A position is the index in the list as sent. The second "a" is skipped but still uses up index
  // 2, so c gets 3.
  ASSERT_TRUE(sync_property_media(c(), "p", "public", {"a", "b", "a", "c"}, removals).ok());
  auto st = c().prepare("SELECT group_concat(id || position, ',') FROM (SELECT * FROM media WHERE property_id = 'p' "
                        "AND role = 'public' ORDER BY position)");
  ASSERT_TRUE(st.ok() && st->step().value());
  EXPECT_EQ(st->column_text(0).value(), "a0,b1,c3");
  // "old" was on p and is not in the new list, so it is queued for removal. "doc" is not, since a
  // sync touches only the role it is given.
  EXPECT_EQ(removals.media_ids(), std::vector<std::string>{"old"});
  // Four ways to be unusable: still uploading, attached to another property, of another role, or
  // not there at all. The caller gets the same code for each.
  for (const char* unusable : {"up", "other", "doc", "nothing"}) {
    EXPECT_EQ(sync_property_media(c(), "p", "public", {unusable}, removals).error().code, "FILE_MISSING") << unusable;
  }
  // Empties the collector, which was shared by the calls above, so the next check sees only what
  // the document sync adds.
  removals.clear();
  ASSERT_TRUE(sync_property_media(c(), "p", "document", {}, removals).ok());
  EXPECT_EQ(removals.media_ids(), std::vector<std::string>{"doc"});
}

TEST_F(PropertyStoreTest, ExecuteStatementNeedsOneParameter) {
  // The result is the number of rows changed, and 0 is a success: no media row has this id.
  EXPECT_EQ(execute_statement(c(), "DELETE FROM media WHERE id = ?1", "x").value(), 0);
  EXPECT_FALSE(execute_statement(c(), "DELETE FROM media", "x").ok());
}

}  // namespace
}  // namespace hesto

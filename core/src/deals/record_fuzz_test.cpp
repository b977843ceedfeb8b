// Mutations of valid record texts fed to every record reader: each must end
// in a record or a JsonError (no crash, no exception, nothing undefined under
// the sanitizers), and whatever reads must write back to a text that reads
// into the same record and writes the same bytes again.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/client_record.h"
#include "deals/deal_record.h"
#include "store/office_record.h"
#include "store/property_record.h"

namespace hesto {
namespace {

// Feeds whole, damaged, random and deeply nested texts to the record readers and checks that what
// they accept survives being written and read again. feed_every_reader runs one text through the
// readers whatever record it was meant for, and check_round_trip does the comparing. The
// generators start from fixed numbers, so a failing run can be repeated with the same library. The
// order of the seeds matters, because a test picks the deal and the client by position.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> texts = {
      R"({"propertyType":"house","district":"المنصور","sectionNumber":"12","plotNumber":null,"landmark":"x\n","areaSqm":"250","frontageM":null,"depthM":null,"streetWidthM":null,"strategicPosition":null,"constructionCondition":null,"deedType":null,"occupancyStatus":null,"ownershipType":null,"furnitureStatus":null,"bedrooms":3,"bathrooms":2.5,"floors":9e15,"amenities":["garage"],"services":[],"paymentMethod":null,"negotiability":null})",
      R"({"transactionType":"swap","askingPrice":"1.000","rentPaymentPeriod":"monthly","swap":{"mode":"difference","difference":"5.000","payer":"owner"},"swapWanted":"w","mortgageYears":10,"notes":"n"})",
      R"({"kind":"archived","archiveId":"a-1","marketStatus":"reserved"})",
      R"({"kind":"closed","currentDealId":"d","transactionType":"rent"})",
      R"({"feeRule":2,"currency":"USD","swap":{"mode":"direct"},"version":4,"counterpart":{"propertyId":"p-2","version":3,"title":"t","specifications":{"propertyType":"land","district":"d","areaSqm":"1"}},"cancellationDisposition":"keep","refunds":[{"id":"r","amount":"1.000","date":"2025-01-01","reason":"x","recordedAt":"s"}],"cancelled":false,"mortgageYears":null,"commissionHistory":[{"at":"a","reason":"r","rate":"1","fee":"1.000","monthly":null,"months":1,"start":"s","base":"1.000"}],"id":"d","propertyId":"p","title":"t","type":"sale","amount":"1.000","period":"monthly","rate":"0","monthly":null,"months":1,"start":"2025-01-01","date":"2025-01-01","fee":"0.000","buyer":"b","phone":"0","receipts":[{"id":"r","amount":"1.000","date":"d","correctedAmount":"2.000","corrections":[{"at":"a","previous":"1.000","amount":"2.000","reason":"r"}],"recordedAt":null}],"returned":true,"returnedAt":""})",
      R"({"id":"c","name":"n","phone":"p","type":"rent","propertyType":"land","period":"yearly","min":"","max":"1","maxArea":"","priceAllowance":"1","criteria":{"10":"a","9":"b","district":"c"},"active":true,"notes":null})",
      R"({"name":"مكتب","phone":"p","address":"a","footer":"f","initialized":true})",
  };
  return texts;
}

const std::vector<std::string>& tokens() {
  // The tokens aim at the edges of parsing: loose brackets, integers just inside and outside 64
  // bits, numbers too large for a double, bytes that are not valid UTF-8, a lone surrogate escape,
  // and the names and values by which records choose a variant. The zero byte is built by count,
  // because a plain literal would end at it and give an empty string.
  static const std::vector<std::string> list = {
      "{", "}", "[", "]", "\"", "\\", ",", ":", "null", "true", "false", "0", "-0", "1.0", "1e1",
      "1e400", "-1e400", "9223372036854775807", "9223372036854775808", "-9223372036854775809",
      "18446744073709551616", "123456789012345678901234567890", "0.5", "-2.5e-300", "\"x\"", "\"\"",
      "[]", "{}", "[null]", "{\"a\":1}", "\xFF", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\"\\ud800\"", "\"\\u0000\"", "\xEF\xBB\xBF", " ", "\n", "\t", "\x01", std::string(1, '\0'),
      std::string(200, '[') + std::string(200, ']'), std::string(100, '{'),
      "\"kind\"", "\"mode\"", "\"receipts\"", "\"criteria\"", "\"direct\"", "\"difference\"",
      "\"listed\"", "\"archived\"", "\"closed\"", "\"sale\"", "\"monthly\"", "\"owner\"",
      "{\"house\":null}",
  };
  return list;
}

std::string mutate(std::string text, std::mt19937& rng) {
  // Gives an index from 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the
  // largest value.
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int rounds = 1 + static_cast<int>(pick(3));
  for (int round = 0; round < rounds; ++round) {
    // The position may equal the length, which insert, erase and substr accept; one further and
    // they would throw.
    const std::size_t at = pick(text.size() + 1);
    // The draw is 0 to 6, so the default case stands for 6 alone.
    switch (pick(7)) {
      case 0:  // flip one byte
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // insert a token
        text.insert(at, tokens()[pick(tokens().size())]);
        break;
      case 2:  // remove a range
        text.erase(at, pick(16));
        break;
      case 3:  // cut the text short
        text.resize(at);
        break;
      case 4: {  // repeat a range (duplicate members, doubled brackets)
        const std::string part = text.substr(at, pick(40));
        text.insert(at, part);
        break;
      }
      case 5: {  // replace the value after a colon
        const std::size_t colon = text.find(':', at);
        // This leaves the switch, so a round that finds no colon after the position changes
        // nothing.
        if (colon == std::string::npos) break;
        std::size_t end = colon + 1;
        int depth = 0;
        bool in_string = false;
        // Walks to the end of the value: a comma or closing bracket at depth zero, outside a
        // string. In {"a":[1,2],"b":3} the inner comma is passed at depth one, the bracket brings
        // the depth back to zero, and the next comma ends the value, so [1,2] is what gets
        // replaced.
        for (; end < text.size(); ++end) {
          const char c = text[end];
          if (in_string) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\') ++end;
            else if (c == '"') in_string = false;
            continue;
          }
          if (c == '"') in_string = true;
          else if (c == '{' || c == '[') ++depth;
          else if (c == '}' || c == ']') {
            if (depth == 0) break;
            --depth;
          } else if (c == ',' && depth == 0) break;
        }
        // After a trailing backslash, end can lie one past the text; replace limits the count to
        // what is there.
        text.replace(colon + 1, end - colon - 1, tokens()[pick(tokens().size())]);
        break;
      }
      default:  // swap two bytes
        if (text.size() > 1) std::swap(text[pick(text.size())], text[pick(text.size())]);
    }
  }
  return text;
}

template <class Record, class Reader, class Writer>
void check_round_trip(const std::string& text, Reader&& read, Writer&& write) {
  auto first = read(text);
  if (!first.ok()) {
    // Refusing a text is a good outcome, provided the error says something.
    EXPECT_FALSE(first.error().description.empty());
    return;
  }
  const std::string written = write(first.value());
  // The input may differ from the written text in spacing or member order, so the comparison
  // starts from the first written form: reading it must give an equal record, and writing that
  // record the same bytes.
  auto second = read(written);
  ASSERT_TRUE(second.ok()) << "written text does not read back: " << written;
  EXPECT_TRUE(second.value() == first.value()) << written;
  EXPECT_EQ(write(second.value()), written);
}

void feed_every_reader(const std::string& text) {
  check_round_trip<Specifications>(text, parse_specifications_json,
                                   [](const Specifications& s) { return write_specifications(s); });
  check_round_trip<Offer>(text, deserialize_offer, write_offer_json);
  check_round_trip<ListingState>(text, parse_listing_state_json, write_listing_state_json);
  check_round_trip<Deal>(text, parse_deal_json, write_deal_json);
  check_round_trip<Client>(text, parse_client_json, write_client_json);
  check_round_trip<Office>(text, deserialize_office, write_office_json);
  (void)parse_deal_stamps(text);
  (void)parse_stored_client_json(text);
  (void)parse_request_fields_json(text);
  // The reply writers must take whatever a reader accepted.
  if (auto spec = parse_specifications_json(text); spec.ok()) {
    (void)write_reply_text(specifications_to_value(spec.value()));
  }
  if (auto client = parse_client_json(text); client.ok()) {
    (void)write_reply_text(client_to_value(client.value()));
  }
}

TEST(RecordFuzz, SeedsRoundTrip) {
  for (const auto& seed : seeds()) feed_every_reader(seed);
  // A text refused by each reader would pass the round trip unnoticed, so the deal and the client
  // must be shown to parse. New seeds belong at the end of the list, or these positions shift.
  EXPECT_TRUE(parse_deal_json(seeds()[4]).ok());
  EXPECT_TRUE(parse_client_json(seeds()[5]).ok());
}

TEST(RecordFuzz, MutatedTextsEndInAValueOrACodedError) {
  std::mt19937 rng(20240611);
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    // The seeds take turns, so each of the seven is mutated 428 or 429 times.
    const auto& seed = seeds()[static_cast<std::size_t>(i) % seeds().size()];
    const std::string text = mutate(seed, rng);
    feed_every_reader(text);
    if (parse_json(text).ok()) ++accepted;
    // A failed assertion in a helper only leaves that helper, so the loop checks for itself and
    // stops at the first bad text, printing it for replay.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "after mutation " << i << ": " << text;
      return;
    }
  }
  // The mutations must reach the record readers, not only the lexer.
  EXPECT_GT(accepted, 300);
}

TEST(RecordFuzz, RandomBytes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    std::string text(std::uniform_int_distribution<int>(0, 64)(rng), '\0');
    // The draw is made as int and then narrowed, because the standard distribution does not accept
    // character types.
    for (auto& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    feed_every_reader(text);
  }
}

TEST(RecordFuzz, DeepNestingInsideRecords) {
  // The enclosing record adds one level to each depth. The largest one would show a reader that
  // recurses without a limit by exhausting the stack.
  for (int depth : {126, 127, 200, 50000}) {
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string deep_objects = [&] {
      std::string t;
      // A depth of 2 gives {"a":{"a":0}}, so objects are nested as deeply as the arrays.
      for (int i = 0; i < depth; ++i) t += "{\"a\":";
      return t + "0" + std::string(depth, '}');
    }();
    for (const auto& nested : {deep, deep_objects}) {
      feed_every_reader(R"({"kind":"listed","marketStatus":"available","extra":)" + nested + "}");
      feed_every_reader(R"({"name":"n","phone":"p","address":"a","footer":"f","initialized":true,"x":)" +
                        nested + "}");
    }
  }
}

}  // namespace
}  // namespace hesto

/*
 * Builds the answers to the requests that list or search properties. A listing is loaded first:
 * pointers to the property records, the attached public media grouped by property, and the reasons
 * of archived records. It is then rendered in a full form with named keys or a compact form of
 * positional rows, and each form exists both as a value tree and as text written directly. The two
 * renderings of a form must agree byte for byte, so a change to one has to be made in the other.
 * The handlers check the session, load through the search cache and answer with the text; a search
 * answers with the text the search itself produces.
 */
#include "properties/property_listings.h"


#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>

#include "media/media_presence.h"
#include "properties/property_operations.h"
#include "properties/property_search.h"
#include "properties/property_store.h"
#include "service/backend.h"
#include "store/request_field.h"
#include "store/storage_error.h"

namespace hesto {
namespace {

ReplyValue text_or_null(const std::optional<std::string>& text) {
  return text ? ReplyValue(*text) : ReplyValue(nullptr);
}

ReplyValue string_array(const std::vector<std::string>& texts) {
  ReplyValue array = ReplyValue::array();
  for (const auto& t : texts) array.push_back(t);
  return array;
}

// The first element tells how to read the rest. An archived state has two or three elements, since
// an absent market status is left off, not sent as null; the other two states have a fixed length.
// The last branch takes whatever is neither listed nor archived as closed, so a further
// alternative in the variant would make std::get throw.
ReplyValue state_tuple(const ListingState& state) {
  ReplyValue t = ReplyValue::array();
  if (const auto* listed = std::get_if<ListingState::Listed>(&state.kind)) {
    t.push_back("listed");
    t.push_back(market_status_name(listed->market_status));
  } else if (const auto* archived = std::get_if<ListingState::Archived>(&state.kind)) {
    t.push_back("archived");
    t.push_back(archived->archive_id);
    if (archived->market_status) t.push_back(market_status_name(*archived->market_status));
  } else {
    const auto& closed = std::get<ListingState::Closed>(state.kind);
    t.push_back("closed");
    t.push_back(closed.current_deal_id);
    t.push_back(transaction_type_name(closed.transaction_type));
  }
  return t;
}

// Three elements are always present and a fourth, an object, follows only when it would have a
// member. A plain sale without extras is therefore [type, price, null], while one with notes gains
// {"notes": …} at the end.
ReplyValue offer_tuple(const Offer& offer) {
  ReplyValue t = ReplyValue::array();
  t.push_back(transaction_type_name(offer.transaction_type));
  t.push_back(offer.asking_price);
  t.push_back(offer.rent_payment_period ? rent_period_name(*offer.rent_payment_period) : ReplyValue(nullptr));
  if (offer.swap || offer.swap_wanted || offer.mortgage_years || offer.notes) {
    ReplyValue rest = ReplyValue::object();
    if (offer.swap) rest["swap"] = swap_terms_to_value(*offer.swap);
    if (offer.swap_wanted) rest["swapWanted"] = *offer.swap_wanted;
    if (offer.mortgage_years) rest["mortgageYears"] = *offer.mortgage_years;
    if (offer.notes) rest["notes"] = *offer.notes;
    t.push_back(std::move(rest));
  }
  return t;
}

// The values carry no names; the compact answer sends kSpecificationKeys once beside the rows. The
// order of these 22 values must therefore stay in step with that list and with
// write_specification_values.
ReplyValue specification_values(const Specifications& s) {
  ReplyValue v = ReplyValue::array();
  v.get_ref<ReplyValue::array_t&>().reserve(22);
  v.push_back(property_type_name(s.property_type));
  v.push_back(s.district);
  v.push_back(text_or_null(s.section_number));
  v.push_back(text_or_null(s.plot_number));
  v.push_back(text_or_null(s.landmark));
  v.push_back(s.area_sqm);
  v.push_back(text_or_null(s.frontage_m));
  v.push_back(text_or_null(s.depth_m));
  v.push_back(text_or_null(s.street_width_m));
  v.push_back(text_or_null(s.strategic_position));
  v.push_back(text_or_null(s.construction_condition));
  v.push_back(text_or_null(s.deed_type));
  v.push_back(text_or_null(s.occupancy_status));
  v.push_back(text_or_null(s.ownership_type));
  v.push_back(text_or_null(s.furniture_status));
  v.push_back(json_number(s.bedrooms));
  v.push_back(json_number(s.bathrooms));
  v.push_back(json_number(s.floors));
  v.push_back(string_array(s.amenities));
  v.push_back(string_array(s.services));
  v.push_back(text_or_null(s.payment_method));
  v.push_back(text_or_null(s.negotiability));
  return v;
}

ReplyValue reasons_value(const PropertyListing& listing) {
  ReplyValue reasons = ReplyValue::object();
  auto& members = reasons.get_ref<ReplyValue::object_t&>();
  // The hint at the end saves a search per entry as long as the ids come in ascending order. An
  // entry out of order would still land in its right place, only more slowly.
  for (const auto& [id, reason] : listing.archive_reasons) members.emplace_hint(members.end(), id, reason);
  return reasons;
}

// The grouping is shared by both forms, and the caller passes what one item looks like:
// media_item_value for the full form, media_item_row for the compact one.
template <class ItemWriter>
ReplyValue media_value(const PropertyListing& listing, ItemWriter&& write_item) {
  ReplyValue media = ReplyValue::object();
  auto& members = media.get_ref<ReplyValue::object_t&>();
  for (const auto& [id, items] : listing.public_media) {
    ReplyValue list = ReplyValue::array();
    list.get_ref<ReplyValue::array_t&>().reserve(items.size());
    for (const MediaItem& item : items) list.push_back(write_item(item));
    // The groups come in ascending byte order of the id, the map's own order.
    members.emplace_hint(members.end(), id, std::move(list));
  }
  return media;
}

}  // namespace

namespace {

// The public media groups and the archive reasons of `listing.records`. The
// presence of every item's file is looked for in one call on the photos
// disk: a disk that does not answer shows every item missing within that
// call's time.
Status load_listing_media(Connection& connection, const std::shared_ptr<FileSystem>& files,
                          const std::filesystem::path& data_folder, PropertyListing& listing) {
  // Filled in the order the rows are read, since the presence answers come back by position and
  // not by id.
  MediaIdList ids;
  // The ORDER BY does two jobs: it keeps the items of a property next to each other, which the
  // grouping below relies on, and puts them in their position order within the group.
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         connection.prepare_cached(
                             "SELECT property_id, id, name, kind, mime, bytes FROM media WHERE role = 'public' "
                             "AND status = 'attached' ORDER BY property_id, position"));
  while (true) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    HESTO_STORE_TRY_ASSIGN(std::string property_id, st.column_text(0));
    // Comparing with the last group is enough because equal ids are adjacent. Rows for a, a, b
    // open two groups; without the sorting a, b, a would open three, two of them for the same
    // property.
    if (listing.public_media.empty() || listing.public_media.back().first != property_id)
      listing.public_media.emplace_back(std::move(property_id), std::vector<MediaItem>());
    MediaItem item;
    HESTO_STORE_TRY_ASSIGN(item.id, st.column_text(1));
    HESTO_STORE_TRY_ASSIGN(item.name, st.column_text(2));
    HESTO_STORE_TRY_ASSIGN(item.kind, st.column_text(3));
    HESTO_STORE_TRY_ASSIGN(item.mime, st.column_text(4));
    HESTO_STORE_TRY_ASSIGN(item.bytes, st.column_int64(5));
    // The id has to be added before the next line moves the item away.
    ids.add(item.id);
    listing.public_media.back().second.push_back(std::move(item));
  }
  const std::optional<std::vector<bool>> present =
      find_present_media(files, data_folder, std::move(ids), PresenceLook::ListFolderFirst);
  if (present) {
    // One answer per item, in the order the ids were added.
    std::size_t next = 0;
    // The counter runs on across groups and is not reset: with groups of two and three items, the
    // first item of the second group takes answer 2. Both loops must keep the order in which the
    // ids were added.
    for (auto& group : listing.public_media) {
      for (MediaItem& item : group.second) item.ready = (*present)[next++];
    }
  }
  // Reasons are taken by the present state of a record, so a reason column on a record that is not
  // archived does not reach the answer.
  for (const PropertyRecord* record : listing.records) {
    if (std::holds_alternative<ListingState::Archived>(record->state.kind))
      listing.archive_reasons[record->id] = record->archive_reason;
  }
  return {};
}

}  // namespace

// Reads every property row afresh and keeps the records inside the listing itself, without using a
// search cache.
Result<PropertyListing> load_property_listing(Connection& connection, const std::shared_ptr<FileSystem>& files,
                                              const std::filesystem::path& data_folder) {
  PropertyListing listing;
  {
    // The inner block ends the life of this statement before the media query is prepared.
    HESTO_STORE_TRY_ASSIGN(Statement st,
                           connection.prepare_cached(
                               "SELECT id, version, specifications, offer, state, created_at, updated_at, "
                               "owner_name, owner_phone, floor_price, commission_rate, archive_reason "
                               "FROM properties ORDER BY sort_key DESC"));
    while (true) {
      HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
      if (!row) break;
      HESTO_TRY_ASSIGN(PropertyRecord record, read_property_row(st));
      listing.owned.push_back(std::move(record));
    }
  }
  listing.records.reserve(listing.owned.size());
  // Done after the loop, when owned has stopped growing, so that no later push_back can move a
  // record away from its pointer. As records points into owned, a member-by-member copy of a
  // listing would still point at the records of its source.
  for (const PropertyRecord& record : listing.owned) listing.records.push_back(&record);
  HESTO_TRY(load_listing_media(connection, files, data_folder, listing));
  return listing;
}

// Here owned stays empty and the pointers lead into the rows of the cache. Those rows must stay
// alive and unchanged for as long as the listing is in use.
Result<PropertyListing> load_property_listing(Connection& connection, const std::shared_ptr<FileSystem>& files,
                                              const std::filesystem::path& data_folder, PropertySearchCache& cache) {
  PropertyListing listing;
  // The refresh comes before any pointer is taken, so the listing is built from the rows as they
  // stand after it.
  HESTO_TRY_ASSIGN(const auto* rows, refresh_property_cache(connection, cache));
  listing.records.reserve(rows->size());
  for (const auto& row : *rows) listing.records.push_back(&row->record);
  HESTO_TRY(load_listing_media(connection, files, data_folder, listing));
  return listing;
}

// ---------------------------------------------------------------- answer text
//
// The answers written straight from the records into one text, in the bytes
// that write_reply_text gives for property_listing_value and
// property_listing_compact_value: keys of every object in ascending byte
// order, strings by append_json_string, numbers by json_number_text. A
// listing of 20,000 properties is some ten megabytes; building it as a value
// tree first would cost a few hundred thousand small allocations per answer
// and leave them spread over the allocator of whichever thread served it.

namespace {

// A thin writer that appends to a string owned by the caller, which must outlive it. It keeps no
// track of nesting or commas: each caller writes its own punctuation, and the order of the calls
// is the order of the bytes.
class AnswerText {
 public:
  explicit AnswerText(std::string& out) : out_(out) {}

  // Literal JSON punctuation and keys (ASCII, written as they stand).
  AnswerText& operator<<(std::string_view raw) {
    // Nothing is quoted or escaped here, so text from a record must go through string() instead.
    out_.append(raw);
    return *this;
  }
  void string(std::string_view text) { append_json_string(out_, text); }
  void text_or_null(const std::optional<std::string>& text) {
    if (text) string(*text); else out_.append("null");
  }
  void integer(std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // always fits and its error code need not be checked.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
  }
  // The reply form of json_number.
  void number_or_null(const std::optional<double>& value) {
    if (value) out_.append(json_number_text(*value)); else out_.append("null");
  }
  void string_array(const std::vector<std::string>& texts) {
    out_ += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out_ += ',';
      string(texts[i]);
    }
    out_ += ']';
  }
  // Adds the quotes but does not escape, which suits only fixed words without quotes, backslashes
  // or control characters.
  void word(std::string_view ascii) {
    out_ += '"';
    out_.append(ascii);
    out_ += '"';
  }
  // For parts that a record already holds as values, such as its images and video; they are
  // serialized by the same function whose output this text must equal.
  void value(const ReplyValue& value) { out_.append(write_reply_text(value)); }

 private:
  std::string& out_;
};

// Gives the bytes of swap_terms_to_value. The difference and the payer exist only in the
// difference mode; anything else is written as a direct swap.
void write_swap_terms(AnswerText& out, const SwapTerms& terms) {
  if (const auto* difference = std::get_if<SwapTerms::Difference>(&terms.terms)) {
    out << R"({"difference":)";
    out.string(difference->difference);
    out << R"(,"mode":"difference","payer":)";
    out.word(swap_payer_word(difference->payer));
    out << "}";
  } else {
    out << R"({"mode":"direct"})";
  }
}

// The members of the offer after askingPrice that the compact form keeps in
// its fourth element, each with a leading comma; `first` leaves out the comma
// of the first one written.
void write_offer_rest(AnswerText& out, const Offer& offer, bool first) {
  // The flag is this function's own copy, changed through the lambda's reference. The caller does
  // not see the change and has to work out for itself whether something was written.
  const auto key = [&](std::string_view name) {
    if (!first) out << ",";
    first = false;
    out << name;
  };
  if (offer.mortgage_years) {
    key(R"("mortgageYears":)");
    out.integer(*offer.mortgage_years);
  }
  if (offer.notes) {
    key(R"("notes":)");
    out.string(*offer.notes);
  }
}

// The members follow key order, not record order, which is why the mortgage years and notes come
// between the price and the rent period. The price is always written first, so the shared part may
// start with a comma. An absent rent period is written as null, whereas absent swap, notes and the
// like are left out.
void write_offer_object(AnswerText& out, const Offer& offer) {
  out << R"({"askingPrice":)";
  out.string(offer.asking_price);
  write_offer_rest(out, offer, /*first=*/false);
  out << R"(,"rentPaymentPeriod":)";
  if (offer.rent_payment_period) out.word(rent_period_word(*offer.rent_payment_period)); else out << "null";
  if (offer.swap) {
    out << R"(,"swap":)";
    write_swap_terms(out, *offer.swap);
  }
  if (offer.swap_wanted) {
    out << R"(,"swapWanted":)";
    out.string(*offer.swap_wanted);
  }
  out << R"(,"transactionType":)";
  out.word(transaction_type_word(offer.transaction_type));
  out << "}";
}

// The place of "kind" differs between the branches because the keys are sorted: it follows
// "archiveId" and "currentDealId" but precedes "marketStatus" and "transactionType". The closing
// brace is shared at the end, so no branch may write its own.
void write_state_object(AnswerText& out, const ListingState& state) {
  if (const auto* listed = std::get_if<ListingState::Listed>(&state.kind)) {
    out << R"({"kind":"listed","marketStatus":)";
    out.word(market_status_word(listed->market_status));
  } else if (const auto* archived = std::get_if<ListingState::Archived>(&state.kind)) {
    out << R"({"archiveId":)";
    out.string(archived->archive_id);
    out << R"(,"kind":"archived")";
    if (archived->market_status) {
      out << R"(,"marketStatus":)";
      out.word(market_status_word(*archived->market_status));
    }
  } else {
    const auto& closed = std::get<ListingState::Closed>(state.kind);
    out << R"({"currentDealId":)";
    out.string(closed.current_deal_id);
    out << R"(,"kind":"closed","transactionType":)";
    out.word(transaction_type_word(closed.transaction_type));
  }
  out << "}";
}

// All 22 keys are written for every property, with null for an absent value. The order is
// alphabetical and so differs from the positional order of the compact form; a new key must go to
// its sorted place, not to the end.
void write_specifications_object(AnswerText& out, const Specifications& s) {
  out << R"({"amenities":)";
  out.string_array(s.amenities);
  out << R"(,"areaSqm":)";
  out.string(s.area_sqm);
  out << R"(,"bathrooms":)";
  out.number_or_null(s.bathrooms);
  out << R"(,"bedrooms":)";
  out.number_or_null(s.bedrooms);
  out << R"(,"constructionCondition":)";
  out.text_or_null(s.construction_condition);
  out << R"(,"deedType":)";
  out.text_or_null(s.deed_type);
  out << R"(,"depthM":)";
  out.text_or_null(s.depth_m);
  out << R"(,"district":)";
  out.string(s.district);
  out << R"(,"floors":)";
  out.number_or_null(s.floors);
  out << R"(,"frontageM":)";
  out.text_or_null(s.frontage_m);
  out << R"(,"furnitureStatus":)";
  out.text_or_null(s.furniture_status);
  out << R"(,"landmark":)";
  out.text_or_null(s.landmark);
  out << R"(,"negotiability":)";
  out.text_or_null(s.negotiability);
  out << R"(,"occupancyStatus":)";
  out.text_or_null(s.occupancy_status);
  out << R"(,"ownershipType":)";
  out.text_or_null(s.ownership_type);
  out << R"(,"paymentMethod":)";
  out.text_or_null(s.payment_method);
  out << R"(,"plotNumber":)";
  out.text_or_null(s.plot_number);
  out << R"(,"propertyType":)";
  out.word(property_type_word(s.property_type));
  out << R"(,"sectionNumber":)";
  out.text_or_null(s.section_number);
  out << R"(,"services":)";
  out.string_array(s.services);
  out << R"(,"strategicPosition":)";
  out.text_or_null(s.strategic_position);
  out << R"(,"streetWidthM":)";
  out.text_or_null(s.street_width_m);
  out << "}";
}

// Must equal what property_to_value gives for the same record. The owner's name and phone, the
// floor price and the commission rate are selected with the row but are not written here, nor in
// the compact rows.
void write_property_object(AnswerText& out, const PropertyRecord& r) {
  out << R"({"createdAt":)";
  out.string(r.created_at);
  out << R"(,"id":)";
  out.string(r.id);
  out << R"(,"images":[)";
  for (std::size_t i = 0; i < r.images.size(); ++i) {
    if (i > 0) out << ",";
    out.value(r.images[i]);
  }
  out << R"(],"offer":)";
  write_offer_object(out, r.offer);
  out << R"(,"specifications":)";
  write_specifications_object(out, r.specifications);
  out << R"(,"state":)";
  write_state_object(out, r.state);
  out << R"(,"updatedAt":)";
  out.string(r.updated_at);
  out << R"(,"version":)";
  out.integer(r.version);
  out << R"(,"video":)";
  if (r.video) out.value(*r.video); else out << "null";
  out << "}";
}

// The text twin of state_tuple, including the archived form that ends after the id when there is
// no market status.
void write_state_tuple(AnswerText& out, const ListingState& state) {
  if (const auto* listed = std::get_if<ListingState::Listed>(&state.kind)) {
    out << R"(["listed",)";
    out.word(market_status_word(listed->market_status));
  } else if (const auto* archived = std::get_if<ListingState::Archived>(&state.kind)) {
    out << R"(["archived",)";
    out.string(archived->archive_id);
    if (archived->market_status) {
      out << ",";
      out.word(market_status_word(*archived->market_status));
    }
  } else {
    const auto& closed = std::get<ListingState::Closed>(state.kind);
    out << R"(["closed",)";
    out.string(closed.current_deal_id);
    out << ",";
    out.word(transaction_type_word(closed.transaction_type));
  }
  out << "]";
}

// The text twin of offer_tuple. The condition for the fourth element must stay the same in both,
// or the tuples would differ in length.
void write_offer_tuple(AnswerText& out, const Offer& offer) {
  out << "[";
  out.word(transaction_type_word(offer.transaction_type));
  out << ",";
  out.string(offer.asking_price);
  out << ",";
  if (offer.rent_payment_period) out.word(rent_period_word(*offer.rent_payment_period)); else out << "null";
  if (offer.swap || offer.swap_wanted || offer.mortgage_years || offer.notes) {
    out << ",{";
    // Tells in advance whether the next call writes nothing. With only a swap it is true, giving
    // {"swap":…}; with notes and a swap it is false, so a comma is put before "swap".
    bool first = !(offer.mortgage_years || offer.notes);
    write_offer_rest(out, offer, /*first=*/true);
    if (offer.swap) {
      if (!first) out << ",";
      first = false;
      out << R"("swap":)";
      write_swap_terms(out, *offer.swap);
    }
    // The flag is not updated after this member because nothing follows it in the object.
    if (offer.swap_wanted) {
      if (!first) out << ",";
      out << R"("swapWanted":)";
      out.string(*offer.swap_wanted);
    }
    out << "}";
  }
  out << "]";
}

// Same sequence as specification_values, which must be changed along with it. Absent values are
// written as null and never skipped, since a gap would shift every later value to a wrong key.
void write_specification_values(AnswerText& out, const Specifications& s) {
  out << "[";
  out.word(property_type_word(s.property_type));
  out << ",";
  out.string(s.district);
  out << ",";
  out.text_or_null(s.section_number);
  out << ",";
  out.text_or_null(s.plot_number);
  out << ",";
  out.text_or_null(s.landmark);
  out << ",";
  out.string(s.area_sqm);
  // The order inside these braces, and in the number loop below, is the order of the answer, so it
  // is not free to be rearranged.
  for (const auto* text : {&s.frontage_m, &s.depth_m, &s.street_width_m, &s.strategic_position,
                           &s.construction_condition, &s.deed_type, &s.occupancy_status, &s.ownership_type,
                           &s.furniture_status}) {
    out << ",";
    out.text_or_null(*text);
  }
  for (const auto* number : {&s.bedrooms, &s.bathrooms, &s.floors}) {
    out << ",";
    out.number_or_null(*number);
  }
  out << ",";
  out.string_array(s.amenities);
  out << ",";
  out.string_array(s.services);
  out << ",";
  out.text_or_null(s.payment_method);
  out << ",";
  out.text_or_null(s.negotiability);
  out << "]";
}

// Writes the reasons in the order the container yields them; the text matches the value form only
// while that order is ascending by id.
void write_archive_reasons(AnswerText& out, const PropertyListing& listing) {
  out << "{";
  bool first = true;
  for (const auto& [id, reason] : listing.archive_reasons) {
    if (!first) out << ",";
    first = false;
    out.string(id);
    out << ":";
    out.string(reason);
  }
  out << "}";
}

// Here the callback writes the item straight into the output and returns nothing, unlike the one
// media_value takes. It must not write the comma between items, which is added here.
template <class ItemWriter>
void write_media(AnswerText& out, const PropertyListing& listing, ItemWriter&& write_item) {
  out << "{";
  // A repeated id (never met: the groups come from one ORDER BY property_id)
  // keeps its first group, as a map member would.
  const std::string* last = nullptr;
  // The binding is a reference, so the address kept in last points into the listing itself and
  // stays valid on the next turn.
  for (const auto& [id, items] : listing.public_media) {
    if (last != nullptr && *last == id) continue;
    if (last != nullptr) out << ",";
    last = &id;
    out.string(id);
    out << ":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out << ",";
      write_item(items[i]);
    }
    out << "]";
  }
  out << "}";
}

// A guess of the answer's size from the record count, so that the text grows
// once or twice instead of some twenty times.
std::size_t expected_size(const PropertyListing& listing, std::size_t per_record) {
  // For 1,000 records at 1,200 bytes and 200 media groups this gives 1,200,000 + 60,000 + 4,096 =
  // 1,264,096 bytes. A wrong guess changes only the memory use and the number of growths, never
  // the text.
  return listing.records.size() * per_record + listing.public_media.size() * 300 + 4096;
}

}  // namespace

// The full form: every property as an object with named keys. The three top-level keys are written
// in sorted order by hand, as everywhere in the text writers.
std::string property_listing_text(const PropertyListing& listing) {
  std::string text;
  text.reserve(expected_size(listing, 1200));
  AnswerText out(text);
  out << R"({"archiveReasons":)";
  write_archive_reasons(out, listing);
  out << R"(,"media":)";
  // The item keys must equal those of media_item_value and stay sorted; the presence flag found
  // while loading appears as the availability word.
  write_media(out, listing, [&](const MediaItem& item) {
    out << R"({"availability":)";
    out.word(media_availability_word(item.ready));
    out << R"(,"bytes":)";
    out.integer(item.bytes);
    out << R"(,"id":)";
    out.string(item.id);
    out << R"(,"kind":)";
    out.string(item.kind);
    out << R"(,"mime":)";
    out.string(item.mime);
    out << R"(,"name":)";
    out.string(item.name);
    out << "}";
  });
  out << R"(,"properties":[)";
  bool first = true;
  for (const PropertyRecord* record : listing.records) {
    if (!first) out << ",";
    first = false;
    write_property_object(out, *record);
  }
  out << "]}";
  return text;
}

// The compact form: each property is an array of seven values, and the specification keys are sent
// once for the whole answer instead of once per property. This accounts for the smaller size guess
// per record.
std::string property_listing_compact_text(const PropertyListing& listing) {
  std::string text;
  text.reserve(expected_size(listing, 500));
  AnswerText out(text);
  out << R"({"archiveReasons":)";
  write_archive_reasons(out, listing);
  out << R"(,"format":1,"media":)";
  // An item is six values in the order of media_item_row, with availability last, whereas in the
  // full form it comes first.
  write_media(out, listing, [&](const MediaItem& item) {
    out << "[";
    out.string(item.id);
    out << ",";
    out.string(item.name);
    out << ",";
    out.string(item.kind);
    out << ",";
    out.string(item.mime);
    out << ",";
    out.integer(item.bytes);
    out << ",";
    out.word(media_availability_word(item.ready));
    out << "]";
  });
  out << R"(,"rows":[)";
  bool first = true;
  for (const PropertyRecord* record : listing.records) {
    const PropertyRecord& r = *record;
    if (!first) out << ",";
    first = false;
    out << "[";
    out.string(r.id);
    out << ",";
    out.integer(r.version);
    out << ",";
    out.string(r.created_at);
    out << ",";
    // Null stands for "same as the creation time", so a reader of the rows must take the third
    // value when the fourth is null.
    if (r.updated_at == r.created_at) out << "null"; else out.string(r.updated_at);
    out << ",";
    write_state_tuple(out, r.state);
    out << ",";
    write_offer_tuple(out, r.offer);
    out << ",";
    write_specification_values(out, r.specifications);
    out << "]";
  }
  // Names the positions of the last array of every row: the first key belongs to its first value,
  // and so on. It is written even when there are no rows.
  out << R"(],"specKeys":[)";
  for (std::size_t i = 0; i < kSpecificationKeys.size(); ++i) {
    if (i > 0) out << ",";
    out.string(kSpecificationKeys[i]);
  }
  out << "]}";
  return text;
}

// The tree form of property_listing_text. The handlers below answer with the text, so a change
// made only here would not show in their replies.
ReplyValue property_listing_value(const PropertyListing& listing) {
  ReplyValue properties = ReplyValue::array();
  for (const PropertyRecord* record : listing.records) properties.push_back(property_to_value(*record));
  ReplyValue answer = ReplyValue::object();
  answer["archiveReasons"] = reasons_value(listing);
  answer["media"] = media_value(listing, media_item_value);
  answer["properties"] = std::move(properties);
  return answer;
}

// The tree form of property_listing_compact_text, with the same seven values per row in the same
// order.
ReplyValue property_listing_compact_value(const PropertyListing& listing) {
  ReplyValue rows = ReplyValue::array();
  rows.get_ref<ReplyValue::array_t&>().reserve(listing.records.size());
  for (const PropertyRecord* record : listing.records) {
    const PropertyRecord& r = *record;
    ReplyValue row = ReplyValue::array();
    row.get_ref<ReplyValue::array_t&>().reserve(7);
    row.push_back(r.id);
    row.push_back(r.version);
    row.push_back(r.created_at);
    // Both branches are wrapped in ReplyValue because null and a string have no common type for
    // the conditional.
    row.push_back(r.updated_at == r.created_at ? ReplyValue(nullptr) : ReplyValue(r.updated_at));
    row.push_back(state_tuple(r.state));
    row.push_back(offer_tuple(r.offer));
    row.push_back(specification_values(r.specifications));
    rows.push_back(std::move(row));
  }
  ReplyValue keys = ReplyValue::array();
  for (std::string_view key : kSpecificationKeys) keys.push_back(std::string(key));
  ReplyValue answer = ReplyValue::object();
  answer["archiveReasons"] = reasons_value(listing);
  answer["format"] = 1;
  answer["media"] = media_value(listing, media_item_row);
  answer["rows"] = std::move(rows);
  answer["specKeys"] = std::move(keys);
  return answer;
}

}  // namespace hesto

// ---------------------------------------------------------------- operations

namespace hesto {
namespace {

// The session check runs first, and a refusal returns before the store or the photos disk is
// touched.
Result<PropertyListing> read_listing(Backend& backend) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  return load_property_listing(backend.store, backend.file_system, backend.media_root, property_search_cache(backend));
}

}  // namespace

// The payload is ignored. The text is finished while the listing and the cache rows it points to
// are still in use, and the reply holds only that text.
Result<ReplyValue> handle_properties_list(Backend& backend, const JsonValue&) {
  HESTO_TRY_ASSIGN(const PropertyListing listing, read_listing(backend));
  return prewritten_reply(property_listing_text(listing));
}

// Differs from the full list only in the rendering; access check, loading and cache are the same.
Result<ReplyValue> handle_properties_list_compact(Backend& backend, const JsonValue&) {
  HESTO_TRY_ASSIGN(const PropertyListing listing, read_listing(backend));
  return prewritten_reply(property_listing_compact_text(listing));
}

Result<ReplyValue> handle_properties_search(Backend& backend, const JsonValue& payload) {
  // Read before the session check, so a payload without a usable search field is answered with
  // that error even when access would be refused.
  HESTO_TRY_ASSIGN(const std::string search, payload_string_field(payload, "search"));
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::string ids, search_properties_text(backend.store, property_search_cache(backend), search));
  // The search already returns its answer as finished text, so it is moved into the reply without
  // being parsed or built again.
  return prewritten_reply(std::move(ids));
}

}  // namespace hesto

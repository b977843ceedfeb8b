#include "properties/property_listings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "properties/property_operations.h"
#include "properties/property_search.h"
#include "properties/property_store.h"
#include "service/backend.h"
#include "store/request_field.h"
#include "store/storage_error.h"

namespace hesto {
namespace {

// The names of the media folder that have the length of a media id (36
// bytes), as an open-addressing hash set over one flat array: a folder of
// tens of thousands of media is listed on every listing, and a set of
// strings would cost two allocations a name and a cache miss a probe more.
class PresentMedia {
 public:
  static constexpr std::size_t kNameSize = 36;

  void add(std::string_view name) {
    const std::size_t at = names_.size();
    names_.resize(at + kNameSize);
    std::memcpy(names_.data() + at, name.data(), kNameSize);
  }

  // Builds the slots; call once after the last add.
  void seal() {
    const std::size_t count = names_.size() / kNameSize;
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = slot_of(name_at(i));
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  bool contains(std::string_view name) const {
    if (name.size() != kNameSize) return false;
    for (std::size_t at = slot_of(name); slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
      if (name_at(slots_[at] - 1) == name) return true;
    }
    return false;
  }

 private:
  std::string_view name_at(std::size_t i) const { return {names_.data() + i * kNameSize, kNameSize}; }
  std::size_t slot_of(std::string_view name) const {
    return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
  }

  std::vector<char> names_;          // kNameSize bytes a name
  std::vector<std::uint32_t> slots_;  // index + 1 into names_, 0 when free
};

// The names of the regular files (or links to regular files) of the media
// folder, or none when it cannot be listed. Entries that cannot be read are
// skipped.
std::optional<PresentMedia> list_present_media(const std::filesystem::path& data_folder) {
  const std::filesystem::path folder = media_folder(data_folder);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  PresentMedia names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Media ids are 36 ASCII bytes; a name of another length can never match one.
    if (name.size() != PresentMedia::kNameSize) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.add(name);
  }
  ::closedir(dir);
  names.seal();
  return names;
}

ReplyValue text_or_null(const std::optional<std::string>& text) {
  return text ? ReplyValue(*text) : ReplyValue(nullptr);
}

ReplyValue string_array(const std::vector<std::string>& texts) {
  ReplyValue array = ReplyValue::array();
  for (const auto& t : texts) array.push_back(t);
  return array;
}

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
  for (const auto& [id, reason] : listing.archive_reasons) members.emplace_hint(members.end(), id, reason);
  return reasons;
}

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

// The public media groups and the archive reasons of `listing.records`.
Status load_listing_media(Connection& connection, const std::filesystem::path& data_folder,
                          PropertyListing& listing) {
  const auto present = list_present_media(data_folder);
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         connection.prepare_cached(
                             "SELECT property_id, id, name, kind, mime, bytes FROM media WHERE role = 'public' "
                             "AND status = 'attached' ORDER BY property_id, position"));
  while (true) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    HESTO_STORE_TRY_ASSIGN(std::string property_id, st.column_text(0));
    if (listing.public_media.empty() || listing.public_media.back().first != property_id)
      listing.public_media.emplace_back(std::move(property_id), std::vector<MediaItem>());
    MediaItem item;
    HESTO_STORE_TRY_ASSIGN(item.id, st.column_text(1));
    HESTO_STORE_TRY_ASSIGN(item.name, st.column_text(2));
    HESTO_STORE_TRY_ASSIGN(item.kind, st.column_text(3));
    HESTO_STORE_TRY_ASSIGN(item.mime, st.column_text(4));
    HESTO_STORE_TRY_ASSIGN(item.bytes, st.column_int64(5));
    item.ready = (present && check_media_id(item.id).ok() && present->contains(item.id)) ||
                 media_file_present(data_folder, item.id);
    listing.public_media.back().second.push_back(std::move(item));
  }
  for (const PropertyRecord* record : listing.records) {
    if (std::holds_alternative<ListingState::Archived>(record->state.kind))
      listing.archive_reasons[record->id] = record->archive_reason;
  }
  return {};
}

}  // namespace

Result<PropertyListing> load_property_listing(Connection& connection, const std::filesystem::path& data_folder) {
  PropertyListing listing;
  {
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
  for (const PropertyRecord& record : listing.owned) listing.records.push_back(&record);
  HESTO_TRY(load_listing_media(connection, data_folder, listing));
  return listing;
}

Result<PropertyListing> load_property_listing(Connection& connection, const std::filesystem::path& data_folder,
                                              PropertySearchCache& cache) {
  PropertyListing listing;
  HESTO_TRY_ASSIGN(const std::vector<CachedProperty>* rows, refresh_property_cache(connection, cache));
  listing.records.reserve(rows->size());
  for (const CachedProperty& row : *rows) listing.records.push_back(&row.record);
  HESTO_TRY(load_listing_media(connection, data_folder, listing));
  return listing;
}

ReplyValue property_listing_value(const PropertyListing& listing) {
  ReplyValue properties = ReplyValue::array();
  for (const PropertyRecord* record : listing.records) properties.push_back(property_to_value(*record));
  ReplyValue answer = ReplyValue::object();
  answer["archiveReasons"] = reasons_value(listing);
  answer["media"] = media_value(listing, media_item_value);
  answer["properties"] = std::move(properties);
  return answer;
}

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

Result<PropertyListing> read_listing(Backend& backend) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  return load_property_listing(backend.store, backend.media_root, property_search_cache(backend));
}

}  // namespace

Result<ReplyValue> handle_properties_list(Backend& backend, const JsonValue&) {
  HESTO_TRY_ASSIGN(const PropertyListing listing, read_listing(backend));
  return property_listing_value(listing);
}

Result<ReplyValue> handle_properties_list_compact(Backend& backend, const JsonValue&) {
  HESTO_TRY_ASSIGN(const PropertyListing listing, read_listing(backend));
  return property_listing_compact_value(listing);
}

Result<ReplyValue> handle_properties_search(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string search, payload_string_field(payload, "search"));
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(const std::vector<std::string> ids,
                   search_properties(backend.store, property_search_cache(backend), search));
  ReplyValue answer = ReplyValue::array();
  for (const std::string& id : ids) answer.push_back(id);
  return answer;
}

}  // namespace hesto

// The property listings: every property with its public photos and videos
// and the reason of each archiving, in a full and a compact form.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/json_writer.h"
#include "media/media_item.h"
#include "properties/property_search.h"
#include "store/property_record.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

struct PropertyListing {
  // Every record, listed, archived and closed, newest (highest sort key)
  // first; each points into `owned` or into the search cache it came from.
  std::vector<const PropertyRecord*> records;
  // The records read by this listing itself (none when they came from a cache).
  std::vector<PropertyRecord> owned;
  // (property id, its public attached media by position), groups in ascending
  // byte order of the id.
  std::vector<std::pair<std::string, std::vector<MediaItem>>> public_media;
  // Property id -> archive reason ("" allowed), for every archived record.
  std::map<std::string, std::string> archive_reasons;
};

// Reads the listing with three statements and one listing of the media
// folder: a file found there needs no check of its own; an id the listing
// does not show (or every id, when the folder cannot be listed) is looked up
// with media_file_present. The folder's listing and those look-ups are one
// call on the photos disk (media_presence.h): a disk that does not answer
// within kPhotosDiskAnswerTime shows every item "missing", and while an
// earlier call still waits on it the listing answers so at once. `files` is
// shared with that call. Query failures are storage_error, stored JSON that
// does not read validation_error.
// Requires: the backend mutex is held.
Result<PropertyListing> load_property_listing(Connection& connection, const std::shared_ptr<FileSystem>& files,
                                              const std::filesystem::path& data_folder);

// The same listing with the records taken from `cache` once it is brought up
// to date (property_search.h), so that only written rows are read again. The
// media and the folder are read as above. The records stay valid until the
// cache is next refreshed.
// Requires: the backend mutex is held.
Result<PropertyListing> load_property_listing(Connection& connection, const std::shared_ptr<FileSystem>& files,
                                              const std::filesystem::path& data_folder, PropertySearchCache& cache);

// {archiveReasons, media, properties} of `properties_list`.
ReplyValue property_listing_value(const PropertyListing& listing);

// {archiveReasons, format: 1, media, rows, specKeys} of
// `properties_list_compact`: one 7-element row per record (id, version,
// createdAt, updatedAt or null when equal, state tuple, offer tuple, the 22
// specification values) and media items as arrays.
ReplyValue property_listing_compact_value(const PropertyListing& listing);

// The text that write_reply_text prints for property_listing_value, and for
// property_listing_compact_value, written straight from the records without
// building the value (byte for byte the same). The operations answer these
// as prewritten replies; the value forms stay as the reference of that
// equality.
std::string property_listing_text(const PropertyListing& listing);
std::string property_listing_compact_text(const PropertyListing& listing);

}  // namespace hesto

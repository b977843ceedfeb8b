// Names of media files: the name kept at upload, the default name of a saved
// copy, the names of a property's saved photos, and the removal list's lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hesto {

// The name given at upload as it is stored: characters below U+0020 and
// U+007F..U+009F dropped, at most the first 200 characters kept. May be empty.
std::string clean_upload_name(std::string_view name);

// The default file name of a copy of an item stored as `name`: bidirectional
// controls dropped; control characters and / \ : * ? " < > | made "_"; dots
// and spaces trimmed from both ends; "file" when nothing is left; a "_" in
// front of a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM
// or LPT with one digit or superscript 1-3), so that the copy can be opened
// on any system it is carried to; at most 120 characters, keeping an
// extension of up to 19 characters.
std::string default_copy_name(std::string_view name);

// The file extension a saved photo of `mime` gets ("jpg", "png", ...), or
// none for a type without one.
std::optional<std::string_view> photo_extension(std::string_view mime);

// "HESTO-<reference code>-<number, at least two digits>.<extension>".
std::string photo_copy_name(std::string_view reference_code, std::size_t number, std::string_view extension);

// The usable entries of the removal list's text, each once, in file order:
// lines split at line feeds, a carriage return dropped, surrounding white
// space trimmed, empty lines skipped; a line beginning with "/" or with "."
// or ".." as a part (or an empty part) is dropped.
std::vector<std::string> parse_removal_list(std::string_view text);

}  // namespace hesto

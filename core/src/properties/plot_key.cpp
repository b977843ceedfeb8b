/*
 * Joins two normalised numbers into one comparable key, or gives none when either comes out empty.
 */
#include "properties/plot_key.h"

#include "text/search_text.h"

namespace hesto {

std::optional<std::string> plot_key_of(std::string_view section_number,
                                       std::string_view plot_number) {
  std::string section = normalize_plot_number(section_number);
  std::string plot = normalize_plot_number(plot_number);
  if (section.empty() || plot.empty()) return std::nullopt;
  // Without a separator, 1 with 23 and 12 with 3 would both give 123.
  section += '\x1f';
  section += plot;
  return section;
}

}  // namespace hesto

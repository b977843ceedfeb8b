// Reading of the shared rule fixtures under testdata/rules/, the tables of
// cases that the core's tests and the front end's tests both run.
//
// Header-only: HESTO_SOURCE_DIR is defined for the test programs, not for the
// helper library.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace hesto::testing {

// The parsed fixture testdata/rules/<name>; a missing or unreadable file
// fails the calling test loudly.
inline nlohmann::json load_rules_fixture(const std::string& name) {
  const std::string path = std::string(HESTO_SOURCE_DIR) + "/testdata/rules/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// A signed 128-bit integer from its decimal text ("-" allowed).
inline __int128 int128_from_text(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  unsigned __int128 magnitude = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::invalid_argument("not an integer: " + text);
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return negative ? static_cast<__int128>(static_cast<unsigned __int128>(0) - magnitude)
                  : static_cast<__int128>(magnitude);
}

}  // namespace hesto::testing

// Test support: random JSON values of the kinds a careless or hostile page
// could send, for the fuzz tests of the readers and the command service.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "json/json_reader.h"

namespace hesto::testing {

// A random JSON value of the kinds a careless or hostile page could send.
inline JsonValue random_value(std::mt19937& random, int depth) {
  switch (random() % (depth > 6 ? 7 : 9)) {
    case 0: return nullptr;
    case 1: return static_cast<bool>(random() % 2);
    case 2: return static_cast<std::int64_t>(random()) - (1LL << 31);
    case 3: return static_cast<double>(random()) / 7.0;
    case 4: return std::numeric_limits<std::uint64_t>::max() - random() % 5;
    case 5: {
      static const std::string kTexts[] = {"", "p1", "عقار", std::string(200000, 'x'), "\"`quoted`\"", "3"};
      return kTexts[random() % 6];
    }
    case 6: {
      std::string bytes;  // may be invalid UTF-8
      for (int i = 0, n = static_cast<int>(random() % 12); i < n; ++i) bytes += static_cast<char>(random() % 256);
      return bytes;
    }
    case 7: {
      JsonValue array = JsonValue::array();
      for (int i = 0, n = static_cast<int>(random() % 4); i < n; ++i) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      static const char* kKeys[] = {"id", "reason", "expectedVersion", "amount", "receiptId", "date", "clientId",
                                    "days", "note", "input", "options", "limit", "operationId", "password", "k", "v",
                                    "client", "office"};
      JsonValue object = JsonValue::object();
      for (int i = 0, n = static_cast<int>(random() % 6); i < n; ++i)
        object[kKeys[random() % std::size(kKeys)]] = random_value(random, depth + 1);
      return object;
    }
  }
}

}  // namespace hesto::testing

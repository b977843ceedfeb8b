// Small builders of deal records for the deals room's tests.
#pragma once

#include <string>
#include <vector>

#include "deals/deal_record.h"

namespace hesto::testing {

// A sale deal with its commission set: fee as given, no receipts.
inline Deal sample_deal(std::string id = "d1", std::string fee = "1000.000") {
  Deal deal;
  deal.fee_rule = 2;
  deal.id = std::move(id);
  deal.property_id = "p-" + deal.id;
  deal.title = "المنصور · 200 م²";
  deal.type = TransactionType::Sale;
  deal.amount = "150000.000";
  deal.rate = "2";
  deal.months = 1;
  deal.start = "2025-01-10";
  deal.date = "2025-01-10";
  deal.fee = std::move(fee);
  deal.buyer = "علي";
  deal.phone = "07701234567";
  deal.commission_pending = false;
  return deal;
}

inline Receipt receipt(std::string amount, std::string date = "2025-02-01", std::string id = "r") {
  Receipt r;
  r.id = std::move(id);
  r.amount = std::move(amount);
  r.date = std::move(date);
  return r;
}

inline Refund refund(std::string amount, std::string date = "2025-03-01") {
  Refund r;
  r.id = "f";
  r.amount = std::move(amount);
  r.date = std::move(date);
  r.reason = "x";
  return r;
}

}  // namespace hesto::testing

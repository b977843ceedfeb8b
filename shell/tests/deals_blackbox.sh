#!/usr/bin/env bash
# Black-box test of the deal and finance operations through hesto-testhost:
# closing (sale, swap pair, below-floor refusal), commission, payments,
# corrections, refunds, prints, lists, the finance page and returning the
# property, each answer checked as the page receives it; every refused
# request is checked to change nothing.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

version_of() { call deal_get "{\"id\":\"$1\"}" | jq -c '.version'; }
refused() {  # refused WHAT DEAL COMMAND PAYLOAD WANT: the answer, and the deal unchanged
  local before after answer
  before=$(call deal_get "{\"id\":\"$2\"}")
  answer=$(call "$3" "$4")
  expect "$1" "$answer" "$5"
  after=$(call deal_get "{\"id\":\"$2\"}")
  expect "$1 changes nothing" "$after" "$before"
}

answer=""
sign_in office_code_create '{"code":"2468"}' "office code"

save() {  # save OFFER EXTRA -> property id
  call property_save "{\"input\":{\"specifications\":{\"propertyType\":\"house\",\"district\":\"المنصور\",\"areaSqm\":\"200\"},\"offer\":$1$2}}" | jq -r '.id'
}
sale=$(save '{"transactionType":"sale","askingPrice":"150000000"}' ',"floorPrice":"140000000","commissionRate":"2"')

# Closing.
close_input() { echo "{\"propertyId\":\"$1\",\"expectedVersion\":$2,\"type\":\"$3\",\"amount\":\"$4\",\"period\":\"monthly\",\"buyer\":\"علي\",\"phone\":\"07701234567\"$5}"; }
expect "below floor" "$(call deal_close_public "{\"input\":$(close_input "$sale" 1 sale 139999999.999 '')}")" \
  '{"code":"BELOW_FLOOR","message":"المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار، فلا تُغلق الصفقة به. راجع صاحب المكتب، أو اعرض أدنى سعر مقبول بكلمة المرور ثم عدّل المبلغ."}'
expect "unreadable input" "$(call deal_close_public '{"input":{"propertyId":"x"}}')" \
  '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: البيانات"}'
expect "list needs the finance grant" "$(call deals_list '{}')" '{"code":"FORBIDDEN","message":"أدخل رمز المكتب لفتح هذا القسم."}'
closed=$(call deal_close_public "{\"operationId\":\"close-1\",\"input\":$(close_input "$sale" 1 sale '١٥٠٬٠٠٠٬٠٠٠' '')}")
deal=$(jq -r '.id' <<<"$closed")
expect "close answer" "$(jq -c 'keys' <<<"$closed")" '["id"]'
expect "replayed close" "$(call deal_close_public "{\"operationId\":\"close-1\",\"input\":$(close_input "$sale" 1 sale '١٥٠٬٠٠٠٬٠٠٠' '')}")" "$closed"
expect "closed again" "$(call deal_close_public "{\"input\":$(close_input "$sale" 2 sale 150000000 '')}")" \
  '{"code":"VERSION_CONFLICT","message":"أُغلقت معاملة العقار بالفعل."}'

# The finance section needs its grant.
expect "no grant" "$(call deal_get "{\"id\":\"$deal\"}")" '{"code":"FORBIDDEN","message":"أدخل رمز المكتب لفتح هذا القسم."}'
expect "wrong code" "$(call access_authorize '{"password":"1111","scope":"finance"}' | jq -r '.code')" "PASSWORD_INVALID"
call access_authorize '{"password":"2468","scope":"finance"}' >/dev/null
stored=$(call deal_get "{\"id\":\"$deal\"}")
expect "stored deal" "$(jq -c '[.amount, .fee, .commissionPending, .rate, .version, .receipts]' <<<"$stored")" \
  '["150000000.000","0.000",true,"2",0,[]]'

# Commission.
commission() { echo "{\"id\":\"$deal\",\"input\":{\"mode\":\"$1\",\"value\":\"$2\",\"base\":\"\",\"months\":1,\"start\":\"\",\"reason\":\"ضبط\"$3}}"; }
refused "receipt while pending" "$deal" receipt_create "{\"id\":\"$deal\",\"amount\":\"1\"}" \
  '{"code":"VALIDATION_ERROR","message":"اضبط السعي أولاً قبل تسجيل دفعة."}'
refused "rate above 100" "$deal" commission_update "$(commission rate 100.5 '')" \
  '{"code":"VALIDATION_ERROR","message":"النسبة لا تتجاوز 100%."}'
refused "commission input" "$deal" commission_update "{\"id\":\"$deal\",\"input\":{\"mode\":\"rate\"}}" \
  '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: البيانات"}'
expect "commission" "$(call commission_update "$(commission rate '٢' ',"collection":"partial","paid":"1,000,000"')")" '{"version":1}'
expect "commission stored" "$(call deal_get "{\"id\":\"$deal\"}" | jq -c '[.fee, .rate, .commissionPending, (.receipts | length), .receipts[0].amount]')" \
  '["3000000.000","2",false,1,"1000000.000"]'
refused "stale commission" "$deal" commission_update "$(commission rate 3 ',"expectedVersion":0')" \
  '{"code":"VERSION_CONFLICT","message":"تغيّرت المعاملة. أعد فتحها قبل الحفظ."}'

# Payments.
refused "above remaining" "$deal" receipt_create "{\"id\":\"$deal\",\"amount\":\"2000000.001\"}" \
  '{"code":"VALIDATION_ERROR","fieldErrors":{"amount":"أدخل مبلغاً موجباً لا يتجاوز المتبقي."},"message":"أدخل مبلغاً موجباً لا يتجاوز المتبقي."}'
refused "bad amount" "$deal" receipt_create "{\"id\":\"$deal\",\"amount\":\"abc\"}" \
  '{"code":"VALIDATION_ERROR","message":"أدخل رقماً موجباً بدقة حتى 3 منازل عشرية."}'
refused "amount not text" "$deal" receipt_create "{\"id\":\"$deal\",\"amount\":5}" \
  '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: المبلغ"}'
expect "receipt" "$(call receipt_create "{\"operationId\":\"pay-1\",\"id\":\"$deal\",\"amount\":\"2000000\",\"expectedVersion\":1,\"date\":null}")" '{"version":2}'
expect "replayed receipt" "$(call receipt_create "{\"operationId\":\"pay-1\",\"id\":\"$deal\",\"amount\":\"2000000\",\"expectedVersion\":1,\"date\":null}")" '{"version":2}'
expect "one receipt recorded" "$(call deal_get "{\"id\":\"$deal\"}" | jq -c '.receipts | length')" "2"
refused "nothing remains" "$deal" receipt_create "{\"id\":\"$deal\",\"amount\":\"0.001\"}" \
  '{"code":"VALIDATION_ERROR","fieldErrors":{"amount":"أدخل مبلغاً موجباً لا يتجاوز المتبقي."},"message":"أدخل مبلغاً موجباً لا يتجاوز المتبقي."}'
rid=$(call deal_get "{\"id\":\"$deal\"}" | jq -r '.receipts[1].id')

# Correction needs its own grant scope (a finance-type scope, served by the finance grant).
refused "correction unchanged" "$deal" receipt_correct "{\"id\":\"$deal\",\"receiptId\":\"$rid\",\"amount\":\"2000000\",\"reason\":\"x\",\"expectedVersion\":2}" \
  '{"code":"VALIDATION_ERROR","fieldErrors":{"amount":"المبلغ لم يتغير."},"message":"المبلغ لم يتغير."}'
refused "correction past the money limit" "$deal" receipt_correct "{\"id\":\"$deal\",\"receiptId\":\"$rid\",\"amount\":\"999999999999999.999\",\"reason\":\"x\",\"expectedVersion\":2}" \
  '{"code":"VALIDATION_ERROR","fieldErrors":{"amount":"المبلغ أكبر من الحد المدعوم."},"message":"المبلغ أكبر من الحد المدعوم."}'
expect "correction" "$(call receipt_correct "{\"id\":\"$deal\",\"receiptId\":\"$rid\",\"amount\":\"1500000\",\"reason\":\" خطأ \",\"expectedVersion\":2}")" '{"version":3}'

# Lower the fee below what was received, then refund the excess.
refused "refund without excess" "$deal" refund_create "{\"id\":\"$deal\",\"amount\":\"1\",\"reason\":\"x\"}" \
  '{"code":"VALIDATION_ERROR","fieldErrors":{"amount":"اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع."},"message":"اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع."}'
expect "lower fee" "$(call commission_update "$(commission amount 2000000 ',"acknowledgeSettlement":true')")" '{"version":4}'
refused "refund above due" "$deal" refund_create "{\"id\":\"$deal\",\"amount\":\"500000.001\",\"reason\":\"x\"}" \
  '{"code":"VALIDATION_ERROR","fieldErrors":{"amount":"اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع."},"message":"اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع."}'
expect "refund" "$(call refund_create "{\"id\":\"$deal\",\"amount\":\"500000\",\"reason\":\"فرق\",\"expectedVersion\":4}")" '{"version":5}'

# Prints change no version.
printed=$(call receipt_printed "{\"id\":\"$deal\",\"receiptId\":\"$rid\"}")
expect "print" "$(jq -c '[.prints, .printedAt == .lastPrintedAt]' <<<"$printed")" '[1,true]'
expect "print unknown receipt" "$(call receipt_printed "{\"id\":\"$deal\",\"receiptId\":\"nope\"}")" \
  '{"code":"NOT_FOUND","message":"الدفعة غير موجودة في هذه المعاملة."}'
expect "print merged" "$(call deal_get "{\"id\":\"$deal\"}" | jq -c '[.version, .receipts[1].prints]')" '[5,1]'

# Lists and the finance page.
expect "deals list" "$(call deals_list '{}' | jq -c 'map(.id)')" "[\"$deal\"]"
today=$(call deal_get "{\"id\":\"$deal\"}" | jq -r '.date')
page=$(call finance_page "{\"query\":{\"today\":\"$today\",\"period\":\"${today:0:7}\",\"chart\":\"months\",\"year\":\"${today:0:4}\"}}")
expect "finance page" "$(jq -c '[.total, .collected, .refunded, .remaining, .refundDue, .dueCounts.complete, (.rows | length), .focus]' <<<"$page")" \
  '[1,"2000000000","500000000","0","0",1,1,null]'
expect "finance query" "$(call finance_page '{"query":{"today":"x"}}')" \
  '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: غير محدد"}'

# Swap closed against a counterpart property: two deals.
mine=$(save '{"transactionType":"swap","askingPrice":"1000","swap":{"mode":"direct"}}' '')
theirs=$(save '{"transactionType":"sale","askingPrice":"2000"}' '')
pair=$(call deal_close_public "{\"input\":$(close_input "$mine" 1 swap 1000 ",\"swap\":{\"mode\":\"difference\",\"difference\":\"500\",\"payer\":\"counterparty\"},\"counterpart\":{\"propertyId\":\"$theirs\",\"expectedVersion\":1,\"buyer\":\"مالك\",\"phone\":\"07811112222\"}")}")
first=$(jq -r '.id' <<<"$pair"); second=$(jq -r '.pairId' <<<"$pair")
expect "pair" "$(call deal_get "{\"id\":\"$second\"}" | jq -c '[.swapPair, .amount, .swap.payer, .propertyId]')" \
  "[\"$first\",\"2000.000\",\"owner\",\"$theirs\"]"
expect "pair audit" "$(call access_authorize '{"password":"2468","scope":"office"}' >/dev/null; call audit_list '{}' | jq -c '[.[] | select(.action == "deal.close")] | length')" "3"

# Returning the property.
refused "relist options" "$deal" deal_relist "{\"id\":\"$deal\",\"reason\":\"x\",\"date\":\"$today\",\"options\":{\"kind\":\"cancelled\",\"disposition\":\"later\"}}" \
  '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: الخيارات"}'
refused "relist kind" "$deal" deal_relist "{\"id\":\"$deal\",\"reason\":\"x\",\"date\":\"$today\",\"options\":{\"kind\":\"Available\"}}" \
  '{"code":"VALIDATION_ERROR","message":"حدد نوع الإعادة."}'
expect "relist" "$(call deal_relist "{\"id\":\"$deal\",\"reason\":\"انتهت\",\"date\":\"$today\",\"options\":{\"kind\":\"cancelled\",\"disposition\":\"keep\"}}")" '{"version":6}'
expect "relisted deal" "$(call deal_get "{\"id\":\"$deal\"}" | jq -c '[.cancelled, .cancellationDisposition, .fee, .originalFee, .returned]')" \
  '[true,"keep","2000000.000","2000000.000",true]'
expect "property listed" "$(call property_editor "{\"id\":\"$sale\"}" | jq -c '[.property.state, .property.version]')" \
  '[{"kind":"listed","marketStatus":"available"},3]'
expect "relist again" "$(call deal_relist "{\"id\":\"$deal\",\"reason\":\"x\",\"date\":\"$today\",\"options\":{\"kind\":\"available\"}}")" \
  '{"code":"VERSION_CONFLICT","message":"هذه ليست الصفقة الحالية للعقار."}'
echo "deals black-box test passed"

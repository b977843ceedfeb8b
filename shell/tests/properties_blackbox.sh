#!/usr/bin/env bash
# Black-box test of the property operations through hesto-testhost: first
# office code, save, edit, search, both listings, archive, restore, access
# grant and permanent removal, each answer checked as the page receives it.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

# The data may open a moment after the listening line.
for _ in $(seq 1 40); do
  answer=$(call office_code_create '{"code":"2468"}')
  grep -q 'DATA_OPENING' <<<"$answer" || break
  sleep 0.05
done
grep -q 'DATA_OPENING' <<<"$answer" && fail "the test host did not open the office data: $answer"
jq -e '.epoch' <<<"$answer" >/dev/null || fail "office code: $answer"

input='{"specifications":{"propertyType":"apartment","district":"المنصور","areaSqm":"150","sectionNumber":"12","plotNumber":"٣٤٥"},"offer":{"transactionType":"rent","askingPrice":"٧٥٠٬٠٠٠","rentPaymentPeriod":"monthly"},"ownerName":"علي","ownerPhone":"+964 770 555 6789"}'
saved=$(call property_save "{\"operationId\":\"op-1\",\"id\":null,\"input\":$input}")
id=$(jq -r '.id' <<<"$saved")
expect "save" "$(jq -c '.version' <<<"$saved")" "1"
expect "replayed save" "$(call property_save "{\"operationId\":\"op-1\",\"id\":null,\"input\":$input}")" "$saved"

expect "duplicate plot" "$(call property_save "{\"input\":$input}")" \
  '{"code":"DUPLICATE","message":"رقم القطعة مسجّل داخل هذه المقاطعة. عدّل السجل الموجود أو استرجعه بدلاً من تكراره."}'
expect "field errors" "$(call property_save '{"input":{"specifications":{"propertyType":"land","district":" ","areaSqm":"0"},"offer":{"transactionType":"sale","askingPrice":"1"}}}')" \
  '{"code":"VALIDATION_ERROR","fieldErrors":{"areaSqm":"اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.","district":"اكتب اسم الحي أو المنطقة."},"message":"راجع الحي والمساحة والقياسات؛ القيم غير صالحة للحفظ."}'

edited='{"specifications":{"propertyType":"apartment","district":"المنصور","areaSqm":"150","sectionNumber":"12","plotNumber":"٣٤٥","landmark":"قرب الجامع"},"offer":{"transactionType":"rent","askingPrice":"800000","rentPaymentPeriod":"monthly"},"expectedVersion":1}'
expect "edit" "$(call property_save "{\"id\":\"$id\",\"input\":$edited}")" "{\"id\":\"$id\",\"version\":2}"
expect "stale edit" "$(call property_save "{\"id\":\"$id\",\"input\":$edited}")" \
  '{"code":"VERSION_CONFLICT","message":"تغيّر العقار. افتح آخر نسخة قبل التعديل."}'

for q in '7705556789' '150 م²' '345' 'شقة في المنصور' 'الجامع'; do
  expect "search $q" "$(call properties_search "{\"search\":\"$q\"}")" "[\"$id\"]"
done
expect "search miss" "$(call properties_search '{"search":"بيت"}')" '[]'

compact=$(call properties_list_compact '{}')
expect "compact row" "$(jq -c '.rows[0][0:2] + .rows[0][4:6]' <<<"$compact")" \
  "[\"$id\",2,[\"listed\",\"available\"],[\"rent\",\"800000.000\",\"monthly\"]]"
expect "edited row keeps its update time" "$(jq -c '.rows[0][3] != null and .rows[0][3] != .rows[0][2]' <<<"$compact")" "true"
expect "compact keys" "$(jq -c 'keys' <<<"$compact")" '["archiveReasons","format","media","rows","specKeys"]'
expect "full listing" "$(call properties_list '{}' | jq -c '.properties[0].specifications.landmark')" '"قرب الجامع"'

expect "archive" "$(call property_archive "{\"id\":\"$id\",\"reason\":\"بيع خارجي\"}")" '{"version":3}'
expect "archive reasons" "$(call properties_list_compact '{}' | jq -c '.archiveReasons')" "{\"$id\":\"بيع خارجي\"}"
expect "restore" "$(call property_restore "{\"id\":\"$id\"}")" '{"version":4}'
expect "archive again" "$(call property_archive "{\"id\":\"$id\",\"reason\":\"x\"}")" '{"version":5}'

expect "removal without grant" "$(call property_remove_archived "{\"id\":\"$id\",\"expectedVersion\":5}")" \
  '{"code":"FORBIDDEN","message":"أدخل رمز المكتب لفتح هذا القسم."}'
call access_authorize "{\"password\":\"2468\",\"scope\":\"delete:$id\"}" >/dev/null
expect "removal" "$(call property_remove_archived "{\"id\":\"$id\",\"expectedVersion\":5}")" '{}'
expect "gone" "$(call property_editor "{\"id\":\"$id\"}")" \
  '{"code":"NOT_FOUND","message":"لم يعد العقار موجوداً. حدّث القائمة."}'
expect "empty listing" "$(call properties_list '{}')" '{"archiveReasons":{},"media":{},"properties":[]}'
echo "properties black-box test passed"

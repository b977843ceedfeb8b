#!/usr/bin/env bash
# Black-box test of the client requests, the clients page and the reminders
# through hesto-testhost: each answer checked as the page receives it, the
# stored text read back from the database file, and every refused request
# shown to change nothing.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"

db() { sqlite3 "$work/data/hesto.sqlite" "$1"; }

sign_in office_code_create '{"code":"2468"}' "office code"

client='{"id":"c-1","name":"علي","phone":"+964 770 555 8899","type":"rent","propertyType":"apartment","period":"monthly","min":"","max":"900000","maxArea":"","criteria":{"district":"المنصور","bedroomsMin":"2","landmark":"قرب الجامع"},"active":true,"notes":"  يريد طابقاً أول  "}'
saved='{"client":{"active":true,"criteria":{"bedroomsMin":"2","district":"المنصور"},"id":"c-1","max":"900000","maxArea":"","min":"","name":"علي","notes":"يريد طابقاً أول","period":"monthly","phone":"07705558899","propertyType":"apartment","type":"rent"}}'
expect "save" "$(call client_save "{\"operationId\":\"op-c1\",\"client\":$client}")" "$saved"
expect "replayed save" "$(call client_save "{\"operationId\":\"op-c1\",\"client\":$client}")" "$saved"
expect "stored text" "$(db "SELECT data FROM clients WHERE id = 'c-1'")" \
  '{"id":"c-1","name":"علي","phone":"07705558899","type":"rent","propertyType":"apartment","period":"monthly","min":"","max":"900000","maxArea":"","criteria":{"bedroomsMin":"2","district":"المنصور"},"active":true,"notes":"يريد طابقاً أول"}'

# Refusals: coded errors, nothing stored.
before=$(db "SELECT group_concat(id || sort_key || data) FROM clients")
expect "no client" "$(call client_save '{}')" '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: الزبون"}'
bad=${client/\"name\":\"علي\"/\"name\":\"  \"}
expect "blank name" "$(call client_save "{\"client\":$bad}")" '{"code":"VALIDATION_ERROR","message":"اكتب اسم الزبون ورقم هاتفه."}'
bad=${client/\"max\":\"900000\"/\"max\":\"0\"}
expect "zero max" "$(call client_save "{\"client\":$bad}")" '{"code":"VALIDATION_ERROR","message":"أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر."}'
bad=${client/\"bedroomsMin\":\"2\"/\"bedroomsMin\":\"2.5\"}
expect "fraction of rooms" "$(call client_save "{\"client\":$bad}")" '{"code":"VALIDATION_ERROR","message":"غرف النوم: اكتب عدداً صحيحاً غير سالب."}'
expect "nothing changed" "$(db "SELECT group_concat(id || sort_key || data) FROM clients")" "$before"

# A second request of the same client, then an ended one: newest first.
second=${client/\"id\":\"c-1\"/\"id\":\"c-2\"}
second=${second/\"+964 770 555 8899\"/\"0770-555-8899\"}
call client_save "{\"client\":$second}" >/dev/null
ended=${client/\"id\":\"c-1\"/\"id\":\"c-3\"}
ended=${ended/\"active\":true/\"active\":false}
call client_save "{\"client\":$ended}" >/dev/null
expect "list order" "$(call clients_list '{}' | jq -c '[.[].id]')" '["c-3","c-2","c-1"]'
expect "twin of a new request" "$(call client_twin '{"id":"new","phone":"00964 770 555 8899"}' | jq -r '.id')" "c-2"
expect "twin missing phone" "$(call client_twin '{"id":"new"}')" '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: رقم الهاتف"}'

# One matching property: the page counts the open requests that fit it.
property='{"specifications":{"propertyType":"apartment","district":"المنصور","areaSqm":"150","bedrooms":3},"offer":{"transactionType":"rent","askingPrice":"750000","rentPaymentPeriod":"monthly"},"ownerName":"مالك","ownerPhone":"07801234567"}'
jq -e '.id' <<<"$(call property_save "{\"input\":$property}")" >/dev/null || fail "property save"
page=$(call clients_page '{"query":{"state":"all","page":1,"size":2,"matches":true}}')
expect "page" "$(jq -c '[.total,.found,.page,.matched,.matchError,[.rows[].id]]' <<<"$page")" '[3,3,1,2,null,["c-3","c-2"]]'
expect "page keys" "$(jq -c 'keys' <<<"$page")" '["found","matchError","matched","page","rows","total","twins"]'
expect "twins" "$(jq -c '.twins | map_values(.id)' <<<"$page")" '{"c-3":"c-2"}'
expect "search by phone" "$(call clients_page '{"query":["770 555","active"]}' | jq -c '[.found,.matched]')" '[2,null]'
expect "bad query" "$(call clients_page '{"query":{"page":1,"extra":1}}')" '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: غير محدد"}'

# Reminders.
today=$(call reminders_list '{}' | jq -r '.today')
[[ "$today" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || fail "today: $today"
set=$(call reminder_set '{"operationId":"op-r1","clientId":"c-1","date":"'"$today"'","note":"  اتصل \n به  "}')
expect "set by date" "$(jq -c '.reminder | [.clientId,.dueOn,.note,.due,.phone]' <<<"$set")" "[\"c-1\",\"$today\",\"اتصل به\",true,\"07705558899\"]"
expect "set by days" "$(call reminder_set '{"clientId":"c-2","days":7}' | jq -c '.reminder.due')" 'false'
before=$(db "SELECT group_concat(client_id || due_on || note || set_at) FROM client_reminders")
audits=$(db "SELECT count(*) FROM audit")
expect "both" "$(call reminder_set '{"clientId":"c-1","days":3,"date":"'"$today"'"}')" \
  '{"code":"VALIDATION_ERROR","message":"اختر موعد التذكير: بعد يوم واحد أو 3 أيام أو 7 أيام، أو تاريخاً محدداً."}'
expect "bad date" "$(call reminder_set '{"clientId":"c-1","date":"2025-02-30"}')" \
  '{"code":"VALIDATION_ERROR","message":"اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة."}'
expect "ended request" "$(call reminder_set '{"clientId":"c-3","days":1}')" \
  '{"code":"VALIDATION_ERROR","message":"الطلب منتهٍ، فلا يُضبط له تذكير. أعد فتح الطلب أولاً."}'
expect "unknown request" "$(call reminder_set '{"clientId":"zz","days":1}')" \
  '{"code":"NOT_FOUND","message":"لم يعد هذا الطلب موجوداً. حدّث القائمة."}'
expect "fraction of days" "$(call reminder_postpone '{"clientId":"c-1","days":1.5}')" \
  '{"code":"VALIDATION_ERROR","message":"بيانات الطلب غير صالحة: المدة"}'
expect "days out of range" "$(call reminder_postpone '{"clientId":"c-1","days":366}')" \
  '{"code":"VALIDATION_ERROR","message":"اختر مدة التذكير من يوم واحد إلى 365 يوماً."}'
expect "reminders unchanged" "$(db "SELECT group_concat(client_id || due_on || note || set_at) FROM client_reminders")" "$before"
expect "no audit rows" "$(db "SELECT count(*) FROM audit")" "$audits"

expect "due list" "$(call reminders_list '{}' | jq -c '[.reminders[] | [.clientId,.due]]')" '[["c-1",true],["c-2",false]]'
expect "postpone" "$(call reminder_postpone '{"clientId":"c-1","days":1}' | jq -c '[.reminder.due,.reminder.note]')" '[false,"اتصل به"]'
expect "done" "$(call reminder_done '{"clientId":"c-1"}')" '{"done":true}'
expect "done again" "$(call reminder_done '{"clientId":"c-1"}')" '{"done":false}'
expect "postpone gone" "$(call reminder_postpone '{"clientId":"c-1","days":1}')" \
  '{"code":"NOT_FOUND","message":"لم يعد هذا التذكير قائماً. حدّث القائمة."}'

# Ending a request clears its reminder with one audit row.
end2=${second/\"active\":true/\"active\":false}
call client_save "{\"client\":$end2}" >/dev/null
expect "reminder cleared" "$(db "SELECT count(*) FROM client_reminders")" "0"
expect "audit trail" "$(db "SELECT group_concat(action, ',') FROM (SELECT action FROM audit WHERE entity = 'client' ORDER BY id)")" \
  "reminder.set,reminder.set,reminder.postpone,reminder.done,reminder.end"
expect "list after end" "$(call clients_list '{}' | jq -c '[.[] | [.id,.active]]')" '[["c-2",false],["c-3",false],["c-1",true]]'
echo "clients black-box test passed"

#!/usr/bin/env bash
# An amount typed digit by digit past the largest one, by real key presses
# (xdotool) in the real window (WebKitGTK under Xvfb), in the deal dialog's
# «سعر البيع النهائي», the editor's «السعر المعلن» and the payments'
# «مبلغ الدفعة»: sixteen 9s stand in the field as the digits they are, and
# once Tab leaves it the field tells the limit, "المبلغ أكبر من الحد
# المدعوم."; a 9 taken away by BackSpace brings the grouping back. In
# «السعر المعلن», BackSpace and Delete among equal digits take the digit at
# the caret: 100000000, Home, Right, Right, BackSpace, 5 shows 150,000,000.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_amount_keys.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool
window_scratch

# The office: a house for sale in الكرادة, and a sale in زيونة for «علي حسن»
# with a fee of 1000.
export SEED="$CALL"$(one_line <<'EOF'
 const sale = { transactionType: "sale", askingPrice: "150000000.000", rentPaymentPeriod: null };
 const house = (district) => ({ id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district, areaSqm: "200", amenities: [], services: [] }, offer: sale, ownerName: "مالك العقار", ownerPhone: "07701234567" } });
 await call("access_authorize", { password: "2468", scope: "finance" });
 await call("property_save", house("الكرادة"));
 const sold = await call("property_save", house("زيونة"));
 await call("deal_close_public", { input: { mortgageYears: null, propertyId: sold.id, expectedVersion: sold.version, type: "sale", amount: "150000000.000", period: "monthly", buyer: "علي حسن", phone: "07712345678" }, operationId: crypto.randomUUID() });
 const deal = (await call("deals_list", {})).find((d) => d.propertyId === sold.id);
 await call("commission_update", { id: deal.id, input: { mode: "amount", value: "1000", base: "0", months: 1, start: "2026-01-01", reason: "اتفاق", collection: "none", paid: null, noCommission: false }, operationId: crypto.randomUUID() });
 await call("access_revoke", { scope: "finance" });
 return true;
EOF
)

# The amount field whose label begins with __LABEL__, on the directory's
# page named __WHERE__ (deal, editor or payments), focused with its text
# selected: answers true once it is.
export TO_FIELD="$UNTIL"$(one_line <<'EOF'
 for (let i = 0; i < 6 && document.querySelector("dialog[open]"); i++) {
   const dialogs = [...document.querySelectorAll("dialog[open]")];
   const top = dialogs[dialogs.length - 1];
   (button("إغلاق دون حفظ", top) ?? button("مغادرة دون حفظ", top) ?? top.querySelector(".dialog-close")).click();
   await new Promise((r) => setTimeout(r, 200));
 }
 const go = async (page) => {
   document.querySelector("nav button[title=\"" + page + "\"]").click();
   await new Promise((r) => setTimeout(r, 200));
   const leave = [...document.querySelectorAll("dialog[open]")].map((d) => button("مغادرة دون حفظ", d)).find(Boolean);
   if (leave) leave.click();
 };
 const where = "__WHERE__";
 if (where === "payments") {
   await go("السعي والمقبوضات");
   const access = await until(() => document.querySelector(".finance-table, dialog[open] input"));
   if (access.matches("input")) { type(access, "2468"); button("متابعة", access.closest("dialog")).click(); }
   const row = await until(() => [...document.querySelectorAll(".finance-table tbody tr")].find((r) => r.textContent.includes("علي حسن")));
   button("الدفعات", row).click();
 } else {
   await go("دليل العقارات");
   const card = await until(() => [...document.querySelectorAll(".workspace-main .property-card")].find((c) => c.textContent.includes("الكرادة")));
   button(where === "deal" ? "إغلاق صفقة" : "تعديل", card).click();
 }
 const field = await until(() => [...document.querySelectorAll(".amount-field input")].find((i) => i.labels[0]?.textContent.trim().startsWith("__LABEL__")));
 await new Promise((r) => setTimeout(r, 300));
 if (window.hestoKeys === undefined) addEventListener("keydown", () => { window.hestoKeys += 1; }, true);
 window.hestoKeys = 0;
 field.focus();
 field.select();
 return document.activeElement === field;
EOF
)

# What the field labelled __LABEL__ shows, whether it has the focus, and the
# message under it, once the page has seen __KEYS__ key presses since
# TO_FIELD (a loaded machine hands them on late) and had time to draw them.
export FIELD="$UNTIL"$(one_line <<'EOF'
 await until(() => window.hestoKeys >= __KEYS__);
 const field = [...document.querySelectorAll(".amount-field input")].find((i) => i.labels[0]?.textContent.trim().startsWith("__LABEL__"));
 await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50))));
 return { value: field.value, focused: document.activeElement === field, message: field.closest(".amount-field").querySelector(".field-error")?.textContent ?? "" };
EOF
)

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_seeded_office
  fit_page 1232 752

  key() { xdotool key --delay 20 "$@"; }
  # field LABEL KEYS -> what the field labelled LABEL shows once the page has seen KEYS key presses (FIELD)
  field() { local script=${FIELD//__LABEL__/$1}; ask "${script//__KEYS__/$2}"; }
  nines=(9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9)

  for case in "deal|سعر البيع النهائي" "editor|السعر المعلن" "payments|مبلغ الدفعة"; do
    where=${case%%|*} label=${case#*|}
    script=${TO_FIELD//__WHERE__/$where}
    ask_true "${script//__LABEL__/$label}" "reaching «$label»"
    key BackSpace "${nines[@]}"
    answer=$(field "$label" 17)
    jq -e ".value.focused and .value.value == \"9999999999999999\"" <<<"$answer" >/dev/null || fail "«$label» after sixteen 9s typed one by one: $answer"
    key Tab
    answer=$(field "$label" 18)
    jq -e "(.value.focused | not) and .value.message == \"المبلغ أكبر من الحد المدعوم.\"" <<<"$answer" >/dev/null || fail "«$label» left by Tab after sixteen 9s: $answer"
    # shift+Tab is two key presses to the page (Shift, then Tab).
    key shift+Tab End BackSpace
    answer=$(field "$label" 22)
    jq -e ".value.focused and .value.value == \"999,999,999,999,999\" and .value.message == \"\"" <<<"$answer" >/dev/null || fail "«$label» after a 9 taken away: $answer"
    echo "«$label»: sixteen 9s typed tell the limit, fifteen are grouped"
  done

  # BackSpace and Delete in a run of equal digits take the digit at the caret.
  script=${TO_FIELD//__WHERE__/editor}
  for case in "1 0 0 0 0 0 0 0 0 Home Right Right BackSpace 5|150,000,000" "${nines[*]:0:15} Home Delete 1|199,999,999,999,999"; do
    keys=${case%%|*} want=${case#*|}
    ask_true "${script//__LABEL__/السعر المعلن}" "reaching «السعر المعلن»"
    read -ra pressed <<<"BackSpace $keys"
    key "${pressed[@]}"
    answer=$(field "السعر المعلن" ${#pressed[@]})
    jq -e ".value.value == \"$want\"" <<<"$answer" >/dev/null || fail "«السعر المعلن» after $keys: $answer"
    echo "«السعر المعلن» after $keys: $want"
  done

  end_window
  echo "window amount keys test: ok"
'

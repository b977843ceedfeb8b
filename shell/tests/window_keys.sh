#!/usr/bin/env bash
# Real key presses (xdotool) in the real window (WebKitGTK under Xvfb), at a
# page of 1232 x 752 and of 860 x 420:
# - Ctrl+P in a dialog with exactly one print button presses it: the
#   preview's «طباعة» and «طباعة الوصل» of the payments of a deal with one
#   receipt each bring up GTK's print dialog (then cancelled); in the
#   payments of a deal with two receipts, and with no dialog open, no print
#   dialog shows;
# - the deal dialog of a sale opens with its amount field focused, and a key
#   pressed then edits the amount.
# The page is read through the window's test control pipe (HESTO_TEST_CONTROL,
# see shell/window/test_control.h).
# Usage: window_keys.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool
window_scratch

# The office: a house in المنصور with a photo, a house for sale in
# الكرادة, and two sales with a fee of 1000: «علي حسن» with one payment of
# 100, «سارة كريم» with two.
export SEED="$CALL$UPLOAD"$(one_line <<'EOF'
 const sale = { transactionType: "sale", askingPrice: "150000000.000", rentPaymentPeriod: null };
 const house = (district, media = []) => ({ id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district, areaSqm: "200", amenities: [], services: [] }, offer: sale, ownerName: "مالك العقار", ownerPhone: "07701234567", media } });
 await call("access_authorize", { password: "2468", scope: "finance" });
 await call("property_save", house("المنصور", [photo]));
 await call("property_save", house("الكرادة"));
 const paid = async (district, buyer, count) => {
   const sold = await call("property_save", house(district));
   await call("deal_close_public", { input: { mortgageYears: null, propertyId: sold.id, expectedVersion: sold.version, type: "sale", amount: "150000000.000", period: "monthly", buyer, phone: "07712345678" }, operationId: crypto.randomUUID() });
   const deal = (await call("deals_list", {})).find((d) => d.propertyId === sold.id);
   await call("commission_update", { id: deal.id, input: { mode: "amount", value: "1000", base: "0", months: 1, start: "2026-01-01", reason: "اتفاق", collection: "none", paid: null, noCommission: false }, operationId: crypto.randomUUID() });
   for (let n = 0; n < count; n++) await call("receipt_create", { id: deal.id, amount: "100", operationId: crypto.randomUUID() });
 };
 await paid("زيونة", "علي حسن", 1);
 await paid("الأعظمية", "سارة كريم", 2);
 await call("access_revoke", { scope: "finance" });
 return true;
EOF
)

# Closes every open dialog (leaving without saving where one asks) and shows the directory.
export CLOSED="$UNTIL"$(one_line <<'EOF'
 for (let i = 0; i < 6 && document.querySelector("dialog[open]"); i++) {
   const dialogs = [...document.querySelectorAll("dialog[open]")];
   const top = dialogs[dialogs.length - 1];
   const discard = button("إغلاق دون حفظ", top);
   (discard ?? top.querySelector(".dialog-close")).click();
   await new Promise((r) => setTimeout(r, 200));
 }
 document.querySelector("nav button[title=\"دليل العقارات\"]").click();
 await until(() => document.querySelector(".workspace-main .property-card"));
 return !document.querySelector("dialog[open]");
EOF
)

# The preview of the house in المنصور, with its «طباعة».
export TO_PREVIEW="$UNTIL"$(one_line <<'EOF'
 const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("المنصور")));
 button("معاينة", card).click();
 await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => button("طباعة", d)));
 return true;
EOF
)

# The payments of the deal of __BUYER__, behind the office code, with __COUNT__ print buttons.
export TO_PAYMENTS="$UNTIL"$(one_line <<'EOF'
 if (!document.querySelector(".finance-table")) {
   document.querySelector("nav button[title=\"السعي والمقبوضات\"]").click();
   const access = await until(() => document.querySelector(".finance-table, dialog[open] input"));
   if (access.matches("input")) { type(access, "2468"); button("متابعة", access.closest("dialog")).click(); }
 }
 const row = await until(() => [...document.querySelectorAll(".finance-table tbody tr")].find((r) => r.textContent.includes("__BUYER__")));
 button("الدفعات", row).click();
 const dialog = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => button("طباعة الوصل", d)));
 return [...dialog.querySelectorAll("button")].filter((b) => b.textContent.trim() === "طباعة الوصل").length === __COUNT__;
EOF
)

# Whether the page holds a print (the receipt's frame or the property sheet).
export PRINTING='return Boolean(document.querySelector(".print-root, .print-host"));'

# The deal dialog of the house in الكرادة: answers the focused control's label and value.
export TO_DEAL="$UNTIL"$(one_line <<'EOF'
 const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("الكرادة")));
 button("إغلاق صفقة", card).click();
 await until(() => document.querySelector("dialog[open]"));
 await new Promise((r) => setTimeout(r, 300));
 const focused = document.activeElement;
 return { label: (focused.labels?.[0]?.textContent ?? focused.textContent ?? "").trim(), value: focused.value ?? null };
EOF
)
export FOCUSED_VALUE='const focused = document.activeElement; return { label: (focused.labels?.[0]?.textContent ?? "").trim(), value: focused.value ?? null };'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window
  new_office_signed_in "$SEED" "seeding the office"
  find_window

  # print_dialog WHAT: GTK'"'"'s print dialog shows (within 15 s); it is cancelled and the print ends.
  print_dialog() {
    local answer="" shown=""
    for _ in $(seq 1 150); do
      answer=$(ask native:dialogs)
      if jq -e ".value | map(select(.type == \"GtkPrintUnixDialog\")) | length == 1" <<<"$answer" >/dev/null; then
        shown=1
        break
      fi
      sleep 0.1
    done
    [ -n "$shown" ] || fail "$1: no print dialog after Ctrl+P: $answer"
    ask native:cancel >/dev/null
    for _ in $(seq 1 100); do
      [ "$(jq -r .value <<<"$(ask "$PRINTING")")" == false ] && return 0
      sleep 0.1
    done
    fail "$1: the print did not end once its dialog was cancelled"
  }
  # no_print WHAT: no print dialog shows and the page starts no print (waiting 2 s).
  no_print() {
    sleep 2
    local answer=$(ask native:dialogs)
    [ "$(jq ".value | length" <<<"$answer")" -eq 0 ] || fail "$1: a dialog showed after Ctrl+P: $answer"
    [ "$(jq -r .value <<<"$(ask "$PRINTING")")" == false ] || fail "$1: the page started a print after Ctrl+P"
  }
  key() { xdotool key --delay 0 "$1"; }
  for dims in "1232 752" "860 420"; do
    set -- $dims
    at="$1×$2"
    fit_page "$1" "$2"

    # Ctrl+P.
    ask_true "$CLOSED" "the directory at $at"
    key ctrl+p
    no_print "with no dialog open at $at"
    ask_true "$TO_PREVIEW" "the preview at $at"
    key ctrl+p
    print_dialog "the preview at $at"
    ask_true "$CLOSED" "closing the preview at $at"
    script=${TO_PAYMENTS/__BUYER__/علي حسن}
    ask_true "${script/__COUNT__/1}" "the payments with one receipt at $at"
    key ctrl+p
    print_dialog "the payments with one receipt at $at"
    ask_true "$CLOSED" "closing the payments at $at"
    script=${TO_PAYMENTS/__BUYER__/سارة كريم}
    ask_true "${script/__COUNT__/2}" "the payments with two receipts at $at"
    key ctrl+p
    no_print "the payments with two receipts at $at"
    ask_true "$CLOSED" "closing the payments at $at"

    # The deal dialog of a sale: its amount has the focus, and takes the keys.
    answer=$(ask "$TO_DEAL")
    jq -e ".value.label | startswith(\"سعر البيع النهائي\")" <<<"$answer" >/dev/null || fail "the deal dialog of a sale at $at opened with the focus on: $answer"
    key BackSpace
    after=$(ask "$FOCUSED_VALUE")
    jq -e ".value.label | startswith(\"سعر البيع النهائي\")" <<<"$after" >/dev/null || fail "the deal dialog at $at: the focus left the amount: $after"
    [ "$(jq -r .value.value <<<"$after")" != "$(jq -r .value.value <<<"$answer")" ] || fail "the deal dialog at $at: BackSpace did not edit the amount: $after"
    ask_true "$CLOSED" "closing the deal dialog at $at"
  done

  end_window
  echo "window keys test: ok"
'

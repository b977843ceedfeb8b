#!/usr/bin/env bash
# In the real window (WebKitGTK under Xvfb), the finance page's movement
# chart: opened, it shows this month's bar inside its box and a mark on each
# edge with months beyond it; a real Tab (xdotool) from its last choice
# brings the focus to it, with its ring, and a real arrow key scrolls it; the
# years chart shows this year and takes the focus the same way. At a page of
# 1232 x 752 and of 860 x 420. Positions are read through the window's test
# control pipe (HESTO_TEST_CONTROL, see shell/window/test_control.h).
# Usage: window_finance_chart.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool
window_scratch

# The office'"'"'s today (Asia/Baghdad), YYYY-MM-DD, as the page takes it; its year and month.
TODAY='const parts = Object.fromEntries(new Intl.DateTimeFormat("en", { timeZone: "Asia/Baghdad", year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(new Date()).map((p) => [p.type, p.value])); const today = parts.year + "-" + parts.month + "-" + parts.day; const year = Number(parts.year), month = Number(parts.month);'
export TODAY

# A sale with payments this year (a small one at the start of each month
# before this one, the largest this month) and one on the last day of last year.
export SEED="$CALL $TODAY"$(one_line <<'EOF'
 await call("access_authorize", { password: "2468", scope: "finance" });
 const sold = await call("property_save", { id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district: "المنصور", areaSqm: "200", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: "150000000.000", rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234567" } });
 await call("deal_close_public", { input: { mortgageYears: null, propertyId: sold.id, expectedVersion: sold.version, type: "sale", amount: "150000000.000", period: "monthly", buyer: "علي حسن", phone: "07712345678" }, operationId: crypto.randomUUID() });
 const deal = (await call("deals_list", {}))[0];
 await call("commission_update", { id: deal.id, input: { mode: "amount", value: "100000000", base: "0", months: 1, start: year + "-01-01", reason: "اتفاق", collection: "none", paid: null, noCommission: false }, operationId: crypto.randomUUID() });
 const paid = (date, amount) => call("receipt_create", { id: deal.id, amount, date, operationId: crypto.randomUUID() });
 for (let m = 1; m < month; m++) await paid(year + "-" + String(m).padStart(2, "0") + "-01", String(100000 * m));
 await paid(today, "9650000");
 await paid((year - 1) + "-12-31", "500000");
 await call("access_revoke", { scope: "finance" });
 return true;
EOF
)

# The page's side, installed once: window.hestoChart.
#  state(label): whether the bar labelled `label` shows whole inside the
#  chart's box, the edges with bars beyond them and the edges with a mark,
#  where the bars stand, and what has the focus (with its ring).
export INSTALL=$(one_line <<'EOF'
 window.hestoChart = {
   state: (label) => {
     const box = document.querySelector(".finance-chart");
     if (!box) return { missing: true };
     const left = box.getBoundingClientRect().left + box.clientLeft, right = left + box.clientWidth;
     const bars = [...box.querySelectorAll(".finance-bar")];
     const bar = bars.find((b) => b.querySelector(".finance-bar-label")?.textContent === label);
     const shown = bar?.getBoundingClientRect();
     const places = bars.map((b) => b.getBoundingClientRect());
     const focused = document.activeElement;
     const style = getComputedStyle(focused);
     return {
       bar: !shown ? "no bar " + label : shown.left >= left - 0.5 && shown.right <= right + 0.5 ? "in view" : label + " at " + Math.round(shown.left) + "-" + Math.round(shown.right) + ", the box shows " + Math.round(left) + "-" + Math.round(right),
       beyond: [...(places.some((p) => p.left < left - 0.5) ? ["left"] : []), ...(places.some((p) => p.right > right + 0.5) ? ["right"] : [])],
       marked: ["left", "right"].filter((side) => { const mark = box.parentElement.querySelector(".finance-chart-more." + side); return !!mark && mark.getClientRects().length > 0; }),
       places: places.map((p) => Math.round(p.left)).join(" "),
       focus: focused === box ? "the chart" : focused.tagName.toLowerCase() + " «" + (focused.getAttribute("aria-label") ?? focused.textContent ?? "").trim().slice(0, 30) + "»",
       ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
     };
   },
 };
 return true;
EOF
)

# The finance page (behind the office code) with its movement section open.
export TO_FINANCE="$UNTIL"$(one_line <<'EOF'
 if (!document.querySelector(".finance-table")) {
   document.querySelector("nav button[title=\"السعي والمقبوضات\"]").click();
   const access = await until(() => document.querySelector(".finance-table, dialog[open] input"));
   if (access.matches("input")) { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(access, "2468"); access.dispatchEvent(new Event("input", { bubbles: true })); button("متابعة", access.closest("dialog")).click(); }
   await until(() => document.querySelector(".finance-table"));
 }
 const movement = document.querySelector(".finance-movement");
 movement.open = false;
 await new Promise((r) => setTimeout(r, 100));
 movement.querySelector("summary").click();
 await until(() => document.querySelector(".finance-chart .finance-bar"));
 await new Promise((r) => setTimeout(r, 300));
 return true;
EOF
)

# CHOOSE: sets the panel's choice labelled __LABEL__ to __VALUE__ (when given), waits for a bar labelled __BAR__, focuses that choice.
export CHOOSE="$UNTIL"$(one_line <<'EOF'
 const panel = document.querySelector(".finance-movement section");
 const select = [...panel.querySelectorAll("select")].find((s) => s.labels?.[0]?.textContent.trim() === "__LABEL__");
 if ("__VALUE__" && select.value !== "__VALUE__") { select.value = "__VALUE__"; select.dispatchEvent(new Event("change", { bubbles: true })); }
 await until(() => [...document.querySelectorAll(".finance-chart .finance-bar-label")].some((l) => l.textContent === "__BAR__"));
 await new Promise((r) => setTimeout(r, 300));
 select.scrollIntoView({ block: "center" });
 select.focus();
 return document.activeElement === select;
EOF
)

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window
  new_office_signed_in "$SEED" "seeding the office"
  ask_true "$INSTALL" "the page side"
  today=$(jq -r .value <<<"$(ask "$TODAY return today;")")
  year=${today:0:4}
  months=("كانون الثاني" "شباط" "آذار" "نيسان" "أيار" "حزيران" "تموز" "آب" "أيلول" "تشرين الأول" "تشرين الثاني" "كانون الأول")
  this_month=${months[$((10#${today:5:2} - 1))]}

  find_window

  state() { ask "return hestoChart.state(\"$1\");"; }

  # choose LABEL VALUE BAR: the choice LABEL set to VALUE, the chart showing a bar BAR, the focus on the choice.
  choose() {
    local script="${CHOOSE//__LABEL__/$1}"
    script="${script//__VALUE__/$2}"
    answer=$(ask "${script//__BAR__/$3}")
    [ "$(jq -r .value <<<"$answer")" == true ] || fail "$where: choosing $2 in $1: $answer"
  }

  # state_until LABEL TEST: answer set to the state of LABEL once the jq TEST holds of it, or the last one read after 10 s.
  state_until() {
    for _ in $(seq 1 100); do
      answer=$(state "$1")
      jq -e "$2" <<<"$answer" >/dev/null && return 0
      sleep 0.1
    done
  }

  # tab_to_chart BAR: a real Tab from the focused choice focuses the chart with its ring; the bar BAR is in view.
  tab_to_chart() {
    xdotool key --delay 0 Tab
    state_until "$1" ".value.focus == \"the chart\" and .value.ring and .value.bar == \"in view\" and .value.marked == .value.beyond"
    [ "$(jq -r .value.focus <<<"$answer")" == "the chart" ] || fail "$where: Tab went to $(jq -r .value.focus <<<"$answer"), not to the chart"
    [ "$(jq -r .value.ring <<<"$answer")" == true ] || fail "$where: the focused chart shows no ring"
    [ "$(jq -r .value.bar <<<"$answer")" == "in view" ] || fail "$where: $(jq -r .value.bar <<<"$answer")"
    [ "$(jq -c .value.marked <<<"$answer")" == "$(jq -c .value.beyond <<<"$answer")" ] || fail "$where: marks on $(jq -c .value.marked <<<"$answer") where bars lie beyond $(jq -c .value.beyond <<<"$answer")"
  }

  for dims in "1232 752" "860 420"; do
    set -- $dims
    where="$1x$2"
    fit_page "$1" "$2"
    answer=$(ask "$TO_FINANCE")
    [ "$(jq -r .value <<<"$answer")" == true ] || fail "$where: the finance page: $answer"

    # The months of this year: this month in view, the twelve overflowing the box.
    answer=$(state "$this_month")
    [ "$(jq -r .value.bar <<<"$answer")" == "in view" ] || fail "$where: opened, $(jq -r .value.bar <<<"$answer")"
    [ "$(jq ".value.beyond | length" <<<"$answer")" -gt 0 ] || fail "$where: the twelve months fit the box: $answer"
    choose "السنة" "" "$this_month"
    tab_to_chart "$this_month"

    # A real arrow key towards the months beyond the edge scrolls the chart.
    before=$(jq -r .value.places <<<"$answer")
    if [ "$(jq -r ".value.beyond | index(\"right\")" <<<"$answer")" != null ]; then key=Right; else key=Left; fi
    xdotool key --delay 0 "$key"
    state_until "$this_month" ".value.places != \"$before\""
    [ "$(jq -r .value.places <<<"$answer")" != "$before" ] || fail "$where: the $key arrow did not scroll the chart"
    [ "$(jq -r .value.focus <<<"$answer")" == "the chart" ] || fail "$where: the $key arrow took the focus to $(jq -r .value.focus <<<"$answer")"

    # Last year: its last month with a value, December, in view.
    choose "السنة" "$((year - 1))" "كانون الأول"
    answer=$(state "كانون الأول")
    [ "$(jq -r .value.bar <<<"$answer")" == "in view" ] || fail "$where: last year, $(jq -r .value.bar <<<"$answer")"
    choose "السنة" "$year" "$this_month"

    # The years chart: this year in view, reached by Tab.
    choose "عرض حسب" "years" "$year"
    tab_to_chart "$year"
    choose "عرض حسب" "months" "$this_month"
    echo "the chart at $where: ok"
  done

  end_window
  echo "window finance chart test: ok"
'

#!/usr/bin/env bash
# The real window prints on the paper the print asks for, under Xvfb: a
# receipt on the 80 mm roll and on A5, and the property sheet on A4, each
# printed through the page's own buttons, the window's print dialog and GTK's
# "Print to File" printer, chosen and confirmed in that dialog through the test
# control pipe (HESTO_TEST_CONTROL, see shell/window/test_control.h). Each PDF
# is read back: its page size (pdfinfo), its Arabic text and where its text
# starts on the page (pdftotext), which is where the print's margins put it.
# (The engine's PDF gives no text for the figures set in the Latin figures'
# font, so the amounts are read in words.) The sheet's photo, portrait and
# landscape, is drawn full width, at most 70 mm high, cropped to fill its box
# (pdftoppm's pixels), and a sheet of two pages cuts none of its rows at the
# page break. Run at a page of 1232 x 752 and of 860 x 420.
# Usage: window_print.sh <hesto>   (KEEP_PDF=folder keeps the PDFs there)
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo xdotool pdfinfo pdftotext pdftoppm python3
window_scratch
mkdir "$work/pdf"

# Page scripts (bodies of async functions, one line each).
# A photo of nine horizontal bands in the strong hues of BANDS (below), drawn in the page.
PHOTO='const photo = async (width, height) => { const canvas = document.createElement("canvas"); canvas.width = width; canvas.height = height; const pen = canvas.getContext("2d"); ["rgb(220,30,30)", "rgb(240,140,0)", "rgb(220,200,0)", "rgb(30,170,60)", "rgb(0,170,170)", "rgb(30,80,220)", "rgb(130,40,200)", "rgb(210,30,160)", "rgb(140,70,10)"].forEach((colour, band) => { pen.fillStyle = colour; const top = Math.ceil((band * height) / 9); pen.fillRect(0, top, width, Math.ceil(((band + 1) * height) / 9) - top); }); const { id } = await call("media_begin", { name: "واجهة.png", mime: "image/png", role: "public" }); await call("media_chunk", { id, offset: 0, data: canvas.toDataURL("image/png").split(",")[1] }); await call("media_finish", { id }); return id; };'
# The office with its header, a sale with a payment of 2,500, a house listed
# for 275,000,000, and two houses with a portrait and a landscape photo.
export SEED="$CALL $PHOTO"' const house = (district, price, media = []) => ({ id: null, operationId: crypto.randomUUID(), input: { specifications: { propertyType: "house", district, areaSqm: "200", amenities: [], services: [] }, offer: { transactionType: "sale", askingPrice: price, rentPaymentPeriod: null }, ownerName: "مالك العقار", ownerPhone: "07701234567", media } }); await call("access_authorize", { password: "2468", scope: "finance" }); await call("office_save", { office: { name: "مكتب النور للعقارات", address: "بغداد - المنصور", phone: "07701112233", footer: "شكراً لتعاملكم معنا", initialized: true }, operationId: crypto.randomUUID() }); const sold = await call("property_save", house("المنصور", "150000000.000")); await call("deal_close_public", { input: { mortgageYears: null, propertyId: sold.id, expectedVersion: sold.version, type: "sale", amount: "150000000.000", period: "monthly", buyer: "علي حسن", phone: "07712345678" }, operationId: crypto.randomUUID() }); const deal = (await call("deals_list", {}))[0]; await call("commission_update", { id: deal.id, input: { mode: "amount", value: "3000000", base: "0", months: 1, start: "2026-01-01", reason: "اتفاق", collection: "partial", paid: "2500", noCommission: false }, operationId: crypto.randomUUID() }); await call("property_save", house("الكرادة", "275000000.000")); await call("property_save", house("الأعظمية", "180000000.000", [await photo(360, 480)])); await call("property_save", house("الجادرية", "320000000.000", [await photo(640, 360)])); await call("access_revoke", { scope: "finance" }); return true;'
# The receipt on the paper __PAPER__: the finance page (behind the office code), the payments of the sale, "طباعة الوصل".
export RECEIPT="$UNTIL"' localStorage.setItem("hesto-receipt-paper", "__PAPER__"); if (!document.querySelector(".finance-table")) { document.querySelector("nav button[title=\"السعي والمقبوضات\"]").click(); const access = await until(() => document.querySelector(".finance-table, dialog[open] input")); if (access.matches("input")) { type(access, "2468"); button("متابعة", access.closest("dialog")).click(); } } const row = await until(() => [...document.querySelectorAll(".finance-table tbody tr")].find((r) => r.textContent.includes("علي حسن"))); button("الدفعات", row).click(); const dialog = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => button("طباعة الوصل", d))); setTimeout(() => button("طباعة الوصل", dialog).click(), 200); return true;'
# The sheet of the house in __DISTRICT__ from its preview, with __ROWS__ more rows (1001, 1002, ...) added as it prints.
export SHEET="$UNTIL"' document.querySelector("nav button[title=\"دليل العقارات\"]").click(); const card = await until(() => [...document.querySelectorAll(".property-card")].find((c) => c.textContent.includes("__DISTRICT__"))); button("معاينة", card).click(); const preview = await until(() => [...document.querySelectorAll("dialog[open]")].find((d) => button("طباعة", d))); setTimeout(() => { button("طباعة", preview).click(); const rows = document.querySelector(".print-host .sheet-rows"); for (let i = 1; i <= __ROWS__; i++) { const row = document.createElement("div"); row.innerHTML = "<dt>سطر</dt><dd>قيمة " + (1000 + i) + "</dd>"; rows.append(row); } }, 200); return true;'
# Closes what the print left open once the print has ended.
export AFTER="$UNTIL"' await until(() => !document.querySelector(".print-root, .print-host")); for (const dialog of [...document.querySelectorAll("dialog[open]")].reverse()) { (button("إغلاق", dialog) ?? dialog.querySelector(".dialog-close")).click(); await new Promise((r) => setTimeout(r, 100)); } return document.querySelectorAll("dialog[open]").length;'

export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window

  new_office_signed_in
  ask_true "$SEED" "seeding the office"
  reload_page
  sign_in

  # print_to FILE: prints the open print dialog to FILE and waits for the PDF.
  print_to() {
    local state=""
    for _ in $(seq 1 100); do
      state=$(jq -r ".value // .error" <<<"$(ask "native:print-to-file $1")")
      [ "$state" == printing ] && break
      sleep 0.1
    done
    [ "$state" == printing ] || fail "the print dialog did not print to a file: $state $(ask "native:print-to-file $1")"
    for _ in $(seq 1 200); do
      pdfinfo "$1" >/dev/null 2>&1 && break
      sleep 0.1
    done
    answer=$(ask "$AFTER")
    [ "$(jq -r .value <<<"$answer")" == 0 ] || fail "after printing $1: $answer"
  }

  # check FILE PAGES WIDTH HEIGHT MARGIN-TOP MARGIN-RIGHT TEXT...: the number
  # of pages, the page size in points (a height of 0: any, the roll being as
  # long as the sheet measured, with little paper left below it), and where the text begins: at the top and
  # right margins (in millimetres), as the print asks.
  check() {
    local file="$1" pages="$2" width="$3" height="$4" top="$5" right="$6"
    shift 6
    [ -z "${KEEP_PDF:-}" ] || cp "$file" "$KEEP_PDF"/
    python3 - "$file" "$pages" "$width" "$height" "$top" "$right" "$@" <<PY || fail "$(basename "$file")"
import re, subprocess, sys, unicodedata
file, pages, (width, height, top, right) = sys.argv[1], int(sys.argv[2]), map(float, sys.argv[3:7])
texts = sys.argv[7:]
info = subprocess.run(["pdfinfo", file], capture_output=True, text=True, check=True).stdout
w, h = map(float, re.search(r"Page size:\s+([\d.]+) x ([\d.]+)", info).groups())
fault = []
printed = int(re.search(r"Pages:\s+(\d+)", info).group(1))
if printed != pages:
    fault.append(f"{printed} pages where {pages} were asked")
if abs(w - width) > 1.5 or (height and abs(h - height) > 1.5):
    fault.append(f"page {w:.0f} x {h:.0f} pt where {width:.0f} x {height or h:.0f} was asked")
# The engine writes Arabic in its presentation forms, between direction marks.
text = subprocess.run(["pdftotext", "-layout", file, "-"], capture_output=True, text=True, check=True).stdout
text = re.sub("[\u200e\u200f\u202a-\u202e\u2066-\u2069]", "", unicodedata.normalize("NFKC", text))
text = re.sub("[ \t]+", " ", text)
fault += [f"no {t!r} in its text" for t in texts if t not in text]
bbox = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", file, "-"], capture_output=True, text=True, check=True).stdout
words = [tuple(map(float, m)) for m in re.findall(r"xMin=\"([\d.]+)\" yMin=\"([\d.]+)\" xMax=\"([\d.]+)\" yMax=\"([\d.]+)\"", bbox)]
if not words:
    fault.append("no text on its first page")
else:
    mm = 72 / 25.4
    right_edge = max(word[2] for word in words)
    top_edge = min(word[1] for word in words)
    if abs((w - right_edge) - right * mm) > 3:
        fault.append(f"text ends {(w - right_edge) / mm:.1f} mm from the right edge where the margin is {right:g} mm")
    if top_edge < top * mm - 1 or top_edge > top * mm + 12:
        fault.append(f"text starts {top_edge / mm:.1f} mm from the top where the margin is {top:g} mm")
# The roll is as long as its sheet: below the last text, its bottom margin
# of 8 mm and a few millimetres to spare, no more.
if not height:
    last = subprocess.run(["pdftotext", "-bbox", "-f", str(printed), "-l", str(printed), file, "-"], capture_output=True, text=True, check=True).stdout
    bottoms = [float(m) for m in re.findall(r"yMax=\"([\d.]+)\"", last)]
    if bottoms and (h - max(bottoms)) / (72 / 25.4) > 16:
        fault.append(f"{(h - max(bottoms)) / (72 / 25.4):.1f} mm of paper below the last text")
if fault:
    print(file.split("/")[-1] + ": " + "; ".join(fault), file=sys.stderr)
    sys.exit(1)
PY
  }

  # photo FILE SHAPE: the photo on the first page (its pixels told by their
  # strong hues, at 72 dots to the inch) is drawn full width (182 mm), at most
  # 70 mm high, filling its box, and cropped: the middle band of the nine
  # shows, the first and the last are cut away.
  photo() {
    python3 - "$1" "$2" <<PY || fail "$(basename "$1")"
import re, subprocess, sys
file, shape = sys.argv[1], sys.argv[2]
name = file.split("/")[-1]
ppm = subprocess.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", file], capture_output=True, check=True).stdout
head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
width, height, start = int(head.group(1)), int(head.group(2)), head.end()
bands = [(220, 30, 30), (240, 140, 0), (220, 200, 0), (30, 170, 60), (0, 170, 170), (30, 80, 220), (130, 40, 200), (210, 30, 160), (140, 70, 10)]
def hue(x, y):
    at = start + (y * width + x) * 3
    rgb = ppm[at:at + 3]
    return rgb if max(rgb) - min(rgb) > 90 else None
spots = [(x, y) for y in range(height) for x in range(width) if hue(x, y)]
if not spots:
    print(f"{name}: no photo on its first page", file=sys.stderr)
    sys.exit(1)
left, right = min(x for x, _ in spots), max(x for x, _ in spots)
top, bottom = min(y for _, y in spots), max(y for _, y in spots)
area = (right - left + 1) * (bottom - top + 1)
counts = [0] * len(bands)
for x, y in spots:
    if left <= x <= right and top <= y <= bottom:
        rgb = hue(x, y)
        far = [sum((a - b) ** 2 for a, b in zip(band, rgb)) for band in bands]
        if min(far) < 80 ** 2:
            counts[far.index(min(far))] += 1
shown = [band for band, count in enumerate(counts) if count > area * 0.005]
mm = 25.4 / 72
w, h, filled = (right - left + 1) * mm, (bottom - top + 1) * mm, len(spots) / area
seen = f"{shape} photo {w:.1f} x {h:.1f} mm, {filled:.1%} filled, bands {shown}"
fault = []
if abs(w - 182) > 1.5:
    fault.append("not full width")
if h > 70.5 or h < 68.5:
    fault.append("not 70 mm high")
if filled < 0.98:
    fault.append("its box not filled")
if 4 not in shown or 0 in shown or 8 in shown:
    fault.append("not cropped to its middle")
if fault:
    print(f"{name}: {seen}: " + ", ".join(fault), file=sys.stderr)
    sys.exit(1)
PY
  }

  # rows_whole FILE PAGES FIRST LAST: FILE has PAGES pages, and each added row
  # (FIRST to LAST) prints whole on one of them. A row cut by a page break
  # leaves parts on both pages: its text printed twice, or reaching into a
  # margin (pdftotext -bbox), or, where the break falls below its text, its
  # bottom edge (the rule under each row) printed at the top of the next
  # page, above the first text there (its pixels, pdftoppm). The footer too.
  rows_whole() {
    [ -z "${KEEP_PDF:-}" ] || cp "$1" "$KEEP_PDF"/
    python3 - "$@" <<PY || fail "$(basename "$1")"
import re, subprocess, sys, unicodedata
file, pages, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
bbox = subprocess.run(["pdftotext", "-bbox", file, "-"], capture_output=True, text=True, check=True).stdout
words, page, height = [], 0, 0
for line in bbox.splitlines():
    if "<page " in line:
        page += 1
        height = float(re.search(r"height=\"([\d.]+)\"", line).group(1))
    m = re.search(r"yMin=\"([\d.]+)\" xMax=\"[\d.]+\" yMax=\"([\d.]+)\">(.*)</word>", line)
    if m:
        text = re.sub("[\u200e\u200f\u202a-\u202e\u2066-\u2069]", "", unicodedata.normalize("NFKC", m.group(3)))
        words.append((page, text, float(m.group(1)), float(m.group(2)), height))
margin = 14 * 72 / 25.4
fault = [] if page == pages else [f"{page} pages where {pages} were asked"]
for text in [str(n) for n in range(first, last + 1)] + ["لتعاملكم"]:
    found = [w for w in words if w[1] in (text, text[::-1])]
    if len(found) != 1:
        fault.append(f"{text} printed {len(found)} times" + "".join(f" (page {w[0]}, {w[2]:.1f}-{w[3]:.1f} pt)" for w in found))
    elif found[0][2] < margin - 1 or found[0][3] > found[0][4] - margin + 1:
        w = found[0]
        fault.append(f"{text} at {w[2]:.1f}-{w[3]:.1f} pt on page {w[0]}, outside its margins")
dpi = 144
for number in range(2, page + 1):
    first = min(w[2] for w in words if w[0] == number)
    ppm = subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(number), "-l", str(number), file], capture_output=True, check=True).stdout
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    width, start = int(head.group(1)), head.end()
    left, right = round(margin * dpi / 72), round(width - margin * dpi / 72)
    for y in range(round(margin * dpi / 72) - 2, int(first * dpi / 72)):
        row = ppm[start + (y * width + left) * 3:start + (y * width + right) * 3]
        if sum(1 for x in range(0, len(row), 3) if min(row[x:x + 3]) < 245) > (right - left) / 2:
            fault.append(f"a row cut by the break above page {number}: its bottom edge at {y * 72 / dpi:.1f} pt, above the text there at {first:.1f} pt")
            break
if fault:
    print(file.split("/")[-1] + ": " + "; ".join(fault), file=sys.stderr)
    sys.exit(1)
PY
  }

  sheet() {
    local script="${SHEET/__DISTRICT__/$1}"
    answer=$(ask "${script/__ROWS__/$2}")
    [ "$(jq -r .value <<<"$answer")" == true ] || fail "property sheet of $1: $answer"
  }

  for size in "1232 752" "860 420"; do
    page_size $size
    name=${size/ /x}
    answer=$(ask "${RECEIPT/__PAPER__/80mm}")
    [ "$(jq -r .value <<<"$answer")" == true ] || fail "80 mm receipt: $answer"
    print_to "$WORK/pdf/receipt-80mm-$name.pdf"
    check "$WORK/pdf/receipt-80mm-$name.pdf" 1 226.77 0 4 4 "مكتب النور للعقارات" "وصل قبض" "فقط ألفان وخمسمائة دينار عراقي لا غير"

    answer=$(ask "${RECEIPT/__PAPER__/a5}")
    [ "$(jq -r .value <<<"$answer")" == true ] || fail "A5 receipt: $answer"
    print_to "$WORK/pdf/receipt-a5-$name.pdf"
    check "$WORK/pdf/receipt-a5-$name.pdf" 1 419.53 595.28 10 10 "مكتب النور للعقارات" "وصل قبض" "فقط ألفان وخمسمائة دينار عراقي لا غير"

    sheet "الكرادة" 0
    print_to "$WORK/pdf/sheet-$name.pdf"
    check "$WORK/pdf/sheet-$name.pdf" 1 595.28 841.89 14 14 "رقم العقار" "السعر المعلن" "275,000,000" "دار سكنية في الكرادة"

    sheet "الأعظمية" 0
    print_to "$WORK/pdf/sheet-portrait-$name.pdf"
    check "$WORK/pdf/sheet-portrait-$name.pdf" 1 595.28 841.89 14 14 "دار سكنية في" "180,000,000"
    photo "$WORK/pdf/sheet-portrait-$name.pdf" portrait
    sheet "الجادرية" 0
    print_to "$WORK/pdf/sheet-landscape-$name.pdf"
    check "$WORK/pdf/sheet-landscape-$name.pdf" 1 595.28 841.89 14 14 "دار سكنية في" "320,000,000"
    photo "$WORK/pdf/sheet-landscape-$name.pdf" landscape

    # A sheet of two pages: its own rows and 60 more.
    sheet "الكرادة" 60
    print_to "$WORK/pdf/sheet-long-$name.pdf"
    rows_whole "$WORK/pdf/sheet-long-$name.pdf" 2 1001 1060
  done

  end_window
  echo "window print test: ok"
'

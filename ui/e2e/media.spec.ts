/**
 * Photos, videos and owner documents on the property pages, through the test
 * host against the real back end: uploads from the new-property page and the
 * editor (a file of several pieces among them), card thumbnails, the gallery
 * and its full-size viewer, a video that plays and seeks, documents behind
 * the owner grant, and saved copies answered through the test host's dialogs.
 *
 * The photos are PNG files made here; the video is a small VP8 WebM clip
 * (e2e/media/clip.webm, made with GStreamer's videotestsrc, vp8enc and
 * webmmux), which Debian's Chromium plays without proprietary codecs.
 */
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { FileChooser, Page } from '@playwright/test';
import { isolateNumbers } from '../src/text/isolate';
import { CODE, expect, type Host, passRules, prepareOffice, signIn, test } from './fixtures';
import { png } from './pictures';

const SHOTS = path.join(import.meta.dirname, '..', 'test-results', 'media');
const CLIP = readFileSync(path.join(import.meta.dirname, 'media', 'clip.webm'));
const MiB = 1_048_576;

const BIG = png(900, 600, [0, 0, 0], true); // more than 1 MiB: sent in two pieces
const SMALL = png(640, 360, [40, 120, 200]);
const DOCUMENT = png(300, 400, [230, 220, 180]);

const sha = (bytes: Buffer | Uint8Array) => createHash('sha256').update(bytes).digest('hex');

async function openOffice(page: Page, host: Host): Promise<void> {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
}

let seq = 0;
async function saveProperty(host: Host, district: string): Promise<string> {
  seq += 1;
  const answer = (await host.call('property_save', {
    id: null,
    input: {
      specifications: { propertyType: 'house', district, areaSqm: '200', amenities: [], services: [] },
      offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
      ownerName: 'مالك',
      ownerPhone: '07701234567',
    },
    operationId: `00000000-0000-4000-8000-${String(seq).padStart(12, '0')}`,
  })) as { id: string };
  return answer.id;
}

interface Listed {
  properties: Array<{ id: string; specifications: Record<string, unknown> }>;
  media: Record<string, Array<{ id: string; name: string; kind: string }>>;
}

const list = (host: Host) => host.call('properties_list') as Promise<Listed>;

/** The bytes the media scheme answers for an address, from the page (its session). */
async function fetchFromPage(page: Page, url: string): Promise<{ status: number; type: string; bytes: number[] }> {
  return page.evaluate(async (address) => {
    const response = await fetch(address, { cache: 'no-store' });
    return { status: response.status, type: response.headers.get('content-type') ?? '', bytes: [...new Uint8Array(await response.arrayBuffer())] };
  }, url);
}

/** Queues the next native dialog's answer in the test host. */
async function answerDialog(host: Host, answer: string | null): Promise<void> {
  const response = await fetch(`${host.url}/test/dialog`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ answer }) });
  expect(response.ok).toBe(true);
}

/** Nothing wider than the window, and the dialog's content not cut sideways. */
async function nothingCut(page: Page): Promise<void> {
  const over = await page.evaluate(() => {
    const dialog = document.querySelector('dialog[open]') as HTMLElement | null;
    const box = dialog?.getBoundingClientRect();
    return {
      doc: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      dialog: dialog ? dialog.scrollWidth - dialog.clientWidth : 0,
      left: box ? box.left : 0,
      right: box ? window.innerWidth - box.right : 0,
    };
  });
  expect(over.doc).toBeLessThanOrEqual(0);
  expect(over.dialog).toBeLessThanOrEqual(0);
  expect(over.left).toBeGreaterThanOrEqual(0);
  expect(over.right).toBeGreaterThanOrEqual(0);
}

/**
 * Adds files the way the user does: through the picker's button, which
 * carries the picker's own label, and the file chooser it opens. (The hidden
 * file input, which a screen reader would also call a button, does not count.)
 */
async function pick(page: Page, picker: string, files: Parameters<FileChooser['setFiles']>[0]): Promise<void> {
  const button = page.getByRole('button', { name: picker }).and(page.locator('button'));
  await expect(button, `the button named «${picker}»`).toBeVisible();
  const chooser = page.waitForEvent('filechooser');
  await button.click();
  await (await chooser).setFiles(files);
}

/** Counts the upload operations the page sends from now on. */
function countUploads(page: Page): Record<string, number> {
  const counts: Record<string, number> = {};
  page.on('request', (request) => {
    const match = /"command":"(media_[a-z]+)"/.exec(request.postData() ?? '');
    if (request.url().endsWith('/ipc/hesto_call') && match) counts[match[1]!] = (counts[match[1]!] ?? 0) + 1;
  });
  return counts;
}

test('a new property with photos, a video and owner documents, each added through the picker named for it: thumbnails, gallery, viewer, documents behind the grant and saved copies', async ({ page, host }) => {
  test.setTimeout(240_000);
  expect(BIG.length).toBeGreaterThan(MiB);
  const out = mkdtempSync(path.join(tmpdir(), 'hesto-media-out-'));
  try {
    await openOffice(page, host);
    const uploads = countUploads(page);
    await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
    await expect(page.getByRole('heading', { name: 'إضافة عقار' })).toBeVisible();
    await page.getByLabel('الحي / المنطقة').fill('العرصات');
    await page.getByLabel('المساحة (م²)').fill('300');
    await page.getByLabel('السعر المعلن (د.ع)').fill('300000000');
    await page.getByLabel('اسم المالك').fill('علي حسن');
    await page.getByLabel('رقم هاتف المالك').fill('07701112233');

    await pick(page, 'اختيار صور أو فيديوهات العقار', [
      { name: 'كبيرة.png', mimeType: 'image/png', buffer: BIG },
      { name: 'clip.webm', mimeType: 'video/webm', buffer: CLIP },
      { name: 'IMG_7.heic', mimeType: 'image/heic', buffer: Buffer.from('not really') },
      { name: 'واجهة.png', mimeType: 'image/png', buffer: SMALL },
    ]);
    await expect(page.getByRole('alert').filter({ hasText: 'لم يُضف: IMG_7.heic. يقبل البرنامج الصور والفيديو فقط.' })).toBeVisible();
    const publicList = page.getByRole('list', { name: 'صور وفيديوهات العقار' });
    await expect(publicList.getByRole('listitem')).toHaveCount(3);
    await expect(publicList.getByRole('listitem').first().getByRole('button', { name: 'صورة الغلاف' })).toBeDisabled();
    // The small photo becomes the cover: it moves to the front.
    await publicList.getByRole('listitem').filter({ hasText: 'واجهة.png' }).getByRole('button', { name: 'تعيين كغلاف' }).click();
    await expect(publicList.getByRole('listitem').first()).toContainText('واجهة.png');

    await pick(page, 'إضافة صور السند والهويات', [
      { name: 'سند.png', mimeType: 'image/png', buffer: DOCUMENT },
      { name: 'clip.webm', mimeType: 'video/webm', buffer: CLIP },
    ]);
    await expect(page.getByRole('alert').filter({ hasText: 'لم يُضف: clip.webm. تقبل المستندات الخاصة الصور فقط.' })).toBeVisible();
    await expect(page.getByRole('list', { name: 'المستندات الخاصة' }).getByRole('listitem')).toHaveCount(1);
    // Nothing is uploaded before the save.
    expect(uploads.media_begin ?? 0).toBe(0);
    for (const [w, h] of [[1920, 1080], [860, 420]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await publicList.scrollIntoViewIfNeeded();
      await nothingCut(page);
      const main = await page.evaluate(() => {
        const element = document.querySelector('.workspace-main') as HTMLElement | null;
        return element ? element.scrollWidth - element.clientWidth : 0;
      });
      expect(main).toBeLessThanOrEqual(0);
      await page.screenshot({ path: path.join(SHOTS, `editor-media-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 740 });

    await page.getByRole('button', { name: 'حفظ العقار' }).dblclick();
    await expect(page.getByText(isolateNumbers('تمت إضافة العقار.'))).toBeVisible({ timeout: 40_000 });
    expect(uploads.media_begin).toBe(4);
    expect(uploads.media_finish).toBe(4);
    expect(uploads.media_chunk).toBe(5);
    expect(uploads.media_cancel ?? 0).toBe(0);

    const listed = await list(host);
    expect(listed.properties).toHaveLength(1);
    const property = listed.properties[0]!;
    expect(property.specifications.district).toBe('العرصات');
    const media = listed.media[property.id]!;
    expect(media.map((m) => [m.name, m.kind])).toEqual([
      ['واجهة.png', 'image'],
      ['كبيرة.png', 'image'],
      ['clip.webm', 'video'],
    ]);
    const originals = [SMALL, BIG, CLIP];
    for (const [i, item] of media.entries()) {
      const served = await fetchFromPage(page, `/media/${item.id}`);
      expect(served.status).toBe(200);
      expect(sha(Buffer.from(served.bytes)), item.name).toBe(sha(originals[i]!));
    }

    // The card shows the cover's card thumbnail.
    const card = page.locator('.property-card', { hasText: 'دار سكنية في العرصات' });
    const cover = card.locator('img').first();
    await expect(cover).toHaveAttribute('src', `/media/${media[0]!.id}?size=card`);
    await expect.poll(() => cover.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBeGreaterThan(0);
    const thumb = await fetchFromPage(page, `/media/${media[0]!.id}?size=card`);
    expect(thumb.type).toBe('image/jpeg');

    // The owner's documents are served only with the owner grant.
    await host.call('access_authorize', { password: CODE, scope: `owner:${property.id}` });
    const owner = (await host.call('property_owner', { id: property.id })) as { files: Array<{ id: string; name: string }> };
    await host.call('access_revoke', { scope: `owner:${property.id}` });
    expect(owner.files.map((f) => f.name)).toEqual(['سند.png']);
    const documentUrl = `/media/${owner.files[0]!.id}`;
    expect((await fetchFromPage(page, documentUrl)).status).toBe(403);
    await card.getByRole('button', { name: 'تعديل' }).click();
    await page.getByRole('button', { name: 'عرض بيانات المالك' }).click();
    const access = page.getByRole('dialog', { name: 'بيانات المالك' });
    await access.getByLabel('رمز المكتب').fill(CODE);
    await access.getByRole('button', { name: 'متابعة' }).click();
    await expect(page.getByRole('list', { name: 'المستندات الخاصة' }).getByRole('listitem')).toHaveText(/سند\.png/);
    const granted = await fetchFromPage(page, documentUrl);
    expect(granted.status).toBe(200);
    expect(sha(Buffer.from(granted.bytes))).toBe(sha(DOCUMENT));
    // The stored public media are listed in the editor, cover first.
    await expect(page.getByRole('list', { name: 'صور وفيديوهات العقار' }).getByRole('listitem')).toHaveCount(3);
    await page.getByRole('button', { name: 'تراجع' }).click();
    await expect(page.getByRole('heading', { name: 'دليل العقارات' })).toBeVisible();
    await expect.poll(async () => (await fetchFromPage(page, documentUrl)).status).toBe(403);

    // The gallery in the preview: the preview thumbnail, then the viewer with the full file.
    await card.getByRole('button', { name: 'معاينة' }).click();
    const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
    const gallery = preview.getByRole('region', { name: 'دار سكنية في العرصات' });
    const shown = gallery.getByRole('img', { name: 'صورة 1 من 3: دار سكنية في العرصات' });
    await expect(shown).toHaveAttribute('src', `/media/${media[0]!.id}?size=preview`);
    await expect.poll(() => shown.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBeGreaterThan(0);
    await expect(gallery.getByText('صورة · 1 / 3')).toBeVisible();
    for (const [w, h] of [[1920, 1080], [860, 420]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await nothingCut(page);
      await page.screenshot({ path: path.join(SHOTS, `gallery-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 740 });

    // One copy through the save dialog.
    mkdirSync(path.join(out, 'one'));
    const copyPath = path.join(out, 'one', 'نسخة.png');
    await answerDialog(host, copyPath);
    await gallery.getByRole('link', { name: 'حفظ' }).click();
    await expect(gallery.getByText('حُفظت نسخة من الملف.')).toBeVisible();
    expect(sha(readFileSync(copyPath))).toBe(sha(SMALL));
    // A cancelled dialog says nothing.
    await answerDialog(host, null);
    await gallery.getByRole('link', { name: 'حفظ' }).click();
    await expect(gallery.getByText('حُفظت نسخة من الملف.')).toBeHidden();

    // All photos into a chosen folder.
    const folder = path.join(out, 'all');
    mkdirSync(folder);
    await answerDialog(host, folder);
    await preview.getByRole('button', { name: 'حفظ الصور' }).click();
    await expect(preview.getByText(isolateNumbers('حُفظت صور العقار (2) في المجلد المختار.'))).toBeVisible();
    const saved = readdirSync(folder).sort();
    expect(saved).toHaveLength(2);
    expect(saved.every((name) => /^HESTO-.+-0[12]\.png$/.test(name))).toBe(true);
    expect(saved.map((name) => sha(readFileSync(path.join(folder, name))))).toEqual([sha(SMALL), sha(BIG)]);

    // The viewer: the full-size file, its own-size view, then the video.
    await gallery.getByRole('button', { name: 'عرض مكبّر' }).click();
    const viewer = page.getByRole('dialog', { name: 'عرض الصورة بالحجم الكامل' });
    await expect(viewer.getByRole('region', { name: 'الملف كاملاً دون قص' }).getByRole('img')).toHaveAttribute('src', `/media/${media[0]!.id}`);
    await expect(viewer.getByText('1 / 3')).toBeVisible();
    await viewer.getByRole('button', { name: 'التالي' }).click();
    const full = viewer.getByRole('region', { name: 'الملف كاملاً دون قص' }).getByRole('img');
    await expect(full).toHaveAttribute('src', `/media/${media[1]!.id}`);
    await expect.poll(() => full.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(900);
    for (const [w, h] of [[1920, 1080], [860, 420]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await nothingCut(page);
      // The fitted image stays inside the window.
      const box = (await full.boundingBox())!;
      expect(box.y + box.height).toBeLessThanOrEqual(h + 1);
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(w);
      await page.screenshot({ path: path.join(SHOTS, `viewer-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 740 });
    await viewer.getByRole('button', { name: 'الحجم الأصلي' }).click();
    await expect(viewer.getByRole('region', { name: 'الصورة بحجمها الأصلي؛ مرّر لاستعراض التفاصيل' })).toBeVisible();
    await viewer.getByRole('button', { name: 'التالي' }).click();
    const videoViewer = page.getByRole('dialog', { name: 'عرض الفيديو بالحجم الكامل' });
    await expect(videoViewer.getByText('3 / 3')).toBeVisible();
    await expect(videoViewer.getByRole('button', { name: 'التالي' })).toHaveAttribute('aria-disabled', 'true');
    const video = videoViewer.locator('video');
    await expect(video).toHaveAttribute('src', `/media/${media[2]!.id}`);
    const played = await video.evaluate(async (element: HTMLVideoElement) => {
      element.muted = true;
      await element.play();
      await new Promise<void>((resolve) => {
        const check = () => (element.currentTime > 0.2 ? resolve() : requestAnimationFrame(check));
        check();
      });
      const duration = element.duration;
      element.pause();
      element.currentTime = 2.5;
      await new Promise((resolve) => element.addEventListener('seeked', resolve, { once: true }));
      return { duration, position: element.currentTime, error: element.error?.code ?? 0 };
    });
    expect(played.error).toBe(0);
    expect(played.duration).toBeGreaterThan(3);
    expect(played.position).toBeCloseTo(2.5, 1);
    for (const [w, h] of [[1920, 1080], [860, 420]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await nothingCut(page);
      await page.screenshot({ path: path.join(SHOTS, `viewer-video-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: 1200, height: 740 });
    // Closing the viewer hands the position back to the gallery's video.
    await videoViewer.getByRole('button', { name: 'إغلاق النافذة' }).click();
    await expect(gallery.getByText('فيديو · 3 / 3')).toBeVisible();
    await expect.poll(() => gallery.locator('video').evaluate((element: HTMLVideoElement) => element.currentTime)).toBeCloseTo(2.5, 1);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test('the editor adds a photo of several pieces to a stored property; a closed window during an upload leaves no media', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openOffice(page, host);
  const id = await saveProperty(host, 'الكاظمية');
  await page.reload();
  await signIn(page);
  await passRules(page);
  const uploads = countUploads(page);
  const card = page.locator('.property-card', { hasText: 'دار سكنية في الكاظمية' });
  await card.getByRole('button', { name: 'تعديل' }).click();
  await expect(page.getByRole('heading', { name: 'تعديل العقار' })).toBeVisible();
  await pick(page, 'اختيار صور أو فيديوهات العقار', [
    { name: 'big.png', mimeType: 'image/png', buffer: BIG },
    { name: 'clip.webm', mimeType: 'video/webm', buffer: CLIP },
  ]);
  const items = page.getByRole('list', { name: 'صور وفيديوهات العقار' }).getByRole('listitem');
  await expect(items).toHaveCount(2);
  await items.filter({ hasText: 'clip.webm' }).getByRole('button', { name: 'إزالة من المسودة' }).click();
  await expect(items).toHaveCount(1);
  await page.getByRole('button', { name: 'حفظ التعديلات' }).click();
  await expect(page.getByText(isolateNumbers('تم حفظ التعديلات.'))).toBeVisible({ timeout: 40_000 });
  expect(uploads).toMatchObject({ media_begin: 1, media_chunk: 2, media_finish: 1 });
  const stored = (await list(host)).media[id]!;
  expect(stored.map((m) => m.name)).toEqual(['big.png']);
  expect(sha(Buffer.from((await fetchFromPage(page, `/media/${stored[0]!.id}`)).bytes))).toBe(sha(BIG));
  await expect(card.locator('img').first()).toHaveAttribute('src', `/media/${stored[0]!.id}?size=card`);

  // A new property whose upload is under way when the window goes away.
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await page.getByLabel('الحي / المنطقة').fill('الشعلة');
  await page.getByLabel('المساحة (م²)').fill('150');
  await page.getByLabel('السعر المعلن (د.ع)').fill('90000000');
  await page.getByLabel('اسم المالك').fill('حسين');
  await page.getByLabel('رقم هاتف المالك').fill('07709998877');
  await pick(page, 'اختيار صور أو فيديوهات العقار', [{ name: 'big.png', mimeType: 'image/png', buffer: BIG }]);
  // The second piece is held back until the window has closed.
  let holding!: () => void;
  const held = new Promise<void>((resolve) => {
    holding = resolve;
  });
  await page.route('**/ipc/hesto_call', async (route) => {
    const body = route.request().postData() ?? '';
    if (body.includes('"command":"media_chunk"') && body.includes('"offset":1048576')) {
      holding();
      await new Promise((resolve) => page.once('close', resolve));
      return;
    }
    await route.continue();
  });
  await page.getByRole('button', { name: 'حفظ العقار' }).click();
  await held;
  await page.close();
  const after = await list(host);
  expect(after.properties.map((p) => p.specifications.district)).toEqual(['الكاظمية']);
  expect(Object.values(after.media).flat().map((m) => m.name)).toEqual(['big.png']);
});

test('a kept draft keeps its picked files: resumed after leaving, they upload on the save', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openOffice(page, host);
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await page.getByLabel('الحي / المنطقة').fill('الغزالية');
  await pick(page, 'اختيار صور أو فيديوهات العقار', [
    { name: 'كبيرة.png', mimeType: 'image/png', buffer: BIG },
    { name: 'clip.webm', mimeType: 'video/webm', buffer: CLIP },
  ]);
  await pick(page, 'إضافة صور السند والهويات', [{ name: 'هوية.png', mimeType: 'image/png', buffer: DOCUMENT }]);
  await expect(page.getByText(isolateNumbers('حُفظت المسودة على هذا الجهاز'))).toBeVisible();
  await page.getByRole('button', { name: 'دليل العقارات' }).click();
  await page.getByRole('dialog', { name: 'العقار لم يُضف بعد' }).getByRole('button', { name: 'متابعة لاحقاً' }).click();
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await page.getByRole('button', { name: 'استكمال المسودة' }).click();
  await expect(page.getByRole('list', { name: 'صور وفيديوهات العقار' }).getByRole('listitem')).toHaveCount(2);
  await expect(page.getByRole('list', { name: 'المستندات الخاصة' }).getByRole('listitem')).toHaveText(/هوية\.png/);
  await page.getByLabel('المساحة (م²)').fill('180');
  await page.getByLabel('السعر المعلن (د.ع)').fill('120000000');
  await page.getByLabel('اسم المالك').fill('كريم');
  await page.getByLabel('رقم هاتف المالك').fill('07801234567');
  await page.getByRole('button', { name: 'حفظ العقار' }).click();
  await expect(page.getByText(isolateNumbers('تمت إضافة العقار.'))).toBeVisible({ timeout: 40_000 });
  const listed = await list(host);
  const id = listed.properties[0]!.id;
  const media = listed.media[id]!;
  expect(media.map((m) => m.name)).toEqual(['كبيرة.png', 'clip.webm']);
  expect(sha(Buffer.from((await fetchFromPage(page, `/media/${media[0]!.id}`)).bytes))).toBe(sha(BIG));
  expect(sha(Buffer.from((await fetchFromPage(page, `/media/${media[1]!.id}`)).bytes))).toBe(sha(CLIP));
  await host.call('access_authorize', { password: CODE, scope: `owner:${id}` });
  const owner = (await host.call('property_owner', { id })) as { files: Array<{ id: string; name: string }> };
  expect(owner.files.map((f) => f.name)).toEqual(['هوية.png']);
  expect(sha(Buffer.from((await fetchFromPage(page, `/media/${owner.files[0]!.id}`)).bytes))).toBe(sha(DOCUMENT));
});

test('a refused piece cancels its upload once and fails the save; the next save uploads afresh', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openOffice(page, host);
  const uploads = countUploads(page);
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await page.getByLabel('الحي / المنطقة').fill('البياع');
  await page.getByLabel('المساحة (م²)').fill('120');
  await page.getByLabel('السعر المعلن (د.ع)').fill('80000000');
  await page.getByLabel('اسم المالك').fill('سامي');
  await page.getByLabel('رقم هاتف المالك').fill('07705554433');
  await pick(page, 'اختيار صور أو فيديوهات العقار', [{ name: 'big.png', mimeType: 'image/png', buffer: BIG }]);
  // The second piece reaches the back end with a wrong offset, which it refuses.
  await page.route('**/ipc/hesto_call', async (route) => {
    const body = route.request().postData() ?? '';
    if (body.includes('"command":"media_chunk"') && body.includes('"offset":1048576')) {
      await route.continue({ postData: body.replace('"offset":1048576', '"offset":7') });
      return;
    }
    await route.continue();
  });
  await page.getByRole('button', { name: 'حفظ العقار' }).click();
  await expect(page.locator('.property-editor').getByRole('alert')).toBeVisible({ timeout: 40_000 });
  await expect.poll(() => uploads.media_cancel ?? 0).toBe(1);
  expect(uploads).toMatchObject({ media_begin: 1, media_chunk: 2 });
  expect(uploads.media_finish ?? 0).toBe(0);
  expect((await list(host)).properties).toHaveLength(0);

  await page.unroute('**/ipc/hesto_call');
  await page.getByRole('button', { name: 'حفظ العقار' }).click();
  await expect(page.getByText(isolateNumbers('تمت إضافة العقار.'))).toBeVisible({ timeout: 40_000 });
  expect(uploads).toMatchObject({ media_begin: 2, media_chunk: 4, media_finish: 1, media_cancel: 1 });
  const listed = await list(host);
  const stored = listed.media[listed.properties[0]!.id]!;
  expect(sha(Buffer.from((await fetchFromPage(page, `/media/${stored[0]!.id}`)).bytes))).toBe(sha(BIG));
});

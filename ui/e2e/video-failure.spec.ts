/**
 * A stored video the browser cannot play (a WebM header over noise), through
 * the test host against the real back end: the preview and the full-size
 * viewer show the failure text readably (4.5:1 and more against what it
 * stands on, in both themes; in the viewer it takes the place of a black
 * video box), and the failure reaches the data folder's log with its cause.
 */
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test, type Locator } from '@playwright/test';
import { CODE, expect, hostOn, passRules, signIn } from './fixtures';
import { listed, storedMedia } from './office';
import { MEDIA_LOAD_FAILED } from '../src/media/videoFailure';
import { contrastRatio } from '../src/styles/contrast';

/** A file that passes the upload's content check for WebM and plays nowhere. */
const NOT_A_VIDEO = Buffer.concat([Buffer.from([0x1a, 0x45, 0xdf, 0xa3]), Buffer.alloc(4096, 0x5a)]);

/**
 * The contrast (WCAG 2.1) of the text of `box` against the first background
 * colour that is not transparent, from the box up to the page.
 */
async function contrastOf(box: Locator): Promise<{ ratio: number; text: string; back: string }> {
  const { text, back } = await box.evaluate((element) => {
    let at: Element | null = element;
    let back = 'rgb(255, 255, 255)';
    while (at) {
      const colour = getComputedStyle(at).backgroundColor;
      const [, , , alpha = 1] = (colour.match(/[\d.]+/g) ?? []).map(Number);
      if (alpha > 0) {
        back = colour;
        break;
      }
      at = at.parentElement;
    }
    return { text: getComputedStyle(element).color, back };
  });
  const rgb = (colour: string) => (colour.match(/[\d.]+/g) ?? []).map(Number).slice(0, 3);
  return { ratio: contrastRatio(rgb(text), rgb(back)), text, back };
}

test('a video that cannot be played says so readably in the preview and the viewer, and is logged with its cause', async ({ page }) => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'hesto-e2e-'));
  const { host, stop } = await hostOn(dataDir);
  try {
    await host.call('office_code_create', { code: CODE });
    await host.call('rules_accept', { version: 2, operationId: crypto.randomUUID() });
    const id = await storedMedia(host, NOT_A_VIDEO, 'جولة.webm', 'video/webm');
    await listed(host, 'المنصور', {}, { media: [id] });
    await host.call('session_lock');

    await page.goto(host.url);
    await signIn(page);
    await passRules(page);
    const card = page.locator('.property-card').filter({ hasText: 'المنصور' });
    await card.getByRole('button', { name: 'معاينة' }).click();
    const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
    const inline = preview.locator('.media-cover .media-failed');
    await expect(inline).toContainText(MEDIA_LOAD_FAILED);
    await preview.getByRole('button', { name: 'عرض مكبّر' }).click();
    const viewer = page.getByRole('dialog', { name: 'عرض الفيديو بالحجم الكامل' });
    const failed = viewer.locator('.media-failed');
    await expect(failed).toContainText(MEDIA_LOAD_FAILED);
    await expect(failed.getByRole('link', { name: 'حفظ الملف' })).toBeVisible();

    for (const theme of ['light', 'dark']) {
      // The theme, once the colours' transitions have run.
      await page.evaluate(async (name) => {
        document.documentElement.dataset.theme = name;
        await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined)));
      }, theme);
      for (const [where, box] of [['preview', inline], ['viewer', failed]] as const) {
        const seen = await contrastOf(box.locator('p'));
        expect(seen.ratio, `the failure text in the ${where}, ${theme}: ${seen.text} on ${seen.back}`).toBeGreaterThanOrEqual(4.5);
        const link = await contrastOf(box.getByRole('link', { name: 'حفظ الملف' }));
        expect(link.ratio, `the save link in the ${where}, ${theme}: ${link.text} on ${link.back}`).toBeGreaterThanOrEqual(4.5);
      }
    }

    // Each of the two views reported its failure, which the host logged.
    const log = path.join(dataDir, 'logs', 'hesto.log');
    const line = new RegExp(`WARN video ${id} did not play in the page: MEDIA_ERR_(SRC_NOT_SUPPORTED|DECODE)\\b[^\\n]*; the host has no account of the address it was played from\\n`, 'g');
    await expect.poll(() => (existsSync(log) ? readFileSync(log, 'utf8').match(line)?.length ?? 0 : 0)).toBe(2);
  } finally {
    await stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

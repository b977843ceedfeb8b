/**
 * The full-size viewer's video is a stop of the dialog's Tab round, through
 * the test host against the real back end, at a roomy and at the smallest
 * window: Tab from the control before it lands on it and goes on through its
 * own controls, then round to the dialog's first control; Shift+Tab from
 * that first control comes back to the video, and on back to the control
 * before it. The focus never falls on the body, the dialog's box or behind,
 * nor passes through the preview dialog the viewer was opened from. On the
 * video element itself Space and Enter play and pause it, End, Home and the
 * arrows seek.
 */
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test, type Host } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { listed, openSeededOffice, publicPhoto } from './office';

test.describe.configure({ timeout: 180_000 });

const CLIP = readFileSync(path.join(import.meta.dirname, 'media', 'clip.webm'));

/** Stores the clip as a public video through the upload operations; answers its media id. */
async function storedVideo(host: Host): Promise<string> {
  const { id } = (await host.call('media_begin', { name: 'جولة.webm', mime: 'video/webm', role: 'public' })) as { id: string };
  await host.call('media_chunk', { id, offset: 0, data: CLIP.toString('base64') });
  await host.call('media_finish', { id });
  return id;
}

/** Where the focus is, once the page had time to move it: "video", the accessible name of a button of the topmost dialog, or what else it is. */
function focusPlace(page: Page): Promise<string> {
  return page.evaluate(async () => {
    // Once the page had time to move it: a key leaves the engine's stop to the page's trap.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const dialogs = [...document.querySelectorAll('dialog[open]')];
    const top = dialogs[dialogs.length - 1];
    const focused = document.activeElement;
    if (!focused || focused === document.body) return 'the body';
    if (!top) return 'no dialog';
    if (focused === top) return 'the dialog box';
    if (!top.contains(focused)) return `${focused.tagName.toLowerCase()} outside the dialog`;
    if (focused instanceof HTMLVideoElement) return 'video';
    return `${focused.tagName.toLowerCase()} «${(focused.getAttribute('aria-label') ?? focused.textContent ?? '').trim()}»`;
  });
}

/** Presses `key` until the focus leaves the video (at most 12 times); answers where it went and how often it stayed. */
async function throughVideo(page: Page, key: string): Promise<{ to: string; stays: number }> {
  for (let stays = 0; stays < 12; stays++) {
    await page.keyboard.press(key);
    const place = await focusPlace(page);
    if (place !== 'video') return { to: place, stays };
  }
  return { to: 'video', stays: 12 };
}

/**
 * Opens the full-size viewer of a stored video from the preview's gallery,
 * its metadata in; from then on `window.hestoPassed` lists every focus that
 * lands outside the viewer.
 */
async function openViewer(page: Page, host: Host) {
  await openSeededOffice(page, host, async () => {
    await listed(host, 'المنصور', {}, { media: [await publicPhoto(host), await storedVideo(host)] });
  });
  await page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'معاينة' }).click();
  const gallery = page.getByRole('dialog', { name: 'معاينة العقار' }).locator('.media-gallery');
  await gallery.getByRole('button', { name: 'التالي' }).click();
  await expect(gallery.getByText('فيديو · 2 / 2')).toBeVisible();
  await gallery.getByRole('button', { name: 'عرض مكبّر' }).click();
  const viewer = page.getByRole('dialog', { name: 'عرض الفيديو بالحجم الكامل' });
  await expect(viewer.locator('video')).toBeVisible();
  await expect.poll(() => viewer.locator('video').evaluate((video: HTMLVideoElement) => video.readyState)).toBeGreaterThan(0);
  await viewer.evaluate((dialog) => {
    const passed: string[] = [];
    Object.assign(window, { hestoPassed: passed });
    document.addEventListener('focusin', (event) => {
      if (event.target instanceof Element && !dialog.contains(event.target)) passed.push(`${event.target.tagName.toLowerCase()} «${(event.target.textContent ?? '').trim().slice(0, 30)}»`);
    }, true);
  });
  return viewer;
}

const passedOutside = (page: Page) => page.evaluate(() => (window as unknown as { hestoPassed: string[] }).hestoPassed);

test('Space, Enter, End, Home and the arrows act on the viewer\'s video itself, and Space on its play control plays it once', async ({ page, host }) => {
  const viewer = await openViewer(page, host);
  const video = viewer.locator('video');
  await video.evaluate((element: HTMLVideoElement) => (element.muted = true));
  const state = () => video.evaluate((element: HTMLVideoElement) => ({ paused: element.paused, time: element.currentTime, duration: element.duration }));
  await viewer.getByRole('button', { name: 'التالي' }).focus();
  await page.keyboard.press('Tab');
  expect(await focusPlace(page), 'Tab from «التالي»').toBe('video');

  await page.keyboard.press(' ');
  await expect.poll(async () => (await state()).paused, 'Space on the video').toBe(false);
  await page.keyboard.press(' ');
  await expect.poll(async () => (await state()).paused, 'Space again').toBe(true);
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await state()).paused, 'Enter').toBe(false);
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await state()).paused, 'Enter again').toBe(true);
  const { duration } = await state();
  await page.keyboard.press('End');
  await expect.poll(async () => (await state()).time, 'End').toBeGreaterThan(duration - 0.1);
  await page.keyboard.press('Home');
  await expect.poll(async () => (await state()).time, 'Home').toBeLessThan(0.1);
  await page.keyboard.press('ArrowRight');
  await expect.poll(async () => (await state()).time, 'ArrowRight').toBeGreaterThan(Math.min(5, duration) - 0.1);
  await page.keyboard.press('ArrowLeft');
  await expect.poll(async () => (await state()).time, 'ArrowLeft').toBeLessThan(Math.max(0, duration - 5) + 0.1);
  expect(await focusPlace(page)).toBe('video');

  // Tab into its own controls, to the play control: Space there plays it, once.
  await page.keyboard.press('Tab');
  expect(await focusPlace(page), 'Tab from the video').toBe('video');
  await page.keyboard.press(' ');
  await expect.poll(async () => (await state()).paused, 'Space on the play control').toBe(false);
  await page.waitForTimeout(300);
  expect((await state()).paused, 'Space on the play control, a moment later').toBe(false);
  expect(await passedOutside(page)).toEqual([]);
});

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`Tab and Shift+Tab reach the full-size viewer's video and go round through it at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    const viewer = await openViewer(page, host);

    // The control before the video, its last, reached by the keyboard.
    await viewer.getByRole('button', { name: 'التالي' }).focus();
    await page.keyboard.press('Tab');
    expect(await focusPlace(page), 'Tab from «التالي»').toBe('video');
    const forth = await throughVideo(page, 'Tab');
    expect(forth.to, 'Tab past the video').toBe('button «إغلاق النافذة»');

    // Back from the dialog's first control: the video, then the control before it.
    await page.keyboard.press('Shift+Tab');
    expect(await focusPlace(page), 'Shift+Tab from «إغلاق النافذة»').toBe('video');
    const back = await throughVideo(page, 'Shift+Tab');
    expect(back.to, 'Shift+Tab past the video').toBe('button «التالي»');
    expect(await passedOutside(page), 'focus outside the viewer').toEqual([]);
  });
}

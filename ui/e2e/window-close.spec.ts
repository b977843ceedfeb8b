/**
 * The window's close request through the test host: the desktop window puts
 * it to the page as the event `hesto-close-requested` and closes by itself
 * unless a listener took it. Here the test plays the window by calling the
 * page's event entry, and the program's end is the test host's exit.
 */
import type { Page } from '@playwright/test';
import { expect, passRules, prepareOffice, signIn, test, type Host } from './fixtures';
import { requireOperations } from './operations';

/** Puts a close request to the page as the window does; answers whether the page took it. */
function requestClose(page: Page): Promise<boolean> {
  return page.evaluate(() =>
    typeof window.__hestoEmit === 'function' ? window.__hestoEmit('hesto-close-requested', null) === true : false,
  );
}

/** Whether the test host still answers. */
async function hostAnswers(host: Host): Promise<boolean> {
  try {
    await host.call('bootstrap');
    return true;
  } catch {
    return false;
  }
}

async function expectEnded(host: Host): Promise<void> {
  expect(await host.exited).toBe(0);
  expect(await hostAnswers(host)).toBe(false);
}

const entry = (page: Page, label: string) =>
  page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: label });

async function openWorkspace(page: Page, host: Host): Promise<void> {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
}

test('before sign-in the page leaves the close request to the window', async ({ page, host }) => {
  await prepareOffice(host);
  await page.goto('/');
  await expect(page.getByLabel('رمز المكتب')).toBeVisible();
  expect(await requestClose(page)).toBe(false);
  expect(await hostAnswers(host)).toBe(true);
});

test('signed in without unsaved changes, a close request ends the program at once', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  expect(await requestClose(page)).toBe(true);
  await expectEnded(host);
});

test('an unsaved edit holds the close request: staying keeps it, closing without saving ends the program', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  await entry(page, 'الإعدادات').click();
  const field = page.getByLabel('الرمز الجديد', { exact: true });
  await field.fill('مسودة');

  expect(await requestClose(page)).toBe(true);
  const question = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
  await expect(question).toContainText('عند إغلاق البرنامج ستفقد التعديلات التي لم تحفظها بعد.');
  const stay = question.getByRole('button', { name: 'متابعة التعديل' });
  await expect(stay).toBeFocused();
  await stay.click();
  await expect(question).toBeHidden();
  await expect(field).toHaveValue('مسودة');
  expect(await hostAnswers(host)).toBe(true);

  expect(await requestClose(page)).toBe(true);
  await question.getByRole('button', { name: 'إغلاق البرنامج دون حفظ' }).click();
  await expectEnded(host);
});

test('an unsaved new property asks with the draft note and closes with «إغلاق البرنامج»', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await page.getByLabel('الحي / المنطقة').fill('حي الجامعة');

  expect(await requestClose(page)).toBe(true);
  const question = page.getByRole('dialog', { name: 'العقار لم يُضف بعد' });
  await expect(question).toContainText('تبقى المسودة محفوظة على هذا الجهاز، ويمكنك إكمالها لاحقاً من «إضافة عقار».');
  await question.getByRole('button', { name: 'متابعة الإضافة' }).click();
  await expect(question).toBeHidden();
  await expect(page.getByLabel('الحي / المنطقة')).toHaveValue('حي الجامعة');

  // Typed just before closing, inside the autosave delay: quitting writes it first.
  await page.getByLabel('الحي / المنطقة').fill('حي الجامعة الثانية');
  expect(await requestClose(page)).toBe(true);
  await question.getByRole('button', { name: 'إغلاق البرنامج', exact: true }).click();
  await expectEnded(host);
  const kept = await page.evaluate(
    () =>
      new Promise<string>((resolve, reject) => {
        const opening = indexedDB.open('hesto-property-draft-v1');
        opening.onerror = () => reject(new Error('no draft database'));
        opening.onsuccess = () => {
          const read = opening.result.transaction('drafts').objectStore('drafts').get('new');
          read.onsuccess = () => resolve(JSON.stringify(read.result ?? null));
          read.onerror = () => reject(new Error('no draft'));
        };
      }),
  );
  expect(kept).toContain('حي الجامعة الثانية');
});

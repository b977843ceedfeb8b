import { autoLockWarningShown, CODE, expect, passRules, prepareOffice, signIn, signInWithAutoLock, test } from './fixtures';

test('the first start asks for a new office code, then the rules, then opens the workspace', async ({ page, host }) => {
  await page.goto('/');
  await expect(page).toHaveTitle('HESTO | إدارة العقارات');
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await expect(page.getByRole('heading', { name: 'رمز المكتب' })).toBeVisible();
  await expect(page.getByText('رمز المكتب ما زال الرمز الافتراضي')).toHaveCount(0);

  await page.getByLabel('رمز المكتب').fill('abc');
  await page.getByLabel('تأكيد الرمز').fill('abc');
  await page.getByRole('button', { name: 'حفظ الرمز والدخول' }).click();
  await expect(page.getByRole('alert')).toHaveText('رمز المكتب من 4 إلى 15 محرفاً.');

  await page.getByLabel('رمز المكتب').fill(CODE);
  await page.getByLabel('تأكيد الرمز').fill(CODE);
  await page.getByRole('button', { name: 'حفظ الرمز والدخول' }).click();
  await expect(page.getByRole('heading', { name: 'قبل أن تبدأ' })).toBeVisible();
  await page.getByRole('button', { name: 'موافق، ابدأ' }).click();

  await expect(page.getByRole('button', { name: 'دليل العقارات' })).toHaveAttribute('aria-current', 'page');
  await expect(page).toHaveTitle('HESTO | دليل العقارات');
  expect(await host.call('bootstrap')).toMatchObject({ hasPassword: true, returning: true, unlocked: true });
  expect(await host.call('rules_status', { version: 2 })).toMatchObject({ required: false, version: 2 });
});

test('locking by hand returns to the login screen and closes the back end; the code opens it again', async ({ page, host }) => {
  await prepareOffice(host);
  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'أهلاً بعودتك إلى مكتبك' })).toBeVisible();
  await expect(page.getByLabel('رمز المكتب')).toBeFocused();
  await signIn(page);
  await passRules(page);

  await page.getByRole('button', { name: 'قفل البرنامج' }).click();
  await expect(page.getByRole('button', { name: 'الدخول إلى البرنامج' })).toBeVisible();
  await expect(page.locator('.login-notice')).toBeHidden();
  expect(await host.call('bootstrap')).toMatchObject({ unlocked: false });
  await expect(host.call('autolock_get')).rejects.toThrow('SESSION_LOCKED');

  await signIn(page);
  // Accepted in this page load: the rules are not asked again.
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
  expect(await host.call('bootstrap')).toMatchObject({ unlocked: true });
});

test('a wrong code shows the message under the field, then the wait of the lockout', async ({ page, host }) => {
  await prepareOffice(host);
  await page.goto('/');
  const field = page.getByLabel('رمز المكتب');
  for (let attempt = 1; attempt <= 5; attempt += 1) {
    await signIn(page, `خطأ-${attempt}`);
    await expect(page.getByRole('alert')).toHaveText('الرمز غير صحيح. أعد المحاولة.');
    await expect(field).toHaveValue('');
    await expect(field).toBeFocused();
  }
  await signIn(page, CODE);
  await expect(page.getByRole('alert')).toHaveText(/^محاولات كثيرة\. انتظر (30|29|28) ثانية ثم أعد المحاولة\.$/);
  expect(await host.call('bootstrap')).toMatchObject({ unlocked: false });
});

test('the quick PIN opens the program, a wrong one says how many tries are left', async ({ page, host }) => {
  await host.call('office_code_create', { code: CODE });
  await host.call('rules_accept', { version: 2, operationId: crypto.randomUUID() });
  expect(await host.call('pin_set', { password: CODE, pin: '2580' })).toEqual({ set: true });
  await host.call('session_lock');

  await page.goto('/');
  const pin = page.getByLabel('الرمز السريع');
  await expect(pin).toBeVisible();
  await expect(pin).toHaveAttribute('inputmode', 'numeric');
  await expect(page.getByText('4 إلى 6 أرقام اخترتها من الإعدادات.')).toBeVisible();

  await pin.fill('1397');
  await page.getByRole('button', { name: 'الدخول إلى البرنامج' }).click();
  await expect(page.getByRole('alert')).toHaveText('الرمز السريع غير صحيح. تبقّت 4 محاولات.');

  await pin.fill('2580');
  await page.getByRole('button', { name: 'الدخول إلى البرنامج' }).click();
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();

  await page.getByRole('button', { name: 'قفل البرنامج' }).click();
  await page.getByRole('button', { name: 'الدخول برمز المكتب' }).click();
  await expect(page.getByLabel('رمز المكتب')).toBeFocused();
  await signIn(page);
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
});

test('the rules card shows after the first login of a page load only while the rules are required', async ({ page, host }) => {
  await host.call('office_code_create', { code: CODE });
  await host.call('session_lock');
  await page.goto('/');
  await signIn(page);
  await expect(page.getByRole('heading', { name: 'قبل أن تبدأ' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'موافق، ابدأ' })).toBeFocused();
  await expect(page.getByRole('listitem')).toHaveCount(4);
  await page.getByRole('button', { name: 'موافق، ابدأ' }).click();
  await page.getByRole('button', { name: 'قفل البرنامج' }).click();
  await signIn(page);
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();

  await page.reload();
  await signIn(page);
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
  await expect(page.getByRole('heading', { name: 'قبل أن تبدأ' })).toHaveCount(0);
});

test('auto-lock warns 30 seconds before and locks with its notice', async ({ page, host }) => {
  expect(await signInWithAutoLock(page, host)).toEqual({ minutes: 5 });
  const warning = await autoLockWarningShown(page);
  await page.getByRole('button', { name: 'متابعة العمل' }).click();
  await expect(warning).toBeHidden();

  await page.clock.fastForward('04:31');
  await expect(warning).toBeVisible();
  await page.clock.fastForward('00:31');
  await expect(page.getByRole('status').filter({ hasText: 'أُقفل البرنامج' })).toHaveText(
    'أُقفل البرنامج تلقائياً بعد 5 دقائق دون استخدام.',
  );
  await expect.poll(async () => ((await host.call('bootstrap')) as { unlocked: boolean }).unlocked).toBe(false);
});

test('the auto-lock setting stores the chosen period and tells the timer', async ({ page, host }) => {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await page.getByRole('button', { name: 'الإعدادات' }).click();
  await expect(page.getByRole('button', { name: 'الإعدادات' })).toHaveAttribute('aria-current', 'page');
  const select = page.getByLabel('قفل البرنامج');
  await select.selectOption('5');
  await select.selectOption('10');
  await expect(page.getByRole('status').filter({ hasText: 'فُعّل' })).toHaveText('فُعّل القفل التلقائي بعد 10 دقائق دون استخدام.');
  expect(await host.call('autolock_get')).toEqual({ minutes: 10 });
});

test('the access dialog guards the finance section and is not asked again while the grant lives', async ({ page, host }) => {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  const finance = page.getByRole('button', { name: 'السعي والمقبوضات' });
  const dialog = page.getByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });

  await finance.click();
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText('لن نطلب الرمز مرة أخرى لأعمال السعي والمقبوضات خلال 10 دقائق من آخر استخدام.');
  await expect(dialog.getByLabel('رمز المكتب')).toBeFocused();
  await dialog.getByRole('button', { name: 'تراجع' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByRole('button', { name: 'دليل العقارات' })).toHaveAttribute('aria-current', 'page');

  await finance.click();
  await dialog.getByLabel('رمز المكتب').fill('خطأ-1');
  await dialog.getByRole('button', { name: 'متابعة' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('الرمز غير صحيح. لم يُفتح القسم.');
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();

  await finance.click();
  await dialog.getByLabel('رمز المكتب').fill(CODE);
  await dialog.getByRole('button', { name: 'متابعة' }).click();
  await expect(finance).toHaveAttribute('aria-current', 'page');
  expect(await host.call('access_status', { scope: 'finance' })).toEqual({ granted: true });

  await page.getByRole('button', { name: 'دليل العقارات' }).click();
  await finance.click();
  await expect(finance).toHaveAttribute('aria-current', 'page');
  await expect(dialog).toHaveCount(0);
});

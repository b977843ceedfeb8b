import { afterEach, expect, it, vi } from 'vitest';
import { isOpenableAddress, openExternal } from './external';

afterEach(() => vi.restoreAllMocks());

it.each([
  ['https://wa.me/9647701234567', true],
  ['https://example.com/path?q=1', true],
  ['http://example.com', false],
  ['mailto:office@example.com', false],
  ['tel:+9647701234567', false],
  ['https://user:secret@example.com', false],
  ['https://user@example.com', false],
  ['javascript:alert(1)', false],
  ['not an address', false],
])('%s may be opened: %s', (address, allowed) => {
  expect(isOpenableAddress(address)).toBe(allowed);
});

it('opens a new tab with its back reference cut, and answers false when none opened', () => {
  const tab = { opener: window } as unknown as Window;
  const open = vi.spyOn(window, 'open').mockReturnValueOnce(tab).mockReturnValueOnce(null);
  expect(openExternal('https://wa.me/9647701234567')).toBe(true);
  expect(tab.opener).toBeNull();
  expect(openExternal('https://wa.me/9647701234567')).toBe(false);
  expect(openExternal('tel:123')).toBe(false);
  expect(open).toHaveBeenCalledTimes(2);
});

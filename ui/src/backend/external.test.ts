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

it('asks the program to open an allowed address and answers its word; a refused address is never sent', async () => {
  const fetch = vi
    .spyOn(globalThis, 'fetch')
    .mockResolvedValueOnce(new Response('true', { status: 200 }))
    .mockResolvedValueOnce(new Response('false', { status: 200 }));
  expect(await openExternal('https://wa.me/9647701234567?text=%D9%85')).toBe(true);
  expect(await openExternal('https://wa.me/9647701234567')).toBe(false);
  expect(await openExternal('tel:123')).toBe(false);
  expect(fetch).toHaveBeenCalledTimes(2);
  const [url, init] = fetch.mock.calls[0]!;
  expect(url).toBe('/ipc/hesto_open_link');
  expect(JSON.parse(String(init?.body))).toEqual({ url: 'https://wa.me/9647701234567?text=%D9%85' });
});

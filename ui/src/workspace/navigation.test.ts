import { describe, expect, it } from 'vitest';
import { moveStep, PageStack, proceedStep, showPage } from './navigation';

type P = 'directory' | 'newProperty' | 'finance' | 'settings';

describe('a move between pages', () => {
  it.each<[string, P, P, boolean, ReturnType<typeof moveStep>]>([
    ['to another page', 'settings', 'directory', false, 'proceed'],
    ['to another page with unsaved changes', 'settings', 'directory', true, 'ask-leave'],
    ['to the page shown', 'directory', 'directory', false, 'none'],
    ['to the page shown with unsaved changes', 'directory', 'directory', true, 'none'],
    ['to "add" again', 'newProperty', 'newProperty', false, 'proceed'],
    ['to "add" again with unsaved changes', 'newProperty', 'newProperty', true, 'none'],
  ])('%s', (_label, target, shown, dirty, step) => {
    expect(moveStep<P>({ target, fromBack: false }, shown, dirty, 'newProperty')).toBe(step);
  });

  it('asks the finance grant only when entering the finance page', () => {
    expect(proceedStep<P>({ target: 'finance', fromBack: false }, 'directory', 'finance')).toBe('ask-grant');
    expect(proceedStep<P>({ target: 'finance', fromBack: false }, 'finance', 'finance')).toBe('show');
    expect(proceedStep<P>({ target: 'settings', fromBack: true }, 'directory', 'finance')).toBe('show');
  });

  it('drops the page request and draws the new-property page anew', () => {
    const shown = { page: 'directory' as P, serial: 4, request: 'new-request' };
    expect(showPage<P>(shown, 'settings', 'newProperty')).toEqual({ page: 'settings', serial: 4, request: null });
    expect(showPage<P>(shown, 'newProperty', 'newProperty')).toEqual({ page: 'newProperty', serial: 5, request: null });
  });
});

it('keeps the visited pages for the back button, once per page in a row', () => {
  const stack = new PageStack<P>();
  stack.push('directory');
  stack.push('directory');
  stack.push('settings');
  expect(stack.size).toBe(2);
  expect(stack.pop()).toBe('settings');
  stack.restore('settings');
  expect(stack.pop()).toBe('settings');
  expect(stack.pop()).toBe('directory');
  expect(stack.pop()).toBeUndefined();
});

/**
 * View preferences kept in the web view's local storage. Every access is
 * wrapped: a storage failure (private mode, full quota) is ignored.
 */

export const THEME_KEY = 'hesto-theme';
export const TEXT_SIZE_KEY = 'hesto-text-size';

export type Theme = 'light' | 'dark';
export type TextSize = 'normal' | 'large' | 'larger';

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The preference lives for this page only.
  }
}

/** The stored theme, or null when the system preference is followed. */
export function storedTheme(): Theme | null {
  const value = readStored(THEME_KEY);
  return value === 'light' || value === 'dark' ? value : null;
}

export function storedTextSize(): TextSize {
  const value = readStored(TEXT_SIZE_KEY);
  return value === 'large' || value === 'larger' ? value : 'normal';
}

/** Applies a text size to the page root; "normal" removes the attribute. */
export function applyTextSize(size: TextSize): void {
  const root = document.documentElement;
  if (size === 'normal') root.removeAttribute('data-text-size');
  else root.setAttribute('data-text-size', size);
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
}

export function systemTheme(): Theme {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

/**
 * Fetching the page modules ahead of use, so that opening a page later is
 * immediate. The globs name the same modules the page list imports lazily,
 * so the warmed module cache serves those imports.
 */
const PAGE_MODULES = import.meta.glob(['../pages/*.tsx', '!../pages/index.tsx', '!../pages/PropertiesPage.tsx', '../settings/SettingsPage.tsx']);

export const PAGE_PRELOAD_DELAY_MS = 1_000;

type IdleWindow = Window & { requestIdleCallback?: (callback: () => void) => number };

function whenIdle(callback: () => void): void {
  const idle = (window as IdleWindow).requestIdleCallback;
  if (typeof idle === 'function') idle.call(window, callback);
  else setTimeout(callback, 0);
}

/**
 * After a pause, loads the page modules one after another at idle moments.
 * Answers the function that stops what has not started yet. A module that
 * fails to load is left to its page's own loading.
 */
export function preloadPageModules(delayMs = PAGE_PRELOAD_DELAY_MS): () => void {
  const loaders = Object.values(PAGE_MODULES);
  let stopped = false;
  const next = () => {
    const load = loaders.shift();
    if (stopped || !load) return;
    whenIdle(() => {
      if (stopped) return;
      load().then(next, next);
    });
  };
  const timer = setTimeout(next, delayMs);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

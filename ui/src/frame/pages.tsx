import type { Theme } from './preferences';

/** What the workspace gives every page. */
export interface PageProps {
  /** Marks unsaved changes: they hold the auto-lock timer and ask before locking. */
  setDirty: (dirty: boolean) => void;
  /** Marks an unsaved new property, which is kept as a draft on this computer. */
  setDraftKept: (kept: boolean) => void;
  /** Locks the program and shows the login screen with the notice. */
  onLock: (notice: string) => void;
  /** Opens another page of the workspace. */
  openPage: (page: PageKey) => void;
  /** Shows a short confirmation, with an optional action such as an undo. */
  notify: (text: string, action?: NoticeAction) => void;
  /** The colour theme in use, and the choice of another (stored for this computer). */
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

export type PageKey = 'directory' | 'newProperty' | 'clients' | 'finance' | 'archive' | 'settings';

/** An action offered with a short message. */
export interface NoticeAction {
  label: string;
  run: () => void;
  /** An undo action: shown with its icon, and the message keeps the plain life. */
  undo?: boolean;
  /** Runs when the message goes away without its action being pressed. */
  expire?: () => void;
}

export type Notify = (text: string, action?: NoticeAction) => void;

/**
 * A view opened inside a page, such as the editor of a property: its label
 * names the window and follows the page's label in the top bar, and `leave`
 * returns to the page itself.
 */
export interface Subview {
  label: string;
  leave: () => void;
}

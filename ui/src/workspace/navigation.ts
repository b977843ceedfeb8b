/**
 * The stack of visited pages behind the back button, and the steps of a move
 * between pages.
 */

/**
 * The pages visited, oldest first. A move pushes the page left; going back
 * pops the page to return to, and a refused move gives it back.
 */
export class PageStack<P> {
  private readonly pages: P[] = [];

  /** Records the page being left by a move forward. */
  push(page: P): void {
    if (this.pages[this.pages.length - 1] !== page) this.pages.push(page);
  }

  /** The page to go back to, taken off the stack; undefined when there is none. */
  pop(): P | undefined {
    return this.pages.pop();
  }

  /** Gives back a page taken by `pop` when the move back did not happen. */
  restore(page: P): void {
    this.pages.push(page);
  }

  get size(): number {
    return this.pages.length;
  }
}

/** A move to a page: asked by the sidebar, a page or the back button (`fromBack`). */
export interface PageMove<P> {
  target: P;
  fromBack: boolean;
}

/**
 * What a move asks for: the question about unsaved changes first, then the
 * move itself, or nothing (the page is already shown). Pressing "add" again
 * starts another new property, unless the one open has changes.
 */
export function moveStep<P>(move: PageMove<P>, shown: P, dirty: boolean, fresh: P): 'ask-leave' | 'proceed' | 'none' {
  if (dirty && move.target !== shown) return 'ask-leave';
  if (move.target !== shown || (move.target === fresh && !dirty)) return 'proceed';
  return 'none';
}

/** The step after any question about unsaved changes: a guarded page asks for its grant first. */
export function proceedStep<P>(move: PageMove<P>, shown: P, guarded: P): 'ask-grant' | 'show' {
  return move.target === guarded && shown !== guarded ? 'ask-grant' : 'show';
}

/** The page shown, its drawing (a new one draws the page anew) and the request handed to it. */
export interface ShownPage<P> {
  page: P;
  serial: number;
  request: string | null;
}

/** Shows `next`: the request is dropped, and entering the `fresh` page draws it anew. */
export function showPage<P>(shown: ShownPage<P>, next: P, fresh: P): ShownPage<P> {
  return { page: next, serial: next === fresh ? shown.serial + 1 : shown.serial, request: null };
}

/**
 * Set-up of every unit test: jsdom has no modal dialogs, so `showModal` and
 * `close` open and close them as plain dialogs. Tests that run without a
 * document (the rule tables) have nothing to set up.
 */
if (typeof HTMLDialogElement !== 'undefined') {
  HTMLDialogElement.prototype.showModal ??= function showModal(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close ??= function close(this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
}

// The pages load their modules lazily, and the first test to show a page
// also has its modules compiled: on a busy machine (load 30 on 8 cores) that
// took longer than 3 s. A wait ends as soon as what it looks for shows.
if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/react');
  configure({ asyncUtilTimeout: 10_000 });
}

export {};

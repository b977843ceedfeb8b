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

// The pages load their modules lazily; on a busy machine the first render can
// take longer than the library's one-second wait.
if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/react');
  configure({ asyncUtilTimeout: 3000 });
}

export {};

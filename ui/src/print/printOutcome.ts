/**
 * Printing a sheet and learning whether it was printed. A receipt print is
 * recorded only for a confirmed print: in the desktop window the shell runs
 * the print dialog and answers with the event "print-outcome" ({printed});
 * a plain browser offers no such answer, so its `afterprint` counts as
 * printed there.
 */
import { inDesktopWindow, listen } from '../backend/transport';

export interface PrintHost {
  inWindow: boolean;
  print: () => void;
  listen: (name: string, callback: (payload: unknown) => void) => () => void;
  onAfterPrint: (callback: () => void) => () => void;
}

const browserHost = (): PrintHost => ({
  inWindow: inDesktopWindow(),
  print: () => window.print(),
  listen,
  onAfterPrint: (callback) => {
    window.addEventListener('afterprint', callback);
    return () => window.removeEventListener('afterprint', callback);
  },
});

/** Prints the page; settles with true only when the print was confirmed. */
export function printAndConfirm(host: PrintHost = browserHost()): Promise<boolean> {
  return new Promise((resolve) => {
    let stop = () => undefined as void;
    const settle = (printed: boolean) => {
      stop();
      resolve(printed);
    };
    stop = host.inWindow
      ? host.listen('print-outcome', (payload) => settle((payload as { printed?: unknown } | null)?.printed === true))
      : host.onAfterPrint(() => settle(true));
    host.print();
  });
}

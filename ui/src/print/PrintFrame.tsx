import './print.css';
/**
 * The off-screen print frame shared by the printed sheets: it loads the
 * office for the header, renders the sheet into its own element at the end
 * of the body (hidden on screen, the only thing shown when printing), waits
 * briefly for fonts and images, and prints. `onUsed` is called only when the
 * print was confirmed; a cancelled print dialog is not a print.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { LtrText } from '../components/amount';
import { printAndConfirm, type PrintHost } from './printOutcome';
import { holdPrintPage, pageSetupOf, printableWidthMm } from './printPage';

export const OFFICE_READ_FAILED =
  'تعذرت قراءة بيانات المكتب (الاسم والعنوان والهاتف)، فلم تُطبع الورقة حتى لا تخرج بلا ترويسة. أغلق هذه الرسالة وأعد المحاولة.';
const READY_LIMIT_MS = 2000;

interface Office {
  name: string;
  address: string;
  phone: string;
  footer: string;
}

function readOffice(raw: unknown): Office {
  const value = (raw ?? {}) as Record<string, unknown>;
  const text = (key: string) => (typeof value[key] === 'string' ? (value[key] as string) : '');
  return { name: text('name'), address: text('address'), phone: text('phone'), footer: text('footer') };
}

/** Fonts and the sheet's images, but never longer than two seconds. */
function whenReady(root: HTMLElement): Promise<void> {
  const fonts = typeof document.fonts?.load === 'function'
    ? [document.fonts.load('700 11pt "Cairo Variable"', 'وصل قبض'), document.fonts.load('11pt "Space Grotesk Variable"', '0123456789')]
    : [];
  const images = Array.from(root.querySelectorAll('img'))
    .filter((image) => !(image.complete && image.naturalWidth > 0))
    .map((image) => image.decode());
  const settled = Promise.all([...fonts, ...images].map((wait) => wait.catch(() => undefined))).then(() => undefined);
  return Promise.race([settled, new Promise<void>((resolve) => setTimeout(resolve, READY_LIMIT_MS))]);
}

/** The page height of the thermal roll: the measured sheet in millimetres, rounded up, plus 16. */
export function rollHeightMm(heightPx: number): number {
  return Math.ceil((heightPx * 25.4) / 96) + 16;
}

/** The roll's length for this sheet, laid out at the roll's printable width, the width it prints at. */
function measureRoll(root: HTMLElement): number {
  root.classList.add('print-measure');
  root.style.width = `${printableWidthMm(pageSetupOf('80mm'))}mm`;
  const height = root.getBoundingClientRect().height;
  root.classList.remove('print-measure');
  root.style.removeProperty('width');
  return rollHeightMm(height);
}

export interface PrintFrameProps {
  label: string;
  paper: string;
  onDone: () => void;
  onUsed?: () => void;
  children: ReactNode;
  /** The print dialog and its answer (the page's own unless a test gives another). */
  printHost?: PrintHost;
}

export function PrintFrame({ label, paper, onDone, onUsed, children, printHost }: PrintFrameProps) {
  const [office, setOffice] = useState<Office | null>(null);
  const [failed, setFailed] = useState(false);
  const [root] = useState(() => document.createElement('div'));
  const done = useRef(onDone);
  const used = useRef(onUsed);
  done.current = onDone;
  used.current = onUsed;

  useEffect(() => {
    let live = true;
    backendClient.office().then(
      (raw) => live && setOffice(readOffice(raw)),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    root.className = `print-root print-${paper}`;
    root.dir = 'rtl';
    root.lang = 'ar-IQ';
    root.setAttribute('aria-label', label);
    root.dataset.print = label;
    document.body.appendChild(root);
    return () => root.remove();
  }, [root, paper, label]);

  useEffect(() => {
    if (!office) return undefined;
    let live = true;
    let release = () => {};
    const frame = requestAnimationFrame(() => {
      void whenReady(root).then(async () => {
        if (!live) return;
        release = holdPrintPage(root, pageSetupOf(paper, paper === '80mm' ? measureRoll(root) : undefined));
        const printed = await printAndConfirm(printHost);
        release();
        if (!live) return;
        if (printed) used.current?.();
        done.current();
      });
    });
    return () => {
      live = false;
      cancelAnimationFrame(frame);
      release();
    };
  }, [office, root, paper, printHost]);

  if (failed) {
    return (
      <Dialog title={label} onClose={() => done.current()}>
        <p role="alert">{OFFICE_READ_FAILED}</p>
        <div className="dialog-actions">
          <Button tone="primary" data-autofocus onClick={() => done.current()}>
            إغلاق
          </Button>
        </div>
      </Dialog>
    );
  }
  if (!office) return null;
  return createPortal(
    <div className="print-sheet">
      <header className="print-head">
        {office.name && <h1>{office.name}</h1>}
        {office.address && <p>{office.address}</p>}
        {office.phone && (
          <p className="print-phone">
            {'هاتف: '}
            <LtrText>{office.phone}</LtrText>
          </p>
        )}
      </header>
      {children}
      {office.footer && <footer className="print-foot">{office.footer}</footer>}
    </div>,
    root,
  );
}

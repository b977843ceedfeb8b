import { useEffect, useRef, type ReactNode } from 'react';
import { ChevronLeft, ChevronRight, Inbox, LoaderCircle } from 'lucide-react';
import { isolateNumbers } from '../text/isolate';
import { Button } from './Button';

export const LOADING_TEXT = 'جارٍ تحميل البيانات…';
export const PAGER_PREVIOUS = 'الصفحة السابقة';
export const PAGER_NEXT = 'الصفحة التالية';

/** An alert region; its text keeps numbers left to right. */
export function Alert({ children, tone = 'error' }: { children: ReactNode; tone?: 'error' | 'info' | 'success' }) {
  return (
    <div className={`alert alert-${tone}`} role="alert">
      {typeof children === 'string' ? isolateNumbers(children) : children}
    </div>
  );
}

/** A visually hidden, atomic status region for screen readers. */
export function StatusText({ text }: { text: string }) {
  return (
    <div className="visually-hidden" role="status" aria-atomic="true">
      {isolateNumbers(text)}
    </div>
  );
}

/** A status region with the spinner and the loading text. */
export function Loading() {
  return (
    <div className="loading" role="status">
      <LoaderCircle className="spin" size={20} aria-hidden="true" /> {LOADING_TEXT}
    </div>
  );
}

export function EmptyState({ title, detail, action }: { title: ReactNode; detail?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty-state">
      <Inbox className="empty-icon" size={36} aria-hidden="true" />
      <h2>{title}</h2>
      {detail && <p>{detail}</p>}
      {action}
    </div>
  );
}

/** The page's main heading (focusable) and description beside an optional action. */
export function PageTitle({ title, description, action }: { title: ReactNode; description?: ReactNode; action?: ReactNode }) {
  return (
    <header className="page-title">
      <div>
        <h1 tabIndex={-1}>{title}</h1>
        {description && <p>{description}</p>}
      </div>
      {action && <div className="page-title-action">{action}</div>}
    </header>
  );
}

/** A titled section with an optional description. */
export function Panel({ title, description, children }: { title: ReactNode; description?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel">
      <header className="panel-header">
        <h2>{title}</h2>
        {description && <p>{description}</p>}
      </header>
      {children}
    </section>
  );
}

export interface PagerProps {
  /** The current page, from 1. */
  page: number;
  total: number;
  size: number;
  onChange: (page: number) => void;
}

/** Paging buttons with the range shown; nothing when everything fits one page. */
export function Pager({ page, total, size, onChange }: PagerProps) {
  const previous = useRef<HTMLButtonElement | null>(null);
  const next = useRef<HTMLButtonElement | null>(null);
  const pressed = useRef<'previous' | 'next' | null>(null);
  const pages = Math.max(1, Math.ceil(total / size));
  const onFirst = page <= 1;
  const onLast = page >= pages;

  useEffect(() => {
    // The button just pressed became disabled: move the focus to the other one.
    if (pressed.current === 'previous' && onFirst && document.activeElement !== next.current) next.current?.focus();
    if (pressed.current === 'next' && onLast && document.activeElement !== previous.current) previous.current?.focus();
    pressed.current = null;
  }, [page, onFirst, onLast]);

  if (total <= size) return null;
  const first = (page - 1) * size + 1;
  const last = Math.min(total, page * size);
  return (
    <nav className="pager" aria-label="الصفحات">
      <span className="pager-range">{`${first}–${last} من ${total}`}</span>
      <Button
        ref={previous}
        tone="ghost"
        disabled={onFirst}
        aria-label={PAGER_PREVIOUS}
        onClick={() => {
          pressed.current = 'previous';
          onChange(page - 1);
        }}
      >
        <ChevronRight size={18} aria-hidden="true" />
      </Button>
      <span className="pager-page" aria-live="polite">{`صفحة ${page} من ${pages}`}</span>
      <Button
        ref={next}
        tone="ghost"
        disabled={onLast}
        aria-label={PAGER_NEXT}
        onClick={() => {
          pressed.current = 'next';
          onChange(page + 1);
        }}
      >
        <ChevronLeft size={18} aria-hidden="true" />
      </Button>
    </nav>
  );
}

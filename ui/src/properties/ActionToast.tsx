import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Button } from '../components/Button';
import { keepFocusClear } from '../components/focus';

export const TOAST_MS = 8000;

export interface ToastState {
  id: number;
  text: string;
  /** The undo action ("تراجع"); it replaces the end's work. */
  undo?: () => void;
  /** Runs when the toast ends without undo: it expired, was closed, was replaced or left the page (`left`). */
  onEnd?: (left: boolean) => void;
}

/**
 * A short confirmation with an optional undo button. Its clock stops while
 * the pointer or the focus is on it and starts again in full when they leave.
 */
export function ActionToast({ toast, onGone }: { toast: ToastState; onGone: () => void }) {
  const [held, setHeld] = useState({ pointer: false, focus: false });
  const ended = useRef(false);
  const end = (undo: boolean, left = false) => {
    if (ended.current) return;
    ended.current = true;
    if (undo) toast.undo?.();
    else toast.onEnd?.(left);
    if (!left) onGone();
  };
  const endRef = useRef(end);
  endRef.current = end;

  useEffect(() => {
    if (held.pointer || held.focus) return;
    const timer = setTimeout(() => endRef.current(false), TOAST_MS);
    return () => clearTimeout(timer);
  }, [held.pointer, held.focus]);

  // It now covers the bottom of the page's area: the focus is kept clear of it.
  useLayoutEffect(() => keepFocusClear(), []);
  // Replaced or unmounted: the end's work runs.
  useEffect(() => () => endRef.current(false, true), []);

  return (
    <div
      className="toast action-toast"
      role="status"
      onPointerEnter={() => setHeld((h) => ({ ...h, pointer: true }))}
      onPointerLeave={() => setHeld((h) => ({ ...h, pointer: false }))}
      onFocus={() => setHeld((h) => ({ ...h, focus: true }))}
      onBlur={() => setHeld((h) => ({ ...h, focus: false }))}
    >
      <span>{toast.text}</span>
      {toast.undo && (
        <Button tone="ghost" onClick={() => end(true)}>
          تراجع
        </Button>
      )}
      <Button tone="ghost" aria-label="إغلاق" onClick={() => end(false)}>
        ×
      </Button>
    </div>
  );
}

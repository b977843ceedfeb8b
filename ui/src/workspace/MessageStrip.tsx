import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Undo2, X } from 'lucide-react';
import { Button } from '../components/Button';
import { keepFocusClear } from '../components/focus';
import { isolateNumbers } from '../text/isolate';
import type { NoticeAction, Notify } from '../frame/pages';

export const STRIP_LIFE_MS = 8_000;
export const STRIP_ACTION_LIFE_MS = 15_000;
export const STRIP_CLOSE = 'إغلاق';
export const STRIP_CLOSE_LABEL = 'إغلاق الإشعار';

interface Message {
  text: string;
  action: NoticeAction | undefined;
  serial: number;
}

/** How long a message stays: 15 seconds with an action other than an undo, else 8. */
export function stripLife(action: NoticeAction | undefined): number {
  return action && !action.undo ? STRIP_ACTION_LIFE_MS : STRIP_LIFE_MS;
}

/**
 * The message strip's state. A new message replaces the old one, whose
 * expire callback runs first; hiding by time or by "إغلاق" runs the expire
 * callback; pressing the action runs the action instead.
 */
export function useMessageStrip(): { message: Message | null; notify: Notify; dismiss: () => void; press: () => void } {
  const [message, setMessage] = useState<Message | null>(null);
  const current = useRef<Message | null>(null);
  const serial = useRef(0);

  const replace = useCallback((next: Message | null, expireOld: boolean) => {
    const old = current.current;
    current.current = next;
    if (expireOld && old?.action?.expire) {
      try {
        old.action.expire();
      } catch (error) {
        console.error('[hesto] message expire callback failed', error);
      }
    }
    setMessage(next);
  }, []);

  const notify = useCallback<Notify>(
    (text, action) => {
      serial.current += 1;
      replace({ text, action, serial: serial.current }, true);
    },
    [replace],
  );
  const dismiss = useCallback(() => replace(null, true), [replace]);
  const press = useCallback(() => {
    const old = current.current;
    replace(null, false);
    old?.action?.run();
  }, [replace]);

  // The strip belongs to the workspace: when it closes, a waiting message expires.
  useEffect(() => () => {
    const old = current.current;
    current.current = null;
    old?.action?.expire?.();
  }, []);

  return { message, notify, dismiss, press };
}

/** The strip at the bottom; the pointer over it or the focus in it stops its count. */
export function MessageStrip({
  message,
  onDismiss,
  onPress,
}: {
  message: Message | null;
  onDismiss: () => void;
  onPress: () => void;
}) {
  const [held, setHeld] = useState({ pointer: false, focus: false });
  const holding = held.pointer || held.focus;
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  useEffect(() => {
    if (!message || holding) return;
    // Leaving the strip starts the full time again.
    const timer = setTimeout(() => dismissRef.current(), stripLife(message.action));
    return () => clearTimeout(timer);
  }, [message, holding]);

  useEffect(() => {
    if (!message) setHeld({ pointer: false, focus: false });
  }, [message]);
  // The strip now covers the bottom of the page's area: the focus is kept clear of it.
  const shown = message !== null;
  useLayoutEffect(() => {
    if (shown) keepFocusClear();
  }, [shown]);

  if (!message) return null;
  const action = message.action;
  return (
    <div
      className="message-strip"
      onPointerEnter={() => setHeld((h) => ({ ...h, pointer: true }))}
      onPointerLeave={() => setHeld((h) => ({ ...h, pointer: false }))}
      onFocus={() => setHeld((h) => ({ ...h, focus: true }))}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setHeld((h) => ({ ...h, focus: false }));
      }}
    >
      <p className="message-strip-text" role="status" aria-live="polite">
        {isolateNumbers(message.text)}
      </p>
      {action && (
        <Button tone="primary" className="message-strip-action" onClick={onPress}>
          {action.undo && <Undo2 size={16} aria-hidden="true" />}
          {action.label}
        </Button>
      )}
      <Button tone="ghost" className="message-strip-close" aria-label={STRIP_CLOSE_LABEL} onClick={onDismiss}>
        <X size={16} aria-hidden="true" />
        <span>{STRIP_CLOSE}</span>
      </Button>
    </div>
  );
}

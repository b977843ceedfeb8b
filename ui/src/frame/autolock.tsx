import { useEffect, useRef, useState } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Panel, StatusText } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { SelectField } from '../components/fields';
import { arabicCount, NOUNS } from '../text/count';
import { failureText } from '../text/failure';

/** The periods the timer accepts, in minutes; 0 is off. */
export const AUTOLOCK_MINUTES = [0, 5, 10, 15, 30] as const;
export const AUTOLOCK_CHANGED_EVENT = 'hesto:autolock-changed';
export const WARNING_LEAD_MS = 30_000;
export const TIMER_TICK_MS = 1_000;
export const ACTIVITY_EVENTS = ['keydown', 'pointerdown', 'pointermove', 'mousedown', 'mousemove', 'wheel', 'touchstart'] as const;

export const WARNING_TEXT = 'لم يُستخدم البرنامج منذ مدة، فيُقفل حمايةً لبيانات المكتب.';
export const WARNING_DRAFT_TEXT = `${WARNING_TEXT} تبقى مسودة العقار الجديد محفوظة على هذا الجهاز.`;

/** Any other value counts as off. */
export function validPeriod(minutes: unknown): number {
  return typeof minutes === 'number' && (AUTOLOCK_MINUTES as readonly number[]).includes(minutes) ? minutes : 0;
}

export function autoLockNotice(minutes: number): string {
  return `أُقفل البرنامج تلقائياً بعد ${arabicCount(minutes, NOUNS.minutes)} دون استخدام.`;
}

export function warningTitle(seconds: number): string {
  return `سيُقفل البرنامج بعد ${arabicCount(seconds, NOUNS.seconds)}`;
}

const IGNORED_INPUT_TYPES = new Set(['hidden', 'checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'range', 'color', 'password']);

/**
 * Whether an open dialog holds a form field with typed text: an input or text
 * area inside a form of an open dialog, not empty after trimming, leaving out
 * secrets and the input types that carry no typing.
 */
export function dialogHasTypedText(root: ParentNode = document): boolean {
  const fields = root.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('dialog[open] form input, dialog[open] form textarea');
  for (const field of fields) {
    if (field instanceof HTMLInputElement && IGNORED_INPUT_TYPES.has(field.type)) continue;
    if ((field.getAttribute('autocomplete') ?? '').includes('password')) continue;
    if (field.value.trim() !== '') return true;
  }
  return false;
}

export interface AutoLockTimerProps {
  /** Unsaved changes anywhere but in an unsaved new property: the timer never locks. */
  hold: boolean;
  /** An unsaved new property is kept as a draft on this computer. */
  draftKept: boolean;
  onLock: (notice: string) => void;
}

/** Locks the workspace after the chosen period without use, warning 30 seconds before. */
export function AutoLockTimer({ hold, draftKept, onLock }: AutoLockTimerProps) {
  const [minutes, setMinutes] = useState(0);
  const [secondsLeft, setSecondsLeft] = useState<number | null>(null);
  const lastActivity = useRef(Date.now());
  const warningShown = useRef(false);
  const holdRef = useRef(hold);
  const lockRef = useRef(onLock);
  holdRef.current = hold;
  lockRef.current = onLock;

  useEffect(() => {
    let live = true;
    backendClient.autoLockMinutes().then(
      (value) => live && setMinutes(validPeriod(value)),
      () => undefined,
    );
    const onChanged = (event: Event) => setMinutes(validPeriod((event as CustomEvent<unknown>).detail));
    window.addEventListener(AUTOLOCK_CHANGED_EVENT, onChanged);
    return () => {
      live = false;
      window.removeEventListener(AUTOLOCK_CHANGED_EVENT, onChanged);
    };
  }, []);

  useEffect(() => {
    setSecondsLeft(null);
    warningShown.current = false;
    if (minutes === 0) return;
    lastActivity.current = Date.now();
    const onActivity = () => {
      if (!warningShown.current) lastActivity.current = Date.now();
    };
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, onActivity, { capture: true, passive: true });
    const timer = setInterval(() => {
      const now = Date.now();
      if (holdRef.current || dialogHasTypedText()) {
        lastActivity.current = now;
        warningShown.current = false;
        setSecondsLeft(null);
        return;
      }
      const left = minutes * 60_000 - Math.max(0, now - lastActivity.current);
      if (left <= 0) {
        clearInterval(timer);
        warningShown.current = false;
        setSecondsLeft(null);
        lockRef.current(autoLockNotice(minutes));
      } else if (left <= WARNING_LEAD_MS) {
        warningShown.current = true;
        setSecondsLeft(Math.ceil(left / 1000));
      } else if (warningShown.current) {
        warningShown.current = false;
        setSecondsLeft(null);
      }
    }, TIMER_TICK_MS);
    return () => {
      clearInterval(timer);
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, onActivity, { capture: true });
    };
  }, [minutes]);

  if (secondsLeft === null) return null;
  const keepWorking = () => {
    lastActivity.current = Date.now();
    warningShown.current = false;
    setSecondsLeft(null);
  };
  const title = warningTitle(secondsLeft);
  return (
    <Dialog title={title} onClose={keepWorking} className="autolock-warning">
      <div
        className="autolock-bar"
        role="progressbar"
        aria-label={title}
        aria-valuemin={0}
        aria-valuemax={30}
        aria-valuenow={secondsLeft}
      >
        <span style={{ width: `${(Math.min(secondsLeft, 30) / 30) * 100}%` }} />
      </div>
      <p>{draftKept ? WARNING_DRAFT_TEXT : WARNING_TEXT}</p>
      <StatusText text={secondsLeft <= 10 ? `${warningTitle(10)}.` : ''} />
      <div className="dialog-actions">
        <Button tone="primary" data-autofocus onClick={keepWorking}>
          متابعة العمل
        </Button>
      </div>
    </Dialog>
  );
}

export function periodLabel(minutes: number): string {
  return minutes === 0 ? 'دون قفل تلقائي' : `بعد ${arabicCount(minutes, NOUNS.minutes)}`;
}

/**
 * The auto-lock setting. A choice shows at once; choices are sent to the back
 * end one after another (a choice overtaken before its turn is skipped), and
 * only the answer to the latest choice is reported to the user.
 */
export function AutoLockPanel({ notify }: { notify: (text: string) => void }) {
  const [shown, setShown] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const stored = useRef(0);
  const latest = useRef(0);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    backendClient
      .autoLockMinutes()
      .catch(() => 0)
      .then((value) => {
        if (!live.current) return;
        stored.current = validPeriod(value);
        setShown(stored.current);
      });
    return () => {
      live.current = false;
    };
  }, []);

  if (shown === null) return <Panel title="القفل التلقائي">{null}</Panel>;

  const choose = (minutes: number) => {
    const ticket = ++latest.current;
    setShown(minutes);
    setError(null);
    chain.current = chain.current.then(async () => {
      if (ticket !== latest.current) return;
      try {
        await backendClient.setAutoLockMinutes(minutes);
        stored.current = minutes;
        window.dispatchEvent(new CustomEvent(AUTOLOCK_CHANGED_EVENT, { detail: minutes }));
        if (ticket === latest.current && live.current) {
          notifyRef.current(
            minutes === 0
              ? 'أُوقف القفل التلقائي على هذا الجهاز.'
              : `فُعّل القفل التلقائي ${periodLabel(minutes)} دون استخدام.`,
          );
        }
      } catch (failure) {
        if (ticket === latest.current && live.current) {
          setShown(stored.current);
          setError(failureText(failure));
        }
      }
    });
  };

  return (
    <Panel
      title="القفل التلقائي"
      description="يُقفل البرنامج على هذا الجهاز حين لا يُستخدم المدة التي تختارها، ثم يُطلب الدخول من جديد."
    >
      <SelectField
        label="قفل البرنامج"
        value={String(shown)}
        emptyText=""
        options={AUTOLOCK_MINUTES.map((minutes) => [String(minutes), periodLabel(minutes)] as const)}
        onChange={(value) => choose(Number(value))}
        error={error}
        hint="يظهر تنبيه قبل القفل بـ 30 ثانية. لا يُقفل أثناء تعديل لم يُحفظ، ومسودة العقار الجديد تبقى محفوظة."
      />
    </Panel>
  );
}

import { useLayoutEffect, useRef, useState } from 'react';
import { Alert } from '../components/containers';
import { Button } from '../components/Button';

export const UPDATE_NOW = 'تحديث الآن';
export const UPDATE_CONFIRM_TEXT = 'يُغلق البرنامج ويُعاد فتحه بعد التثبيت. احفظ أي عمل مفتوح أولاً.';
export const UPDATE_START = 'ابدأ التحديث';
export const UPDATE_LATER = 'لاحقاً';
export const UPDATE_PROGRESS_LABEL = 'تقدم تنزيل التحديث';
export const UPDATE_INSTALLING = 'يُثبَّت التحديث ويُعاد تشغيل HESTO…';
export const UPDATE_FAILED = 'تعذر تثبيت التحديث. أعد المحاولة لاحقاً.';

/** The status line while an update runs. */
export function updateStatusLine(percent: number | null): string {
  if (percent === null) return 'جارٍ تنزيل التحديث…';
  if (percent >= 100) return UPDATE_INSTALLING;
  return `جارٍ تنزيل التحديث… ${percent}%`;
}

/**
 * The install control of the update notice: idle → confirm → running; a
 * failure returns to idle with its message. Success restarts the program, so
 * nothing follows on the page.
 */
export function UpdateAction({ install }: { install: (onPercent: (percent: number | null) => void) => Promise<void> }) {
  const [state, setState] = useState<'idle' | 'confirm' | 'running'>('idle');
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState('');
  const box = useRef<HTMLDivElement | null>(null);
  const step = useRef<HTMLElement | null>(null);
  // Each step takes the place of the control that led to it, and the focus
  // goes on to the new step at once, before anything else sees it fall to
  // the page: the notice list closes when the focus moves on past it, so a
  // focus lost here would close the list the user is working in. A press
  // hands it over always (an engine that gives a pressed button no focus
  // included); the end of an install only while the focus is still here or
  // nowhere, so that it never takes the focus from where the user went.
  const handOver = useRef(false);
  const setStep = (element: HTMLElement | null) => {
    step.current = element;
  };
  const moveTo = (next: 'idle' | 'confirm' | 'running', pressed: boolean) => {
    const active = document.activeElement;
    handOver.current =
      pressed || active === null || active === document.body || (active instanceof Node && (box.current?.contains(active) ?? false));
    setState(next);
  };
  useLayoutEffect(() => {
    if (!handOver.current) return;
    handOver.current = false;
    step.current?.focus({ preventScroll: true });
  }, [state]);

  const start = () => {
    setError('');
    setPercent(null);
    moveTo('running', true);
    install((value) => setPercent(value)).catch((failure: unknown) => {
      setPercent(null);
      setError(typeof failure === 'string' && failure !== '' ? failure : UPDATE_FAILED);
      moveTo('idle', false);
    });
  };

  if (state === 'confirm') {
    return (
      <div className="update-action" ref={box}>
        <p>{UPDATE_CONFIRM_TEXT}</p>
        <div className="update-buttons">
          <Button tone="primary" ref={setStep} onClick={start}>
            {UPDATE_START}
          </Button>
          <Button onClick={() => moveTo('idle', true)}>{UPDATE_LATER}</Button>
        </div>
      </div>
    );
  }
  if (state === 'running') {
    const full = percent !== null && percent >= 100;
    return (
      <div className="update-action" ref={box}>
        <p role="status" ref={setStep} tabIndex={-1}>
          {updateStatusLine(percent)}
        </p>
        <progress
          className="update-progress"
          max={100}
          aria-label={UPDATE_PROGRESS_LABEL}
          {...(percent === null ? {} : { value: full ? 100 : percent })}
        />
      </div>
    );
  }
  return (
    <div className="update-action" ref={box}>
      <Button tone="primary" ref={setStep} onClick={() => moveTo('confirm', true)}>
        {UPDATE_NOW}
      </Button>
      {error !== '' && <Alert>{error}</Alert>}
    </div>
  );
}

import { useState } from 'react';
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

  const start = () => {
    setError('');
    setPercent(null);
    setState('running');
    install((value) => setPercent(value)).catch((failure: unknown) => {
      setState('idle');
      setPercent(null);
      setError(typeof failure === 'string' && failure !== '' ? failure : UPDATE_FAILED);
    });
  };

  if (state === 'confirm') {
    return (
      <div className="update-action">
        <p>{UPDATE_CONFIRM_TEXT}</p>
        <div className="update-buttons">
          <Button tone="primary" onClick={start}>
            {UPDATE_START}
          </Button>
          <Button onClick={() => setState('idle')}>{UPDATE_LATER}</Button>
        </div>
      </div>
    );
  }
  if (state === 'running') {
    const full = percent !== null && percent >= 100;
    return (
      <div className="update-action">
        <p role="status">{updateStatusLine(percent)}</p>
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
    <div className="update-action">
      <Button tone="primary" onClick={() => setState('confirm')}>
        {UPDATE_NOW}
      </Button>
      {error !== '' && <Alert>{error}</Alert>}
    </div>
  );
}

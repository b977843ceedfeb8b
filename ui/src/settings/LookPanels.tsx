import { useState } from 'react';
import { Panel } from '../components/containers';
import { applyTextSize, storedTextSize, TEXT_SIZE_KEY, writeStored, type TextSize, type Theme } from '../frame/preferences';

export const THEMES: ReadonlyArray<{ value: Theme; label: string }> = [
  { value: 'dark', label: 'الوضع الداكن' },
  { value: 'light', label: 'الوضع الفاتح' },
];

export const TEXT_SIZES: ReadonlyArray<{ value: TextSize; label: string; sample: number }> = [
  { value: 'normal', label: 'عادي', sample: 17 },
  { value: 'large', label: 'كبير', sample: 22 },
  { value: 'larger', label: 'أكبر', sample: 27 },
];

/** The colour theme: two buttons with a small sample, pressed for the current one. */
export function AppearancePanel({ theme, setTheme }: { theme: Theme; setTheme: (theme: Theme) => void }) {
  return (
    <Panel title="المظهر" description="اختر المظهر المناسب لبيئة عملك.">
      <div className="choice-row">
        {THEMES.map((entry) => (
          <button
            key={entry.value}
            type="button"
            className="choice-button"
            aria-pressed={theme === entry.value}
            onClick={() => setTheme(entry.value)}
          >
            <span className={`theme-sample theme-sample-${entry.value}`} aria-hidden="true">
              <span />
              <span />
            </span>
            <span>{entry.label}</span>
          </button>
        ))}
      </div>
    </Panel>
  );
}

/** The text size of this computer, applied to the page root at once. */
export function TextSizePanel() {
  const [size, setSize] = useState<TextSize>(() => storedTextSize());
  const choose = (next: TextSize) => {
    writeStored(TEXT_SIZE_KEY, next);
    applyTextSize(next);
    setSize(next);
  };
  return (
    <Panel title="حجم النص" description="يُحفظ لهذا الجهاز فقط، ولا يغيّر حجم المطبوعات.">
      <div className="choice-row">
        {TEXT_SIZES.map((entry) => (
          <button
            key={entry.value}
            type="button"
            className="choice-button"
            aria-pressed={size === entry.value}
            onClick={() => choose(entry.value)}
          >
            <span className="text-size-sample" style={{ fontSize: `${entry.sample}px` }} aria-hidden="true">
              أ
            </span>
            <span>{entry.label}</span>
          </button>
        ))}
      </div>
    </Panel>
  );
}

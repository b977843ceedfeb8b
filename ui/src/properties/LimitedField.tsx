import { useState, type ClipboardEvent } from 'react';
import { TextArea, TextField } from '../components/fields';
import { limitHint } from './formRules';

export interface LimitedProps {
  label: string;
  value: string;
  limit: number;
  onChange: (value: string) => void;
  hint?: string | undefined;
  error?: string | null | undefined;
  required?: boolean;
  placeholder?: string;
  multiline?: boolean;
  dir?: string;
}

/** A length-limited input or text area whose hint counts down to the limit. */
export function LimitedField({ label, value, limit, onChange, hint, error, required, placeholder, multiline, dir }: LimitedProps) {
  const [cut, setCut] = useState(false);
  const onPaste = (event: ClipboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    const target = event.currentTarget;
    const selected = (target.selectionEnd ?? 0) - (target.selectionStart ?? 0);
    setCut(target.value.length - selected + event.clipboardData.getData('text').length > limit);
  };
  const shownHint = limitHint(value.length, limit, cut) ?? hint;
  const set = (next: string) => {
    if (next.length < limit) setCut(false);
    onChange(next);
  };
  if (multiline) {
    return (
      <div onPasteCapture={onPaste as never}>
        <TextArea label={label} value={value} onChange={set} hint={shownHint} error={error} maxLength={limit} required={required} />
      </div>
    );
  }
  return (
    <TextField
      label={label}
      value={value}
      maxLength={limit}
      required={required}
      placeholder={placeholder}
      hint={shownHint}
      error={error}
      dir={dir}
      onPaste={onPaste}
      onChange={(event) => set(event.target.value)}
    />
  );
}

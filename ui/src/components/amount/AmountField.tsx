import { Eye, EyeOff } from 'lucide-react';
import {
  type ChangeEvent,
  type KeyboardEvent,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { amountErrorOf, displayAmount, hasAmountError } from '../../rules/money';
import { applyEdit, isPlainNumber, scaleWord, shownText, type Selection } from './amountInput';
import { useCurrencyUnit } from './currencyUnit';
import { MarkReason, markReason } from '../fields';
import './amount.css';

export interface AmountFieldProps {
  label: string;
  /** The field value: empty, whole units as plain digits (or a stored money text), or "!" and a message. */
  value: string;
  /** Receives the field value of every change. */
  onChange: (value: string) => void;
  required?: boolean;
  /** The page's own message for the field. */
  error?: string | null;
  /**
   * Marked invalid without a message of its own: the form's message, which
   * names the fault where the form shows it; the field is read with it.
   */
  invalid?: string | null | undefined;
  hint?: string | null;
  warning?: string | null;
  /** A secret amount (the floor price) is hidden until the clerk shows it. */
  secret?: boolean;
  disabled?: boolean;
  /** Marks the field as the one its dialog focuses when it opens (`data-autofocus`, read by `Dialog`). */
  autoFocusField?: boolean;
}

interface EditState {
  text: string;
  raw: boolean;
}

/**
 * The amount entry field: whole currency units, Arabic scale words, one kind
 * of separator, grouping by "," while typing with the caret kept after the
 * same digits. What it cannot read it hands on as an error-marked value.
 */
export function AmountField({
  label,
  value,
  onChange,
  required = false,
  error,
  invalid,
  hint,
  warning,
  secret = false,
  disabled = false,
  autoFocusField = false,
}: AmountFieldProps) {
  const unit = useCurrencyUnit();
  const id = useId();
  const inputRef = useRef<HTMLInputElement>(null);
  const selectionBefore = useRef<Selection | null>(null);
  const pendingCaret = useRef<number | null>(null);
  const [editing, setEditing] = useState<EditState | null>(null);
  const [focused, setFocused] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const hidden = secret && !revealed;
  // The last value this field handed to the page: a different value that the
  // page sets itself (a reset, a reload) replaces the edit in progress.
  const emitted = useRef(value);
  const [seenValue, setSeenValue] = useState(value);
  if (value !== seenValue) {
    setSeenValue(value);
    if (value !== emitted.current) setEditing(null);
  }

  const text = editing ? editing.text : shownText(value);
  const readingError = amountErrorOf(value);
  const shownError = readingError && (!focused || error) ? readingError : (error ?? '');
  const showPreview = !shownError && !hidden && isPlainNumber(value);
  const showWarning = Boolean(warning) && !shownError && !hidden && !focused;
  const reason = markReason(shownError, invalid);

  // The selection just before each input tells which region the input changed.
  useEffect(() => {
    const input = inputRef.current;
    if (!input) return undefined;
    const record = () => {
      selectionBefore.current = { start: input.selectionStart ?? 0, end: input.selectionEnd ?? 0 };
    };
    input.addEventListener('beforeinput', record);
    return () => input.removeEventListener('beforeinput', record);
  }, []);

  useLayoutEffect(() => {
    const caret = pendingCaret.current;
    const input = inputRef.current;
    if (caret !== null && input && document.activeElement === input) input.setSelectionRange(caret, caret);
    pendingCaret.current = null;
  });

  const handleChange = (event: ChangeEvent<HTMLInputElement>) => {
    // After a deletion the browser's caret tells where it fell, also inside a run of equal digits.
    const inputType = (event.nativeEvent as Partial<InputEvent>).inputType ?? '';
    const caretAfter = inputType.startsWith('delete') ? event.target.selectionStart : null;
    const outcome = applyEdit(text, event.target.value, selectionBefore.current, editing?.raw ?? false, caretAfter);
    selectionBefore.current = null;
    pendingCaret.current = outcome.caret;
    setEditing({ text: outcome.text, raw: outcome.raw });
    emitted.current = outcome.value;
    onChange(outcome.value);
  };

  // Backspace just after a grouping comma (or Delete just before one) steps
  // over the comma, so the digit beside it is the one removed.
  const handleKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    if (editing?.raw || input.selectionStart === null || input.selectionStart !== input.selectionEnd) return;
    const caret = input.selectionStart;
    if (event.key === 'Backspace' && caret > 0 && input.value[caret - 1] === ',')
      input.setSelectionRange(caret - 1, caret - 1);
    else if (event.key === 'Delete' && input.value[caret] === ',') input.setSelectionRange(caret + 1, caret + 1);
  };

  const handleBlur = () => {
    setFocused(false);
    if (!hasAmountError(value)) setEditing(null);
  };

  const describedBy = [
    shownError ? `${id}-error` : null,
    reason ? `${id}-reason` : null,
    hint ? `${id}-hint` : null,
    showPreview ? `${id}-preview` : null,
    showWarning ? `${id}-warning` : null,
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <div className="field amount-field">
      <label className="field-label" htmlFor={`${id}-input`}>
        {label}
        {required ? <span aria-hidden="true"> *</span> : null}
      </label>
      <div className="money-control" data-error={shownError ? 'true' : 'false'}>
        <input
          ref={inputRef}
          id={`${id}-input`}
          dir="ltr"
          inputMode="numeric"
          autoComplete="off"
          type={hidden ? 'password' : 'text'}
          value={text}
          disabled={disabled}
          data-autofocus={autoFocusField || undefined}
          aria-invalid={shownError || reason ? true : undefined}
          aria-describedby={describedBy || undefined}
          onChange={handleChange}
          onKeyDown={handleKeyDown}
          onFocus={() => setFocused(true)}
          onBlur={handleBlur}
        />
        {hidden ? null : <span className="amount-scale">{scaleWord(value, unit)}</span>}
        {secret ? (
          <button
            type="button"
            aria-label="إظهار السعر"
            aria-pressed={revealed}
            disabled={disabled}
            onClick={() => setRevealed((r) => !r)}
          >
            {revealed ? <EyeOff aria-hidden="true" size={16} /> : <Eye aria-hidden="true" size={16} />}
          </button>
        ) : null}
      </div>
      {showPreview ? (
        <div className="amount-preview" id={`${id}-preview`}>
          {`${displayAmount(value)} ${unit}`}
        </div>
      ) : null}
      <MarkReason id={`${id}-reason`} reason={reason} />
      {shownError ? (
        <div className="field-error" id={`${id}-error`} role="alert">
          {shownError}
        </div>
      ) : null}
      {hint ? (
        <div className="hint" id={`${id}-hint`}>
          {hint}
        </div>
      ) : null}
      {showWarning ? (
        <div className="warning amount-warning" id={`${id}-warning`}>
          {warning}
        </div>
      ) : null}
    </div>
  );
}

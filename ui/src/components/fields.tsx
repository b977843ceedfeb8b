import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type InputHTMLAttributes,
  type ReactNode,
} from 'react';
import { Eye, EyeOff, Search, X } from 'lucide-react';
import { isolateNumbers } from '../text/isolate';

export const SELECT_NO_CHOICE = 'غير محدد';
export const SHOW_SECRET_LABEL = 'إظهار الرمز';
export const SEARCH_LABEL = 'البحث بالمالك أو هاتفه، الحي، رقم القطعة، أو المساحة مثل 250 م';
export const SEARCH_CLEAR_LABEL = 'مسح البحث';

interface FieldFrameProps {
  id: string;
  label: ReactNode;
  required?: boolean | undefined;
  error?: string | null | undefined;
  hint?: ReactNode;
  /** The message of a field marked invalid without one of its own (`invalid`). */
  reason?: string | null | undefined;
  errorIsAlert?: boolean;
  className?: string | undefined;
  children: ReactNode;
}

/**
 * The message a field marked invalid is read with: its own error, else the
 * reason of its mark (`invalid`), which the form shows elsewhere (its alert).
 */
export function markReason(error: string | null | undefined, invalid: string | null | undefined): string | null {
  return error ? null : invalid || null;
}

/** The ids by which a control names its error (or the reason of its mark) and hint as its description. */
function describedBy(id: string, error: unknown, hint: unknown, reason: unknown = null): string | undefined {
  const ids = [error ? `${id}-error` : '', reason ? `${id}-reason` : '', hint ? `${id}-hint` : ''].filter(Boolean);
  return ids.length > 0 ? ids.join(' ') : undefined;
}

/**
 * The reason of a mark, for the field's description only: the form shows the
 * message itself where it belongs (its alert), so this copy is not drawn.
 */
export function MarkReason({ id, reason }: { id: string; reason: string | null }) {
  return reason ? (
    <span id={id} hidden>
      {isolateNumbers(reason)}
    </span>
  ) : null;
}

function FieldFrame({ id, label, required, error, hint, reason, errorIsAlert = false, className, children }: FieldFrameProps) {
  return (
    <div className={['field', error ? 'has-error' : '', className ?? ''].filter(Boolean).join(' ')}>
      <label className="field-label" htmlFor={id}>
        {label}
        {required && <span aria-hidden="true"> *</span>}
      </label>
      {children}
      <MarkReason id={`${id}-reason`} reason={reason ?? null} />
      {error && (
        <p id={`${id}-error`} className="field-error" role={errorIsAlert ? 'alert' : undefined}>
          {isolateNumbers(error)}
        </p>
      )}
      {hint && (
        <p id={`${id}-hint`} className="field-hint">
          {typeof hint === 'string' ? isolateNumbers(hint) : hint}
        </p>
      )}
    </div>
  );
}

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'id'> {
  label: ReactNode;
  error?: string | null | undefined;
  /** The error is announced as an alert when it appears (a form whose only message it is). */
  errorIsAlert?: boolean;
  /**
   * Marked invalid without a message of its own: the form's message, which
   * names the fault where the form shows it; the field is read with it.
   */
  invalid?: string | null | undefined;
  hint?: ReactNode;
  id?: string;
}

/** A labelled text input with its error and hint under it. */
export function TextField({ label, error, errorIsAlert, invalid, hint, id, required, className, autoFocus, ...input }: TextFieldProps) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  const reason = markReason(error, invalid);
  return (
    <FieldFrame id={fieldId} label={label} required={required} error={error} errorIsAlert={errorIsAlert} hint={hint} reason={reason} className={className}>
      <input
        id={fieldId}
        className="input"
        required={required}
        aria-invalid={error || reason ? true : undefined}
        aria-describedby={describedBy(fieldId, error, hint, reason)}
        autoFocus={autoFocus}
        // A dialog focuses what carries its mark as it opens (the engine's own autofocus comes too late for it).
        data-autofocus={autoFocus || undefined}
        {...input}
      />
    </FieldFrame>
  );
}

export interface TextAreaProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  hint?: ReactNode;
  error?: string | null | undefined;
  required?: boolean;
  autoFocus?: boolean;
  id?: string;
  maxLength?: number;
  disabled?: boolean;
}

/** A labelled text area of three rows that does not resize. */
export function TextArea({ label, value, onChange, hint, error, required, autoFocus, id, maxLength, disabled }: TextAreaProps) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  return (
    <FieldFrame id={fieldId} label={label} required={required} error={error} hint={hint}>
      <textarea
        id={fieldId}
        className="input textarea"
        rows={3}
        value={value}
        required={required}
        autoFocus={autoFocus}
        data-autofocus={autoFocus || undefined}
        maxLength={maxLength}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
        aria-invalid={error ? true : undefined}
        aria-describedby={describedBy(fieldId, error, hint)}
      />
    </FieldFrame>
  );
}

export type SelectOptions = ReadonlyArray<readonly [string, string]> | Readonly<Record<string, string>>;

export interface SelectFieldProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  options: SelectOptions;
  /** The label of the empty first choice; the empty text leaves it out. */
  emptyText?: string;
  disabled?: boolean;
  error?: string | null | undefined;
  hint?: ReactNode;
  required?: boolean;
  id?: string;
}

/** A labelled choice with an empty first choice ("غير محدد" unless told otherwise). */
export function SelectField({
  label,
  value,
  onChange,
  options,
  emptyText = SELECT_NO_CHOICE,
  disabled,
  error,
  hint,
  required,
  id,
}: SelectFieldProps) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  const pairs: ReadonlyArray<readonly [string, string]> = Array.isArray(options)
    ? (options as ReadonlyArray<readonly [string, string]>)
    : Object.entries(options);
  return (
    <FieldFrame id={fieldId} label={label} required={required} error={error} hint={hint}>
      <select
        id={fieldId}
        className="input select"
        value={value}
        disabled={disabled}
        required={required}
        onChange={(event) => onChange(event.target.value)}
        aria-invalid={error ? true : undefined}
        aria-describedby={describedBy(fieldId, error, hint)}
      >
        {emptyText !== '' && <option value="">{emptyText}</option>}
        {pairs.map(([optionValue, optionLabel]) => (
          <option key={optionValue} value={optionValue}>
            {optionLabel}
          </option>
        ))}
      </select>
    </FieldFrame>
  );
}

export interface CheckLineProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  error?: string | null | undefined;
  children: ReactNode;
  disabled?: boolean;
}

/** A labelled checkbox whose error stands under it. */
export function CheckLine({ checked, onChange, error, children, disabled }: CheckLineProps) {
  const id = useId();
  return (
    <div className={['check-line', error ? 'has-error' : ''].filter(Boolean).join(' ')}>
      <label htmlFor={id}>
        <input
          id={id}
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(event) => onChange(event.target.checked)}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${id}-error` : undefined}
        />
        <span>{children}</span>
      </label>
      {error && (
        <p id={`${id}-error`} className="field-error">
          {isolateNumbers(error)}
        </p>
      )}
    </div>
  );
}

export interface SecretFieldProps {
  value: string;
  onChange: (value: string) => void;
  label?: string;
  error?: string | null | undefined;
  /** Marked invalid without a message of its own: the form's message, which names the fault (as `TextField`'s). */
  invalid?: string | null | undefined;
  /** What the browser's password manager is told; "current-password" unless given. */
  autoComplete?: string;
  /** Marks the field as the one a dialog focuses when it opens. */
  autoFocus?: boolean;
  /** Focuses the field as soon as it appears, also outside a dialog. */
  focusOnOpen?: boolean;
  hint?: ReactNode;
  /** Numeric keyboard and at most 6 characters. */
  numeric?: boolean;
  id?: string;
  inputRef?: React.Ref<HTMLInputElement>;
  disabled?: boolean;
}

/** A secret written left to right, hidden as dots unless the user shows it. */
export function SecretField({
  value,
  onChange,
  label = 'رمز المكتب',
  error,
  invalid,
  autoComplete = 'current-password',
  autoFocus,
  focusOnOpen,
  hint,
  numeric,
  id,
  inputRef,
  disabled,
}: SecretFieldProps) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  const [shown, setShown] = useState(false);
  const localRef = useRef<HTMLInputElement | null>(null);
  const setRefs = useCallback(
    (element: HTMLInputElement | null) => {
      localRef.current = element;
      if (typeof inputRef === 'function') inputRef(element);
      else if (inputRef) (inputRef as React.MutableRefObject<HTMLInputElement | null>).current = element;
    },
    [inputRef],
  );
  useEffect(() => {
    if (focusOnOpen) localRef.current?.focus();
  }, [focusOnOpen]);
  const reason = markReason(error, invalid);
  return (
    <FieldFrame id={fieldId} label={label} error={error} hint={hint} reason={reason} errorIsAlert className="secret-field">
      <div className="secret-control">
        <input
          ref={setRefs}
          id={fieldId}
          className="input secret-input"
          type={shown ? 'text' : 'password'}
          dir="ltr"
          value={value}
          disabled={disabled}
          autoComplete={autoComplete}
          inputMode={numeric ? 'numeric' : undefined}
          maxLength={numeric ? 6 : undefined}
          data-autofocus={autoFocus || focusOnOpen || undefined}
          spellCheck={false}
          autoCapitalize="off"
          onChange={(event) => onChange(event.target.value)}
          aria-invalid={error || reason ? true : undefined}
          aria-describedby={describedBy(fieldId, error, hint, reason)}
        />
        <button
          type="button"
          className="secret-toggle"
          aria-label={SHOW_SECRET_LABEL}
          aria-pressed={shown}
          aria-controls={fieldId}
          onClick={() => setShown((now) => !now)}
        >
          {shown ? <EyeOff size={18} aria-hidden="true" /> : <Eye size={18} aria-hidden="true" />}
        </button>
      </div>
    </FieldFrame>
  );
}

export interface SearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  label?: string;
  /** Shorter placeholders, tried in order when the label does not fit. */
  shorterPlaceholders?: readonly string[];
}

let measuringCanvas: HTMLCanvasElement | null = null;

function textWidth(text: string, font: string): number {
  measuringCanvas ??= document.createElement('canvas');
  const context = measuringCanvas.getContext?.('2d');
  if (!context) return 0;
  context.font = font;
  return context.measureText(text).width;
}

/** A search input with its icon and a clear button, fitting its placeholder to its width. */
export function SearchField({ value, onChange, label = SEARCH_LABEL, shorterPlaceholders }: SearchFieldProps) {
  const inputRef = useRef<HTMLInputElement | null>(null);
  const [placeholder, setPlaceholder] = useState(label);

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input || !shorterPlaceholders || shorterPlaceholders.length === 0) {
      setPlaceholder(label);
      return;
    }
    const candidates = [label, ...shorterPlaceholders];
    const choose = () => {
      const style = getComputedStyle(input, '::placeholder');
      const font = style.font || `${style.fontSize} ${style.fontFamily}`;
      const padding = parseFloat(style.paddingLeft || '0') + parseFloat(style.paddingRight || '0');
      const room = input.clientWidth - padding;
      const fits = candidates.find((text) => textWidth(text, font) <= room);
      setPlaceholder(fits ?? candidates[candidates.length - 1] ?? label);
    };
    choose();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(choose) : null;
    observer?.observe(input);
    void document.fonts?.ready.then(choose);
    return () => observer?.disconnect();
  }, [label, shorterPlaceholders]);

  return (
    <div className="search-field" role="search">
      <Search className="search-icon" size={18} aria-hidden="true" />
      <input
        ref={inputRef}
        type="search"
        className="input search-input"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== '' && (
        <button
          type="button"
          className="search-clear"
          aria-label={SEARCH_CLEAR_LABEL}
          onClick={() => {
            onChange('');
            inputRef.current?.focus();
          }}
        >
          <X size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

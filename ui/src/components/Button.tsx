import { forwardRef, type ButtonHTMLAttributes, type MouseEvent } from 'react';
import { LoaderCircle } from 'lucide-react';

export type ButtonTone = 'neutral' | 'primary' | 'danger' | 'ghost';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: ButtonTone;
  /** While set (and not disabled) the button shows a spinner and ignores clicks. */
  busy?: boolean;
}

/** A button of type "button" unless told otherwise, with tones and a busy state. */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { tone = 'neutral', busy = false, type = 'button', className, children, onClick, disabled, ...rest },
  ref,
) {
  const isBusy = busy && !disabled;
  const handleClick = (event: MouseEvent<HTMLButtonElement>) => {
    if (isBusy) {
      event.preventDefault();
      return;
    }
    onClick?.(event);
  };
  return (
    <button
      ref={ref}
      type={type}
      className={['btn', `btn-${tone}`, isBusy ? 'is-busy' : '', className ?? ''].filter(Boolean).join(' ')}
      disabled={disabled}
      aria-busy={isBusy || undefined}
      aria-disabled={isBusy || undefined}
      onClick={handleClick}
      {...rest}
    >
      {isBusy && <LoaderCircle className="spin" size={18} aria-hidden="true" />}
      {children}
    </button>
  );
});

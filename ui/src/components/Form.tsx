import { useCallback, useRef, type FormEvent, type FormHTMLAttributes, type Ref } from 'react';
import { focusFirstInvalid } from './focus';

export interface FormProps extends Omit<FormHTMLAttributes<HTMLFormElement>, 'onSubmit' | 'noValidate'> {
  /** The submit: checks the fields and sends; may wait for the back end. */
  onSubmit: (event: FormEvent<HTMLFormElement>) => unknown;
  ref?: Ref<HTMLFormElement>;
}

/**
 * Every form of the program. The browser's own checks are off (the page
 * says what is wrong in its own words), and once a submit has finished,
 * also after waiting for the back end, a field of this form left marked
 * invalid means the submit was refused: that field, the first such, takes
 * the focus and is brought into view, unless the user moved the focus
 * meanwhile.
 * A submit that closed its dialog leaves the focus alone.
 */
export function Form({ onSubmit, ref, children, ...rest }: FormProps) {
  const own = useRef<HTMLFormElement | null>(null);
  const setRef = useCallback(
    (element: HTMLFormElement | null) => {
      own.current = element;
      if (typeof ref === 'function') ref(element);
      else if (ref) ref.current = element;
    },
    [ref],
  );
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = own.current;
    // Where the user was when they sent it: moving on while the back end answers keeps them there.
    const sentFrom = document.activeElement;
    const settled = () => {
      const now = document.activeElement;
      if (now !== sentFrom && now !== null && now !== document.body) return;
      if (form) focusFirstInvalid(form);
    };
    const outcome = onSubmit(event);
    if (outcome instanceof Promise) {
      outcome.then(settled, (failure: unknown) => {
        settled();
        throw failure;
      });
    } else settled();
  };
  return (
    <form {...rest} ref={setRef} noValidate onSubmit={submit}>
      {children}
    </form>
  );
}

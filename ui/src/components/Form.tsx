import { useCallback, useLayoutEffect, useRef, useState, type FormEvent, type FormHTMLAttributes, type Ref } from 'react';
import { focusFirstInvalid } from './focus';

export interface FormProps extends Omit<FormHTMLAttributes<HTMLFormElement>, 'onSubmit' | 'noValidate'> {
  /** The submit: checks the fields and sends; may wait for the back end. */
  onSubmit: (event: FormEvent<HTMLFormElement>) => unknown;
  ref?: Ref<HTMLFormElement>;
}

/**
 * Every form of the program. The browser's own checks are off (the page
 * says what is wrong in its own words), and once a submit has finished,
 * also after waiting for the back end, whatever refused it takes the focus,
 * brought into view (`focusFirstInvalid`): the first field of this form left
 * marked invalid, by the form's own checks or by the back end's answer, else
 * the form's message when the refusal concerns no field; unless the user
 * moved the focus meanwhile. It is looked for after the drawing that follows
 * the submit's end (the form draws itself again then), so the marks it finds
 * are the submit's own, however late the page gets to draw them. A submit
 * that closed its dialog, or opened the next dialog, leaves the focus alone.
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
  // Where the user was when a submit that has just ended was sent, until the drawing after its end.
  const ended = useRef<{ from: Element | null } | null>(null);
  const [endings, setEndings] = useState(0);
  useLayoutEffect(() => {
    const end = ended.current;
    ended.current = null;
    if (!end) return;
    // Moving on while the back end answered keeps the user there.
    const now = document.activeElement;
    if (now !== end.from && now !== null && now !== document.body) return;
    if (own.current) focusFirstInvalid(own.current);
  }, [endings]);
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const sentFrom = document.activeElement;
    const settled = () => {
      ended.current = { from: sentFrom };
      setEndings((count) => count + 1);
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

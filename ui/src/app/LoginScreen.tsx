import { lazy, Suspense, useEffect, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { SecretField } from '../components/fields';
import { failureText } from '../text/failure';
import { isolateNumbers } from '../text/isolate';
import { Brand } from '../frame/Logo';
import { preloadFirstPage } from '../pages';
import { TypeWarmup } from '../frame/TypeWarmup';
import { Form } from '../components/Form';

const FirstOfficeCodeForm = lazy(() => import('../frame/Welcome'));

export const LOGIN_SUBMIT = 'الدخول إلى البرنامج';
export const PIN_HINT = '4 إلى 6 أرقام اخترتها من الإعدادات.';

export interface LoginScreenProps {
  /** A line shown above the form (why the program was locked); hidden when empty. */
  notice: string;
  onLogin: () => void;
}

/**
 * The locked screen: the first office-code form when the office has no code
 * yet, otherwise the login with the office code or the quick PIN.
 */
export function LoginScreen({ notice, onLogin }: LoginScreenProps) {
  if (!backendClient.hasPassword()) {
    return (
      <main className="center-screen login-screen">
        <Suspense fallback={null}>
          <FirstOfficeCodeForm onDone={onLogin} />
        </Suspense>
      </main>
    );
  }
  return <LoginCard notice={notice} onLogin={onLogin} />;
}

function LoginCard({ notice, onLogin }: LoginScreenProps) {
  const [pinKnown, setPinKnown] = useState(false);
  const [pinMode, setPinMode] = useState(false);
  const [secret, setSecret] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const fieldRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    let live = true;
    backendClient
      .pinStatus()
      .then(
        (set) => live && setPinMode(set),
        () => undefined,
      )
      .finally(() => live && setPinKnown(true));
    return () => {
      live = false;
    };
  }, []);

  const focusField = () => requestAnimationFrame(() => fieldRef.current?.focus());

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running) return;
    setRunning(true);
    setError(null);
    // The first page's module is fetched meanwhile: the check leaves the page idle.
    preloadFirstPage();
    try {
      if (pinMode) await backendClient.loginPin(secret);
      else await backendClient.login(secret);
      setSecret('');
      onLogin();
    } catch (failure) {
      if (pinMode) {
        // After five wrong PINs, or a changed office code, the PIN is gone.
        const stillSet = await backendClient.pinStatus().catch(() => true);
        if (!stillSet) setPinMode(false);
      }
      setSecret('');
      setError(failureText(failure));
      setRunning(false);
      focusField();
    }
  };

  const heading = backendClient.returning() ? 'أهلاً بعودتك إلى مكتبك' : 'أهلاً بك في مكتبك';
  return (
    <main className="center-screen login-screen">
      <div className="card login-card">
        <Brand />
        <h1 className="login-heading" tabIndex={-1}>
          {heading}
        </h1>
        <p className="login-tagline">برنامج HESTO لإدارة العقارات</p>
        <p className="login-notice" role="status" hidden={notice === ''}>
          {isolateNumbers(notice)}
        </p>
        {pinKnown && (
          <Form className="login-form" onSubmit={submit}>
            <SecretField
              key={pinMode ? 'pin' : 'code'}
              label={pinMode ? 'الرمز السريع' : 'رمز المكتب'}
              value={secret}
              onChange={setSecret}
              error={error}
              numeric={pinMode}
              hint={pinMode ? PIN_HINT : undefined}
              focusOnOpen
              inputRef={fieldRef}
            />
            <Button type="submit" tone="primary" className="btn-block" busy={running}>
              {LOGIN_SUBMIT}
            </Button>
            {pinMode && (
              <button
                type="button"
                className="link-button"
                onClick={() => {
                  setPinMode(false);
                  setSecret('');
                  setError(null);
                  focusField();
                }}
              >
                الدخول برمز المكتب
              </button>
            )}
          </Form>
        )}
      </div>
      {running && <TypeWarmup />}
    </main>
  );
}

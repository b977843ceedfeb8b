import { useEffect, useState } from 'react';
import { RotateCcw } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { installFocusRecovery } from '../components/focus';
import { ErrorBoundary, InterfaceFailure } from './ErrorBoundary';
import { installKeyboardHandler } from './keyboard';
import { LoginScreen } from './LoginScreen';
import { applyTextSize, applyTheme, storedTextSize, storedTheme, systemTheme, THEME_KEY } from './preferences';
import { RulesGate } from './rules';
import { Workspace } from './Workspace';

type Boot = 'starting' | 'ready' | 'failed';

/** The application frame: start-up, then the root screen inside a whole-interface error boundary. */
export function App() {
  const [boot, setBoot] = useState<Boot>('starting');

  useEffect(() => {
    const removeKeys = installKeyboardHandler();
    const removeRecovery = installFocusRecovery();
    applyTextSize(storedTextSize());
    let live = true;
    backendClient.ready().then(
      () => live && setBoot('ready'),
      (failure: unknown) => {
        console.error('[hesto] bootstrap failed', failure);
        if (live) setBoot('failed');
      },
    );
    return () => {
      live = false;
      removeKeys();
      removeRecovery();
    };
  }, []);

  if (boot === 'starting') return null;
  if (boot === 'failed') return <StartFailure />;
  return (
    <ErrorBoundary fallback={() => <InterfaceFailure />}>
      <Root />
    </ErrorBoundary>
  );
}

function StartFailure() {
  return (
    <main className="center-screen">
      <div className="card notice-card" role="alert">
        <h1>تعذر تشغيل خدمة البرنامج</h1>
        <p>
          أغلق البرنامج وأعد فتحه. إذا تكرر الخطأ فراجع الدعم مع رمز الخطأ: <span dir="ltr">BACKEND_START</span>.
        </p>
        <Button tone="primary" onClick={() => location.reload()}>
          <RotateCcw size={18} aria-hidden="true" />
          إعادة المحاولة
        </Button>
      </div>
    </main>
  );
}

/** Follows the stored theme, or the system's light or dark preference live while none is stored. */
function useTheme(): void {
  useEffect(() => {
    const apply = () => applyTheme(storedTheme() ?? systemTheme());
    apply();
    const query = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    const onStorage = (event: StorageEvent) => {
      if (event.key === THEME_KEY) apply();
    };
    query?.addEventListener('change', apply);
    window.addEventListener('storage', onStorage);
    return () => {
      query?.removeEventListener('change', apply);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
}

type Screen =
  | { kind: 'login'; notice: string }
  | { kind: 'locking'; notice: string }
  | { kind: 'rules' }
  | { kind: 'workspace' };

/** The screens after start-up: locked at first, then rules check, then the workspace. */
function Root() {
  useTheme();
  const [screen, setScreen] = useState<Screen>({ kind: 'login', notice: '' });

  useEffect(() => {
    if (screen.kind !== 'workspace') document.title = 'HESTO | إدارة العقارات';
  }, [screen.kind]);

  const lock = (notice: string) => {
    // The workspace goes away at once; the login screen appears once the
    // back end has acknowledged the lock (the client keeps trying until then).
    setScreen({ kind: 'locking', notice });
    void backendClient.lock().then(() => setScreen({ kind: 'login', notice }));
  };

  switch (screen.kind) {
    case 'login':
      return <LoginScreen notice={screen.notice} onLogin={() => setScreen({ kind: 'rules' })} />;
    case 'locking':
      return <main className="center-screen" aria-busy="true" />;
    case 'rules':
      return <RulesGate onPass={() => setScreen({ kind: 'workspace' })} />;
    case 'workspace':
      return <Workspace onLock={lock} />;
  }
}
